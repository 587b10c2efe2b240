// The B-tree index build over a table's stored rows: the way chosen by the
// row count and the table kind, an index built over a filled table (rows in
// a chain of three stores, one deleted row, one row of a transaction still
// open) answering random range searches with exactly the rows of a
// filtered full scan, the key column list of expression keys, and a table
// without stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog/idx_ddl.h"
#include "catalog/index.h"
#include "catalog/table_row.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/idx_build.h"
#include "executor/idxscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx.h"
#include "storage/expr_iface.h"
#include "storage/heap_row.h"
#include "storage/row_image.h"
#include "storage/tmp_gstore.h"
#include "test_table_fixture.h"

namespace idx_build_test {

using table_test::col;
using table_test::TabDef;

// Columns of the test table: K INTEGER, S VARCHAR(32), N NUMERIC(12,2).
enum { C_K, C_S, C_N, C_NUM };

struct WsScope {  // builds operators from workspace offset 0
  int32_t saved = ws_counter();
  WsScope() { set_ws_counter(0); }
  ~WsScope() { set_ws_counter(saved); }
};


// The positions a bitmap index holds for K = k, over the lets pick_bmplets
// names, in order.
std::vector<long long> bmp_find(Index *x, int32_t k) {
  Key *key = key_alloc(1);
  key->n = 1;
  key_col(key, 0)->type = TID_I4;
  std::memcpy(key_col(key, 0)->val.val.bytes, &k, 4);
  key_col(key, 0)->val.len = 4;
  key_col(key, 0)->val.flags = VAR_NOTNULL;
  int n = 0;
  LetPair *lp = pick_bmplets(x, 0, key, key, n);
  XVector1K<long long> v;
  for (int i = 0; i < n; i++) bmplet_get_rowposs(get_store(lp[i].sto_no), key, key, 1, v);
  std::vector<long long> got;
  for (int i = 0; i < v.count; i++) got.push_back(v[i]);
  v.clear();
  if (lp) mc_free(lp);
  key_free(key);
  std::sort(got.begin(), got.end());
  return got;
}

class IdxBuild : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    for (Index *x : indexes_)
      for (int p = 0; p < idx_parti_count(x); p++) close_btidx_parti(x, p);
    indexes_.clear();
    compute_expr_fn = saved_fn_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    TableEnv::TearDown();
  }
  MemCtx *mc() { return &ctx_->head; }

  Table *make_table(int id, const char *name, bool store = true) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("K"), col("S", "VARCHAR", 32), col("N", "NUMERIC", table_test::num_scale(12, 2))};
    d.create_store = store;
    define_table(d);
    Table *t = load(d);
    EXPECT_NE(t, nullptr);
    return t;
  }

  // A B-tree index of t over the given key columns (a column number, or an
  // expression key reading the columns in refs when given), with one let.
  Index *make_index(Table *t, std::vector<int> keys, std::vector<std::vector<int>> refs = {}) {
    int n = static_cast<int>(keys.size());
    auto *x = static_cast<Index *>(mc_alloc0(mc(), index_size(n)));
    auto *types = static_cast<uint16_t *>(mc_alloc0(mc(), sizeof(uint16_t) * static_cast<size_t>(n)));
    for (int i = 0; i < n; i++) {
      IdxField &f = x->fields[i];
      f.field_no = keys[static_cast<size_t>(i)];
      f.type_id = f.field_no == C_S ? TID_CHAR : TID_I4;
      types[i] = static_cast<uint16_t>(f.type_id);
      if (static_cast<size_t>(i) < refs.size() && !refs[static_cast<size_t>(i)].empty()) {
        f.field_no = 0;
        // any analysed expression and its executable form
        f.func_expr = reinterpret_cast<Expr *>(&x->fields[i]);
        f.func_eval = reinterpret_cast<Eval *>(&x->fields[i]);
        for (int c : refs[static_cast<size_t>(i)]) f.ref_fields[f.ref_num++] = static_cast<int16_t>(c);
      }
    }
    x->db_id = t->db_id;
    x->table_id = t->obj_id;
    x->index_id = 31 + static_cast<uint32_t>(indexes_.size());
    x->index_name = const_cast<char *>("IDX_T");
    x->temp_type = t->temp_type;
    x->table = t;
    x->mem = mc();
    x->key_types = types;
    x->key_num = n;
    x->valid = IDX_VALID;
    x->parti_num = 1;
    x->subparti_num = 1;
    x->copy_num = 1;
    x->partis = static_cast<IdxParti *>(mc_alloc0(mc(), sizeof(IdxParti)));
    uint64_t key = static_cast<uint64_t>(t->db_id) << 32 | static_cast<uint32_t>(t->obj_id);
    EXPECT_EQ(open_btidx_parti(x, 0, create_gstore(key, 1, t->temp_type > 0 ? 1 : 0, 0, 0)), 1);
    indexes_.push_back(x);
    return x;
  }

  static Store *major(uint32_t g) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    return get_store(sto);
  }
  // Inserts the row (k, "s<k>"): a loaded table through the table-row
  // operations, a temporary table of the test's own into the last store of
  // its chain (a full store gets another one behind it). Returns the row
  // position.
  static long long put(Table *t, int32_t k) {
    Record *r = make_record(curr_mem(), C_NUM);
    r->cols[C_K] = i4(k);
    std::string s = "s" + std::to_string(k);
    var_set_bytes(&r->cols[C_S], s.data(), static_cast<uint32_t>(s.size()));
    r->cols[C_S].flags |= VAR_NOTNULL;
    if (t->temp_type == 0) {
      ROWID rid = insert_table_row(t, r, 0);
      mc_free(r);
      return static_cast<long long>(rid.pos);
    }
    Row *row = make_heap_row(curr_mem(), t, r, false);
    ROWID id{};
    for (;;) {
      uint32_t tail = get_tail_gstore(t->gsto_no, nullptr);
      if (tail == 0) tail = t->gsto_no;
      int rc = insert_heap_row(major(tail), row, 10, id, 0);
      if (rc == HEAP_OK) break;
      EXPECT_EQ(rc, HEAP_FULL);
      append_gstore(t->gsto_no, tail, nullptr);
    }
    mc_free(row);
    mc_free(r);
    return static_cast<long long>(id.pos);
  }

  Eval *ci4(int32_t v) {
    ZPVar x = i4(v);
    return make_const_node(mc(), &x, TID_I4);
  }
  IKey *bound(Eval *e) {
    auto *k = static_cast<IKey *>(mc_alloc0(mc(), ikey_size(1)));
    k->num = 1;
    ikey_slots(k)[0] = e;
    return k;
  }

  // Runs op and returns (K, row position) of every row it gives.
  static std::vector<std::pair<int32_t, long long>> rows(TabScan *op, int32_t len) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    std::vector<std::pair<int32_t, long long>> out;
    op->init(ws.data());
    if (op->begin(ws.data()))
      while (op->next(ws.data())) {
        ZPVar *v = op_values(op, ws.data());
        int32_t k = 0;
        long long p = 0;
        std::memcpy(&k, var_data(&v[0]), 4);
        std::memcpy(&p, var_data(&v[1]), 8);
        out.emplace_back(k, p);
      }
    op->stop(ws.data());
    op->clean(ws.data());
    std::sort(out.begin(), out.end());
    return out;
  }
  Eval **targets(Table *t) {
    auto **e = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 2));
    e[0] = make_field_val(mc(), t, C_K, 0, 0);
    e[1] = make_field_val(mc(), t, -3, 0, 0);
    return e;
  }
  std::vector<std::pair<int32_t, long long>> full_scan(Table *t) {
    WsScope sc;
    SeqScan op(mc(), t, targets(t), 2, nullptr, nullptr, false, false);
    return rows(&op, ws_counter());
  }
  // The rows the index gives for K in [lo, hi].
  std::vector<std::pair<int32_t, long long>> range(Index *x, int32_t lo, int32_t hi) {
    WsScope sc;
    IKey *l = bound(ci4(lo));
    IKey *h = bound(ci4(hi));
    auto *op = new (mc_alloc0(mc(), sizeof(BtIdxScan)))
        BtIdxScan(mc(), x, targets(x->table), 2, l, h, 1, nullptr, nullptr, nullptr, false, false);
    auto got = rows(op, ws_counter());
    op->~BtIdxScan();
    return got;
  }

  ComputeExprFn saved_fn_ = nullptr;
  LinkMem *ctx_ = nullptr;
  std::vector<Index *> indexes_;
};

TEST_F(IdxBuild, TheWayFollowsTheRowCountTheNodesAndTheTableKind) {
  Table *t = make_table(2001, "T_WAY");
  struct Case {
    int64_t rows;
    int nodes;
    int temp;
    int way;
  } cases[] = {
      {0, 1, 0, BTIDX_BUILD_ROWS},
      {1048575, 1, 0, BTIDX_BUILD_ROWS},
      {1048576, 1, 0, BTIDX_BUILD_BULK},
      {10, 2, 0, BTIDX_BUILD_BULK},
      {1048576, 1, 1, BTIDX_BUILD_ROWS},
      {5000000, 3, 2, BTIDX_BUILD_ROWS},
  };
  Table copy = *t;
  int saved = clu_node_num;
  for (const Case &c : cases) {
    copy.record_num = c.rows;
    copy.temp_type = c.temp;
    clu_node_num = c.nodes;
    EXPECT_EQ(btidx_build_way(&copy), c.way) << c.rows << " rows, " << c.nodes << " nodes, temp " << c.temp;
  }
  clu_node_num = saved;
}

// Rows over three stores of the chain; row 77 deleted and committed, row
// 3000001 inserted by a transaction still open. The built index (also when
// the statistics call for the bulk way) answers every range with exactly
// the rows of the filtered full scan.
TEST_F(IdxBuild, BuiltIndexAnswersRangesLikeAFilteredFullScan) {
  Table *t = make_table(2002, "T_FILL");
  constexpr int kRows = 12000;
  std::mt19937 rnd(37);
  std::vector<int32_t> keys(kRows);
  for (int i = 0; i < kRows; i++) keys[static_cast<size_t>(i)] = static_cast<int32_t>(rnd() % 5000) - 1000;
  TransCtl *w = begin();
  long long del_pos = -1;
  for (int i = 0; i < kRows; i++) {
    if (i == kRows / 3 || i == 2 * kRows / 3) append_gstore(t->gsto_no, get_tail_gstore(t->gsto_no, nullptr), nullptr);
    long long p = put(t, keys[static_cast<size_t>(i)]);
    if (i == 77) del_pos = p;
  }
  commit(w);
  ASSERT_GE(chain_len(t->gsto_no), 3);
  TransCtl *d = begin();
  const auto dp = static_cast<uint64_t>(del_pos);
  ASSERT_EQ(delete_heap_row(major(row_pos_store(dp)), row_pos_blk(dp), row_pos_slot(dp), 0), 0);
  commit(d);
  TransCtl *open = begin();
  put(t, 3000001);
  TransCtl *ddl = begin();  // the building statement's transaction
  (void)open;

  std::vector<std::pair<int32_t, long long>> all = full_scan(t);
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows - 1)) << "the committed rows";
  Index *by_k = make_index(t, {C_K});
  Index *by_k_bulk = make_index(t, {C_K});
  build_btree_index(by_k, t, false, 0, 0);
  t->record_num = BTIDX_ROWS_LIMIT + 1;
  build_btree_index(by_k_bulk, t, false, 0, 0);
  t->record_num = 0;

  EXPECT_EQ(range(by_k, INT32_MIN, INT32_MAX), all) << "the whole index";
  for (int i = 0; i < 40; i++) {
    int32_t lo = static_cast<int32_t>(rnd() % 5400) - 1200;
    int32_t hi = lo + static_cast<int32_t>(rnd() % (i < 20 ? 30 : 1500));
    std::vector<std::pair<int32_t, long long>> want;
    for (const auto &r : all)
      if (r.first >= lo && r.first <= hi) want.push_back(r);
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    EXPECT_EQ(range(by_k, lo, hi), want);
    EXPECT_EQ(range(by_k_bulk, lo, hi), want);
  }
  commit(ddl);
}

// A temporary table (its rows and index lets in temporary stores of this
// node) is built row by row whatever its statistics say; enough rows that
// its let splits.
TEST_F(IdxBuild, ATemporaryTableIsBuiltRowByRowAndItsLetsSplit) {
  sparse_space(30, SPACE_TEMP, "TMP1", {{64 * kMiB, -1}});
  init_tmp_gstore_mgr();
  Table *perm = make_table(2005, "T_TMP", false);
  Table tt = *perm;
  tt.temp_type = 1;
  tt.record_num = BTIDX_ROWS_LIMIT + 1;
  tt.indexes = nullptr;
  tt.gsto_no = create_gstore(static_cast<uint64_t>(tt.db_id) << 32 | 2005u, 1, 1, 0, 0);
  tt.gsto_nos = &tt.gsto_no;
  ASSERT_TRUE(gsto_is_tmp(tt.gsto_no));
  EXPECT_EQ(btidx_build_way(&tt), BTIDX_BUILD_ROWS);
  constexpr int kRows = 60000;
  TransCtl *w = begin();
  for (int i = 0; i < kRows; i++) put(&tt, static_cast<int32_t>((i * 7919) % 20011));
  commit(w);
  Index *x = make_index(&tt, {C_K, C_S});
  TransCtl *ddl = begin();
  build_btree_index(x, &tt, false, 0, 0);
  EXPECT_GT(x->partis[0].let_num, 1) << "the let split";
  std::vector<std::pair<int32_t, long long>> all = full_scan(&tt);
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(range(x, INT32_MIN, INT32_MAX), all);
  for (int32_t lo : {0, 4999, 10000, 20000}) {
    std::vector<std::pair<int32_t, long long>> want;
    for (const auto &r : all)
      if (r.first >= lo && r.first <= lo + 700) want.push_back(r);
    EXPECT_EQ(range(x, lo, lo + 700), want) << lo;
  }
  commit(ddl);
  // Deleting entries of a temporary index takes effect at once, before any
  // commit, and leaves the other keys.
  TransCtl *del = begin();
  std::vector<std::pair<int32_t, long long>> kept;
  for (const auto &e : all) {
    if (e.first > 700) {
      kept.push_back(e);
      continue;
    }
    Record *r = make_record(curr_mem(), C_NUM);
    r->cols[C_K] = i4(e.first);
    std::string sv = "s" + std::to_string(e.first);
    var_set_bytes(&r->cols[C_S], sv.data(), static_cast<uint32_t>(sv.size()));
    r->cols[C_S].flags |= VAR_NOTNULL;
    delete_btidx(x, r, e.second);
    mc_free(r);
  }
  EXPECT_TRUE(range(x, 0, 700).empty());
  EXPECT_EQ(range(x, INT32_MIN, INT32_MAX), kept);
  commit(del);
}

TEST_F(IdxBuild, KeyColumnListHoldsEachColumnOnceAndExpressionKeysWait) {
  Table *t = make_table(2003, "T_EXPR");
  // Keys: an expression reading (N, K), the column K, an expression
  // reading (S, N, K).
  Index *x = make_index(t, {0, C_K, 0}, {{C_N, C_K}, {}, {C_S, C_N, C_K}});
  int16_t cols[8] = {};
  ASSERT_EQ(btidx_build_cols(x, cols, 8), 3);
  EXPECT_EQ(std::vector<int16_t>(cols, cols + 3), (std::vector<int16_t>{C_N, C_K, C_S}));
  Index *plain = make_index(t, {C_S, C_K, C_S});
  ASSERT_EQ(btidx_build_cols(plain, cols, 8), 2);
  EXPECT_EQ(std::vector<int16_t>(cols, cols + 2), (std::vector<int16_t>{C_S, C_K}));

  TransCtl *w = begin();
  put(t, 5);
  commit(w);
  begin();
  // Without a key evaluator an expression key cannot be built; with one,
  // every row's expression keys are computed by it.
  ComputeKeyExprFn saved = compute_key_expr_fn;
  compute_key_expr_fn = nullptr;
  try {
    build_btree_index(x, t, false, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT) << "expression keys need the key evaluator";
  }
  static int calls;
  calls = 0;
  compute_key_expr_fn = [](Eval *, Record *, const char *, ZPVar *out) {
    calls++;
    const int32_t v = 7;
    out->val.i8 = 0;
    std::memcpy(out->val.bytes, &v, sizeof v);
    out->len = sizeof v;
    out->flags = VAR_NOTNULL;
  };
  EXPECT_NO_THROW(build_btree_index(x, t, false, 0, 0));
  compute_key_expr_fn = saved;
  EXPECT_EQ(calls, 2);  // the one row, two expression keys
}

TEST_F(IdxBuild, ATableWithoutStoresBuildsNothing) {
  Table *t = make_table(2004, "T_EMPTY", false);
  ASSERT_EQ(t->gsto_no, 0u);
  Index *x = make_index(t, {C_K});
  begin();
  EXPECT_NO_THROW(build_btree_index(x, t, true, 4, 2));
  EXPECT_TRUE(range(x, INT32_MIN, INT32_MAX).empty());
}

// A bitmap index over K built row by row and in bulk (the statistics set to
// 1,048,576 rows, then checkpointed) from rows in three stores, one deleted and one of a
// transaction still open: for every key both give the positions of the
// filtered full scan, in order. Keys repeat, so runs hold several bits.
TEST_F(IdxBuild, BitmapBuildsRowByRowAndInBulkMatchTheFullScan) {
  Table *t = make_table(2006, "T_BMP");
  constexpr int kRows = 9000;
  std::mt19937 rnd(41);
  TransCtl *w = begin();
  long long del_pos = -1;
  for (int i = 0; i < kRows; i++) {
    if (i == kRows / 3 || i == 2 * kRows / 3) append_gstore(t->gsto_no, get_tail_gstore(t->gsto_no, nullptr), nullptr);
    long long p = put(t, static_cast<int32_t>(rnd() % 7));
    if (i == 77) del_pos = p;
  }
  commit(w);
  TransCtl *d = begin();
  const auto dp = static_cast<uint64_t>(del_pos);
  ASSERT_EQ(delete_heap_row(major(row_pos_store(dp)), row_pos_blk(dp), row_pos_slot(dp), 0), 0);
  commit(d);
  TransCtl *open = begin();
  put(t, 3);
  TransCtl *ddl = begin();
  (void)open;
  std::vector<std::pair<int32_t, long long>> all = full_scan(t);
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows - 1));

  auto bitmap = [&](bool bulk) {
    Index *x = make_index(t, {C_K});
    close_btidx_parti(x, 0);
    x->index_type = IDX_BITMAP;
    uint64_t key = static_cast<uint64_t>(t->db_id) << 32 | static_cast<uint32_t>(t->obj_id);
    EXPECT_EQ(open_bmpidx_parti(x, 0, create_gstore(key, 1, 0, 0, 0)), 1);
    t->record_num = bulk ? 1048576 : 1048575;
    EXPECT_EQ(bmpidx_build_way(t), bulk ? BMPIDX_BUILD_BULK : BMPIDX_BUILD_ROWS);
    try {
      build_index(x, t, false, 0, 0);  // in bulk with the checkpoint that makes the lets durable
    } catch (const ZPEx &e) {
      ADD_FAILURE() << (bulk ? "bulk" : "rows") << " build raised " << e.number << ": " << curr_thd()->err_msg;
    }
    t->record_num = 0;
    EXPECT_EQ(open_bmpidx_parti(x, 0, x->partis[0].head_gsto), 1);
    return x;
  };
  Index *rows_x = bitmap(false);
  Index *bulk_x = bitmap(true);
  for (int32_t k = -1; k <= 7; k++) {
    std::vector<long long> want;
    for (const auto &r : all)
      if (r.first == k) want.push_back(r.second);
    std::sort(want.begin(), want.end());
    for (Index *x : {rows_x, bulk_x}) {
      std::vector<long long> got = bmp_find(x, k);
      // Positions of rows no scan sees (deleted, uncommitted) stay in the
      // index; readers judge them by their rows.
      std::vector<long long> seen;
      std::set_intersection(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(seen));
      EXPECT_EQ(seen, want) << "key " << k << (x == bulk_x ? " bulk" : " rows");
      EXPECT_LE(got.size(), want.size() + 2) << k;
    }
  }
  commit(ddl);
}

// A bitmap index of a temporary table (its lets in temporary stores of this
// node) is built row by row whatever its statistics say; its let splits on
// this node, and its deletions take effect at once.
TEST_F(IdxBuild, ATemporaryBitmapIndexSplitsItsLetsAndDeletesAtOnce) {
  sparse_space(30, SPACE_TEMP, "TMP1", {{64 * kMiB, -1}});
  init_tmp_gstore_mgr();
  Table *perm = make_table(2007, "T_TBMP", false);
  Table tt = *perm;
  tt.temp_type = 1;
  tt.record_num = 1048576;
  tt.indexes = nullptr;
  tt.gsto_no = create_gstore(static_cast<uint64_t>(tt.db_id) << 32 | 2007u, 1, 1, 0, 0);
  tt.gsto_nos = &tt.gsto_no;
  EXPECT_EQ(bmpidx_build_way(&tt), BMPIDX_BUILD_ROWS);
  constexpr int kRows = 60000;
  TransCtl *w = begin();
  for (int i = 0; i < kRows; i++) put(&tt, static_cast<int32_t>((i * 7919) % 20011));
  commit(w);
  Index *x = make_index(&tt, {C_K});
  close_btidx_parti(x, 0);
  x->index_type = IDX_BITMAP;
  const uint32_t head = create_gstore(static_cast<uint64_t>(tt.db_id) << 32 | 2007u, 1, 1, 0, 0);
  ASSERT_TRUE(gsto_is_tmp(head));
  ASSERT_EQ(open_bmpidx_parti(x, 0, head), 1);
  TransCtl *ddl = begin();
  build_bitmap_index(x, &tt, false, 0, 0);
  EXPECT_GT(x->partis[0].let_num, 1) << "the let split";
  std::vector<std::pair<int32_t, long long>> all = full_scan(&tt);
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
  auto want = [&](int32_t k) {
    std::vector<long long> out;
    for (const auto &r : all)
      if (r.first == k) out.push_back(r.second);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int32_t k : {0, 1, 700, 4999, 10000, 15007, 20010}) EXPECT_EQ(bmp_find(x, k), want(k)) << k;
  commit(ddl);
  TransCtl *del = begin();
  for (const auto &e : all) {
    if (e.first > 700) continue;
    Record *r = make_record(curr_mem(), C_NUM);
    r->cols[C_K] = i4(e.first);
    delete_bmpidx(x, r, e.second);
    mc_free(r);
  }
  for (int32_t k : {0, 1, 700}) EXPECT_TRUE(bmp_find(x, k).empty()) << k;
  for (int32_t k : {701, 10000, 20010}) EXPECT_EQ(bmp_find(x, k), want(k)) << k;
  commit(del);
}

}  // namespace idx_build_test
