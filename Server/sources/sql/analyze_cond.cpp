// Conditional and boolean expressions: BETWEEN, AND, OR, NOT (with the
// negation pushed into the condition), CASE, NVL, IF, COALESCE, LEAST and
// GREATEST; typed, folded over constants and shared within a query.
#include <cstring>

#include "frame/error.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "sql/analyze_oper.h"
#include "sql/expr_make.h"
#include "sql/analyze_param.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

// Error rows of LEAST and GREATEST: an argument without a value, no common
// type, no compare function on the common type.
constexpr int kErrLeastArg = 610, kErrLeastType = 611, kErrLeastCmp = 612;
constexpr int kErrGreatestArg = 613, kErrGreatestType = 614, kErrGreatestCmp = 615;

TypeID tid(const Expr *e) { return (e != nullptr && e->type != nullptr) ? e->type->type_id : 0; }
const char *tname(const Expr *e) { return (e != nullptr && e->type != nullptr && e->type->name) ? e->type->name : ""; }
Expr *ex(void *p) { return static_cast<Expr *>(p); }

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }
bool is_null_param(const Expr *e) { return is_param(e) && tid(e) == TID_NULL; }
bool bindable(const Expr *e) { return is_param(e) && tid(e) != TID_NULL && req_params_bindable(); }
// A constant, or a parameter whose value the request carries.
bool is_bound(const Expr *e) { return is_const(e) || bindable(e); }
ExprConst *bound_value(Query *q, Expr *e) {
  return reinterpret_cast<ExprConst *>(is_const(e) ? e : param2const(q, e));
}

void defer_up(Query *q) {
  for (; q != nullptr; q = q->parent) q->defer_plan = true;
}

void must_bool(const Expr *e) {
  if (tid(e) != TID_BOOL) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
}

// -1 NULL, else the value byte of a BOOLEAN constant.
int bool_val(const Expr *e) {
  const ExprConst *c = reinterpret_cast<const ExprConst *>(e);
  return var_is_null(&c->value) ? -1 : (var_data(&c->value)[0] == 1 ? 1 : 0);
}

ExprConst *bool_const(int v) {
  if (v >= 0) return reinterpret_cast<ExprConst *>(make_const_bool(v == 1));
  return make_const(get_type(TID_BOOL), 0);
}

bool oracle_mode() {
  const Thd *t = curr_thd();
  return t->conn != nullptr && t->conn->compat_mode == CMODE_ORACLE;
}

// NULL for folding COALESCE, LEAST and GREATEST: a NULL value, or in the
// ORACLE mode an empty one.
bool null_for_fold(const ExprConst *c) { return var_is_null(&c->value) || (c->value.len == 0 && oracle_mode()); }

// A new constant of type t (length word len) with the value of c.
ExprConst *const_copy(const ExprConst *c, TType *t, int32_t len) {
  ExprConst *r = make_const(t, len);
  r->tflags = c->tflags;
  var_copy(&r->value, &c->value);
  return r;
}

// The AND (230), OR (231) or NOT (232, over b) of q's shared expressions
// over the operands (AND and OR in either order), or a new one appended.
Expr *shared_bool(Query *q, NodeTag tag, Expr *a, Expr *b) {
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      Expr *x = ex(lfirst(c));
      if (x->tag != tag) continue;
      ExprBool *o = reinterpret_cast<ExprBool *>(x);
      if (expr_same_operand(o->left, a) && expr_same_operand(o->right, b)) return x;
      if (tag != T_ExprNot && expr_same_operand(o->left, b) && expr_same_operand(o->right, a)) return x;
    }
  }
  ExprBool *n = new_node<ExprBool>(tag);
  n->op_name = const_cast<char *>(tag == T_ExprAnd ? "AND" : tag == T_ExprOr ? "OR" : "NOT");
  n->left = a;
  n->right = b;
  n->type = get_type(TID_BOOL);
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, n);
  return reinterpret_cast<Expr *>(n);
}

bool same_list(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (List *x = a, *y = b; x != nullptr; x = x->next, y = y->next)
    if (!expr_same_operand(ex(lfirst(x)), ex(lfirst(y)))) return false;
  return true;
}

Expr *append_shared(Query *q, Expr *e) {
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, e);
  return e;
}

// Moves the thread's error position to raw node n (when it has one).
void point_at(Node *n) {
  if (n == nullptr || n->tag >= T_Query || !node_has_loc(n)) return;
  const LocNode *l = reinterpret_cast<const LocNode *>(n);
  set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                    static_cast<uint32_t>(l->end_pos));
}

// A cast of a BETWEEN bound to the column's type that cannot be made, or
// that would change a numeric bound, leaves the bound as it is (null).
Expr *try_cast(Query *q, Expr *b, Expr *column) {
  try {
    return cast_const_to_column(q, b, column);
  } catch (const ZPEx1 &) {
    Thd *thd = curr_thd();
    thd->err_level = 0;
    thd->err_no = 0;
    return nullptr;
  }
}

}  // namespace

// ---- BETWEEN -------------------------------------------------------------------------------

// between_expr: x >= lo AND x <= hi (x < lo OR x > hi when negated) over
// operands of one type: an untyped parameter x takes the bounds' common
// type, a constant bound takes the type of a column x, else bound and x are
// unified (75 when they cannot be); the plan of q is deferred.
Expr *between_expr(Query *q, Expr *x, Expr *lo, Expr *hi, bool negated) {
  if (is_null_param(x)) {
    TType *ct = get_common_type(lo->type, hi->type);
    if (ct == nullptr && tid(lo) != tid(hi)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, tname(lo), tname(hi));
    if (ct != nullptr && ct->type_id == TID_NULL) {
      ExprBetween *b = new_node<ExprBetween>(T_ExprBetween);
      b->argc = 3;
      b->arg = x;
      b->low = lo;
      b->high = hi;
      TType *num = get_type(TID_NUM);
      TType *args[3] = {num, num, num};
      b->func = get_method("BETWEEN11", args, 3, true);
      b->type = get_type(TID_BOOL);
      b->bound_flags = BETWEEN_LOW_INCL | BETWEEN_HIGH_INCL;
      defer_up(q);
      return reinterpret_cast<Expr *>(b);
    }
    unify_operand_dtype(q, lo, hi);
    if (tid(lo) != tid(hi)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, tname(lo), tname(hi));
    x->type = lo->type;
    x->typmod = -1;
  } else {
    for (Expr **b : {&lo, &hi}) {
      if (is_null_param(*b)) {
        (*b)->type = x->type;
        (*b)->typmod = -1;
      } else if (bindable(*b)) {
        *b = param2const(q, *b);
      }
    }
  }
  for (Expr **b : {&lo, &hi}) {
    if ((tid(*b) != tid(x) || (*b)->typmod != x->typmod) && x->tag == T_ExprAttr && is_const(*b))
      if (Expr *c = try_cast(q, *b, x)) *b = c;
    if (tid(*b) != tid(x) || (tid(x) == TID_NUM && (*b)->typmod != x->typmod)) {
      unify_operand_dtype(q, x, *b);
      if (tid(*b) != tid(x)) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, tname(x), tname(*b));
    }
  }
  Expr *c1 = find_make_expr_op(q, negated ? "<" : ">=", x, lo, nullptr);
  Expr *c2 = find_make_expr_op(q, negated ? ">" : "<=", x, hi, nullptr);
  must_bool(c1);
  must_bool(c2);
  Expr *r = shared_bool(q, negated ? T_ExprOr : T_ExprAnd, c1, c2);
  defer_up(q);
  return r;
}

Expr *parse_expr_between(Query *q, Node *n) {
  BetweenNode *b = reinterpret_cast<BetweenNode *>(n);
  Expr *x = parse_expr(q, b->expr);
  Expr *lo = parse_expr(q, b->low);
  Expr *hi = parse_expr(q, b->high);
  return between_expr(q, x, lo, hi, b->not_between != 0);
}

// ---- AND, OR, NOT ----------------------------------------------------------------------------

// compute_const_bool: three-valued AND, OR and NOT of BOOLEAN constants.
ExprConst *compute_const_bool(NodeTag tag, Expr *a, Expr *b) {
  switch (tag) {
    case T_ExprAnd: {
      int x = bool_val(a), y = bool_val(b);
      return bool_const((x == 0 || y == 0) ? 0 : (x < 0 || y < 0) ? -1 : 1);
    }
    case T_ExprOr: {
      int x = bool_val(a), y = bool_val(b);
      return bool_const((x == 1 || y == 1) ? 1 : (x < 0 || y < 0) ? -1 : 0);
    }
    case T_ExprNot: {
      int x = bool_val(a);
      return bool_const(x < 0 ? -1 : 1 - x);
    }
    default: return bool_const(-1);
  }
}

// null_as_bool: the untyped NULL literal where a condition is due is the
// unknown truth value, a BOOLEAN NULL constant; anything else is returned
// as it is (and is then checked to be BOOLEAN by its user).
Expr *null_as_bool(Expr *e) {
  if (is_const(e) && tid(e) == TID_NULL) return reinterpret_cast<Expr *>(bool_const(-1));
  return e;
}

// bool_expr: a missing side gives the other; both must be BOOLEAN (100).
// Constants fold in three-valued logic: beside a non-constant condition p,
// TRUE AND p and FALSE OR p are p, FALSE AND p is FALSE, TRUE OR p is TRUE,
// and a NULL constant keeps the node (its result depends on p). The same
// condition twice is itself; else the shared AND or OR.
Expr *bool_expr(Query *q, int kind, Expr *left, Expr *right) {
  const NodeTag tag = kind == OP_AND ? T_ExprAnd : T_ExprOr;
  left = null_as_bool(left);
  right = null_as_bool(right);
  if (left == nullptr || right == nullptr) {
    Expr *e = left ? left : right;
    if (e != nullptr) must_bool(e);
    return e;
  }
  must_bool(left);
  must_bool(right);
  if (is_const(left) && is_const(right)) return reinterpret_cast<Expr *>(compute_const_bool(tag, left, right));
  if (is_const(left) || is_const(right)) {
    Expr *c = is_const(left) ? left : right, *o = is_const(left) ? right : left;
    const int v = bool_val(c);
    if (v >= 0) {
      if (tag == T_ExprAnd) return v == 1 ? o : c;
      return v == 1 ? c : o;
    }
  }
  if (left == right) return left;
  return shared_bool(q, tag, left, right);
}

Expr *not_expr(Query *q, Expr *e) {
  e = null_as_bool(e);
  must_bool(e);
  if (is_const(e)) return reinterpret_cast<Expr *>(compute_const_bool(T_ExprNot, e, nullptr));
  return push_not(q, e);
}

Expr *parse_bool_expr(Query *q, Node *n) {
  OpNode *o = reinterpret_cast<OpNode *>(n);
  if (o->op_kind == OP_NOT) return not_expr(q, parse_expr(q, o->right ? o->right : o->left));
  Expr *l = parse_expr(q, o->left);
  Expr *r = parse_expr(q, o->right);
  return bool_expr(q, o->op_kind, l, r);
}

// push_not: De Morgan over AND and OR, NOT NOT p is p, a comparison with a
// negator becomes the negator's shared node over the same operands, EXISTS
// becomes NOT EXISTS (in q's sub-links too), anything else the shared NOT.
Expr *push_not(Query *q, Expr *e) {
  switch (e->tag) {
    case T_ExprConst: return reinterpret_cast<Expr *>(compute_const_bool(T_ExprNot, e, nullptr));
    case T_ExprAnd:
    case T_ExprOr: {
      ExprBool *b = reinterpret_cast<ExprBool *>(e);
      Expr *l = push_not(q, b->left), *r = push_not(q, b->right);
      return shared_bool(q, e->tag == T_ExprAnd ? T_ExprOr : T_ExprAnd, l, r);
    }
    case T_ExprNot: return reinterpret_cast<ExprBool *>(e)->right;
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      Operator *neg = o->oper ? o->oper->negator : nullptr;
      if (neg == nullptr) break;
      if (q != nullptr)
        if (Expr *found = find_parsed_op(q->shared_exprs, neg->symbol, o->left, o->right, o->third)) return found;
      ExprOp *n = new_node<ExprOp>(T_ExprOp);
      n->op_name = const_cast<char *>(neg->symbol);
      n->left = o->left;
      n->right = o->right;
      n->third = o->third;
      n->oper = neg;
      n->type = get_type(TID_BOOL);
      return append_shared(q, reinterpret_cast<Expr *>(n));
    }
    case T_ExprSubLink: {
      ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
      if (s->sublink_kind != SUBLINK_EXISTS) break;
      ExprSubLink *n = new_node<ExprSubLink>(T_ExprSubLink);
      *n = *s;
      n->sublink_kind = SUBLINK_NOT_EXISTS;
      // The sub-link is registered on q's level, not on a scope of it (the
      // ON condition of a join): the EXISTS it was analysed as must leave
      // that list, or the planner would key the shared sub-query for the
      // EXISTS and leave the NOT EXISTS uncorrelated.
      if (q != nullptr) {
        Query *lvl = q->level != nullptr ? q->level : q;
        bool replaced = false;
        foreach_cell(c, lvl->sublinks) {
          if (lfirst(c) == s) {
            c->data.ptr = n;
            replaced = true;
            break;
          }
        }
        if (!replaced) lvl->sublinks = lappend(lvl->sublinks, n);
      }
      return reinterpret_cast<Expr *>(n);
    }
    default: break;
  }
  return shared_bool(q, T_ExprNot, nullptr, e);
}

// ---- CASE ----------------------------------------------------------------------------------

// parse_case_when: WHEN values of a CASE operand become x = v (x IS NULL
// for a NULL literal); results and ELSE take their common type (127 when
// none) and conditions BOOLEAN; leading WHENs with a constant condition
// are decided at once (TRUE picks its result, FALSE and NULL drop it);
// otherwise the shared CASE over what is left.
Expr *parse_case_when(Query *q, Node *n) {
  CaseNode *cn = reinterpret_cast<CaseNode *>(n);
  Expr *x = cn->arg ? parse_expr(q, cn->arg) : nullptr;
  std::vector<Expr *> conds, results;
  foreach_cell(c, cn->whens) {
    CaseWhenNode *w = static_cast<CaseWhenNode *>(lfirst(c));
    Expr *cond;
    if (x == nullptr) {
      cond = parse_expr(q, w->cond);
    } else if (w->cond != nullptr && w->cond->tag == T_ConstNode &&
               reinterpret_cast<ConstNode *>(w->cond)->val.tag == T_Null) {
      ExprIsNull *u = new_node<ExprIsNull>(T_ExprIsNull);
      u->arg = x;
      u->type = get_type(TID_BOOL);
      cond = reinterpret_cast<Expr *>(u);
    } else {
      cond = oper_expr(q, "=", x, parse_expr(q, w->cond), nullptr);
    }
    Expr *res = w->result ? parse_expr(q, w->result) : reinterpret_cast<Expr *>(make_const(get_type(TID_NULL), -1));
    conds.push_back(cond);
    results.push_back(res);
  }
  Expr *dflt = cn->default_expr ? parse_expr(q, cn->default_expr) : nullptr;
  std::vector<TType *> types;
  for (Expr *r : results) types.push_back(r->type);
  if (dflt != nullptr) types.push_back(dflt->type);
  TType *ct = get_common_type(types.data(), static_cast<int>(types.size()));
  if (ct == nullptr) zp_raise(ZP_ERROR, ERR_CASE_WHEN_TYPE);
  TType *boolean = get_type(TID_BOOL);
  for (size_t i = 0; i < results.size(); i++) {
    results[i] = cast_expr(results[i], ct, -1);
    conds[i] = cast_expr(conds[i], boolean, -1);
  }
  if (dflt != nullptr) dflt = cast_expr(dflt, ct, -1);
  size_t first = 0;
  while (first < conds.size() && is_bound(conds[first])) {
    ExprConst *c = bound_value(q, conds[first]);
    if (bool_val(reinterpret_cast<Expr *>(c)) == 1) {
      Expr *r = results[first];
      if (is_bound(r)) return reinterpret_cast<Expr *>(const_copy(bound_value(q, r), ct, -1));
      return r;
    }
    ++first;
  }
  if (first == conds.size()) {
    if (dflt == nullptr) return reinterpret_cast<Expr *>(make_const(ct, -1));
    if (is_bound(dflt)) return reinterpret_cast<Expr *>(const_copy(bound_value(q, dflt), ct, -1));
    return dflt;
  }
  const size_t count = conds.size() - first;
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      Expr *e = ex(lfirst(c));
      if (e->tag != T_ExprCase) continue;
      ExprCase *o = reinterpret_cast<ExprCase *>(e);
      if (static_cast<size_t>(length(o->whens)) != count || !expr_same_operand(o->default_expr, dflt)) continue;
      bool same = true;
      size_t i = first;
      foreach_cell(w, o->whens) {
        ExprWhen *ow = static_cast<ExprWhen *>(lfirst(w));
        if (ow->cond != conds[i] || !expr_same_operand(ow->result, results[i])) {
          same = false;
          break;
        }
        ++i;
      }
      if (same) return e;
    }
  }
  ExprCase *k = new_node<ExprCase>(T_ExprCase);
  for (size_t i = first; i < conds.size(); i++) {
    ExprWhen *w = new_node<ExprWhen>(T_ExprWhen);
    w->cond = conds[i];
    w->result = results[i];
    w->type = ct;
    w->typmod = -1;
    k->whens = lappend(k->whens, w);
  }
  k->default_expr = dflt;
  k->type = ct;
  k->typmod = -1;
  return append_shared(q, reinterpret_cast<Expr *>(k));
}

// ---- NVL, IF -------------------------------------------------------------------------------

// parse_nvl: a constant tested value decides at once; otherwise the value
// for NULL and the other value (the tested one in the two-operand form)
// take one type: the same type (CHAR: the larger length), CHAR when either
// is CHAR, else their common type (1298 when none).
Expr *parse_nvl(Query *q, Node *n) {
  NvlNode *nn = reinterpret_cast<NvlNode *>(n);
  Expr *x = parse_expr(q, nn->arg);
  Expr *v = parse_expr(q, nn->if_null);
  Expr *w = nn->if_not_null ? parse_expr(q, nn->if_not_null) : nullptr;
  if ((is_const(x) && tid(x) != TID_NULL) || bindable(x)) {
    ExprConst *xc = bound_value(q, x);
    const bool xnull = var_is_null(&xc->value);
    Expr *chosen = xnull ? v : (w ? w : reinterpret_cast<Expr *>(xc));
    if (!is_bound(chosen)) return chosen;
    const Expr *typed = xnull ? v : (w ? w : x);
    return reinterpret_cast<Expr *>(const_copy(bound_value(q, chosen), typed->type, typed->typmod));
  }
  if (is_param(x)) q->defer_plan = true;
  Expr *&p = w ? w : x;
  TType *type;
  int32_t len = -1;
  if (tid(v) == tid(p)) {
    type = v->type;
    if (tid(v) == TID_CHAR) len = v->typmod > p->typmod ? v->typmod : p->typmod;
  } else if (tid(v) == TID_CHAR || tid(p) == TID_CHAR) {
    type = get_type(TID_CHAR);
    if (tid(v) == TID_CHAR) p = cast_expr(q, p, type, -1);
    else v = cast_expr(q, v, type, -1);
  } else {
    type = get_common_type(v->type, p->type);
    if (type == nullptr) zp_raise(ZP_ERROR, ERR_NO_COMMON_TYPE, tname(v), tname(p));
    if (type->type_id != TID_NUM) len = tid(v) == type->type_id ? v->typmod : p->typmod;
    v = cast_expr(q, v, type, -1);
    p = cast_expr(q, p, type, -1);
  }
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      Expr *e = ex(lfirst(c));
      if (e->tag != T_ExprNvl) continue;
      ExprNvl *o = reinterpret_cast<ExprNvl *>(e);
      if (o->is_ifnull == nn->is_ifnull && expr_same_operand(o->arg, x) && expr_same_operand(o->if_null, v) &&
          (o->if_not_null == w || expr_same_operand(o->if_not_null, w)) && o->type == type && o->typmod == len)
        return e;
    }
  }
  ExprNvl *r = new_node<ExprNvl>(T_ExprNvl);
  r->is_ifnull = nn->is_ifnull;
  r->arg = x;
  r->if_null = v;
  r->if_not_null = w;
  r->type = type;
  r->typmod = len;
  return append_shared(q, reinterpret_cast<Expr *>(r));
}

// parse_if: the condition as written, the two values in the common type of
// IF (127 when none); never folded.
Expr *parse_if(Query *q, Node *n) {
  IfExprNode *in = reinterpret_cast<IfExprNode *>(n);
  Expr *c = parse_expr(q, in->cond);
  Expr *a = parse_expr(q, in->then_expr);
  Expr *b = parse_expr(q, in->else_expr);
  TType *t = get_common_type_for_if_ifnull(a->type, b->type);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_CASE_WHEN_TYPE);
  a = cast_expr(q, a, t, -1);
  b = cast_expr(q, b, t, -1);
  if (q != nullptr) {
    foreach_cell(l, q->shared_exprs) {
      Expr *e = ex(lfirst(l));
      if (e->tag != T_ExprIf) continue;
      ExprIf *o = reinterpret_cast<ExprIf *>(e);
      if (expr_same_operand(o->cond, c) && expr_same_operand(o->then_expr, a) && expr_same_operand(o->else_expr, b))
        return e;
    }
  }
  ExprIf *r = new_node<ExprIf>(T_ExprIf);
  r->cond = c;
  r->then_expr = a;
  r->else_expr = b;
  r->type = t;
  r->typmod = -1;
  return append_shared(q, reinterpret_cast<Expr *>(r));
}

// ---- COALESCE, LEAST, GREATEST -----------------------------------------------------------

ExprConst *compute_const_greatest_or_least(List *args, TType *t, int sign) {
  const ExprConst *best = nullptr;
  foreach_cell(c, args) {
    const ExprConst *k = static_cast<const ExprConst *>(lfirst(c));
    if (null_for_fold(k)) return make_const(t, -1);
    if (best == nullptr) {
      best = k;
      continue;
    }
    int cmp = t->compare(var_data(&k->value), static_cast<int>(k->value.len), var_data(&best->value),
                         static_cast<int>(best->value.len));
    if ((sign > 0 && cmp > 0) || (sign < 0 && cmp < 0)) best = k;
  }
  if (best == nullptr) return make_const(t, -1);
  return const_copy(best, t, -1);
}

// args_expr: the result type is CHAR when the arguments are neither all
// NULL, BOOLEAN or numeric nor all of one type but all convert to CHAR,
// else their common type (1329, 611, 614 when none; LEAST and GREATEST
// also need a compare function: 612, 615). Every argument is cast to it;
// constant arguments fold (an empty value counts as NULL in the ORACLE
// mode); otherwise the shared node.
Expr *args_expr(Query *q, NodeTag tag, const std::vector<Expr *> &in) {
  const int no_type = tag == T_ExprCoalesce ? ERR_COALESCE_NO_COMM_TYPE : tag == T_ExprLeast ? kErrLeastType : kErrGreatestType;
  std::vector<TType *> types;
  bool all_basic = true, all_same = true, all_char = true;
  TType *char_t = get_type(TID_CHAR);
  for (Expr *e : in) {
    types.push_back(e->type);
    if (tid(e) < TID_NULL || tid(e) > TID_R8) all_basic = false;
    if (tid(e) != tid(in.front())) all_same = false;
    if (e->type == nullptr || !can_convert(e->type, char_t)) all_char = false;
  }
  TType *t = (!all_basic && !all_same && all_char) ? char_t : get_common_type(types.data(), static_cast<int>(types.size()));
  if (t == nullptr) zp_raise(ZP_ERROR, no_type);
  if (tag != T_ExprCoalesce && t->compare == nullptr)
    zp_raise(ZP_ERROR, tag == T_ExprLeast ? kErrLeastCmp : kErrGreatestCmp, t->name ? t->name : "");
  List *args = nullptr;
  bool all_bound = true;
  for (Expr *e : in) {
    Expr *c = cast_expr(q, e, t, -1);
    if (!is_bound(c)) all_bound = false;
    args = lappend(args, c);
  }
  if (all_bound) {
    List *vals = nullptr;
    foreach_cell(c, args) vals = lappend(vals, bound_value(q, ex(lfirst(c))));
    if (tag != T_ExprCoalesce)
      return reinterpret_cast<Expr *>(compute_const_greatest_or_least(vals, t, tag == T_ExprGreatest ? 1 : -1));
    const ExprConst *last = nullptr;
    foreach_cell(c, vals) {
      last = static_cast<const ExprConst *>(lfirst(c));
      if (!null_for_fold(last)) return reinterpret_cast<Expr *>(const_copy(last, last->type, -1));
    }
    return reinterpret_cast<Expr *>(make_const(last->type, -1));
  }
  if (q != nullptr) {
    foreach_cell(c, q->shared_exprs) {
      Expr *e = ex(lfirst(c));
      if (e->tag == tag && same_list(reinterpret_cast<ExprArgs *>(e)->args, args)) return e;
    }
  }
  ExprArgs *r = new_node<ExprArgs>(tag);
  r->args = args;
  r->type = t;
  r->typmod = tag == T_ExprCoalesce ? -1 : 0;
  return append_shared(q, reinterpret_cast<Expr *>(r));
}

namespace {

Expr *parse_args(Query *q, Node *n, NodeTag tag) {
  const int no_value = tag == T_ExprCoalesce ? ERR_COALESCE_WRONG_PARAM : tag == T_ExprLeast ? kErrLeastArg : kErrGreatestArg;
  std::vector<Expr *> args;
  foreach_cell(c, reinterpret_cast<ArgsNode *>(n)->args) {
    Node *a = static_cast<Node *>(lfirst(c));
    Expr *e = parse_expr(q, a);
    if (e == nullptr) {
      point_at(a);
      zp_raise(ZP_ERROR, no_value);
    }
    args.push_back(e);
  }
  if (args.empty()) zp_raise(ZP_ERROR, no_value);
  return args_expr(q, tag, args);
}

}  // namespace

Expr *parse_coalesce(Query *q, Node *n) { return parse_args(q, n, T_ExprCoalesce); }
Expr *parse_least(Query *q, Node *n) { return parse_args(q, n, T_ExprLeast); }
Expr *parse_greatest(Query *q, Node *n) { return parse_args(q, n, T_ExprGreatest); }
