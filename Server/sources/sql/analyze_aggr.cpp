// Aggregate calls: the owning query level of a call, its checks, and the
// reuse of an equal aggregate of that level.
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "parser/walkers.h"
#include "sql/analyze_select.h"
#include "sql/analyze_window.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/registry.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrExtraArgCount = 548;  // wrong number of extra aggregate arguments
constexpr int kErrNestedAggr = 616;  // aggregate inside an aggregate of its level

namespace {

bool ci_eq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    int cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// COUNT and MEDIAN are known whatever the catalog's name rule.
bool aggr_named(const Aggre *a, const char *name) {
  if (ci_eq(name, "COUNT") || ci_eq(name, "MEDIAN")) return ci_eq(a->name, name);
  return cata_name_eq(a->name, name);
}

bool same_aggr_name(const Aggre *a, const Aggre *b) { return a == b || aggr_named(a, b->name); }

TType *arg_type_of(const Aggre *a) { return a->arg_type ? get_type(a->arg_type) : nullptr; }

// The argument rule of reuse: the same operand (node, equal constant or
// parameter), or, when allowed, a stored cast of the given argument that
// is the very cast aggregate a puts on it (to its argument type, without
// length; never for COUNT): so SUM(i) meets its earlier twin, while a
// written CAST(i AS ...) of another type or length stays a value of its
// own.
bool arg_matches(const Aggre *a, const Expr *stored, const Expr *given, bool cast_counts) {
  if (expr_same_operand(stored, given)) return true;
  if (!cast_counts || stored == nullptr || given == nullptr || stored->tag != T_ExprCast ||
      reinterpret_cast<const ExprCast *>(stored)->arg != given)
    return false;
  const TType *want = arg_type_of(a);
  return want != nullptr && !ci_eq(a->name, "COUNT") && given->type != nullptr &&
         given->type->type_id != want->type_id && stored->type != nullptr && stored->type->type_id == want->type_id &&
         stored->typmod == -1;
}

bool extras_equal(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!expr_same_operand(static_cast<const Expr *>(lfirst(a)), static_cast<const Expr *>(lfirst(b)))) return false;
  return a == b;
}

AggrNode *find_equal(Query *level, Aggre *a, Expr *arg, bool distinct, List *order, List *extras, bool cast_counts,
                     bool star_clear) {
  if (order != nullptr) return nullptr;
  foreach_cell(c, level->aggregates) {
    AggrNode *n = static_cast<AggrNode *>(lfirst(c));
    if (!same_aggr_name(n->aggre, a) || n->distinct != distinct || n->order_keys != nullptr) continue;
    if (star_clear && n->star) continue;
    if (!arg_matches(n->aggre, n->arg, arg, cast_counts)) continue;
    if (!extras_equal(n->extra_args, extras)) continue;
    return n;
  }
  return nullptr;
}

// The argument cast to the aggregate's argument type (COUNT never casts)
// and the DISTINCT checks.
Expr *checked_arg(Query *q, Aggre *a, Expr *arg, bool distinct) {
  TType *want = arg_type_of(a);
  if (arg != nullptr && want != nullptr && !ci_eq(a->name, "COUNT") &&
      (arg->type == nullptr || arg->type->type_id != want->type_id))
    arg = cast_expr(q, arg, want, -1);
  if (arg != nullptr && want != nullptr && arg->type && arg->type->type_id == want->type_id && a->kind == 1 && distinct)
    zp_raise(ZP_ERROR, ERR_FUNC_10120, a->name);
  if (distinct && arg != nullptr && arg->type != nullptr && arg->type->compare == nullptr)
    zp_raise(ZP_ERROR, ERR_FUNC_NOT_SURPPORT_TYPE, arg->type->name ? arg->type->name : "");
  return arg;
}

Expr *make_aggr(Query *owner, Aggre *a, Expr *arg, bool star, bool distinct, List *order, List *extras) {
  AggrNode *n = new_node<AggrNode>(T_AggrNode);
  n->arg = arg;
  n->star = star;
  n->distinct = distinct;
  n->aggre = a;
  n->level = owner->level;
  n->order_keys = order;
  n->extra_args = extras;
  ExprAggr *ref = new_node<ExprAggr>(T_ExprAggr);
  ref->type = a->ret_type ? get_type(a->ret_type) : nullptr;
  ref->typmod = -1;
  ref->aggr = n;
  n->ref = ref;
  owner->level->aggregates = lappend(owner->level->aggregates, n);
  return reinterpret_cast<Expr *>(ref);
}

// The innermost enclosing level of q whose columns arg reads, or null.
Query *innermost_outer_owner(Query *q, Expr *arg) {
  List *owners = nullptr;
  traver_expr(arg, reinterpret_cast<ExprVisitFn>(pick_belong_qry), &owners, nullptr);
  for (Query *e = q->parent; e != nullptr; e = e->parent)
    if (member(e->level, owners)) return e->level;
  return nullptr;
}

}  // namespace

// MIN and MAX rank their argument's values. BINARY has no order of its own:
// the records they would reach take it through a cast that reads its bytes
// as a stored number or date of a fixed width, which ranks nothing of the
// binary values and fails on any other width. Such a call is refused as an
// ORDER BY of the type is (237 with the type's name).
void check_ranked_aggr_arg(const Aggre *a, const TType *arg_type) {
  if (a == nullptr || a->name == nullptr || arg_type == nullptr || arg_type->type_id != TID_BIN) return;
  if (ci_eq(a->name, "MIN") || ci_eq(a->name, "MAX"))
    zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, arg_type->name ? arg_type->name : "BINARY");
}

// parse_aggr:
//  0. MIN and MAX of a BINARY argument raise 237; no window function of
//     this level in the arguments or keys (309);
//  1. extra arguments: as many as the aggregate declares (548), constants or
//     parameters (578), cast to the declared type;
//  2. ordering keys in written order (a key twice counts once);
//  3. an equal aggregate of this level is reused (same name, argument,
//     DISTINCT flag and extras; never one with ordering keys);
//  4. an argument that reads columns of enclosing levels and none of this
//     level (and is neither a star nor a constant) makes the aggregate the
//     innermost such level's, reused there when an equal one exists (its
//     stored argument may be the cast of this one, as on the own level);
//  5. an aggregate of the owning level inside the argument raises 616;
//  6. the argument is cast to the aggregate's type (not for COUNT); MEDIAN
//     with DISTINCT raises 1264; DISTINCT needs a comparable type (1401);
//  7. the node joins the owner's aggregates; its reference is returned.
Expr *parse_aggr(Query *q, Aggre *a, List *args, bool star, bool distinct, List *order) {
  Expr *arg = args ? static_cast<Expr *>(lfirst(args)) : nullptr;
  if (arg != nullptr) check_ranked_aggr_arg(a, arg->type);
  List *extras = nullptr, *raw_extras = nullptr;
  if (args != nullptr && args->next != nullptr) {
    if (length(args->next) != a->extra_param_num) zp_raise(ZP_ERROR, kErrExtraArgCount);
    const MthdParam *p = a->extra_params;
    foreach_cell(c, args->next) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      if (e == nullptr || (e->tag != T_ExprConst && e->tag != T_ExprParam)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
      raw_extras = lappend(raw_extras, e);
      TType *t = (p && p->type_name) ? get_type(p->type_name) : nullptr;
      if (t != nullptr && (e->type == nullptr || e->type->type_id != t->type_id)) e = cast_expr(e, t, -1);
      extras = lappend(extras, e);
    }
  }
  List *keys = nullptr;
  foreach_cell(c, order) {
    Expr *e = nullptr;
    SortItem *k = make_sort_item(q, static_cast<Node *>(lfirst(c)), &e);
    bool dup = false;
    foreach_cell(o, keys) dup = dup || static_cast<SortItem *>(lfirst(o))->expr == e;
    if (!dup) keys = lappend(keys, k);
  }
  Query *level = q->level ? q->level : q;
  // A window function is computed above the grouping that computes this
  // aggregate, so it cannot feed it.
  foreach_cell(c, args) if (expr_has_window_of(static_cast<Expr *>(lfirst(c)), level)) zp_raise(ZP_ERROR, EXPR_ERR, a->name);
  foreach_cell(c, keys) {
    if (expr_has_window_of(static_cast<SortItem *>(lfirst(c))->expr, level)) zp_raise(ZP_ERROR, EXPR_ERR, a->name);
  }
  if (AggrNode *n = find_equal(level, a, arg, distinct, keys, extras, true, false))
    return reinterpret_cast<Expr *>(n->ref);
  if (!star && arg != nullptr && arg->tag != T_ExprConst && arg->tag != T_ExprParam &&
      (qry_expr_relevancy(level, arg) & 1) == 0) {
    if (Query *owner = innermost_outer_owner(level, arg)) {
      if (AggrNode *n = find_equal(owner, a, arg, distinct, keys, raw_extras, true, true))
        return reinterpret_cast<Expr *>(n->ref);
      if (expr_has_aggr_of(arg, owner)) zp_raise(ZP_ERROR, kErrNestedAggr, a->name);
      Expr *cast = checked_arg(owner, a, arg, distinct);
      return make_aggr(owner, a, cast, false, distinct, keys, raw_extras);
    }
  }
  if (expr_has_aggr_of(arg, level)) zp_raise(ZP_ERROR, kErrNestedAggr, a->name);
  Expr *cast = checked_arg(q, a, arg, distinct);
  return make_aggr(level, a, cast, star, distinct, keys, extras);
}
