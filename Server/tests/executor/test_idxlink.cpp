// The index sub-link join over real heap and index stores: every kind and
// operator in both directions against the keyed sub-link expression over
// the same rows (the truth table every sub-link path shares), hand-checked
// answers of the NULL cases, batches of 10000 rows, an outer row found in
// two batches, an empty batch input, a refused row store and the abort
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zp_raised.h"
#include "executor/idxlink.h"
#include "executor/subqry.h"
#include "executor/sublk.h"
#include "frame/thd.h"
#include "idx_env.h"

namespace idxlink_test {

using idxscan_test::C_ID;
using idxscan_test::C_V;
using idxscan_test::C_W;
using idxscan_test::kParts;
using idxscan_test::Scope;
using Val = std::optional<int64_t>;
using ValRows = std::vector<std::vector<Val>>;
const Val N = std::nullopt;

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The table's rows (V, W), ids 1 .. 11. Keys 1 to 4 have duplicates, 10 to
// 12 one row each; W is NULL in some rows.
const ValRows kTable = {{1, 5}, {1, N}, {2, 5}, {2, 5}, {3, N}, {4, 7}, {4, 3}, {10, 5}, {11, N}, {12, 4}, {5, 5}};

// Direction 1: outer rows (id, k, x), the sub-query the table's (V, W).
// Set A meets duplicate keys, set B at most one row per key.
const ValRows kOuterA = {{1, 1, 5},  {2, 1, N}, {3, 2, 5}, {4, 2, 4}, {5, 3, 5},  {6, 4, 5},
                         {7, 6, 5},  {8, N, 5}, {9, N, N}, {10, 4, N}, {11, 1, 6}, {12, 4, 3}};
const ValRows kOuterB = {{21, 10, 5}, {22, 10, 6}, {23, 11, 5}, {24, 12, N}, {25, 13, 5}, {26, N, 5}, {27, 12, 4}};

// Direction 0: sub-query rows (k, y), the outer rows the table's.
const ValRows kSubA = {{1, 5}, {1, N}, {2, 5}, {2, 5}, {3, N}, {4, 7}, {4, 3}, {N, 5}, {9, 1}};
const ValRows kSubB = {{10, 5}, {11, N}, {12, 4}, {N, N}, {5, 6}};

struct Outcome {
  std::multiset<int64_t> ids;
  int error = 0;
  bool operator==(const Outcome &o) const { return ids == o.ids && error == o.error; }
};

std::string show(const Outcome &o) {
  if (o.error) return "error " + std::to_string(o.error);
  std::string s = "{";
  for (int64_t i : o.ids) s += std::to_string(i) + " ";
  return s + "}";
}

class LinkEnv : public idxscan_test::IdxEnv {
 protected:
  void TearDown() override {
    mems_.clear();
    IdxEnv::TearDown();
  }

  // Fills the table with rows (V, W), ids from 1, spread over the stores.
  void table(const ValRows &rows) {
    TransCtl *w = start();
    int64_t id = 0;
    for (const auto &r : rows) {
      ++id;
      w_set_[id] = r[1];
      put(stores_[static_cast<size_t>(id % kParts)], id, *r[0]);
    }
    tx_model->commit_trans(w);
    start();
  }

  ej_mock::MemRows *mem(int ncols, const ValRows &rows) {
    std::vector<std::vector<ej_mock::MemCell>> cells;
    for (const auto &r : rows) {
      std::vector<ej_mock::MemCell> c;
      for (const Val &v : r) c.push_back(v ? ej_mock::cell_i8(*v) : ej_mock::cell_null());
      cells.push_back(c);
    }
    mems_.push_back(std::make_unique<ej_mock::MemRows>(ncols, std::move(cells)));
    return mems_.back().get();
  }
  Eval *sd(Scan *op, int c) { return make_scan_data(mc(), op, c, TID_I8); }
  Eval **ev(std::vector<Eval *> v) {
    auto **a = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  template <class T>
  T *arr(std::vector<T> v) {
    auto *a = static_cast<T *>(mc_alloc0(mc(), sizeof(T) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  static bool compares(SubLkT k) { return k == SUBLK_ALL || k == SUBLK_ANY || k == SUBLK_COMPARE || k == SUBLK_ROW; }

  // The keyed sub-link over a copy of the sub-query rows (k, y): k matched
  // with key, y compared with left.
  SubLk *keyed(SubLkT kind, ROp op, const ValRows &sub_rows, Eval *key, Eval *left) {
    ej_mock::MemRows *sub = mem(2, sub_rows);
    const int nl = compares(kind) ? 1 : 0;
    SubLk *s = make_sublink(mc(), kind, op, nl ? ev({left}) : nullptr, ev({sd(sub, 0), sd(sub, 1)}),
                            arr<SubLkCmp>({cmp_i8}), nl, 2, sub, true, 0, SLK_KEYED);
    s->type = TID_BOOL;
    s->col_count = 1;
    s->col_map = arr<int32_t>({1});
    s->key_count = 1;
    s->key_exprs = ev({key});
    s->key_cmp = arr<SubLkCmp>({cmp_i8});
    return s;
  }
  // The ids (column id_col) of the rows of outer for which the sub-link is
  // TRUE, or the error its evaluation raises.
  static Outcome filter_form(Scan *outer, int id_col, SubLk *s, char *ws) {
    Outcome o;
    try {
      outer->init(ws);
      if (outer->begin(ws))
        while (outer->next(ws)) {
          ZPVar r{};
          exec_compute_expr(reinterpret_cast<Eval *>(s), &r, ws);
          const bool yes = !var_is_null(&r) && static_cast<int8_t>(var_data(&r)[0]) > 0;
          var_free(&r);
          if (yes) o.ids.insert(i8_of(&op_values(outer, ws)[id_col]));
        }
    } catch (const ZPEx &e) {
      o.ids.clear();
      o.error = e.number;
    }
    outer->stop(ws);
    outer->clean(ws);
    return o;
  }
  // One execution of the link: the ids (column id_col) it returns, or the
  // error it raises.
  static Outcome run(IndexLink *l, int id_col, char *ws, bool *began = nullptr) {
    Outcome o;
    try {
      l->init(ws);
      bool b = l->begin(ws);
      if (began) *began = b;
      if (b)
        while (l->next(ws)) o.ids.insert(i8_of(&op_values(l, ws)[id_col]));
    } catch (const ZPEx &e) {
      o.ids.clear();
      o.error = e.number;
    }
    l->stop(ws);
    l->clean(ws);
    return o;
  }

  // Direction 1: outer (id, k, x) filtered by the sub-link over the table's
  // (V, W) read through the index on V: V = k, x op W.
  IndexLink *dir1(SubLkT kind, ROp op, ej_mock::MemRows *outer, BtIdxScan **scan = nullptr) {
    BtIdxScan *bt = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    auto *q = new (mc_alloc0(mc(), sizeof(SubQry))) SubQry(mc(), bt, 10, false, 2, 2, 2, ev({sd(bt, C_V), sd(bt, C_W)}));
    if (scan) *scan = bt;
    const int nl = compares(kind) ? 1 : 0;
    return new (mc_alloc0(mc(), sizeof(IndexLink)))
        IndexLink(mc(), kind, op, outer, q, 1, ev({sd(outer, 1)}), nl, ev({sd(outer, 2)}), arr<int32_t>({1}),
                  arr<int32_t>({TID_I8}), arr<SubLkCmp>({cmp_i8}), 1, ev({sd(outer, 1)}), nullptr, 0, SLK_KEYED, 1, 5,
                  1);
  }
  // Direction 0: the table's rows filtered by the sub-link over sub (k, y),
  // the outer rows read through the index on V: k = V, W op y.
  IndexLink *dir0(SubLkT kind, ROp op, ej_mock::MemRows *sub, BtIdxScan **scan = nullptr) {
    BtIdxScan *bt = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    if (scan) *scan = bt;
    const int nl = compares(kind) ? 1 : 0;
    return new (mc_alloc0(mc(), sizeof(IndexLink)))
        IndexLink(mc(), kind, op, bt, sub, 1, ev({sd(sub, 0)}), nl, ev({sd(bt, C_W)}), arr<int32_t>({1}),
                  arr<int32_t>({TID_I8}), arr<SubLkCmp>({cmp_i8}), 1, ev({sd(bt, C_V)}), nullptr, 0, SLK_KEYED, 0, 5,
                  1);
  }

  std::vector<char> ws_buf(int32_t len) { return std::vector<char>(static_cast<size_t>(len) + 8, 0); }

  std::vector<std::unique_ptr<ej_mock::MemRows>> mems_;
};

struct KindOp {
  SubLkT kind;
  ROp op;
};
std::vector<KindOp> all_kinds() {
  std::vector<KindOp> v;
  for (SubLkT k : {SUBLK_EXISTS, SUBLK_EXISTS_ONE, SUBLK_NOT_EXISTS, SUBLK_UNIQUE}) v.push_back({k, ROP_NONE});
  for (SubLkT k : {SUBLK_ALL, SUBLK_ANY, SUBLK_COMPARE, SUBLK_ROW})
    for (ROp o : {ROP_EQ, ROP_GT, ROP_LT, ROP_GE, ROP_LE, ROP_NE}) v.push_back({k, o});
  return v;
}

// Direction 1 returns exactly the outer rows for which the keyed sub-link
// is TRUE, or raises the same 960, for every kind and operator over
// duplicate keys, NULL keys and values on either side, keys without rows
// and an empty outer input.
TEST_F(LinkEnv, DirectionOneAgreesWithTheKeyedSubLink) {
  table(kTable);
  Scope sc;
  const ValRows *sets[] = {&kOuterA, &kOuterB, nullptr};
  struct Case {
    KindOp ko;
    const ValRows *outer;
    IndexLink *link;
    SubLk *ref;
    ej_mock::MemRows *ref_outer;
  };
  std::vector<Case> cases;
  for (const KindOp &ko : all_kinds())
    for (const ValRows *set : sets) {
      const ValRows rows = set ? *set : ValRows{};
      ej_mock::MemRows *ro = mem(3, rows);
      cases.push_back({ko, set, dir1(ko.kind, ko.op, mem(3, rows)),
                       keyed(ko.kind, ko.op, kTable, sd(ro, 1), sd(ro, 2)), ro});
    }
  const int32_t len = ws_counter();
  int errors = 0, returned = 0;
  for (const Case &c : cases) {
    auto w1 = ws_buf(len), w2 = ws_buf(len);
    Outcome want = filter_form(c.ref_outer, 0, c.ref, w1.data());
    Outcome got = run(c.link, 0, w2.data());
    EXPECT_EQ(got, want) << "kind " << c.ko.kind << " op " << c.ko.op << " set "
                         << (c.outer == &kOuterA ? "A" : c.outer == &kOuterB ? "B" : "empty") << ": got "
                         << show(got) << ", want " << show(want);
    errors += want.error != 0;
    returned += static_cast<int>(want.ids.size());
  }
  EXPECT_GT(errors, 0) << "the fixture reaches 960";
  EXPECT_GT(returned, 0);
}

// Direction 0 (EXISTS and ANY) returns exactly the table rows for which the
// keyed sub-link is TRUE, each once.
TEST_F(LinkEnv, DirectionZeroAgreesWithTheKeyedSubLink) {
  table(kTable);
  Scope sc;
  std::vector<KindOp> kinds = {{SUBLK_EXISTS, ROP_NONE}};
  for (ROp o : {ROP_EQ, ROP_GT, ROP_LT, ROP_GE, ROP_LE, ROP_NE}) kinds.push_back({SUBLK_ANY, o});
  const ValRows *sets[] = {&kSubA, &kSubB, nullptr};
  struct Case {
    KindOp ko;
    const ValRows *sub;
    IndexLink *link;
    SubLk *ref;
    BtIdxScan *ref_outer;
  };
  std::vector<Case> cases;
  for (const KindOp &ko : kinds)
    for (const ValRows *set : sets) {
      const ValRows rows = set ? *set : ValRows{};
      BtIdxScan *all = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
      cases.push_back({ko, set, dir0(ko.kind, ko.op, mem(2, rows)),
                       keyed(ko.kind, ko.op, rows, sd(all, C_V), sd(all, C_W)), all});
    }
  const int32_t len = ws_counter();
  for (const Case &c : cases) {
    auto w1 = ws_buf(len), w2 = ws_buf(len);
    Outcome want = filter_form(c.ref_outer, C_ID, c.ref, w1.data());
    Outcome got = run(c.link, C_ID, w2.data());
    EXPECT_EQ(got, want) << "kind " << c.ko.kind << " op " << c.ko.op << " set "
                         << (c.sub == &kSubA ? "A" : c.sub == &kSubB ? "B" : "empty") << ": got " << show(got)
                         << ", want " << show(want);
  }
}

// Answers worked out by hand from SQL's three-valued rules, where an
// outer key without matching rows (a NULL key included) is an empty set.
TEST_F(LinkEnv, NullCasesByHand) {
  table(kTable);
  Scope sc;
  struct Case {
    SubLkT kind;
    ROp op;
    std::multiset<int64_t> want;  // ids of kOuterA
    int error;
  } cases[] = {
      // k 1 has W 5 and NULL, k 2 W 5 twice, k 3 W NULL, k 4 W 7 and 3; k 6
      // and NULL none.
      {SUBLK_EXISTS, ROP_NONE, {1, 2, 3, 4, 5, 6, 10, 11, 12}, 0},
      {SUBLK_NOT_EXISTS, ROP_NONE, {7, 8, 9}, 0},
      {SUBLK_UNIQUE, ROP_NONE, {5, 7, 8, 9}, 0},
      {SUBLK_EXISTS_ONE, ROP_NONE, {}, ERR_SUBQ_CANDIDATES},
      // x > ANY: k 3's only W is NULL: not returned; 6 > 5 and 5 > 3 are.
      {SUBLK_ANY, ROP_GT, {6, 11}, 0},
      // x > ALL: over a NULL W never TRUE; empty sets TRUE.
      {SUBLK_ALL, ROP_GT, {7, 8, 9}, 0},
      // x NOT IN: 4 NOT IN (5, 5) and 5 NOT IN (7, 3) hold; 3 NOT IN (7, 3)
      // and 6 NOT IN (5, NULL) do not; a NULL x over rows is unknown.
      {SUBLK_ALL, ROP_NE, {4, 6, 7, 8, 9}, 0},
      {SUBLK_ANY, ROP_EQ, {1, 3, 12}, 0},
      // x = (the one TRUE row): k 2 has two TRUE rows for x 5.
      {SUBLK_COMPARE, ROP_EQ, {}, ERR_SUBQ_CANDIDATES},
  };
  std::vector<IndexLink *> links;
  for (const Case &c : cases) links.push_back(dir1(c.kind, c.op, mem(3, kOuterA)));
  const int32_t len = ws_counter();
  for (size_t i = 0; i < links.size(); i++) {
    auto ws = ws_buf(len);
    Outcome got = run(links[i], 0, ws.data());
    EXPECT_EQ(got, (Outcome{cases[i].want, cases[i].error}))
        << "kind " << cases[i].kind << " op " << cases[i].op << ": got " << show(got);
  }
}

// The pair condition is part of matching: a row of the key's set that
// fails it does not count; a constant pair condition that is not TRUE ends
// the operator before any input is read.
TEST_F(LinkEnv, PairConditionDecidesMatches) {
  table(kTable);
  Scope sc;
  auto gt = [&](Eval *a, Eval *b) {
    Operator *o = get_operator(">", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(o, nullptr);
    return make_oper_node(mc(), o, a, b, nullptr);
  };
  // Direction 1: W > x.
  ej_mock::MemRows *oa = mem(3, kOuterA), *ob = mem(3, kOuterA);
  IndexLink *ex1 = dir1(SUBLK_EXISTS, ROP_NONE, oa);
  ex1->filter = gt(sd(ex1->sub, 1), sd(oa, 2));
  IndexLink *nex1 = dir1(SUBLK_NOT_EXISTS, ROP_NONE, ob);
  nex1->filter = gt(sd(nex1->sub, 1), sd(ob, 2));
  // Direction 0: y > W.
  BtIdxScan *bt = nullptr;
  ej_mock::MemRows *sa = mem(2, kSubA);
  IndexLink *ex0 = dir0(SUBLK_EXISTS, ROP_NONE, sa, &bt);
  ex0->filter = gt(sd(sa, 1), sd(bt, C_W));
  ej_mock::MemRows *oc = mem(3, kOuterA);
  IndexLink *never = dir1(SUBLK_NOT_EXISTS, ROP_NONE, oc);
  never->filter = cbool(false);
  const int32_t len = ws_counter();

  struct Case {
    IndexLink *link;
    int id_col;
    std::multiset<int64_t> want;
  } cases[] = {
      // k 2 (W 5, 5) against x 4; k 4 (W 7, 3) against x 5 and 3.
      {ex1, 0, {4, 6, 12}},
      {nex1, 0, {1, 2, 3, 5, 7, 8, 9, 10, 11}},
      // Only id 7 (V 4, W 3) has a y above its W (7).
      {ex0, C_ID, {7}},
  };
  for (const Case &c : cases) {
    auto ws = ws_buf(len);
    Outcome got = run(c.link, c.id_col, ws.data());
    EXPECT_EQ(got.ids, c.want) << show(got);
  }
  auto ws = ws_buf(len);
  bool began = true;
  const int begins = oc->begins;
  EXPECT_TRUE(run(never, 0, ws.data(), &began).ids.empty());
  EXPECT_FALSE(began);
  EXPECT_EQ(oc->begins, begins) << "the outer input is not begun";
}

// 10000 rows make one batch and 10001 two, the second with one bucket;
// the index scan inside the sub-query is left without its pre-started
// flag once the sub-query has run over a batch.
TEST_F(LinkEnv, BatchesOfTenThousandRows) {
  table(kTable);
  Scope sc;
  ValRows big;
  for (int64_t i = 0; i < 10001; i++) big.push_back({i, 1000 + i, 5});  // keys without rows
  ValRows exact(big.begin(), big.begin() + 10000);
  BtIdxScan *scan = nullptr;
  IndexLink *two = dir1(SUBLK_NOT_EXISTS, ROP_NONE, mem(3, big), &scan);
  IndexLink *one = dir1(SUBLK_NOT_EXISTS, ROP_NONE, mem(3, exact));
  const int32_t len = ws_counter();

  for (IndexLink *l : {two, one}) {
    auto ws = ws_buf(len);
    l->init(ws.data());
    ASSERT_TRUE(l->begin(ws.data()));
    if (l == two) {
      EXPECT_EQ(scan->st(ws.data())->prepared, 0) << "the sub-query's stop cleared the flag";
    }
    std::vector<uint32_t> buckets;
    std::set<int64_t> ids;
    while (l->next(ws.data())) {
      buckets.push_back(l->st(ws.data())->buckets);
      ids.insert(i8_of(&op_values(l, ws.data())[0]));
    }
    l->stop(ws.data());
    l->clean(ws.data());
    const size_t rows = l == two ? 10001u : 10000u;
    ASSERT_EQ(buckets.size(), rows);
    EXPECT_EQ(ids.size(), rows);
    EXPECT_EQ(std::count(buckets.begin(), buckets.end(), 10000u), 10000) << "one bucket per row of the first batch";
    if (l == two) {
      EXPECT_EQ(buckets.back(), 1u) << "the second batch holds the last row";
    }
  }
}

// Direction 0: a key in two batches of sub-query rows returns its outer
// rows once; an empty batch input makes begin false in both directions.
TEST_F(LinkEnv, OuterRowsReturnOnceAcrossBatches) {
  table(kTable);
  Scope sc;
  ValRows sub;
  sub.push_back({2, 5});
  for (int64_t i = 1; i < 10000; i++) sub.push_back({1000 + i, 5});
  sub.push_back({2, 5});  // row 10000: the second batch
  sub.push_back({4, 9});
  IndexLink *ex = dir0(SUBLK_EXISTS, ROP_NONE, mem(2, sub));
  IndexLink *any = dir0(SUBLK_ANY, ROP_LT, mem(2, sub));  // W < y
  IndexLink *empty0 = dir0(SUBLK_EXISTS, ROP_NONE, mem(2, {}));
  IndexLink *empty1 = dir1(SUBLK_NOT_EXISTS, ROP_NONE, mem(3, {}));
  const int32_t len = ws_counter();

  auto ws = ws_buf(len);
  // Ids 3 and 4 have V 2, ids 6 and 7 V 4 (W 7 and 3, both below 9).
  EXPECT_EQ(run(ex, C_ID, ws.data()).ids, (std::multiset<int64_t>{3, 4, 6, 7}));
  ws = ws_buf(len);
  EXPECT_EQ(run(any, C_ID, ws.data()).ids, (std::multiset<int64_t>{6, 7}));
  for (IndexLink *l : {empty0, empty1}) {
    ws = ws_buf(len);
    bool began = true;
    EXPECT_TRUE(run(l, 0, ws.data(), &began).ids.empty());
    EXPECT_FALSE(began);
  }
}

// The row store refusing a row raises 1040; the abort request 101 stops
// the operator and raises 1 at level 4.
TEST_F(LinkEnv, RefusedRowStoreAndAbort) {
  table(kTable);
  Scope sc;
  IndexLink *l = dir1(SUBLK_EXISTS, ROP_NONE, mem(3, kOuterA));
  ej_mock::MemRows *outer = mem(3, kOuterA);
  IndexLink *a = dir1(SUBLK_EXISTS, ROP_NONE, outer);
  const int32_t len = ws_counter();

  auto ws = ws_buf(len);
  const int saved = max_sga_once;
  max_sga_once = 0;
  Outcome o = run(l, 0, ws.data());
  max_sga_once = saved;
  EXPECT_EQ(o.error, ERR_SGA_NO_ROOM);

  ws = ws_buf(len);
  a->init(ws.data());
  ASSERT_TRUE(a->begin(ws.data()));
  ASSERT_TRUE(a->next(ws.data()));
  const int stops = outer->stops;
  curr_thd()->abort_code = 101;
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { a->next(ws.data()); }, &level), ERR_ABORT);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(outer->stops, stops + 1) << "the operator stopped itself";
  a->clean(ws.data());
}

// The bucket of a hash without a division is hash mod the bucket count for
// every batch size (1 to 10000 rows) and hashes at both ends and around the
// multiples of the count.
TEST(IndexLinkBucket, MultiplicationGivesTheModulo) {
  for (uint32_t d = 1; d <= static_cast<uint32_t>(IndexLink::kBatchRows); d++) {
    const uint64_t mul = il_bucket_mul(d);
    const uint32_t hs[] = {0u, 1u, d - 1, d, d + 1, 2 * d - 1, UINT32_MAX, UINT32_MAX - 1, UINT32_MAX / d * d,
                           UINT32_MAX / d * d - 1, 0x9E3779B9u * d, 0x80000000u};
    for (uint32_t h : hs) ASSERT_EQ(il_bucket(mul, d, h), h % d) << "hash " << h << " buckets " << d;
  }
  uint32_t x = 1;
  for (int i = 0; i < 1000000; i++) {
    x = x * 1664525u + 1013904223u;
    const uint32_t d = (x >> 7) % static_cast<uint32_t>(IndexLink::kBatchRows) + 1;
    const uint32_t h = x * 2654435761u;
    ASSERT_EQ(il_bucket(il_bucket_mul(d), d, h), h % d) << "hash " << h << " buckets " << d;
  }
}

}  // namespace idxlink_test

namespace idxlink_test {

// The parallel form: the batch input runs toward this step (direction 0
// the sub-query by its first hash-key columns, direction 1 the outer input
// by the hash keys), the input reached through the index runs inside the
// link workers, one worker per PE.
TEST_F(LinkEnv, ParallelRunDealsTheBatchInput) {
  Scope sc;
  ej_mock::MemRows *sub = mem(2, {});
  sub->producers = 3;
  BtIdxScan *bt0 = nullptr;
  IndexLink *l0 = dir0(SUBLK_ANY, ROP_EQ, sub, &bt0);
  ej_mock::MemRows *outer = mem(3, {});
  outer->producers = 2;
  IndexLink *l1 = dir1(SUBLK_EXISTS, ROP_NONE, outer);
  l1->option = 0x1FF;  // the low byte, sign-extended
  const int32_t len = ws_counter();
  auto ws = ws_buf(len);
  PE pes[4] = {{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1},
               {static_cast<uint16_t>(my_node_id), 2}, {static_cast<uint16_t>(my_node_id), 3}};

  struct Case {
    IndexLink *link;
    ej_mock::MemRows *batch_input;
    int32_t mode;
    Eval **keys;
    const void *probed;
    int64_t option;
  } cases[] = {
      {l0, sub, DIST_COL_HASH, nullptr, bt0, 0},
      {l1, outer, DIST_KEY_HASH, l1->key_exprs, l1->sub, -1},
  };
  for (const Case &c : cases) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(c.link->run(ws.data(), 7, 4, pes, 30, PE{}, 6, 0, nullptr, start, &producers), 4);
    ASSERT_EQ(c.batch_input->runs.size(), 1u);
    EXPECT_EQ(c.batch_input->runs[0].parent_step, c.link->step_no);
    EXPECT_EQ(c.batch_input->runs[0].mode, c.mode);
    EXPECT_EQ(c.batch_input->runs[0].key_num, 1);
    EXPECT_EQ(c.batch_input->runs[0].keys, c.keys);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rmc_cre_idxlink_ej");
    EXPECT_EQ(rec.calls[0].req.parent_step, 30);
    EXPECT_EQ(rec.calls[0].num("producers"), c.batch_input->producers);
    EXPECT_EQ(rec.calls[0].num("direction"), c.link->variant);
    EXPECT_EQ(rec.calls[0].ptr("probed"), c.probed);
    EXPECT_EQ(rec.calls[0].num("option"), c.option);
    EXPECT_EQ(producers.count, 4);
    start.clear();
    producers.clear();
  }
}

}  // namespace idxlink_test
