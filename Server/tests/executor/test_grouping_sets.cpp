// Grouping sets over hash-grouped finest groups: the rows of ROLLUP, CUBE
// and GROUPING SETS cores in their order with their grouping ids, NULL keys
// told from empty strings, states merged through their partial form, HAVING
// on subtotals, the empty input, the entry limit, begin again with and
// without stop, and DISTINCT aggregates over hidden keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "executor/hashgrouping.h"
#include "hashagg_fixture.h"
#include "types/cast.h"

namespace grouping_sets_test {

using namespace hashagg_test;

Cell I(int64_t x) { return Cell{x}; }
Cell S(const char *s) { return Cell{std::string(s)}; }
const Cell N{};

using TextRows = std::vector<std::vector<std::string>>;

std::string cell_text(const ZPVar *v, TypeID t) {
  if (var_is_null(v)) return "NULL";
  if (t == TID_I4) {
    int32_t x = 0;
    std::memcpy(&x, var_data(v), 4);
    return std::to_string(x);
  }
  if (t == TID_I8) return std::to_string(std::get<int64_t>(get_cell(v, TID_I8)));
  if (t == TID_CHAR) return "'" + std::string(var_data(v), v->len) + "'";
  ZPVar in{}, out{};
  var_copy(&in, v);
  EXPECT_TRUE(convert_data(&in, t, &out, TID_CHAR, -1));
  std::string s(var_data(&out), out.len);
  var_free(&in);
  var_free(&out);
  return s;
}

// A core over the given grouping columns with the given set sizes.
struct CoreShape {
  std::vector<int32_t> cols;
  std::vector<int32_t> sizes;
};

class GroupingSetsTest : public OpEnv {
 protected:
  VecScan *child(std::vector<TypeID> t, std::vector<TRow> rows) {
    kids_.push_back(std::make_unique<VecScan>(std::move(t), std::move(rows)));
    return kids_.back().get();
  }
  GroupingCore *cores(const std::vector<CoreShape> &shapes) {
    auto *c = static_cast<GroupingCore *>(mc_alloc0(curr_mem(), sizeof(GroupingCore) * shapes.size()));
    for (size_t i = 0; i < shapes.size(); i++) {
      c[i].len = static_cast<int32_t>(shapes[i].cols.size());
      c[i].count = static_cast<int32_t>(shapes[i].sizes.size());
      c[i].columns = static_cast<int32_t *>(mc_alloc0(curr_mem(), 4 * shapes[i].cols.size() + 4));
      c[i].sizes = static_cast<int32_t *>(mc_alloc0(curr_mem(), 4 * shapes[i].sizes.size() + 4));
      for (size_t j = 0; j < shapes[i].cols.size(); j++) c[i].columns[j] = shapes[i].cols[j];
      for (size_t j = 0; j < shapes[i].sizes.size(); j++) c[i].sizes[j] = shapes[i].sizes[j];
    }
    return c;
  }
  // Grouping columns 0 .. k - 1 of the child (types kt), one aggregate
  // `name` over child column `arg` (argument type at).
  HashGrouping *grouping(VecScan *in, std::vector<TypeID> kt, const char *name, int arg, TypeID at,
                         const std::vector<CoreShape> &shapes) {
    const int k = static_cast<int>(kt.size());
    auto *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * kt.size()));
    auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn) * kt.size()));
    std::vector<Eval *> ex;
    for (int j = 0; j < k; j++) {
      types[j] = kt[static_cast<size_t>(j)];
      cmps[j] = reinterpret_cast<GrpCmpFn>(get_type(types[j])->compare);
      ex.push_back(col(in, j, types[j]));
    }
    Eval *a = col(in, arg, in->type(arg));
    if (at != in->type(arg)) a = make_cast_node(curr_mem(), a, in->type(arg), at, -1);
    ex.push_back(a);
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    aggrs[0] = get_aggregate(name, get_type(at));
    EXPECT_NE(aggrs[0], nullptr) << name;
    out_types_ = kt;
    out_types_.push_back(at);
    out_types_.push_back(TID_I4);
    return mk<HashGrouping>(curr_mem(), in, k, 0, 1, evals(ex), types, cmps, aggrs,
                            static_cast<int>(shapes.size()), cores(shapes), 10.0, uint16_t{1}, uint16_t{0}, nullptr);
  }
  TextRows rows_of(HashGrouping *op, char *ws) {
    TextRows out;
    while (op->next(ws)) {
      ZPVar *v = op_values(op, ws);
      std::vector<std::string> r;
      for (size_t j = 0; j < out_types_.size(); j++) r.push_back(cell_text(&v[j], out_types_[j]));
      out.push_back(r);
    }
    return out;
  }
  TextRows all_rows(HashGrouping *op, char *ws) {
    op->init(ws);
    TextRows out;
    if (op->begin(ws)) out = rows_of(op, ws);
    op->stop(ws);
    op->clean(ws);
    return out;
  }
  std::vector<TypeID> out_types_;
  std::vector<std::unique_ptr<VecScan>> kids_;
};

// g(a, b, x) = (1,1,10) (1,2,20) (2,1,30) (NULL,1,40); expected rows worked
// out by hand: groups ascending by the core's columns, NULL last, a finer
// row before the subtotals it closes, the grand total last in its core,
// cores in order.
TEST_F(GroupingSetsTest, CoresComeOutInOrderWithTheirIds) {
  const std::vector<TRow> g = {{I(1), I(1), I(10)}, {I(1), I(2), I(20)}, {I(2), I(1), I(30)}, {N, I(1), I(40)}};
  struct Case {
    const char *what;
    std::vector<TRow> rows;
    std::vector<CoreShape> cores;
    TextRows want;
  };
  const std::vector<Case> cases = {
      {"ROLLUP(a, b) over three rows",
       {{I(1), I(1), I(0)}, {I(1), I(2), I(0)}, {I(2), I(1), I(0)}},
       {{{0, 1}, {2, 1, 0}}},
       {{"1", "1", "0", "0"},
        {"1", "2", "0", "0"},
        {"1", "NULL", "0", "1"},
        {"2", "1", "0", "0"},
        {"2", "NULL", "0", "1"},
        {"NULL", "NULL", "0", "3"}}},
      {"one row under ROLLUP(a, b)",
       {{I(1), I(1), I(5)}},
       {{{0, 1}, {2, 1, 0}}},
       {{"1", "1", "5", "0"}, {"1", "NULL", "5", "1"}, {"NULL", "NULL", "5", "3"}}},
      {"ROLLUP(a, b)",
       g,
       {{{0, 1}, {2, 1, 0}}},
       {{"1", "1", "10", "0"},
        {"1", "2", "20", "0"},
        {"1", "NULL", "30", "1"},
        {"2", "1", "30", "0"},
        {"2", "NULL", "30", "1"},
        {"NULL", "1", "40", "0"},
        {"NULL", "NULL", "40", "1"},
        {"NULL", "NULL", "100", "3"}}},
      {"CUBE(a, b)",
       g,
       {{{0, 1}, {2, 1, 0}}, {{1}, {1}}},
       {{"1", "1", "10", "0"},
        {"1", "2", "20", "0"},
        {"1", "NULL", "30", "1"},
        {"2", "1", "30", "0"},
        {"2", "NULL", "30", "1"},
        {"NULL", "1", "40", "0"},
        {"NULL", "NULL", "40", "1"},
        {"NULL", "NULL", "100", "3"},
        {"NULL", "1", "80", "2"},
        {"NULL", "2", "20", "2"}}},
      {"GROUPING SETS ((a), (b))",
       g,
       {{{0}, {1}}, {{1}, {1}}},
       {{"1", "NULL", "30", "1"},
        {"2", "NULL", "30", "1"},
        {"NULL", "NULL", "40", "1"},
        {"NULL", "1", "80", "2"},
        {"NULL", "2", "20", "2"}}},
  };
  for (const Case &c : cases) {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8, TID_I8}, c.rows);
    HashGrouping *op = grouping(in, {TID_I8, TID_I8}, "SUM", 2, TID_NUM, c.cores);
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_EQ(all_rows(op, ws), c.want) << c.what;
  }
}

// ROLLUP(s) over '', 'a', NULL: with def_empty_str_as_null off the empty
// string is a group of its own and comes out as '' (4 rows); on, it joins
// the NULL group (3 rows).
TEST_F(GroupingSetsTest, EmptyStringIsNotNullUnlessConfigured) {
  const std::vector<TRow> rows = {{S(""), I(1)}, {S("a"), I(2)}, {N, I(4)}};
  struct Case {
    bool empty_null;
    TextRows want;
  };
  const std::vector<Case> cases = {
      {false, {{"''", "1", "0"}, {"'a'", "2", "0"}, {"NULL", "4", "0"}, {"NULL", "7", "1"}}},
      {true, {{"'a'", "2", "0"}, {"NULL", "5", "0"}, {"NULL", "7", "1"}}},
  };
  for (const Case &c : cases) {
    def_empty_str_as_null = c.empty_null;
    WsBuild wb;
    VecScan *in = child({TID_CHAR, TID_I8}, rows);
    HashGrouping *op = grouping(in, {TID_CHAR}, "SUM", 1, TID_NUM, {{{0}, {1, 0}}});
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_EQ(all_rows(op, ws), c.want) << c.empty_null;
  }
}

// MIN over CHAR keeps a text in its running state (texts over 8 bytes held
// by reference); coarser levels receive it through the aggregate's partial
// form.
TEST_F(GroupingSetsTest, TextStatesMergeIntoSubtotals) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_CHAR}, {{I(1), S("pear orchard")}, {I(1), S("apple orchard")}, {I(2), S("fig")}, {I(3), N}});
  HashGrouping *op = grouping(in, {TID_I8}, "MIN", 1, TID_CHAR, {{{0}, {1, 0}}});
  char *ws = ws_alloc(nullptr, ws_counter());
  EXPECT_EQ(all_rows(op, ws), (TextRows{{"1", "'apple orchard'", "0"},
                                         {"2", "'fig'", "0"},
                                         {"3", "NULL", "0"},
                                         {"NULL", "'apple orchard'", "1"}}));
}

// An empty child gives the grand total alone (SUM NULL, id 3), and no row
// for sets that group by a column; HAVING false for a subtotal drops only
// that row; an entry over 32768 bytes raises 230.
TEST_F(GroupingSetsTest, EmptyInputHavingAndEntryLimit) {
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8, TID_I8}, {});
    HashGrouping *op = grouping(in, {TID_I8, TID_I8}, "SUM", 2, TID_NUM, {{{0, 1}, {2, 1, 0}}});
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_EQ(all_rows(op, ws), (TextRows{{"NULL", "NULL", "NULL", "3"}}));
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8, TID_I8}, {});
    HashGrouping *op = grouping(in, {TID_I8, TID_I8}, "SUM", 2, TID_NUM, {{{0, 1}, {2, 1}}});
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_TRUE(all_rows(op, ws).empty());
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8, TID_I8}, {{I(1), I(1), I(10)}, {I(1), I(2), I(20)}, {I(2), I(1), I(5)}});
    HashGrouping *op = grouping(in, {TID_I8, TID_I8}, "SUM", 2, TID_NUM, {{{0, 1}, {2, 1, 0}}});
    // HAVING SUM(x) > 6: drops (2, 1) and (2, NULL) only.
    op->filter = this->op(">", col(op, 2, TID_NUM), make_cast_node(curr_mem(), const_i8(6), TID_I8, TID_NUM, -1),
                          TID_NUM);
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_EQ(all_rows(op, ws), (TextRows{{"1", "1", "10", "0"},
                                          {"1", "2", "20", "0"},
                                          {"1", "NULL", "30", "1"},
                                          {"NULL", "NULL", "35", "3"}}));
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_CHAR, TID_I8}, {{S("k"), I(1)}, {Cell{std::string(40000, 'z')}, I(2)}});
    HashGrouping *op = grouping(in, {TID_CHAR}, "SUM", 1, TID_NUM, {{{0}, {1, 0}}});
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    try {
      op->begin(ws);
      ADD_FAILURE() << "no error";
    } catch (ZPEx &) {
      EXPECT_EQ(curr_thd()->err_no, 230);
    }
    op->stop(ws);
    op->clean(ws);
  }
}

// A begin after stop rebuilds and starts at the first core; a begin without
// stop (a correlated sub-query's next outer row) rewinds to the first core,
// both after a partial and after a complete pass, without reading the child
// again.
TEST_F(GroupingSetsTest, BeginAgainStartsAtTheFirstCore) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8}, {{I(1), I(1), I(10)}, {I(2), I(2), I(20)}});
  HashGrouping *op = grouping(in, {TID_I8, TID_I8}, "SUM", 2, TID_NUM, {{{0}, {1, 0}}, {{1}, {1}}});
  const TextRows want = {{"1", "NULL", "10", "1"},
                         {"2", "NULL", "20", "1"},
                         {"NULL", "NULL", "30", "3"},
                         {"NULL", "1", "10", "2"},
                         {"NULL", "2", "20", "2"}};
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  ASSERT_TRUE(op->begin(ws));  // after a complete pass
  EXPECT_EQ(rows_of(op, ws), want);
  ASSERT_TRUE(op->begin(ws));
  for (int i = 0; i < 2; i++) ASSERT_TRUE(op->next(ws));  // within the first core
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  EXPECT_EQ(in->begins, 1);
  op->stop(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  EXPECT_EQ(in->begins, 2);
  op->stop(ws);
  op->clean(ws);
}

// COUNT(DISTINCT x) under ROLLUP(a): x is a hidden key after a (in no set,
// not in the grouping id), so a value met in several finest groups counts
// once in the total; NULLs count nothing. A begin within the first core
// (its value sorts part filled) and a begin after stop give the same rows.
TEST_F(GroupingSetsTest, DistinctAggregateOverAHiddenKey) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8},
                      {{I(1), I(5)}, {I(1), I(5)}, {I(1), I(6)}, {I(2), I(5)}, {I(2), N}, {I(3), I(7)}});
  auto *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * 2));
  auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn) * 2));
  for (int j = 0; j < 2; j++) {
    types[j] = TID_I8;
    cmps[j] = reinterpret_cast<GrpCmpFn>(get_type(TID_I8)->compare);
  }
  auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
  aggrs[0] = get_aggregate("COUNT", get_type(TID_I8));
  ASSERT_NE(aggrs[0], nullptr);
  // Evals: the key a, the hidden key x, the aggregate's argument x.
  Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_I8), col(in, 1, TID_I8)});
  auto *op = mk<HashGrouping>(curr_mem(), in, 2, 0, 1, ex, types, cmps, aggrs, 1, cores({{{0}, {1, 0}}}), 10.0,
                              uint16_t{1}, uint16_t{0}, nullptr);
  auto *dkey = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t)));
  dkey[0] = 1;
  op->hidden_num = 1;
  op->dkey = dkey;
  out_types_ = {TID_I8, TID_I8, TID_I8, TID_I4};
  const TextRows want = {{"1", "NULL", "2", "0"}, {"2", "NULL", "1", "0"}, {"3", "NULL", "1", "0"},
                         {"NULL", "NULL", "3", "1"}};
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  ASSERT_TRUE(op->begin(ws));
  for (int i = 0; i < 2; i++) ASSERT_TRUE(op->next(ws));
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  op->stop(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_EQ(rows_of(op, ws), want);
  op->stop(ws);
  op->clean(ws);
}

}  // namespace grouping_sets_test
