// Sort grouping: COUNT(DISTINCT) per group with notice 964, groups in the
// order of the key chain (a descending key before an ascending one), NULL
// keys as one group where the chain places them, keys equal under their
// compare as one group, MEDIAN per group, HAVING, an empty input, a begin
// without stop, and a spilled main sort giving the in-memory groups.
#include <gtest/gtest.h>

#include <memory>

#include "executor/cmpitem.h"
#include "executor/sortgroup.h"
#include "hashagg_fixture.h"
#include "types/cast.h"

namespace sortgroup_test {

using namespace hashagg_test;

Cell I(int64_t x) { return Cell{x}; }
Cell S(const char *s) { return Cell{std::string(s)}; }
const Cell N{};

std::string text(const ZPVar *v, TypeID t) {
  if (var_is_null(v)) return "NULL";
  if (t == TID_I8) return std::to_string(std::get<int64_t>(get_cell(v, TID_I8)));
  if (t == TID_CHAR) return std::string(var_data(v), v->len);
  ZPVar in{}, out{};
  var_copy(&in, v);
  EXPECT_TRUE(convert_data(&in, t, &out, TID_CHAR, -1));
  std::string s(var_data(&out), out.len);
  var_free(&in);
  var_free(&out);
  return s;
}

class SortGroupTest : public OpEnv {
 protected:
  VecScan *child(std::vector<TypeID> t, std::vector<TRow> rows) {
    kids_.push_back(std::make_unique<VecScan>(std::move(t), std::move(rows)));
    return kids_.back().get();
  }
  // A chain over columns 0 .. of the given types and directions (NULLs at
  // their default place).
  CmpItem *chain(std::vector<std::pair<TypeID, int>> keys) {
    auto *items = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem) * keys.size()));
    for (size_t i = 0; i < keys.size(); i++) {
      cmp_item_set(&items[i], static_cast<int>(i), keys[i].second, get_type(keys[i].first),
                   default_nulls_first(keys[i].second));
      items[i].next = i + 1 < keys.size() ? &items[i + 1] : nullptr;
    }
    return items;
  }
  // GROUP BY the key columns of the child (its first k columns) with one
  // aggregate over column arg_col, DISTINCT or not; the groups as text.
  std::vector<std::vector<std::string>> run_groups(VecScan *in, std::vector<std::pair<TypeID, int>> keys,
                                                   const char *aggr, TypeID arg_type, int arg_col, bool distinct,
                                                   Eval *having_rhs = nullptr, int passes = 1) {
    const int k = static_cast<int>(keys.size());
    std::vector<Eval *> ex;
    for (int j = 0; j < k; j++) ex.push_back(col(in, j, keys[static_cast<size_t>(j)].first));
    Eval *arg = col(in, arg_col, in->type(arg_col));
    if (arg_type == TID_NUM) arg = make_cast_node(curr_mem(), arg, TID_I8, TID_NUM, -1);
    ex.push_back(arg);
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    aggrs[0] = get_aggregate(aggr, get_type(arg_type));
    auto *dist = static_cast<bool *>(mc_alloc0(curr_mem(), 1));
    dist[0] = distinct;
    auto *op = mk<SortGroup>(curr_mem(), in, k, 0, 1, evals(ex), chain(keys), aggrs, dist, 10.0, uint16_t{1},
                             uint16_t{0}, nullptr, nullptr, 0);
    if (having_rhs) op->filter = this->op(">", col(op, k, TID_I8), having_rhs, TID_I8);
    char *ws = ws_alloc(nullptr, ws_counter());
    std::vector<std::vector<std::string>> out;
    op->init(ws);
    for (int pass = 0; pass < passes; pass++) {
      out.clear();
      if (!op->begin(ws)) continue;
      while (op->next(ws)) {
        ZPVar *v = op_values(op, ws);
        std::vector<std::string> r;
        for (int j = 0; j < k; j++) r.push_back(text(&v[j], keys[static_cast<size_t>(j)].first));
        r.push_back(text(&v[k], std::string(aggr) == "COUNT" ? TID_I8 : arg_type));
        out.push_back(r);
      }
    }
    op->stop(ws);
    op->clean(ws);
    return out;
  }
  std::vector<std::unique_ptr<VecScan>> kids_;
};

// GROUP BY a with COUNT(DISTINCT b) over (1, x), (1, x), (1, y), (2, NULL):
// (1, 2) and (2, 0), and notice 964 for the NULL.
TEST_F(SortGroupTest, CountDistinctPerGroup) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_CHAR}, {{I(1), S("x")}, {I(2), N}, {I(1), S("x")}, {I(1), S("y")}});
  curr_thd()->err_no = 0;
  auto got = run_groups(in, {{TID_I8, 1}}, "COUNT", TID_CHAR, 1, true);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"1", "2"}, {"2", "0"}}));
  EXPECT_EQ(curr_thd()->err_no, 964);
}

// GROUP BY a, b ordered a DESC, b ASC: groups in that order; NULL keys form
// one group, last for the ascending key; keys equal under the collation
// ('p' and 'P') are one group.
TEST_F(SortGroupTest, GroupsComeInTheChainsOrder) {
  std::vector<TRow> rows = {{I(1), S("p"), I(1)}, {I(2), S("q"), I(2)}, {I(1), S("P"), I(3)}, {I(2), N, I(4)},
                            {I(2), S("a"), I(5)}, {I(1), S("p"), I(6)}, {I(2), N, I(7)},     {I(3), S("z"), I(8)}};
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_CHAR, TID_I8}, rows);
  auto got = run_groups(in, {{TID_I8, 0}, {TID_CHAR, 1}}, "COUNT", TID_I8, 2, true);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"3", "z", "1"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"2", "a", "1"}));
  EXPECT_EQ(got[2], (std::vector<std::string>{"2", "q", "1"}));
  EXPECT_EQ(got[3], (std::vector<std::string>{"2", "NULL", "2"}));
  EXPECT_EQ(got[4][0], "1");
  EXPECT_TRUE(got[4][1] == "p" || got[4][1] == "P");
  EXPECT_EQ(got[4][2], "3");
}

// MEDIAN per group; HAVING drops groups (all of them: no row at all); an
// empty child gives no row; a begin without stop returns the groups again.
TEST_F(SortGroupTest, MedianHavingEmptyAndBeginAgain) {
  std::vector<TRow> rows = {{I(1), I(4)}, {I(1), I(1)}, {I(2), I(5)}, {I(1), I(3)},
                            {I(1), I(2)}, {I(2), I(1)}, {I(2), I(3)}};
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    auto got = run_groups(in, {{TID_I8, 1}}, "MEDIAN", TID_NUM, 1, false, nullptr, 2);
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"1", "2.5"}, {"2", "3"}}));
    EXPECT_EQ(in->begins, 1);
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    auto got = run_groups(in, {{TID_I8, 1}}, "COUNT", TID_I8, 1, false, const_i8(3));
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"1", "4"}}));
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    EXPECT_TRUE(run_groups(in, {{TID_I8, 1}}, "COUNT", TID_I8, 1, false, const_i8(9)).empty());
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, {});
    EXPECT_TRUE(run_groups(in, {{TID_I8, 1}}, "COUNT", TID_I8, 1, false).empty());
  }
}

// A main sort that spills to run files (a small share of shared memory)
// gives the groups of the in-memory sort; COUNT(DISTINCT) per group is
// checked against the counts computed here.
TEST_F(SortGroupTest, SpilledSortGivesTheSameGroups) {
  std::vector<TRow> rows;
  std::map<int64_t, std::set<int64_t>> want;
  for (int64_t i = 0; i < 60000; i++) {
    int64_t a = (i * 37) % 500, b = i % 41;
    rows.push_back({I(a), I(b)});
    want[a].insert(b);
  }
  std::vector<std::vector<std::string>> w;
  for (auto &[a, bs] : want) w.push_back({std::to_string(a), std::to_string(bs.size())});
  for (int mib : {32, 1}) {
    max_hash_mem = mib;
    init_sga_mgr(128);
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    EXPECT_EQ(run_groups(in, {{TID_I8, 1}}, "COUNT", TID_I8, 1, true), w) << mib;
  }
}

}  // namespace sortgroup_test
