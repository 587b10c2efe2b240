// B-tree index build: see idx_build.h.
#include "executor/idx_build.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "catalog/ftidx_iface.h"
#include "catalog/index.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/idx_merge.h"
#include "executor/isrcscan.h"
#include "executor/scan.h"
#include "executor/uscan.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/bmpidx.h"
#include "storage/btidx.h"
#include "storage/btkey_sort.h"
#include "storage/btlet.h"
#include "storage/rtidx.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "frame/thd.h"

namespace {

int parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int subparti_count(const Table *t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }

bool is_expr_key(const IdxField &f) { return f.func_expr != nullptr || f.func_eval != nullptr; }

// The build's own memory: every expression, the record and the workspace
// live in it and go with it, also when an error passes through.
class BuildMem {
 public:
  BuildMem() : lm_(create_link_mem(curr_mem(), false)) {}
  ~BuildMem() { destroy_mem_ctx(&lm_->head); }
  BuildMem(const BuildMem &) = delete;
  BuildMem &operator=(const BuildMem &) = delete;
  MemCtx *ctx() { return &lm_->head; }

 private:
  LinkMem *lm_;
};

// The storage walker of visible rows driven over given stores of this node
// (the bitmap build's sorted source). Output cells of a row: the given
// outputs, the row position first.
class IdxSource {
 public:
  // Contract: the scan is built in a workspace of its own (the thread's
  // workspace counter is saved, set to 0 for the construction and restored,
  // also when the construction fails).
  IdxSource(MemCtx *ctx, Eval **outs, int n) {
    int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      scan_ = new (mc_alloc0(ctx, sizeof(UISrcScan))) UISrcScan(outs, n, nullptr);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    int32_t len = ws_counter();
    set_ws_counter(saved);
    ws_ = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    scan_->init(ws_);
    inited_ = true;
  }
  ~IdxSource() {
    if (!inited_) return;
    scan_->stop(ws_);
    scan_->clean(ws_);
    scan_->~UISrcScan();
  }
  IdxSource(const IdxSource &) = delete;
  IdxSource &operator=(const IdxSource &) = delete;

  // Calls fn(cells) for every row of the given stores of this node.
  template <class Fn>
  void each_tablet(XVector<Tablet> &tabs, int first, int count, Fn fn) {
    for (int i = first; i < first + count; i++) {
      UScanState *u = scan_->st(ws_);
      u->node = tabs[i].node;
      u->store_no = tabs[i].store;
      if (scan_->begin(ws_))
        while (scan_->next(ws_)) fn(u->targets);
      scan_->stop(ws_);
    }
  }

 private:
  UISrcScan *scan_ = nullptr;
  char *ws_ = nullptr;
  bool inited_ = false;
};

}  // namespace

// The rows of build_idx_rows handed to fn(record, position).
void each_index_row(Index *x, Table *t, int first, int last, const std::function<void(Record *, long long)> &fn);

namespace {

// One entry of a sorted build: the leaf row and its flat index partition.
struct SortedEntry {
  BtLRow *row;
  int part;
};

bool has_null_key(const char *row, int n) {
  for (int i = 0; i < n; i++)
    if (rd16(row, BT_LHDR + 2 * i) < 0) return true;
  return false;
}

}  // namespace

namespace {

// A partition that got rows is reported on the console and traced.
void report_built(const Index *x, const Table *t, int part, long long built) {
  const char *tname = t->name != nullptr ? t->name : "";
  const char *iname = x->index_name != nullptr ? x->index_name : "";
  std::printf("%s.%s(part:%d) built,index rows: %lld\r\n", tname, iname, part, built);
  std::fflush(stdout);
  const bool global = x->parti_type != PARTI_NONE && !x->is_local;
  reg_sys_trace(global ? "BUILD_GIDX" : "BUILD_LIDX", "%s.%s(part:%d) built,index rows: %ld", tname, iname, part,
                static_cast<long>(built));
}

}  // namespace

int64_t (*btidx_par_build_hook)(Index *x, Table *t, int part, int first, int last, int source_degree) = nullptr;

// Contract: the entries of the rows of flat table partitions first .. last
// (last -1: to the end) are made, then sorted into index order. When x
// checks keys (a primary key, or a unique index that counts as usable, as
// insert_btidx does) two adjacent entries of one partition with equal keys
// and no NULL column raise 12 before any entry is written. Then the
// entries of each partition are written into new lets by the let build
// service with redo (btidx_bulk_load), so that a crash after the build
// finds the index's blocks again; a partition that holds more than its
// head let takes its entries one by one in key order instead.
void build_btidx_sorted(Index *x, Table *t, int first, int last) {
  BuildMem mem;
  MemCtx *ctx = mem.ctx();
  std::vector<SortedEntry> rows;
  if (t->record_num > 0) rows.reserve(static_cast<size_t>(std::min<int64_t>(t->record_num, int64_t{1} << 24)));
  each_index_row(x, t, first, last, [&](Record *r, long long pos) {
    rows.push_back(SortedEntry{make_bt_irow(x, r, pos, ctx), btidx_flat_parti(x, r)});
  });
  // Partition by partition (a stable count sort), each in index order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SortedEntry &a, const SortedEntry &b) { return a.part < b.part; });
  std::vector<char *> keyed;
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j < rows.size() && rows[j].part == rows[i].part) j++;
    keyed.clear();
    for (size_t k = i; k < j; k++) keyed.push_back(reinterpret_cast<char *>(rows[k].row));
    bt_sort_leaf_rows(keyed.data(), keyed.size(), x->key_types, x->key_num);
    for (size_t k = i; k < j; k++) rows[k].row = reinterpret_cast<BtLRow *>(keyed[k - i]);
    i = j;
  }
  const bool check = (x->is_primary || x->is_unique) && x->valid == IDX_VALID;
  const int n = x->key_num;
  if (check)
    for (size_t i = 1; i < rows.size(); i++) {
      const char *a = reinterpret_cast<const char *>(rows[i - 1].row);
      const char *b = reinterpret_cast<const char *>(rows[i].row);
      if (rows[i - 1].part != rows[i].part || has_null_key(b, n)) continue;
      if (bt_cmp_row(a, BT_LHDR, b, BT_LHDR, x->key_types, n) == 0) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
  std::vector<BtLRow *> run;
  for (size_t i = 0; i < rows.size();) {
    const int part = rows[i].part;
    run.clear();
    for (; i < rows.size() && rows[i].part == part; i++) run.push_back(rows[i].row);
    // A bulk load writes the partition's head let from scratch: a partition
    // that holds more lets takes its entries one by one, in key order.
    if (x->partis[part].let_num > 1) {
      for (BtLRow *r : run) btidx_put_irow(x, part, r, "insert_btidx err_no=%d\r\n");
      continue;
    }
    btidx_bulk_load(x, part, run.data(), run.size(), true);
    report_built(x, t, part, static_cast<long long>(run.size()));
  }
}

int btidx_build_way(const Table *t) {
  if (t->temp_type > 0) return BTIDX_BUILD_ROWS;
  if (heap_single_node() && t->record_num <= BTIDX_ROWS_LIMIT) return BTIDX_BUILD_ROWS;
  return BTIDX_BUILD_BULK;
}

int btidx_build_cols(const Index *x, int16_t *cols, int max) {
  int n = 0;
  auto add = [&](int c) {
    for (int i = 0; i < n && i < max; i++)
      if (cols[i] == c) return;
    if (n < max) cols[n] = static_cast<int16_t>(c);
    n++;
  };
  for (int k = 0; k < x->key_num; k++) {
    const IdxField &f = x->fields[k];
    if (!is_expr_key(f)) {
      add(f.field_no);
      continue;
    }
    for (int i = 0; i < f.ref_num && i < 8; i++) add(f.ref_fields[i]);
  }
  return n;
}

// Contract: the degrees default to their parameters; the way follows
// btidx_build_way (build_btidx_part): row by row through the entry
// maintenance, or in bulk the sorted entries written into new lets.
// Only heap tables have rows to read here (245 for the other kinds). A
// unique index built online checks every key as it goes: its state is not
// "valid" while the table's changes are logged, so the entry maintenance
// would not; a partitioned index that checks keys is built row by row in
// the table's order, its keys checked by the entry maintenance.
void build_btree_index(Index *x, Table *t, bool online, int degree, int source_degree) {
  if (degree <= 0) degree = max_parallel;
  if (source_degree <= 0) source_degree = para_eje_seqscan_num;
  (void)degree;
  (void)source_degree;
  if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (online && (x->is_unique || x->is_primary)) {
    build_idx_rows(x, t, insert_btidx_unique);
    return;
  }
  if (btidx_par_build_hook != nullptr && btidx_build_way(t) == BTIDX_BUILD_BULK &&
      (x->parti_type == PARTI_NONE || x->is_local)) {
    const int parts = x->parti_type == PARTI_NONE ? 1 : parti_count(t) * subparti_count(t);
    for (int p = 0; p < parts; p++) build_btidx_lparti(PE{static_cast<uint16_t>(my_node_id), 0}, x, p, source_degree);
    return;
  }
  build_btidx_rows(x, t);
}

// Contract: one record of the table's width is filled row by row (and not
// cleared between rows): the partition and sub-partition key values at the
// index's partition key columns, the list values at their columns; each
// row's entry is inserted with insert. Errors of the scan and of the
// insertion pass on unchanged.
void build_idx_rows(Index *x, Table *t, void (*insert)(Index *x, Record *r, long long pos)) {
  build_idx_rows(x, t, insert, 0, -1);
}

void build_idx_rows(Index *x, Table *t, void (*insert)(Index *x, Record *r, long long pos), int first, int last) {
  each_index_row(x, t, first, last, [&](Record *r, long long pos) { insert(x, r, pos); });
}

// Contract: as build_idx_rows, with fn(record, position) for every row.
void each_index_row(Index *x, Table *t, int first, int last, const std::function<void(Record *, long long)> &fn) {
  BuildMem mem;
  MemCtx *ctx = mem.ctx();
  CurrMemScope scope(ctx);
  Record *rec = make_record(ctx, t->field_num);
  rec->col_num = static_cast<int16_t>(t->field_num);

  // The scan is built in a workspace of its own: the thread's counter is
  // set to 0 for the construction and restored, also when it fails.
  const int sn = subparti_count(t);
  int32_t saved = ws_counter();
  set_ws_counter(0);
  ISrcScan *src = nullptr;
  try {
    src = new (mc_alloc0(ctx, sizeof(ISrcScan))) ISrcScan(t, x, first > 0 ? first / sn : -1);
  } catch (...) {
    set_ws_counter(saved);
    throw;
  }
  int32_t len = ws_counter();
  set_ws_counter(saved);
  char *ws = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));

  struct Run {
    ISrcScan *op;
    char *ws;
    ~Run() {
      op->stop(ws);
      op->clean(ws);
    }
  } run{src, ws};
  src->init(ws);
  if (!src->begin(ws)) return;
  // A range that starts inside a partition reads its earlier sub-partitions
  // and leaves their rows out.
  while (src->next(ws)) {
    const int at = src->entry(ws);
    if (at < first) continue;
    if (last >= 0 && at > last) break;
    ZPVar *cells = op_values(src, ws);
    int64_t pos = 0;
    std::memcpy(&pos, var_data(&cells[0]), sizeof pos);
    for (int i = 0; i < src->col_num; i++)
      std::memcpy(static_cast<void *>(&rec->cols[src->cols[i]]), &cells[i + 1], sizeof(ZPVar));
    fn(rec, static_cast<long long>(pos));
  }
}

void build_btidx_rows(Index *x, Table *t) { build_btidx_part(x, t, 0, -1); }

// Contract: the rows of flat table partitions first .. last in the way of
// btidx_build_way: row by row each row's entry through insert_btidx in the
// table's order; in bulk sorted into new lets (build_btidx_sorted), except
// that a partitioned index whose keys are checked takes the row-by-row way,
// its keys checked by the entry maintenance.
void build_btidx_part(Index *x, Table *t, int first, int last) {
  const bool check = (x->is_primary || x->is_unique) && x->valid == IDX_VALID;
  if (btidx_build_way(t) == BTIDX_BUILD_ROWS || (check && x->parti_type != PARTI_NONE)) {
    build_idx_rows(x, t, [](Index *ix, Record *r, long long pos) { insert_btidx(ix, r, pos, true); }, first, last);
    return;
  }
  build_btidx_sorted(x, t, first, last);
}

// Contract: only an index without partitions or one partitioned like its
// table (245 for a global partitioned index or a processing element of
// another node); the table's flat partition part for the local form, every
// partition for the other; in the way of btidx_build_way (build_btidx_part).
// The index's state byte is left alone.
void build_btidx_lparti(PE pe, Index *x, int part, int source_degree) {
  Table *t = x->table;
  if (t == nullptr || pe.node != static_cast<uint16_t>(my_node_id)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (x->parti_type == PARTI_NONE) {
    if (part != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  } else if (!x->is_local || part < 0 || part >= parti_count(t) * subparti_count(t)) {
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  const int first = x->parti_type == PARTI_NONE ? 0 : part;
  const int last = x->parti_type == PARTI_NONE ? -1 : part;
  const bool check = (x->is_primary || x->is_unique) && x->valid == IDX_VALID;
  if (btidx_par_build_hook == nullptr || btidx_build_way(t) != BTIDX_BUILD_BULK ||
      (check && x->parti_type != PARTI_NONE) || x->partis[part].let_num > 1) {
    build_btidx_part(x, t, first, last);
    return;
  }
  if (source_degree <= 0) source_degree = para_eje_seqscan_num;
  const int64_t built = btidx_par_build_hook(x, t, part, first, last, source_degree);
  if (built > 0) report_built(x, t, part, static_cast<long long>(built));
}

void build_bmpidx_rows(Index *x, Table *t) {
  build_idx_rows(x, t, [](Index *ix, Record *r, long long pos) { insert_bmpidx(ix, r, pos); });
}

void build_ftidx_rows(Index *x, Table *t) {
  build_idx_rows(x, t, [](Index *ix, Record *r, long long pos) { insert_ftidx(ix, r, pos); });
}

void build_rtidx_rows(Index *x, Table *t) {
  build_idx_rows(x, t, [](Index *ix, Record *r, long long pos) { insert_rtidx(ix, r, pos); });
}

namespace {

// The sort rows (key values, then the row position) of some stores of this
// node, sorted by key, then position, and handed out one by one as copies
// in the current memory context.
class BmpLocalSource : public BmpRowSource {
 public:
  BmpLocalSource(Index *x, Table *t, XVector<Tablet> &tabs, int first, int count) : x_(x) {
    MemCtx *ctx = mem_.ctx();
    const int n = x->key_num;
    for (int i = 0; i < n; i++)
      if (is_expr_key(x->fields[i])) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    auto **outs = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n + 1)));
    outs[0] = make_field_val(ctx, t, -3, 0, 0);  // the row position
    for (int i = 0; i < n; i++) outs[i + 1] = make_field_val(ctx, t, x->fields[i].field_no, 0, 0);
    std::vector<ZPVar> vals(static_cast<size_t>(n + 1));
    IdxSource src(ctx, outs, n + 1);
    src.each_tablet(tabs, first, count, [&](ZPVar *cells) {
      for (int i = 0; i < n; i++) vals[static_cast<size_t>(i)] = cells[i + 1];
      ZPVar &pv = vals[static_cast<size_t>(n)];
      pv = ZPVar{};
      pv.len = 8;
      pv.flags = VAR_NOTNULL;
      std::memcpy(pv.val.bytes, var_data(&cells[0]), 8);
      int len = 0;
      CurrMemScope scope(ctx);
      rows_.push_back(make_srow(vals.data(), n + 1, len));
    });
    // Every column ascending, as bmp_cmp_srow orders the rows.
    auto col0 = [](const SRow *r, int *len) {
      const char *v = srow_col_if_set(r, 0, len);
      if (v == nullptr) *len = 0;
      return v;
    };
    auto cmp = [this](const SRow *a, const SRow *b) { return bmp_cmp_srow(x_, a, b); };
    auto pos = [n](const SRow *r) {
      int len = 0;
      const char *p = srow_col(r, n, &len);
      int64_t v = 0;
      if (p != nullptr && len >= 8) std::memcpy(&v, p, 8);
      return v;
    };
    bt_prefix_sort(rows_.data(), rows_.size(), x->key_types[0] & 0x7FFF, n, col0, cmp, pos);
  }
  SRow *next() override {
    if (at_ >= rows_.size()) return nullptr;
    // The sorted rows lie in scan order: each is fetched ahead of its turn.
    if (at_ + 16 < rows_.size()) __builtin_prefetch(rows_[at_ + 16]);
    const SRow *r = rows_[at_++];
    int len = srow_len(r);
    auto *c = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    std::memcpy(c, r, static_cast<size_t>(len));
    return c;
  }

 private:
  Index *x_;
  BuildMem mem_;
  std::vector<SRow *> rows_;
  size_t at_ = 0;
};

BmpRowSource *open_bmp_source(Index *x, Table *t, XVector<Tablet> &tabs, int first, int count) {
  return new BmpLocalSource(x, t, tabs, first, count);
}

}  // namespace

void install_bmpidx_build_hooks() {
  bmpidx_build_rows_hook = build_bmpidx_rows;
  ftidx_build_rows_hook = build_ftidx_rows;
  rtidx_build_rows_hook = build_rtidx_rows;
  bmpidx_open_source_hook = open_bmp_source;
}
