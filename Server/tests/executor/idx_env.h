// The fixture of the index-scan tests: a partitioned table with two
// B-tree indexes over real heap and index stores, rows put into them
// directly, and the helpers that build and run index scans over it.
#pragma once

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

namespace idxscan_test {

// Builds a table of three partitions with two B-tree indexes over real stores, then fills it,
// scans it and works out the expected ids. Rows go in through fill, which writes each one to a
// heap store first and then to the indexes under the position the heap gave it, noting its V on
// the side. A test builds its scan inside a Scope, passes the resulting workspace counter to ids,
// and compares the bag of returned ids with ids_where. Expressions and scans live in one memory
// context that TearDown destroys, and the process-wide hooks that SetUp replaces are put back
// there too.
inline void env_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    // The thread is detached and runs on past the test that started it, which is one reason this
    // block may run only once per process.
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

// Columns of the fixture table: ID BIGINT, V BIGINT, W BIGINT, NAME CHAR.
enum { C_ID, C_V, C_W, C_NAME, C_NUM };
// pnames_ lists exactly this many names, and the xp bounds and the spread of rows in fill are
// computed from it.
constexpr int kParts = 3;

// Starting from zero makes ws_counter(), read after the operators are built, the workspace length
// that ids needs for them. The member initializer saves the old value before the constructor body
// resets it.
struct Scope {  // restores the thread's workspace counter
  int32_t saved = ws_counter();
  Scope() { set_ws_counter(0); }
  ~Scope() { set_ws_counter(saved); }
};

// A table of three partitions (P0, P1, P2; rows are put into its stores
// directly) with two indexes:
// - xv: (V, NAME), not partitioned, one let;
// - xp: (V), partitioned like the table by range of V (V < 2, V < 4, V < 6),
//   one let per partition; only rows with V below 6 go into it.
class IdxEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before going on.
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    env_once();
    init_sga_mgr(64);  // the index join's row store
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    saved_rand_ = enable_btidx_rand_scan;
    ctx_ = create_link_mem(curr_mem(), false);
    const char *names[] = {"ID", "V", "W", "NAME"};
    int tids[] = {TID_I8, TID_I8, TID_I8, TID_CHAR};
    // names and tids are indexed by the C_ constants, so a new column must take the same place in
    // all three.
    for (int i = 0; i < C_NUM; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
    }
    tab_.db_id = 1;
    tab_.obj_id = 81;
    tab_.name = const_cast<char *>("T");
    tab_.field_num = C_NUM;
    tab_.fields = fields_;
    tab_.parti_type = PARTI_RANGE;
    tab_.parti_num = kParts;
    tab_.subparti_num = 1;
    tab_.parti_names = pnames_;
    for (int i = 0; i < kParts; i++) {
      gstos_[i] = create_gstore(0x100000051ULL, 1, 0, 0, 0);
      ASSERT_NE(gstos_[i], 0u);
      // Stores are pushed in partition order, so stores_[i] is the heap of partition i.
      stores_.push_back(store_of(gstos_[i]));
    }
    tab_.gsto_nos = gstos_;

    // The types must be set before init_index, which copies them into the key fields and also
    // keeps the pointer to the array.
    vtypes_[0] = TID_I8;
    vtypes_[1] = TID_CHAR;
    init_index(xv_, 7, "IDX_V_NAME", 2, vtypes_, xv_partis_);
    // Set after init_index, which zeroes the whole index.
    xv_.fields[0].field_no = C_V;
    xv_.fields[1].field_no = C_NAME;
    ASSERT_EQ(open_btidx_parti(&xv_, 0, create_gstore(0x100000051ULL, 1, 0, 0, 0)), 1);

    ptypes_[0] = TID_I8;
    init_index(xp_, 8, "IDX_P", 1, ptypes_, xp_partis_);
    xp_.fields[0].field_no = C_V;
    xp_.is_local = true;
    xp_.keys_lead_parti = 1;
    xp_.parti_type = PARTI_RANGE;
    // Replaces the single partition that init_index sets.
    xp_.parti_num = kParts;
    xp_.parti_key_num = 1;
    xp_.parti_keys = pkeys_;
    xp_.parti_names = pnames_;
    for (int i = 0; i < kParts; i++) {
      Key *k = key_alloc(1);
      k->n = 1;
      key_col(k, 0)->type = TID_I8;
      // The upper bounds are exclusive: 2, 4 and 6. V = 3 belongs to P1, and V = 6 lies beyond the
      // last bound.
      set_i8(&key_col(k, 0)->val, 2 * (i + 1));
      pvals_[i] = k;
    }
    xp_.parti_vals = pvals_;
    for (int i = 0; i < kParts; i++)
      ASSERT_EQ(open_btidx_parti(&xp_, i, create_gstore(0x100000051ULL, 1, 0, 0, 0)), 1);
    // A full let splits; the split finds the open index by its ids.
    current_ = this;
    saved_find_ = btidx_find_index;
    // A lambda used as a plain function pointer cannot capture, so it reaches the fixture through
    // the static current_. The ids must match those given to init_index; any other id yields
    // nullptr.
    btidx_find_index = [](int, int, int id) -> Index * {
      return id == 7 ? &current_->xv_ : id == 8 ? &current_->xp_ : nullptr;
    };
  }
  void TearDown() override {
    btidx_find_index = saved_find_;
    current_ = nullptr;
    close_btidx_parti(&xv_, 0);
    for (int i = 0; i < kParts; i++) close_btidx_parti(&xp_, i);
    // The bound keys come from key_alloc and not from ctx_, so they are freed one by one.
    for (Key *k : pvals_) key_free(k);
    enable_btidx_rand_scan = saved_rand_;
    compute_expr_fn = saved_fn_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  // x must refer to a buffer of index_size(2) bytes, since that many are cleared; n may therefore
  // be at most 2. The name, types and partis are kept as pointers and must outlive the index.
  void init_index(Index &x, uint32_t id, const char *name, int n, uint16_t *types, IdxParti *partis) {
    std::memset(static_cast<void *>(&x), 0, index_size(2));
    for (int i = 0; i < n; i++) x.fields[i].type_id = types[i];
    x.db_id = 1;
    x.table_id = 81;
    x.index_id = id;
    x.index_name = const_cast<char *>(name);
    x.table = &tab_;
    x.mem = curr_mem();
    x.key_types = types;
    x.key_num = n;
    x.valid = IDX_VALID;
    x.parti_num = 1;
    x.subparti_num = 1;
    x.copy_num = 1;
    x.partis = partis;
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
  // The flag matters as much as the bytes: a zeroed ZPVar without VAR_NOTNULL reads as NULL.
  static void set_i8(ZPVar *v, int64_t x) {
    *v = ZPVar{};
    std::memcpy(v->val.bytes, &x, 8);
    v->len = 8;
    v->flags = VAR_NOTNULL;
  }
  // The result depends only on id, v and w_set_, so put can call it repeatedly and get equal rows
  // for the heap and both indexes. Id 5 with v 1 gives (5, 1, 1, "n5"). An override in w_set_ must
  // be there before the row is put.
  Record *rec(int64_t id, int64_t v) {
    Record *r = make_record(curr_mem(), C_NUM);
    set_i8(&r->cols[C_ID], id);
    set_i8(&r->cols[C_V], v);
    auto w = w_set_.find(id);
    if (w == w_set_.end()) set_i8(&r->cols[C_W], id % 2);
    else if (w->second) set_i8(&r->cols[C_W], *w->second);
    else r->cols[C_W] = ZPVar{};  // NULL
    std::string name = "n" + std::to_string(id);
    var_set_bytes(&r->cols[C_NAME], name.data(), static_cast<uint32_t>(name.size()));
    return r;
  }
  // Inserts row (id, v) into store s and into both indexes (xp only when v
  // is below 6), committed.
  void put(Store *s, int64_t id, int64_t v) {
    // The heap insert comes first because it fills rid, whose position the index entries carry.
    Row *row = make_heap_row(curr_mem(), rec(id, v), false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(s, row, 0, rid, 0), 0);
    insert_btidx(&xv_, rec(id, v), static_cast<long long>(rid.pos), false);
    if (v < 6) insert_btidx(&xp_, rec(id, v), static_cast<long long>(rid.pos), false);
    // Keyed by id, so ids must be distinct: a second put of the same id would overwrite the V
    // noted for the first row.
    v_of_[id] = v;
    store_of_[id] = s;
  }
  // Rows 1..n with V = vfn(id), spread over the stores by id.
  template <class F>
  void fill(int64_t n, F vfn) {
    TransCtl *w = start();
    // The heap store follows the id, not V: id 1 with V = 5 goes to stores_[1], though its xp
    // entry belongs to P2.
    for (int64_t id = 1; id <= n; id++) put(stores_[static_cast<size_t>(id % kParts)], id, vfn(id));
    tx_model->commit_trans(w);
    // Opens a new transaction after the commit, so the scans that follow run in one begun after
    // the rows were committed.
    start();
  }

  MemCtx *mc() { return &ctx_->head; }
  Eval *col(int c) { return make_field_val(mc(), &tab_, c, 0, 0); }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
    return make_const_node(mc(), &v, TID_I8);
  }
  Eval *cbool(bool b) {
    ZPVar v{};
    v.val.bytes[0] = b ? 1 : 0;
    v.len = 1;
    v.flags = VAR_NOTNULL;
    return make_const_node(mc(), &v, TID_BOOL);
  }
  Eval *eq(Eval *a, Eval *b) {
    Operator *op = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(mc(), op, a, b, nullptr);
  }
  // Targets follow the table's column order, which puts ID at target 0, where ids reads it.
  Eval **targets() {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * C_NUM));
    for (int i = 0; i < C_NUM; i++) t[i] = col(i);
    return t;
  }
  // nranges ranges over the first n key columns: [lo i, hi i] on the first
  // column (a missing bound stays open); the other columns open.
  void ranges(int ncols, const std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> &r,
              IKey **low, IKey **high) {
    // Every bound starts open and only slot 0 is filled: {{2, 3}, {5, nullopt}} gives V from 2 to
    // 3 and V from 5 up.
    ikey_open_ranges(mc(), static_cast<int>(r.size()), ncols, low, high);
    for (size_t i = 0; i < r.size(); i++) {
      if (r[i].first) ikey_slots(ikey_at(*low, static_cast<int>(i)))[0] = ci8(*r[i].first);
      if (r[i].second) ikey_slots(ikey_at(*high, static_cast<int>(i)))[0] = ci8(*r[i].second);
    }
  }
  BtIdxScan *planner_scan(Index *x, const std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> &r,
                          PartiClip *clip = nullptr, Eval *filter = nullptr, bool lock = false) {
    IKey *lo = nullptr, *hi = nullptr;
    // Ranges cover all key columns of the index, so on xv the NAME part stays open.
    ranges(x->key_num, r, &lo, &hi);
    return new (mc_alloc0(mc(), sizeof(BtIdxScan)))
        BtIdxScan(mc(), x, targets(), C_NUM, nullptr, nullptr, 0, nullptr, nullptr, 0, clip, lo, hi,
                  static_cast<int>(r.size()), nullptr, filter, nullptr, lock, false, 1, 1);
  }
  PartiClip *clip_of(std::vector<const char *> names) {
    auto *c = static_cast<PartiClip *>(mc_alloc0(mc(), sizeof(PartiClip)));
    c->kind = 0;
    // The list holds the name pointers themselves, so the strings must outlive the clause;
    // literals do.
    for (const char *n : names) c->names = lappend(c->names, const_cast<char *>(n));
    return c;
  }

  static int64_t i8_of(const ZPVar *v) {
    int64_t x = 0;
    std::memcpy(&x, var_data(v), 8);
    return x;
  }
  // Runs op over a fresh workspace; the ids (target 0) in order.
  static std::vector<int64_t> ids(Scan *op, int32_t ws_len, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_len) + 8, 0);
    std::vector<int64_t> out;
    op->init(ws.data());
    bool b = op->begin(ws.data());
    // Lets a test tell a begin that returned false from a scan that began and then gave no rows.
    if (began) *began = b;
    if (b)
      while (op->next(ws.data())) out.push_back(i8_of(&op_values(op, ws.data())[0]));
    // stop and clean run even when begin returned false.
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  std::multiset<int64_t> ids_where(bool (*pred)(int64_t v)) const {
    std::multiset<int64_t> s;
    for (auto &[id, v] : v_of_)
      if (pred(v)) s.insert(id);
    return s;
  }
  // Drops the order but keeps repeats, so a row delivered twice still fails the comparison: {3, 1,
  // 3} differs from {1, 3}.
  static std::multiset<int64_t> bag(const std::vector<int64_t> &v) { return {v.begin(), v.end()}; }

  static inline IdxEnv *current_ = nullptr;
  Index *(*saved_find_)(int, int, int) = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  bool saved_rand_ = true;
  LinkMem *ctx_ = nullptr;
  Field fields_[C_NUM];
  Table tab_{};
  uint32_t gstos_[kParts] = {};
  char p0_[3] = "P0", p1_[3] = "P1", p2_[3] = "P2";
  char *pnames_[kParts] = {p0_, p1_, p2_};
  int32_t pkeys_[1] = {C_V};
  Key *pvals_[kParts] = {};
  std::vector<Store *> stores_;
  std::map<int64_t, int64_t> v_of_;
  std::map<int64_t, Store *> store_of_;
  std::map<int64_t, std::optional<int64_t>> w_set_;  // W of a row where not id % 2 (nullopt: NULL)
  uint16_t vtypes_[2] = {};
  uint16_t ptypes_[1] = {};
  IdxParti xv_partis_[1] = {};
  IdxParti xp_partis_[kParts] = {};
  // Raw storage, because an index with two key fields takes index_size(2) bytes; xv_ and xp_ are
  // views of these buffers and hold nothing usable until init_index has run.
  alignas(Index) char xv_buf_[index_size(2)] = {};
  alignas(Index) char xp_buf_[index_size(2)] = {};
  Index &xv_ = *reinterpret_cast<Index *>(xv_buf_);
  Index &xp_ = *reinterpret_cast<Index *>(xp_buf_);
};

}  // namespace idxscan_test
