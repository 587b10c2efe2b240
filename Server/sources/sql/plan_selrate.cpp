// Selectivity estimation; see plan_rewrite.h.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "sql/plan_group.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/numeric/decimal.h"

namespace {

constexpr double kNoEstimate = 0.4;   // a comparison the rules cannot estimate
constexpr double kLikeOpen = 0.1;     // LIKE without a usable prefix
constexpr double kRangeOpen = 0.1;    // BETWEEN that cannot be interpolated
constexpr double kOther = 0.6;        // every other kind of condition
constexpr double kMarkBelow = 0.001;  // a range this narrow marks its column as used

bool same(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }
bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
const ZPVar *value_of(const Expr *e) { return &reinterpret_cast<const ExprConst *>(e)->value; }

const char *mirror(const char *op) {
  if (same(op, "<")) return ">";
  if (same(op, ">")) return "<";
  if (same(op, "<=")) return ">=";
  if (same(op, ">=")) return "<=";
  return op;
}

// The column's query-wide id (handed out on first use).
uint16_t column_id(ExprAttr *a) {
  if (a->col_id == 0) a->col_id = ++curr_thd()->col_id_no;
  return a->col_id;
}

const Field *field_of(Table *t, const ExprAttr *a) {
  if (a->col_no < 0 || a->col_no >= t->field_num) return nullptr;
  return &t->fields[a->col_no];
}

bool has_min_max(const Field *f) {
  return f != nullptr && !var_is_null(&f->min_val) && !var_is_null(&f->max_val) && f->type != nullptr;
}

double rows_of(Table *t) { return static_cast<double>(load_rows(&t->record_num)); }

double equality_rate(Table *t, const ExprAttr *a) {
  bool from_statis = false;
  return get_field_select_rate(t, a->col_no, from_statis);
}

// Compares v (in the column's type) with a statistics bound.
int cmp_bound(const Field *f, const ZPVar *v, const ZPVar *bound) {
  return f->type->compare(var_data(v), static_cast<int>(v->len), var_data(bound), static_cast<int>(bound->len));
}

// A value becomes a rate: s below the marking threshold marks the column;
// exactly 0 is one row.
double finish(Table *t, uint16_t id, BitMask &used, double s) {
  if (s < kMarkBelow) used.set_bit(id);
  if (s == 0) return 1.0 / rows_of(t);
  return s;
}

double compare_rate(Table *t, ExprOp *op, BitMask &used) {
  Expr *col, *v;
  const char *name = op->op_name;
  if (op->left != nullptr && op->left->tag == T_ExprAttr) {
    col = op->left;
    v = op->right;
  } else if (op->right != nullptr && op->right->tag == T_ExprAttr) {
    col = op->right;
    v = op->left;
    name = mirror(name);
  } else {
    return kNoEstimate;
  }
  ExprAttr *a = reinterpret_cast<ExprAttr *>(col);
  const uint16_t id = column_id(a);
  const Field *f = field_of(t, a);
  const bool eq = same(name, "=");
  if (id <= 127) {
    if (used.has_bit(id)) return 1.0;
    if (eq) used.set_bit(id);
  }
  auto equality = [&]() -> double {
    if (v == nullptr || (v->tag != T_ExprConst && v->tag != T_ExprParam)) return kNoEstimate;
    return equality_rate(t, a);
  };
  if (eq) return equality();
  if (name != nullptr && strcasecmp(name, "LIKE") == 0) {
    if (!is_const(v) || var_is_null(value_of(v))) return kLikeOpen;
    const ZPVar *p = value_of(v);
    if (f != nullptr && f->histo != nullptr && enable_histogram) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (p->len > 0 && var_data(p)[0] == '%') return kLikeOpen;
    used.set_bit(id);
    return equality_rate(t, a);
  }
  const bool gt = same(name, ">") || same(name, ">=");
  const bool lt = same(name, "<") || same(name, "<=");
  if (!gt && !lt) return kNoEstimate;
  if (!has_min_max(f) || f->type->compare == nullptr) return kNoEstimate;
  // Only constants in the column's own type are read against the bounds.
  if (!is_const(v) || var_is_null(value_of(v)) || v->type == nullptr || v->type->type_id != f->type->type_id)
    return kNoEstimate;
  const ZPVar *val = value_of(v);
  const int type_id = f->type->type_id;
  double s;
  if (gt) {
    if (cmp_bound(f, val, &f->min_val) <= 0) return 1.0;
    if (cmp_bound(f, val, &f->max_val) >= 0) {
      used.set_bit(id);
      return equality_rate(t, a);
    }
    s = compute_range_select_rate(type_id, &f->min_val, &f->max_val, val, nullptr);
  } else {
    if (cmp_bound(f, val, &f->max_val) >= 0) return 1.0;
    if (cmp_bound(f, val, &f->min_val) <= 0) {
      used.set_bit(id);
      return equality_rate(t, a);
    }
    s = compute_range_select_rate(type_id, &f->min_val, &f->max_val, nullptr, val);
  }
  return finish(t, id, used, s);
}

double between_rate(Table *t, ExprBetween *b, BitMask &used) {
  if (b->arg == nullptr || b->arg->tag != T_ExprAttr || !is_const(b->low) || !is_const(b->high)) return kRangeOpen;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(b->arg);
  const uint16_t id = column_id(a);
  if (id <= 127) {
    if (used.has_bit(id)) return 1.0;
    used.set_bit(id);
  }
  const Field *f = field_of(t, a);
  if (!has_min_max(f)) return kRangeOpen;
  const ZPVar *lo = value_of(b->low), *hi = value_of(b->high);
  if (var_is_null(lo) || var_is_null(hi)) return kRangeOpen;
  for (const Expr *x : {b->low, b->high})
    if (x->type == nullptr || x->type->type_id != f->type->type_id) return kRangeOpen;
  const double s = compute_range_select_rate(f->type->type_id, &f->min_val, &f->max_val, lo, hi);
  return s == 0 ? 1.0 / rows_of(t) : s;
}

double estimate(Table *t, Expr *c, BitMask &used) {
  switch (c->tag) {
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(c);
      const double l = compute_select_rate(t, b->left, used);
      return l * compute_select_rate(t, b->right, used);
    }
    case T_ExprOr: {
      ExprBool *b = reinterpret_cast<ExprBool *>(c);
      const double l = compute_select_rate(t, b->left, used);
      return l + compute_select_rate(t, b->right, used);
    }
    case T_ExprOp: return compare_rate(t, reinterpret_cast<ExprOp *>(c), used);
    case T_ExprBetween: return between_rate(t, reinterpret_cast<ExprBetween *>(c), used);
    case T_ExprIsNotNull: {
      Expr *arg = reinterpret_cast<ExprUnary *>(c)->arg;
      if (arg == nullptr || arg->tag != T_ExprAttr) return kOther;
      const Field *f = field_of(t, reinterpret_cast<ExprAttr *>(arg));
      return f != nullptr && f->non_null_rate > 0 ? f->non_null_rate : kOther;
    }
    default: return kOther;
  }
}

// One value of a statistics cell as a double, by type id.
double as_double(int type_id, const ZPVar *v) {
  const char *p = var_data(v);
  auto rd = [p](auto x) {
    std::memcpy(&x, p, sizeof(x));
    return static_cast<double>(x);
  };
  switch (type_id) {
    case TID_I1: return rd(int8_t{});
    case TID_I2: return rd(int16_t{});
    case TID_I8:
    case TID_DT:
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S: return rd(int64_t{});
    case TID_NUM: return numeric2r8(reinterpret_cast<const Decimal *>(p), static_cast<int>(v->len));
    case TID_R4: return rd(float{});
    case TID_R8: return rd(double{});
    case TID_TZ: return rd(int32_t{});
    case TID_DTZ: return rd(int64_t{});
    default: return rd(int32_t{});
  }
}

}  // namespace

// Contract: null condition or an empty table 1.0; AND multiplies and OR
// adds (uncapped), left first, sharing the used-column set; comparisons
// interpolate between the column's minimum and maximum, equalities and LIKE
// prefixes take the column's rate; a column already in the set gives 1.0.
double compute_select_rate(Table *t, Expr *cond, BitMask &used) {
  if (cond == nullptr || t == nullptr || load_rows(&t->record_num) == 0) return 1.0;
  return estimate(t, cond, used);
}

// Contract: 0.1 for type ids outside 3 to 27; 1.0 when max <= min; else the
// share of [min, max] inside [lo, hi] (open sides absent), unclamped, 0
// when the ranges do not meet.
double compute_range_select_rate(int type_id, const ZPVar *min, const ZPVar *max, const ZPVar *lo, const ZPVar *hi) {
  if (type_id < TID_I1 || type_id > TID_S) return kRangeOpen;
  const double mn = as_double(type_id, min), mx = as_double(type_id, max);
  if (mx <= mn) return 1.0;
  if (lo == nullptr) return (std::min(mx, as_double(type_id, hi)) - mn) / (mx - mn);
  const double l = as_double(type_id, lo);
  if (hi != nullptr) {
    const double h = as_double(type_id, hi);
    if (mx <= l || mn >= h) return 0;
    return (std::min(mx, h) - std::max(mn, l)) / (mx - mn);
  }
  return (mx - std::max(mn, l)) / (mx - mn);
}

Expr *get_basic_attr(Expr *e) {
  if (e == nullptr) return nullptr;
  switch (e->tag) {
    case T_ExprAttr: {
      ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
      if (a->rel == nullptr) return nullptr;
      if (a->rel->tag == T_RTable) return e;
      return get_under_attr(a->rel, a->col_no);
    }
    case T_ExprCast: return get_basic_attr(reinterpret_cast<ExprCast *>(e)->arg);
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      Expr *l = get_basic_attr(o->left);
      return l != nullptr ? l : get_basic_attr(o->right);
    }
    default: return nullptr;
  }
}
