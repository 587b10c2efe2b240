// The iotlet scans over real iotlets: key order across splits, the range
// bounds (the row below the lower bound examined first, the upper bound
// inclusive), rows moved right by a split between two calls, the versions
// a reader sees, row locks (waits, the caller's own lock, serialization
// failures), an iotlet on another node, and the version-bounded scan of
// index-organised stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../storage/iot_read_fixture.h"
#include "executor/uiotscan.h"
#include "executor/uscan.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "zp_test_util.h"

namespace uiotscan_test {

using iot_read_test::IotReadEnv;
using iot_read_test::Place;

// The evaluator double over the current row's body: op 0 the key, op 1
// whether the key is at least k, op 2 the payload's first byte.
struct TEval {
  int op;
  int64_t k;
};
void eval_double(Eval *e, ZPVar *out, char *) {
  auto *t = reinterpret_cast<TEval *>(e);
  const auto *body = reinterpret_cast<const SRow *>(cur_row().body);
  int len = 0;
  const char *p = srow_col(body, 0, &len);
  int64_t key = 0;
  if (len == 8) std::memcpy(&key, p, 8);
  if (t->op == 0) {
    var_set_bytes(out, &key, 8);
  } else if (t->op == 1) {
    char b = key >= t->k ? 1 : 0;
    var_set_bytes(out, &b, 1);
  } else {
    p = srow_col(body, 1, &len);
    int64_t c = len > 0 ? p[0] : 0;
    var_set_bytes(out, &c, 8);
  }
  out->flags |= VAR_NOTNULL;
}
int64_t ival(const ZPVar &v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(&v), 8);
  return x;
}

TEval g_key{0, 0}, g_pay{2, 0};
Eval *g_cols[2] = {reinterpret_cast<Eval *>(&g_key), reinterpret_cast<Eval *>(&g_pay)};

class UIotScanEnv : public IotReadEnv {
 protected:
  void SetUp() override {
    IotReadEnv::SetUp();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = eval_double;
    set_ws_counter(0);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    IotReadEnv::TearDown();
  }
  static std::vector<char> workspace() { return std::vector<char>(static_cast<size_t>(ws_counter()) + 8, 0); }
  // Keys 1..n (payload len bytes of 'p') committed.
  void fill(Store *s, int n, int len = 200) {
    TransCtl *w = begin();
    for (int k = 1; k <= n; k++) put(s, k, len, 'p', 2);
    commit(w);
  }
  // Every (key, payload byte) a scan returns.
  static std::vector<int64_t> keys(UIotScanBase &sc, std::vector<char> &ws, Store *s, Key *lo = nullptr,
                                   Key *hi = nullptr, std::vector<int64_t> *pays = nullptr) {
    std::vector<int64_t> out;
    sc.init(ws.data());
    sc.set_let(ws.data(), static_cast<uint16_t>(my_node_id), s->sto_no);
    if (auto *r = dynamic_cast<UIotIScan *>(&sc)) r->set_bounds(ws.data(), lo, hi);
    if (sc.begin(ws.data()))
      while (sc.next(ws.data())) {
        out.push_back(ival(sc.outputs(ws.data())[0]));
        if (pays) pays->push_back(ival(sc.outputs(ws.data())[1]));
        EXPECT_EQ(curr_thd()->held_num, 0);
      }
    sc.stop(ws.data());
    sc.clean(ws.data());
    return out;
  }
  static std::vector<int64_t> span(int64_t a, int64_t b) {
    std::vector<int64_t> v;
    for (int64_t i = a; i <= b; i++) v.push_back(i);
    return v;
  }
  ComputeExprFn saved_fn_ = nullptr;
};

// Key order across several leaves, and the bounds of the range scan.
TEST_F(UIotScanEnv, KeyOrderAndRangeBounds) {
  Store *s = store();
  Store *empty = store(78);
  UIotScan full(g_cols, 2, nullptr, false);
  TEval at_least_5{1, 5};
  UIotIScan range(g_cols, 2, 1, nullptr, false);
  UIotIScan filtered(g_cols, 2, 1, reinterpret_cast<Eval *>(&at_least_5), false);
  std::vector<char> ws = workspace();
  reader();
  EXPECT_TRUE(keys(full, ws, empty).empty());
  EXPECT_TRUE(keys(range, ws, empty, ikey(1), ikey(2)).empty());
  // Inserted out of order.
  TransCtl *w = begin();
  for (int i = 0; i < 120; i++) put(s, (i * 37) % 120 + 1, 200, 'p', 2);
  commit(w);
  reader();
  ASSERT_GT(s->hot_blk, 4);
  EXPECT_EQ(keys(full, ws, s), span(1, 120));
  struct Case {
    const char *what;
    UIotIScan *sc;
    Key *lo, *hi;
    std::vector<int64_t> want;
  } cases[] = {
      {"lower bound a key: the row below comes first", &range, ikey(5), ikey(9), span(4, 9)},
      {"the filter drops the row below", &filtered, ikey(5), ikey(9), span(5, 9)},
      {"lower bound between keys", &range, ikey(50, 0), ikey(52), span(49, 52)},
      {"upper bound the last key", &range, ikey(117), ikey(120), span(116, 120)},
      {"open ends", &range, ikey(0, -1), ikey(0, 1), span(1, 120)},
      {"upper bound below every value", &range, ikey(0, -1), ikey(0, -1), {}},
      {"range past the last key", &range, ikey(500), ikey(600), {120}},
      {"no lower bound", &filtered, nullptr, ikey(7), span(5, 7)},
  };
  for (Case &c : cases) {
    EXPECT_EQ(keys(*c.sc, ws, s, c.lo, c.hi), c.want) << c.what;
    if (c.lo) key_free(c.lo);
    key_free(c.hi);
  }
}

// A page split between two next calls moves rows right: the scan finds its
// place by the last row's record id and returns every row once, in order.
TEST_F(UIotScanEnv, RowsMovedRightBetweenCallsComeOnce) {
  Store *s = store();
  TransCtl *w = begin();
  for (int k = 1; k <= 20; k++) put(s, k * 1000, 250, 'p', 2);
  commit(w);
  for (int ranged = 0; ranged < 2; ranged++) {
    UIotScan full(g_cols, 2, nullptr, false);
    UIotIScan range(g_cols, 2, 1, nullptr, false);
    UIotScanBase &sc = ranged ? static_cast<UIotScanBase &>(range) : full;
    std::vector<char> ws = workspace();
    TransCtl *r = reader();
    sc.init(ws.data());
    sc.set_let(ws.data(), static_cast<uint16_t>(my_node_id), s->sto_no);
    Key *lo = ikey(1000), *hi = ikey(100000);
    range.set_bounds(ws.data(), lo, hi);
    ASSERT_TRUE(sc.begin(ws.data()));
    std::vector<int64_t> got;
    for (int i = 0; i < 3 && sc.next(ws.data()); i++) got.push_back(ival(sc.outputs(ws.data())[0]));
    ASSERT_EQ(got.back(), 3000);
    // Rows after the current one, in the same leaf, until it splits.
    TransCtl *x = begin();
    int64_t blocks = s->hot_blk;
    for (int k = 3001 + 400 * ranged; s->hot_blk < blocks + 2; k++) put(s, k, 250, 'q', 2);
    commit(x);
    use(r);
    while (sc.next(ws.data())) got.push_back(ival(sc.outputs(ws.data())[0]));
    sc.stop(ws.data());
    sc.clean(ws.data());
    // Strictly increasing (no row twice), every old row there.
    for (size_t i = 1; i < got.size(); i++) ASSERT_LT(got[i - 1], got[i]) << ranged;
    for (int k = 1; k <= 20; k++) EXPECT_EQ(std::count(got.begin(), got.end(), k * 1000), 1) << k;
    key_free(lo);
    key_free(hi);
  }
}

// What a reader sees of rows another transaction changed and has not
// committed, and of rows changed by committed ones.
TEST_F(UIotScanEnv, VersionsAReaderSees) {
  Store *s = store();
  TransCtl *w = begin();
  Place p1 = put(s, 1, 20, 'a'), p2 = put(s, 2, 20, 'a');
  put(s, 3, 20, 'a');
  Place p4 = put(s, 4, 20, 'a');
  commit(w);
  TransCtl *c = begin();
  remove(s, p1);
  commit(c);
  begin();
  remove(s, p2);
  set_payload(s, p4, 20, 'z');
  put(s, 5, 20, 'a');
  UIotScan full(g_cols, 2, nullptr, false);
  UIotIScan range(g_cols, 2, 1, nullptr, false);
  std::vector<char> ws = workspace();
  reader();
  std::vector<int64_t> pays;
  EXPECT_EQ(keys(full, ws, s, nullptr, nullptr, &pays), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(pays, (std::vector<int64_t>{'a', 'a', 'a'}));
  pays.clear();
  EXPECT_EQ(keys(range, ws, s, ikey(1), ikey(5), &pays), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(pays, (std::vector<int64_t>{'a', 'a', 'a'}));
}

// Row locks: a row another open transaction locked makes the scan wait
// until it ends (a row it deleted is then passed over); the caller's own
// lock is no wait; under snapshot isolation a row changed by a transaction
// committed after the reader began raises 372.
TEST_F(UIotScanEnv, RowLocks) {
  Store *s = store();
  TransCtl *w = begin();
  Place p1 = put(s, 1, 20, 'a', 2), p2 = put(s, 2, 20, 'a', 2);
  put(s, 3, 20, 'a', 2);
  commit(w);
  TransCtl *holder = begin();
  lock_iot_row(s, p1.blk, p1.slot, p1.rec);
  remove(s, p2);
  UIotScan locking(g_cols, 2, nullptr, true);
  std::vector<char> ws = workspace();
  std::atomic<bool> done{false};
  std::vector<int64_t> got;
  std::thread t([&] {
    thd_take_trans(curr_thd());
    TransCtl *me = curr_thd()->curr_trans;
    me->iso_level = 1;
    tx_model->begin_command(false);
    try {
      got = keys(locking, ws, s);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << "error " << e.number;
    }
    tx_model->commit_trans(me);
    free_trans_locks(me);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  use(holder);
  commit(holder);
  t.join();
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3}));
  // The locks are the scanning transaction's now; its own locks are taken
  // again without a wait.
  TransCtl *me = begin();
  EXPECT_EQ(keys(locking, ws, s), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(keys(locking, ws, s), (std::vector<int64_t>{1, 3}));
  Buffer *b = bt_lock(s, 0, BUF_S);
  for (int i = 1; i < blk_tup_num(b->data); i++) {
    if (brow_deleted(blk_tup(b->data, i))) continue;
    EXPECT_EQ(brow_lock_id(blk_tup(b->data, i)), me->trans_id & 0xFFFFFF);
  }
  unlock_buff(b, 1, false);
  commit(me);
  // Snapshot isolation.
  TransCtl *snap = begin(2);
  TransCtl *other = begin();
  set_payload(s, Place{0, 1, p1.rec}, 20, 'n');
  commit(other);
  use(snap);
  try {
    keys(locking, ws, s);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 372);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// An iotlet on another node goes through the remote request, which does not
// exist yet: 1125 from begin.
TEST_F(UIotScanEnv, AnotherNodeRaises1125) {
  UIotScan full(g_cols, 2, nullptr, false);
  UIotIScan range(g_cols, 2, 1, nullptr, false);
  std::vector<char> ws = workspace();
  reader();
  for (UIotScanBase *sc : {static_cast<UIotScanBase *>(&full), static_cast<UIotScanBase *>(&range)}) {
    sc->init(ws.data());
    sc->set_let(ws.data(), static_cast<uint16_t>(my_node_id + 1), 5);
    try {
      sc->begin(ws.data());
      ADD_FAILURE() << "no error";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, 1125);
    }
    sc->stop(ws.data());
    sc->clean(ws.data());
  }
}

// The version-bounded scan on an index-organised store: leaf rows only
// (no sentinel, no separators), rows whose writer lies in the bounds as
// stored (deleted ones flagged), newer rows in their version within the
// bounds, older ones passed over.
TEST_F(UIotScanEnv, VersionBoundedScanOfIotlet) {
  Store *s = store();
  TransCtl *a = begin();
  uint64_t ta = a->trans_id;
  std::vector<Place> at;
  for (int k = 1; k <= 60; k++) at.push_back(put(s, k, 200, 'a', 2));
  commit(a);
  TransCtl *b = begin();
  uint64_t tb = b->trans_id;
  set_payload(s, at[9], 200, 'b');
  remove(s, at[19]);
  commit(b);
  TransCtl *c = begin();
  set_payload(s, at[29], 200, 'c');
  commit(c);
  ASSERT_GE(s->hot_blk, 2);  // a non-leaf root above the leaves
  reader();
  auto run = [&](uint64_t lo, uint64_t hi, std::vector<int64_t> &pays, std::vector<int> &dels) {
    UISyncScan sc(g_cols, 2, lo, hi);
    std::vector<char> ws = workspace();
    std::vector<int64_t> out;
    sc.init(ws.data());
    UScanState *st = sc.st(ws.data());
    st->node = static_cast<uint16_t>(my_node_id);
    st->store_no = s->sto_no;
    if (sc.begin(ws.data()))
      while (sc.next(ws.data())) {
        out.push_back(ival(st->targets[0]));
        pays.push_back(ival(st->targets[1]));
        dels.push_back(st->deleted);
        EXPECT_EQ(cur_row().pos, (uint64_t)at[static_cast<size_t>(out.back() - 1)].rec);
      }
    sc.stop(ws.data());
    sc.clean(ws.data());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<int64_t> pays;
  std::vector<int> dels;
  // b's changes only: the updated row and the deleted one (flagged); c's
  // update is newer than the bounds and its version before is a's.
  auto got = run(tb, tb + 1, pays, dels);
  EXPECT_EQ(got, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(std::count(dels.begin(), dels.end(), 1), 1);
  pays.clear();
  dels.clear();
  got = run(ta, tb, pays, dels);
  EXPECT_EQ(got, span(1, 60));  // every row in a's version
  EXPECT_EQ(std::count(pays.begin(), pays.end(), 'a'), 60);
  EXPECT_EQ(std::count(dels.begin(), dels.end(), 1), 0);
}

}  // namespace uiotscan_test
