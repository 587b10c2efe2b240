// The B-tree index scan over real heap and index stores: key ranges in
// position order (with the random start) and in index order over the lets
// of a partitioned index, the partition clause, row-lock runs, the
// constant guard and a dropped index; the probe by a list of keys; and the
// index nested-loop join over a stand-in outer input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "ej_recorder.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/idxfetch.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "executor/prun.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/buffer.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_test_util.h"
#include "idx_env.h"

namespace idxscan_test {

// ---- range scans -------------------------------------------------------------------

TEST_F(IdxEnv, RangesInPositionOrderReturnEachRowOnce) {
  fill(300, [](int64_t id) { return id % 7; });
  Scope sc;
  // Values 3 and 4 lie in both ranges. Their rows must still come once, and the multiset
  // comparison below fails on any row read twice.
  BtIdxScan *overlap = planner_scan(&xv_, {{2, 4}, {3, 5}});
  BtIdxScan *open_planner = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
  IKey *lo = nullptr, *hi = nullptr;
  ranges(2, {{std::nullopt, std::nullopt}}, &lo, &hi);
  // Built directly from key arrays, so the bounds take the internal form instead of the planner's
  // constants. Both forms must read the same rows.
  BtIdxScan open_internal(mc(), &xv_, targets(), C_NUM, lo, hi, 1, nullptr, nullptr, nullptr, false, false);
  BtIdxScan *parts = planner_scan(&xp_, {{1, 4}});
  // The clause names the partition in lower case here and in upper case in other tests, so
  // partition names have to match without regard to case. "p1" holds the values 2 and 3.
  BtIdxScan *clipped = planner_scan(&xp_, {{std::nullopt, std::nullopt}}, clip_of({"p1"}));
  BtIdxScan *clip_none = planner_scan(&xp_, {{std::nullopt, std::nullopt}}, clip_of({"NOPE"}));
  // One length serves the workspace of every operator in the test, so it is read only after the
  // last of them is built.
  int32_t len = ws_counter();

  EXPECT_EQ(bag(ids(overlap, len)), ids_where([](int64_t v) { return v >= 2 && v <= 5; }))
      << "rows reached by both ranges come once";
  std::multiset<int64_t> all = ids_where([](int64_t) { return true; });
  EXPECT_EQ(bag(ids(open_planner, len)), all) << "a range open at both ends reads the whole index";
  EXPECT_EQ(bag(ids(&open_internal, len)), all) << "also in the internal form";
  EXPECT_EQ(bag(ids(parts, len)), ids_where([](int64_t v) { return v >= 1 && v <= 4; }))
      << "a range over the lets of three partitions";
  EXPECT_EQ(bag(ids(clipped, len)), ids_where([](int64_t v) { return v == 2 || v == 3; }))
      << "the partition clause limits the position-order scan";
  // Starts as true so that the EXPECT_FALSE below proves the scan's begin really reported false.
  bool began = true;
  EXPECT_TRUE(ids(clip_none, len, &began).empty());
  EXPECT_FALSE(began);
}

TEST_F(IdxEnv, IndexOrderFollowsTheLetsBothWays) {
  // Ids 1, 2, 3, 4, 5, 6 get the values 5, 4, 3, 2, 1, 0, and so on in cycles. Rows are thus
  // inserted against the key order, and a scan that returned them in heap order would fail the
  // sort checks.
  fill(200, [](int64_t id) { return (id * 5) % 6; });
  Scope sc;
  BtIdxScan *asc = planner_scan(&xp_, {{std::nullopt, std::nullopt}});
  BtIdxScan *desc = planner_scan(&xp_, {{1, std::nullopt}});
  // The clause lists P2 before P0, yet the rows must still come in ascending key order: the index
  // decides the order of the lets, not the clause.
  BtIdxScan *asc_clip = planner_scan(&xp_, {{std::nullopt, std::nullopt}}, clip_of({"P2", "P0"}));
  BtIdxScan *none = planner_scan(&xp_, {{std::nullopt, std::nullopt}}, clip_of({"P9"}));
  // The direction is set on the built operator: 1 reads ascending, -1 descending. The scans of the
  // previous test leave it alone and come in position order, which is why only their bags of ids
  // are compared.
  asc->index_order = 1;
  desc->index_order = -1;
  asc_clip->index_order = 1;
  none->index_order = 1;
  int32_t len = ws_counter();

  // Turns ids into their V values, since only the order of the keys is checked. Rows with equal V
  // may come in any order among themselves.
  auto vs = [&](const std::vector<int64_t> &ids_) {
    std::vector<int64_t> out;
    for (int64_t id : ids_) out.push_back(v_of_[id]);
    return out;
  };
  std::vector<int64_t> a = ids(asc, len);
  EXPECT_EQ(bag(a), ids_where([](int64_t) { return true; }));
  std::vector<int64_t> av = vs(a);
  EXPECT_TRUE(std::is_sorted(av.begin(), av.end())) << "ascending key order across the three lets";
  EXPECT_EQ(av.front(), 0);
  EXPECT_EQ(av.back(), 5);

  std::vector<int64_t> d = ids(desc, len);
  EXPECT_EQ(bag(d), ids_where([](int64_t v) { return v >= 1; }));
  std::vector<int64_t> dv = vs(d);
  // Reading the vector backwards must give an ascending run, which is the same as a descending
  // result.
  EXPECT_TRUE(std::is_sorted(dv.rbegin(), dv.rend())) << "descending: the last let first, each reversed";
  EXPECT_EQ(dv.front(), 5);

  std::vector<int64_t> c = ids(asc_clip, len);
  // P0 holds 0 and 1, P2 holds 4 and 5. The gap left by P1 must not disturb the order.
  EXPECT_EQ(bag(c), ids_where([](int64_t v) { return v < 2 || v >= 4; }));
  std::vector<int64_t> cv = vs(c);
  EXPECT_TRUE(std::is_sorted(cv.begin(), cv.end()));
  bool began = true;
  EXPECT_TRUE(ids(none, len, &began).empty()) << "a clause naming no partition admits nothing";
  EXPECT_FALSE(began);
}

// 5000 positions: reading starts at the entry the seeded generator gives
// (seed 0, 5000 entries: entry 2215, worked out independently of the
// server) and wraps around, each row once; 1024 positions start at 0.
TEST_F(IdxEnv, RandomStartRotatesLargeListsOnly) {
  // Ids 1 to 1024 get value 0 and the other 5000 get value 1, so the two point ranges below give
  // lists of exactly 1024 and 5000 positions.
  fill(6024, [](int64_t id) { return id <= 1024 ? int64_t{0} : int64_t{1}; });
  Scope sc;
  BtIdxScan *big = planner_scan(&xv_, {{1, 1}});
  BtIdxScan *small = planner_scan(&xv_, {{0, 0}});
  int32_t len = ws_counter();

  // The runs without the random start come first, as they supply the reference order that the
  // rotated run is compared with.
  enable_btidx_rand_scan = false;
  std::vector<int64_t> plain = ids(big, len);
  ASSERT_EQ(plain.size(), 5000u);
  // The multiset and the set of the ids have the same size only if no id comes twice.
  EXPECT_EQ(bag(plain).size(), std::set<int64_t>(plain.begin(), plain.end()).size());
  std::vector<int64_t> small_plain = ids(small, len);
  ASSERT_EQ(small_plain.size(), 1024u);

  enable_btidx_rand_scan = true;
  // The seed is set right before the scan it is meant for, because a rotated scan moves it on.
  set_idx_rand_seed(0);
  std::vector<int64_t> rotated = ids(big, len);
  std::vector<int64_t> want = plain;
  // Entries 2215 to 4999 come first, 2785 of them, then entries 0 to 2214. The vectors are
  // compared in order, so a scan that skipped the wrap or started one entry off would fail.
  std::rotate(want.begin(), want.begin() + 2215, want.end());
  EXPECT_EQ(rotated, want);
  // The seed after the large scan differs from the 0 set above, which shows the generator was
  // used. The value is kept to prove that the small scan does not draw from it.
  uint32_t seed = idx_rand_seed();
  EXPECT_NE(seed, 0u);
  EXPECT_EQ(ids(small, len), small_plain) << "1024 positions start at entry 0";
  EXPECT_EQ(idx_rand_seed(), seed) << "and leave the seed alone";
}

// Runs of the row fetch: one per node without row locks, one per local
// store with them.
TEST_F(IdxEnv, LockedRowsAreFetchedStoreByStore) {
  fill(60, [](int64_t id) { return id % 2; });
  Scope sc;
  BtIdxScan *plain = planner_scan(&xv_, {{1, 1}});
  BtIdxScan *locking = planner_scan(&xv_, {{1, 1}}, nullptr, nullptr, true);
  int32_t len = ws_counter();
  // The count of matching rows by local store number. The map is ordered, so its first entry is
  // the lowest store, whose rows form the first run of the locking scan.
  std::map<uint32_t, int> per_store;
  for (auto &[id, v] : v_of_)
    if (v == 1) per_store[store_of_[id]->sto_no]++;
  // With fewer than three stores a run per store and a run per node could look alike, so the
  // spread of the rows is checked first.
  ASSERT_EQ(per_store.size(), 3u);

  for (BtIdxScan *op : {plain, locking}) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    op->init(ws.data());
    ASSERT_TRUE(op->begin(ws.data()));
    // The run is read from the fetch state between begin and the first next, since next moves on
    // to later runs as rows are consumed. Both bounds are inclusive, hence the + 1.
    UScanState *u = op->fetch.st(ws.data());
    int first_run = u->last - u->first + 1;
    EXPECT_EQ(first_run, op == plain ? 30 : per_store.begin()->second);
    int rows = 0;
    while (op->next(ws.data())) rows++;
    // Splitting the fetch into runs must not lose rows: odd ids among 1 to 60 give 30 rows in
    // either mode.
    EXPECT_EQ(rows, 30);
    op->stop(ws.data());
    op->clean(ws.data());
  }
}

// A point lookup through the index visits a handful of blocks (the index
// path and the row's block); the sequential scan of the same condition
// visits every block of the table.
TEST_F(IdxEnv, PointLookupVisitsAHandfulOfBlocks) {
  fill(20000, [](int64_t id) { return id; });
  Scope sc;
  BtIdxScan *idx = planner_scan(&xv_, {{12345, 12345}});
  SeqScan seq(mc(), &tab_, targets(), C_NUM, eq(col(C_V), ci8(12345)), nullptr, false, false);
  int32_t len = ws_counter();
  ids(idx, len);  // warm the blocks the lookup reads
  // The counter only grows, so each scan is measured by the difference around it.
  int64_t before = get_buff_rn();
  EXPECT_EQ(ids(idx, len), (std::vector<int64_t>{12345}));
  int64_t by_index = get_buff_rn() - before;
  before = get_buff_rn();
  EXPECT_EQ(ids(&seq, len), (std::vector<int64_t>{12345}));
  int64_t by_scan = get_buff_rn() - before;
  RecordProperty("index_block_visits", static_cast<int>(by_index));
  RecordProperty("scan_block_visits", static_cast<int>(by_scan));
  // The lower bound matters for the ratio below: with 0 visits counted for the index, ten times
  // that would be 0 and the comparison would hold for any scan.
  EXPECT_GE(by_index, 1);
  EXPECT_LE(by_index, 12);
  EXPECT_GE(by_scan, 10 * by_index) << by_index << " block visits through the index";
}

TEST_F(IdxEnv, ConstantFalseFilterAndDroppedIndex) {
  fill(20, [](int64_t id) { return id % 7; });
  Scope sc;
  BtIdxScan *never = planner_scan(&xv_, {{3, 3}}, nullptr, cbool(false));
  BtIdxScan *gone = planner_scan(&xv_, {{3, 3}});
  // Without the pointer the operator has to look its index up by number during init. No index has
  // the number 99, so init raises 1127.
  gone->index = nullptr;  // as a plan that resolves its index by id
  gone->index_id = 99;
  int32_t len = ws_counter();

  int saved = my_node_id;
  // The changed node number works as a tripwire: the scan can only return an empty result without
  // an error if it never touches a let.
  my_node_id = saved + 1;  // reading any let would now raise 1125
  bool began = true;
  EXPECT_TRUE(ids(never, len, &began).empty());
  EXPECT_FALSE(began) << "the constant guard ends the scan before the index is read";
  // Restored before the dropped-index part, so that the error caught there comes from the index
  // lookup and not from the node number.
  my_node_id = saved;

  // The workspace is zeroed, so clean finds zeros wherever the failed init did not get to.
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  int err = 0;
  try {
    gone->init(ws.data());
  } catch (const ZPEx &e) {
    err = e.number;
  }
  // Clean is called even though init threw, while begin and stop are left out: the operator must
  // be able to release a state that was only partly set up.
  gone->clean(ws.data());
  EXPECT_EQ(err, 1127);
}

// ---- key lists ---------------------------------------------------------------------

class KeyListEnv : public IdxEnv {
 protected:
  // Builds a key with a single I8 column although the index key has two, so it works as a prefix
  // and matches every row with that V. The caller owns the key and frees it with key_free.
  Key *key1(int64_t v) {
    Key *k = key_alloc(1);
    k->n = 1;
    key_col(k, 0)->type = TID_I8;
    set_i8(&key_col(k, 0)->val, v);
    return k;
  }
  // Probes op with keys of the given values; the ids in order.
  std::vector<int64_t> probe(BtIdxScan *op, int32_t len, const std::vector<int64_t> &vals, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    XVector<Key *> keys;
    for (int64_t v : vals) keys.add(key1(v));
    std::vector<int64_t> out;
    op->init(ws.data());
    // This begin takes the keys and collects the row positions. False means there is nothing to
    // fetch, and then next must not be called.
    bool b = op->begin(ws.data(), keys);
    if (began) *began = b;
    if (b) {
      // Marks the positions as already collected, so the plain begin on the next line starts
      // fetching from them. Without the mark it would search the index by the operator's own
      // ranges.
      op->set_prepared(ws.data());
      EXPECT_TRUE(op->begin(ws.data())) << "a prepared scan does not collect again";
      while (op->next(ws.data())) out.push_back(i8_of(&op_values(op, ws.data())[0]));
    }
    op->stop(ws.data());
    op->clean(ws.data());
    // The keys are freed after stop and clean, so they stay valid for the whole life of the scan.
    for (int i = 0; i < keys.count; i++) key_free(keys[i]);
    keys.clear();
    return out;
  }
};

TEST_F(KeyListEnv, RepeatedKeysAreSearchedOnceAndEmptyListsFindNothing) {
  fill(300, [](int64_t id) { return id % 7; });
  Scope sc;
  BtIdxScan *op = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
  int32_t len = ws_counter();

  // The counter of page locks stands for the work of the lookups. A repeated key that was searched
  // again would raise it even if its rows were later reduced to one each.
  int64_t before = bt_batch_page_locks;
  std::vector<int64_t> once = probe(op, len, {3});
  int64_t single = bt_batch_page_locks - before;
  before = bt_batch_page_locks;
  std::vector<int64_t> thrice = probe(op, len, {3, 3, 3});
  EXPECT_EQ(bt_batch_page_locks - before, single) << "the same key is looked up once";
  EXPECT_EQ(bag(once), ids_where([](int64_t v) { return v == 3; }));
  EXPECT_EQ(bag(thrice), bag(once)) << "and its rows come once";

  before = bt_batch_page_locks;
  EXPECT_EQ(bag(probe(op, len, {5, 1, 5, 3})), ids_where([](int64_t v) { return v == 1 || v == 3 || v == 5; }))
      << "a one-column prefix of the two-column key, unsorted with a repeat";
  // The same three distinct keys as the next probe, in another order. Equal lock counts show that
  // sorting and dropping repeats lead both lists to the same lookups.
  const int64_t unsorted = bt_batch_page_locks - before;
  before = bt_batch_page_locks;
  EXPECT_EQ(bag(probe(op, len, {1, 3, 5, 5})), ids_where([](int64_t v) { return v == 1 || v == 3 || v == 5; }))
      << "keys that come sorted are used as they are";
  EXPECT_EQ(bt_batch_page_locks - before, unsorted) << "a repeat in sorted keys is looked up once too";

  // Many unsorted keys with repeats are sorted (by their key images) so
  // that each is looked up once, in key order, as the sorted list is.
  std::vector<int64_t> shuffled, sorted_once = {-3, 0, 1, 2, 3, 4, 5, 6, 9};
  // Since 7 and 9 share no factor, each run of nine steps visits all nine keys, and i / 9 shifts
  // the start of the next run by one. The first run gives -3, 6, 4, 2, 0, 9, 5, 3, 1. Over 120
  // steps each key comes 13 or 14 times.
  for (int i = 0; i < 120; i++) shuffled.push_back(sorted_once[static_cast<size_t>((i * 7 + i / 9) % 9)]);
  before = bt_batch_page_locks;
  std::vector<int64_t> all = probe(op, len, sorted_once);
  const int64_t sorted_locks = bt_batch_page_locks - before;
  before = bt_batch_page_locks;
  EXPECT_EQ(bag(probe(op, len, shuffled)), bag(all));
  EXPECT_EQ(bt_batch_page_locks - before, sorted_locks);
  // The list covers every stored value 0 to 6. Keys -3 and 9 have no rows and must add none.
  EXPECT_EQ(bag(all), ids_where([](int64_t) { return true; }));
  bool began = true;
  EXPECT_TRUE(probe(op, len, {}, &began).empty());
  EXPECT_FALSE(began);
}

TEST_F(KeyListEnv, KeysRouteToTheirPartitions) {
  fill(300, [](int64_t id) { return id % 6; });
  Scope sc;
  BtIdxScan *op = planner_scan(&xp_, {{std::nullopt, std::nullopt}});
  int32_t len = ws_counter();
  // The partitions hold the values 0 to 5, so 7 and 9 belong to none. They stand between and after
  // valid keys to show that the search goes on past them.
  EXPECT_EQ(bag(probe(op, len, {4, 7, 1, 9})), ids_where([](int64_t v) { return v == 1 || v == 4; }))
      << "keys no partition holds yield nothing and do not stop the batch";
  bool began = true;
  // When no key of the list has a partition, begin itself reports false, the same as for an empty
  // list.
  EXPECT_TRUE(probe(op, len, {6}, &began).empty());
  EXPECT_FALSE(began);
}

// ---- index nested-loop join ------------------------------------------------------------

// An outer input of (key, row number) rows; NULL keys where not given.
class VecScan : public Scan {
 public:
  // The state of one execution, kept in the workspace and not in the object. Begin resets pos but
  // only counts up begins, so a test can tell whether the input was ever opened. The cells hold
  // the current row and are overwritten by each next.
  struct State {
    OpState op;
    int32_t pos;
    int32_t begins;
    ZPVar cells[2];
  };
  // The base class gets the size of State for the workspace, so an instance must exist before
  // ws_counter is read. The two targets match the two cells.
  explicit VecScan(std::vector<std::optional<int64_t>> keys) : Scan(830, sizeof(State)), keys_(std::move(keys)) {
    target_num = 2;
  }
  State *st(char *ws) const { return state<State>(ws); }
  void init(char *ws) override {
    std::memset(static_cast<void *>(st(ws)), 0, sizeof(State));
    // Readers of this scan's columns go through op.values, which points into the same workspace.
    // Init must therefore run once for each workspace before any row is read.
    st(ws)->op.values = st(ws)->cells;
  }
  bool begin(char *ws) override {
    st(ws)->begins++;
    st(ws)->pos = 0;
    // An empty input reports false at once, which lets the join above it end without asking for a
    // row.
    return !keys_.empty();
  }
  bool next(char *ws) override {
    State *s = st(ws);
    if (s->pos >= static_cast<int>(keys_.size())) return false;
    // A cleared cell has no VAR_NOTNULL flag and so reads as NULL. A missing key simply skips the
    // put below; without the reset it would repeat the previous row's key.
    s->cells[0] = ZPVar{};
    if (keys_[static_cast<size_t>(s->pos)]) put_i8(&s->cells[0], *keys_[static_cast<size_t>(s->pos)]);
    // The row number is the position before the increment, so rows count from 0 and tell apart
    // outer rows with equal keys.
    put_i8(&s->cells[1], s->pos);
    s->pos++;
    return true;
  }
  static void put_i8(ZPVar *v, int64_t x) {
    *v = ZPVar{};
    std::memcpy(v->val.bytes, &x, 8);
    v->len = 8;
    v->flags = VAR_NOTNULL;
  }

 private:
  std::vector<std::optional<int64_t>> keys_;
};

class JoinEnv : public IdxEnv {
 protected:
  // One output row, copied out of the workspace before the next call overwrites it. The key is
  // empty for a NULL outer key, the id for an outer row without partner. The matched count belongs
  // to the moment the row came out.
  struct Out {
    std::optional<int64_t> key;
    int64_t row;
    std::optional<int64_t> id;
    uint32_t matched;
    bool operator<(const Out &o) const { return std::tie(row, id) < std::tie(o.row, o.id); }
  };
  // The join of the outer keys with xv's rows on outer.key = inner.V;
  // targets (outer key, outer row number, inner ID).
  IndexJoin *join(VecScan *outer, JType type, Eval *post = nullptr, Eval *cond = nullptr) {
    BtIdxScan *inner = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    Eval *okey = make_scan_data(mc(), outer, 0, TID_I8);
    Eval *ikey = make_scan_data(mc(), inner, C_V, TID_I8);
    auto **keys = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *)));
    // The same outer expression serves as the lookup key into the index, the hash key of the outer
    // side and the first target.
    keys[0] = okey;
    auto **ih = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *)));
    ih[0] = ikey;
    auto **oh = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *)));
    oh[0] = okey;
    auto **tg = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 3));
    tg[0] = okey;
    tg[1] = make_scan_data(mc(), outer, 1, TID_I8);
    tg[2] = make_scan_data(mc(), inner, C_ID, TID_I8);
    inner_ = inner;
    // Without a condition of its own a test gets inner.V = outer key. A given one, such as a
    // constant FALSE, replaces it while the lookup and hash keys stay the same.
    return new (mc_alloc0(mc(), sizeof(IndexJoin)))
        IndexJoin(mc(), 3, tg, inner, outer, 1, keys, 1, ih, oh, cond ? cond : eq(ikey, okey), post, type, 3, 4);
  }
  std::vector<Out> run(IndexJoin *j, int32_t len, bool *began = nullptr, std::vector<uint32_t> *buckets = nullptr,
                       int64_t *calls = nullptr) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    std::vector<Out> out;
    j->init(ws.data());
    bool b = j->begin(ws.data());
    if (began) *began = b;
    int64_t n = 0;
    if (b)
      for (;;) {
        // Counted before the call, so the last call, which returns false, is included. For 19 rows
        // n ends at 20.
        n++;
        if (!j->next(ws.data())) break;
        ZPVar *v = op_values(j, ws.data());
        Out o{};
        if (!var_is_null(&v[0])) o.key = i8_of(&v[0]);
        o.row = i8_of(&v[1]);
        if (!var_is_null(&v[2])) o.id = i8_of(&v[2]);
        o.matched = j->get_matched();
        out.push_back(o);
        if (buckets) buckets->push_back(j->st(ws.data())->buckets);
      }
    // Zero when the operator's own counter agrees with the calls made here. It must be read before
    // stop and clean take the state down.
    if (calls) *calls = j->st(ws.data())->op.rows - n;
    j->stop(ws.data());
    j->clean(ws.data());
    return out;
  }
  BtIdxScan *inner_ = nullptr;
};

TEST_F(JoinEnv, InnerJoinPairsEveryPartnerInReadingOrder) {
  fill(120, [](int64_t id) { return id % 7; });
  Scope sc;
  // Rows 0 and 2 share key 3 and row 1 has key 5. Rows 3 (NULL) and 4 (40, above the largest V of
  // 6) find no partner and must not appear in an inner join.
  VecScan outer({3, 5, 3, std::nullopt, 40});
  IndexJoin *j = join(&outer, JT_INNER);
  int32_t len = ws_counter();
  std::vector<Out> got = run(j, len);

  std::set<std::pair<int64_t, int64_t>> want, have;
  std::vector<int64_t> outer_keys = {3, 5, 3};
  for (size_t r = 0; r < outer_keys.size(); r++)
    for (auto &[id, v] : v_of_)
      if (v == outer_keys[r]) want.insert({static_cast<int64_t>(r), id});
  for (const Out &o : got) {
    have.insert({o.row, *o.id});
    EXPECT_EQ(*o.key, v_of_[*o.id]);
  }
  // The set comparison alone would hide repeats. Together with the equal sizes it proves that
  // every pair comes exactly once.
  EXPECT_EQ(got.size(), want.size()) << "each pair once";
  EXPECT_EQ(have, want);
  // Both outer rows of key 3 follow each inner row of V 3: row 0, then row 2.
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i].key != 3) continue;
    // The join walks the inner rows and looks up the outer rows of the same key in its hash table,
    // so both outer partners come back to back with the same inner id.
    if (got[i].row == 0) {
      ASSERT_LT(i + 1, got.size());
      EXPECT_EQ(got[i + 1].row, 2);
      EXPECT_EQ(got[i + 1].id, got[i].id);
      EXPECT_EQ(got[i].matched, 1u);
      EXPECT_EQ(got[i + 1].matched, 2u) << "partners so far of the current inner row";
    }
  }
}

TEST_F(JoinEnv, OuterJoinKeepsRowsWithoutPartnerOnce) {
  fill(120, [](int64_t id) { return id % 7; });
  Scope sc;
  VecScan outer_a({3, std::nullopt, 40});
  // JT_RIGHT keeps the rows of the outer input: the index side is the one filled with NULLs.
  IndexJoin *plain = join(&outer_a, JT_RIGHT);
  VecScan outer_b({3, std::nullopt, 40});
  IndexJoin *filtered = join(&outer_b, JT_RIGHT);
  // Every pair fails "inner ID IS NULL"; only rows without partner pass.
  filtered->filter = make_isnul(mc(), make_scan_data(mc(), filtered->inner, C_ID, TID_I8));
  VecScan outer_c({3, 5});
  IndexJoin *never = join(&outer_c, JT_RIGHT, nullptr, cbool(false));
  int32_t len = ws_counter();
  auto rows_of = [](const std::vector<Out> &v) {
    std::multiset<int64_t> r;
    for (const Out &o : v) r.insert(o.row);
    return r;
  };

  std::vector<Out> got = run(plain, len);
  size_t threes = ids_where([](int64_t v) { return v == 3; }).size();
  // Of ids 1 to 120, 3, 10 and so on up to 115 have V 3, which makes 17 pairs. Rows 1 and 2
  // without partner bring the total to 19.
  ASSERT_EQ(got.size(), threes + 2);
  for (size_t i = 0; i < threes; i++) {
    EXPECT_EQ(got[i].row, 0) << "the pairs come first";
    EXPECT_GE(got[i].matched, 1u);
  }
  std::vector<Out> tail(got.begin() + static_cast<long>(threes), got.end());
  // A multiset, because the order among the rows without partner is not promised.
  EXPECT_EQ(rows_of(tail), (std::multiset<int64_t>{1, 2})) << "then each row without partner once";
  for (const Out &o : tail) {
    EXPECT_FALSE(o.id) << "inner columns NULL";
    EXPECT_EQ(o.matched, 0u);
    if (o.row == 1) {
      EXPECT_FALSE(o.key) << "a NULL key finds no partner";
    }
  }

  {
    // A new begin after a row without partner (no stop between) reads the
    // inner columns again.
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    plain->init(ws.data());
    ASSERT_TRUE(plain->begin(ws.data()));
    // Runs through the pairs and stops on the first row whose inner id is NULL, leaving the join
    // in the middle of its final phase with the inner columns switched to NULL.
    while (plain->next(ws.data()) && !var_is_null(&op_values(plain, ws.data())[2])) {
    }
    // This begin must undo that switch. If it did not, the first pair of the new pass would show a
    // NULL inner id.
    ASSERT_TRUE(plain->begin(ws.data()));
    ASSERT_TRUE(plain->next(ws.data()));
    EXPECT_FALSE(var_is_null(&op_values(plain, ws.data())[2]));
    plain->stop(ws.data());
    plain->clean(ws.data());
  }

  // The filter runs after the match is recorded. It drops all pairs of row 0, but the row still
  // counts as matched.
  got = run(filtered, len);
  EXPECT_EQ(rows_of(got), (std::multiset<int64_t>{1, 2}))
      << "row 0 matched: it never comes out as a row without partner";

  got = run(never, len);
  EXPECT_EQ(rows_of(got), (std::multiset<int64_t>{0, 1})) << "a constant FALSE join condition keeps every outer row";
  for (const Out &o : got) EXPECT_FALSE(o.id);
}

TEST_F(JoinEnv, BatchesOfTenThousandOuterRows) {
  fill(40, [](int64_t id) { return id % 7; });
  Scope sc;
  std::vector<std::optional<int64_t>> keys;
  // The keys run from 1000 to 11000 while V stays below 7, so no row has a partner and each must
  // come out once, after its own batch has been searched.
  for (int i = 0; i < 10001; i++) keys.push_back(1000 + i);
  VecScan outer(keys);
  IndexJoin *j = join(&outer, JT_RIGHT);
  VecScan empty({});
  IndexJoin *none = join(&empty, JT_INNER);
  VecScan outer2({3});
  IndexJoin *never = join(&outer2, JT_INNER, nullptr, cbool(false));
  int32_t len = ws_counter();

  std::vector<uint32_t> buckets;
  int64_t extra = 0;
  std::vector<Out> got = run(j, len, nullptr, &buckets, &extra);
  ASSERT_EQ(got.size(), 10001u);
  // The bucket count is sampled with each row returned, so the first and last samples belong to
  // the first batch of 10000 rows and the second batch of one.
  EXPECT_EQ(buckets.front(), 10000u) << "one bucket per row of the first batch";
  EXPECT_EQ(buckets.back(), 1u) << "the second batch holds the last row";
  std::set<int64_t> rows;
  for (const Out &o : got) rows.insert(o.row);
  EXPECT_EQ(rows.size(), 10001u);
  EXPECT_EQ(extra, 0) << "the row count counts every next call, the last one included";

  bool began = true;
  EXPECT_TRUE(run(none, len, &began).empty());
  EXPECT_FALSE(began);
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  never->init(ws.data());
  EXPECT_FALSE(never->begin(ws.data())) << "a constant FALSE join condition ends an inner join";
  // The outer input's state lives in the join's workspace, so its count of begins can be read
  // there directly.
  EXPECT_EQ(outer2.st(ws.data())->begins, 0) << "before the outer input is read";
  never->stop(ws.data());
  never->clean(ws.data());
}

// ---- parallel runs ----------------------------------------------------------------------

TEST_F(IdxEnv, ParallelRunPlacesPositionWorkersNextToTheLets) {
  fill(30, [](int64_t id) { return id % 6; });
  Scope sc;
  // The range 1 to 4 touches all three partitions: 1 in P0, 2 and 3 in P1, 4 in P2. The
  // unpartitioned index of the next scan has one let, whatever its number of ranges.
  BtIdxScan *three = planner_scan(&xp_, {{1, 4}});
  BtIdxScan *shared = planner_scan(&xv_, {{1, 3}, {2, 5}});
  BtIdxScan *clipped = planner_scan(&xp_, {{1, 4}}, clip_of({"P1"}));
  BtIdxScan *none = planner_scan(&xp_, {{1, 4}}, clip_of({"P9"}));
  BtIdxScan *gone = planner_scan(&xv_, {{1, 1}});
  gone->index = nullptr;
  gone->index_id = 99;
  for (BtIdxScan *op : {three, shared, clipped, none, gone}) op->step_no = 5;
  int32_t len = ws_counter();
  // Both PEs are slots of this one node, so the fetch gets two workers while the positions need
  // only one.
  PE pes[2] = {{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1}};
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);

  struct Case {
    BtIdxScan *op;
    int lets;  // lets searched by the one position worker; 0: none
  };
  for (const Case &c : {Case{three, 3}, Case{shared, 1}, Case{clipped, 1}, Case{none, 0}}) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    int n = c.op->run(ws.data(), 77, 2, pes, 9, PE{}, 4, 0, nullptr, start, &producers);
    if (c.lets == 0) {
      // With no let to search, one fetch worker without producers is still made, so the parent
      // step has a worker that reports the end of the rows.
      EXPECT_EQ(n, 1);
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].call, "rfc_cre_bt_scan_ej");
      EXPECT_EQ(rec.calls[0].req.step, 5) << "at the operator's own step";
      EXPECT_EQ(rec.calls[0].num("producers"), 0);
      EXPECT_EQ(start.count, 1);
      EXPECT_EQ(producers.count, 1);
    } else {
      EXPECT_EQ(n, 2) << "one fetch worker per PE";
      ASSERT_EQ(rec.calls.size(), 3u);
      // The position worker is made first, at step 5. It feeds step 6, where the two fetch workers
      // run, and these send their rows to step 9, the parent given to run.
      const ej_mock::EjCall &pos = rec.calls[0];
      EXPECT_EQ(pos.call, "rpc_cre_bt_rpos_ej");
      EXPECT_EQ(pos.req.step, 5);
      EXPECT_EQ(pos.req.parent_step, 6) << "positions go to the fetch workers at the next step";
      EXPECT_EQ(pos.num("count"), c.lets) << "each let once, one worker for the node";
      EXPECT_EQ(pos.num("nranges"), c.op->nranges);
      for (int i = 1; i < 3; i++) {
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].call, "rfc_cre_bt_scan_ej");
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].req.step, 6);
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].req.parent_step, 9);
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].req.pe.slot, i - 1);
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].num("producers"), 1);
      }
      EXPECT_EQ(start.count, 1) << "the collector starts the position worker";
      // The parent receives from the fetch workers only, so the list names the two at step 6 and
      // leaves out the position worker.
      ASSERT_EQ(producers.count, 2);
      EXPECT_EQ(producers[1].step, 6);
    }
    start.clear();
    producers.clear();
  }
  ej_mock::EjRecorder rec;
  XVector<EjeNode> start;
  int err = 0;
  try {
    gone->run(ws.data(), 77, 2, pes, 9, PE{}, 4, 0, nullptr, start, nullptr);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, 1127);
  // The index is resolved before the first worker is created, so a failed run leaves no worker
  // behind.
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(JoinEnv, ParallelRunDealsOuterRowsByTheirHashKeys) {
  // No rows are filled in: the run is only recorded, and the test looks at the requests it would
  // send.
  Scope sc;
  ej_mock::MemRows outer(2, {});
  outer.producers = 3;
  BtIdxScan *inner = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
  Eval *okey = make_scan_data(mc(), &outer, 0, TID_I8);
  // One array is used as targets, lookup keys and outer hash keys, which lets the check below
  // compare it by address.
  auto **k = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *)));
  k[0] = okey;
  auto **ih = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *)));
  ih[0] = make_scan_data(mc(), inner, C_V, TID_I8);
  IndexJoin j(mc(), 1, k, inner, &outer, 1, k, 1, ih, k, eq(ih[0], okey), nullptr, JT_RIGHT, 12, 2);
  int32_t len = ws_counter();
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  PE pes[2] = {{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1}};

  ej_mock::EjRecorder rec;
  XVector<EjeNode> start, producers;
  EXPECT_EQ(j.run(ws.data(), 5, 2, pes, 20, PE{}, 6, 0, nullptr, start, &producers), 2);
  ASSERT_EQ(outer.runs.size(), 1u);
  // The outer input sends its rows to step 12, the join's own step, while the join reports to step
  // 20, the parent passed to run.
  EXPECT_EQ(outer.runs[0].parent_step, 12u);
  EXPECT_EQ(outer.runs[0].mode, DIST_KEY_HASH);
  EXPECT_EQ(outer.runs[0].key_num, 1);
  EXPECT_EQ(outer.runs[0].keys, k);
  EXPECT_FALSE(outer.runs[0].result_list);
  // Both PEs lie on one node, so a single call covers the two join workers that run returns and
  // lists as producers.
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].call, "rmc_cre_idxjoin_ej");
  // The number of producers the outer run reported is passed on, so the join workers know how many
  // senders to expect.
  EXPECT_EQ(rec.calls[0].num("outer_producers"), 3);
  EXPECT_EQ(rec.calls[0].ptr("inner"), static_cast<const void *>(inner));
  EXPECT_EQ(rec.calls[0].num("jtype"), JT_RIGHT);
  EXPECT_EQ(rec.calls[0].req.parent_step, 20);
  EXPECT_EQ(producers.count, 2);
  EXPECT_EQ(start.count, 0) << "no worker of its own for the inner scan";
  start.clear();
  producers.clear();
}

}  // namespace idxscan_test
