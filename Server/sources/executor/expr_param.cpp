// Statement parameters, IN lists, IF and GROUPING: see expr_param.h.
#include "executor/expr_param.h"

#include <algorithm>
#include <cstring>

#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "catalog/plan_expr_iface.h"
#include "executor/scan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double_int.h"
#include "types/string/lob_store.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

// Error rows of parameters that are needed but not bound.
constexpr int kErrParamNameUnbound = 533;  // "参数%s未传入"
constexpr int kErrParamNoUnbound = 534;    // "参数(序号=%d)未传入"

// A temporary cell freed however the evaluation ends.
struct Tmp {
  ZPVar v{};
  Tmp() = default;
  Tmp(const Tmp &) = delete;
  Tmp &operator=(const Tmp &) = delete;
  ~Tmp() { var_free(&v); }
};

// The values of an IN list's parameter items for one execution, kept in the
// list's workspace slice: cap cells, the first n not-NULL ones ascending.
struct InExecSet {
  int32_t built;
  int32_t nulls;
  int32_t n;
  int32_t cap;
  ZPVar vals[];
};
static_assert(sizeof(InExecSet) == 16, "the slice header is 16 bytes");

const char *type_name_of(TypeID id) {
  TType *t = get_type(id);
  return t && t->name ? t->name : "UNKNOWN";
}

TypeID strip_bit15(TypeID id) { return id <= 65535 ? (id & ~0x8000) : id; }

bool ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

int cmp_vals(EvCmpFn cmp, const ZPVar *a, const ZPVar *b) {
  return cmp(const_cast<char *>(var_data(a)), static_cast<int>(a->len), const_cast<char *>(var_data(b)),
             static_cast<int>(b->len));
}

// Orders n cells ascending by cmp; a merge sort, which stays within the
// array whatever the compare answers.
void sort_vals(EvCmpFn cmp, ZPVar *vals, int n) {
  std::stable_sort(vals, vals + n, [cmp](const ZPVar &a, const ZPVar &b) { return cmp_vals(cmp, &a, &b) < 0; });
}

// Whether an ordered array holds a value equal to v by cmp (binary search).
bool find_val(EvCmpFn cmp, const ZPVar *vals, int n, const ZPVar *v) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (cmp_vals(cmp, &vals[mid], v) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && cmp_vals(cmp, v, &vals[lo]) == 0;
}

int count_param_items(const InNode *node) {
  int k = 0;
  foreach_cell(c, node->param_items) if (is_a(lfirst(c), T_ParamVal)) k++;
  return k;
}

// Fills s (cap cells) with the parameter items' values in ctx: freed
// first when it holds the values of an earlier build.
void build_param_set(MemCtx *ctx, InNode *node, InExecSet *s) {
  if (s->built)
    for (int i = 0; i < s->n; i++) var_free(&s->vals[i]);
  s->built = 0;
  s->n = 0;
  s->nulls = 0;
  foreach_cell(c, node->param_items) {
    if (!is_a(lfirst(c), T_ParamVal) || s->n >= s->cap) continue;
    Tmp t;
    get_param_data(static_cast<ParamVal *>(lfirst(c)), &t.v);
    if (var_is_null(&t.v)) {
      s->nulls++;
      continue;
    }
    copy_value_into(ctx, &s->vals[s->n], &t.v);
    s->n++;
  }
  sort_vals(node->cmp, s->vals, s->n);
  s->built = 1;
}

// The THEN value of IF is taken when the condition counts as true by its
// type: see compute_if.
bool if_true(TypeID type, const ZPVar *c) {
  const bool null = var_is_null(c);
  const char *p = var_data(c);
  switch (type) {
    case TID_BOOL:
      return !null && static_cast<int8_t>(p[0]) > 0;
    case TID_I1: case TID_I2: case TID_I4: case TID_I8:
    case TID_D2S: case TID_H2S: case TID_M2S: case TID_S:
      return !null && c->val.i8 != 0;
    case TID_NUM:
      return !null && numeric2r8(reinterpret_cast<const Decimal *>(p), static_cast<int>(c->len)) != 0;
    case TID_R4:
    case TID_R8: {
      if (null) return false;
      if (c->len == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f != 0;
      }
      return c->val.f8 != 0;
    }
    case TID_DATE: case TID_DT: case TID_DTZ:
      return true;
    case TID_TIME:
    case TID_Y: case TID_Y2M: case TID_MON: case TID_D: case TID_D2H: case TID_H: case TID_D2M:
    case TID_H2M: case TID_MI: {
      if (null) return false;
      int32_t v;
      std::memcpy(&v, c->val.bytes, 4);
      return v != 0;
    }
    case TID_TZ: {
      // The time (32 bits) followed by the zone in minutes (16 bits).
      if (null) return false;
      int32_t t;
      int16_t z;
      std::memcpy(&t, c->val.bytes, 4);
      std::memcpy(&z, c->val.bytes + 4, 2);
      return static_cast<int64_t>(z) * 60000 + t != 0;
    }
    case TID_CHAR:
    case TID_BIN:
      return !null && fp_strtod_n(p, static_cast<int>(c->len)) != 0;
    case TID_CLOB:
    case TID_BLOB: {
      if (null) return false;
      Tmp loaded;
      load_lob_data(reinterpret_cast<const Blob *>(p), &loaded.v);
      if (var_is_null(&loaded.v)) return false;
      return fp_strtod_n(var_data(&loaded.v), static_cast<int>(loaded.v.len)) != 0;
    }
    default:
      return false;
  }
}

}  // namespace

namespace {

enum BoundFind { BOUND_FOUND, BOUND_NULL, BOUND_NONE };

// The lookup of get_param_data's contract: BOUND_FOUND with *bp the bound
// parameter node takes, BOUND_NULL where the lookup gives NULL (a position
// at or past the bound ones), BOUND_NONE where it raises (nothing bound, a
// negative position).
BoundFind find_bound(const ParamVal *node, const BoundParam **bp) {
  const Thd *thd = curr_thd();
  const int n = thd->bound_param_num;
  const int p = node->pos;
  if (node->name && n > 0) {
    for (int i = 0; i < n; i++) {
      const char *nm = thd->bound_params[i].name;
      if (!nm) continue;
      if (g_cata_caps ? ascii_ieq(nm, node->name) : std::strcmp(nm, node->name) == 0) {
        *bp = &thd->bound_params[i];
        return BOUND_FOUND;
      }
    }
  }
  if (p > n) return BOUND_NULL;
  if (n <= 0 || p < 0) return BOUND_NONE;
  if (p == n) return BOUND_NULL;
  *bp = &thd->bound_params[p];
  return BOUND_FOUND;
}

}  // namespace

// Contract (parameter lookup): a named node takes the first bound parameter
// of its name (ASCII case ignored when catalog names are kept in upper
// case), else falls back to its position p among the n bound ones: p > n
// or p = n gives NULL, no parameter bound or a negative p raises 533 (named)
// or 534 (with p + 1). A NULL value gives NULL. The value is handed over
// borrowed when its type is the node's (a type-44 value also for CLOB and
// BLOB nodes); composite and user types must match exactly; other pairs are
// converted with the node's type modifier, and a failed conversion raises
// 75 naming both types.
void get_param_data(ParamVal *node, ZPVar *result) {
  const BoundParam *bp = nullptr;
  switch (find_bound(node, &bp)) {
    case BOUND_NULL:
      var_clear(result);
      return;
    case BOUND_NONE:
      if (node->name) zp_raise(ZP_ERROR, kErrParamNameUnbound, static_cast<const char *>(node->name));
      zp_raise(ZP_ERROR, kErrParamNoUnbound, node->pos + 1);
    case BOUND_FOUND:
      break;
  }
  if (var_is_null(&bp->value)) {
    var_clear(result);
    return;
  }
  const TypeID f = strip_bit15(bp->type_id);
  const TypeID d = strip_bit15(node->type);
  if ((d >= 80 && !tid_is_array(d)) || f > 79) {
    if (f != d) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, type_name_of(f), type_name_of(d));
    var_clear(result);
    ev_borrow(result, &bp->value);
    return;
  }
  if (f == d || (f == TID_STREAM && (d == TID_CLOB || d == TID_BLOB))) {
    var_clear(result);
    ev_borrow(result, &bp->value);
    return;
  }
  ZPVar src{};
  ev_borrow(&src, &bp->value);
  bool ok;
  try {
    ok = convert_data(&src, f, result, d, node->typmod);
  } catch (const ZPEx1 &) {
    ok = false;
  }
  if (!ok) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, type_name_of(f), type_name_of(d));
}

const ZPVar *param_view(const ParamVal *node, ZPVar *tmp) {
  const BoundParam *bp = nullptr;
  switch (find_bound(node, &bp)) {
    case BOUND_NULL:
      *tmp = ZPVar{};
      return tmp;
    case BOUND_NONE:
      return nullptr;
    case BOUND_FOUND:
      break;
  }
  if (var_is_null(&bp->value)) {
    *tmp = ZPVar{};
    return tmp;
  }
  // Equal types are handed over borrowed on every branch of the lookup.
  return strip_bit15(bp->type_id) == strip_bit15(node->type) ? &bp->value : nullptr;
}

// Contract (IN list at plan time): the left operand and the non-constant
// items are planned with plan_expr; constant items are copied into ctx and
// ordered by the left type's compare, their NULLs counted; when parameter
// nodes are among the items, a workspace slice for one execution's values
// is reserved.
Eval *make_in(MemCtx *ctx, ExprIn *x) {
  auto *e = reinterpret_cast<InNode *>(mcNewNode(ctx, sizeof(InNode), T_InNode));
  MemCtx *mc = mc_owner(e);
  e->not_in = x->not_in;
  e->left = plan_expr(ctx, x->arg);
  e->item_count = static_cast<uint32_t>(length(x->items));
  if (x->arg && x->arg->type) {
    e->left_type = x->arg->type->type_id;
    e->cmp = reinterpret_cast<EvCmpFn>(x->arg->type->compare);
  }
  e->ws_off = -1;
  InItemSet *cs = nullptr;
  foreach_cell(c, x->items) {
    auto *item = static_cast<Expr *>(lfirst(c));
    if (!is_a(item, T_ExprConst)) {
      e->param_items = mc_lappend(mc, e->param_items, plan_expr(ctx, item));
      continue;
    }
    if (!cs) {
      cs = static_cast<InItemSet *>(mc_alloc0(mc, sizeof(InItemSet)));
      cs->vals = static_cast<ZPVar *>(mc_alloc0(mc, sizeof(ZPVar) * e->item_count));
    }
    const ZPVar *v = &reinterpret_cast<ExprConst *>(item)->value;
    if (var_is_null(v))
      cs->nulls++;
    else
      copy_value_into(mc, &cs->vals[cs->n++], v);
  }
  if (cs && e->cmp) sort_vals(e->cmp, cs->vals, cs->n);
  e->const_hash = cs;
  const int k = count_param_items(e);
  if (k > 0) e->ws_off = ws_reserve(static_cast<int32_t>(sizeof(InExecSet) + sizeof(ZPVar) * k));
  return reinterpret_cast<Eval *>(e);
}

Eval *make_vin(MemCtx *ctx, ExprVIn *x) {
  auto *e = reinterpret_cast<VInNode *>(mcNewNode(ctx, sizeof(VInNode), T_VInNode));
  MemCtx *mc = mc_owner(e);
  e->type = TID_BOOL;
  e->not_in = x->not_in;
  const int n = length(x->left_exprs);
  const int m = length(x->rows);
  e->col_count = n;
  e->row_count = m;
  e->lefts = static_cast<Eval **>(mc_alloc0(mc, sizeof(Eval *) * (n ? n : 1)));
  e->cmps = static_cast<EvCmpFn *>(mc_alloc0(mc, sizeof(EvCmpFn) * (n ? n : 1)));
  int j = 0;
  foreach_cell(c, x->left_exprs) {
    auto *l = static_cast<Expr *>(lfirst(c));
    e->lefts[j] = plan_expr(ctx, l);
    e->cmps[j] = l && l->type ? reinterpret_cast<EvCmpFn>(l->type->compare) : nullptr;
    j++;
  }
  e->rows = static_cast<Eval ***>(mc_alloc0(mc, sizeof(Eval **) * (m ? m : 1)));
  int i = 0;
  foreach_cell(rc, x->rows) {
    e->rows[i] = static_cast<Eval **>(mc_alloc0(mc, sizeof(Eval *) * (n ? n : 1)));
    j = 0;
    foreach_cell(c, static_cast<List *>(lfirst(rc))) {
      if (j < n) e->rows[i][j] = plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
      j++;
    }
    i++;
  }
  return reinterpret_cast<Eval *>(e);
}

void in_callback(MemCtx *ctx, void *node, char *ws) {
  auto *in = static_cast<InNode *>(node);
  if (!ws || in->ws_off < 0) return;
  auto *s = reinterpret_cast<InExecSet *>(ws + in->ws_off);
  s->cap = count_param_items(in);
  build_param_set(ctx, in, s);
}

// Contract (IN evaluation): the left value is looked up by compare among
// the ordered constants, then among the execution's parameter values
// (fetched at the first evaluation of the execution), then compared with
// any other item, evaluated for the row. A NULL left value gives NULL; a
// match TRUE (FALSE for NOT IN); no match with a NULL item NULL; else FALSE
// (TRUE for NOT IN).
void compute_expr_in(InNode *node, ZPVar *result, char *ws) {
  Tmp left;
  exec_compute_expr(node->left, &left.v, ws);
  if (var_is_null(&left.v)) {
    var_clear(result);
    return;
  }
  if (!node->cmp) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bool match = false;
  int nulls = 0;
  if (auto *cs = static_cast<const InItemSet *>(node->const_hash)) {
    match = find_val(node->cmp, cs->vals, cs->n, &left.v);
    nulls += cs->nulls;
  }
  if (!match && node->ws_off >= 0) {
    if (ws) {
      auto *s = reinterpret_cast<InExecSet *>(ws + node->ws_off);
      if (!s->built) in_callback(curr_mem(), node, ws);
      match = find_val(node->cmp, s->vals, s->n, &left.v);
      nulls += s->nulls;
    } else {
      // No workspace: the values live for this evaluation only.
      const int k = count_param_items(node);
      auto *s = static_cast<InExecSet *>(mc_alloc0(curr_mem(), sizeof(InExecSet) + sizeof(ZPVar) * k));
      s->cap = k;
      try {
        build_param_set(curr_mem(), node, s);
        match = find_val(node->cmp, s->vals, s->n, &left.v);
      } catch (...) {
        for (int i = 0; i < s->n; i++) var_free(&s->vals[i]);
        mc_free(s);
        throw;
      }
      nulls += s->nulls;
      for (int i = 0; i < s->n; i++) var_free(&s->vals[i]);
      mc_free(s);
    }
  }
  if (!match) {
    foreach_cell(c, node->param_items) {
      auto *item = static_cast<Eval *>(lfirst(c));
      if (is_a(item, T_ParamVal)) continue;
      Tmp t;
      exec_compute_expr(item, &t.v, ws);
      if (var_is_null(&t.v)) {
        nulls++;
      } else if (cmp_vals(node->cmp, &left.v, &t.v) == 0) {
        match = true;
        break;
      }
    }
  }
  if (match) {
    ev_put_bool(result, !node->not_in);
  } else if (nulls > 0) {
    var_clear(result);
  } else {
    ev_put_bool(result, node->not_in != 0);
  }
}

// Contract (row IN evaluation): the left values are evaluated once; each
// row's items in column order, a definitely unequal column abandoning the
// row. Column compares involving a NULL make the row unknown unless another
// column is unequal.
void compute_expr_vin(VInNode *node, ZPVar *result, char *ws) {
  const int n = node->col_count;
  MemCtx *mc = curr_mem();
  auto *cells = static_cast<ZPVar *>(mc_alloc0(mc, sizeof(ZPVar) * (2 * n + 1)));
  ZPVar *lefts = cells, *item = cells + n;
  auto release = [&] {
    for (int j = 0; j <= 2 * n; j++) var_free(&cells[j]);
    mc_free(cells);
  };
  bool match = false, unknown = false;
  try {
    for (int j = 0; j < n; j++) exec_compute_expr(node->lefts[j], &lefts[j], ws);
    for (int i = 0; i < node->row_count && !match; i++) {
      bool row_unknown = false, row_false = false;
      for (int j = 0; j < n; j++) {
        var_clear(item);
        exec_compute_expr(node->rows[i][j], item, ws);
        if (var_is_null(&lefts[j]) || var_is_null(item)) {
          row_unknown = true;
          continue;
        }
        if (!node->cmps[j]) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        if (cmp_vals(node->cmps[j], &lefts[j], item) != 0) {
          row_false = true;
          break;
        }
      }
      if (row_false) continue;
      if (row_unknown)
        unknown = true;
      else
        match = true;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  if (match)
    ev_put_bool(result, !node->not_in);
  else if (unknown)
    var_clear(result);
  else
    ev_put_bool(result, node->not_in != 0);
}

// Contract (IF): the condition is evaluated into a temporary and judged by
// its result type: BOOLEAN a positive byte; integers and the DAY/HOUR/
// MINUTE TO SECOND and SECOND intervals a non-zero value; NUMERIC, FLOAT
// and DOUBLE non-zero; DATE, DATETIME and DATETIME WITH TIME ZONE always
// (also NULL); TIME and the other intervals a non-zero 32-bit value; TIME
// WITH TIME ZONE a non-zero zone * 60000 + time; CHAR, BINARY and the
// loaded CLOB or BLOB a text that reads as a non-zero number; NULL of
// these types and every other type the ELSE value.
void compute_if(IfNode *node, ZPVar *result, char *ws) {
  bool take_then;
  {
    Tmp c;
    exec_compute_expr(node->cond, &c.v, ws);
    take_then = if_true(node->cond->type, &c.v);
  }
  Eval *chosen = take_then ? node->then_val : node->else_val;
  if (chosen)
    exec_compute_expr(chosen, result, ws);
  else
    var_clear(result);
}

// Contract (GROUPING, GROUPING_ID): without an operand INTEGER 0; else the
// low 32 bits v of the operand's value word (0 for NULL): GROUPING 1 when v
// AND mask is not 0, else 0; GROUPING_ID v AND mask.
void compute_grouping(EvGrouping *node, ZPVar *result, char *ws) {
  if (!node->arg) {
    ev_put_i4(result, 0);
    return;
  }
  Tmp t;
  exec_compute_expr(node->arg, &t.v, ws);
  int32_t v = 0;
  if (!var_is_null(&t.v)) std::memcpy(&v, t.v.val.bytes, 4);
  const int32_t masked = v & node->mask;
  ev_put_i4(result, node->tag == T_EvGrouping ? (masked != 0 ? 1 : 0) : masked);
}
