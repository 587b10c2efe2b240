// The table access operators over real heap stores: the sequential scan
// with an AND filter over a partitioned table whose first partition is a
// chain of two global stores, read-newest, row locks seen by a second
// transaction, and the B-tree index scan over an index of a small fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../txn/txn_actor.h"
#include "../txn/undo_apply_fixture.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/idxscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "storage/btidx.h"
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

namespace tabscan_test {

void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

// Columns of the fixture table: ID BIGINT, V BIGINT (id % 7), W BIGINT
// (id % 2), NAME CHAR ("n" and the id).
enum { C_ID, C_V, C_W, C_NAME, C_NUM };

struct Scope {  // restores the thread's workspace counter
  int32_t saved = ws_counter();
  Scope() { set_ws_counter(0); }
  ~Scope() { set_ws_counter(saved); }
};

class TabScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    glock_env();
    types_once();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    const char *names[] = {"ID", "V", "W", "NAME"};
    int tids[] = {TID_I8, TID_I8, TID_I8, TID_CHAR};
    for (int i = 0; i < C_NUM; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
    }
    tab_.db_id = 1;
    tab_.obj_id = 79;
    tab_.name = const_cast<char *>("T");
    tab_.field_num = C_NUM;
    tab_.fields = fields_;
    // Two range partitions: the first a chain of two global stores.
    tab_.parti_type = 1;
    tab_.parti_num = 2;
    tab_.subparti_num = 1;
    parts_[0] = create_gstore(0x10000004FULL, 1, 0, 0, 0);
    parts_[1] = create_gstore(0x10000004FULL, 1, 0, 0, 0);
    ASSERT_NE(parts_[0], 0u);
    ASSERT_NE(parts_[1], 0u);
    GStore g{};
    uint32_t second = append_gstore(parts_[0], parts_[0], &g);
    ASSERT_NE(second, 0u);
    tab_.gsto_nos = parts_;
    for (uint32_t n : {parts_[0], second, parts_[1]}) stores_.push_back(store_of(n));
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  static Store *store_of(uint32_t gsto) {
    GStore g{};
    EXPECT_TRUE(get_gstore(gsto, g));
    Store *s = get_store(g.store_no[0]);
    EXPECT_NE(s, nullptr);
    return s;
  }
  TransCtl *start() {
    TransCtl *b = block();
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  static void set_i8(ZPVar *v, int64_t x) {
    *v = ZPVar{};
    std::memcpy(v->val.bytes, &x, 8);
    v->len = 8;
    v->flags = VAR_NOTNULL;
  }
  Record *rec(int64_t id) {
    Record *r = make_record(curr_mem(), C_NUM);
    set_i8(&r->cols[C_ID], id);
    set_i8(&r->cols[C_V], id % 7);
    set_i8(&r->cols[C_W], id % 2);
    std::string name = "n" + std::to_string(id);
    var_set_bytes(&r->cols[C_NAME], name.data(), static_cast<uint32_t>(name.size()));
    return r;
  }
  // Inserts the row of id into store s (and into the index when given);
  // its row position.
  long long put(Store *s, int64_t id, Index *x = nullptr) {
    Row *row = make_heap_row(curr_mem(), rec(id), false);
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(s, row, 0, rid, 0), 0);
    if (x) insert_btidx(x, rec(id), static_cast<long long>(rid.pos), false);
    return static_cast<long long>(rid.pos);
  }

  MemCtx *mc() { return &ctx_->head; }
  Eval *col(int c) { return make_field_val(mc(), &tab_, c, 0, 0); }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
    return make_const_node(mc(), &v, TID_I8);
  }
  Eval *col_eq(int c, int64_t x) {
    Operator *op = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(mc(), op, col(c), ci8(x), nullptr);
  }
  Eval **targets() {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * (C_NUM + 2)));
    for (int i = 0; i < C_NUM; i++) t[i] = col(i);
    t[C_NUM] = col(-1);
    t[C_NUM + 1] = col(-2);
    return t;
  }

  // Runs op over a fresh workspace and returns the ids (target 0) in order.
  static std::vector<int64_t> ids(TabScan *op, int32_t ws_len, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_len) + 8, 0);
    std::vector<int64_t> out;
    op->init(ws.data());
    bool b = op->begin(ws.data());
    if (began) *began = b;
    if (b)
      while (op->next(ws.data())) {
        int64_t v = 0;
        std::memcpy(&v, var_data(&op_values(op, ws.data())[0]), 8);
        out.push_back(v);
      }
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }

  ComputeExprFn saved_fn_ = nullptr;
  Field fields_[C_NUM];
  Table tab_{};
  uint32_t parts_[2] = {};
  std::vector<Store *> stores_;
  LinkMem *ctx_ = nullptr;
};

TEST_F(TabScanEnv, SequentialScanWithAnAndFilterOverEveryStore) {
  // 3000 rows spread over the three stores (many blocks each), one of
  // them deleted and one inserted by a transaction still open.
  TransCtl *w = start();
  std::set<int64_t> want;
  for (int64_t id = 1; id <= 3000; id++) {
    put(stores_[id % 3], id);
    if (id % 7 == 3 && id % 2 == 1) want.insert(id);
  }
  tx_model->commit_trans(w);
  TransCtl *d = start();
  long long p17 = -1;
  {
    // Row 17 (V 3, W 1) lies in store 2: find it by scanning for it.
    Scope sc;
    SeqScan op(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_ID, 17), nullptr, false, false);
    int32_t len = ws_counter();
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    op.init(ws.data());
    ASSERT_TRUE(op.begin(ws.data()));
    ASSERT_TRUE(op.next(ws.data()));
    ZPVar *v = op_values(&op, ws.data());
    ASSERT_EQ(v[C_NUM].len, 16u) << "the ROWID target";
    std::memcpy(&p17, var_data(&v[C_NUM]), 8);
    EXPECT_FALSE(op.next(ws.data()));
    op.stop(ws.data());
    op.clean(ws.data());
  }
  ASSERT_EQ(delete_heap_row(stores_[2], static_cast<int16_t>((p17 >> 16) & 0xFFFF),
                            static_cast<int16_t>(p17 & 0xFFFF), 0),
            0);
  put(stores_[0], 3001);  // V 5: filtered out either way
  put(stores_[1], 3013);  // V 3, W 1: uncommitted
  TransCtl *r = start();  // a reader beside the open writer

  Scope sc;
  Eval *filter = make_bool_and(mc(), col_eq(C_V, 3), col_eq(C_W, 1));
  SeqScan plain(mc(), &tab_, targets(), C_NUM + 2, filter, nullptr, false, false);
  SeqScan newest(mc(), &tab_, targets(), C_NUM + 2, filter, nullptr, false, true);
  SeqScan residual(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_V, 3), col_eq(C_W, 1), false, false);
  int32_t len = ws_counter();
  std::vector<int64_t> got = ids(&plain, len);
  EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), want) << "the committed rows, the deleted one still seen";
  EXPECT_EQ(got.size(), want.size()) << "each row once";
  got = ids(&residual, len);
  EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), want) << "the same through the residual filter";
  std::set<int64_t> newest_want = want;
  newest_want.erase(17);
  newest_want.insert(3013);
  got = ids(&newest, len);
  EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), newest_want) << "read newest sees both open changes";
  (void)r;
  bind_trans(d);
  tx_model->rollback_trans(d);
}

TEST_F(TabScanEnv, ConstantFalseFilterAndAnEmptyTable) {
  Scope sc;
  ZPVar f{};
  f.len = 1;
  f.flags = VAR_NOTNULL;  // FALSE
  SeqScan off(mc(), &tab_, targets(), C_NUM + 2, make_const_node(mc(), &f, TID_BOOL), nullptr, false, false);
  SeqScan all(mc(), &tab_, targets(), C_NUM + 2, nullptr, nullptr, false, false);
  int32_t len = ws_counter();
  start();
  bool began = true;
  EXPECT_TRUE(ids(&off, len, &began).empty());
  EXPECT_FALSE(began);
  EXPECT_TRUE(ids(&all, len, &began).empty());
  EXPECT_TRUE(began) << "an empty table begins and ends at the first next";
}

// An automatically partitioned table is read through a copy of its
// partition map taken at init under the map's lock: a partition the live
// record gains or loses later does not change the scan.
TEST_F(TabScanEnv, AutomaticPartitionsAsTheyWereAtInit) {
  TransCtl *w = start();
  put(stores_[0], 1);
  put(stores_[2], 2);
  tx_model->commit_trans(w);
  start();
  Scope sc;
  tab_.auto_parti_type = 1;
  SeqScan op(mc(), &tab_, targets(), C_NUM + 2, nullptr, nullptr, false, false);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op.init(ws.data());
  tab_.parti_num = 1;  // the live record changes after init
  std::vector<int64_t> got;
  if (op.begin(ws.data()))
    while (op.next(ws.data())) got.push_back(*reinterpret_cast<const int64_t *>(var_data(&op_values(&op, ws.data())[0])));
  op.stop(ws.data());
  op.clean(ws.data());
  tab_.parti_num = 2;
  tab_.auto_parti_type = 0;
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2}));
}

// Transaction A locks the rows V = 3 through a for-update scan; B's
// for-update scan of the same rows waits until A ends, then returns them,
// while a plain reader is not held up.
TEST_F(TabScanEnv, ForUpdateLocksAreSeenByASecondTransaction) {
  TransCtl *w = start();
  for (int64_t id = 1; id <= 40; id++) put(stores_[id % 3], id);
  tx_model->commit_trans(w);

  Scope sc;
  SeqScan lock_op(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_V, 3), nullptr, true, false);
  SeqScan read_op(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_V, 3), nullptr, false, false);
  int32_t len = ws_counter();
  std::set<int64_t> want = {3, 10, 17, 24, 31, 38};

  TransCtl *a = start();
  std::vector<int64_t> got = ids(&lock_op, len);
  EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), want);
  got = ids(&lock_op, len);
  EXPECT_EQ(got.size(), want.size()) << "rows A holds already are returned again without waiting";

  TxnActor b;
  auto scan_in_b = [&](SeqScan *op) {
    return b.start([&, op] {
      TransCtl *t = curr_thd()->curr_trans;
      t->iso_level = 1;
      tx_model->begin_command(false);
      std::vector<int64_t> r = ids(op, len);
      int n = static_cast<int>(r.size());
      tx_model->commit_trans(t);
      return n;
    });
  };
  std::future<int> reader = scan_in_b(&read_op);
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(test_ms(5000))), std::future_status::ready);
  EXPECT_EQ(reader.get(), 6) << "a plain reader is not held up";
  std::future<int> locker = scan_in_b(&lock_op);
  EXPECT_EQ(locker.wait_for(std::chrono::milliseconds(test_ms(300))), std::future_status::timeout)
      << "B waits for A's row locks";
  bind_trans(a);
  tx_model->commit_trans(a);
  ASSERT_EQ(locker.wait_for(std::chrono::milliseconds(test_ms(10000))), std::future_status::ready);
  EXPECT_EQ(locker.get(), 6);
  b.free_all();
}

// An index over (V, NAME) of the fixture table: one let list, no
// partitions of its own.
class IdxScanEnv : public TabScanEnv {
 protected:
  void SetUp() override {
    TabScanEnv::SetUp();
    if (HasFatalFailure()) return;
    types_[0] = TID_I8;
    types_[1] = TID_CHAR;
    std::memset(static_cast<void *>(xbuf_), 0, sizeof xbuf_);
    for (int i = 0; i < 2; i++) {
      x_.fields[i].field_no = i == 0 ? C_V : C_NAME;
      x_.fields[i].type_id = types_[i];
    }
    x_.db_id = 1;
    x_.table_id = 79;
    x_.index_id = 7;
    x_.index_name = const_cast<char *>("IDX_V_NAME");
    x_.table = &tab_;
    x_.mem = curr_mem();
    x_.key_types = types_;
    x_.key_num = 2;
    x_.valid = IDX_VALID;
    x_.parti_num = 1;
    x_.subparti_num = 1;
    x_.copy_num = 1;
    x_.partis = partis_;
    ASSERT_EQ(open_btidx_parti(&x_, 0, create_gstore(0x10000004FULL, 1, 0, 0, 0)), 1);
  }
  void TearDown() override {
    close_btidx_parti(&x_, 0);
    TabScanEnv::TearDown();
  }
  Eval *cstr(const char *s) {
    ZPVar v{};
    v.len = static_cast<uint32_t>(std::strlen(s));
    v.val.ptr = const_cast<char *>(s);
    v.flags = VAR_NOTNULL | VAR_BYPTR;
    return make_const_node(mc(), &v, TID_CHAR);
  }
  // An equality bound on V, and on NAME when name is given.
  IKey *bound(int64_t v, const char *name) {
    int n = name ? 2 : 1;
    auto *k = static_cast<IKey *>(mc_alloc0(mc(), ikey_size(n)));
    k->num = n;
    ikey_slots(k)[0] = ci8(v);
    if (name) ikey_slots(k)[1] = cstr(name);
    return k;
  }
  BtIdxScan *op(int64_t v, const char *name, Eval *filter = nullptr, bool lock = false) {
    IKey *k = bound(v, name);
    return new (mc_alloc0(mc(), sizeof(BtIdxScan)))
        BtIdxScan(mc(), &x_, targets(), C_NUM + 2, k, k, 1, nullptr, filter, nullptr, lock, false);
  }
  static std::set<int64_t> as_set(const std::vector<int64_t> &v) { return {v.begin(), v.end()}; }

  uint16_t types_[2];
  IdxParti partis_[1] = {};
  alignas(Index) char xbuf_[index_size(2)];  // the index block with its two key entries
  Index &x_ = *reinterpret_cast<Index *>(xbuf_);
};

TEST_F(IdxScanEnv, EqualitySearchReturnsExactlyTheMatchingRows) {
  TransCtl *w = start();
  std::set<int64_t> v3, v3_odd;
  for (int64_t id = 1; id <= 300; id++) {
    put(stores_[id % 3], id, &x_);
    if (id % 7 == 3) v3.insert(id);
    if (id % 7 == 3 && id % 2 == 1) v3_odd.insert(id);
  }
  tx_model->commit_trans(w);
  // Row 17 (V 3) deleted and committed; its entry may outlive it.
  TransCtl *d = start();
  {
    Scope sc;
    SeqScan find(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_ID, 17), nullptr, false, false);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    find.init(ws.data());
    ASSERT_TRUE(find.begin(ws.data()));
    ASSERT_TRUE(find.next(ws.data()));
    long long p = 0;
    std::memcpy(&p, var_data(&op_values(&find, ws.data())[C_NUM]), 8);
    find.stop(ws.data());
    find.clean(ws.data());
    ASSERT_EQ(delete_heap_row(stores_[2], static_cast<int16_t>((p >> 16) & 0xFFFF),
                              static_cast<int16_t>(p & 0xFFFF), 0),
              0);
    delete_btidx(&x_, rec(17), p);
  }
  tx_model->commit_trans(d);
  v3.erase(17);
  v3_odd.erase(17);
  start();

  Scope sc;
  BtIdxScan *by_v = op(3, nullptr);
  BtIdxScan *by_v_name = op(3, "n24");
  BtIdxScan *gone = op(3, "n17");
  BtIdxScan *none = op(9, nullptr);
  BtIdxScan *filtered = op(3, nullptr, col_eq(C_W, 1));
  int32_t len = ws_counter();
  std::vector<int64_t> got = ids(by_v, len);
  EXPECT_EQ(as_set(got), v3) << "one bound key: a prefix of the index key";
  EXPECT_EQ(got.size(), v3.size()) << "each row once";
  EXPECT_EQ(ids(by_v_name, len), (std::vector<int64_t>{24})) << "both key columns";
  bool began = true;
  EXPECT_TRUE(ids(gone, len, &began).empty()) << "a deleted row is not fetched";
  EXPECT_TRUE(ids(none, len, &began).empty());
  EXPECT_FALSE(began) << "no position: begin is false";
  EXPECT_EQ(as_set(ids(filtered, len)), v3_odd) << "the fetch applies the filter";
}

// Rows locked through the index scan hold up another transaction's
// for-update scan until the holder commits.
TEST_F(IdxScanEnv, ForUpdateThroughTheIndexLocksTheRows) {
  TransCtl *w = start();
  for (int64_t id = 1; id <= 40; id++) put(stores_[id % 3], id, &x_);
  tx_model->commit_trans(w);
  Scope sc;
  BtIdxScan *lock_op = op(3, nullptr, nullptr, true);
  SeqScan seq_lock(mc(), &tab_, targets(), C_NUM + 2, col_eq(C_ID, 10), nullptr, true, false);
  int32_t len = ws_counter();
  TransCtl *a = start();
  EXPECT_EQ(as_set(ids(lock_op, len)), (std::set<int64_t>{3, 10, 17, 24, 31, 38}));
  TxnActor b;
  std::future<int> locker = b.start([&] {
    TransCtl *t = curr_thd()->curr_trans;
    t->iso_level = 1;
    tx_model->begin_command(false);
    int n = static_cast<int>(ids(&seq_lock, len).size());
    tx_model->commit_trans(t);
    return n;
  });
  EXPECT_EQ(locker.wait_for(std::chrono::milliseconds(test_ms(300))), std::future_status::timeout)
      << "row 10 is held by A";
  bind_trans(a);
  tx_model->commit_trans(a);
  ASSERT_EQ(locker.wait_for(std::chrono::milliseconds(test_ms(10000))), std::future_status::ready);
  EXPECT_EQ(locker.get(), 1);
  b.free_all();
}

// Stores served by another node raise what the storage scans raise for
// them until the remote storage services exist.
TEST_F(IdxScanEnv, StoresOnAnotherNodeRaise) {
  TransCtl *w = start();
  put(stores_[0], 3, &x_);
  tx_model->commit_trans(w);
  start();
  Scope sc;
  SeqScan seq(mc(), &tab_, targets(), C_NUM + 2, nullptr, nullptr, false, false);
  BtIdxScan *idx = op(3, nullptr);
  int32_t len = ws_counter();
  int saved = my_node_id;
  my_node_id = saved + 1;  // every copy now lies on another node
  for (TabScan *o : {static_cast<TabScan *>(&seq), static_cast<TabScan *>(idx)}) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    int err = 0;
    try {
      o->init(ws.data());
      if (o->begin(ws.data()))
        while (o->next(ws.data())) {
        }
    } catch (const ZPEx &e) {
      err = e.number;
    }
    o->stop(ws.data());
    o->clean(ws.data());
    EXPECT_EQ(err, ERR_NODE_FAILED);
  }
  my_node_id = saved;
}

}  // namespace tabscan_test
