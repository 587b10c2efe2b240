// Plain aggregation, the sort-fed aggregate feeders, DISTINCT and hash
// grouping: the values of an empty input, NULL arguments with notice 964,
// COUNT(DISTINCT), MEDIAN, the one row and the HAVING filter of Aggr;
// DISTINCT by bytes with NULLs equal, its partitions and bucket counts;
// grouping by the keys' compare with NULL and empty keys, HAVING, the entry
// limit, a second begin, and a grouping too large for the row store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "executor/aggr.h"
#include "executor/aggr_sort.h"
#include "executor/cmpitem.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "hashagg_fixture.h"
#include "storage/sort.h"
#include "types/cast.h"

namespace grouping_test {

using namespace hashagg_test;

Cell I(int64_t x) { return Cell{x}; }
Cell S(const char *s) { return Cell{std::string(s)}; }
const Cell N{};

// The text of a value of type t (NULL as "NULL").
std::string text(const ZPVar *v, TypeID t) {
  if (var_is_null(v)) return "NULL";
  if (t == TID_I8) return std::to_string(std::get<int64_t>(get_cell(v, TID_I8)));
  ZPVar in{}, out{};
  var_copy(&in, v);
  EXPECT_TRUE(convert_data(&in, t, &out, TID_CHAR, -1));
  std::string s(var_data(&out), out.len);
  var_free(&in);
  var_free(&out);
  return s;
}

// An aggregate that records what it is given (as 64-bit numbers; NULL as a
// note), to watch the feeders.
std::vector<int64_t> *g_fed = nullptr;
void rec_init(void *) {}
void rec_accum(void *, ZPVar *v) {
  if (var_is_null(v)) return;
  int64_t x = 0;
  std::memcpy(&x, var_data(v), v->len < 8 ? v->len : 8);
  g_fed->push_back(x);
}
void rec_final(void *) {}
void rec_merge(void *, void *) {}
void rec_result(void *, ZPVar *r) { var_set_null(r); }
Aggre rec_aggr{"REC", "BIGINT", "BIGINT", rec_init, rec_accum, rec_final, nullptr, rec_merge, rec_result, 8, 0, 0,
               nullptr, 0, 0};

int i8_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

class GroupingTest : public OpEnv {
 protected:
  Aggre *ag(const char *name, TypeID t) {
    Aggre *a = get_aggregate(name, get_type(t));
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  Eval *num(Eval *e) { return make_cast_node(curr_mem(), e, TID_I8, TID_NUM, -1); }
  VecScan *child(std::vector<TypeID> t, std::vector<TRow> rows) {
    kids_.push_back(std::make_unique<VecScan>(std::move(t), std::move(rows)));
    return kids_.back().get();
  }
  std::vector<std::unique_ptr<VecScan>> kids_;
};

// ---- the feeders ----------------------------------------------------------------

// MEDIAN takes the 2nd and 3rd of 4 values and the 3rd of 5; a value sort
// feeds each distinct value once; a row sort skips NULLs and, with
// DISTINCT, repeats.
TEST_F(GroupingTest, FeedersPassWhatTheirAggregatesNeed) {
  std::vector<int64_t> fed;
  g_fed = &fed;
  auto value_sort = [&](std::vector<int64_t> vals) {
    AggrVar v{};
    v.sort = create_sort(curr_mem(), SORT_KIND_DATA, false);
    auto *it = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    it->dir = 1;
    it->cmp = i8_cmp;
    v.sort->cmp = it;
    for (int64_t x : vals) sort_add_data(v.sort, 8, &x);
    do_sort(v.sort);
    return v;
  };
  {
    AggrVar v = value_sort({40, 10, 30, 20});
    aggr_func_median(&rec_aggr, &v);
    EXPECT_EQ(fed, (std::vector<int64_t>{20, 30}));
    delete_sort(v.sort);
  }
  fed.clear();
  {
    AggrVar v = value_sort({5, 1, 3, 9, 7});
    aggr_func_median(&rec_aggr, &v);
    EXPECT_EQ(fed, (std::vector<int64_t>{5}));
    delete_sort(v.sort);
  }
  fed.clear();
  {
    AggrVar v = value_sort({3, 1, 3, 2, 1, 3});
    aggr_data_sort(&rec_aggr, &v);
    EXPECT_EQ(fed, (std::vector<int64_t>{1, 2, 3}));
    delete_sort(v.sort);
  }
  for (bool distinct : {false, true}) {
    fed.clear();
    AggrVar v{};
    v.distinct = distinct;
    v.sort = create_sort(curr_mem(), SORT_KIND_SROW, false);
    auto *it = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    it->col = 0;  // ordered by column 0, the value in column 1
    it->dir = 1;
    it->cmp = i8_cmp;
    v.sort->cmp = it;
    std::vector<TRow> rows = {{I(4), I(7)}, {I(1), I(5)}, {I(3), N}, {I(2), I(7)}, {I(5), I(6)}};
    ZPVar cells[2] = {};
    for (const TRow &r : rows) {
      put_cell(&cells[0], r[0]);
      put_cell(&cells[1], r[1]);
      sort_add_srow(v.sort, cells, 2);
    }
    var_free(&cells[0]);
    var_free(&cells[1]);
    do_sort(v.sort);
    aggr_rec_sort(&rec_aggr, &v, 1);
    EXPECT_EQ(fed, distinct ? (std::vector<int64_t>{5, 7, 6}) : (std::vector<int64_t>{5, 7, 7, 6}));
    delete_sort(v.sort);
  }
  g_fed = nullptr;
}

// MEDIAN over a value sort that spilled to its run files (a share of 1 MiB)
// is read from the start: the middle two of an even count, the middle one
// of an odd count.
TEST_F(GroupingTest, MedianOfASpilledSort) {
  std::vector<int64_t> fed;
  g_fed = &fed;
  max_hash_mem = 1;
  init_sga_mgr(128);
  for (int64_t n : {150000, 150001}) {
    fed.clear();
    AggrVar v{};
    v.sort = create_sort(curr_mem(), SORT_KIND_DATA, false);
    auto *it = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    it->dir = 1;
    it->cmp = i8_cmp;
    v.sort->cmp = it;
    for (int64_t i = 0; i < n; i++) {
      int64_t x = (i * 7919) % n;  // every value of 0 .. n - 1 once, out of order
      sort_add_data(v.sort, 8, &x);
    }
    do_sort(v.sort);
    EXPECT_TRUE(v.sort->opts & SORT_SPILLED) << n;
    aggr_func_median(&rec_aggr, &v);
    EXPECT_EQ(fed, n % 2 == 0 ? (std::vector<int64_t>{n / 2 - 1, n / 2}) : (std::vector<int64_t>{n / 2})) << n;
    delete_sort(v.sort);
  }
  g_fed = nullptr;
}

TEST_F(GroupingTest, EveryBuiltInStateFitsTheStateArea) {
  for (int i = 0; i < buildin_aggr_num; i++) EXPECT_LE(buildin_aggrs[i]->state_size, AGGR_STATE_BYTES) << buildin_aggrs[i]->name;
  Aggre *med = ag("MEDIAN", TID_NUM);
  EXPECT_EQ(med->kind, 1);
  EXPECT_TRUE(aggr_sorted_input(med));
  EXPECT_FALSE(aggr_sorted_input(ag("SUM", TID_NUM)));
}

// ---- Aggr -------------------------------------------------------------------------

struct AggrCase {
  const char *name;
  std::vector<int64_t> in;  // -1: NULL
  bool distinct;
  const char *want;
  bool notice;
};

// COUNT, SUM, AVG, MIN, MAX and MEDIAN over given inputs, with and without
// DISTINCT; the one row comes once; notice 964 for NULL arguments.
TEST_F(GroupingTest, AggrComputesOneRow) {
  const std::vector<AggrCase> cases = {
      {"COUNT", {}, false, "0", false},         {"SUM", {}, false, "NULL", false},
      {"AVG", {}, false, "NULL", false},        {"MIN", {}, false, "NULL", false},
      {"MAX", {}, false, "NULL", false},        {"COUNT", {1, 1, 2, -1}, true, "2", true},
      {"COUNT", {1, 1, 2, -1}, false, "3", true}, {"SUM", {1, 1, 2}, true, "3", false},
      {"MEDIAN", {1, 2, 3, 4}, false, "2.5", false}, {"MEDIAN", {5, 1, 3}, false, "3", false},
      {"MEDIAN", {}, false, "NULL", false},     {"MIN", {4, -1, 2, 9}, false, "2", true},
      {"AVG", {1, 2, 4, 5}, false, "3", false},
  };
  for (const AggrCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.want);
    std::vector<TRow> rows;
    for (int64_t x : c.in) rows.push_back({x < 0 ? N : I(x)});
    WsBuild wb;
    VecScan *in = child({TID_I8}, rows);
    const bool numeric = std::string(c.name) == "SUM" || std::string(c.name) == "AVG" ||
                         std::string(c.name) == "MEDIAN";
    TypeID at = numeric ? TID_NUM : TID_I8;
    Eval *arg = numeric ? num(col(in, 0, TID_I8)) : col(in, 0, TID_I8);
    Aggre *a = ag(c.name, at);
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    aggrs[0] = a;
    auto *dist = static_cast<bool *>(mc_alloc0(curr_mem(), 1));
    dist[0] = c.distinct;
    auto *op = mk<Aggr>(curr_mem(), in, evals({arg}), 1, aggrs, dist, uint16_t{1}, uint16_t{0}, nullptr, 0, nullptr);
    char *ws = ws_alloc(nullptr, ws_counter());
    curr_thd()->err_no = 0;
    op->init(ws);
    ASSERT_TRUE(op->begin(ws));
    ASSERT_TRUE(op->next(ws));
    TypeID rt = std::string(c.name) == "COUNT" ? TID_I8 : at;
    EXPECT_EQ(text(&op_values(op, ws)[0], rt), c.want);
    EXPECT_FALSE(op->next(ws));
    EXPECT_FALSE(op->next(ws));
    EXPECT_EQ(curr_thd()->err_no == 964, c.notice);
    op->stop(ws);
    op->clean(ws);
  }
}

// HAVING COUNT(*) > 5 on the filter: no row over 3 rows, the row over 6;
// with the no-row flag set every column is NULL.
TEST_F(GroupingTest, AggrHavingAndNoRowFlag) {
  for (int n : {3, 6}) {
    std::vector<TRow> rows;
    for (int i = 0; i < n; i++) rows.push_back({I(i)});
    WsBuild wb;
    VecScan *in = child({TID_I8}, rows);
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    aggrs[0] = ag("COUNT", TID_I8);
    auto *op = mk<Aggr>(curr_mem(), in, evals({const_i8(1)}), 1, aggrs, nullptr, uint16_t{1}, uint16_t{0}, nullptr, 0,
                        nullptr);
    op->filter = this->op(">", col(op, 0, TID_I8), const_i8(5), TID_I8);
    char *ws = ws_alloc(nullptr, ws_counter());
    auto got = run(op, ws, {TID_I8});
    if (n == 3) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, (std::vector<TRow>{{I(6)}}));
    }
    op->filter = nullptr;
    op->init(ws);
    ASSERT_TRUE(op->begin(ws));
    op->op_state(ws)->no_cur = 1;
    ASSERT_TRUE(op->next(ws));
    EXPECT_TRUE(var_is_null(&op_values(op, ws)[0]));
    op->stop(ws);
    op->clean(ws);
  }
}

// ---- Distinct ------------------------------------------------------------------------

TEST_F(GroupingTest, DistinctComparesBytesAndKeepsTheFirstRow) {
  EXPECT_EQ(Distinct::buckets_of(10), 200u);
  EXPECT_EQ(Distinct::buckets_of(5000000), 1048576u);
  // (key, carried): 'A' and 'a' differ, two NULLs are one, NULL and '' differ;
  // rows differing only in the carried column are duplicates.
  std::vector<TRow> rows = {{S("A"), I(1)}, {S("a"), I(2)}, {N, I(3)}, {N, I(4)},
                            {S(""), I(5)},  {S("A"), I(6)}, {S("b"), I(7)}};
  WsBuild wb;
  VecScan *in = child({TID_CHAR, TID_I8}, rows);
  auto *op = mk<Distinct>(curr_mem(), in, evals({col(in, 0, TID_CHAR), col(in, 1, TID_I8)}), 2, 10u, uint16_t{1},
                          uint16_t{0}, 1);
  char *ws = ws_alloc(nullptr, ws_counter());
  auto got = run(op, ws, {TID_CHAR, TID_I8});
  EXPECT_EQ(sorted(got), sorted({{S("A"), I(1)}, {S("a"), I(2)}, {N, I(3)}, {S(""), I(5)}, {S("b"), I(7)}}));
  // An empty child: begin is false.
  WsBuild wb2;
  VecScan *none = child({TID_I8}, {});
  auto *op2 = mk<Distinct>(curr_mem(), none, evals({col(none, 0, TID_I8)}), 1, 10u, uint16_t{1}, uint16_t{0}, 1);
  char *ws2 = ws_alloc(nullptr, ws_counter());
  op2->init(ws2);
  EXPECT_FALSE(op2->begin(ws2));
  op2->stop(ws2);
  op2->clean(ws2);
}

// A begin without stop rewinds to the first row (after a full pass and
// midway), in memory and in partition mode; a begin after stop rebuilds.
TEST_F(GroupingTest, DistinctBegunAgainRewinds) {
  std::vector<TRow> rows;
  for (int64_t i = 0; i < 15000; i++) rows.push_back({I(i % 6000)});
  std::vector<TRow> want;
  for (int64_t i = 0; i < 6000; i++) want.push_back({I(i)});
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "partition mode" : "in memory");
    max_sga_once = spill ? 4 : default_quota();
    WsBuild wb;
    VecScan *in = child({TID_I8}, rows);
    auto *op = mk<Distinct>(curr_mem(), in, evals({col(in, 0, TID_I8)}), 1, 6000u, uint16_t{1}, uint16_t{0}, 1);
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    auto drain = [&](size_t most) {
      std::vector<TRow> got;
      while (got.size() < most && op->next(ws)) got.push_back(row_of(op, ws, {TID_I8}));
      return got;
    };
    ASSERT_TRUE(op->begin(ws));
    EXPECT_EQ(op->ds_state(ws)->parti_mode, spill ? 1 : 0);
    EXPECT_EQ(sorted(drain(SIZE_MAX)), want) << "the first pass";
    ASSERT_TRUE(op->begin(ws));
    EXPECT_EQ(sorted(drain(SIZE_MAX)), want) << "begun again after the last row";
    ASSERT_TRUE(op->begin(ws));
    EXPECT_EQ(drain(100).size(), 100u);
    ASSERT_TRUE(op->begin(ws));
    EXPECT_EQ(sorted(drain(SIZE_MAX)), want) << "begun again midway";
    op->stop(ws);
    ASSERT_TRUE(op->begin(ws));
    EXPECT_EQ(sorted(drain(SIZE_MAX)), want) << "begun after stop";
    op->stop(ws);
    op->clean(ws);
  }
}

// Spilled under a quota of four blocks: every partition is
// reloaded into a table of as many buckets as it holds rows; the result is
// the in-memory one.
TEST_F(GroupingTest, DistinctSpillsAndReloadsPartitions) {
  std::vector<TRow> rows;
  for (int64_t i = 0; i < 15000; i++) rows.push_back({I(i % 6000)});
  std::vector<TRow> want;
  for (int64_t i = 0; i < 6000; i++) want.push_back({I(i)});
  for (bool spill : {false, true}) {
    max_sga_once = spill ? 4 : default_quota();
    WsBuild wb;
    VecScan *in = child({TID_I8}, rows);
    auto *op = mk<Distinct>(curr_mem(), in, evals({col(in, 0, TID_I8)}), 1, 6000u, uint16_t{1}, uint16_t{0}, 1);
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    ASSERT_TRUE(op->begin(ws));
    DistinctState *s = op->ds_state(ws);
    EXPECT_EQ(s->parti_mode, spill ? 1 : 0);
    if (spill) {
      EXPECT_EQ(s->bucket_num, static_cast<uint32_t>(s->partis[0].build_rows));
    }
    std::vector<TRow> got;
    while (op->next(ws)) got.push_back(row_of(op, ws, {TID_I8}));
    EXPECT_EQ(sorted(got), want) << spill;
    op->stop(ws);
    op->clean(ws);
  }
}

// 30,000 distinct texts, each twice, under an estimate of 10 (200 buckets):
// the in-memory table grows with its entries, so the chains stay short
// (without growth they hold 150 entries each), and every text comes out
// once; a second begin reads the same rows from the grown table.
TEST_F(GroupingTest, DistinctTableGrowsPastTheEstimate) {
  const int keys = 30000;
  std::vector<TRow> rows;
  std::vector<TRow> want;
  for (int i = 0; i < keys; i++) {
    std::string k = "key" + std::to_string(100000 + (i * 7919) % keys);
    rows.push_back({S(k.c_str())});
    want.push_back({S(k.c_str())});
  }
  for (int i = 0; i < keys; i++) rows.push_back(rows[static_cast<size_t>(i)]);
  WsBuild wb;
  VecScan *in = child({TID_CHAR}, rows);
  auto *op = mk<Distinct>(curr_mem(), in, evals({col(in, 0, TID_CHAR)}), 1, 10u, uint16_t{1}, uint16_t{0}, 1);
  EXPECT_EQ(op->bucket_num, 200u);
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  const DistinctState *s = op->ds_state(ws);
  ASSERT_EQ(s->parti_mode, 0);
  EXPECT_GE(s->bucket_num, static_cast<uint32_t>(keys));
  // The chains are linked into one output list: count the entries of each
  // bucket along it.
  std::vector<uint32_t> chain(s->bucket_num);
  for (HashRow *e = s->out_list; e; e = e->next) chain[hash_bucket_mixed(e->hash, s->bucket_num)]++;
  EXPECT_LE(*std::max_element(chain.begin(), chain.end()), 32u);
  std::vector<TRow> got;
  while (op->next(ws)) got.push_back(row_of(op, ws, {TID_CHAR}));
  EXPECT_EQ(sorted(got), sorted(want));
  ASSERT_TRUE(op->begin(ws));
  got.clear();
  while (op->next(ws)) got.push_back(row_of(op, ws, {TID_CHAR}));
  EXPECT_EQ(sorted(got), sorted(want)) << "begun again";
  op->stop(ws);
  op->clean(ws);
}

// ---- HashGroup ------------------------------------------------------------------------

class HashGroupTest : public GroupingTest {
 protected:
  // GROUP BY column 0 (CHAR or BIGINT) with COUNT(*) and SUM(column 1).
  HashGroup *group(VecScan *in, TypeID key_type, double est = 10) {
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *) * 2));
    aggrs[0] = ag("COUNT", TID_I8);
    aggrs[1] = ag("SUM", TID_NUM);
    auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = key_type;
    auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn)));
    cmps[0] = reinterpret_cast<GrpCmpFn>(get_type(key_type)->compare);
    return mk<HashGroup>(curr_mem(), in, 1, 0, 2, evals({col(in, 0, key_type), const_i8(1), num(col(in, 1, TID_I8))}),
                         kt, cmps, aggrs, est, uint16_t{1}, uint16_t{0}, nullptr);
  }
  // The groups as text rows (key, count, sum).
  std::vector<std::vector<std::string>> groups(HashGroup *op, char *ws, TypeID kt, bool begin_again = false) {
    std::vector<std::vector<std::string>> out;
    op->init(ws);
    for (int pass = 0; pass < (begin_again ? 2 : 1); pass++) {
      out.clear();
      EXPECT_TRUE(op->begin(ws));
      while (op->next(ws)) {
        ZPVar *v = op_values(op, ws);
        out.push_back({text(&v[0], kt), text(&v[1], TID_I8), text(&v[2], TID_NUM)});
      }
    }
    op->stop(ws);
    op->clean(ws);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(HashGroupTest, BucketCountsFromTheEstimate) {
  EXPECT_EQ(HashGroup::buckets_of(12), 100u);
  EXPECT_EQ(HashGroup::buckets_of(1e9), 3000000u);
}

// NULL keys form one group; with def_empty_str_as_null on '' joins it, off
// it is a group of its own; keys equal under the collation ('x' and 'X')
// are one group; a second begin returns the same groups.
TEST_F(HashGroupTest, KeysGroupByTheirCompare) {
  std::vector<TRow> rows = {{S("x"), I(1)}, {N, I(2)}, {S(""), I(3)}, {S("X"), I(4)}, {N, I(5)}, {S("y"), I(6)}};
  for (bool empty_null : {true, false}) {
    def_empty_str_as_null = empty_null;
    WsBuild wb;
    VecScan *in = child({TID_CHAR, TID_I8}, rows);
    HashGroup *op = group(in, TID_CHAR);
    char *ws = ws_alloc(nullptr, ws_counter());
    auto got = groups(op, ws, TID_CHAR, true);
    std::vector<std::vector<std::string>> want;
    if (empty_null) want = {{"NULL", "3", "10"}, {"x", "2", "5"}, {"y", "1", "6"}};
    else want = {{"", "1", "3"}, {"NULL", "2", "7"}, {"x", "2", "5"}, {"y", "1", "6"}};
    ASSERT_EQ(got.size(), want.size()) << empty_null;
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(got[i][1], want[i][1]);
      EXPECT_EQ(got[i][2], want[i][2]);
      if (want[i][0] == "x") {
        EXPECT_TRUE(got[i][0] == "x" || got[i][0] == "X");
      } else {
        EXPECT_EQ(got[i][0], want[i][0]);
      }
    }
  }
}

// 20,000 text groups under an estimate of 12 (100 buckets): the bucket array
// grows with the groups, so the chains stay short (the keys' hashes are
// not perfect: a few collide outright), and every group comes
// out once with its own rows; a second begin returns the same groups.
TEST_F(HashGroupTest, TableGrowsPastTheEstimate) {
  const int keys = 20000;
  std::vector<TRow> rows;
  std::vector<std::vector<std::string>> want;
  for (int i = 0; i < keys; i++) {
    std::string k = "key" + std::to_string(100000 + (i * 7919) % keys);
    rows.push_back({S(k.c_str()), I(i)});
    rows.push_back({S(k.c_str()), I(1)});
    want.push_back({k, "2", std::to_string(i + 1)});
  }
  std::sort(want.begin(), want.end());
  WsBuild wb;
  VecScan *in = child({TID_CHAR, TID_I8}, rows);
  HashGroup *op = group(in, TID_CHAR, 12);
  EXPECT_EQ(op->bucket_num, 100u);
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  const HashGroupState *s = op->hg_state(ws);
  EXPECT_GE(s->bucket_num, static_cast<uint32_t>(keys));
  uint32_t longest = 0;
  for (uint32_t b = 0; b < s->bucket_num; b++) {
    uint32_t n = 0;
    for (GrpItem *g = s->buckets[b].head; g; g = g->next) n++;
    longest = std::max(longest, n);
  }
  EXPECT_LE(longest, 32u);  // 200 a chain without growth
  op->stop(ws);
  op->clean(ws);
  EXPECT_EQ(groups(op, ws, TID_CHAR, true), want);
}

// Table sizes: the smallest prime from the count asked for, the largest one
// below it where the next prime passes max_hash_size (3000000).
TEST_F(HashGroupTest, TableSizesArePrimes) {
  const struct {
    uint32_t asked, size;
  } cases[] = {{0, 2},         {1, 2},           {2, 2},          {3, 3},          {4, 5},
               {100, 101},     {101, 101},       {10010, 10037},  {1048576, 1048583},
               {2999999, 2999999}, {3000000, 2999999}};
  for (const auto &c : cases) EXPECT_EQ(grp_table_size(c.asked), c.size) << c.asked;
}

// BIGINT keys in arithmetic progressions (stride 1, as keys loaded in
// their order, and strides sharing factors with the estimate's count,
// 10010 = 2 * 5 * 7 * 11 * 13, and with tag_hash's 37) each take a bucket
// of their own, and every group comes out once with its rows. Keys are fed
// twice, the second pass in reverse.
TEST_F(HashGroupTest, KeysInProgressionTakeABucketEach) {
  for (int64_t stride : {1, 10, 37, 1000, 1001, 1024}) {
    const int keys = 5000;
    std::vector<TRow> rows;
    for (int i = 0; i < keys; i++) rows.push_back({I(7 + stride * i), I(i)});
    for (int i = keys - 1; i >= 0; i--) rows.push_back({I(7 + stride * i), I(1)});
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    HashGroup *op = group(in, TID_I8, 10010);
    EXPECT_EQ(op->bucket_num, 10010u);
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    ASSERT_TRUE(op->begin(ws));
    const HashGroupState *s = op->hg_state(ws);
    EXPECT_EQ(s->bucket_num, 10037u);
    uint32_t longest = 0, used = 0;
    for (uint32_t b = 0; b < s->bucket_num; b++) {
      uint32_t n = 0;
      for (GrpItem *g = s->buckets[b].head; g; g = g->next) n++;
      longest = std::max(longest, n);
      used += n > 0;
    }
    EXPECT_EQ(longest, 1u) << stride;
    EXPECT_EQ(used, static_cast<uint32_t>(keys)) << stride;
    op->stop(ws);
    op->clean(ws);
    auto got = groups(op, ws, TID_I8);
    ASSERT_EQ(got.size(), static_cast<size_t>(keys)) << stride;
    std::map<std::string, std::vector<std::string>> by_key;
    for (auto &g : got) by_key[g[0]] = g;
    for (int i = 0; i < keys; i++) {
      auto it = by_key.find(std::to_string(7 + stride * i));
      ASSERT_NE(it, by_key.end()) << stride << " " << i;
      EXPECT_EQ(it->second[1], "2");
      EXPECT_EQ(it->second[2], std::to_string(i + 1));
    }
  }
}

// HAVING (the filter) drops groups whose condition is FALSE or NULL; an
// empty child gives no group; an entry over 32768 bytes raises 230.
TEST_F(HashGroupTest, HavingEmptyInputAndEntryLimit) {
  {
    std::vector<TRow> rows = {{I(1), I(1)}, {I(1), I(2)}, {I(2), N}, {I(3), I(7)}};
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, rows);
    HashGroup *op = group(in, TID_I8);
    // HAVING SUM(v) > 2: NULL for group 2, FALSE for none, TRUE for 1 and 3.
    op->filter = this->op(">", col(op, 2, TID_NUM), num(const_i8(2)), TID_NUM);
    char *ws = ws_alloc(nullptr, ws_counter());
    auto got = groups(op, ws, TID_I8);
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"1", "2", "3"}, {"3", "1", "7"}}));
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, {});
    HashGroup *op = group(in, TID_I8);
    char *ws = ws_alloc(nullptr, ws_counter());
    EXPECT_TRUE(groups(op, ws, TID_I8).empty());
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_CHAR, TID_I8}, {{S("k"), I(1)}, {Cell{std::string(40000, 'z')}, I(2)}});
    HashGroup *op = group(in, TID_CHAR);
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    try {
      op->begin(ws);
      ADD_FAILURE() << "no error";
    } catch (ZPEx &e) {
      EXPECT_EQ(curr_thd()->err_no, 230);
    }
    op->stop(ws);
    op->clean(ws);
  }
}

// GROUP BY over 1,000,000 distinct keys under a quota of two blocks: the
// groups held keep aggregating, the rows of new groups spill, the
// partitions are grouped in turn and split again while they are too large;
// the groups equal those computed here, without 1040.
TEST_F(HashGroupTest, GroupsBeyondTheRowStoreSpill) {
  const int64_t keys = 1000000, n = 1100000;
  std::vector<TRow> rows;
  std::vector<std::pair<int64_t, int64_t>> want(static_cast<size_t>(keys));  // count, sum by key
  rows.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    int64_t k = (i * 7919) % keys, v = i % 13;
    rows.push_back({I(k), I(v)});
    want[static_cast<size_t>(k)].first++;
    want[static_cast<size_t>(k)].second += v;
  }
  max_sga_once = 2;
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8}, std::move(rows));
  HashGroup *op = group(in, TID_I8, 1000);
  char *ws = ws_alloc(nullptr, ws_counter());
  std::vector<bool> seen(static_cast<size_t>(keys), false);
  int64_t groups_out = 0, bad = 0;
  int deepest = 0;
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_GT(op->hg_state(ws)->pending_num, 0);
  while (op->next(ws)) {
    ZPVar *v = op_values(op, ws);
    int64_t k = std::get<int64_t>(get_cell(&v[0], TID_I8));
    int64_t cnt = std::get<int64_t>(get_cell(&v[1], TID_I8));
    groups_out++;
    if (k < 0 || k >= keys || seen[static_cast<size_t>(k)] || want[static_cast<size_t>(k)].first != cnt ||
        text(&v[2], TID_NUM) != std::to_string(want[static_cast<size_t>(k)].second)) {
      bad++;
      continue;
    }
    seen[static_cast<size_t>(k)] = true;
    deepest = std::max(deepest, op->hg_state(ws)->level);
  }
  op->stop(ws);
  op->clean(ws);
  EXPECT_EQ(groups_out, keys);
  EXPECT_EQ(bad, 0);
  EXPECT_GE(deepest, 2);
}

// A spilled group's consecutive rows leave as one record of partial states.
// Each key comes in two runs (1-3 rows, then 1-2 rows, in two different key
// orders) under a quota of two blocks, so files are split again and their
// partial records are folded and merged at every level. Every group comes
// out once with its count, sum, maximum and the plain value of its first
// row, and level 0 writes far fewer records than it spills rows.
TEST_F(HashGroupTest, SpilledRunsFoldIntoPartialRecords) {
  const int64_t keys = 300000;
  struct Want {
    int64_t count = 0, sum = 0, max = -1, first = -1;
  };
  std::vector<Want> want(static_cast<size_t>(keys));
  std::vector<TRow> rows;
  int64_t seq = 0;
  auto add = [&](int64_t k, int64_t v) {
    Want &w = want[static_cast<size_t>(k)];
    if (w.first < 0) w.first = seq;
    w.count++;
    w.sum += v;
    w.max = std::max(w.max, v);
    rows.push_back({I(k), I(v), I(seq++)});
  };
  for (int64_t i = 0; i < keys; i++) {
    const int64_t k = (i * 7919) % keys;
    for (int64_t r = 0; r <= k % 3; r++) add(k, (k * 31 + r) % 1000);
  }
  for (int64_t i = 0; i < keys; i++) {
    const int64_t k = (i * 104729) % keys;
    for (int64_t r = 0; r <= k % 2; r++) add(k, (k * 17 + r) % 977);
  }
  const int64_t row_num = seq;
  max_sga_once = 2;
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8}, std::move(rows));
  auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *) * 3));
  aggrs[0] = ag("COUNT", TID_I8);
  aggrs[1] = ag("SUM", TID_NUM);
  aggrs[2] = ag("MAX", TID_NUM);
  auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
  kt[0] = TID_I8;
  auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn)));
  cmps[0] = reinterpret_cast<GrpCmpFn>(get_type(TID_I8)->compare);
  auto *op = mk<HashGroup>(curr_mem(), in, 1, 1, 3,
                           evals({col(in, 0, TID_I8), col(in, 2, TID_I8), const_i8(1), num(col(in, 1, TID_I8)),
                                  num(col(in, 1, TID_I8))}),
                           kt, cmps, aggrs, 1000.0, uint16_t{1}, uint16_t{0}, nullptr);
  ASSERT_TRUE(op->fold_runs);
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  const HashGroupState *st = op->hg_state(ws);
  int64_t records = 0;
  for (int i = 0; i < st->pending_num; i++) records += st->pending[i].rows;
  EXPECT_GT(records, 0);
  EXPECT_LT(records, row_num * 3 / 5) << "rows " << row_num;
  std::vector<bool> seen(static_cast<size_t>(keys), false);
  int64_t out = 0, bad = 0;
  int deepest = 0;
  while (op->next(ws)) {
    ZPVar *v = op_values(op, ws);
    const int64_t k = std::get<int64_t>(get_cell(&v[0], TID_I8));
    out++;
    if (k < 0 || k >= keys || seen[static_cast<size_t>(k)]) {
      bad++;
      continue;
    }
    seen[static_cast<size_t>(k)] = true;
    const Want &w = want[static_cast<size_t>(k)];
    if (std::get<int64_t>(get_cell(&v[1], TID_I8)) != w.first || std::get<int64_t>(get_cell(&v[2], TID_I8)) != w.count ||
        text(&v[3], TID_NUM) != std::to_string(w.sum) || text(&v[4], TID_NUM) != std::to_string(w.max))
      bad++;
    deepest = std::max(deepest, op->hg_state(ws)->level);
  }
  op->stop(ws);
  op->clean(ws);
  EXPECT_EQ(out, keys);
  EXPECT_EQ(bad, 0);
  EXPECT_GE(deepest, 2);
}

// AVG's finish divides its sum in place, so it must run exactly once per
// group whichever walks the table: a first pass stopped after five groups,
// then two whole passes begun again, in memory and after a spill (which
// rebuilds). Every pass gives every group its average.
TEST_F(HashGroupTest, AveragesAreFinishedOnceWhateverTheWalk) {
  const int64_t keys = 5000;
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    std::vector<TRow> rows;
    for (int64_t k = 0; k < keys; k++)
      for (int64_t r : {0, 2, 4}) rows.push_back({I(k), I(k * 10 + r)});
    max_sga_once = spill ? 2 : default_quota();
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, std::move(rows));
    auto **aggrs = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    aggrs[0] = ag("AVG", TID_NUM);
    auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = TID_I8;
    auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn)));
    cmps[0] = reinterpret_cast<GrpCmpFn>(get_type(TID_I8)->compare);
    auto *op = mk<HashGroup>(curr_mem(), in, 1, 0, 1, evals({col(in, 0, TID_I8), num(col(in, 1, TID_I8))}), kt, cmps,
                             aggrs, 100.0, uint16_t{1}, uint16_t{0}, nullptr);
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    for (int pass = 0; pass < 3; pass++) {
      ASSERT_TRUE(op->begin(ws));
      if (pass == 0) {
        EXPECT_EQ(op->hg_state(ws)->pending_num > 0, spill);
      }
      int64_t out = 0, bad = 0;
      while ((pass > 0 || out < 5) && op->next(ws)) {
        ZPVar *v = op_values(op, ws);
        const int64_t k = std::get<int64_t>(get_cell(&v[0], TID_I8));
        out++;
        if (std::stod(text(&v[1], TID_NUM)) != static_cast<double>(k * 10 + 2)) bad++;
      }
      EXPECT_EQ(bad, 0) << "pass " << pass;
      EXPECT_EQ(out, pass > 0 ? keys : 5) << "pass " << pass;
    }
    op->stop(ws);
    op->clean(ws);
  }
}

// Rows of one group in runs (as a table read in its key order gives them),
// under a quota that makes the table spill: a run's second row differs in
// case only (one group under the collation), NULL and '' runs stand in the
// middle, and after the spill began a held key and a spilled key come back
// apart from their runs. Each group comes out once with all its rows,
// whichever of the table, the previous row's group or the last spilled
// row's keys took them.
TEST_F(HashGroupTest, RunsOfOneGroupAcrossTheSpill) {
  const int keys = 6000;
  std::vector<TRow> rows;
  std::map<std::string, std::pair<int64_t, int64_t>> want;  // lower-case key: count, sum
  auto add = [&](const std::string &k, bool null_key, int64_t v) {
    rows.push_back({null_key ? N : S(k.c_str()), I(v)});
    std::string w = null_key ? "NULL" : k;
    for (char &c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    want[w].first++;
    want[w].second += v;
  };
  for (int i = 0; i < keys; i++) {
    const std::string k = "k" + std::to_string(i);
    for (int r = 0; r <= i % 4; r++) add(r == 1 ? "K" + k.substr(1) : k, false, i + r);
    if (i == keys / 2) {
      add("", true, 7);
      add("", true, 8);
      add("", false, 9);
      add("", false, 10);
    }
  }
  add("k1", false, 100);          // held: the table had room when it came first
  add("k5990", false, 200);       // spilled: it came after the table was full
  add("K5990", false, 300);
  def_empty_str_as_null = false;
  max_sga_once = 2;
  WsBuild wb;
  VecScan *in = child({TID_CHAR, TID_I8}, std::move(rows));
  HashGroup *op = group(in, TID_CHAR, 1000);
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  ASSERT_TRUE(op->begin(ws));
  EXPECT_GT(op->hg_state(ws)->pending_num, 0);
  std::map<std::string, std::pair<int64_t, int64_t>> got;
  int64_t twice = 0;
  while (op->next(ws)) {
    ZPVar *v = op_values(op, ws);
    std::string k = text(&v[0], TID_CHAR);
    for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (got.count(k)) twice++;
    got[k] = {std::get<int64_t>(get_cell(&v[1], TID_I8)), std::stoll(text(&v[2], TID_NUM))};
  }
  op->stop(ws);
  op->clean(ws);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(got["k5990"], want["k5990"]);
  EXPECT_EQ(got["null"], std::make_pair(int64_t{2}, int64_t{15}));
  EXPECT_EQ(got[""], std::make_pair(int64_t{2}, int64_t{19}));
}

// SELECT a, COUNT(*) ... GROUP BY a ORDER BY a LIMIT 5 over 20 groups: the
// five smallest a with their counts.
TEST_F(HashGroupTest, GroupedOrderedAndLimited) {
  std::vector<TRow> rows;
  std::map<int64_t, int64_t> counts;
  for (int64_t i = 0; i < 230; i++) {
    rows.push_back({I((i * 13) % 20 + 100), I(i)});
    counts[(i * 13) % 20 + 100]++;
  }
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8}, rows);
  HashGroup *hg = group(in, TID_I8);
  auto *item = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
  cmp_item_set(item, 0, 1, get_type(TID_I8), false);
  auto *ob = mk<OrderBy>(curr_mem(), hg, 2, evals({col(hg, 0, TID_I8), col(hg, 1, TID_I8)}), item, 0, false, true,
                         false, uint16_t{2}, uint16_t{0});
  auto *lim = mk<LimitScan>(ob, 0, 5, uint16_t{3}, uint16_t{0});
  char *ws = ws_alloc(nullptr, ws_counter());
  auto got = run(lim, ws, {TID_I8, TID_I8});
  std::vector<TRow> want;
  for (auto it = counts.begin(); want.size() < 5; ++it) want.push_back({I(it->first), I(it->second)});
  EXPECT_EQ(got, want);
}

}  // namespace grouping_test
