// The sampling scan over real heap stores: the skip pattern in row and
// block mode, the row count that forces row mode, empty stores, deleted
// rows against the horizon, chained rows and pause, and the node and store
// errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../storage/test_heap_fixture.h"
#include "executor/uasrcscan.h"
#include "frame/node_id.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/rowpos.h"
#include "txn/transctl.h"

namespace uasrc_test {

using heap_test::HeapEnv;

// The evaluator double: column c of the current row as an 8-byte integer
// (op 0) or that column's length (op 1).
struct TEval {
  int op;
  int col;
};
// Stands in for the real evaluator behind compute_expr_fn. The Eval pointer the scan passes is
// really a TEval, so these expressions work only while this double is installed. It reads
// cur_row(), so the scan must have set the current row before it evaluates its targets.
void eval_double(Eval *e, ZPVar *out, char *) {
  auto *t = reinterpret_cast<TEval *>(e);
  int len = 0;
  const char *p = srow_col(reinterpret_cast<const SRow *>(cur_row().body), t->col, &len);
  // Stays 0 for op 0 when the column is not exactly 8 bytes long, so a column of another width
  // reads as 0 and is not copied in part.
  int64_t v = 0;
  if (t->op == 1) v = len;
  else if (len == 8) std::memcpy(&v, p, 8);
  var_set_bytes(out, &v, 8);
  out->flags |= VAR_NOTNULL;
}
int64_t ival(const ZPVar &v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(&v), 8);
  return x;
}

// A scan built with a column count of 1 evaluates just the id. With 2 it also yields the length of
// column 1, which the chained-row test uses to tell a whole row from a piece.
TEval g_id{0, 0}, g_len1{1, 1};
Eval *g_cols[2] = {reinterpret_cast<Eval *>(&g_id), reinterpret_cast<Eval *>(&g_len1)};

class UASrcEnv : public HeapEnv {
 protected:
  void SetUp() override {
    HeapEnv::SetUp();
    saved_fn_ = compute_expr_fn;
    // The hook is global, so TearDown puts the saved one back before the base fixture is torn
    // down.
    compute_expr_fn = eval_double;
    set_ws_counter(0);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    HeapEnv::TearDown();
  }
  // Committed rows (id, 0) for ids from..to; the store's count follows.
  void fill(Store *s, int from, int to) {
    TransCtl *w = begin();
    for (int i = from; i <= to; i++) {
      ROWID id{};
      ASSERT_EQ(insert_heap_row(s, row_ints({i, 0}), 0, id, 0), 0);
    }
    commit(w);
  }
  // Call this after constructing the scan: the size comes from the workspace counter as it stands
  // then. The 8 extra bytes keep the buffer non-empty even at a counter of 0.
  std::vector<char> workspace() { return std::vector<char>(static_cast<size_t>(ws_counter()) + 8, 0); }
  // The node and store number go into the state between init and begin, because begin checks them.
  // Tests that expect begin to throw set the state up themselves.
  static UASrcState *start(UASrcScan &sc, std::vector<char> &ws, Store *s) {
    sc.init(ws.data());
    UASrcState *st = sc.ast(ws.data());
    st->node = static_cast<uint16_t>(my_node_id);
    st->store_no = s->sto_no;
    EXPECT_TRUE(sc.begin(ws.data()));
    return st;
  }
  // The ids the scan returns from the current position to the end.
  static std::vector<int64_t> rest(UASrcScan &sc, std::vector<char> &ws) {
    std::vector<int64_t> out;
    while (sc.next(ws.data())) out.push_back(ival(sc.ast(ws.data())->targets[0]));
    return out;
  }
  static void finish(UASrcScan &sc, std::vector<char> &ws) {
    sc.stop(ws.data());
    sc.clean(ws.data());
  }
  ComputeExprFn saved_fn_ = nullptr;
};

TEST_F(UASrcEnv, IntervalOneReturnsEveryRowInBothModes) {
  Store *s = store();
  fill(s, 1, 2100);  // several blocks, above the row-mode bound
  for (int mode : {1, 2}) {
    UASrcScan sc(g_cols, 1, 1, mode);
    std::vector<char> ws = workspace();
    UASrcState *st = start(sc, ws, s);
    EXPECT_EQ(st->mode, mode);
    std::vector<int32_t> pat(st->pattern, st->pattern + st->pat_len);
    // The pattern holds two entries per unit of the interval, each the number of rows or blocks to
    // pass over before the next one taken. Interval 1 gives two zeros, so nothing is skipped.
    EXPECT_EQ(pat, (std::vector<int32_t>{0, 0}));
    std::vector<int64_t> got = rest(sc, ws);
    ASSERT_EQ(got.size(), 2100u) << "mode " << mode;
    for (int i = 0; i < 2100; i++) ASSERT_EQ(got[i], i + 1);
    finish(sc, ws);
  }
}

TEST_F(UASrcEnv, RowModeTakesTheRowsThePatternNames) {
  Store *s = store();
  fill(s, 0, 39);
  UASrcScan sc(g_cols, 1, 3, 1);
  std::vector<char> ws = workspace();
  UASrcState *st = start(sc, ws, s);
  std::vector<int32_t> pat(st->pattern, st->pattern + st->pat_len);
  EXPECT_EQ(pat, (std::vector<int32_t>{0, 1, 2, 2, 3, 4}));
  // Any starting index within the six entries is accepted, so the test then sets its own to make
  // the result predictable.
  EXPECT_GE(st->pat_idx, 0);
  EXPECT_LT(st->pat_idx, 6);
  st->pat_idx = 0;  // a known start
  // From index 0 the skips 0, 1, 2, 2, 3, 4 take ids 0, 2, 5, 8, 12 and 17. The index then wraps
  // and the same skips go on from id 18. One cycle covers 18 rows and takes 6, which is one in
  // three.
  EXPECT_EQ(rest(sc, ws), (std::vector<int64_t>{0, 2, 5, 8, 12, 17, 18, 20, 23, 26, 30, 35, 36, 38}));
  // The pattern restarts at every begin.
  ASSERT_TRUE(sc.begin(ws.data()));
  st->pat_idx = 3;
  std::vector<int64_t> again = rest(sc, ws);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], 2) << "p[3] = 2 rows passed over first";
  finish(sc, ws);
}

TEST_F(UASrcEnv, BlockModeNeedsMoreThan1999RowsAndSkipsWholeBlocks) {
  Store *s = store();
  fill(s, 1, 1999);
  {
    UASrcScan sc(g_cols, 1, 4, 2);
    std::vector<char> ws = workspace();
    UASrcState *st = start(sc, ws, s);
    EXPECT_EQ(st->mode, 1) << "1999 rows are read by rows";
    finish(sc, ws);
  }
  fill(s, 2000, 3000);
  // Block 6 must exist, with more blocks after it, for the skip below to land inside the store.
  ASSERT_GE(s->hot_blk, 8);
  UASrcScan sc(g_cols, 1, 4, 2);
  std::vector<char> ws = workspace();
  UASrcState *st = start(sc, ws, s);
  EXPECT_EQ(st->mode, 2);
  st->pat_idx = 7;  // p[7] = 6: blocks 0 to 5 are passed over
  ASSERT_TRUE(sc.next(ws.data()));
  EXPECT_EQ(st->cur_blk, 6);
  std::vector<int64_t> got = rest(sc, ws);
  // hot_blk is the last block's number, so hot_blk + 1 is the block count; a scan that locked
  // every block would reach it.
  EXPECT_LT(st->blk_locks, s->hot_blk + 1) << "blocks passed over are never read";
  EXPECT_GT(got.size(), 0u);
  finish(sc, ws);
}

// A stop of the work (abort code 101) reaches the scan within 4096 slots:
// the held block is released, 1 is raised at level 4 and the code is spent.
TEST_F(UASrcEnv, AStopEndsTheScanWithinAFewThousandSlots) {
  Store *s = store();
  // More rows than the 4096-slot limit, so a scan that ignored the stop would return all 4500 and
  // fail the count below.
  fill(s, 1, 4500);
  UASrcScan sc(g_cols, 1, 1, 1);
  std::vector<char> ws = workspace();
  UASrcState *st = start(sc, ws, s);
  Thd *me = curr_thd();
  // Set after begin, so it is next that has to notice the stop.
  __atomic_store_n(&me->abort_code, 101, __ATOMIC_RELEASE);
  int taken = 0, err = 0;
  try {
    while (sc.next(ws.data())) taken++;
  } catch (const ZPEx &e) {
    // Packs level and number into one value so a single comparison checks both; 0 means nothing
    // was thrown.
    err = e.level * 10000 + e.number;
  }
  EXPECT_EQ(err, 4 * 10000 + ERR_ABORT);
  EXPECT_LT(taken, 4096) << "stopped within 4096 slots";
  // Checked before finish, so the release is seen to come from the stop itself and not from the
  // cleanup.
  EXPECT_EQ(st->held, nullptr) << "no block is held after the stop";
  EXPECT_EQ(__atomic_load_n(&me->abort_code, __ATOMIC_ACQUIRE), 0);
  finish(sc, ws);
}

TEST_F(UASrcEnv, AnEmptyStoreEndsAtOnceWithNullCells) {
  Store *s = store();
  for (int mode : {1, 2}) {
    UASrcScan sc(g_cols, 2, 5, mode);
    std::vector<char> ws = workspace();
    UASrcState *st = start(sc, ws, s);
    EXPECT_FALSE(sc.next(ws.data()));
    EXPECT_EQ(st->blk_locks, 0);
    // The double marks each value it produces as not null, so NULL cells here show that no row was
    // evaluated.
    EXPECT_TRUE(var_is_null(&st->targets[0]));
    EXPECT_TRUE(var_is_null(&st->targets[1]));
    EXPECT_FALSE(sc.next(ws.data()));
    finish(sc, ws);
  }
}

TEST_F(UASrcEnv, ADeletedRowCountsUntilItsWriterFallsBelowTheHorizon) {
  Store *s = store();
  fill(s, 1, 4);
  TransCtl *d = begin();
  // The arguments name block 0, slot 0; rows were inserted in id order, so slot 0 holds id 1 and
  // slot 1 holds id 2.
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);  // id 1, committed
  commit(d);
  TransCtl *w = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 1, 0), 0);  // id 2, still running
  UASrcScan sc(g_cols, 1, 1, 1);
  std::vector<char> ws = workspace();
  UASrcState *st = start(sc, ws, s);
  // The horizon equals w's own id. The writer d is older and falls below it, so id 1 is gone,
  // while w is not below it and id 2 still counts.
  EXPECT_EQ(st->horizon, w->trans_id) << "the oldest active transaction";
  EXPECT_EQ(rest(sc, ws), (std::vector<int64_t>{2, 3, 4}));
  sc.stop(ws.data());
  commit(w);
  // begin takes a new horizon. With w committed it lies above w's id, so id 2 drops out as well.
  st = start(sc, ws, s);
  EXPECT_GT(st->horizon, w->trans_id);
  EXPECT_EQ(rest(sc, ws), (std::vector<int64_t>{3, 4}));
  finish(sc, ws);
}

TEST_F(UASrcEnv, AChainedRowComesWholeAndPauseResumesAfterTheCurrentRow) {
  Store *s = store();
  TransCtl *w = begin();
  // Larger than one 8 KiB block, so row 2 has to be stored in several pieces.
  std::string big(20000, 'z');
  for (int i = 1; i <= 3; i++) {
    Record *r = make_record(curr_mem(), 2);
    int64_t id = i;
    var_set_bytes(&r->cols[0], &id, 8);
    r->cols[0].flags |= VAR_NOTNULL;
    size_t n = i == 2 ? big.size() : 5;
    var_set_bytes(&r->cols[1], big.data(), static_cast<uint32_t>(n));
    r->cols[1].flags |= VAR_NOTNULL;
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), r, false), 0, rid, 0), 0);
  }
  commit(w);
  UASrcScan sc(g_cols, 2, 1, 1);
  std::vector<char> ws = workspace();
  UASrcState *st = start(sc, ws, s);
  std::vector<std::pair<int64_t, int64_t>> got;
  while (sc.next(ws.data())) {
    got.emplace_back(ival(st->targets[0]), ival(st->targets[1]));
    sc.pause(ws.data());
    EXPECT_EQ(st->held, nullptr);
    // Marks the current row as already returned, so the following next moves on without repeating
    // it.
    EXPECT_EQ(st->image, IMG_AFTER);
    int len = 0;
    srow_col(reinterpret_cast<const SRow *>(cur_row().body), 1, &len);
    EXPECT_EQ(len, got.back().second) << "the current row stays readable after pause";
  }
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{1, 5}, {2, 20000}, {3, 5}}))
      << "continuation pieces are not rows of their own";
  finish(sc, ws);
}

TEST_F(UASrcEnv, AnotherNodeOrAMissingStoreRaises847) {
  Store *s = store();
  struct Case {
    int node_delta;
    uint32_t store;
    int level;
  } cases[] = {{1, s->sto_no, 3}, {0, 999999, 7}};
  for (const Case &c : cases) {
    UASrcScan sc(g_cols, 1, 2, 1);
    std::vector<char> ws = workspace();
    sc.init(ws.data());
    UASrcState *st = sc.ast(ws.data());
    st->node = static_cast<uint16_t>(my_node_id + c.node_delta);
    st->store_no = c.store;
    try {
      sc.begin(ws.data());
      ADD_FAILURE() << "no error";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, 847);
      EXPECT_EQ(e.level, c.level);
    }
    // stop and clean also run after a begin that threw, so both have to cope with a scan that
    // never started.
    finish(sc, ws);
  }
}

}  // namespace uasrc_test
