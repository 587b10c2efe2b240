// Planner expression utilities; see plan_util.h.
#include "sql/plan_util.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/parse_expr.h"
#include "sql/plan_path.h"
#include "sql/plan_sublink.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

struct DependAcc {
  Relation *rel;
};

// Remembers the first relation met; a second, different one forgets it and
// ends the walk.
signed char depend_visit(Expr *e, void *p, void *) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  DependAcc *a = static_cast<DependAcc *>(p);
  Relation *r = reinterpret_cast<ExprAttr *>(e)->rel;
  if (r == nullptr) return -1;
  if (a->rel == nullptr) {
    a->rel = r;
    return -1;
  }
  if (a->rel == r) return -1;
  a->rel = nullptr;
  return 1;
}

void and_conjuncts(Expr *e, List *&out) {
  if (e != nullptr && e->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    and_conjuncts(b->left, out);
    and_conjuncts(b->right, out);
    return;
  }
  out = lappend(out, e);
}

Expr *target_at(Query *q, int col) {
  if (q == nullptr || col < 0 || col >= length(q->targets)) return nullptr;
  return static_cast<Expr *>(nth(col, q->targets));
}

Expr *join_col_expr(Relation *r, int col) {
  if (col < 0 || col >= r->column_count || r->column_map == nullptr || r->column_map[col] == nullptr) return nullptr;
  return r->column_map[col]->expr;
}

Relation *path_relation(Path *p) {
  switch (p->tag) {
    case T_PathTabScan:
      return static_cast<PathTabScan *>(p)->rel;
    case T_PathSubQry:
      return static_cast<PathSubQry *>(p)->rel;
    case T_PathWithRef:
      return static_cast<PathWithRef *>(p)->rel;
    case T_PathSubJoin:
      return static_cast<PathSubJoin *>(p)->rel;
    default:
      return nullptr;
  }
}

// A column reference that replaces a merged item's column: it takes over
// the FOR UPDATE flag (marking its relation as changed) and joins q's list
// of column references at the front.
void take_over_attr(Query *q, ExprAttr *from, ExprAttr *t) {
  if (from->for_update) {
    t->for_update = from->for_update;
    if (t->rel != nullptr) t->rel->for_update = true;
  }
  if (q != nullptr && !member(t, q->columns)) q->columns = lcons(t, q->columns);
}

// The expression an aliased reference stands for: a copy carrying the
// alias, unless the expression already carries that very name.
Expr *named_answer(ExprAttr *e, Expr *t) {
  Expr *ans = t;
  if (e->name != nullptr && e->name[0] != '\0' && (t->name == nullptr || std::strcmp(t->name, e->name) != 0)) {
    ans = dup_expr(curr_mem(), t);
    ans->name = e->name;
  }
  ans->tflags = e->tflags;
  return ans;
}

bool is_null_const(const Expr *e) { return var_is_null(&reinterpret_cast<const ExprConst *>(e)->value); }

int const_cmp(BoundCmpFn cmp, Expr *a, Expr *b) {
  const ZPVar *x = &reinterpret_cast<ExprConst *>(a)->value;
  const ZPVar *y = &reinterpret_cast<ExprConst *>(b)->value;
  return cmp(var_data(x), static_cast<int>(x->len), var_data(y), static_cast<int>(y->len));
}

Expr *make_minmax(NodeTag tag, BoundCmpFn cmp, Expr *a, Expr *b) {
  ExprMinMax *n = new_node<ExprMinMax>(tag);
  n->cmp_func = reinterpret_cast<void *>(cmp);
  n->left = a;
  n->right = b;
  n->type = a->type;
  n->typmod = a->typmod;
  return reinterpret_cast<Expr *>(n);
}

}  // namespace

Relation *get_depended_relation(Expr *e) {
  DependAcc a{nullptr};
  traver_check_expr(e, depend_visit, &a, nullptr, 0);
  return a.rel;
}

List *expand_and_expr(Expr *e) {
  List *out = nullptr;
  and_conjuncts(e, out);
  return out;
}

char pick_expr_fields(Expr *e, void *acc, void *q) {
  if (e->tag == T_ExprSubLink) {
    // q's columns used anywhere inside the sub-query, and in the left
    // operands.
    auto *s = reinterpret_cast<ExprSubLink *>(e);
    foreach_cell(c, s->left_exprs) traver_expr(static_cast<Expr *>(lfirst(c)), pick_expr_fields, acc, q);
    traver_whole_query(s->subquery, pick_expr_fields, acc, q);
    return 0;
  }
  if (e->tag == T_ExprAttr) {
    Query *owner = reinterpret_cast<ExprAttr *>(e)->query;
    if (owner == nullptr || owner == static_cast<Query *>(q)) {
      List **l = static_cast<List **>(acc);
      if (!member(e, *l)) *l = lappend(*l, e);
    }
  }
  return 1;
}

// Follows a column of a parenthesised join, a sub-query (also a view) or a
// WITH reference down to the base-table column it stands for; an expression
// on the way gives none.
Expr *get_under_attr(Relation *r, int col) {
  for (int guard = 0; r != nullptr && guard < 4096; guard++) {
    Expr *t = nullptr;
    if (r->tag == T_RSubJoin) {
      t = join_col_expr(r, col);
    } else if (r->tag == T_RSubQry) {
      t = target_at(static_cast<RSubQry *>(r)->query, col);
    } else if (r->tag == TAG_RWITHREF) {
      r = static_cast<RWithRef *>(r)->object;
      continue;
    } else {
      return nullptr;
    }
    if (t == nullptr || t->tag != T_ExprAttr) return nullptr;
    ExprAttr *a = reinterpret_cast<ExprAttr *>(t);
    if (a->rel != nullptr && a->rel->tag == T_RTable) return t;
    r = a->rel;
    col = a->col_no;
  }
  return nullptr;
}

// Contract: constants and parameters are computable anywhere; a scan, a
// sub-query or a WITH reference computes what references exactly its own
// relation; a join what one of its inputs computes (second input first); a
// sub-link path what its outer path computes.
bool is_path_expr(Path *p, Expr *e) {
  if (e == nullptr || p == nullptr) return false;
  if (e->tag == T_ExprParam || e->tag == T_ExprConst) return true;
  switch (p->tag) {
    case T_PathTabScan:
    case T_PathSubQry:
    case T_PathWithRef:
    case T_PathSubJoin: {
      Relation *r = get_depended_relation(e);
      return r != nullptr && r == path_relation(p);
    }
    case T_PathNestJoin:
    case T_PathHashJoin:
    case T_PathIdxJoin: {
      PathJoin *j = static_cast<PathJoin *>(p);
      return is_path_expr(j->in2, e) || is_path_expr(j->in1, e);
    }
    case T_PathHashSubLink:
      return is_path_expr(static_cast<PathHashSubLink *>(p)->outer, e);
    case T_PathIdxSubLink:
      return is_path_expr(static_cast<PathIdxSubLink *>(p)->outer, e);
    default:
      return false;
  }
}

// Contract: the weights of the cost table (column 5, constant 1, parameter
// 2, call 30 or 500 for a user routine, operator left + 5 + right, BETWEEN
// value + bounds + 5, NOT 2 + operand, max/min left + 4 + right, sub-link
// 1000, CASE and NVL 100, other kinds 50); at AND and OR the dearer left
// operand is swapped behind the right one (equal costs keep the order).
unsigned adjust_expr(Expr *e) {
  if (e == nullptr) return 0;
  switch (e->tag) {
    case T_ExprCast:
      return 1 + adjust_expr(reinterpret_cast<ExprCast *>(e)->arg);
    case T_ExprAttr:
    case T_ExprIsNull:
    case T_ExprIsNotNull:
      return 5;
    case T_ExprConst:
      return 1;
    case T_ExprParam:
      return 2;
    case T_ExprFunc:
      return reinterpret_cast<ExprFunc *>(e)->func_kind == 1 ? 500 : 30;
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      unsigned l = adjust_expr(o->left);
      return l + 5 + adjust_expr(o->right);
    }
    case T_ExprBetween: {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(e);
      unsigned v = adjust_expr(b->arg);
      unsigned lo = adjust_expr(b->low);
      return v + lo + 5 + adjust_expr(b->high);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      ExprBool *b = reinterpret_cast<ExprBool *>(e);
      unsigned l = adjust_expr(b->left);
      unsigned r = adjust_expr(b->right);
      if (l > r) {
        Expr *t = b->left;
        b->left = b->right;
        b->right = t;
      }
      return l + r;
    }
    case T_ExprNot:
      return 2 + adjust_expr(reinterpret_cast<ExprBool *>(e)->right);
    case T_ExprMax:
    case T_ExprMin: {
      ExprMinMax *m = reinterpret_cast<ExprMinMax *>(e);
      unsigned l = adjust_expr(m->left);
      return l + 4 + adjust_expr(m->right);
    }
    case T_ExprSubLink:
      return 1000;
    case T_ExprCase:
    case T_ExprNvl:
      return 100;
    case T_ExprPrior:
      return adjust_expr(reinterpret_cast<ExprUnary *>(e)->arg);
    default:
      return 50;
  }
}

void adjust_path_expr(Path *p) {
  if (p == nullptr) return;
  switch (p->tag) {
    case T_PathTabScan:
      adjust_expr(p->cond);
      adjust_expr(p->filter);
      break;
    case T_PathNestJoin:
    case T_PathHashJoin:
    case T_PathIdxJoin: {
      PathJoin *j = static_cast<PathJoin *>(p);
      adjust_path_expr(j->in2);
      adjust_path_expr(j->in1);
      adjust_expr(p->cond);
      adjust_expr(p->filter);
      break;
    }
    case T_PathSubJoin:
      adjust_expr(p->cond);
      adjust_expr(p->filter);
      adjust_path_expr(static_cast<PathSubJoin *>(p)->join);
      break;
    case T_PathHashSubLink:
      adjust_path_expr(static_cast<PathHashSubLink *>(p)->outer);
      break;
    case T_PathIdxSubLink:
      adjust_path_expr(static_cast<PathIdxSubLink *>(p)->outer);
      break;
    default:
      break;
  }
}

// Contract: a column reference of the merged item r becomes the expression
// it stands for (a sub-query's target, a join's column-map entry; a negative
// column number raises 220); replacing column references keep the FOR
// UPDATE flag and join q's column list; a view's column keeps reporting the
// view's names; an aliased reference answers a copy carrying the alias; the
// answer takes the reference's type-attribute word.
Expr *redir_expr_to(Expr *e, void *qp, void *rp) {
  Query *q = static_cast<Query *>(qp);
  Relation *r = static_cast<Relation *>(rp);
  if (e == nullptr || e->tag != T_ExprAttr) return e;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  if (a->rel != r) return e;
  if (r->tag == T_RSubQry) {
    if (a->col_no < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, a->col_name ? a->col_name : "");
    RSubQry *s = static_cast<RSubQry *>(r);
    Expr *t = target_at(s->query, a->col_no);
    if (t == nullptr) return e;
    if (t->tag == T_ExprAttr) {
      ExprAttr *ta = reinterpret_cast<ExprAttr *>(t);
      take_over_attr(q, a, ta);
      if (s->from_view) {
        ta->rel_name = a->rel_name;
        ta->col_name = a->col_name;
      }
    } else if (s->from_view && a->col_name != nullptr) {
      t->name = mc_strdup(curr_mem(), a->col_name);
    }
    return named_answer(a, t);
  }
  if (r->tag == T_RSubJoin) {
    if (a->col_no < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, a->col_name ? a->col_name : "");
    Expr *t = join_col_expr(r, a->col_no);
    if (t == nullptr) return e;
    if (t->tag == T_ExprAttr) take_over_attr(q, a, reinterpret_cast<ExprAttr *>(t));
    return named_answer(a, t);
  }
  return e;
}

Expr *redir_expr_to_join_inner(Expr *e, void *, void *jp) {
  Relation *j = static_cast<Relation *>(jp);
  if (e == nullptr || e->tag != T_ExprAttr) return e;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  if (a->rel != j) return e;
  if (a->col_no < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, a->col_name ? a->col_name : "");
  Expr *t = join_col_expr(j, a->col_no);
  if (t == nullptr) return e;
  if (t->tag == T_ExprAttr && a->for_update) {
    ExprAttr *ta = reinterpret_cast<ExprAttr *>(t);
    ta->for_update = a->for_update;
    if (ta->rel != nullptr) ta->rel->for_update = true;
  }
  return t;
}

Expr *make_max_expr(BoundCmpFn cmp, Expr *a, Expr *b) { return make_minmax(T_ExprMax, cmp, a, b); }

Expr *make_min_expr(BoundCmpFn cmp, Expr *a, Expr *b) { return make_minmax(T_ExprMin, cmp, a, b); }

Expr *get_max_const(BoundCmpFn cmp, Expr *a, Expr *b) {
  if (is_null_const(a)) return b;
  if (is_null_const(b)) return a;
  return const_cmp(cmp, a, b) < 0 ? b : a;
}

Expr *get_min_const(BoundCmpFn cmp, Expr *a, Expr *b) {
  if (is_null_const(a)) return b;
  if (is_null_const(b)) return a;
  return const_cmp(cmp, a, b) > 0 ? b : a;
}

// A CHAR constant: up to 8 bytes inside the value cell, longer values in a
// buffer of the current memory context.
Expr *make_const_str_expr(const char *text) {
  ExprConst *c = new_node<ExprConst>(T_ExprConst);
  size_t n = std::strlen(text);
  c->type = get_type(TID_CHAR);
  c->typmod = static_cast<int32_t>(n);
  c->value.len = static_cast<uint32_t>(n);
  if (n <= sizeof c->value.val.bytes) {
    std::memcpy(c->value.val.bytes, text, n);
  } else {
    char *buf = static_cast<char *>(mc_alloc(curr_mem(), n));
    std::memcpy(buf, text, n);
    c->value.val.ptr = buf;
    c->value.flags |= VAR_BYPTR;
  }
  c->value.flags |= VAR_NOTNULL;
  return reinterpret_cast<Expr *>(c);
}

// Contract: (A + B) cmp C becomes A cmp (C - B) when A is a column, else
// B cmp (C - A); (A - B) cmp C becomes A cmp (C + B) when A is a column and
// stays otherwise. The comparison is resolved again for the new operand
// types (none found: op unchanged) and its operands are cast to its
// argument types.
ExprOp *convert_rela_expr(ExprOp *op, int side) {
  Expr *&xs = side == 1 ? op->left : op->right;
  Expr *&cs = side == 1 ? op->right : op->left;
  if (xs == nullptr || xs->tag != T_ExprOp) return op;
  ExprOp *x = reinterpret_cast<ExprOp *>(xs);
  if (x->op_name == nullptr || x->left == nullptr || x->right == nullptr) return op;
  Expr *new_x = nullptr;
  Expr *new_c = nullptr;
  if (std::strcmp(x->op_name, "+") == 0) {
    if (x->left->tag == T_ExprAttr) {
      new_x = x->left;
      new_c = make_expr_op("-", cs, x->right, nullptr);
    } else {
      new_x = x->right;
      new_c = make_expr_op("-", cs, x->left, nullptr);
    }
  } else {
    if (x->left->tag != T_ExprAttr) return op;
    new_x = x->left;
    new_c = make_expr_op("+", cs, x->right, nullptr);
  }
  Expr *l = side == 1 ? new_x : new_c;
  Expr *r = side == 1 ? new_c : new_x;
  Operator *o = get_operator(op->op_name, l->type, r->type);
  if (o == nullptr) return op;
  op->oper = o;
  op->left = cast_expr(l, o->ltype, -1);
  op->right = cast_expr(r, o->rtype, -1);
  return op;
}
