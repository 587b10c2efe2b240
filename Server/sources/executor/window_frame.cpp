// Window frames: the run of sorted key rows a window function of the current
// row is computed over, for ROWS and RANGE frames; the evaluation of RANGE
// bound expressions with the current ORDER BY value; the binary searches that
// place a bound in a partition; the cross-type compares of RANGE bounds.
#include <cstring>

#include "executor/cmpitem.h"
#include "executor/expr_eval.h"
#include "executor/window.h"
#include "frame/error.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/datetime/dt_cmp.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"

namespace {

// The current window value of the calling thread: the ORDER BY value of the
// row whose RANGE bounds are being evaluated, and its type. It only refers
// to the value (a key row column), which outlives the evaluation. Kept here
// rather than in the thread record: nothing outside this file reads it, and
// the record (a lower layer) has no type ids.
struct WfCurValue {
  const ZPVar *value;
  TypeID type;
};
thread_local WfCurValue wf_cur{nullptr, 0};

// Restores the previous current window value when the evaluation ends, also
// by an error (bound expressions may nest a window sub-query).
struct WfCurGuard {
  WfCurValue saved;
  WfCurGuard(const ZPVar *v, TypeID t) : saved(wf_cur) { wf_cur = WfCurValue{v, t}; }
  ~WfCurGuard() { wf_cur = saved; }
  WfCurGuard(const WfCurGuard &) = delete;
  WfCurGuard &operator=(const WfCurGuard &) = delete;
};

void wf_borrow_cur(ZPVar *out) {
  var_clear(out);
  if (!wf_cur.value || var_is_null(wf_cur.value)) {
    var_set_null(out);
    return;
  }
  ev_borrow(out, wf_cur.value);
}

// The value that stands for the ORDER BY key inside a bound expression: a
// node of the key's type is the key sub-tree and is replaced whole by the
// current window value (so ORDER BY k * 2 gives (k * 2) - offset, not
// ((k * 2) * 2) - offset); a conversion to another type, which the analyser
// puts around the key to meet the offset's type, converts what its operand
// stands for.
void wf_key_value(Eval *e, ZPVar *out) {
  if (e && e->tag == T_EvCast && reinterpret_cast<const EvCast *>(e)->to != wf_cur.type) {
    const auto *c = reinterpret_cast<const EvCast *>(e);
    ZPVar t{};
    try {
      wf_key_value(c->arg, &t);
      if (!convert_data(&t, c->from, out, c->to, c->typmod)) zp_raise(3, ERR_WINDOW_RANGE);
    } catch (...) {
      var_free(&t);
      throw;
    }
    var_free(&t);
    return;
  }
  wf_borrow_cur(out);
}

bool wf_is_int_type(TypeID t) { return t >= TID_I1 && t <= TID_I8; }

// A RANGE offset must be present and, when numeric, not negative.
void wf_check_offset(const ZPVar *v, TypeID type) {
  if (var_is_null(v)) zp_raise(3, ERR_WINDOW_5259);
  const char *p = var_data(v);
  bool neg = false;
  switch (type) {
    case TID_I1: neg = static_cast<int8_t>(p[0]) < 0; break;
    case TID_I2: { int16_t x; std::memcpy(&x, p, 2); neg = x < 0; break; }
    case TID_I4: { int32_t x; std::memcpy(&x, p, 4); neg = x < 0; break; }
    case TID_I8: { int64_t x; std::memcpy(&x, p, 8); neg = x < 0; break; }
    case TID_NUM: {
      // Negative when the sign bit is set and the magnitude is not zero.
      neg = (static_cast<uint8_t>(p[0]) & DEC_NEG) != 0;
      if (neg) {
        neg = false;
        for (uint32_t k = 1; k < v->len; k++) neg = neg || p[k] != 0;
      }
      break;
    }
    case TID_R4: { float x; std::memcpy(&x, p, 4); neg = x < 0; break; }
    case TID_R8: { double x; std::memcpy(&x, p, 8); neg = x < 0; break; }
    default: break;
  }
  if (neg) zp_raise(3, ERR_WINDOW_RANGE);
}

// The value of an integer cell of the given type, widened to 128 bits.
__int128 wf_int_cell(const ZPVar &v, TypeID type) {
  const char *p = var_data(&v);
  switch (type) {
    case TID_I1: return static_cast<int8_t>(p[0]);
    case TID_I2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case TID_I4: { int32_t x; std::memcpy(&x, p, 4); return x; }
    default: { int64_t x; std::memcpy(&x, p, 8); return x; }
  }
}

// Whether an integer key moved by an integer offset (k + n or k - n, both
// operands given) leaves the range of the bound's integer type: 1 above its
// largest value, -1 below its smallest, 0 within it or for any other bound.
// A bound outside the range lies beyond every key on that side, so the frame
// is found without the operator, which would raise an overflow.
int wf_int_bound_beyond(const EvOper *o, const ZPVar *cells) {
  if (!o->left || !o->right || o->third) return 0;
  if (!wf_is_int_type(o->type) || !wf_is_int_type(o->left->type) || !wf_is_int_type(o->right->type)) return 0;
  if (var_is_null(&cells[0]) || var_is_null(&cells[1])) return 0;
  const Operator *op = get_operator(o->oper_id);
  if (!op || !op->symbol || (op->symbol[0] != '+' && op->symbol[0] != '-') || op->symbol[1] != '\0') return 0;
  const __int128 k = wf_int_cell(cells[0], o->left->type), n = wf_int_cell(cells[1], o->right->type);
  const __int128 r = op->symbol[0] == '+' ? k + n : k - n;
  const int bits = o->type == TID_I1 ? 8 : o->type == TID_I2 ? 16 : o->type == TID_I4 ? 32 : 64;
  const __int128 hi = (static_cast<__int128>(1) << (bits - 1)) - 1;
  if (r > hi) return 1;
  if (r < -hi - 1) return -1;
  return 0;
}

// ---- reading sorted key rows ------------------------------------------------------

inline const SRow *wf_row(WGrpWksp *w, int pos) { return w->keys[pos]; }

inline bool wf_null_at(WGrpWksp *w, int pos, const CmpItem *item) {
  const SRow *r = wf_row(w, pos);
  return item->col >= srow_col_num(r) || srow_is_null(r, item->col);
}

// The key of row pos against a non-NULL bound under the item's RANGE compare,
// in the key's own order (ascending): <0 below, 0 equal, >0 above.
inline int wf_key_vs(WGrpWksp *w, int pos, const CmpItem *item, const ZPVar &bound) {
  int len = 0;
  const char *p = srow_col(wf_row(w, pos), item->col, &len);
  CmpFn f = item->range_cmp ? item->range_cmp : item->cmp;
  return f(p, len, var_data(&bound), static_cast<int>(bound.len));
}

// The first position in [lo, hi] whose row is not before row i under the
// order chain (i lies in [lo, hi]): the first peer of row i.
int wf_first_peer(WGrpWksp *w, int lo, int i, const CmpItem *order) {
  if (w->peer_first) return w->peer_first[i] > lo ? w->peer_first[i] : lo;
  int hi = i;
  const SRow *cur = wf_row(w, i);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (srow_compare(wf_row(w, mid), cur, order) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The last position in [i, hi] that is a peer of row i under the order chain.
int wf_last_peer(WGrpWksp *w, int i, int hi, const CmpItem *order) {
  if (w->peer_last) return w->peer_last[i] < hi ? w->peer_last[i] : hi;
  int lo = i;
  const SRow *cur = wf_row(w, i);
  while (lo < hi) {
    const int mid = hi - (hi - lo) / 2;
    if (srow_compare(wf_row(w, mid), cur, order) > 0) hi = mid - 1;
    else lo = mid;
  }
  return hi;
}

// The position of a bound value of the first ORDER BY item among the rows
// [ps, pe]: the first row not before it (start) or the last row not after it
// (end).
int wf_bound_pos(WGrpWksp *w, int ps, int pe, const CmpItem *item, const ZPVar &bound, bool is_start) {
  return item->dir >= 1 ? get_aes_no(ps, pe, w, bound, item, is_start) : get_desc_no(ps, pe, w, bound, item, is_start);
}

// The position among the rows [ps, pe] of a bound past every non-NULL key:
// after them in the sorted order (after > 0) or before them (after < 0). As
// for any bound, a start is the first row not before it and an end the last
// row not after it.
int wf_beyond_pos(WGrpWksp *w, int ps, int pe, const CmpItem *order, int after, bool is_start) {
  int a = ps, b = pe;
  del_null(&a, &b, w, order);
  if (is_start) return after > 0 ? b + 1 : a;
  return after > 0 ? b : a - 1;
}

// The position among the rows [ps, pe] of the value a RANGE bound
// expression gives for the current row, whose first ORDER BY key is key.
int wf_range_bound_pos(Eval *e, const ZPVar *key, WGrpWksp *w, int ps, int pe, const CmpItem *order, bool is_start,
                       char *ws) {
  ZPVar b{};
  try {
    int beyond = 0;
    {
      WfCurGuard g(key, order->type_id);
      beyond = compute_window_expr(e, &b, ws);
    }
    const int at = beyond != 0 ? wf_beyond_pos(w, ps, pe, order, order->dir >= 1 ? beyond : -beyond, is_start)
                               : wf_bound_pos(w, ps, pe, order, b, is_start);
    var_free(&b);
    return at;
  } catch (...) {
    var_free(&b);
    throw;
  }
}

// Sets [*s, *e] to the RANGE frame of row i; the partition is [ps, pe].
void wf_range_frame(char *ws, WindGrp *grp, WGrpWksp *w, WindFun *fun, int i, int ps, int pe, int64_t *s,
                    int64_t *e) {
  *s = ps;
  *e = pe;
  if (grp->item_num <= grp->part_num) return;  // no ORDER BY: the whole partition
  const CmpItem *order = &grp->items[grp->part_num];
  const int fl = fun->frame_flags;
  const bool asc = order->dir >= 1;
  // Over a descending key the planner stores the end bound's expression in
  // the first field and the start bound's in the second.
  Eval *start_expr = asc ? fun->start_bound : fun->end_bound;
  Eval *end_expr = asc ? fun->end_bound : fun->start_bound;
  ZPVar key{};
  srow_get_var(wf_row(w, i), order->col, &key);

  if (fl & WF_START_UNB_PRECEDING) {
    *s = ps;
  } else if (fl & WF_START_UNB_FOLLOWING) {
    *s = pe + 1;
  } else if (fl & WF_START_CURRENT) {
    *s = wf_first_peer(w, ps, i, order);
  } else if ((fl & (WF_START_PRECEDING | WF_START_FOLLOWING)) && start_expr) {
    *s = wf_range_bound_pos(start_expr, &key, w, ps, pe, order, true, ws);
  }

  if (fl & WF_END_UNB_FOLLOWING) {
    *e = pe;
  } else if (fl & WF_END_UNB_PRECEDING) {
    *e = ps - 1;
  } else if ((fl & (WF_END_PRECEDING | WF_END_FOLLOWING)) && end_expr) {
    *e = wf_range_bound_pos(end_expr, &key, w, ps, pe, order, false, ws);
  } else {
    // CURRENT ROW, also for a frame written with its start only.
    *e = wf_last_peer(w, i, pe, order);
  }
  var_free(&key);
}

// The row count of a ROWS bound: the constant offset when there is no bound
// expression, else the expression's value.
int64_t wf_rows_count(char *ws, Eval *bound, int32_t offset) {
  if (!bound) return offset < 0 ? -static_cast<int64_t>(offset) : offset;
  ZPVar v{};
  int64_t n = 0;
  try {
    compute_expr(bound, &v, ws);
    n = win_offset_of_count(get_rows_offset(bound->type, v));
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
  return n;
}

// Sets [*s, *e] to the ROWS frame of row i, in 64 bits (i + offset may pass
// 2^31). Each side is read by its flag bits; a side without any (no frame
// clause) by its offset, -2147483647 and 2147483647 being the unbounded ends.
void wf_rows_frame(char *ws, WindFun *fun, int i, int ps, int pe, int64_t *s, int64_t *e) {
  const int fl = fun->frame_flags;
  if (fl & WF_START_UNB_PRECEDING) *s = ps;
  else if (fl & WF_START_UNB_FOLLOWING) *s = static_cast<int64_t>(pe) + 1;
  else if (fl & WF_START_CURRENT) *s = i;
  else if (fl & WF_START_PRECEDING) *s = i - wf_rows_count(ws, fun->start_bound, fun->frame_start);
  else if (fl & WF_START_FOLLOWING) *s = i + wf_rows_count(ws, fun->start_bound, fun->frame_start);
  else if (fun->frame_start == WIN_UNBOUNDED_START) *s = ps;
  else *s = static_cast<int64_t>(i) - fun->frame_start;

  if (fl & WF_END_UNB_FOLLOWING) *e = pe;
  else if (fl & WF_END_UNB_PRECEDING) *e = static_cast<int64_t>(ps) - 1;
  else if (fl & WF_END_CURRENT) *e = i;
  else if (fl & WF_END_FOLLOWING) *e = i + wf_rows_count(ws, fun->end_bound, fun->frame_end);
  else if (fl & WF_END_PRECEDING) *e = i - wf_rows_count(ws, fun->end_bound, fun->frame_end);
  else if (fun->frame_end == WIN_UNBOUNDED_END) *e = pe;
  else *e = static_cast<int64_t>(i) + fun->frame_end;
}

}  // namespace

// Contract: the frame of fun for row i of the partition [part_start,
// part_end] of wksp, in fw->frame_start and fw->frame_end; empty when start >
// end, and then start <= part_end + 1 and end >= part_start - 1 (positions
// stay within 32 bits). ROWS frames (RANGE bit clear) count rows from i;
// RANGE frames take the rows whose first ORDER BY key lies between the bound
// values (CURRENT ROW: the peers of row i under the whole order chain; NULL
// keys are one peer group, placed where the sort put them). A running
// aggregate's frame end is then stretched over the last peer of the row it
// ends at. Returns whether the frame differs from the one fw held; a
// workspace holding frame_start -1 (a partition's first row) always differs.
bool def_compute_wind_range(char *ws, WindGrp *grp, WGrpWksp *wksp, WindFun *fun, WFunWksp *fw, int i) {
  const int ps = wksp->part_start, pe = wksp->part_end;
  const int32_t old_start = fw->frame_start, old_end = fw->frame_end;
  int64_t s = ps, e = pe;
  if (fun->frame_flags & WF_RANGE) wf_range_frame(ws, grp, wksp, fun, i, ps, pe, &s, &e);
  else wf_rows_frame(ws, fun, i, ps, pe, &s, &e);
  if (s < ps) s = ps;
  if (s > static_cast<int64_t>(pe) + 1) s = static_cast<int64_t>(pe) + 1;
  if (e > pe) e = pe;
  if (e < static_cast<int64_t>(ps) - 1) e = static_cast<int64_t>(ps) - 1;
  if (fun->kind == WIN_AGGR && fun->running && grp->item_num > grp->part_num && e >= ps && e >= s)
    e = wf_last_peer(wksp, static_cast<int>(e), pe, &grp->items[grp->part_num]);
  fw->frame_start = static_cast<int32_t>(s);
  fw->frame_end = static_cast<int32_t>(e);
  return old_start < 0 || fw->frame_start != old_start || fw->frame_end != old_end;
}

// Contract: narrows [*lo, *hi] to the rows whose key of item is not NULL;
// the NULL rows lead the range when the item sorts NULLs first, else close
// it. An empty range is left as it is.
void del_null(int *lo, int *hi, WGrpWksp *wksp, const CmpItem *item) {
  int a = *lo, b = *hi;
  if (a > b) return;
  if (item->nulls_first) {
    // The first non-NULL row in [a, b + 1].
    int l = a, h = b + 1;
    while (l < h) {
      const int mid = l + (h - l) / 2;
      if (wf_null_at(wksp, mid, item)) l = mid + 1;
      else h = mid;
    }
    *lo = l;
  } else {
    // The last non-NULL row in [a - 1, b].
    int l = a - 1, h = b;
    while (l < h) {
      const int mid = h - (h - l) / 2;
      if (wf_null_at(wksp, mid, item)) h = mid - 1;
      else l = mid;
    }
    *hi = h;
  }
}

namespace {

// The binary searches of get_aes_no and get_desc_no; sign is 1 for an
// ascending key and -1 for a descending one (the key order as the sort put
// it).
int wf_search(int lo, int hi, WGrpWksp *wksp, const ZPVar &bound, const CmpItem *item, bool is_start, int sign) {
  int a = lo, b = hi;
  del_null(&a, &b, wksp, item);
  if (var_is_null(&bound)) {
    // The NULL rows are the peers of a NULL bound.
    if (is_start) return item->nulls_first ? lo : b + 1;
    return item->nulls_first ? a - 1 : hi;
  }
  if (is_start) {
    // The first non-NULL row not before the bound, else one past them.
    int l = a, h = b + 1;
    while (l < h) {
      const int mid = l + (h - l) / 2;
      if (sign * wf_key_vs(wksp, mid, item, bound) < 0) l = mid + 1;
      else h = mid;
    }
    return l;
  }
  // The last non-NULL row not after the bound, else one before them.
  int l = a - 1, h = b;
  while (l < h) {
    const int mid = h - (h - l) / 2;
    if (sign * wf_key_vs(wksp, mid, item, bound) > 0) h = mid - 1;
    else l = mid;
  }
  return h;
}

}  // namespace

// Contract: over rows [lo, hi] sorted ascending by the item, the first row
// whose key is not below the bound (is_start; one past the non-NULL rows when
// none) or the last row whose key is not above it (else; one before them).
// Keys are compared with the item's RANGE compare. A NULL bound stands for
// the block of NULL rows: its first row for the start, its last for the end.
int get_aes_no(int lo, int hi, WGrpWksp *wksp, const ZPVar &bound, const CmpItem *item, bool is_start) {
  return wf_search(lo, hi, wksp, bound, item, is_start, 1);
}

// Contract: as get_aes_no for rows sorted descending: the first row whose
// key is not above the bound, or the last row whose key is not below it.
int get_desc_no(int lo, int hi, WGrpWksp *wksp, const ZPVar &bound, const CmpItem *item, bool is_start) {
  return wf_search(lo, hi, wksp, bound, item, is_start, -1);
}

// Contract: evaluates a RANGE bound expression, the ORDER BY key combined
// with the offset by an operator call (906), possibly under conversions
// (904). The key operand stands for the current window value (see
// set_window_value), replaced whole; the offset operand must not be NULL
// (1249) nor a negative number (1232). A bare column reference is the current
// window value; any other node is evaluated as it is. An integer key moved by
// an integer offset past the range of the bound's type gives no value: the
// return is then 1 (the bound lies above every value of the type) or -1
// (below every value), and out is left NULL; conversions around such a
// bound pass it on. Returns 0 when out holds the bound.
int compute_window_expr(Eval *e, ZPVar *out, char *ws) {
  switch (e->tag) {
    case T_EvScanData:
    case T_EvInputCol:
      wf_borrow_cur(out);
      return 0;
    case T_EvCast: {
      const auto *c = reinterpret_cast<const EvCast *>(e);
      ZPVar t{};
      int beyond = 0;
      try {
        beyond = compute_window_expr(c->arg, &t, ws);
        if (beyond == 0 && !convert_data(&t, c->from, out, c->to, c->typmod)) zp_raise(3, ERR_WINDOW_RANGE);
      } catch (...) {
        var_free(&t);
        throw;
      }
      var_free(&t);
      return beyond;
    }
    case T_EvOper: {
      const auto *o = reinterpret_cast<const EvOper *>(e);
      ZPVar cells[3] = {};
      int n = 0, beyond = 0;
      try {
        if (o->left) wf_key_value(o->left, &cells[n++]);
        if (o->right) {
          compute_expr(o->right, &cells[n], ws);
          wf_check_offset(&cells[n++], o->right->type);
        }
        if (o->third) compute_expr(o->third, &cells[n++], ws);
        beyond = wf_int_bound_beyond(o, cells);
        if (beyond == 0) {
          SysFuncArgs block{n, nullptr, cells};
          o->fn(&block, out);
        } else {
          var_clear(out);
          var_set_null(out);
        }
      } catch (...) {
        for (int k = 0; k < 3; k++) var_free(&cells[k]);
        throw;
      }
      for (int k = 0; k < 3; k++) var_free(&cells[k]);
      return beyond;
    }
    default:
      compute_expr(e, out, ws);
      return 0;
  }
}

void set_window_value(const ZPVar *value, TypeID type) { wf_cur = WfCurValue{value, type}; }

// ---- cross-type compares of RANGE bounds -----------------------------------------------

namespace {

int wf_dbl_cmp_float(const void *a, int al, const void *b, int bl) {
  return w_doule_cmp_float_op(static_cast<const char *>(a), al, static_cast<const char *>(b), bl);
}
int wf_dbl_cmp_int(const void *a, int al, const void *b, int bl) {
  return w_doule_cmp_int_op(static_cast<const char *>(a), al, static_cast<const char *>(b), bl);
}

// Entries 1 to 8; entry 0 is none (the key type's own compare).
const CmpFn wf_range_funcs[9] = {
    nullptr,
    w_date_cmp_datetime_op,
    w_int_cmp_int_op,
    wf_dbl_cmp_float,
    wf_dbl_cmp_int,
    w_numeric_cmp_int_op,
    w_int_cmp_numeric_op,
    w_numeric_cmp_r_op,
    w_r_cmp_numeric_op,
};

bool wf_is_int(TypeID t) { return t >= TID_I1 && t <= TID_I8; }
bool wf_is_real(TypeID t) { return t == TID_R4 || t == TID_R8; }
bool wf_is_dt(TypeID t) { return t == TID_DATE || t == TID_DT || t == TID_DTZ; }

}  // namespace

// Contract: the entry of the cross-type compare for an ORDER BY key of type
// key and a RANGE bound of type bound; 0 for equal types and for pairs
// without one.
int window_range_index(TypeID key, TypeID bound) {
  if (key == bound) return 0;
  if (wf_is_dt(key) && wf_is_dt(bound)) return 1;
  if (wf_is_int(key) && wf_is_int(bound)) return 2;
  if (wf_is_real(key) && wf_is_real(bound)) return 3;
  if (wf_is_real(key) && wf_is_int(bound)) return 4;
  if (key == TID_NUM && wf_is_int(bound)) return 5;
  if (wf_is_int(key) && bound == TID_NUM) return 6;
  if (key == TID_NUM && wf_is_real(bound)) return 7;
  if (wf_is_real(key) && bound == TID_NUM) return 8;
  return 0;
}

CmpFn window_range_func(int index) { return index > 0 && index < 9 ? wf_range_funcs[index] : nullptr; }
