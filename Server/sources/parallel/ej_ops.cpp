// Scan, LIMIT, aggregate and DISTINCT ejectors: see ej_ops.h.
#include "parallel/ej_ops.h"

#include <cstring>
#include <strings.h>

#include "executor/expr_eval.h"
#include "executor/uscan.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/error.h"
#include "storage/spill.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"
#include "storage/expr_iface.h"
#include "storage/row_image.h"
#include "storage/sort.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "executor/expr_build.h"
#include "parallel/ej_eval.h"
#include "types/ttype.h"
#include "types/zpvar.h"

using namespace clu;

// ---- expression walk ------------------------------------------------------------

namespace {
template <class T>
inline T *as(Eval *e) {
  return reinterpret_cast<T *>(e);
}

struct DeepWalk {
  EvalCheckFn fn;
  void *p;

  signed char list(Eval **v, int n, int depth) {
    for (int i = 0; v != nullptr && i < n; i++)
      if (signed char r = walk(v[i], depth); r >= 0) return r;
    return -1;
  }

  signed char walk(Eval *e, int depth) {
    if (++depth > TREE_MAX_DEPTH) tree_too_deep("parallel expression walk");
    for (;;) {
      if (e == nullptr) return -1;
      if (signed char r = fn(e, p, nullptr); r >= 0) return r;
      Eval *last = nullptr;
      signed char r = -1;
      switch (e->tag) {
        case T_EvFuncall: return list(as<EvFuncall>(e)->args, as<EvFuncall>(e)->argc, depth);
        case T_EvConstructor: return list(as<EvConstructor>(e)->args, as<EvConstructor>(e)->argc, depth);
        case T_ArrayCommon:
          return list(reinterpret_cast<Eval **>(as<ArrayCommon>(e)->items), as<ArrayCommon>(e)->count, depth);
        case T_EvCast:
        case T_EvXmlCast: last = as<EvCast>(e)->arg; break;
        case T_InNode:
          foreach_cell(c, as<InNode>(e)->param_items)
            if ((r = walk(static_cast<Eval *>(lfirst(c)), depth)) >= 0) return r;
          last = as<InNode>(e)->left;
          break;
        case T_VInNode: {
          auto *v = as<VInNode>(e);
          if ((r = list(v->lefts, v->col_count, depth)) >= 0) return r;
          for (int i = 0; v->rows != nullptr && i < v->row_count; i++)
            if ((r = list(v->rows[i], v->col_count, depth)) >= 0) return r;
          return -1;
        }
        case T_EvOper:
          if ((r = walk(as<EvOper>(e)->left, depth)) >= 0) return r;
          last = as<EvOper>(e)->right;
          break;
        case T_EvBoolTest: last = as<EvBoolTest>(e)->arg; break;
        case T_EvIsNull:
        case T_EvIsNotNull:
        case T_EvNot: last = as<EvUnary>(e)->arg; break;
        case T_EvAnd:
        case T_EvOr:
          if ((r = walk(as<EvBinary>(e)->left, depth)) >= 0) return r;
          last = as<EvBinary>(e)->right;
          break;
        case T_EvMax:
        case T_EvMin:
          if ((r = walk(as<EvMinMax>(e)->left, depth)) >= 0) return r;
          last = as<EvMinMax>(e)->right;
          break;
        case T_EvCoalesce: return list(as<EvCoalesce>(e)->args, as<EvCoalesce>(e)->argc, depth);
        case T_EvLeast:
        case T_EvGreatest: return list(as<EvLeastGreatest>(e)->args, as<EvLeastGreatest>(e)->argc, depth);
        case T_EvJsonDef: last = as<EvJsonDef>(e)->value; break;
        case T_JsonMemberOfNode:
          if ((r = walk(as<JsonMemberOfNode>(e)->doc, depth)) >= 0) return r;
          last = as<JsonMemberOfNode>(e)->value;
          break;
        case T_EvCase: {
          auto *c = as<EvCase>(e);
          for (WhenNode *w = c->whens; w != nullptr; w = w->next)
            if ((r = walk(w->cond, depth)) >= 0 || (r = walk(w->result, depth)) >= 0) return r;
          last = c->else_val;
          break;
        }
        case T_EvNvl: {
          auto *n = as<EvNvl>(e);
          if ((r = walk(n->arg, depth)) >= 0 || (r = walk(n->if_not_null, depth)) >= 0) return r;
          last = n->if_null;
          break;
        }
        case T_IfNode: {
          auto *f = as<IfNode>(e);
          if ((r = walk(f->cond, depth)) >= 0 || (r = walk(f->then_val, depth)) >= 0) return r;
          last = f->else_val;
          break;
        }
        case T_JsonValueNode: {
          auto *j = as<JsonValueNode>(e);
          if ((r = walk(j->doc, depth)) >= 0 || (r = walk(j->path, depth)) >= 0 || (r = walk(j->on_empty, depth)) >= 0)
            return r;
          last = j->on_error;
          break;
        }
        default: return -1;
      }
      e = last;
    }
  }
};
}  // namespace

signed char ej_walk_eval(Eval *e, EvalCheckFn fn, void *p) { return DeepWalk{fn, p}.walk(e, 0); }

bool ej_walk_known(int32_t tag) {
  switch (tag) {
    case T_EvFieldVal:
    case T_EvIdxVal:
    case T_EvScanData:
    case T_EvInputCol:
    case T_EvConst:
    case T_EvCountStar:
    case T_EvFuncall:
    case T_EvConstructor:
    case T_ArrayCommon:
    case T_EvCast:
    case T_EvXmlCast:
    case T_InNode:
    case T_VInNode:
    case T_EvOper:
    case T_EvBoolTest:
    case T_EvIsNull:
    case T_EvIsNotNull:
    case T_EvNot:
    case T_EvAnd:
    case T_EvOr:
    case T_EvMax:
    case T_EvMin:
    case T_EvCoalesce:
    case T_EvLeast:
    case T_EvGreatest:
    case T_EvJsonDef:
    case T_JsonMemberOfNode:
    case T_EvCase:
    case T_EvNvl:
    case T_IfNode:
    case T_JsonValueNode:
      return true;
    default:
      return false;
  }
}

// ---- input rows -----------------------------------------------------------------

namespace {
// A column's len bytes at d as a cell's value: copied when they fit the
// cell, else referred to in place.
void col_into(const char *d, int len, ZPVar *c) {
  c->flags = VAR_NOTNULL;
  c->len = static_cast<uint32_t>(len);
  // The common widths as fixed-size moves, not a library call.
  if (len == 8) {
    std::memcpy(c->val.bytes, d, 8);
  } else if (len == 4) {
    std::memcpy(c->val.bytes, d, 4);
  } else if (len <= 8) {
    std::memcpy(c->val.bytes, d, static_cast<size_t>(len));
  } else {
    c->flags |= VAR_BYPTR;
    c->val.ptr = const_cast<char *>(d);
  }
}
}  // namespace

namespace {
// Cell c emptied to NULL, its buffer kept for the value decoded into it.
inline void empty_keep_buf(ZPVar *c) {
  if (c->flags2 & VAR2_OWNS_OBJ) var_clear(c);
  const uint32_t cap = c->cap;
  char *buf = c->buf;
  *c = ZPVar{};
  c->cap = cap;
  c->buf = buf;
}

// Cell c emptied (its buffer kept) and given column col of the row, which
// has num columns: NULL for a column it lacks or a negative col.
inline void decode_col_into(const SRow *row, int num, int col, ZPVar *c) {
  empty_keep_buf(c);
  int len = 0;
  const char *d = col >= 0 && col < num ? srow_col_if_set(row, col, &len) : nullptr;
  if (d != nullptr) col_into(d, len, c);
}
}  // namespace

void ej_decode_row(const SRow *row, ZPVar *cells, int n) {
  // As decode_col_into per cell, with the row's header read once for all
  // cells (a column the row lacks is NULL).
  SRowCols rc;
  srow_cols_open(row, &rc);
  for (int i = 0; i < n; i++) {
    ZPVar *c = &cells[i];
    empty_keep_buf(c);
    int len = 0;
    const char *d = srow_cols_get(&rc, i, &len);
    if (d != nullptr) col_into(d, len, c);
  }
}

void ej_decode_cols_at(const SRow *row, ZPVar *cells, int m, const int32_t *at, const int32_t *cols) {
  // As decode_col_into, with the row's header read once for all cells.
  SRowCols rc;
  srow_cols_open(row, &rc);
  for (int i = 0; i < m; i++) {
    ZPVar *c = &cells[at[i]];
    empty_keep_buf(c);
    int len = 0;
    const char *d = srow_cols_get(&rc, cols[i], &len);
    if (d != nullptr) col_into(d, len, c);
  }
}

void ej_col_view(const SRow *row, int i, ZPVar *c) {
  *c = ZPVar{};
  int len = 0;
  const char *d = i >= 0 && i < srow_col_num(row) ? srow_col_if_set(row, i, &len) : nullptr;
  if (d != nullptr) col_into(d, len, c);
}

int EjInputBind::direct_col(const Eval *e) const {
  if (e == nullptr || e->tag != T_EvScanData || scan_num != 1) return -1;
  const auto *s = reinterpret_cast<const EvScanData *>(e);
  return s->scan == scans[0] ? s->col_no : -1;
}

void EjInputBind::add_scan(Scan *s) {
  for (int i = 0; i < scan_num; i++)
    if (scans[i] == s) return;
  auto **grown = static_cast<Scan **>(mc_alloc0(curr_mem(), sizeof(Scan *) * static_cast<size_t>(scan_num + 1)));
  for (int i = 0; i < scan_num; i++) grown[i] = scans[i];
  if (scans != nullptr) mc_free(scans);
  grown[scan_num++] = s;
  scans = grown;
}

namespace {
signed char pick_scan(Eval *e, void *p, void *) {
  if (e != nullptr && e->tag == T_EvScanData) {
    auto *b = static_cast<EjInputBind *>(p);
    Scan *s = reinterpret_cast<EvScanData *>(e)->scan;
    if (s != nullptr) {
      b->add_scan(s);
      const int need = reinterpret_cast<EvScanData *>(e)->col_no + 1;
      if (need > b->cell_num) b->cell_num = need;
    }
  }
  return -1;
}

struct InputPick {
  EjInputBind *b;
  uint16_t input;
};
signed char pick_input(Eval *e, void *p, void *) {
  if (e == nullptr || e->tag != T_EvScanData) return -1;
  auto *ip = static_cast<InputPick *>(p);
  Scan *s = reinterpret_cast<EvScanData *>(e)->scan;
  if (s != nullptr && s->input_no == ip->input) ip->b->add_scan(s);
  return -1;
}
}  // namespace

void EjInputBind::collect_input(uint16_t input, Eval **exprs, int n, std::initializer_list<Eval *> extra) {
  InputPick ip{this, input};
  for (int i = 0; i < n; i++)
    if (exprs[i] != nullptr) ej_walk_eval(exprs[i], pick_input, &ip);
  for (Eval *x : extra)
    if (x != nullptr) ej_walk_eval(x, pick_input, &ip);
  for (int i = 0; i < scan_num; i++)
    if (scans[i]->target_num > cell_num) cell_num = scans[i]->target_num;
  if (cell_num > 0) cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(cell_num)));
}

void EjInputBind::collect(Eval **exprs, int n, Eval *extra) {
  for (int i = 0; i < n; i++)
    if (exprs[i] != nullptr) ej_walk_eval(exprs[i], pick_scan, this);
  if (extra != nullptr) ej_walk_eval(extra, pick_scan, this);
  for (int i = 0; i < scan_num; i++)
    if (scans[i]->target_num > cell_num) cell_num = scans[i]->target_num;
  if (cell_num > 0) cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(cell_num)));
}

void EjInputBind::bind(char *ws, const SRow *row) {
  curr_thd()->input_row1 = row;
  if (cell_num == 0) return;
  ej_decode_row(row, cells, cell_num);
  for (int i = 0; i < scan_num; i++) {
    OpState *st = scans[i]->op_state(ws);
    st->values = cells;
    st->no_cur = 0;
  }
}

void EjInputBind::bind_from(char *ws, const SRow *row, const ZPVar *vals, int n) {
  if (vals == nullptr || scan_num != 1 || cell_num > n) {
    bind(ws, row);
    return;
  }
  curr_thd()->input_row1 = row;
  OpState *st = scans[0]->op_state(ws);
  st->values = const_cast<ZPVar *>(vals);
  st->no_cur = 0;
}

bool EjInputBind::lend(char *ws, const ZPVar *vals, int n) {
  if (vals == nullptr || scan_num != 1 || cell_num > n) return false;
  OpState *st = scans[0]->op_state(ws);
  st->values = const_cast<ZPVar *>(vals);
  st->no_cur = 0;
  return true;
}

void EjInputBind::release() {
  for (int i = 0; i < cell_num; i++)
    if (cells[i].flags2 & VAR2_OWNS_OBJ) var_clear(&cells[i]);
}

// ---- SeqScanEj --------------------------------------------------------------------

namespace {
// The thread's workspace counter set to n for a scope.
struct WsLenScope {
  Thd *t;
  int32_t saved;
  explicit WsLenScope(int32_t n) : t(curr_thd()), saved(t->ws_len) { t->ws_len = n; }
  ~WsLenScope() { t->ws_len = saved; }
};
}  // namespace

// Contract: the storage scan is built in the ejector's memory with its
// workspace slice behind the plan's (plan_ws bytes), so the plan's
// expressions keep their own slices; ws_size covers both.

namespace {
// The repeats fold: slots of recent row images, the longest image kept, and
// the rows after which a worker whose rows seldom repeat stops looking.
constexpr uint32_t kRecentSlots = 1024;
constexpr uint32_t kRecentBytes = 256;
constexpr uint64_t kRecentTrial = 65536;
}  // namespace

SeqScanEj::SeqScanEj(const EjCommon &c, int n, const uint32_t *stores, uint32_t plan_ws, const EjScanFold &fold)
    : DataEj(c), sto_num(n) {
  tag = TAG_SEQSCAN_EJ;
  sto_nos = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) sto_nos[i] = stores[i];
  WsLenScope wsl(static_cast<int32_t>(plan_ws));
  // The storage scan's filter: the plan's filter, the stop test running
  // before it (halt_flag, halt_abort): true once the worker has a stop
  // pending (a recorded error, an interrupt of its transaction). The
  // storage scan then rejects every further row before its filter, so it
  // runs out at once and the worker raises the stop between rows, never
  // inside the storage scan. A constant TRUE is left out; a constant that is
  // not TRUE stays (the run looks only at the plan's own constants, and a
  // parameter becomes one only in this copy).
  const bool always = filter == nullptr || (is_const_expr(filter) && cond_holds(filter, nullptr));
  void *p = mc_alloc0(curr_mem(), sizeof(USeqScan));
  // As the serial scan reads: in place in the held block (each row is
  // serialised before the next).
  scan = new (p) USeqScan(out_exprs, out_expr_num, always ? nullptr : filter, false, true);
  scan->halt_flag = &stop_seen;
  ws_size = static_cast<uint32_t>(curr_thd()->ws_len);
  fold_kind = fold.kind;
  MemCtx *m = curr_mem();
  if (fold_kind == EJ_FOLD_PARTIAL_AGGR) {
    aggr_fold.setup(m, fold);
  } else if (fold_kind == EJ_FOLD_REPEATS) {
    recent = static_cast<Recent *>(mc_alloc0(m, sizeof(Recent) * kRecentSlots));
  }
}

bool SeqScanEj::repeats(const SRow *row, int len) {
  if (recent == nullptr || len > static_cast<int>(kRecentBytes)) return false;
  if (++recent_seen == kRecentTrial && recent_hits < kRecentTrial / 8) {
    // Rows seldom repeat here: looking costs more than it saves.
    recent = nullptr;
    return false;
  }
  const auto h = static_cast<uint32_t>(tag_hash(0, row, len));
  Recent &r = recent[h % kRecentSlots];
  if (r.bytes != nullptr && r.hash == h && r.len == static_cast<uint32_t>(len) &&
      std::memcmp(r.bytes, row, static_cast<size_t>(len)) == 0) {
    recent_hits++;
    return true;
  }
  if (r.bytes == nullptr) r.bytes = static_cast<char *>(mc_alloc(mem, kRecentBytes));
  std::memcpy(r.bytes, row, static_cast<size_t>(len));
  r.hash = h;
  r.len = static_cast<uint32_t>(len);
  return false;
}

// ---- EjAggrFold -------------------------------------------------------------------

void EjAggrFold::setup(MemCtx *m, const EjScanFold &f) {
  num = f.count;
  args = dup_evals(m, f.args, num);
  aggrs = static_cast<Aggre **>(mc_alloc0(m, sizeof(Aggre *) * static_cast<size_t>(num + 1)));
  vars = static_cast<AggrVar *>(mc_alloc0(m, sizeof(AggrVar) * static_cast<size_t>(num + 1)));
  vals = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(num + 1)));
  consts = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(num + 1)));
  direct = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(num + 1)));
  for (int i = 0; i < num; i++) aggrs[i] = buildin_aggrs[f.ids[i] - 1];
  in.collect(args, num, nullptr);
  for (int i = 0; i < num; i++) {
    direct[i] = in.direct_col(args[i]);
    if (direct[i] >= 0) continue;
    const Aggre *ag = aggrs[i];
    if (args[i] != nullptr && args[i]->tag == T_EvConst && ag != nullptr && ag->name != nullptr &&
        strcasecmp(ag->name, "COUNT") == 0) {
      direct[i] = kOnce;
    } else {
      direct[i] = kEvaluated;
      any_evaluated = true;
    }
  }
}

void EjAggrFold::reset(char *ws) {
  for (int i = 0; i < num; i++) {
    aggr_choose_collect(&vars[i], aggrs[i], false, nullptr, args[i] != nullptr ? args[i]->type : 0);
    aggr_reset_state(&vars[i], aggrs[i], nullptr, ws);
    if (direct[i] == kOnce) {
      var_clear(&consts[i]);
      compute_expr(args[i], &consts[i], ws);
    }
  }
}

namespace {
// One aggregate's input value of a row: a NULL is skipped with notice 964,
// as the serial aggregate and the grouping workers record it (the end
// message takes it to the client); otherwise it goes to the aggregate's
// sort when it collects its values, else into its state.
inline void ej_aggr_take(AggrVar *v, Aggre *ag, ZPVar *cell) {
  if (var_is_null(cell)) {
    aggr_null_notice();
    return;
  }
  if (v->sort != nullptr)
    aggr_collect_value(v->sort, var_data(cell), cell->len);
  else
    ag->accum(v->state, cell);
}
}  // namespace

// Contract: the arguments read the scan's target values where the scan
// left them, as the serial aggregate reads its child's: an argument that is
// a plain column of the scan is its target value itself, lent as the
// evaluator would lend it; others are evaluated. A NULL argument is left
// out with the aggregate's notice.
void EjAggrFold::accum(char *ws, const ZPVar *targets) {
  if (any_evaluated)
    for (int k = 0; k < in.scan_num; k++) {
      OpState *st = in.scans[k]->op_state(ws);
      st->values = const_cast<ZPVar *>(targets);
      st->no_cur = 0;
    }
  for (int a = 0; a < num; a++) {
    if (const int32_t c = direct[a]; c >= 0) {
      exec_clear_cell(&cell);
      ev_borrow(&cell, &targets[c]);
    } else if (c == kOnce) {
      exec_clear_cell(&cell);
      ev_borrow(&cell, &consts[a]);
    } else {
      var_clear(&cell);
      compute_expr(args[a], &cell, ws);
    }
    ej_aggr_take(&vars[a], aggrs[a], &cell);
  }
}

// Contract: as the partial AggrEj sends its states: each state as a value
// (its state-to-value form, else its state image), one row.
void EjAggrFold::send(DataEj *e, char *ws) {
  for (int i = 0; i < num; i++) {
    var_free(&vals[i]);
    vals[i] = ZPVar{};
    if (aggrs[i]->to_value != nullptr)
      aggrs[i]->to_value(vars[i].state, &vals[i]);
    else
      var_set_bytes(&vals[i], vars[i].state, AGGR_STATE_BYTES);
  }
  const SRow *row = make_srow(vals, num, &e->row_cell);
  e->eject_srow(ws, row, static_cast<int>(e->row_cell.len));
}

void EjAggrFold::release() {
  var_free(&cell);
  cell = ZPVar{};
  for (int i = 0; i < num; i++) {
    if (aggrs[i] != nullptr) aggr_release(&vars[i], aggrs[i]);
    var_free(&vals[i]);
    if (consts != nullptr) var_free(&consts[i]);
  }
}

// Contract: per store, every visible row of the storage scan that passes
// the filter is serialised from its target values and routed. A stop (a
// cancel, an error message, the statement's interrupt) makes the storage
// scan reject its remaining rows and is raised after the store, and every
// 256th row sent looks for one too.
void SeqScanEj::execute(char *ws) {
  scan->init(ws);
  struct Clean {
    USeqScan *s;
    char *ws;
    ~Clean() {
      s->clean(ws);
      s->halt_abort = nullptr;
    }
  } clean{scan, ws};
  // The interrupt the stop test reads is that of the thread running the scan.
  scan->halt_abort = &curr_thd()->abort_code;
  UScanState *s = scan->st(ws);
  // The routing keys, and the ejector chained behind this one, read each
  // row's values in the scan's target values it is built from.
  struct RowVals {
    DataEj *e;
    void set(const ZPVar *v, int n) {
      e->row_vals = v;
      e->row_val_num = n;
      if (e->chain_next != nullptr) {
        e->chain_next->chain_vals = v;
        e->chain_next->chain_val_num = n;
      }
    }
    ~RowVals() { set(nullptr, 0); }
  } row_vals_scope{this};
  row_vals_scope.set(s->targets, out_expr_num);
  uint32_t sent = 0;
  const bool aggr = fold_kind == EJ_FOLD_PARTIAL_AGGR;
  if (aggr) aggr_fold.reset(ws);
  for (int i = 0; i < sto_num; i++) {
    s->node = static_cast<uint16_t>(my_node_id);
    s->store_no = sto_nos[i];
    try {
      if (scan->begin(ws)) {
        while (scan->next(ws)) {
          if ((++sent & 255u) == 0) check_stop();
          if (aggr) {
            aggr_fold.accum(ws, s->targets);
            continue;
          }
          if (chain_next == nullptr && recent == nullptr) {
            // Built where it is sent when its pipe has room.
            eject_vals(ws, s->targets, out_expr_num);
            continue;
          }
          if (chain_next != nullptr) {
            // A row the worker chained behind would drop at once is not
            // built; it is still checked as building it would check it.
            int data_len = 0;
            srow_size_of(s->targets, out_expr_num, &data_len);
            if (chain_next->chain_drops(ws)) continue;
          }
          const SRow *row = make_srow(s->targets, out_expr_num, &row_cell);
          if (repeats(row, static_cast<int>(row_cell.len))) continue;
          eject_srow(ws, row, static_cast<int>(row_cell.len));
        }
      }
    } catch (...) {
      scan->stop(ws);
      throw;
    }
    scan->stop(ws);
    check_stop();
  }
  if (aggr) {
    row_vals_scope.set(nullptr, 0);  // that row is built from the states
    aggr_fold.send(this, ws);
  }
  end_eject();
  trace_end(rows_out);
}

void SeqScanEj::clear(char *ws) {
  aggr_fold.release();
  DataEj::clear(ws);
}

// ---- FilterEj ---------------------------------------------------------------------

// Two input records as every one-input step worker has; only the first is
// fed.
FilterEj::FilterEj(const EjCommon &c, int producers) : DataEj(c) {
  tag = TAG_FILTER_EJ;
  make_inputs(1, producers);
}

// Contract: every input row is both current rows and the decoded values of
// the operators the filter reads while the filter is evaluated; the rows
// whose value is TRUE go on unchanged, the others (FALSE, NULL) are
// dropped. Without a filter every row passes.
void FilterEj::execute(char *ws) {
  Thd *t = curr_thd();
  const SRow *s1 = t->input_row1, *s2 = t->input_row2;
  struct Restore {
    Thd *t;
    const SRow *a, *b;
    ~Restore() {
      t->input_row1 = a;
      t->input_row2 = b;
    }
  } restore{t, s1, s2};
  uint32_t seen = 0;
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    if ((++seen & 255u) == 0) check_stop();
    if (filter != nullptr) {
      t->input_row1 = t->input_row2 = row;
      filter_bind.bind(ws, row);
      ZPVar v{};
      compute_expr(filter, &v, ws);
      const bool pass = (v.flags & VAR_NOTNULL) != 0 && v.val.bytes[0] > 0;
      var_free(&v);
      if (!pass) continue;
    }
    eject_srow(ws, row, srow_len(row));
  }
  end_eject();
}

void FilterEj::clear(char *ws) { DataEj::clear(ws); }

// ---- LimitScanEj ------------------------------------------------------------------

LimitScanEj::LimitScanEj(const EjCommon &c, int off, int lim, int producers) : DataEj(c), offset(off), limit(lim) {
  tag = TAG_LIMIT_SCAN_EJ;
  make_inputs(1, producers);
}

// Contract: rows 1..offset are dropped, the next limit rows pass unchanged;
// the row after them sets stop_early and reading stops (a negative limit
// passes every row).
void LimitScanEj::execute(char *ws) {
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    seen++;
    if (seen <= offset) continue;
    if (limit >= 0 && seen - offset > limit) {
      stop_early = 1;
      break;
    }
    eject_srow(ws, row, srow_len(row));
  }
  end_eject();
  trace_end(rows_out);
}

// ---- AggrEj -----------------------------------------------------------------------

AggrEj::AggrEj(const EjCommon &c, const int32_t *ids, const bool *dist, int producers, int ph)
    : DataEj(c), phase(ph), n(c.out_expr_num) {
  tag = TAG_AGGR_EJ;
  make_inputs(1, producers);
  MemCtx *m = curr_mem();
  vars = static_cast<AggrVar *>(mc_alloc0(m, sizeof(AggrVar) * static_cast<size_t>(n + 1)));
  aggrs = static_cast<Aggre **>(mc_alloc0(m, sizeof(Aggre *) * static_cast<size_t>(n + 1)));
  distinct = static_cast<bool *>(mc_alloc0(m, sizeof(bool) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) {
    aggrs[i] = buildin_aggrs[ids[i] - 1];
    distinct[i] = dist != nullptr && dist[i];
  }
  if (phase != AGGR_MERGE) in.collect(out_exprs, n, nullptr);
}

// Contract: one result row per execution, also over an empty input. The
// complete phase feeds every non-NULL argument (through a sort for a
// DISTINCT aggregate) and sends the results; the partial phase sends each
// state as a value (its state-to-value form, else its 100-byte image); the
// merge phase merges the non-NULL partial states column by column.
void AggrEj::execute(char *ws) {
  for (int i = 0; i < n; i++) {
    TypeID at = phase == AGGR_MERGE || out_exprs[i] == nullptr ? 0 : out_exprs[i]->type;
    aggr_choose_collect(&vars[i], aggrs[i], phase == AGGR_COMPLETE && distinct[i], nullptr, at);
    aggr_reset_state(&vars[i], aggrs[i], nullptr, ws);
  }
  ZPVar cell{};
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    if (phase == AGGR_MERGE) {
      for (int i = 0; i < n; i++) {
        int len = 0;
        const char *d = srow_col_if_set(row, i, &len);
        if (d == nullptr) continue;
        if (aggrs[i]->to_value != nullptr) {
          aggrs[i]->merge(vars[i].state, const_cast<char *>(d));
        } else {
          alignas(8) char img[AGGR_STATE_BYTES];
          std::memcpy(img, d, static_cast<size_t>(len < AGGR_STATE_BYTES ? len : AGGR_STATE_BYTES));
          aggrs[i]->merge(vars[i].state, img);
        }
      }
      continue;
    }
    in.bind(ws, row);
    for (int i = 0; i < n; i++) {
      var_clear(&cell);
      compute_expr(out_exprs[i], &cell, ws);
      ej_aggr_take(&vars[i], aggrs[i], &cell);
    }
  }
  var_free(&cell);
  for (int i = 0; i < n; i++) {
    var_free(&out_vals[i]);
    out_vals[i] = ZPVar{};
    if (phase == AGGR_PARTIAL) {
      if (aggrs[i]->to_value != nullptr) {
        aggrs[i]->to_value(vars[i].state, &out_vals[i]);
      } else {
        var_set_bytes(&out_vals[i], vars[i].state, AGGR_STATE_BYTES);
      }
    } else {
      if (phase == AGGR_COMPLETE) aggr_finish(&vars[i], aggrs[i], i);
      else aggrs[i]->final(vars[i].state);
      aggrs[i]->result(vars[i].state, &out_vals[i]);
    }
  }
  emit_values(ws);
  end_eject();
  trace_end(1);
}

void AggrEj::clear(char *ws) {
  for (int i = 0; i < n; i++)
    if (aggrs[i] != nullptr) aggr_release(&vars[i], aggrs[i]);
  in.release();
  DataEj::clear(ws);
}

// ---- DistinctEj -------------------------------------------------------------------

bool ej_rows_agree(const SRow *a, const SRow *b, int k, Eval **exprs) {
  if (k < 1 || (k >= srow_col_num(a) && exprs == nullptr)) {
    const int la = srow_len(a), lb = srow_len(b);
    return la == lb && std::memcmp(a, b, static_cast<size_t>(la)) == 0;
  }
  const int n = k < srow_col_num(a) ? k : srow_col_num(a);
  for (int j = 0; j < n; j++) {
    const bool na = srow_is_null(a, j), nb = srow_is_null(b, j);
    if (na != nb) return false;
    if (na) continue;
    int la = 0, lb = 0;
    const char *da = srow_col(a, j, &la);
    const char *db = srow_col(b, j, &lb);
    const TypeID t = exprs != nullptr && exprs[j] != nullptr ? exprs[j]->type : 0;
    if (!key_bytes_agree(t, da, la, db, lb)) return false;
  }
  return true;
}

int32_t ej_row_key_hash(int32_t h, const SRow *row, int k, Eval **exprs) {
  const int cols = srow_col_num(row);
  const int n = k < 1 || k > cols ? cols : k;
  for (int j = 0; j < n; j++) {
    if (srow_is_null(row, j)) {
      h = tag_hash(h, nullptr, 0);
      continue;
    }
    int len = 0;
    const char *d = srow_col(row, j, &len);
    char buf[KEY_CANON_BUF];
    const TypeID t = exprs != nullptr && exprs[j] != nullptr ? exprs[j]->type : 0;
    d = key_bytes_canon(t, d, &len, buf);  // len becomes that of the key bytes
    h = tag_hash(h, d, len);
  }
  return h;
}

DistinctEj::DistinctEj(const EjCommon &c, int producers, int size, int keys_k)
    : DataEj(c), table_size(size < 1 ? 1u : static_cast<uint32_t>(size)), k(keys_k) {
  tag = TAG_DISTINCT_EJ;
  if (cons_num == 0) cons_num = 1;
  make_inputs(1, producers);
  in.collect(out_exprs, out_expr_num, nullptr);
  identity = out_expr_num > 0;
  for (int i = 0; i < out_expr_num; i++)
    if (in.direct_col(out_exprs[i]) != i) identity = false;
}

void DistinctEj::start_parti_mode() {
  parti_num = hash_parti_num > 0 ? hash_parti_num : 16;
  partis = hash_partis_create(parti_num, false);
  for (uint32_t b = 0; b < table_size; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      HashParti &pt = partis[(e->hash / cons_num) % static_cast<uint32_t>(parti_num)];
      spill_put(pt.build, e->hash, reinterpret_cast<const SRow *>(e->body));
      pt.build_rows++;
    }
  parti_mode = 1;
  mc_free(buckets);
  buckets = nullptr;
  table_size = 0;
}

// Contract: partition p's rows are loaded into a table of as many buckets as
// it holds rows, each row agreeing with an entry of its chain dropped; the
// entries come from the shared blocks, whose refusal raises 64 (a partition
// is not split further).
void DistinctEj::parti_distinct(char *ws, int p) {
  free_sga_mems(&store);
  if (buckets != nullptr) mc_free(buckets);
  HashParti &pt = partis[p];
  table_size = pt.build_rows > 0 ? static_cast<uint32_t>(pt.build_rows) : 1;
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * table_size));
  vf_seek(pt.build, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  const uint32_t div = cons_num * static_cast<uint32_t>(parti_num);
  while (spill_get(pt.build, &h, &img)) {
    const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
    HashRow *&head = buckets[(h / div) % table_size];
    bool dup = false;
    for (HashRow *e = head; e != nullptr && !dup; e = e->next)
      dup = e->hash == h && ej_rows_agree(reinterpret_cast<const SRow *>(e->body), row, k, out_exprs);
    if (dup) continue;
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&store, HASH_ENTRY_HDR + static_cast<int>(img.len)));
    if (e == nullptr) {
      var_free(&img);
      zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, row, img.len);
    e->hash = h;
    e->next = head;
    head = e;
  }
  var_free(&img);
  vf_release_buff(pt.build);
  for (uint32_t b = 0; b < table_size; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      const auto *row = reinterpret_cast<const SRow *>(e->body);
      eject_srow(ws, row, srow_len(row));
    }
}

// Contract: each row's columns are computed and its hash refined with the
// key values by their key bytes; a row whose first k columns (k < 1: the
// whole row) agree with a kept row of equal hash is dropped. The first
// HASH_SMALL_ROWS kept rows take the store's own arena, later ones shared
// blocks; the first refusal moves the kept rows and every later row to the
// partition files, which are then loaded one at a time. The kept rows go
// out bucket by bucket.
void DistinctEj::execute(char *ws) {
  init_sga_ctl(&store);
  store_ready = 1;
  if (table_size > 1048576) table_size = 1048576;
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * table_size));
  uint64_t held = 0;
  for (;;) {
    uint32_t h = 0;
    const SRow *in_row = get_srow(1, h);
    if (in_row == nullptr) break;
    const SRow *row;
    int len;
    if (identity && srow_col_num(in_row) == out_expr_num) {
      // The columns as they came: the input row is the row they would
      // make.
      row = in_row;
      len = srow_len(in_row);
    } else {
      in.bind(ws, in_row);
      for (int i = 0; i < out_expr_num; i++) {
        var_clear(&out_vals[i]);
        compute_expr(out_exprs[i], &out_vals[i], ws);
      }
      // The row's image first: values a cell only points at (arrays, JSON
      // made by expressions) are hashed and compared by what the row holds.
      row = make_srow(out_vals, out_expr_num, &row_cell);
      len = static_cast<int>(row_cell.len);
    }
    h = static_cast<uint32_t>(ej_row_key_hash(static_cast<int32_t>(h), row, k, out_exprs));
    if (!parti_mode) {
      HashRow **head = &buckets[(h / cons_num) % table_size];
      bool dup = false;
      for (HashRow *e = *head; e != nullptr && !dup; e = e->next)
        dup = e->hash == h && ej_rows_agree(reinterpret_cast<const SRow *>(e->body), row, k, out_exprs);
      if (dup) continue;
    }
    if (!parti_mode) {
      HashRow **head = &buckets[(h / cons_num) % table_size];
      HashRow *e = hash_entry_alloc(&store, held, HASH_ENTRY_HDR + len);
      if (e != nullptr) {
        e->hash = h;
        std::memcpy(e->body, row, static_cast<size_t>(len));
        e->next = *head;
        *head = e;
        held++;
        continue;
      }
      start_parti_mode();
    }
    HashParti &pt = partis[(h / cons_num) % static_cast<uint32_t>(parti_num)];
    spill_put(pt.build, h, row);
    pt.build_rows++;
  }
  if (parti_mode) {
    hash_partis_release(partis, parti_num);
    for (int p = 0; p < parti_num; p++) parti_distinct(ws, p);
  } else {
    for (uint32_t b = 0; b < table_size; b++)
      for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
        const auto *row = reinterpret_cast<const SRow *>(e->body);
        eject_srow(ws, row, srow_len(row));
      }
  }
  end_eject();
  trace_end(rows_out);
}

void DistinctEj::clear(char *ws) {
  if (store_ready) free_sga_mems(&store);
  store_ready = 0;
  if (partis != nullptr) hash_partis_drop(partis, parti_num);
  parti_mode = 0;
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  in.release();
  DataEj::clear(ws);
}
