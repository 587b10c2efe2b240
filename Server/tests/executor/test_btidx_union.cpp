// The B-tree union scan over real heap and index stores: key sets on two
// indexes of one table whose rows come once, the batched merge of a large
// first key set, the partition clause, the constant guard, a dropped index
// and the parallel run's row-fetch workers.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "executor/keyset.h"
#include "executor/uniscan.h"
#include "idx_env.h"

namespace idxscan_test {

// Builds union scans from key sets on the indexes xv_ and xp_ of one table and compares the ids
// they return with those a plain predicate on v selects. Each test fills the table first, builds
// its operators inside a Scope, and only then reads ws_counter for the length of the workspace
// they run in. A scan goes through init, begin, next until it yields nothing, stop and clean, with
// its state kept in that workspace. The last test calls run instead and inspects the worker
// request that a recorder catches.
class UniEnv : public IdxEnv {
 protected:
  using Bound = std::optional<int64_t>;
  // A key set on the first key column of x: [lo, hi], a missing end open.
  KeySet *kset(Index *x, Bound lo, Bound hi) {
    KeySet *k = key_set_new(mc(), x, x->key_num, true);
    // Only the first key column is bounded, whatever key_num is. An end that is not given still
    // counts as one column, and its slot stays as key_set_new left it.
    k->low->num = k->high->num = 1;
    if (lo) ikey_slots(k->low)[0] = ci8(*lo);
    if (hi) ikey_slots(k->high)[0] = ci8(*hi);
    return k;
  }
  BtUniScan *uni(std::vector<KeySet *> sets, PartiClip *clip = nullptr, Eval *filter = nullptr) {
    List *l = nullptr;
    for (KeySet *k : sets) l = lappend(l, k);
    // The operator lives in memory of mc() and is not deleted here. The list keeps the order of
    // the sets, which matters where the first one is meant to be the large one.
    auto *op = new (mc_alloc0(mc(), sizeof(BtUniScan)))
        BtUniScan(mc(), &tab_, targets(), C_NUM, l, filter, nullptr, false, 1, 1);
    op->clip = clip;
    return op;
  }
};

TEST_F(UniEnv, KeySetsOfTwoIndexesReturnEachMatchedRowOnce) {
  // v runs from 0 to 6. In the first case below, 3 and 4 lie in both ranges, so their rows are
  // found through both indexes and must still come once.
  fill(300, [](int64_t id) { return id % 7; });
  Scope sc;
  struct Case {
    const char *what;
    BtUniScan *op;
    bool (*pred)(int64_t v);
  };
  const Case cases[] = {
      {"overlapping ranges on two indexes", uni({kset(&xv_, 2, 4), kset(&xp_, 3, 5)}),
       [](int64_t v) { return v >= 2 && v <= 5; }},
      {"the same range twice on one index", uni({kset(&xv_, 6, 6), kset(&xv_, 6, 6)}),
       [](int64_t v) { return v == 6; }},
      {"one key set", uni({kset(&xp_, 1, 1)}), [](int64_t v) { return v == 1; }},
      {"a key set that matches nothing", uni({kset(&xv_, 100, 200), kset(&xp_, std::nullopt, 0)}),
       [](int64_t v) { return v == 0; }},
      {"disjoint ranges, open ends", uni({kset(&xv_, std::nullopt, 1), kset(&xv_, 5, std::nullopt)}),
       [](int64_t v) { return v <= 1 || v >= 5; }},
  };
  int32_t len = ws_counter();
  for (const Case &c : cases) {
    std::vector<int64_t> got = ids(c.op, len);
    EXPECT_EQ(bag(got), ids_where(c.pred)) << c.what;
  }
}

TEST_F(UniEnv, LargeFirstKeySetIsMergedWithTheNext) {
  fill(3000, [](int64_t id) { return id % 7; });
  Scope sc;
  // The open first set already covers all 3000 rows, so the two sets after it can add no position;
  // they only give the merge something to drop.
  BtUniScan *big = uni({kset(&xv_, std::nullopt, std::nullopt), kset(&xp_, 1, 2), kset(&xv_, 3, 3)});
  // Each value of v has about 430 rows, so these sets find roughly 430 and 860 positions, some
  // 1290 together, which stays under the batch limit of 2000.
  BtUniScan *small = uni({kset(&xv_, 3, 3), kset(&xp_, 3, 4)});
  int32_t len = ws_counter();
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);

  big->init(ws.data());
  ASSERT_TRUE(big->begin(ws.data()));
  EXPECT_EQ(big->st(ws.data())->merges, 1)
      << "the first set's 3000 positions form the result before the others are merged into it";
  EXPECT_EQ(big->st(ws.data())->list.count, 3000) << "each position once";
  std::vector<int64_t> got;
  while (big->next(ws.data())) got.push_back(i8_of(&op_values(big, ws.data())[0]));
  big->stop(ws.data());
  big->clean(ws.data());
  EXPECT_EQ(bag(got), ids_where([](int64_t) { return true; }));

  small->init(ws.data());
  ASSERT_TRUE(small->begin(ws.data()));
  EXPECT_EQ(small->st(ws.data())->merges, 0) << "below 2000 positions the sets meet in one batch";
  EXPECT_EQ(small->st(ws.data())->list.count, static_cast<int>(ids_where([](int64_t v) { return v == 3 || v == 4; }).size()));
  small->stop(ws.data());
  small->clean(ws.data());
}

TEST_F(UniEnv, PartitionClauseGuardAndDroppedIndex) {
  fill(60, [](int64_t id) { return id % 6; });
  Scope sc;
  // The ranges ask for 0, 1, 3, 4 and 5, but of these only 3 lies in p1, so a search of further
  // partitions would show up as extra rows.
  BtUniScan *clipped = uni({kset(&xp_, 0, 1), kset(&xp_, 3, 5)}, clip_of({"p1"}));
  BtUniScan *clip_none = uni({kset(&xp_, std::nullopt, std::nullopt)}, clip_of({"NOPE"}));
  BtUniScan *never = uni({kset(&xv_, 3, 3)}, nullptr, cbool(false));
  KeySet *gone_set = kset(&xp_, 1, 1);
  gone_set->index = nullptr;  // as in a plan that finds its indexes by id
  gone_set->index_id = 99;
  BtUniScan *gone = uni({kset(&xv_, 1, 1), gone_set});
  int32_t len = ws_counter();

  EXPECT_EQ(bag(ids(clipped, len)), ids_where([](int64_t v) { return v == 3; }))
      << "only the named partition's parts of a local index are searched";
  // Set to true beforehand, so that a false afterwards can only come from the call.
  bool began = true;
  EXPECT_TRUE(ids(clip_none, len, &began).empty());
  EXPECT_FALSE(began);

  int saved = my_node_id;
  my_node_id = saved + 1;  // searching any let would now raise 1125
  began = true;
  EXPECT_TRUE(ids(never, len, &began).empty());
  EXPECT_FALSE(began) << "the constant guard ends the scan before any index is read";
  // Put back before the last scan, whose first key set is searchable and which has to fail with
  // 1127, not 1125.
  my_node_id = saved;

  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  int err = 0;
  gone->init(ws.data());
  try {
    gone->begin(ws.data());
  } catch (const ZPEx &e) {
    err = e.number;
  }
  // stop and clean also run after begin has thrown.
  gone->stop(ws.data());
  gone->clean(ws.data());
  EXPECT_EQ(err, 1127);
}

TEST_F(UniEnv, ParallelRunGivesOneFetchWorkerPerNode) {
  fill(30, [](int64_t id) { return id % 6; });
  Scope sc;
  // Both ranges contain 2. With five rows per value the stretch is 15 positions; counting the
  // shared value twice would give 20.
  BtUniScan *some = uni({kset(&xv_, 1, 2), kset(&xp_, 2, 3)});
  BtUniScan *none = uni({kset(&xv_, 50, 60)});
  for (BtUniScan *op : {some, none}) op->step_no = 5;
  int32_t len = ws_counter();
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  // Two PEs on the same node: one worker is expected for the node, not one for each PE.
  PE pes[2] = {{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1}};
  const int expect_rows = static_cast<int>(ids_where([](int64_t v) { return v >= 1 && v <= 3; }).size());
  // The scan that matches nothing still asks for one worker, with an empty stretch of count 0.
  for (auto [op, count] : {std::pair{some, expect_rows}, std::pair{none, 0}}) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(op->run(ws.data(), 77, 2, pes, 9, PE{}, 4, 0, nullptr, start, &producers), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rpc_cre_idxscan_ej");
    EXPECT_EQ(rec.calls[0].req.step, 5);
    EXPECT_EQ(rec.calls[0].req.parent_step, 9);
    EXPECT_EQ(rec.calls[0].num("first"), 0);
    EXPECT_EQ(rec.calls[0].num("count"), count) << "the node's stretch: every position once";
    EXPECT_EQ(start.count, 1);
    EXPECT_EQ(producers.count, 1);
    start.clear();
    producers.clear();
  }
}

}  // namespace idxscan_test
