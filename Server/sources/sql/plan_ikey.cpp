// Index keys of access paths; see plan_ikey.h.
#include "sql/plan_ikey.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/walkers.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "sql/plan_group.h"
#include "sql/plan_histo.h"
#include "sql/plan_util.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {
const Field *key_field(Index *x, int k);
}  // namespace

// A key column of a system table's name column (see plan_ikey.h).
bool name_key(Index *x, int k) {
  const Field *f = key_field(x, k);
  return f != nullptr && f->cata_name;
}

namespace {

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
bool op_is(const ExprOp *e, const char *name) { return e->op_name != nullptr && std::strcmp(e->op_name, name) == 0; }

// The table column of key column k (null for a function key).
const Field *key_field(Index *x, int k) {
  if (x->fields[k].func_expr != nullptr || x->table == nullptr) return nullptr;
  const int f = x->fields[k].field_no;
  return f >= 0 && f < x->table->field_num ? &x->table->fields[f] : nullptr;
}

void forget_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
}

// A value cast to key column k's type, so that it compares as the column's
// entries do; the value itself for a function key or an IS NOT NULL test;
// null (no bound) when the cast does not exist.
Expr *as_key(Index *x, int k, Expr *v) {
  if (v == nullptr || v->tag == T_ExprIsNotNull) return v;
  const Field *f = key_field(x, k);
  if (f == nullptr || f->type == nullptr || v->type == f->type) return v;
  try {
    return cast_expr(v, f->type, f->scale);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    forget_error();
    return nullptr;
  }
}

Expr *str_const(Index *x, int k, const char *p, size_t n) {
  const Field *f = key_field(x, k);
  ExprConst *c = make_const(f->type, f->scale);
  var_set_bytes(&c->value, p, static_cast<uint32_t>(n));
  c->value.len = static_cast<uint32_t>(n);
  c->value.flags |= VAR_NOTNULL;
  return reinterpret_cast<Expr *>(c);
}

// Contract: the bound of an equality on key column k: as_key's value; on a
// name key (above) only a constant, its '.' turned into the stored byte
// (the path's filter still checks the shown name), else none.
Expr *eq_key(Index *x, int k, Expr *v) {
  v = as_key(x, k, v);
  if (v == nullptr || !name_key(x, k)) return v;
  if (!is_const(v)) return nullptr;
  const ZPVar *val = &reinterpret_cast<const ExprConst *>(v)->value;
  if (var_is_null(val) || std::memchr(var_data(val), '.', val->len) == nullptr) return v;
  std::string stored(var_data(val), val->len);
  cata_name_from_user(stored.data(), stored.size());
  return str_const(x, k, stored.data(), stored.size());
}

TypeCompareFn key_compare(Index *x, int k) {
  const Field *f = key_field(x, k);
  return f != nullptr && f->type != nullptr ? f->type->compare : nullptr;
}

int const_cmp(TypeCompareFn cmp, const Expr *a, const Expr *b) {
  const ZPVar *va = &reinterpret_cast<const ExprConst *>(a)->value;
  const ZPVar *vb = &reinterpret_cast<const ExprConst *>(b)->value;
  const bool an = var_is_null(va), bn = var_is_null(vb);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return cmp(var_data(va), static_cast<int>(va->len), var_data(vb), static_cast<int>(vb->len));
}

Expr *min_max(NodeTag tag, Expr *a, Expr *b) {
  auto *m = new_node<ExprMinMax>(tag);
  m->type = a->type;
  m->typmod = a->typmod;
  m->cmp_func = reinterpret_cast<void *>(a->type != nullptr ? a->type->compare : nullptr);
  m->left = a;
  m->right = b;
  return reinterpret_cast<Expr *>(m);
}

// Raising a lower bound keeps the larger of the two: by the column's compare
// for two constants, else a run-time larger; lowering the upper bound keeps
// the smaller the same way. An IS NOT NULL or ORDER BY marker gives way to a
// value.

void raise_low(Index *x, BKey *keys, int k, Expr *v) {
  if (name_key(x, k)) return;
  v = as_key(x, k, v);
  if (v == nullptr) return;
  Expr *cur = keys->b[k].low;
  TypeCompareFn cmp = key_compare(x, k);
  if (cur == nullptr || cur->tag == T_ExprIsNotNull) keys->b[k].low = v;
  else if (is_const(cur) && is_const(v) && cmp != nullptr) {
    if (const_cmp(cmp, v, cur) > 0) keys->b[k].low = v;
  } else {
    keys->b[k].low = min_max(T_ExprMax, cur, v);
  }
}

void lower_high(Index *x, BKey *keys, int k, Expr *v) {
  if (name_key(x, k)) return;
  v = as_key(x, k, v);
  if (v == nullptr) return;
  Expr *cur = keys->b[k].high;
  TypeCompareFn cmp = key_compare(x, k);
  if (cur == nullptr || cur->tag == T_ExprIsNotNull) keys->b[k].high = v;
  else if (is_const(cur) && is_const(v) && cmp != nullptr) {
    if (const_cmp(cmp, v, cur) < 0) keys->b[k].high = v;
  } else {
    keys->b[k].high = min_max(T_ExprMin, cur, v);
  }
}

// LIKE with a constant pattern of a fixed prefix, on an index whose table
// uses the thread's working character set (the pattern's): the smallest and
// largest strings the pattern matches (escape '\', wildcards '_' and '%').
void like_bounds(Index *x, BKey *keys, int k, const Expr *pat) {
  if (!is_const(pat) || key_field(x, k) == nullptr) return;
  const ZPVar *v = &reinterpret_cast<const ExprConst *>(pat)->value;
  if (var_is_null(v) || v->len == 0) return;
  const char *p = var_data(v);
  if (p[0] == '%' || p[0] == '_' || p[0] == 0) return;
  const CharSet *cs = curr_thd()->work_cset;
  if (cs == nullptr || cs->collation_ops == nullptr || cs->collation_ops->like_range == nullptr) return;
  if (x->table != nullptr && x->table->cset_id != 0 && charset_by_id(static_cast<uint32_t>(x->table->cset_id)) != cs)
    return;
  char lo[256], hi[256];
  size_t lo_len = 0, hi_len = 0;
  if (cs->collation_ops->like_range(cs, p, v->len, '\\', '_', '%', sizeof lo, lo, hi, &lo_len, &hi_len) != 0) return;
  raise_low(x, keys, k, str_const(x, k, lo, lo_len));
  lower_high(x, keys, k, str_const(x, k, hi, hi_len));
}

// Search callbacks: stop (1) at a column reference of the query p /
// relation p.
signed char refs_query(Expr *e, void *q, void *) {
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == q) return 1;
  return -1;
}
signed char refs_rel(Expr *e, void *r, void *) {
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == r) return 1;
  return -1;
}

// Arguments of two calls match pairwise until either list ends.
bool args_match(List *a, List *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    auto *x = static_cast<Expr *>(lfirst(a));
    auto *y = static_cast<Expr *>(lfirst(b));
    if (x == nullptr || y == nullptr || x->tag != y->tag) return false;
    if (x->tag == T_ExprAttr) {
      if (reinterpret_cast<ExprAttr *>(x)->col_no != reinterpret_cast<ExprAttr *>(y)->col_no) return false;
    } else if (x->tag == T_ExprConst) {
      const ZPVar *vx = &reinterpret_cast<ExprConst *>(x)->value, *vy = &reinterpret_cast<ExprConst *>(y)->value;
      if (vx->len != vy->len || std::memcmp(var_data(vx), var_data(vy), vx->len) != 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The first key column of x is e (steps 4 to 6 of the key list): a column
// reference of rel with its number (column key), or a call of the function
// of a function key, both without arguments.
bool is_first_key(RTable *rel, Index *x, Expr *e) {
  if (e == nullptr || x->key_num < 1) return false;
  const IdxField &f = x->fields[0];
  if (e->tag == T_ExprAttr) {
    auto *a = reinterpret_cast<ExprAttr *>(e);
    return f.func_expr == nullptr && a->rel == rel && a->col_no == f.field_no;
  }
  if (e->tag == T_ExprFunc && f.func_expr != nullptr && f.func_expr->tag == T_ExprFunc) {
    auto *c = reinterpret_cast<ExprFunc *>(e);
    auto *k = reinterpret_cast<ExprFunc *>(f.func_expr);
    return c->func == k->func && c->args == nullptr && k->args == nullptr;
  }
  return false;
}

int lead_count(const BKey *k, int key_num) {
  int n = 0;
  while (n < key_num && (k->b[n].low != nullptr || k->b[n].high != nullptr)) n++;
  return n;
}

// One BKey from a condition tree; null when it binds no leading column.
BKey *key_of(RTable *rel, Index *x, Expr *cond) {
  BKey *k = new_bkey(x);
  get_btscan_ikey(rel, x, cond, k, true, false);
  k->count = lead_count(k, x->key_num);
  if (k->count == 0) {
    mc_free(k);
    return nullptr;
  }
  return k;
}

BKey *copy_bkey(const BKey *k) {
  BKey *c = new_bkey(k->index);
  std::memcpy(static_cast<void *>(c), k, offsetof(BKey, b) + sizeof(BKeyBound) * static_cast<size_t>(k->index->key_num));
  return c;
}

// One BKey per item of an IN list (not NOT IN) on key column col, each
// starting from base (null: no other bound).
List *in_keys(Index *x, const BKey *base, ExprIn *in, int col) {
  List *out = nullptr;
  foreach_cell(c, in->items) {
    Expr *v = eq_key(x, col, static_cast<Expr *>(lfirst(c)));
    if (v == nullptr) return nullptr;
    BKey *k = base != nullptr ? copy_bkey(base) : new_bkey(x);
    k->b[col].low = k->b[col].high = v;
    k->count = col + 1;
    out = lappend(out, k);
  }
  return out;
}

// The IN list on x's second key column among the two sides of an AND.
ExprIn *second_col_in(RTable *rel, Index *x, ExprBool *b) {
  if (x->key_num < 2 || x->fields[1].func_expr != nullptr) return nullptr;
  for (Expr *e : {b->left, b->right}) {
    if (e == nullptr || e->tag != T_ExprIn) continue;
    auto *in = reinterpret_cast<ExprIn *>(e);
    if (in->not_in || in->arg == nullptr || in->arg->tag != T_ExprAttr) continue;
    auto *a = reinterpret_cast<ExprAttr *>(in->arg);
    if (a->rel == rel && a->col_no == x->fields[1].field_no) return in;
  }
  return nullptr;
}

// ---- selectivity of a key ------------------------------------------------------------------------

// A value of type id t as a double; false when the type is not read.
bool var_as_double(int t, const ZPVar *v, double &out) {
  if (v == nullptr || var_is_null(v)) return false;
  const char *p = var_data(v);
  switch (t) {
    case 3: out = static_cast<int8_t>(p[0]); return true;
    case 4: { int16_t x; std::memcpy(&x, p, 2); out = x; return true; }
    case 6: case 13: case 24: case 25: case 26: case 27: { int64_t x; std::memcpy(&x, p, 8); out = static_cast<double>(x); return true; }
    case 8: { float x; std::memcpy(&x, p, 4); out = x; return true; }
    case 9: { double x; std::memcpy(&x, p, 8); out = x; return true; }
    case 14: { int64_t x; std::memcpy(&x, p, 8); out = static_cast<double>(x); return true; }
    case 7: return false;
    default:
      if (t < 3 || t > 27) return false;
      { int32_t x; std::memcpy(&x, p, 4); out = x; return true; }
  }
}

// The share of [min, max] that [lo, hi] covers (either end may be absent);
// negative when it cannot be interpolated.
double range_rate(const Field *f, const Expr *lo, const Expr *hi) {
  if (f == nullptr || f->type == nullptr || !(f->max_val.flags & VAR_NOTNULL) || !(f->min_val.flags & VAR_NOTNULL))
    return -1;
  if ((lo != nullptr && !is_const(lo)) || (hi != nullptr && !is_const(hi))) return -1;
  const int t = f->type->type_id;
  if (t < 3 || t > 27) return 0.1;
  double mn, mx, l = 0, h = 0;
  if (!var_as_double(t, &f->min_val, mn) || !var_as_double(t, &f->max_val, mx)) return -1;
  if (lo != nullptr && !var_as_double(t, &reinterpret_cast<const ExprConst *>(lo)->value, l)) return -1;
  if (hi != nullptr && !var_as_double(t, &reinterpret_cast<const ExprConst *>(hi)->value, h)) return -1;
  if (mx <= mn) return 1.0;
  if (lo == nullptr) return ((hi != nullptr ? std::min(mx, h) : mx) - mn) / (mx - mn);
  if (hi != nullptr && (mx <= l || mn >= h)) return 0;
  return ((hi != nullptr ? std::min(mx, h) : mx) - std::max(mn, l)) / (mx - mn);
}

double table_rows(const Table *t) { return t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0; }

// With histograms on and a common-value list on the column, the share of
// rows equal to constant bound v read from the list; -1 when the list
// cannot tell (see histogram_column_value). No rows counts as one row.
double listed_key_equality(const Table *t, const Field *f, const Expr *v) {
  if (!enable_histogram || f == nullptr || f->mcv == nullptr || f->mcv->count <= 0) return -1;
  ZPVar scratch{};
  const ZPVar *cv = histogram_column_value(f, v, &scratch);
  double s = cv != nullptr ? histogram_compute_equal_select_rate(*f, cv) : -1;
  var_free(&scratch);
  if (s == 0) s = table_rows(t) >= 1 ? 1.0 / table_rows(t) : 1.0;
  return s;
}

// With histograms on, the share of rows of a CHAR column with a histogram
// between the constant bounds lo and hi; -1 otherwise. Two equal bounds are
// one value, estimated as an equality (not read as a LIKE pattern).
double histogram_key_range(const Field *f, const Expr *lo, const Expr *hi) {
  if (!enable_histogram || f == nullptr || f->histo == nullptr || f->type == nullptr || f->type->type_id != TID_CHAR ||
      f->type->compare == nullptr || !is_const(lo) || !is_const(hi))
    return -1;
  ZPVar lo_scratch{}, hi_scratch{};
  const ZPVar *l = histogram_column_value(f, lo, &lo_scratch);
  const ZPVar *h = histogram_column_value(f, hi, &hi_scratch);
  double s = -1;
  if (l != nullptr && h != nullptr) {
    const bool same = f->type->compare(var_data(l), static_cast<int>(l->len), var_data(h), static_cast<int>(h->len)) == 0;
    s = same ? histogram_compute_equal_select_rate(*f, l) : compute_like_select_rate(*f, nullptr, l, h);
  }
  var_free(&lo_scratch);
  var_free(&hi_scratch);
  return s;
}

double bkey_rate(const BKey *k) {
  if (k->count <= 0) return 1.0;
  Index *x = k->index;
  Table *t = x->table;
  double p = 1.0;
  bool all_equal = true;
  for (int i = 0; i < k->count && i < x->key_num; i++) {
    Expr *lo = k->b[i].low, *hi = k->b[i].high;
    const Field *f = key_field(x, i);
    const int col = x->fields[i].field_no;
    bool from = false;
    if (lo != nullptr && lo == hi) {
      if (is_order_item(lo)) {
        all_equal = false;
      } else if (lo->tag == T_ExprIsNotNull) {
        p *= f != nullptr && f->non_null_rate > 0 ? f->non_null_rate : (t != nullptr ? get_field_select_rate(t, col, from) : 0.1);
      } else {
        const double listed = listed_key_equality(t, f, lo);
        p *= listed >= 0 ? listed : (t != nullptr ? get_field_select_rate(t, col, from) : 0.1);
      }
      continue;
    }
    all_equal = false;
    const bool one = lo == nullptr || hi == nullptr;
    double r = histogram_key_range(f, lo, hi);
    if (r < 0) r = range_rate(f, lo, hi);
    if (r == 0 && t != nullptr && load_rows(&t->record_num) > 0) r = 1.0 / static_cast<double>(load_rows(&t->record_num));
    p *= r >= 0 ? r : (one ? 0.2 : 0.1);
  }
  if (all_equal && k->count == x->key_num && (x->is_unique || x->is_primary)) {
    const int64_t rows = t != nullptr ? load_rows(&t->record_num) : 0;
    return rows >= 1 ? 1.0 / static_cast<double>(rows) : 1.0;
  }
  return p;
}

}  // namespace

BKey *new_bkey(Index *x) {
  const int n = x->key_num > 0 ? x->key_num : 1;
  auto *k = static_cast<BKey *>(mc_alloc0(curr_mem(), offsetof(BKey, b) + sizeof(BKeyBound) * static_cast<size_t>(n)));
  k->tag = static_cast<NodeTag>(T_BKey);
  k->index = x;
  return k;
}

int get_index_fno(RTable *rel, Index *x, Expr *e) {
  if (e == nullptr) return -1;
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprAttr: {
      auto *a = reinterpret_cast<ExprAttr *>(e);
      if (a->rel != rel) return -1;
      for (int i = 0; i < x->key_num; i++)
        if (x->fields[i].func_expr == nullptr && x->fields[i].field_no == a->col_no) return i;
      return -1;
    }
    case T_ExprFunc: {
      auto *c = reinterpret_cast<ExprFunc *>(e);
      // Every column of the call must be rel's.
      foreach_cell(l, c->args) {
        auto *arg = static_cast<Expr *>(lfirst(l));
        if (arg != nullptr && arg->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(arg)->rel != rel) return -1;
      }
      for (int i = 0; i < x->key_num; i++) {
        Expr *fe = x->fields[i].func_expr;
        if (fe == nullptr || fe->tag != T_ExprFunc) continue;
        auto *k = reinterpret_cast<ExprFunc *>(fe);
        if (k->func == c->func && args_match(k->args, c->args)) return i;
      }
      return -1;
    }
    case T_ExprBetween: {
      auto *b = reinterpret_cast<ExprBetween *>(e);
      return is_const(b->low) && is_const(b->high) ? get_index_fno(rel, x, b->arg) : -1;
    }
    case T_ExprIn: return get_index_fno(rel, x, reinterpret_cast<ExprIn *>(e)->arg);
    default: return -1;
  }
}

bool can_be_idx_key(Expr *col, Expr *value, bool independent) {
  if (value == nullptr) return false;
  if (is_value(value)) return true;
  if (col == nullptr || col->tag != T_ExprAttr) return false;
  auto *a = reinterpret_cast<ExprAttr *>(col);
  if (independent || value->tag == T_ExprSubLink) return traver_check_expr(value, refs_query, a->query, nullptr, 0) < 0;
  return traver_check_expr(value, refs_rel, a->rel, nullptr, 0) < 0;
}

// Contract: AND both sides (left first); BETWEEN (not equal_only) raises
// and lowers its key column by its usable ends; a comparison of a key
// column with a usable value ("=" sets both bounds, replacing them; ">",
// ">=" raise the lower, "<", "<=" lower the upper bound; LIKE with a fixed
// prefix both), mirrored when the column stands on the right; with
// equal_only only "=". Bounds are cast to the key column's type.
void get_btscan_ikey(RTable *rel, Index *x, Expr *cond, BKey *keys, bool independent, bool equal_only) {
  if (cond == nullptr) return;
  if (cond->tag == T_ExprAnd) {
    auto *b = reinterpret_cast<ExprBool *>(cond);
    get_btscan_ikey(rel, x, b->left, keys, independent, equal_only);
    get_btscan_ikey(rel, x, b->right, keys, independent, equal_only);
    return;
  }
  if (cond->tag == T_ExprBetween) {
    if (equal_only) return;
    auto *b = reinterpret_cast<ExprBetween *>(cond);
    const int f = get_index_fno(rel, x, b->arg);
    if (f < 0) return;
    if (can_be_idx_key(b->arg, b->low, independent)) raise_low(x, keys, f, b->low);
    if (can_be_idx_key(b->arg, b->high, independent)) lower_high(x, keys, f, b->high);
    return;
  }
  if (cond->tag != T_ExprOp) return;
  auto *e = reinterpret_cast<ExprOp *>(cond);
  if (e->op_name == nullptr || e->left == nullptr || e->right == nullptr) return;
  if (equal_only && !op_is(e, "=")) return;
  int f = get_index_fno(rel, x, e->left);
  if (f >= 0 && e->left->tag != T_ExprBetween && e->left->tag != T_ExprIn && can_be_idx_key(e->left, e->right, independent)) {
    if (op_is(e, "=")) {
      Expr *v = eq_key(x, f, e->right);
      if (v != nullptr) keys->b[f].low = keys->b[f].high = v;
    } else if (op_is(e, ">") || op_is(e, ">=")) {
      raise_low(x, keys, f, e->right);
    } else if (op_is(e, "<") || op_is(e, "<=")) {
      lower_high(x, keys, f, e->right);
    } else if (strcasecmp(e->op_name, "LIKE") == 0) {
      like_bounds(x, keys, f, e->right);
    }
    return;
  }
  f = get_index_fno(rel, x, e->right);
  if (f >= 0 && e->right->tag != T_ExprBetween && e->right->tag != T_ExprIn && can_be_idx_key(e->right, e->left, independent)) {
    if (op_is(e, "=")) {
      Expr *v = eq_key(x, f, e->left);
      if (v != nullptr) keys->b[f].low = keys->b[f].high = v;
    } else if (op_is(e, "<") || op_is(e, "<=")) {
      raise_low(x, keys, f, e->left);
    } else if (op_is(e, ">") || op_is(e, ">=")) {
      lower_high(x, keys, f, e->left);
    }
  }
}

// Contract: a comparison or BETWEEN gives one BKey; an AND one BKey from the
// whole tree (with only the first column bound and an IN list on the second
// key column among its sides, one BKey per item; with nothing bound, the
// keys of the left side, else of the right); an OR (B-tree) the union of
// both sides' lists, the longer side's counts cut to the other's first
// count (none unless both sides give keys); IS NOT NULL of the first key
// column one BKey bounded by the test; an IN list on the first key column
// one BKey per item; anything else none.
List *get_btscan_ikeys(RTable *rel, Index *x, Expr *r) {
  if (r == nullptr || x->key_num < 1) return nullptr;
  switch (static_cast<int32_t>(r->tag)) {
    case T_ExprOp:
    case T_ExprBetween: {
      BKey *k = key_of(rel, x, r);
      return k != nullptr ? lcons(k, nullptr) : nullptr;
    }
    case T_ExprAnd: {
      auto *b = reinterpret_cast<ExprBool *>(r);
      BKey *k = key_of(rel, x, r);
      if (k != nullptr && k->count >= 2) return lcons(k, nullptr);
      if (k != nullptr) {
        ExprIn *in = second_col_in(rel, x, b);
        if (in != nullptr) {
          List *l = in_keys(x, k, in, 1);
          if (l != nullptr) return l;
        }
        return lcons(k, nullptr);
      }
      List *l = get_btscan_ikeys(rel, x, b->left);
      return l != nullptr ? l : get_btscan_ikeys(rel, x, b->right);
    }
    case T_ExprOr: {
      if (x->index_type != IDX_BTREE) return nullptr;
      auto *b = reinterpret_cast<ExprBool *>(r);
      List *l = get_btscan_ikeys(rel, x, b->left);
      if (l == nullptr) return nullptr;
      List *rl = get_btscan_ikeys(rel, x, b->right);
      if (rl == nullptr) return nullptr;
      const int lc = static_cast<BKey *>(lfirst(l))->count, rc = static_cast<BKey *>(lfirst(rl))->count;
      List *cut = lc > rc ? l : rl;
      const int to = lc > rc ? rc : lc;
      foreach_cell(c, cut) {
        auto *k = static_cast<BKey *>(lfirst(c));
        if (k->count > to) k->count = to;
      }
      return lconc(l, rl);
    }
    case T_ExprIsNotNull: {
      auto *u = reinterpret_cast<ExprUnary *>(r);
      if (!is_first_key(rel, x, u->arg)) return nullptr;
      BKey *k = new_bkey(x);
      k->b[0].low = k->b[0].high = r;
      k->count = 1;
      return lcons(k, nullptr);
    }
    case T_ExprIn: {
      auto *in = reinterpret_cast<ExprIn *>(r);
      if (in->not_in || !is_first_key(rel, x, in->arg)) return nullptr;
      for (List *c = in->items; c != nullptr; c = c->next)
        if (!can_be_idx_key(in->arg, static_cast<Expr *>(lfirst(c)), true)) return nullptr;
      return in_keys(x, nullptr, in, 0);
    }
    default: return nullptr;
  }
}

bool check_scan_filters_for_orderby(Expr *e) {
  if (e == nullptr) return false;
  if (e->tag == T_ExprOp || e->tag == T_ExprBetween) return true;
  if (e->tag != T_ExprAnd) return false;
  auto *b = reinterpret_cast<ExprBool *>(e);
  return check_scan_filters_for_orderby(b->left) && check_scan_filters_for_orderby(b->right);
}

// Contract: the ORDER BY items must map, in order, to key columns that the
// index walks in one direction (all agreeing or all opposite), any key
// column before or between them carrying an equality bound; a partitioned
// index qualifies only under the partition rules below; every ORDER BY
// column without a lower bound gets the item as lower bound (and as upper
// bound when that is empty too), one with only the upper bound empty the
// item there.
List *get_btscan_orderby_ikeys(RTable *rel, Index *x, Expr *restriction, List *order_by, int &dir) {
  dir = 0;
  const int n = length(order_by);
  if (n == 0 || x->key_num < n) return nullptr;
  if (restriction != nullptr && !check_scan_filters_for_orderby(restriction)) return nullptr;
  BKey *k = new_bkey(x);
  if (restriction != nullptr) get_btscan_ikey(rel, x, restriction, k, true, false);
  int d = 0;
  int fnos[64];
  int i = 0;
  foreach_cell(c, order_by) {
    auto *s = static_cast<SortItem *>(lfirst(c));
    Expr *e = s->expr;
    if (e == nullptr || (e->tag != T_ExprAttr && e->tag != T_ExprFunc) || i >= 64) return nullptr;
    const int f = get_index_fno(rel, x, e);
    if (f < 0 || name_key(x, f)) return nullptr;  // stored order is not the shown names' order
    const int sense = s->direction < 0 ? -1 : 1;
    const int col = x->fields[f].desc ? -1 : 1;
    const int v = sense == col ? 1 : -1;
    if (d != 0 && v != d) return nullptr;
    d = v;
    fnos[i++] = f;
  }
  // Partitioned indexes: one partition read in key order.
  if (x->parti_type != PARTI_NONE && idx_parti_count(x) > 1) {
    if (x->parti_key_num != 1 || x->subparti_type != PARTI_NONE) return nullptr;
    if (x->parti_type != PARTI_RANGE && x->parti_type != PARTI_LIST) return nullptr;
    if (x->fields[0].func_expr != nullptr || x->parti_keys == nullptr || x->parti_keys[0] != x->fields[0].field_no)
      return nullptr;
    if (static_cast<RTable *>(rel)->partitions != nullptr) return nullptr;
    if (x->parti_type == PARTI_LIST && !(k->b[0].low != nullptr && k->b[0].low == k->b[0].high)) return nullptr;
  }
  // The key columns up to the last ORDER BY column: each one is the next
  // ORDER BY column or carries an equality bound.
  int next = 0;
  for (int col = 0; col < x->key_num && next < n; col++) {
    if (fnos[next] == col) {
      next++;
      continue;
    }
    if (!(k->b[col].low != nullptr && k->b[col].low == k->b[col].high)) return nullptr;
  }
  if (next < n) return nullptr;
  for (int j = 0; j < n; j++) {
    auto *s = static_cast<SortItem *>(nth(j, order_by));
    BKeyBound &b = k->b[fnos[j]];
    Expr *item = reinterpret_cast<Expr *>(s);
    if (b.low == nullptr) {
      b.low = item;
      if (b.high == nullptr) b.high = item;
    } else if (b.high == nullptr) {
      b.high = item;
    }
  }
  k->count = lead_count(k, x->key_num);
  dir = d;
  return lcons(k, nullptr);
}

bool is_valid_iscan_key(Node *k) {
  if (k == nullptr) return false;
  switch (static_cast<int32_t>(k->tag)) {
    case T_BKey: return reinterpret_cast<BKey *>(k)->count > 0;
    case T_FtKey: return reinterpret_cast<FtKey *>(k)->pattern != nullptr;
    case T_RKey: {
      auto *r = reinterpret_cast<RKey *>(k);
      if (r->left != nullptr) return is_valid_iscan_key(reinterpret_cast<Node *>(r->left)) &&
                                     is_valid_iscan_key(reinterpret_cast<Node *>(r->right));
      return r->value != nullptr;
    }
    case T_BKeyComb: {
      auto *c = reinterpret_cast<BKeyComb *>(k);
      if (c->keys != nullptr) {
        foreach_cell(l, c->keys) if (!is_valid_iscan_key(static_cast<Node *>(lfirst(l)))) return false;
        return true;
      }
      return is_valid_iscan_key(c->left) && is_valid_iscan_key(c->right);
    }
    default: return false;
  }
}

namespace {

// The type ids a full-text search reads: CHAR, CLOB and the national CHAR.
bool ft_text_type(const Expr *e, bool clob_ok) {
  if (e == nullptr || e->type == nullptr) return false;
  const int32_t id = e->type->type_id;
  return id == TID_CHAR || id == 67 || (clob_ok && id == TID_CLOB);
}

}  // namespace

Expr *pick_ftscan_patt(RTable *rel, Index *x, Expr *e) {
  if (e == nullptr || x == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *b = reinterpret_cast<ExprBool *>(e);
    if (Expr *p = pick_ftscan_patt(rel, x, b->left)) return p;
    return pick_ftscan_patt(rel, x, b->right);
  }
  if (e->tag != T_ExprOp) return nullptr;
  auto *o = reinterpret_cast<ExprOp *>(e);
  if (o->op_name == nullptr || strcasecmp(o->op_name, "CONTAINS") != 0) return nullptr;
  if (!ft_text_type(o->right, false) || !ft_text_type(o->left, true)) return nullptr;
  if (get_index_fno(rel, x, o->left) < 0) return nullptr;
  if (!can_be_idx_key(o->left, o->right, true)) return nullptr;
  return o->right;
}

namespace {

RKey *new_rkey(int kind, RKey *l, RKey *r, Expr *v) {
  auto *k = static_cast<RKey *>(mc_alloc0(curr_mem(), sizeof(RKey)));
  k->tag = static_cast<NodeTag>(T_RKey);
  k->kind = kind;
  k->left = l;
  k->right = r;
  k->value = v;
  return k;
}

bool geo_type(const Expr *e) {
  return e != nullptr && e->type != nullptr && e->type->type_id >= TID_POINT && e->type->type_id <= 61;
}

// An operand that has a bounding rectangle (a LINE has none).
bool rect_type(const Expr *e) {
  if (e == nullptr || e->type == nullptr) return false;
  const int32_t t = e->type->type_id;
  return t == TID_POINT || t == TID_LSEG || t == TID_BOX || t == TID_PATH || t == TID_POLYGON || t == TID_CIRCLE;
}

bool bool_result(const Operator *op) { return op->ret_type_name != nullptr && strcasecmp(op->ret_type_name, "BOOLEAN") == 0; }

}  // namespace

RKey *get_rtscan_ikeys(RTable *rel, Index *x, Expr *e) {
  if (e == nullptr || x == nullptr) return nullptr;
  if (e->tag == T_ExprAnd || e->tag == T_ExprOr) {
    auto *b = reinterpret_cast<ExprBool *>(e);
    RKey *l = get_rtscan_ikeys(rel, x, b->left);
    RKey *r = get_rtscan_ikeys(rel, x, b->right);
    if (e->tag == T_ExprAnd) {
      if (l && r) return new_rkey(5, l, r, nullptr);
      return l ? l : r;
    }
    if (l && r) return new_rkey(6, l, r, nullptr);
    if (l) mc_free(l);
    if (r) mc_free(r);
    return nullptr;
  }
  if (e->tag != T_ExprOp) return nullptr;
  auto *o = reinterpret_cast<ExprOp *>(e);
  if (o->oper == nullptr || o->left == nullptr || o->right == nullptr || !bool_result(o->oper)) return nullptr;
  if (!geo_type(o->left) && !geo_type(o->right)) return nullptr;
  if (get_index_fno(rel, x, o->left) >= 0 && rect_type(o->right) && can_be_idx_key(o->left, o->right, true)) {
    int kind = o->oper->geo_kind;
    return kind > 0 ? new_rkey(kind, nullptr, nullptr, o->right) : nullptr;
  }
  if (get_index_fno(rel, x, o->right) >= 0 && rect_type(o->left) && can_be_idx_key(o->right, o->left, true)) {
    int kind = o->oper->commutator != nullptr ? o->oper->commutator->geo_kind : 0;
    return kind > 0 ? new_rkey(kind, nullptr, nullptr, o->left) : nullptr;
  }
  return nullptr;
}

FtKey *get_ftscan_ikeys(RTable *rel, Index *x, Expr *e) {
  Expr *p = pick_ftscan_patt(rel, x, e);
  if (p == nullptr) return nullptr;
  auto *k = static_cast<FtKey *>(mc_alloc0(curr_mem(), sizeof(FtKey)));
  k->tag = static_cast<NodeTag>(T_FtKey);
  k->index = x;
  k->pattern = p;
  return k;
}

// Contract: a list comb sums its members (at most 1.0), an operator comb
// sums both sides; a BKey multiplies per bound column the one-value rate
// of an equality (the non-null rate for IS NOT NULL; an ORDER BY column
// counts 1), the interpolated share of a constant range over the column's
// minimum and maximum (0.2 for one open end, 0.1 for two bounds when it
// cannot be interpolated); equalities on every column of a unique or
// primary index give 1 / T. With enable_histogram on, an equality with a
// constant reads the column's common-value list when it has one, and a
// CHAR range between two constants the column's histogram.
double compute_ikey_select_rate(Node *key) {
  if (key == nullptr) return 1.0;
  if (key->tag == static_cast<NodeTag>(T_BKeyComb)) {
    auto *c = reinterpret_cast<BKeyComb *>(key);
    if (c->keys != nullptr) {
      double s = 0;
      foreach_cell(l, c->keys) s += compute_ikey_select_rate(static_cast<Node *>(lfirst(l)));
      return s > 1.0 ? 1.0 : s;
    }
    return compute_ikey_select_rate(c->left) + compute_ikey_select_rate(c->right);
  }
  if (key->tag != static_cast<NodeTag>(T_BKey)) return 1.0;
  return bkey_rate(reinterpret_cast<BKey *>(key));
}

bool is_unique_point_key(const Node *key) {
  if (key == nullptr || key->tag != static_cast<NodeTag>(T_BKey)) return false;
  const auto *k = reinterpret_cast<const BKey *>(key);
  const Index *x = k->index;
  if (x == nullptr || x->index_type != IDX_BTREE || !(x->is_unique || x->is_primary) || x->key_num < 1 ||
      k->count != x->key_num)
    return false;
  for (int i = 0; i < x->key_num; i++) {
    const Expr *lo = k->b[i].low;
    if (lo == nullptr || lo != k->b[i].high || is_order_item(lo) || lo->tag == T_ExprIsNotNull) return false;
  }
  return true;
}

double lead_keys_rate(Table *t, const Index *x, int count) {
  double rate = 1.0;
  for (int i = 0; i < count; i++) {
    bool from = false;
    rate *= get_field_select_rate(t, x->fields[i].func_expr != nullptr ? -1 : x->fields[i].field_no, from);
  }
  return rate;
}
