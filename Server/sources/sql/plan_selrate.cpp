// Selectivity estimation; see plan_rewrite.h.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "sql/plan_group.h"
#include "sql/plan_histo.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/numeric/decimal.h"
#include "types/zpvar.h"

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

// With histograms on and a common-value list, the share of rows equal to
// constant v read from the list (a listed value its own frequency); -1 when
// the list cannot tell: no list, or v not a constant in (or losslessly
// converted to) the column's type. No rows at all counts as one row.
double listed_equality_rate(Table *t, const Field *f, const Expr *v) {
  if (!enable_histogram || f == nullptr || f->mcv == nullptr || f->mcv->count <= 0) return -1;
  ZPVar scratch{};
  const ZPVar *cv = histogram_column_value(f, v, &scratch);
  const double s = cv != nullptr ? histogram_compute_equal_select_rate(*f, cv) : -1;
  var_free(&scratch);
  if (s == 0) return 1.0 / rows_of(t);
  return s;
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

// Whether q is nested inside anc (anc its parent, its parent's parent, ...).
bool is_below(const Query *q, const Query *anc) {
  if (anc == nullptr) return false;
  for (const Query *p = q != nullptr ? q->parent : nullptr; p != nullptr; p = p->parent)
    if (p == anc) return true;
  return false;
}

const Expr *strip_casts(const Expr *e) {
  while (e != nullptr && e->tag == T_ExprCast) e = reinterpret_cast<const ExprCast *>(e)->arg;
  return e;
}

// A column of a query that encloses col's own: inside col's query it keeps
// one value per run, as a parameter does (a correlated sub-query's key).
bool is_outer_column(const ExprAttr *col, const Expr *v) {
  v = strip_casts(v);
  return v != nullptr && v->tag == T_ExprAttr && is_below(col->query, reinterpret_cast<const ExprAttr *>(v)->query);
}

double compare_rate(Table *t, ExprOp *op, BitMask &used) {
  Expr *col, *v;
  const char *name = op->op_name;
  // A column of an enclosing query is the value side, whichever side it is
  // written on.
  const bool left_outer = op->left != nullptr && op->left->tag == T_ExprAttr && op->right != nullptr &&
                          op->right->tag == T_ExprAttr &&
                          is_outer_column(reinterpret_cast<ExprAttr *>(op->right), op->left);
  if (op->left != nullptr && op->left->tag == T_ExprAttr && !left_outer) {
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
    if (v != nullptr && is_outer_column(a, v)) return equality_rate(t, a);
    if (v == nullptr || (v->tag != T_ExprConst && v->tag != T_ExprParam)) return kNoEstimate;
    const double listed = listed_equality_rate(t, f, v);
    return listed >= 0 ? listed : equality_rate(t, a);
  };
  if (eq) return equality();
  if (name != nullptr && strcasecmp(name, "LIKE") == 0) {
    if (!is_const(v) || var_is_null(value_of(v))) return kLikeOpen;
    const ZPVar *p = value_of(v);
    // The histogram reads a pattern on the column (column LIKE pattern) of
    // the column's own string type, with the default escape '\'.
    if (f != nullptr && f->histo != nullptr && enable_histogram && col == op->left && op->third == nullptr &&
        v->type != nullptr && f->type != nullptr && f->type->compare != nullptr && v->type->type_id == f->type->type_id)
      return finish(t, id, used, compute_like_select_rate(*f, op, p, p));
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

// An IN list of values on a column: the sum of the values' equality rates,
// at most 1; NOT IN and other shapes are "every other kind".
double in_rate(Table *t, ExprIn *in, BitMask &used) {
  if (in->not_in != 0 || in->arg == nullptr || in->arg->tag != T_ExprAttr) return kOther;
  foreach_cell(c, in->items) {
    const Expr *v = static_cast<const Expr *>(lfirst(c));
    if (v == nullptr || (v->tag != T_ExprConst && v->tag != T_ExprParam)) return kOther;
  }
  ExprAttr *a = reinterpret_cast<ExprAttr *>(in->arg);
  const uint16_t id = column_id(a);
  if (id <= 127) {
    if (used.has_bit(id)) return 1.0;
    used.set_bit(id);
  }
  const Field *f = field_of(t, a);
  double s = 0;
  foreach_cell(c, in->items) {
    const double listed = listed_equality_rate(t, f, static_cast<const Expr *>(lfirst(c)));
    s += listed >= 0 ? listed : equality_rate(t, a);
  }
  return std::min(1.0, s);
}

double estimate(Table *t, Expr *c, BitMask &used) {
  switch (c->tag) {
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(c);
      const double l = estimate(t, b->left, used);
      return l * estimate(t, b->right, used);
    }
    case T_ExprOr: {
      // Each branch starts from the columns used before the OR (a column
      // one branch pins does not make the other's condition on it void);
      // after the OR, a column counts as used when both branches pinned it.
      ExprBool *b = reinterpret_cast<ExprBool *>(c);
      BitMask lu = used, ru = used;
      const double l = estimate(t, b->left, lu);
      const double r = estimate(t, b->right, ru);
      used = BitMask{{lu.w[0] & ru.w[0], lu.w[1] & ru.w[1]}};
      return l + r;
    }
    case T_ExprIn: return in_rate(t, reinterpret_cast<ExprIn *>(c), used);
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

// ---- unique keys --------------------------------------------------------------------------------

// A value known while planning: a constant or a parameter, possibly cast.
bool is_plan_value(const Expr *e) {
  while (e != nullptr && e->tag == T_ExprCast) e = reinterpret_cast<const ExprCast *>(e)->arg;
  return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam);
}

// Whether e is column col of t itself (not a cast of it: a cast may map
// several stored values onto one).
bool is_column_of(Table *t, const Expr *e, int col) {
  if (e == nullptr || e->tag != T_ExprAttr) return false;
  auto *a = reinterpret_cast<const ExprAttr *>(e);
  return a->col_no == col && a->rel != nullptr && a->rel->tag == T_RTable &&
         static_cast<const RTable *>(a->rel)->object == t;
}

// How many values the conjuncts of a condition leave one column, and the
// conjunct that says so (a row IN list pins several columns at once).
struct Pinned {
  double n = -1;  // -1: the column is not pinned
  const Expr *by = nullptr;
};

// The values the conjuncts of c leave column col: 1 for an "=" with a
// value, n for an IN list of n values, n for a row IN list of n rows over
// the column; the smallest such count.
Pinned pinned_values(Table *t, Expr *c, int col) {
  if (c == nullptr) return {};
  switch (c->tag) {
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(c);
      const Pinned l = pinned_values(t, b->left, col), r = pinned_values(t, b->right, col);
      if (l.n < 0) return r;
      return r.n < 0 || l.n <= r.n ? l : r;
    }
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(c);
      if (!same(o->op_name, "=")) return {};
      if ((is_column_of(t, o->left, col) && is_plan_value(o->right)) ||
          (is_column_of(t, o->right, col) && is_plan_value(o->left)))
        return {1, c};
      return {};
    }
    case T_ExprIn: {
      ExprIn *in = reinterpret_cast<ExprIn *>(c);
      if (in->not_in != 0 || in->items == nullptr || !is_column_of(t, in->arg, col)) return {};
      double n = 0;
      foreach_cell(i, in->items) {
        if (!is_plan_value(static_cast<Expr *>(lfirst(i)))) return {};
        n++;
      }
      return {n, c};
    }
    case T_ExprVIn: {
      ExprVIn *in = reinterpret_cast<ExprVIn *>(c);
      if (in->not_in != 0 || in->rows == nullptr) return {};
      int pos = -1, i = 0;
      foreach_cell(l, in->left_exprs) {
        if (is_column_of(t, static_cast<Expr *>(lfirst(l)), col)) pos = i;
        i++;
      }
      if (pos < 0) return {};
      double n = 0;
      foreach_cell(r, in->rows) {
        if (!is_plan_value(static_cast<Expr *>(nth(pos, static_cast<List *>(lfirst(r)))))) return {};
        n++;
      }
      return {n, c};
    }
    default: return {};
  }
}

// Whether x guarantees distinct values of its key columns: a ready
// B-tree primary or unique index over plain columns.
bool is_unique_key(const Index *x) {
  if (x->valid != IDX_VALID || x->index_type != IDX_BTREE || !(x->is_unique || x->is_primary) || x->key_num < 1)
    return false;
  for (int i = 0; i < x->key_num; i++)
    if (x->fields[i].func_expr != nullptr) return false;
  return true;
}

double key_rows(Table *t, Expr *c);

// The OR conjuncts of an AND tree, each bounded by key_rows; the smallest
// bound, or -1.
double or_conjunct_rows(Table *t, Expr *c) {
  if (c == nullptr) return -1;
  if (c->tag == T_ExprOr) return key_rows(t, c);
  if (c->tag != T_ExprAnd) return -1;
  ExprBool *b = reinterpret_cast<ExprBool *>(c);
  const double l = or_conjunct_rows(t, b->left), r = or_conjunct_rows(t, b->right);
  if (l < 0) return r;
  return r < 0 ? l : std::min(l, r);
}

// Contract: the most rows c can keep by the unique keys of t, or -1 when
// no unique key bounds it. An OR is bounded when every branch is (the sum
// of the branches); an AND (or a single condition) by a unique key whose
// every column its conjuncts pin (the product of the pinned value counts,
// each pinning conjunct counted once: n rows for an IN list of n values on
// a one-column key or a row IN list of n rows on the whole key), or by one of
// its OR conjuncts; the smallest of these bounds.
double key_rows(Table *t, Expr *c) {
  if (c == nullptr) return -1;
  if (c->tag == T_ExprOr) {
    ExprBool *b = reinterpret_cast<ExprBool *>(c);
    const double l = key_rows(t, b->left);
    if (l < 0) return -1;
    const double r = key_rows(t, b->right);
    return r < 0 ? -1 : l + r;
  }
  double best = or_conjunct_rows(t, c);
  foreach_cell(ic, t->indexes) {
    const Index *x = static_cast<const Index *>(lfirst(ic));
    if (!is_unique_key(x)) continue;
    // Each pinning conjunct counts once, however many key columns it pins.
    std::vector<const Expr *> by;
    double rows = 1;
    for (int i = 0; i < x->key_num && rows >= 0; i++) {
      const Pinned p = pinned_values(t, c, x->fields[i].field_no);
      if (p.n < 0) {
        rows = -1;
      } else if (std::find(by.begin(), by.end(), p.by) == by.end()) {
        by.push_back(p.by);
        rows *= p.n;
      }
    }
    if (rows >= 0 && (best < 0 || rows < best)) best = rows;
  }
  return best;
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
// An equality with a column of an enclosing query (a correlated sub-query's
// key, on either side) is an equality with one value per run: the column's
// rate.
// With enable_histogram on, a LIKE pattern on a column with a histogram is
// read from the histogram and common values, and an equality with a
// constant from the column's common-value list when it has one.
// A condition that pins every column of a unique key to n values keeps at
// most n rows whatever the column rates say: the estimate is then at most
// n / row count (one row for an equality on the whole key, n for an IN
// list or an OR of n such equalities).
double compute_select_rate(Table *t, Expr *cond, BitMask &used) {
  if (cond == nullptr || t == nullptr) return 1.0;
  const int64_t rows = load_rows(&t->record_num);
  if (rows == 0) return 1.0;
  double s = estimate(t, cond, used);
  const double n = key_rows(t, cond);
  if (n >= 0 && rows > 0) s = std::min(s, n / static_cast<double>(rows));
  return s;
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
