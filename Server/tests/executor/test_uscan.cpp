// Storage-side scans over real heap stores: visibility of each image, the
// extent fixed at begin, keep-block and pause, a block of the wrong kind,
// row locks within one transaction and across threads (no lost update at
// read committed, serialization failures and retries at repeatable read),
// and row fetches by local position across two stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../storage/test_heap_fixture.h"
#include "executor/scan.h"
#include "executor/uasrcscan.h"
#include "executor/uscan.h"
#include "frame/params.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/heap_txn_calls.h"
#include "storage/rowpos.h"
#include "txn/lock.h"
#include "zp_raised.h"

namespace uscan_test {

using heap_test::HeapEnv;

// The evaluator double: column c of the current row as an 8-byte integer,
// or whether that column equals k, or TRUE counted in g_passes (raising
// g_halt once g_passes reaches g_halt_after).
struct TEval {
  int op;  // 0 value, 1 equality test, 2 counted TRUE
  int col;
  int64_t k;
};
int g_passes = 0;
std::atomic<uint8_t> g_halt{0};
int g_halt_after = -1;
int64_t col_of(const char *body, int c) {
  int len = 0;
  const char *p = srow_col(reinterpret_cast<const SRow *>(body), c, &len);
  int64_t v = 0;
  if (len == 8) std::memcpy(&v, p, 8);
  return v;
}
void eval_double(Eval *e, ZPVar *out, char *) {
  auto *t = reinterpret_cast<TEval *>(e);
  int64_t v = col_of(cur_row().body, t->col);
  if (t->op == 0) {
    var_set_bytes(out, &v, 8);
  } else if (t->op == 2) {
    if (++g_passes == g_halt_after) g_halt.store(1, std::memory_order_release);
    char b = 1;
    var_set_bytes(out, &b, 1);
  } else {
    char b = v == t->k ? 1 : 0;
    var_set_bytes(out, &b, 1);
  }
  out->flags |= VAR_NOTNULL;
}
int64_t ival(const ZPVar &v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(&v), 8);
  return x;
}

TEval g_id{0, 0, 0}, g_v{0, 1, 0}, g_id_is_1{1, 0, 1};
Eval *g_cols[2] = {reinterpret_cast<Eval *>(&g_id), reinterpret_cast<Eval *>(&g_v)};

class UScanEnv : public HeapEnv {
 protected:
  void SetUp() override {
    HeapEnv::SetUp();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = eval_double;
    set_ws_counter(0);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    HeapEnv::TearDown();
  }
  // Inserts committed rows (id, 10 * id) for ids from..to.
  void fill(Store *s, int from, int to) {
    TransCtl *w = begin();
    for (int i = from; i <= to; i++) {
      ROWID id{};
      ASSERT_EQ(insert_heap_row(s, row_ints({i, 10 * i}), 0, id, 0), 0);
    }
    commit(w);
  }
  // A reader at read committed with a fresh snapshot.
  TransCtl *reader() {
    TransCtl *r = take_trans_ctl();
    r->iso_level = 1;
    blocks_.push_back(r);
    bind_trans(r);
    tx_model->begin_command(true);
    return r;
  }
  // The ids a scan returns for one tablet.
  static std::vector<int64_t> ids(UScan &sc, std::vector<char> &ws, Store *s) {
    std::vector<int64_t> out;
    sc.init(ws.data());
    UScanState *st = sc.st(ws.data());
    st->node = static_cast<uint16_t>(my_node_id);
    st->store_no = s->sto_no;
    if (sc.begin(ws.data()))
      while (sc.next(ws.data())) out.push_back(ival(st->targets[0]));
    sc.stop(ws.data());
    sc.clean(ws.data());
    return out;
  }
  static std::vector<char> workspace() { return std::vector<char>(static_cast<size_t>(ws_counter()) + 8, 0); }
  // Starts index scan sc over positions first .. last of list, whose
  // first store is sto on this node; returns its state.
  static UScanState *aim(UIdxScan &sc, std::vector<char> &ws, uint32_t sto, XVector1K<LPos> *list, int first,
                         int last) {
    sc.init(ws.data());
    UScanState *st = sc.st(ws.data());
    st->node = static_cast<uint16_t>(my_node_id);
    st->store_no = sto;
    st->list = list;
    st->first = first;
    st->last = last;
    return st;
  }
  ComputeExprFn saved_fn_ = nullptr;
};

TEST_F(UScanEnv, EmptyStoreAndTheExtentFixedAtBegin) {
  Store *s = store();
  USeqScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  reader();
  EXPECT_TRUE(ids(sc, ws, s).empty());
  sc.init(ws.data());
  UScanState *st = sc.st(ws.data());
  st->node = static_cast<uint16_t>(my_node_id);
  st->store_no = s->sto_no;
  EXPECT_TRUE(sc.begin(ws.data()));
  EXPECT_FALSE(sc.next(ws.data()));
  sc.stop(ws.data());

  fill(s, 1, 3);
  reader();
  sc.init(ws.data());
  st = sc.st(ws.data());
  st->node = static_cast<uint16_t>(my_node_id);
  st->store_no = s->sto_no;
  ASSERT_TRUE(sc.begin(ws.data()));
  ASSERT_TRUE(sc.next(ws.data()));
  EXPECT_EQ(ival(st->targets[0]), 1);
  TransCtl *keep = curr_thd()->curr_trans;
  fill(s, 4, 4);  // a new slot of the last block, after begin
  use(keep);
  std::vector<int64_t> rest;
  while (sc.next(ws.data())) rest.push_back(ival(st->targets[0]));
  EXPECT_EQ(rest, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(st->rows, 3);
  sc.stop(ws.data());
  sc.clean(ws.data());
}

TEST_F(UScanEnv, UncommittedDeleteAndInsertWithAndWithoutReadLatest) {
  Store *s = store();
  fill(s, 1, 2);
  TransCtl *w = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 0, 0), 0);
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({3, 30}), 0, id, 0), 0);
  USeqScan plain(g_cols, 2, nullptr, false, false);
  USeqScan keep(g_cols, 2, nullptr, false, true);
  USeqScan latest(g_cols, 2, nullptr, false, false);
  latest.read_newest = 1;
  std::vector<char> ws = workspace();
  reader();
  EXPECT_EQ(ids(plain, ws, s), (std::vector<int64_t>{1, 2})) << "the delete is unseen, the insert too";
  EXPECT_EQ(ids(keep, ws, s), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(latest, ws, s), (std::vector<int64_t>{2, 3})) << "read-latest sees both changes";
  use(w);
  EXPECT_EQ(ids(plain, ws, s), (std::vector<int64_t>{2, 3})) << "the writer sees its own changes";
  rollback(w);
}

TEST_F(UScanEnv, PauseKeepsTheCurrentRowAndResumesAfterIt) {
  Store *s = store();
  fill(s, 1, 3);
  reader();
  USeqScan sc(g_cols, 2, nullptr, false, true);
  std::vector<char> ws = workspace();
  sc.init(ws.data());
  UScanState *st = sc.st(ws.data());
  st->node = static_cast<uint16_t>(my_node_id);
  st->store_no = s->sto_no;
  ASSERT_TRUE(sc.begin(ws.data()));
  ASSERT_TRUE(sc.next(ws.data()));
  EXPECT_NE(st->held, nullptr) << "keep-block returns the row in place";
  sc.pause(ws.data());
  EXPECT_EQ(st->held, nullptr);
  EXPECT_EQ(st->image, IMG_AFTER);
  EXPECT_EQ(col_of(cur_row().body, 1), 10) << "the current row stays readable";
  ASSERT_TRUE(sc.next(ws.data()));
  EXPECT_EQ(ival(st->targets[0]), 2);
  sc.stop(ws.data());
  sc.clean(ws.data());
}

TEST_F(UScanEnv, ABlockOfTheWrongKindRaisesInsteadOfEndingTheScan) {
  Store *s = store();
  fill(s, 1, 2);
  Buffer *b = lock_store_blk(s, 0, BUF_X);
  blk_set_kind(b->data, 2);
  unlock_buff(b, 1, false);
  reader();
  USeqScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  try {
    ids(sc, ws, s);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx2 &e) {
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.number, ERR_BLK_ERROR);
  }
  sc.stop(ws.data());
  sc.clean(ws.data());
  b = lock_store_blk(s, 0, BUF_X);
  blk_set_kind(b->data, 1);
  unlock_buff(b, 1, false);
}

TEST_F(UScanEnv, LockingRowsTheTransactionHoldsNeitherWaitsNorFails) {
  Store *s = store();
  TransCtl *t = begin();
  for (int i = 1; i <= 3; i++) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(s, row_ints({i, i}), 0, id, 0), 0);
  }
  USeqScan sc(g_cols, 2, reinterpret_cast<Eval *>(&g_id_is_1), true, false);
  std::vector<char> ws = workspace();
  EXPECT_EQ(ids(sc, ws, s), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids(sc, ws, s), (std::vector<int64_t>{1})) << "locked already by this transaction";
  commit(t);
}

// Each thread runs n transactions: lock the row id = 1 through the scan,
// write v + 1 computed from the targets, commit. At repeatable read a
// serialization failure ends the transaction (rollback, then the commit
// that ends it: a rollback alone leaves it active with its snapshot and
// its transaction lock) and the next one retries. Any other failure ends
// the transaction too, so that the other threads are never left waiting.
void bump_loop(Store *s, int n, int iso, std::atomic<int> &failures) {
  thd_take_trans(curr_thd());
  TransCtl *b = curr_thd()->curr_trans;
  set_ws_counter(0);
  USeqScan sc(g_cols, 2, reinterpret_cast<Eval *>(&g_id_is_1), true, false);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  for (int done = 0; done < n;) {
    b->iso_level = iso;
    tx_model->begin_command(false);
    try {
      sc.init(ws.data());
      UScanState *st = sc.st(ws.data());
      st->node = static_cast<uint16_t>(my_node_id);
      st->store_no = s->sto_no;
      bool got = sc.begin(ws.data()) && sc.next(ws.data());
      if (!got) throw std::runtime_error("row id 1 not found");
      int64_t v = ival(st->targets[1]) + 1;
      uint64_t pos = cur_row().pos;
      sc.stop(ws.data());
      Record *r = make_record(curr_mem(), 2);
      var_set_bytes(&r->cols[1], &v, 8);
      r->cols[1].flags |= VAR_NOTNULL;
      r->cols[1].flags2 |= 0x02;
      if (update_heap_row(s, row_pos_blk(pos), row_pos_slot(pos), r, HEAP_F_SAME_SIZE) != 0)
        throw std::runtime_error("update failed");
      tx_model->commit_trans(b);
      done++;
    } catch (...) {
      sc.stop(ws.data());
      sc.clean(ws.data());
      tx_model->abort_trans(b);
      try {
        throw;
      } catch (const ZPEx1 &e) {
        if (e.number != 372) throw;
        failures++;
        continue;
      }
    }
    sc.clean(ws.data());
  }
  free_trans_locks(b);
}

// Runs bump_loop on 4 threads beside the pool's memory thread, which the
// server runs and which keeps free images in every group by evicting
// (writing dirty images back first): thousands of commits fill the pool
// with undo and data images. A thread left waiting fails the program at
// once instead of hanging it.
void run_bumps(Store *s, int iso, int per_thread, int *failures_out) {
  std::atomic<int> failures{0};
  std::atomic<int> errors{0};
  std::atomic<int> last_error{0};
  std::atomic<int> finished{0};
  std::thread mem([] { buff_mem_maintd(curr_thd()); });
  std::vector<std::thread> ths;
  for (int i = 0; i < 4; i++)
    ths.emplace_back([&] {
      try {
        bump_loop(s, per_thread, iso, failures);
      } catch (const ZPEx &e) {
        errors++;
        last_error = e.number;
      } catch (const std::exception &e) {
        errors++;
        last_error = -1;
      }
      finished++;
    });
  if (!eventually([&] { return finished.load() == 4; }, 120000)) {
    std::fprintf(stderr, "bump threads still running: a wait was never woken (failures %d)\n", failures.load());
    std::abort();
  }
  for (auto &t : ths) t.join();
  stop_buff_thds();
  mem.join();
  EXPECT_EQ(errors.load(), 0) << "last error " << last_error.load();
  *failures_out = failures.load();
}

// The committed value of column 1 of the first row of s, read at read
// committed.
int64_t committed_v(Store *s) {
  ZPVar v{};
  copy_vi_row(s, 0, 0, &v);
  EXPECT_FALSE(var_is_null(&v));
  if (var_is_null(&v)) return -1;
  int off = 0, len = 0;
  EXPECT_TRUE(heap_col_place(var_data(&v), 1, off, len));
  int64_t total = 0;
  std::memcpy(&total, var_data(&v) + off, 8);
  var_free(&v);
  return total;
}

TEST_F(UScanEnv, NoLostUpdateAtReadCommitted) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 0}), 0, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, row_ints({2, 0}), 0, id, 0), 0);
  commit(w);
  int failures = 0;
  run_bumps(s, 1, 1000, &failures);
  EXPECT_EQ(failures, 0);
  reader();
  EXPECT_EQ(committed_v(s), 4000);
}

// The same at repeatable read: a writer that committed after a transaction
// began makes its lock fail with 372, the transaction ends and the next one
// retries; the total is still exact.
TEST_F(UScanEnv, NoLostUpdateAtRepeatableReadWithRetries) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 0}), 0, id, 0), 0);
  commit(w);
  int failures = 0;
  run_bumps(s, 2, 1000, &failures);
  EXPECT_GT(failures, 0) << "the threads never met";
  reader();
  EXPECT_EQ(committed_v(s), 4000);
}

// A writer that committed after a repeatable-read transaction began makes
// its lock-for-update scan fail with 372; a retry in a new transaction
// succeeds and the total stays exact.
TEST_F(UScanEnv, RepeatableReadRaisesSerializationFailureAndARetryIsExact) {
  Store *s = store();
  TransCtl *w = begin();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({1, 0}), 0, id, 0), 0);
  commit(w);
  USeqScan sc(g_cols, 2, reinterpret_cast<Eval *>(&g_id_is_1), true, false);
  std::vector<char> ws = workspace();
  auto bump = [&](TransCtl *t) {
    use(t);
    sc.init(ws.data());
    UScanState *st = sc.st(ws.data());
    st->node = static_cast<uint16_t>(my_node_id);
    st->store_no = s->sto_no;
    bool got = sc.begin(ws.data()) && sc.next(ws.data());
    int64_t v = got ? ival(st->targets[1]) + 1 : -1;
    uint64_t pos = cur_row().pos;
    sc.stop(ws.data());
    sc.clean(ws.data());
    ASSERT_TRUE(got);
    Record *r = make_record(curr_mem(), 2);
    var_set_bytes(&r->cols[1], &v, 8);
    r->cols[1].flags |= VAR_NOTNULL;
    r->cols[1].flags2 |= 0x02;
    ASSERT_EQ(update_heap_row(s, row_pos_blk(pos), row_pos_slot(pos), r, HEAP_F_SAME_SIZE), 0);
  };
  TransCtl *rr = take_trans_ctl();
  rr->iso_level = 2;
  blocks_.push_back(rr);
  bind_trans(rr);
  tx_model->begin_command(false);
  TransCtl *other = begin();
  bump(other);
  commit(other);
  use(rr);
  try {
    bump(rr);
    ADD_FAILURE() << "no serialization failure";
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.number, 372);
  }
  sc.stop(ws.data());
  sc.clean(ws.data());
  rollback(rr);
  TransCtl *retry = take_trans_ctl();
  retry->iso_level = 2;
  blocks_.push_back(retry);
  bind_trans(retry);
  tx_model->begin_command(false);
  bump(retry);
  commit(retry);
  reader();
  ZPVar v{};
  copy_vi_row(s, 0, 0, &v);
  ASSERT_FALSE(var_is_null(&v));
  int off = 0, len = 0;
  ASSERT_TRUE(heap_col_place(var_data(&v), 1, off, len));
  int64_t total = 0;
  std::memcpy(&total, var_data(&v) + off, 8);
  EXPECT_EQ(total, 2);
  var_free(&v);
}

TEST_F(UScanEnv, FetchByPositionAcrossTwoStores) {
  Store *a = store(77), *b = store(78);
  fill(a, 1, 3);
  fill(b, 11, 12);
  TransCtl *w = begin();
  ASSERT_EQ(delete_heap_row(a, 0, 2, 0), 0);
  commit(w);
  reader();
  uint16_t me = static_cast<uint16_t>(my_node_id);
  XVector1K<LPos> list;
  list.add(make_lpos(me, a->sto_no, 0, 0));
  list.add(make_lpos(me, a->sto_no, 0, 1));
  list.add(make_lpos(me, a->sto_no, 0, 2));   // deleted
  list.add(make_lpos(me, a->sto_no, 0, 40));  // past the slot count
  list.add(make_lpos(me, b->sto_no, 0, 1));
  UIdxScan sc(g_cols, 2, nullptr, false, true);  // keep-block: rows in place
  std::vector<char> ws = workspace();
  UScanState *st = aim(sc, ws, a->sto_no, &list, 0, list.count - 1);
  ASSERT_TRUE(sc.begin(ws.data()));
  std::vector<int64_t> got;
  while (sc.next(ws.data())) got.push_back(ival(st->targets[0]));
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 12}));
  EXPECT_EQ(st->blk_locks, 2) << "one lock for the positions of store a's block, one for store b";
  sc.stop(ws.data());

  // An empty slice.
  st = aim(sc, ws, a->sto_no, &list, 3, 2);
  EXPECT_FALSE(sc.begin(ws.data()));
  EXPECT_EQ(st->done, 1);
  sc.clean(ws.data());
  list.clear();
}

// A slice of a list longer than the batches of blocks a position fetch
// asks for ahead of their locks: positions that jump between the blocks of
// one store, slots past the count, a switch to a second store and back, a
// slice that starts and ends inside the list. The rows are those the
// slice's positions name, in list order, and nothing outside it is read.
TEST_F(UScanEnv, FetchByPositionOverSeveralBatchesOfBlocks) {
  Store *a = store(79), *b = store(80);
  std::vector<uint64_t> pos_a, pos_b;  // row positions by id - 1
  TransCtl *w = begin();
  for (int i = 1; i <= 3000; i++) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(a, row_ints({i, 10 * i}), 0, id, 0), 0);
    pos_a.push_back(id.pos);
  }
  for (int i = 1; i <= 50; i++) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(b, row_ints({100000 + i, 0}), 0, id, 0), 0);
    pos_b.push_back(id.pos);
  }
  commit(w);
  reader();
  auto blk = [](uint64_t p) { return static_cast<int>((p >> 16) & 0xFFFF); };
  auto slot = [](uint64_t p) { return static_cast<int>(p & 0xFFFF); };
  ASSERT_GE(blk(pos_a.back()), 3) << "the rows fill several blocks";
  const uint16_t me = static_cast<uint16_t>(my_node_id);
  XVector1K<LPos> list;
  std::vector<int64_t> want;
  auto put = [&](Store *s, uint64_t p, int64_t id) {
    list.add(make_lpos(me, s->sto_no, static_cast<uint32_t>(blk(p)), static_cast<uint32_t>(slot(p))));
    want.push_back(id);
  };
  // Every seventh row of store a, then every fifth of b, then a again: the
  // blocks change at almost every position.
  for (int k = 0; k < 3000; k += 7) put(a, pos_a[static_cast<size_t>(k)], k + 1);
  list.add(make_lpos(me, a->sto_no, 0, 1023));  // past the slot count: no row
  for (int k = 0; k < 50; k += 5) put(b, pos_b[static_cast<size_t>(k)], 100001 + k);
  for (int k = 3; k < 3000; k += 11) put(a, pos_a[static_cast<size_t>(k)], k + 1);
  const int first = 5, last = list.count - 4;
  // The slice's rows: the wanted ids without the three cut at each end
  // (the slot past the count is inside the slice and adds nothing).
  std::vector<int64_t> slice(want.begin() + first, want.end() - 3);
  UIdxScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  UScanState *st = aim(sc, ws, a->sto_no, &list, first, last);
  ASSERT_TRUE(sc.begin(ws.data()));
  std::vector<int64_t> got;
  while (sc.next(ws.data())) got.push_back(ival(st->targets[0]));
  EXPECT_EQ(got, slice);
  EXPECT_EQ(curr_thd()->held_num, 0) << "no block stays locked";
  sc.stop(ws.data());
  sc.clean(ws.data());
  list.clear();
}

}  // namespace uscan_test

namespace uscan_test {

// The walkers: index-build source rows (visible images), raw stored rows,
// and the rows the reader sees by version bounds; the index-organised
// version scan is not available yet.
TEST_F(UScanEnv, WalkersReturnTheirRowsInBlockOrder) {
  Store *s = store();
  fill(s, 1, 3);
  uint64_t first_writer;
  {
    Buffer *b = lock_store_blk(s, 0, BUF_S);
    first_writer = row_writer(blk_slot_ptr(b->data, 0));
    unlock_buff(b, 1, false);
  }
  TransCtl *w = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 1, 0), 0);  // uncommitted
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_ints({4, 40}), 0, id, 0), 0);
  uint64_t second_writer = w->trans_id;
  reader();
  UISrcScan src(g_cols, 2, nullptr);
  USyncScan all(g_cols, 2, 0, ~0ull);
  USyncScan before(g_cols, 2, first_writer, second_writer);
  USyncScan none(g_cols, 2, 5, 5);
  USRowScan raw;
  UISyncScan iot(g_cols, 2, 0, 1);
  std::vector<char> ws = workspace();
  EXPECT_EQ(ids(src, ws, s), (std::vector<int64_t>{1, 2, 3})) << "the reader's images";
  EXPECT_EQ(ids(all, ws, s), (std::vector<int64_t>{1, 2, 3}))
      << "the committed view: the open writer's delete leaves row 2 live, its insert is not there yet";
  EXPECT_EQ(ids(before, ws, s), (std::vector<int64_t>{1, 2, 3})) << "the versions before the writer";
  EXPECT_TRUE(ids(none, ws, s).empty());

  raw.init(ws.data());
  UScanState *st = raw.st(ws.data());
  st->node = static_cast<uint16_t>(my_node_id);
  st->store_no = s->sto_no;
  ASSERT_TRUE(raw.begin(ws.data()));
  std::vector<int64_t> got;
  while (raw.next(ws.data())) got.push_back(col_of(cur_row().body, 0));
  raw.stop(ws.data());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3, 4})) << "not deleted, no visibility test";

  iot.init(ws.data());
  EXPECT_ANY_THROW(iot.begin(ws.data()));
  iot.clean(ws.data());
  rollback(w);
}

// The index-build walker never passes over a row it cannot read: a
// version gone from the undo log fails the walk with 565, and the admin
// interrupt stops it with 1 at level 4; both release the block they held.
TEST_F(UScanEnv, IndexSourceWalkFailsOnALostVersionAndOnAnAdminInterrupt) {
  Store *s = store();
  fill(s, 1, 3);
  TransCtl *w = begin();
  ASSERT_EQ(delete_heap_row(s, 0, 1, 0), 0);  // the reader sees the row through its undo
  reader();
  UISrcScan src(g_cols, 2, nullptr);
  std::vector<char> ws = workspace();
  ASSERT_EQ(ids(src, ws, s), (std::vector<int64_t>{1, 2, 3}));

  auto walk = [&](int *level) {
    return zp_test::raised([&] { (void)ids(src, ws, s); }, level);
  };
  auto block_free = [&] {
    Buffer *b = lock_store_blk(s, 0, BUF_X);
    unlock_buff(b, 1, false);
  };
  const auto saved = heap_txn_calls.read_bi_row;
  heap_txn_calls.read_bi_row = [](uint64_t, uint64_t, ZPVar *) { return -1; };
  int level = 0;
  const int lost = walk(&level);
  heap_txn_calls.read_bi_row = saved;
  src.stop(ws.data());
  src.clean(ws.data());
  EXPECT_EQ(lost, 565);
  EXPECT_EQ(level, 3);
  block_free();

  __atomic_store_n(&curr_thd()->abort_code, 101, __ATOMIC_RELEASE);
  const int stopped = walk(&level);
  src.stop(ws.data());
  src.clean(ws.data());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(__atomic_load_n(&curr_thd()->abort_code, __ATOMIC_ACQUIRE), 0) << "the interrupt is taken";
  block_free();
  EXPECT_EQ(ids(src, ws, s), (std::vector<int64_t>{1, 2, 3})) << "the walk runs again afterwards";
  rollback(w);
}

// A filter that passes no row keeps the scan inside one call to next for
// the whole store; the stop of the work is still answered at a block change
// (one block's rows at most), with no block left held.
TEST_F(UScanEnv, AScanWhoseFilterPassesNothingAnswersAnAdminInterrupt) {
  Store *s = store();
  fill(s, 1, 3000);
  reader();
  static TEval never{1, 0, -1};
  USeqScan sc(g_cols, 2, reinterpret_cast<Eval *>(&never), false, false);
  std::vector<char> ws = workspace();
  __atomic_store_n(&curr_thd()->abort_code, 101, __ATOMIC_RELEASE);
  int level = 0;
  const int stopped = zp_test::raised([&] { (void)ids(sc, ws, s); }, &level);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(__atomic_load_n(&curr_thd()->abort_code, __ATOMIC_ACQUIRE), 0) << "the interrupt is taken";
  EXPECT_EQ(sc.st(ws.data())->held, nullptr) << "no block is held after the stop";
  sc.stop(ws.data());
  sc.clean(ws.data());
  Buffer *b = lock_store_blk(s, 0, BUF_X);
  unlock_buff(b, 1, false);
  EXPECT_TRUE(ids(sc, ws, s).empty()) << "the scan runs again afterwards";
}

// The owner's stop test runs before the filter on every visible row: once
// its flag is raised (here by the filter of the last row allowed), or the
// abort code it reads is 101, the scan passes over the remaining rows
// without evaluating the filter; without a stop test, or with another
// abort code, every row reaches the filter.
TEST_F(UScanEnv, AnOwnersStopTestRejectsTheRemainingRowsBeforeTheFilter) {
  Store *s = store();
  fill(s, 1, 10);
  reader();
  static TEval counted{2, 0, 0};
  USeqScan sc(g_cols, 2, reinterpret_cast<Eval *>(&counted), false, false);
  std::vector<char> ws = workspace();
  const std::vector<int64_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct {
    bool test;     // the stop test is set
    int allowed;   // rows whose filter runs before the flag is raised (-1: never; 0: raised before)
    int32_t code;  // the abort code the test reads
    std::vector<int64_t> ids;
  } cases[] = {{false, -1, 0, all}, {true, -1, 0, all}, {true, 3, 0, {1, 2, 3}},
               {true, 0, 0, {}},    {true, -1, 101, {}}, {true, -1, 102, all}};
  for (const auto &c : cases) {
    int32_t code = c.code;
    sc.halt_flag = c.test ? &g_halt : nullptr;
    sc.halt_abort = c.test ? &code : nullptr;
    g_halt.store(c.allowed == 0 ? 1 : 0);
    g_halt_after = c.allowed;
    g_passes = 0;
    EXPECT_EQ(ids(sc, ws, s), c.ids) << "rows allowed " << c.allowed << ", abort code " << c.code;
    EXPECT_EQ(g_passes, static_cast<int>(c.ids.size())) << "the filter runs only on the rows before the stop";
  }
  sc.halt_flag = nullptr;
  sc.halt_abort = nullptr;
  g_halt.store(0);
  g_halt_after = -1;
}

}  // namespace uscan_test

// ---- read-ahead of the sequential scan ----------------------------------------------

namespace uscan_test {

std::atomic<int> g_data_reads{0};
int count_reads(int kind) {
  if (kind == IO_DATA_READ) g_data_reads++;
  return 0;
}

// Stores of 4 MiB chunks (512 blocks of 8 KiB), so that a scan spans runs.
class UScanAheadEnv : public UScanEnv {
 protected:
  UScanAheadEnv() { chunk_mib_ = 4; }
  void SetUp() override {
    saved_crc_ = g_blk_crc;
    g_blk_crc = true;
    UScanEnv::SetUp();
  }
  void TearDown() override {
    io_fault_hook = nullptr;
    UScanEnv::TearDown();
    g_blk_crc = saved_crc_;
  }
  // Fills s with committed rows of 20 columns (id, 10 * id, zeros) until it
  // has more than blocks blocks; returns the number of rows.
  int fill_blocks(Store *s, int blocks) {
    TransCtl *w = begin();
    std::vector<int64_t> vals(20, 0);
    int i = 0;
    while (s->hot_blk < blocks) {
      ++i;
      vals[0] = i;
      vals[1] = 10 * i;
      ROWID id{};
      EXPECT_EQ(insert_heap_row(s, row_ints(vals), 0, id, 0), 0);
    }
    commit(w);
    return i;
  }
  // Writes every block and drops the pool's copies of the store's blocks.
  void make_cold(Store *s) {
    ASSERT_TRUE(flush_all_buffs());
    eliminate_lru_buffers(0);
    EXPECT_EQ(wait_wb_finish(), 0);
    eliminate_lru_buffers(0);
    for (int b = 0; b <= s->hot_blk; b++)
      ASSERT_EQ(lock_cached_space_buff(s->space_id, store_blk_sn(s, b), BUF_S), nullptr) << "block " << b;
  }
  bool saved_crc_ = false;
};

TEST_F(UScanAheadEnv, AColdScanReadsInRunsAndReturnsEveryRowOnce) {
  Store *s = store();
  int n = fill_blocks(s, 300);
  int last = s->hot_blk;
  make_cold(s);
  std::vector<int64_t> want(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) want[static_cast<size_t>(i)] = i + 1;
  USeqScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  reader();
  g_data_reads = 0;
  io_fault_hook = count_reads;
  EXPECT_EQ(ids(sc, ws, s), want);
  // begin reads the last block; then one read per run of 128 blocks over
  // blocks 0 .. last - 1 (the last is cached by then).
  EXPECT_EQ(g_data_reads.load(), 1 + (last + 127) / 128);
  // Warm: no read at all.
  g_data_reads = 0;
  EXPECT_EQ(ids(sc, ws, s), want);
  EXPECT_EQ(g_data_reads.load(), 0);

  // Cached blocks inside a run are passed over and not read again.
  make_cold(s);
  Buffer *mid = lock_store_blk(s, 60, BUF_S);
  unlock_buff(mid, 1, false);
  g_data_reads = 0;
  EXPECT_EQ(ids(sc, ws, s), want);
  EXPECT_EQ(g_data_reads.load(), 1 + (last + 127) / 128);
}

// The sampling scan of statistics over a cold store: by rows it reads
// every block, in runs as the sequential scan does (one read per run of
// 128 blocks), and returns every row once, warm or cold; by blocks it reads
// only the blocks it chooses, each on its own (about one in four here).
TEST_F(UScanAheadEnv, ASamplingScanReadsAColdStoreInRunsWhenItReadsEveryBlock) {
  Store *s = store();
  const int n = fill_blocks(s, 300);
  const int last = s->hot_blk;
  std::vector<int64_t> want(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) want[static_cast<size_t>(i)] = i + 1;
  reader();
  io_fault_hook = count_reads;
  {
    UASrcScan sc(g_cols, 2, 1, 1);
    std::vector<char> ws = workspace();
    make_cold(s);
    g_data_reads = 0;
    EXPECT_EQ(ids(sc, ws, s), want);
    EXPECT_EQ(g_data_reads.load(), (last + 128) / 128);
    g_data_reads = 0;
    EXPECT_EQ(ids(sc, ws, s), want);
    EXPECT_EQ(g_data_reads.load(), 0);
  }
  UASrcScan sc(g_cols, 2, 4, 2);
  std::vector<char> ws = workspace();
  make_cold(s);
  g_data_reads = 0;
  const std::vector<int64_t> got = ids(sc, ws, s);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), want.size() / 4);
  EXPECT_GT(g_data_reads.load(), (last + 1) / 8);
  EXPECT_LT(g_data_reads.load(), (last + 1) / 2);
}

// A block found cached is locked by the same look-up; an eviction running
// beside the scan either finds it pinned or takes it before the look-up,
// which then reads it: every row once, whatever the interleaving.
TEST_F(UScanAheadEnv, AScanRacingEvictionReturnsEveryRowOnce) {
  Store *s = store();
  int n = fill_blocks(s, 300);
  ASSERT_TRUE(flush_all_buffs());
  EXPECT_EQ(wait_wb_finish(), 0);
  std::vector<int64_t> want(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) want[static_cast<size_t>(i)] = i + 1;
  USeqScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  reader();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> evicted{0};
  std::thread evictor([&] {
    while (!stop.load()) evicted += eliminate_lru_buffers(0);
  });
  int64_t reads = 0;
  g_data_reads = 0;
  io_fault_hook = count_reads;
  for (int round = 0; round < 8; round++) EXPECT_EQ(ids(sc, ws, s), want) << "round " << round;
  reads = g_data_reads.load();
  stop = true;
  evictor.join();
  EXPECT_GT(evicted.load(), 0);
  EXPECT_GT(reads, 0);  // the scans did meet evicted blocks
}

// A fetch by sorted positions over a cold store reads the blocks it names
// that the pool lacks in runs (one read from a missing block to the last
// named one less than 32 blocks on), loads none of the blocks between them,
// passes over a cached one and returns the rows the warm fetch returns.
TEST_F(UScanAheadEnv, AColdFetchReadsItsBlocksInRunsAndOnlyThose) {
  Store *s = store();
  fill_blocks(s, 70);
  const uint16_t me = static_cast<uint16_t>(my_node_id);
  XVector1K<LPos> list;
  for (uint32_t b = 0; b < 64; b += 2)
    for (uint32_t slot : {0u, 3u}) list.add(make_lpos(me, s->sto_no, b, slot));
  list.add(make_lpos(me, s->sto_no, 65, 1));
  reader();
  auto fetch = [&] {
    UIdxScan sc(g_cols, 2, nullptr, false, false);
    std::vector<char> ws = workspace();
    UScanState *st = aim(sc, ws, s->sto_no, &list, 0, list.count - 1);
    std::vector<int64_t> got;
    if (sc.begin(ws.data()))
      while (sc.next(ws.data())) got.push_back(ival(st->targets[0]));
    sc.stop(ws.data());
    sc.clean(ws.data());
    return got;
  };
  const std::vector<int64_t> warm = fetch();
  ASSERT_EQ(warm.size(), static_cast<size_t>(list.count));
  make_cold(s);
  Buffer *b10 = lock_store_blk(s, 10, BUF_S);
  unlock_buff(b10, 1, false);
  g_data_reads = 0;
  io_fault_hook = count_reads;
  EXPECT_EQ(fetch(), warm);
  // Blocks 0 .. 30 (10 cached), 32 .. 62, and 65 alone.
  EXPECT_EQ(g_data_reads.load(), 3);
  io_fault_hook = nullptr;
  for (int b = 0; b < 66; b++) {
    Buffer *c = lock_cached_space_buff(s->space_id, store_blk_sn(s, b), BUF_S);
    const bool named = (b < 64 && b % 2 == 0) || b == 65;
    EXPECT_EQ(c != nullptr, named) << "block " << b;
    if (c) unlock_buff(c, 1, false);
  }
  list.clear();
}

TEST_F(UScanAheadEnv, ABlockReadAheadIsCheckedAsAnyRead) {
  Store *s = store();
  fill_blocks(s, 40);
  make_cold(s);
  int fd = -1;
  int64_t off = get_blk_fpos(s->space_id, store_blk_sn(s, 7), &fd);
  ASSERT_GT(fd, 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, off + 200), 1);
  byte = static_cast<char>(byte ^ 0x5A);
  ASSERT_EQ(pwrite(fd, &byte, 1, off + 200), 1);
  USeqScan sc(g_cols, 2, nullptr, false, false);
  std::vector<char> ws = workspace();
  reader();
  try {
    ids(sc, ws, s);
    ADD_FAILURE() << "the damaged block was read";
  } catch (const ZPEx2 &e) {
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.number, ERR_BLK_ERROR);
  }
  sc.stop(ws.data());
  sc.clean(ws.data());
  EXPECT_EQ(lock_cached_space_buff(s->space_id, store_blk_sn(s, 7), BUF_S), nullptr);
  Buffer *b = lock_cached_space_buff(s->space_id, store_blk_sn(s, 6), BUF_S);
  EXPECT_NE(b, nullptr);  // the blocks of the run before it were loaded
  unlock_buff(b, 1, false);
  // Repaired, the block reads again.
  byte = static_cast<char>(byte ^ 0x5A);
  ASSERT_EQ(pwrite(fd, &byte, 1, off + 200), 1);
  EXPECT_FALSE(ids(sc, ws, s).empty());
}

}  // namespace uscan_test
