// Index, virtual-table and index-organised scan ejectors: see ej_scan_idx.h.
#include "parallel/ej_scan_idx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalog/cur_row.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/exec_key.h"
#include "executor/idxfetch.h"
#include "executor/uiotscan.h"
#include "executor/uscan.h"
#include "executor/bmpscan.h"
#include "executor/functscan.h"
#include "executor/heapscan.h"
#include "executor/plcoll_read_iface.h"
#include "executor/textscan.h"
#include "executor/idxscan.h"
#include "executor/iotscan.h"
#include "executor/tidscan.h"
#include "executor/uniscan.h"
#include "executor/vtab_rows.h"
#include "executor/vtscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parallel/collector.h"
#include "parallel/ej_create.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/iotlet.h"
#include "storage/search_key.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "types/ttype.h"
#include "types/var_obj.h"

namespace {

constexpr int ERR_TAB_GONE = 1126;  // the table was dropped or is no longer valid
constexpr int ERR_IDX_GONE = 1127;  // the index was dropped or is no longer valid

// The thread's workspace counter set to n for a scope: a storage scan built
// in it takes its slice behind the plan's.
struct WsAt {
  Thd *t;
  int32_t saved;
  explicit WsAt(uint32_t n) : t(curr_thd()), saved(t->ws_len) { t->ws_len = static_cast<int32_t>(n); }
  ~WsAt() { t->ws_len = saved; }
};

// The thread's current rows, put back however a scope ends.
struct RowsBack {
  Thd *t;
  const SRow *a, *b;
  CurRow row;
  RowsBack() : t(curr_thd()), a(t->input_row1), b(t->input_row2), row(cur_row()) {}
  ~RowsBack() {
    t->input_row1 = a;
    t->input_row2 = b;
    cur_row() = row;
  }
};

// The elements of one page of a paged array: consecutive in memory.
template <class T, int P>
constexpr int elems_per_page(const XPagedVec<T, P> &) {
  return P;
}

uint32_t *copy_stores(const uint32_t *src, int n) {
  auto *d = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) d[i] = src[i];
  return d;
}

// n keys of room columns each, values copied into the current context.
Key *copy_keys(const Key *src, int n, int room) {
  if (src == nullptr || n <= 0) return nullptr;
  Key *dst = key_array_alloc(n, room);
  for (int i = 0; i < n; i++) {
    const Key *s = key_at(const_cast<Key *>(src), i, room);
    Key *d = key_at(dst, i, room);
    d->n = s->n;
    d->rsv = s->rsv;
    for (int j = 0; j < room; j++) {
      const KeyCol *sc = key_col(s, j);
      KeyCol *dc = key_col(d, j);
      dc->type = sc->type;
      dc->marker = sc->marker;
      var_copy(&dc->val, &sc->val);
    }
  }
  return dst;
}

// Sends the row built from vals when the ejector's filter (over the built
// row, the operators it reads bound to the row) holds.
void send_built(DataEj *e, char *ws, ZPVar *vals, int n) {
  Thd *t = curr_thd();
  const SRow *row = make_srow(vals, n, &e->row_cell);
  RowsBack back;
  t->input_row1 = t->input_row2 = row;
  if (e->filter != nullptr) {
    e->filter_bind.bind(ws, row);
    ZPVar v{};
    compute_expr(e->filter, &v, ws);
    const bool pass = (v.flags & VAR_NOTNULL) != 0 && v.val.bytes[0] > 0;
    var_free(&v);
    if (!pass) return;
  }
  e->eject_srow(ws, row, static_cast<int>(e->row_cell.len));
}

// Runs a storage scan over the list's runs (consecutive entries of one
// node), sending each row, or accumulating it into fold when one is given;
// a stop is looked for every 256 rows and after every run. The rows read.
uint64_t fetch_list(DataEj *e, UIdxScan *fetch, char *ws, XVector1K<LPos> *list, EjAggrFold *fold = nullptr) {
  uint64_t rows = 0;
  for (int first = 0; first < list->count;) {
    const int last = idx_run_end(*list, first, false, 0);
    try {
      if (idx_fetch_run(*fetch, ws, list, first, last)) {
        while (fetch->next(ws)) {
          if ((++rows & 255u) == 0) e->check_stop();
          if (fold != nullptr)
            fold->accum(ws, fetch->st(ws)->targets);
          else
            send_built(e, ws, fetch->st(ws)->targets, e->out_expr_num);
        }
      }
    } catch (...) {
      fetch->stop(ws);
      throw;
    }
    fetch->stop(ws);
    e->check_stop();
    first = last + 1;
  }
  return rows;
}

}  // namespace

uint32_t bt_rpos_route(long long pos, int consumers) {
  const auto low = static_cast<int32_t>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
  const auto high = static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32);
  const uint32_t h = static_cast<uint32_t>(low >> 16) ^ (high * 37u);
  return h % static_cast<uint32_t>(consumers > 0 ? consumers : 1);
}

// ---- IdxScanEj ------------------------------------------------------------------

IdxScanEj::IdxScanEj(const EjCommon &c, Eval *row_filter, const XVector1K<LPos> *list, int first, int count,
                     uint32_t plan_ws)
    : DataEj(c) {
  tag = TAG_IDXSCAN_EJ;
  for (int i = 0; list != nullptr && i < count; i++) positions.add((*list)[first + i]);
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(UIdxScan));
  fetch = new (p) UIdxScan(out_exprs, out_expr_num, row_filter, false, true);
  fetch->report_migration = 0;
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
}

// Contract: the rows at the positions, run by run (each run one node's
// consecutive entries), that the row fetch finds visible and its filter
// accepts.
void IdxScanEj::execute(char *ws) {
  fetch->init(ws);
  struct Clean {
    UIdxScan *f;
    char *ws;
    ~Clean() { f->clean(ws); }
  } clean{fetch, ws};
  fetch_list(this, fetch, ws, &positions);
  end_eject();
  trace_end(rows_out);
}

void IdxScanEj::clear(char *ws) {
  positions.clear();
  DataEj::clear(ws);
}

// ---- BtRowposEj -----------------------------------------------------------------

BtRowposEj::BtRowposEj(const EjCommon &c, int fl, int nranges, int rm, const Key *lo, const Key *hi,
                       Eval *ifilter, int n, const uint32_t *stores)
    : DataEj(c), flags(fl), ranges(nranges), room(rm), index_filter(ifilter), sto_num(n) {
  tag = TAG_BT_ROWPOS_EJ;
  if (room < 0) room = 0;
  if (ranges >= 1 && lo != nullptr && hi != nullptr) {
    low = copy_keys(lo, ranges, room);
    high = copy_keys(hi, ranges, room);
  } else {
    // No range: one range of keys without columns (below and above every
    // entry), every entry of the let.
    ranges = 1;
    if (room < 1) room = 1;
    low = key_array_alloc(1, room);
    high = key_array_alloc(1, room);
  }
  sto_nos = copy_stores(stores, n);
}

// Contract: per listed local store (those this node does not hold are
// passed over): the positions of every range in order, then each sent once
// as an 8-byte item to its fetcher; end of output to every fetcher.
void BtRowposEj::execute(char *) {
  XVector1K<long long> pos;
  struct Free {
    XVector1K<long long> &v;
    ~Free() { v.clear(); }
  } free_pos{pos};
  uint64_t sent = 0;
  for (int i = 0; i < sto_num; i++) {
    Store *s = get_store(sto_nos[i]);
    if (s == nullptr) continue;
    // Emptied, not freed: the next store's positions go into the pages the
    // last one filled, which are then neither allocated nor cleared again.
    pos.count = 0;
    for (int r = 0; r < ranges; r++)
      btlet_get_rowposs(s, key_at(low, r, room), key_at(high, r, room), room, index_filter, pos);
    // The fetcher depends only on the position's store and block (the bits
    // above the slot's 16): each stretch of consecutive positions of one
    // block, within a page of the vector, goes to its fetcher in one call.
    constexpr int kPage = elems_per_page(decltype(pos){});
    for (int k = 0; k < pos.count;) {
      const long long *run = &pos[k];
      const int in_page = std::min(pos.count - k, kPage - k % kPage);
      // A position is of the run's block when it differs from the first
      // only in the slot's bits; four at a time while all four are, then
      // one by one to the run's end.
      const auto first = static_cast<uint64_t>(run[0]);
      auto off_block = [&](int i) { return (static_cast<uint64_t>(run[i]) ^ first) >> 16; };
      int len = 1;
      while (len + 4 <= in_page && (off_block(len) | off_block(len + 1) | off_block(len + 2) | off_block(len + 3)) == 0)
        len += 4;
      while (len < in_page && off_block(len) == 0) len++;
      if (out_num > 0) eject_data8(static_cast<int>(bt_rpos_route(run[0], out_num)), run, len);
      k += len;
      const uint64_t before = sent;
      sent += static_cast<uint64_t>(len);
      if ((sent >> 10) != (before >> 10)) check_stop();
    }
    check_stop();
  }
  end_eject();
  trace_end(sent);
}

void BtRowposEj::clear(char *ws) {
  key_array_free(low, ranges, room);
  key_array_free(high, ranges, room);
  DataEj::clear(ws);
}

// ---- BtreeScanEj ----------------------------------------------------------------

BtreeScanEj::BtreeScanEj(const EjCommon &c, Eval *row_filter, int db_id, int table_id, int index_id, int producers,
                         uint32_t plan_ws, const EjScanFold *fold)
    : BtreeScanEj(c, row_filter, open_table(db_id, table_id, LOCK_NONE), index_id, producers, plan_ws, fold) {}

BtreeScanEj::BtreeScanEj(const EjCommon &c, Eval *row_filter, Table *t, int index_id, int producers,
                         uint32_t plan_ws, const EjScanFold *fold)
    : DataEj(c) {
  tag = TAG_BTREE_SCAN_EJ;
  make_inputs(1, producers);
  if (t == nullptr || t->dropped) zp_raise(3, ERR_TAB_GONE);
  table = t;
  index = get_index(table, index_id);
  if (index == nullptr) zp_raise(3, ERR_IDX_GONE);
  mode = idx_read_mode(false, false, table, index, false);
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(UIdxScan));
  fetch = new (p) UIdxScan(out_exprs, out_expr_num, row_filter, false, true);
  fetch->report_migration = 0;
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  // The fold reads the built row's values, which the residual filter would
  // have to pass first: a fetcher with a residual filter sends its rows.
  if (fold != nullptr && fold->kind == EJ_FOLD_PARTIAL_AGGR && filter == nullptr) {
    aggr_fold = new (mc_alloc0(curr_mem(), sizeof(EjAggrFold))) EjAggrFold();
    aggr_fold->setup(curr_mem(), *fold);
  }
}

// Contract: every position of input 1 is read first (the producers' errors
// raised), then the positions become local positions of the copies to
// read, sorted by store without repeats, and the rows are fetched run by
// run; a row is sent when the residual filter (if any) holds over it. No
// position: only the end of output. With the fold, the fetched rows are
// accumulated and one row of partial states is sent, also without a
// position.
void BtreeScanEj::execute(char *ws) {
  XVector1K<long long> pos;
  XVector1K<LPos> list;
  struct Free {
    XVector1K<long long> &a;
    XVector1K<LPos> &b;
    ~Free() {
      a.clear();
      b.clear();
    }
  } free_lists{pos, list};
  for (;;) {
    const SRow *item = get_srow(1);
    if (item == nullptr) break;
    long long v = 0;
    std::memcpy(&v, item, sizeof v);
    pos.add(v);
  }
  if (aggr_fold != nullptr) aggr_fold->reset(ws);
  if (pos.count > 0) {
    list = GPos2LPos(pos, mode, true, true, true, 0);
    fetch->init(ws);
    struct Clean {
      UIdxScan *f;
      char *ws;
      ~Clean() { f->clean(ws); }
    } clean{fetch, ws};
    fetched = fetch_list(this, fetch, ws, &list, aggr_fold);
  }
  if (aggr_fold != nullptr) aggr_fold->send(this, ws);
  end_eject();
  trace_end(fetched);
}

void BtreeScanEj::clear(char *ws) {
  if (aggr_fold != nullptr) aggr_fold->release();
  DataEj::clear(ws);
}

// ---- VTScanEj -------------------------------------------------------------------

VTScanEj::VTScanEj(const EjCommon &c, int no) : DataEj(c), vtab_no(no) {
  tag = TAG_VTSCAN_EJ;
  if (vtab_no >= 0) make_vtab_rows(curr_mem(), vtab_no, rows);
}

// Contract: each row in turn is the current stored row; those the filter
// holds for (TRUE) give the output expressions' row.
void VTScanEj::execute(char *ws) {
  uint32_t seen = 0;
  {
    RowsBack back;
    for (int i = 0; i < rows.count; i++) {
      if ((++seen & 255u) == 0) check_stop();
      CurRow &cr = cur_row();
      cr.body = reinterpret_cast<const char *>(rows[i]);
      cr.pos = 0;
      cr.rec_id = 0;
      cr.ver = 0;
      if (!cond_holds(filter, ws)) continue;
      for (int k = 0; k < out_expr_num; k++) compute_expr(out_exprs[k], &out_vals[k], ws);
      const SRow *row = make_srow(out_vals, out_expr_num, &row_cell);
      Thd *t = curr_thd();
      t->input_row1 = t->input_row2 = row;
      eject_srow(ws, row, static_cast<int>(row_cell.len));
    }
  }
  end_eject();
}

void VTScanEj::clear(char *ws) {
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
  DataEj::clear(ws);
}

// ---- IOT scans ------------------------------------------------------------------

IotSScanEj::IotSScanEj(const EjCommon &c, int n, const uint32_t *stores, uint32_t plan_ws) : DataEj(c), sto_num(n) {
  tag = TAG_IOTSSCAN_EJ;
  sto_nos = copy_stores(stores, n);
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(UIotScan));
  scan = new (p) UIotScan(out_exprs, out_expr_num, filter, false);
  scan->read_in_place = 1;
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  // The storage scan evaluates the filter over the stored row; the built
  // rows are sent as they are.
  filter = nullptr;
}

// Contract: every visible row of each listed local store's tree (stores
// this node does not hold are passed over) that the filter accepts, in key
// order per store.
void IotSScanEj::execute(char *ws) {
  scan->init(ws);
  struct Clean {
    UIotScan *s;
    char *ws;
    ~Clean() { s->clean(ws); }
  } clean{scan, ws};
  uint64_t rows = 0;
  for (int i = 0; i < sto_num; i++) {
    if (get_store(sto_nos[i]) == nullptr) continue;
    scan->set_let(ws, static_cast<uint16_t>(my_node_id), sto_nos[i]);
    try {
      if (scan->begin(ws))
        while (scan->next(ws)) {
          if ((++rows & 255u) == 0) check_stop();
          send_built(this, ws, scan->outputs(ws), out_expr_num);
        }
    } catch (...) {
      scan->stop(ws);
      throw;
    }
    scan->stop(ws);
    check_stop();
  }
  end_eject();
  trace_end(rows_out);
}

void IotSScanEj::clear(char *ws) { DataEj::clear(ws); }

IotIScanEj::IotIScanEj(const EjCommon &c, int nranges, int rm, const Key *lo, const Key *hi, int n,
                       const uint32_t *stores, uint32_t plan_ws)
    : DataEj(c), ranges(nranges > 0 ? nranges : 0), room(rm > 0 ? rm : 0), sto_num(n) {
  tag = TAG_IOTISCAN_EJ;
  low = copy_keys(lo, ranges, room);
  high = copy_keys(hi, ranges, room);
  if (low == nullptr || high == nullptr) ranges = 0;
  sto_nos = copy_stores(stores, n);
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(UIotIScan));
  scan = new (p) UIotIScan(out_exprs, out_expr_num, room, filter, false);
  scan->read_in_place = 1;
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  filter = nullptr;  // as IotSScanEj's
}

// Contract: per listed local store and range, the visible rows from the
// range's low key up to its high key (inclusive; a high key without
// columns: to the end of the tree) that the filter accepts. The range scan
// starts at the last row below the low key: the rows below it are passed
// over, so that no row comes twice or from outside the ranges.
void IotIScanEj::execute(char *ws) {
  scan->init(ws);
  struct Clean {
    UIotIScan *s;
    char *ws;
    ~Clean() { s->clean(ws); }
  } clean{scan, ws};
  uint64_t rows = 0;
  for (int i = 0; i < sto_num; i++) {
    if (get_store(sto_nos[i]) == nullptr) continue;
    for (int r = 0; r < ranges; r++) {
      Key *lo = key_at(low, r, room), *hi = key_at(high, r, room);
      scan->set_let(ws, static_cast<uint16_t>(my_node_id), sto_nos[i]);
      scan->set_bounds(ws, lo, hi);
      bool low_passed = false;
      try {
        if (scan->begin(ws))
          while (scan->next(ws)) {
            if (!low_passed) {
              const char *row = scan->ist(ws)->cur;
              if (row != nullptr && key_cmp_brow(lo, row) > 0) continue;
              low_passed = true;
            }
            if ((++rows & 255u) == 0) check_stop();
            send_built(this, ws, scan->outputs(ws), out_expr_num);
          }
      } catch (...) {
        scan->stop(ws);
        throw;
      }
      scan->stop(ws);
      check_stop();
    }
  }
  end_eject();
  trace_end(rows_out);
}

void IotIScanEj::clear(char *ws) {
  key_array_free(low, ranges, room);
  key_array_free(high, ranges, room);
  DataEj::clear(ws);
}

// ---- file tables and table functions --------------------------------------------

// Contract: the operator's rows in its order, each the row of its target
// values; a stop is looked for every 256 rows. The operator is stopped and
// cleaned however the run ends.
void OpScanEj::execute(char *ws) {
  op->init(ws);
  struct Clean {
    Scan *op;
    char *ws;
    ~Clean() {
      op->stop(ws);
      op->clean(ws);
    }
  } clean{op, ws};
  prepare(ws);
  uint64_t rows = 0;
  if (op->begin(ws))
    while (op->next(ws)) {
      if ((++rows & 255u) == 0) check_stop();
      send_built(this, ws, op_values(op, ws), out_expr_num);
    }
  end_eject();
}

void OpScanEj::clear(char *ws) { DataEj::clear(ws); }

HeapScanEj::HeapScanEj(const EjCommon &c, LogTable *t, uint32_t plan_ws) : OpScanEj(c), file_table(t) {
  tag = TAG_HEAPSCAN_EJ;
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(HeapScan));
  op = new (p) HeapScan(curr_mem(), t, out_exprs, out_expr_num, filter, step, 1);
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  filter = nullptr;  // the operator's
}

TextScanEj::TextScanEj(const EjCommon &c, LogTable *t, uint32_t plan_ws) : OpScanEj(c), file_table(t) {
  tag = TAG_TEXTSCAN_EJ;
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(TextScan));
  op = new (p) TextScan(curr_mem(), t, out_exprs, out_expr_num, filter, step, 1);
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  filter = nullptr;  // the operator's
}

FuncTEj::FuncTEj(const EjCommon &c, PlsObj *cl, bool row, uint32_t plan_ws)
    : OpScanEj(c), coll(cl), as_row(row ? 1 : 0) {
  tag = TAG_FUNCT_EJ;
  WsAt at(plan_ws);
  void *p = mc_alloc0(curr_mem(), sizeof(FuncTScan));
  op = new (p) FuncTScan(curr_mem(), nullptr, 0, 0, row, out_exprs, out_expr_num, filter, step, 1);
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  filter = nullptr;  // the operator's
}

// Contract: the operator takes the collection over as the one its begin
// would have evaluated (kind and member count as the serial scan reads
// them); no collection gives no row.
void FuncTEj::prepare(char *ws) {
  FuncTScanState *s = static_cast<FuncTScan *>(op)->st(ws);
  if (coll == nullptr) return;
  const int32_t kind = plcoll_reads.kind(coll);
  int32_t count = (kind == TID_NTABLE || kind == TID_VARRAY) ? plcoll_reads.count(coll) : kind == TID_OBJECT ? 1 : 0;
  if (count < 0) count = 0;
  s->coll = coll;
  s->kind = kind;
  s->count = count;
  coll = nullptr;
}

void FuncTEj::clear(char *ws) {
  if (coll != nullptr) var_free_obj(coll);
  coll = nullptr;
  OpScanEj::clear(ws);
}

// ---- creation -------------------------------------------------------------------

namespace {

const EjArg *req_arg(const EjRequest &r, const char *name) { return ej_req_arg(r, name); }
int req_int(const EjRequest &r, const char *name) { return static_cast<int>(req_arg(r, name)->num); }
template <class T>
T *req_ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(req_arg(r, name)->ptr));
}

EjCommon req_common(const EjRequest &r, uint8_t lpu, int n, Eval **exprs, Eval *filter) {
  return EjCommon{r.query_id, r.step,  r.parent_step, lpu,    r.second_step, r.mode, 0, r.pe_num, r.pes,
                  r.consumer, r.key_num, r.keys,      n,      exprs,         filter};
}

// Registers ej (its workspace at least the plan's); a consumer without
// producers starts at once.
void reg_made(DataEj *ej, bool no_producers) {
  if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
  reg_ejector(ej);
  if (no_producers) on_fire_ejector(ej->qid, ej->step, ej->lpu);
}

void need_this_node(const EjRequest &r) {
  if (r.pe.node != static_cast<uint16_t>(my_node_id)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
}

// The local store numbers of tablets[first .. first + count - 1], in the
// current context (freed by the caller).
struct StoreList {
  uint32_t *v = nullptr;
  int n = 0;
  StoreList(XVector<Tablet> *tabs, int first, int count) {
    n = tabs != nullptr && count > 0 ? count : 0;
    v = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) v[i] = (*tabs)[first + i].store;
  }
  ~StoreList() { mc_free(v); }
  StoreList(const StoreList &) = delete;
  StoreList &operator=(const StoreList &) = delete;
};

void cre_idxscan(const EjRequest &r) {
  need_this_node(r);
  if (req_int(r, "lock_rows") != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *list = req_ptr<XVector1K<LPos>>(r, "list");
  auto *ej = new_ejector<IdxScanEj>(req_common(r, 0, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), nullptr),
                                    req_ptr<Eval>(r, "filter"), list, req_int(r, "first"), req_int(r, "count"),
                                    ej_run_ws_len());
  reg_made(ej, false);
}

void cre_bt_rpos(const EjRequest &r) {
  need_this_node(r);
  StoreList st(req_ptr<XVector<Tablet>>(r, "stores"), req_int(r, "first"), req_int(r, "count"));
  auto *ej = new_ejector<BtRowposEj>(req_common(r, 0, 0, nullptr, nullptr), 0, req_int(r, "nranges"),
                                     req_int(r, "idx_key_num"), req_ptr<Key>(r, "low"), req_ptr<Key>(r, "high"),
                                     req_ptr<Eval>(r, "index_filter"), st.n, st.v);
  reg_made(ej, false);
}

void cre_bt_scan(const EjRequest &r) {
  need_this_node(r);
  const int producers = req_int(r, "producers");
  const EjScanFold fold = ej_req_fold(r);
  auto *ej = new_ejector<BtreeScanEj>(
      req_common(r, r.pe.slot, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "residual")),
      req_ptr<Eval>(r, "filter"), req_int(r, "db_id"), req_int(r, "table_id"), req_int(r, "index_id"), producers,
      ej_run_ws_len(), &fold);
  reg_made(ej, producers <= 0);
}

void cre_vtscan(const EjRequest &r) {
  need_this_node(r);
  const int id = req_int(r, "table_id"), kind = req_int(r, "file_kind");
  // A file table's twin reads a log file, which these workers do not: such
  // trees stay serial (ej_scan_idx_tree_ok); a worker with no rows is the
  // table id -1 of file kind 3.
  if (kind != 0 && !(id == -1 && kind == 3)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *ej = new_ejector<VTScanEj>(
      req_common(r, 0, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")), id);
  reg_made(ej, false);
}

void cre_iotsscan(const EjRequest &r) {
  need_this_node(r);
  StoreList st(req_ptr<XVector<Tablet>>(r, "tablets"), req_int(r, "first"), req_int(r, "count"));
  auto *ej = new_ejector<IotSScanEj>(
      req_common(r, 0, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")), st.n,
      st.v, ej_run_ws_len());
  reg_made(ej, false);
}

void cre_iotiscan(const EjRequest &r) {
  need_this_node(r);
  StoreList st(req_ptr<XVector<Tablet>>(r, "tablets"), req_int(r, "first"), req_int(r, "count"));
  auto *ej = new_ejector<IotIScanEj>(
      req_common(r, 0, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")),
      req_int(r, "nranges"), req_int(r, "key_room"), req_ptr<Key>(r, "low"), req_ptr<Key>(r, "high"), st.n, st.v,
      ej_run_ws_len());
  reg_made(ej, false);
}

void cre_heapscan(const EjRequest &r) {
  need_this_node(r);
  auto *ej = new_ejector<HeapScanEj>(
      req_common(r, r.pe.slot, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")),
      req_ptr<LogTable>(r, "table"), ej_run_ws_len());
  reg_made(ej, false);
}

void cre_textscan(const EjRequest &r) {
  need_this_node(r);
  auto *ej = new_ejector<TextScanEj>(
      req_common(r, r.pe.slot, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")),
      req_ptr<LogTable>(r, "table"), ej_run_ws_len());
  reg_made(ej, false);
}

// The worker owns the collection from here on (the caller frees it only
// when this call raises before the worker exists).
void cre_functscan(const EjRequest &r) {
  auto *ej = new_ejector<FuncTEj>(
      req_common(r, r.pe.slot, req_int(r, "target_num"), req_ptr<Eval *>(r, "targets"), req_ptr<Eval>(r, "filter")),
      req_ptr<PlsObj>(r, "coll"), req_int(r, "element_kind") != 0, ej_run_ws_len());
  reg_made(ej, false);
}

}  // namespace

bool ej_scan_idx_create(const EjRequest &req) {
  const char *c = req.call;
  if (std::strcmp(c, "rpc_cre_idxscan_ej") == 0) {
    cre_idxscan(req);
  } else if (std::strcmp(c, "rpc_cre_bt_rpos_ej") == 0) {
    cre_bt_rpos(req);
  } else if (std::strcmp(c, "rfc_cre_bt_scan_ej") == 0) {
    cre_bt_scan(req);
  } else if (std::strcmp(c, "rpc_cre_vtscan_ej") == 0) {
    cre_vtscan(req);
  } else if (std::strcmp(c, "rpc_cre_iotsscan_ej") == 0) {
    cre_iotsscan(req);
  } else if (std::strcmp(c, "rpc_cre_iotiscan_ej") == 0) {
    cre_iotiscan(req);
  } else if (std::strcmp(c, "rfc_cre_heapscan_ej") == 0) {
    cre_heapscan(req);
  } else if (std::strcmp(c, "rfc_cre_textscan_ej") == 0) {
    cre_textscan(req);
  } else if (std::strcmp(c, "cre_local_functscan_ej") == 0) {
    cre_functscan(req);
  } else {
    return false;
  }
  return true;
}

int ej_scan_idx_tree_ok(Scan *t) {
  switch (t->tag) {
    case TAG_BTIDX_SCAN: {
      auto *s = static_cast<BtIdxScan *>(t);
      return !s->lock_rows && !s->read_newest && !s->internal && s->index_order == 0 &&
             ej_exprs_strict_ok(s->targets, s->target_num) && ej_exprs_strict_ok(&s->filter, 1) &&
             ej_exprs_strict_ok(&s->residual, 1) && ej_exprs_strict_ok(&s->index_filter, 1);
    }
    case TAG_BMP_IDX_SCAN:
    case TAG_BTUNI_SCAN:
    case TAG_TID_SCAN: {
      auto *s = static_cast<TabScan *>(t);
      return !s->lock_rows && !s->read_newest && s->residual == nullptr && ej_exprs_strict_ok(s->targets, s->target_num) &&
             ej_exprs_strict_ok(&s->filter, 1);
    }
    case TAG_IOT_SEQ_SCAN:
    case TAG_IOT_IDX_SCAN: {
      auto *s = static_cast<TabScan *>(t);
      return !s->lock_rows && ej_exprs_strict_ok(s->targets, s->target_num) && ej_exprs_strict_ok(&s->filter, 1) &&
             ej_exprs_strict_ok(&s->residual, 1);
    }
    case TAG_VT_SCAN: {
      auto *s = static_cast<VTScan *>(t);
      return s->file_kind == 0 && ej_exprs_strict_ok(s->targets, s->target_num) && ej_exprs_strict_ok(&s->filter, 1);
    }
    default:
      return -1;
  }
}
