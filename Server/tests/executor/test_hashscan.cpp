// The hash-cache lookup over a real cached table T(K BIGINT, V BIGINT)
// whose cache is built by the catalog's builder: an empty bucket, two keys
// of one 32-bit hash told apart by the residual filter, an INTEGER key
// against the BIGINT column, a NULL key, the sequential scan read when the
// cache is gone at begin, a drop while a lookup reads the cache, and the
// one local worker of the parallel run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "catalog/tab_hcache.h"
#include "catalog/table.h"
#include "ej_recorder.h"
#include "executor/cat_exec.h"
#include "executor/expr_build.h"
#include "executor/hashscan.h"
#include "executor/prun.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace hashscan_test {

enum { C_K, C_V, C_NUM };

void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  std::memcpy(v->val.bytes, &x, 8);
  v->len = 8;
  v->flags = VAR_NOTNULL;
}
int64_t get_i8(const ZPVar *v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(v), 8);
  return x;
}
uint32_t hash_i8(int64_t k) { return static_cast<uint32_t>(tag_hash(0, &k, 8)); }

// Two different BIGINT keys whose 8-byte images have the same tag_hash:
// over words lo, hi it is lo x 37 XOR hi, so (1, 0) and (0, 37) meet.
std::pair<int64_t, int64_t> colliding_keys() { return {1, int64_t{37} << 32}; }

using Rows = std::vector<std::pair<int64_t, int64_t>>;

class HashScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    install_cat_exec_calls();
    types_once();
    init_sga_mgr(64);
    saved_retry_ = tabscan_retry_ms;
    tabscan_retry_ms = 0;
    const char *names[] = {"K", "V"};
    for (int i = 0; i < C_NUM; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[TID_I8];
    }
    tab_.db_id = 1;
    tab_.obj_id = 83;
    tab_.name = const_cast<char *>("T");
    tab_.obj_type = 5;
    tab_.field_num = C_NUM;
    tab_.fields = fields_;
    tab_.parti_type = 1;
    tab_.parti_num = 1;
    tab_.subparti_num = 1;
    parti_name_ = const_cast<char *>("P1");
    tab_.parti_names = &parti_name_;
    head_ = create_gstore(0x100000053ULL, 1, 0, 0, 0);
    tab_.gsto_nos = &head_;
    tab_mem_ = create_link_mem(curr_mem(), false);
    tab_.mem = &tab_mem_->head;
    tab_.row_cache.ring.prev = tab_.row_cache.ring.next = &tab_.row_cache.ring;
    init_link_mem(&tab_.row_cache.large, false, tab_.mem);
    init_link_mem(&tab_.row_cache.own, false, tab_.mem);
    tab_.hash_key_num = 1;
    tab_.hash_keys = &key_col_;
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    set_ws_counter(0);
  }
  void TearDown() override {
    drop_tab_hash_cache(&tab_);
    set_ws_counter(ws_saved_);
    tabscan_retry_ms = saved_retry_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    if (tab_mem_) destroy_mem_ctx(&tab_mem_->head);
    UndoEnv::TearDown();
  }

  // T's one store.
  Store *store() {
    GStore g{};
    EXPECT_TRUE(get_gstore(head_, g));
    return get_store(g.store_no[0]);
  }
  // Inserts (k, v) into T in the bound transaction; the row's position.
  uint64_t put(int64_t k, int64_t v) {
    Record *r = make_record(curr_mem(), C_NUM);
    set_i8(&r->cols[C_K], k);
    set_i8(&r->cols[C_V], v);
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(store(), row, 0, rid, 0), 0);
    return rid.pos;
  }
  // Binds a new transaction and begins its command.
  TransCtl *start() {
    TransCtl *t = block();
    bind_trans(t);
    tx_model->begin_command(false);
    return t;
  }

  // Commits the rows into T and builds its cache over K.
  void cached(const Rows &rows) {
    TransCtl *w = start();
    for (const auto &[k, v] : rows) put(k, v);
    tx_model->commit_trans(w);
    start();
    build_tab_hash_cache(&tab_);
    ASSERT_NE(tab_.hash_buckets, nullptr);
  }
  // The rows of K = k through a lookup with its residual filter, sorted.
  Rows find(int64_t k) {
    Rows got = drain(lookup(ci8(k), &k));
    std::sort(got.begin(), got.end());
    return got;
  }

  MemCtx *mc() { return &ctx_->head; }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
    return make_const_node(mc(), &v, TID_I8);
  }
  Eval *ci4(int32_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 4);
    v.len = 4;
    v.flags = VAR_NOTNULL;
    return make_const_node(mc(), &v, TID_I4);
  }
  Eval *cnull() {
    ZPVar v{};
    return make_const_node(mc(), &v, TID_I8);
  }

  // A lookup of T by key value kv; with a residual filter K = match over
  // the operator's own output (as the planner binds it).
  HashScan *lookup(Eval *kv, const int64_t *match = nullptr) {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * C_NUM));
    t[C_K] = make_field_val(mc(), &tab_, C_K, 0, 0);
    t[C_V] = make_field_val(mc(), &tab_, C_V, 0, 0);
    auto *key = static_cast<IKey *>(mc_alloc0(mc(), ikey_size(1)));
    key->num = 1;
    ikey_slots(key)[0] = kv;
    auto *op = new (mc_alloc0(mc(), sizeof(HashScan))) HashScan(mc(), &tab_, t, C_NUM, key, nullptr, 1, 1);
    if (match != nullptr) {
      Operator *eq = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
      EXPECT_NE(eq, nullptr);
      op->set_residual(make_oper_node(mc(), eq, make_scan_data(mc(), op, C_K, TID_I8), ci8(*match), nullptr));
    }
    return op;
  }

  // One execution: begin's answer and the (K, V) rows; between begin and
  // the first next, between_fn runs when given.
  template <class F>
  static Rows drain(Scan *op, bool *began, F between_fn) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    Rows out;
    op->init(ws.data());
    const bool b = op->begin(ws.data());
    if (began) *began = b;
    between_fn();
    if (b)
      while (op->next(ws.data())) {
        const ZPVar *v = op_values(op, ws.data());
        out.emplace_back(get_i8(&v[C_K]), get_i8(&v[C_V]));
      }
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  static Rows drain(Scan *op, bool *began = nullptr) {
    return drain(op, began, [] {});
  }

  Field fields_[C_NUM];
  Table tab_{};
  char *parti_name_ = nullptr;
  uint32_t head_ = 0;
  int32_t key_col_ = C_K;
  LinkMem *tab_mem_ = nullptr;
  LinkMem *ctx_ = nullptr;
  int32_t ws_saved_ = 0;
  int saved_retry_ = 100;
};

TEST_F(HashScanEnv, EmptyBucketEndsAtBegin) {
  cached({{1, 10}, {2, 20}, {3, 30}});
  int64_t absent = 99;
  while (tab_.hash_buckets[hash_i8(absent) & HCACHE_MASK] != nullptr) absent++;
  bool began = true;
  EXPECT_TRUE(drain(lookup(ci8(absent)), &began).empty());
  EXPECT_FALSE(began);
  EXPECT_EQ(drain(lookup(ci8(2))), (Rows{{2, 20}}));
}

// Both rows of a shared hash reach the residual filter, which keeps the
// row of the key looked up; repeated keys come newest first.
TEST_F(HashScanEnv, ResidualFilterDropsOtherKeyOfSameHash) {
  const auto [a, b] = colliding_keys();
  ASSERT_EQ(hash_i8(a), hash_i8(b));
  cached({{a, 1}, {b, 2}, {a, 3}});
  EXPECT_EQ(drain(lookup(ci8(a))).size(), 3u) << "without a residual filter every entry of the hash is a row";
  EXPECT_EQ(drain(lookup(ci8(a), &a)), (Rows{{a, 3}, {a, 1}}));
  EXPECT_EQ(drain(lookup(ci8(b), &b)), (Rows{{b, 2}}));
}

// The key is cast to the column's type: INTEGER 7 hashes as the 8 bytes
// of the BIGINT column's 7. A NULL key matches nothing, not the NULL-key
// bucket.
TEST_F(HashScanEnv, KeysTakeTheColumnType) {
  cached({{7, 70}, {8, 80}});
  const int64_t seven = 7;
  EXPECT_EQ(drain(lookup(ci4(7), &seven)), (Rows{{7, 70}}));
  bool began = true;
  EXPECT_TRUE(drain(lookup(cnull()), &began).empty());
  EXPECT_FALSE(began);
}

// A cache dropped after the plan was made: begin reads the table through
// the residual filter instead, with the rows the cache gave.
TEST_F(HashScanEnv, DroppedCacheFallsBackToSequentialScan) {
  cached({{3, 30}, {4, 40}, {3, 31}, {5, 50}});
  const int64_t three = 3;
  HashScan *op = lookup(ci8(3), &three);
  Rows from_cache = drain(op);
  std::sort(from_cache.begin(), from_cache.end());
  EXPECT_EQ(from_cache, (Rows{{3, 30}, {3, 31}}));
  drop_tab_hash_cache(&tab_);
  ASSERT_EQ(tab_.hash_buckets, nullptr);
  bool began = false;
  Rows from_table = drain(op, &began);
  EXPECT_TRUE(began);
  std::sort(from_table.begin(), from_table.end());
  EXPECT_EQ(from_table, from_cache);
  // Begun again within one execution (an inner input's rescan): the same
  // rows again.
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_TRUE(op->begin(ws.data()));
    int n = 0;
    while (op->next(ws.data())) n++;
    EXPECT_EQ(n, 2) << "pass " << pass;
  }
  op->stop(ws.data());
  op->clean(ws.data());
}

// A drop while a lookup reads the cache only detaches it: the rows stay
// readable until the lookup ends, which frees it; later lookups read the
// table.
TEST_F(HashScanEnv, DropWhileReadingFreesAtStop) {
  std::vector<std::pair<int64_t, int64_t>> rows;
  for (int64_t i = 0; i < 200; i++) rows.emplace_back(i % 4, i);
  cached(rows);
  const int64_t two = 2;
  HashScan *op = lookup(ci8(2), &two);
  Rows got = drain(op, nullptr, [&] {
    drop_tab_hash_cache(&tab_);
    EXPECT_EQ(tab_.hash_buckets, nullptr);
    EXPECT_NE(tab_.hash_retired, nullptr) << "still pinned";
  });
  EXPECT_EQ(got.size(), 50u);
  for (const auto &r : got) EXPECT_EQ(r.second % 4, 2);
  EXPECT_EQ(tab_.hash_retired, nullptr) << "freed by the last reader";
  EXPECT_EQ(tab_.hash_readers, 0);
  EXPECT_EQ(drain(op).size(), 50u);
}

// A lookup that reached its end of data gives its pin back without waiting
// for stop (a cursor left open past its last row), so a cache dropped while
// it read is freed then; a begin again reads the table.
TEST_F(HashScanEnv, EndOfDataGivesThePinBack) {
  cached({{1, 10}, {2, 20}, {1, 11}});
  const int64_t one = 1;
  HashScan *op = lookup(ci8(1), &one);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  drop_tab_hash_cache(&tab_);
  EXPECT_NE(tab_.hash_retired, nullptr) << "still pinned while reading";
  int n = 0;
  while (op->next(ws.data())) n++;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(tab_.hash_readers, 0);
  EXPECT_EQ(tab_.hash_retired, nullptr) << "freed at the end of data";
  ASSERT_TRUE(op->begin(ws.data()));
  n = 0;
  while (op->next(ws.data())) n++;
  EXPECT_EQ(n, 2) << "read from the table";
  op->stop(ws.data());
  op->clean(ws.data());
}

// A build while another transaction has changes open on T would show its
// uncommitted rows to every reader: T stays without a cache, and lookups
// read the table as the reader sees it. Once the writer has committed, the
// next build takes its rows; a writer that ends before the build leaves
// nothing to wait for.
TEST_F(HashScanEnv, OpenChangesLeaveTheTableWithoutCache) {
  TransCtl *w0 = start();
  put(1, 10);
  const uint64_t two = put(2, 20);
  tx_model->commit_trans(w0);

  TransCtl *w = start();
  put(3, 30);
  ASSERT_EQ(delete_heap_row(store(), row_pos_blk(two), row_pos_slot(two), 0), 0);
  start();
  build_tab_hash_cache(&tab_);
  EXPECT_EQ(tab_.hash_buckets, nullptr) << "built over an open insert and delete";
  EXPECT_TRUE(find(3).empty()) << "the open insert";
  EXPECT_EQ(find(2), (Rows{{2, 20}})) << "the row of the open delete";

  bind_trans(w);
  tx_model->commit_trans(w);
  start();
  build_tab_hash_cache(&tab_);
  ASSERT_NE(tab_.hash_buckets, nullptr);
  EXPECT_EQ(find(3), (Rows{{3, 30}}));
  EXPECT_TRUE(find(2).empty());
  EXPECT_EQ(find(1), (Rows{{1, 10}}));
}

TEST_F(HashScanEnv, ParallelRunMakesOneLocalWorker) {
  ej_mock::EjRecorder rec;
  HashScan *op = lookup(ci8(1));
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  XVector<EjeNode> start, producers;
  PE pes[2] = {{1, 0}, {1, 1}};
  EXPECT_EQ(op->run(ws.data(), 9, 2, pes, 7, no_pe(), DIST_ONE, 0, nullptr, start, &producers), 1);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].call, "rpc_cre_hashscan_ej");
  EXPECT_EQ(rec.calls[0].req.pe.node, local_pe().node);
  EXPECT_EQ(rec.calls[0].req.parent_step, 7);
  EXPECT_EQ(rec.calls[0].ptr("hash_key"), op->key);
  ASSERT_EQ(start.count, 1);
  ASSERT_EQ(producers.count, 1);
  EXPECT_EQ(start[0].node, local_pe().node);
  EXPECT_EQ(start[0].step, op->step_no);
  start.clear();
  producers.clear();
}

}  // namespace hashscan_test
