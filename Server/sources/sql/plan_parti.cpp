// Partition pruning restrictions of the planner: see plan_parti.h.
#include "sql/plan_parti.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/exec_key.h"
#include "catalog/plan_expr_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/relation.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "storage/btlet.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// The key columns one member of the family looks at.
struct Owner {
  int32_t db;
  int32_t table_id;
  const Table *table;  // column descriptors
  int key_num;
  const int32_t *keys;
};

Owner parti_owner(const Table *t) { return {t->db_id, t->obj_id, t, t->parti_key_num, t->parti_keys}; }
Owner subparti_owner(const Table *t) {
  return {t->db_id, t->obj_id, t, t->subparti_type ? t->subparti_key_num : 0, t->subparti_keys};
}
Owner parti_owner(const Index *x) { return {x->db_id, x->table_id, x->table, x->parti_key_num, x->parti_keys}; }
Owner subparti_owner(const Index *x) {
  return {x->db_id, x->table_id, x->table, x->subparti_type ? x->subparti_key_num : 0, x->subparti_keys};
}

// Key position of a qualifying column: a column reference of the owner's
// table whose column is a key column; -1 otherwise.
int key_pos(const Owner &o, const Expr *e) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  const auto *a = reinterpret_cast<const ExprAttr *>(e);
  if (a->rel == nullptr || a->rel->tag != T_RTable) return -1;
  const Table *t = static_cast<const RTable *>(a->rel)->object;
  if (t == nullptr || t->obj_id != o.table_id || t->db_id != o.db) return -1;
  for (int i = 0; i < o.key_num && i < kPartiRestrainCols; i++)
    if (o.keys[i] == a->col_no) return i;
  return -1;
}

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

const Field &key_field(const Owner &o, int k) { return o.table->fields[o.keys[k]]; }

// Empties the thread's error slot after an error handled here.
void forget_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
}

// The bound cast to its key column's type, so that it compares as the
// column's values do; null (no bound) when no cast exists.
Expr *as_column(const Owner &o, int k, Expr *e) {
  const Field &f = key_field(o, k);
  if (f.type == nullptr || e->type == f.type) return e;
  try {
    return cast_expr(e, f.type, f.scale);
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    forget_error();
    return nullptr;
  }
}

// Compares two constants of key column k by the column type.
int const_cmp(const Owner &o, int k, const Expr *a, const Expr *b) {
  const ZPVar *va = &reinterpret_cast<const ExprConst *>(a)->value;
  const ZPVar *vb = &reinterpret_cast<const ExprConst *>(b)->value;
  bool an = var_is_null(va), bn = var_is_null(vb);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  const TType *t = key_field(o, k).type;
  return t->compare(var_data(va), static_cast<int>(va->len), var_data(vb), static_cast<int>(vb->len));
}

// The run-time larger (tag 233) or smaller (234) of two bounds.
Expr *min_max(NodeTag tag, Expr *a, Expr *b) {
  auto *m = new_node<ExprMinMax>(tag);
  m->type = a->type;
  m->typmod = a->typmod;
  m->cmp_func = reinterpret_cast<void *>(a->type != nullptr ? a->type->compare : nullptr);
  m->left = a;
  m->right = b;
  return reinterpret_cast<Expr *>(m);
}

// Raising keeps the larger bound, lowering the smaller: of two constants by
// the column's compare, else through a run-time larger / smaller node.
void raise_low(const Owner &o, PartiRestrain *r, int k, Expr *v) {
  if (v == nullptr) return;
  Expr *cur = r->low[k];
  if (cur == nullptr) {
    r->low[k] = v;
  } else if (is_const(cur) && is_const(v)) {
    if (const_cmp(o, k, v, cur) > 0) r->low[k] = v;
  } else {
    r->low[k] = min_max(T_ExprMax, cur, v);
  }
}
void lower_high(const Owner &o, PartiRestrain *r, int k, Expr *v) {
  if (v == nullptr) return;
  Expr *cur = r->high[k];
  if (cur == nullptr) {
    r->high[k] = v;
  } else if (is_const(cur) && is_const(v)) {
    if (const_cmp(o, k, v, cur) < 0) r->high[k] = v;
  } else {
    r->high[k] = min_max(T_ExprMin, cur, v);
  }
}

// A string constant of key column k's type.
Expr *str_const(const Owner &o, int k, const char *p, size_t n) {
  const Field &f = key_field(o, k);
  ExprConst *c = make_const(f.type, f.scale);
  var_set_bytes(&c->value, p, static_cast<uint32_t>(n));
  c->value.len = static_cast<uint32_t>(n);
  c->value.flags |= VAR_NOTNULL;
  return reinterpret_cast<Expr *>(c);
}

// LIKE with a constant pattern of a fixed prefix: the smallest and largest
// strings it matches bound the column.
void like_bounds(const Owner &o, PartiRestrain *r, int k, const Expr *pat) {
  if (!is_const(pat)) return;
  const ZPVar *v = &reinterpret_cast<const ExprConst *>(pat)->value;
  if (var_is_null(v) || v->len == 0) return;
  const char *p = var_data(v);
  if (p[0] == '%' || p[0] == '_' || p[0] == 0) return;
  // The pattern is a constant of the statement, already in the database's
  // character set (the set the key values are stored and compared in).
  const CharSet *cs = curr_thd()->work_cset;
  if (cs == nullptr || cs->collation_ops == nullptr || cs->collation_ops->like_range == nullptr) return;
  char lo[256], hi[256];
  size_t lo_len = 0, hi_len = 0;
  if (cs->collation_ops->like_range(cs, p, v->len, '\\', '_', '%', sizeof lo, lo, hi, &lo_len, &hi_len) != 0) return;
  raise_low(o, r, k, as_column(o, k, str_const(o, k, lo, lo_len)));
  lower_high(o, r, k, as_column(o, k, str_const(o, k, hi, hi_len)));
}

bool op_is(const ExprOp *e, const char *name) { return e->op_name != nullptr && std::strcmp(e->op_name, name) == 0; }

// Contract: AND walks both sides, left first; BETWEEN over a key column
// takes its constant ends; a comparison of a key column with a constant or
// parameter (either side) bounds it: "=" sets both bounds, the others
// raise the lower or lower the upper bound (mirrored when the column is on
// the right), LIKE with a fixed prefix bounds both; anything else adds
// nothing.
void pick_one(const Owner &o, Expr *cond, PartiRestrain *r) {
  if (cond == nullptr) return;
  if (cond->tag == T_ExprAnd) {
    auto *b = reinterpret_cast<ExprBool *>(cond);
    pick_one(o, b->left, r);
    pick_one(o, b->right, r);
    return;
  }
  if (cond->tag == T_ExprBetween) {
    auto *b = reinterpret_cast<ExprBetween *>(cond);
    int k = key_pos(o, b->arg);
    if (k < 0) return;
    if (is_const(b->low)) raise_low(o, r, k, as_column(o, k, b->low));
    if (is_const(b->high)) lower_high(o, r, k, as_column(o, k, b->high));
    return;
  }
  if (cond->tag != T_ExprOp) return;
  auto *e = reinterpret_cast<ExprOp *>(cond);
  if (e->op_name == nullptr || e->left == nullptr || e->right == nullptr) return;
  int k = key_pos(o, e->left);
  if (k >= 0 && is_value(e->right)) {
    if (op_is(e, "LIKE")) {
      like_bounds(o, r, k, e->right);
      return;
    }
    Expr *v = as_column(o, k, e->right);
    if (op_is(e, "=")) {
      if (v == nullptr) return;
      r->low[k] = r->high[k] = v;
    } else if (op_is(e, ">") || op_is(e, ">=")) {
      raise_low(o, r, k, v);
    } else if (op_is(e, "<") || op_is(e, "<=")) {
      lower_high(o, r, k, v);
    }
    return;
  }
  k = key_pos(o, e->right);
  if (k >= 0 && is_value(e->left)) {
    Expr *v = as_column(o, k, e->left);
    if (op_is(e, "=")) {
      if (v == nullptr) return;
      r->low[k] = r->high[k] = v;
    } else if (op_is(e, "<") || op_is(e, "<=")) {
      raise_low(o, r, k, v);
    } else if (op_is(e, ">") || op_is(e, ">=")) {
      lower_high(o, r, k, v);
    }
  }
}

PartiRestrain *new_restrain() { return static_cast<PartiRestrain *>(mc_alloc0(curr_mem(), sizeof(PartiRestrain))); }

// Leading key columns with a bound.
int bound_count(const Owner &o, const PartiRestrain *r) {
  int n = 0;
  while (n < o.key_num && n < kPartiRestrainCols && (r->low[n] != nullptr || r->high[n] != nullptr)) n++;
  return n;
}

// A list of one record from the condition tree, or null when the first key
// column gets no bound.
List *from_tree(const Owner &o, Expr *cond) {
  PartiRestrain *r = new_restrain();
  pick_one(o, cond, r);
  r->count = bound_count(o, r);
  if (r->count == 0) {
    mc_free(r);
    return nullptr;
  }
  return lcons(r, nullptr);
}

// Contract: a comparison or BETWEEN gives one record when it bounds the
// first key column; AND one record from the whole tree when that bounds the
// first key column, else its left side's list, else its right side's; OR
// the concatenation when both sides have a list, else none; IN (not NOT
// IN) over the first key column with constant or parameter items one
// point record per item; anything else none.
List *pick_all(const Owner &o, Expr *cond) {
  if (cond == nullptr || o.key_num <= 0) return nullptr;
  switch (cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
      return from_tree(o, cond);
    case T_ExprAnd: {
      if (List *l = from_tree(o, cond)) return l;
      auto *b = reinterpret_cast<ExprBool *>(cond);
      if (List *l = pick_all(o, b->left)) return l;
      return pick_all(o, b->right);
    }
    case T_ExprOr: {
      auto *b = reinterpret_cast<ExprBool *>(cond);
      List *l = pick_all(o, b->left);
      if (l == nullptr) return nullptr;
      List *rr = pick_all(o, b->right);
      if (rr == nullptr) return nullptr;
      return lconc(l, rr);
    }
    case T_ExprIn: {
      auto *in = reinterpret_cast<ExprIn *>(cond);
      if (in->not_in || key_pos(o, in->arg) != 0) return nullptr;
      List *out = nullptr;
      foreach_cell(c, in->items) {
        auto *item = static_cast<Expr *>(lfirst(c));
        Expr *v = is_value(item) ? as_column(o, 0, item) : nullptr;
        if (v == nullptr) return nullptr;
        PartiRestrain *r = new_restrain();
        r->count = 1;
        r->low[0] = r->high[0] = v;
        out = lappend(out, r);
      }
      return out;
    }
    default:
      return nullptr;
  }
}

bool is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }

// A low and a high key of one restriction for the clips: constants become
// values, every other bound leaves its column open.
void restrain_keys(const Owner &o, const PartiRestrain *r, Key *lo, Key *hi) {
  lo->n = hi->n = o.key_num;
  for (int i = 0; i < o.key_num; i++) {
    KeyCol *a = key_col(lo, i), *b = key_col(hi, i);
    const Field &f = key_field(o, i);
    a->type = b->type = f.type ? f.type->type_id : 0;
    const Expr *l = i < r->count ? r->low[i] : nullptr;
    const Expr *h = i < r->count ? r->high[i] : nullptr;
    if (is_const(l)) {
      a->val = reinterpret_cast<const ExprConst *>(l)->value;
      a->val.buf = nullptr;
      a->val.cap = 0;
    } else {
      a->marker = -1;
    }
    if (is_const(h)) {
      b->val = reinterpret_cast<const ExprConst *>(h)->value;
      b->val.buf = nullptr;
      b->val.cap = 0;
    } else {
      b->marker = 1;
    }
  }
}

// Whether a restriction is a point that only a parameter fixes.
bool param_point(const PartiRestrain *r) {
  bool param = false;
  for (int i = 0; i < r->count; i++) {
    if (r->low[i] != r->high[i]) return false;
    param = param || is_param(r->low[i]);
  }
  return param;
}

// Marks the partitions (sub-partitions) of the restrictions; *u receives
// the number only a parameter fixes.
void mark(const Owner &o, Table *t, List *list, bool sub, unsigned char *map, int64_t *u) {
  Key *lo = static_cast<Key *>(mc_alloc0(curr_mem(), key_size(o.key_num)));
  Key *hi = static_cast<Key *>(mc_alloc0(curr_mem(), key_size(o.key_num)));
  foreach_cell(c, list) {
    auto *r = static_cast<PartiRestrain *>(lfirst(c));
    if (param_point(r)) {
      (*u)++;
      continue;
    }
    std::memset(static_cast<void *>(lo), 0, key_size(o.key_num));
    std::memset(static_cast<void *>(hi), 0, key_size(o.key_num));
    restrain_keys(o, r, lo, hi);
    if (sub)
      clip_subpartitions(t, lo, hi, 1, map);
    else
      clip_partitions(t, lo, hi, 1, map);
  }
  mc_free(lo);
  mc_free(hi);
}

bool bit(const unsigned char *map, int i) { return (map[i / 8] >> (i % 8)) & 1; }

}  // namespace

void pick_parti_restrain(Table *t, Expr *cond, PartiRestrain *r) { pick_one(parti_owner(t), cond, r); }
void pick_subparti_restrain(Table *t, Expr *cond, PartiRestrain *r) { pick_one(subparti_owner(t), cond, r); }
void pick_parti_restrain(Index *x, Expr *cond, PartiRestrain *r) { pick_one(parti_owner(x), cond, r); }
void pick_subparti_restrain(Index *x, Expr *cond, PartiRestrain *r) { pick_one(subparti_owner(x), cond, r); }

List *pick_parti_restrains(Table *t, Expr *restriction) { return pick_all(parti_owner(t), restriction); }
List *pick_subparti_restrains(Table *t, Expr *restriction) { return pick_all(subparti_owner(t), restriction); }
List *pick_parti_restrains(Index *x, Expr *restriction) { return pick_all(parti_owner(x), restriction); }
List *pick_subparti_restrains(Index *x, Expr *restriction) { return pick_all(subparti_owner(x), restriction); }

// Contract: per range r and key column i < key_count: the low slot holds
// the planned lower bound or -1, the high slot the planned upper bound or
// +1; every IKey's count is key_count.
int plan_parti_restrains(MemCtx *ctx, int key_count, List *ranges, IKey **low, IKey **high) {
  const int n = length(ranges);
  *low = *high = nullptr;
  if (n == 0 || key_count <= 0) return 0;
  ikey_open_ranges(ctx, n, key_count, low, high);
  int i = 0;
  foreach_cell(c, ranges) {
    auto *r = static_cast<PartiRestrain *>(lfirst(c));
    Eval **ls = ikey_slots(ikey_at(*low, i)), **hs = ikey_slots(ikey_at(*high, i));
    for (int k = 0; k < key_count && k < r->count && k < kPartiRestrainCols; k++) {
      if (r->low[k] != nullptr) ls[k] = plan_expr(ctx, r->low[k]);
      if (r->high[k] != nullptr) hs[k] = plan_expr(ctx, r->high[k]);
    }
    i++;
  }
  return n;
}

// Contract: partitions marked by the clips of the partition restrictions
// (all without a list), sub-partitions likewise; the rows of the marked
// cells, plus for restrictions only a parameter fixes (u partition, w
// sub-partition ones) u x w x T / (partitions x sub-partitions) with both
// lists (u x T / partitions when w is 0), u x T / partitions with only the
// partition list, w x T / sub-partitions with only the sub-partition list.
int64_t count_visit_parti_rown(Table *t, List *parti_restrains, List *subparti_restrains) {
  const int pn = t->parti_num > 0 ? t->parti_num : 1;
  const int sn = t->subparti_num > 0 ? t->subparti_num : 1;
  auto *pmap = static_cast<unsigned char *>(mc_alloc0(curr_mem(), static_cast<size_t>(pn + 7) / 8));
  auto *smap = static_cast<unsigned char *>(mc_alloc0(curr_mem(), static_cast<size_t>(sn + 7) / 8));
  int64_t u = 0, w = 0;
  if (parti_restrains != nullptr) mark(parti_owner(t), t, parti_restrains, false, pmap, &u);
  if (subparti_restrains != nullptr) mark(subparti_owner(t), t, subparti_restrains, true, smap, &w);
  int64_t rows = 0;
  for (int p = 0; p < pn; p++) {
    if (parti_restrains != nullptr && !bit(pmap, p)) continue;
    for (int s = 0; s < sn; s++) {
      if (subparti_restrains != nullptr && !bit(smap, s)) continue;
      rows += t->parti_rows != nullptr ? load_rows(&t->parti_rows[p * sn + s]) : 0;
    }
  }
  mc_free(pmap);
  mc_free(smap);
  const int64_t total = load_rows(&t->record_num);
  if (parti_restrains != nullptr && subparti_restrains != nullptr) {
    if (u != 0 && w != 0)
      rows += u * w * total / (static_cast<int64_t>(pn) * sn);
    else if (u != 0)
      rows += u * total / pn;
  } else if (parti_restrains != nullptr) {
    rows += u * total / pn;
  } else if (subparti_restrains != nullptr) {
    rows += w * total / sn;
  }
  return rows;
}

PartiClip *make_parti_clip(MemCtx *ctx, RTable *rel) {
  auto *raw = static_cast<PartiClipNode *>(rel != nullptr ? rel->partitions : nullptr);
  if (raw == nullptr) return nullptr;
  auto *c = static_cast<PartiClip *>(mc_alloc0(ctx, sizeof(PartiClip)));
  c->kind = raw->level;
  foreach_cell(l, raw->names) {
    const auto *name = static_cast<const char *>(lfirst(l));
    c->names = mc_lappend(ctx, c->names, name != nullptr ? mc_strdup(ctx, name) : nullptr);
  }
  return c;
}
