// The values of the window functions and their per-function workspaces.
// See window.h.
#include "executor/window.h"

#include <cstring>

#include "executor/aggr.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/sort.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/var_obj.h"

namespace {

const Aggre *wv_aggr(const WindFun *fun) {
  if (fun->aggr) return fun->aggr;
  return buildin_aggrs[fun->aggr_no - 1];
}

void wv_set_int(ZPVar *v, int64_t x) {
  const auto y = static_cast<int32_t>(x);
  var_set_bytes(v, &y, sizeof y);
  v->flags |= VAR_NOTNULL;
}

int64_t wv_get_int(const ZPVar *v) {
  int32_t x = 0;
  std::memcpy(&x, var_data(v), sizeof x);
  return x;
}

// Column col of key row i by reference (NULL, inline up to 8 bytes, else a
// pointer into the row).
void wv_key_col(WGrpWksp *w, int i, int col, ZPVar *out) { srow_get_var(w->keys[i], col, out); }

// Whether a state can be finished as a byte copy while the original keeps
// accumulating: an aggregate whose state is its own partial image (no
// to_value: plain bytes, no owned buffer or object), no collecting sort, no
// extra argument cells and no ordered-set kind. Any other state is
// recomputed over its frame.
bool wv_state_copyable(const Aggre *a, const AggrVar *v) {
  return !v->sort && a->to_value == nullptr && a->kind == 0 && !aggr_sorted_input(a) && a->extra_param_num == 0 &&
         a->state_size > 0 && a->state_size <= AGGR_STATE_BYTES;
}

// Makes v hold its value on its own: an object it does not own is cloned,
// bytes it reaches by pointer outside its own buffer are copied in.
void wv_own_value(ZPVar *v) {
  if (var_is_null(v)) return;
  if (v->flags & VAR_OBJECT) {
    if (!(v->flags2 & VAR2_OWNS_OBJ)) {
      v->val.ptr = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(v->val.ptr));
      v->flags2 |= VAR2_OWNS_OBJ;
    }
    return;
  }
  if ((v->flags & VAR_BYPTR) && v->val.ptr != v->buf) {
    const auto *p = static_cast<const char *>(v->val.ptr);
    const uint32_t n = v->len;
    var_set_bytes(v, p, n);
    v->flags |= VAR_NOTNULL;
  }
}

// Passes the non-NULL arguments of key rows [from, to] to the state, or to
// its sort when it collects. A stop of the work (loop_abort_due) raises 1 at
// level 4.
void wv_accumulate(const Aggre *a, AggrVar *v, WGrpWksp *w, int col, int from, int to) {
  ZPVar cell{};
  for (int k = from; k <= to; k++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    const SRow *row = w->keys[k];
    if (srow_is_null(row, col)) continue;
    if (v->sort) {
      int len = 0;
      const char *d = srow_col(row, col, &len);
      aggr_collect_value(v->sort, d, static_cast<uint32_t>(len));
    } else {
      srow_get_var(row, col, &cell);
      a->accum(v->state, &cell);
    }
  }
  // The cell only referred to the rows; it owns nothing.
  cell = ZPVar{};
}

// The aggregate's value into the function's saved result (a deep copy),
// from the state itself (finishing it) or from a byte copy of it (the
// state stays open for more rows).
void wv_finish(const Aggre *a, AggrVar *v, WFunWksp *fw, bool on_copy) {
  ZPVar *res = &fw->saved_result;
  var_clear(res);
  if (on_copy) {
    alignas(8) char copy[AGGR_STATE_BYTES];
    std::memcpy(copy, v->state, static_cast<size_t>(a->state_size));
    a->final(copy);
    a->result(copy, res);
    wv_own_value(res);
    return;
  }
  if (v->sort) {
    do_sort(v->sort);
    Aggre *ag = const_cast<Aggre *>(a);
    if (a->kind == 1) aggr_func_median(ag, v);
    else aggr_data_sort(ag, v);
    cleanup_sort(v->sort);
  }
  a->final(v->state);
  a->result(v->state, res);
  wv_own_value(res);
}

// Contract (kind 9): an unchanged frame gives a copy of the saved result.
// A changed frame whose start stayed and whose end did not move back, over
// a state that is kept open, takes only the rows after the last one
// accumulated and is finished on a copy; rows enter in frame order and
// none leave, so the value is the one a recomputation gives. Any other
// frame is recomputed from an empty state.
void wv_aggregate(WindFun *fun, WFunWksp *fw, WGrpWksp *w, ZPVar *out) {
  const Aggre *a = wv_aggr(fun);
  AggrVar *v = fw->agg;
  if (!fw->changed) {
    var_copy(out, &fw->saved_result);
    return;
  }
  const int s = fw->frame_start, e = fw->frame_end;
  const bool empty = s > e || s < w->part_start || e > w->part_end;
  const bool copyable = wv_state_copyable(a, v);
  if (copyable && !empty && fw->acc_end >= 0 && s == fw->acc_start && e >= fw->acc_end) {
    wv_accumulate(a, v, w, fun->arg_col, fw->acc_end + 1, e);
    fw->acc_end = e;
    wv_finish(a, v, fw, true);
  } else {
    a->init(v->state);
    if (v->sort) cleanup_sort(v->sort);
    if (!empty) wv_accumulate(a, v, w, fun->arg_col, s, e);
    if (copyable && !empty) {
      fw->acc_start = s;
      fw->acc_end = e;
      wv_finish(a, v, fw, true);
    } else {
      fw->acc_end = -1;
      wv_finish(a, v, fw, false);
    }
  }
  var_copy(out, &fw->saved_result);
}

// The bucket of position m (from 1) among s rows cut into n buckets, the
// first s mod n of them one row larger.
int64_t wv_ntile(int64_t m, int64_t s, int64_t n) {
  const int64_t q = s / n, r = s % n;
  if (m <= r * (q + 1)) return (m - 1) / (q + 1) + 1;
  return r + (m - r * (q + 1) - 1) / q + 1;
}

}  // namespace

// Contract: kinds 1 to 4 carry their counter from row to row in the saved
// value (NULL at a partition start); peers of RANK and DENSE_RANK are rows
// whose ORDER BY keys are equal under the group's compare items. LEAD and
// LAG read row i + o or i - o (in 64 bits) when it lies in the partition,
// else the default. FIRST_VALUE and LAST_VALUE read the frame's first or
// last row, NULL for an empty frame. Aggregates: wv_aggregate.
void def_compute_wind_value(char *, WindGrp *grp, WGrpWksp *w, WindFun *fun, WFunWksp *fw, int i, int,
                            ZPVar *out) {
  const int64_t p = w->part_start;
  switch (fun->kind) {
    case WIN_ROW_NUMBER:
    case WIN_RANK:
    case WIN_DENSE_RANK:
    case WIN_NTILE: {
      const bool first = i <= p || var_is_null(&fw->saved);
      const int64_t prev = first ? 0 : wv_get_int(&fw->saved);
      int64_t val = 1;
      if (fun->kind == WIN_ROW_NUMBER) {
        val = first ? 1 : prev + 1;
      } else if (fun->kind == WIN_NTILE) {
        const int64_t n = fun->buckets > 0 ? fun->buckets : 1;
        val = wv_ntile(i - p + 1, static_cast<int64_t>(w->part_end) - p + 1, n);
      } else if (!first) {
        const bool peer = w->peer_first ? w->peer_first[i] < i
                                        : window_keys_equal(w->keys[i - 1], w->keys[i], grp->items, grp->part_num,
                                                            grp->item_num);
        if (peer) val = prev;
        else val = fun->kind == WIN_RANK ? i - p + 1 : prev + 1;
      }
      wv_set_int(&fw->saved, val);
      wv_set_int(out, val);
      return;
    }
    case WIN_LEAD:
    case WIN_LAG: {
      const int64_t o = fun->lag_offset;
      const int64_t j = fun->kind == WIN_LEAD ? static_cast<int64_t>(i) + o : static_cast<int64_t>(i) - o;
      if (j >= p && j <= w->part_end) {
        wv_key_col(w, static_cast<int>(j), fun->arg_col, out);
      } else if (fun->default_col > 0) {
        wv_key_col(w, i, fun->default_col, out);
      } else {
        var_copy(out, &fun->def_value);
      }
      return;
    }
    case WIN_FIRST_VALUE:
    case WIN_LAST_VALUE: {
      const int s = fw->frame_start, e = fw->frame_end;
      if (s > e || s < w->part_start || e > w->part_end) {
        var_set_null(out);
        return;
      }
      wv_key_col(w, fun->kind == WIN_FIRST_VALUE ? s : e, fun->arg_col, out);
      return;
    }
    case WIN_AGGR:
      wv_aggregate(fun, fw, w, out);
      return;
    default:
      return;
  }
}

// Contract: every function starts without a frame (-1), so that the first
// row's frame counts as changed also in a group without keys, which gets no
// partition reset. Per aggregate function an empty state; DISTINCT and
// sorted input (MEDIAN) collect in a value sort ordered by the argument
// type's compare; the constant extra arguments are evaluated once into the
// cells behind the state.
void init_window_workspace(WindGrp *grp, WGrpWksp *, WFunWksp *fws) {
  for (int f = 0; f < grp->func_num; f++) {
    WindFun *fun = &grp->funcs[f];
    WFunWksp *fw = &fws[f];
    fw->frame_start = -1;
    fw->frame_end = -1;
    fw->agg = nullptr;
    fw->acc_end = -1;
    fw->acc_start = 0;
    if (fun->kind != WIN_AGGR) continue;
    const Aggre *a = wv_aggr(fun);
    auto *v = static_cast<AggrVar *>(mc_alloc0(curr_mem(), sizeof(AggrVar)));
    fw->agg = v;
    a->init(v->state);
    const TypeID arg_type = fun->arg_col > 0 ? grp->exprs[fun->arg_col - 1]->type : TID_I4;
    aggr_choose_collect(v, a, fun->distinct != 0, nullptr, arg_type);
    if (a->extra_param_num > 0) {
      ZPVar *cells = aggr_extra_cells(v);
      int j = 0;
      for (List *c = fun->extra_args; c && j < a->extra_param_num; c = lnext(c), j++)
        compute_expr(static_cast<Eval *>(lfirst(c)), &cells[j], nullptr);
    }
  }
}

void reset_window_workspace(WindGrp *grp, WGrpWksp *, WFunWksp *fws) {
  for (int f = 0; f < grp->func_num; f++) {
    WindFun *fun = &grp->funcs[f];
    WFunWksp *fw = &fws[f];
    if (fun->kind == WIN_AGGR && fw->agg) {
      wv_aggr(fun)->init(fw->agg->state);
      if (fw->agg->sort) cleanup_sort(fw->agg->sort);
    } else {
      var_free(&fw->saved);
      fw->saved = ZPVar{};
    }
    fw->frame_start = -1;
    fw->frame_end = -1;
    fw->acc_end = -1;
  }
}

// Contract: releases every function's state (its sort, its owned buffers,
// the extra argument cells) and counter, then frees the group's key rows.
void clear_window_workspace(WindGrp *grp, WGrpWksp *w, WFunWksp *fws) {
  for (int f = 0; f < grp->func_num; f++) {
    WindFun *fun = &grp->funcs[f];
    WFunWksp *fw = &fws[f];
    if (fw->agg) {
      aggr_release(fw->agg, wv_aggr(fun));
      mc_free(fw->agg);
      fw->agg = nullptr;
    }
    var_free(&fw->saved);
    fw->saved = ZPVar{};
  }
  window_rows_free(&w->key_pool, w->keys);
  window_free_marks(w);
}
