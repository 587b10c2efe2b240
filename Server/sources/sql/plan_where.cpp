// The pretreatment of a query's WHERE condition before its paths are
// searched; see plan_util.h.
#include <cstring>

#include "frame/error.h"
#include "parser/walkers.h"
#include "sql/analyze_oper.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

bool has_sublink(Expr *e) { return e != nullptr && traver_check_expr(e, expr_contain_sublink, nullptr, nullptr, 0) == 1; }

bool has_rownum(Expr *e) { return e != nullptr && traver_check_expr(e, expr_contain_rownum, nullptr, nullptr, 0) == 1; }

bool is_eq_op(const Expr *e) {
  return e != nullptr && e->tag == T_ExprOp && reinterpret_cast<const ExprOp *>(e)->op_name != nullptr &&
         std::strcmp(reinterpret_cast<const ExprOp *>(e)->op_name, "=") == 0;
}

Expr *new_bool_node(NodeTag tag, const char *name, Expr *l, Expr *r) {
  ExprBool *b = new_node<ExprBool>(tag);
  b->op_name = const_cast<char *>(name);
  b->left = l;
  b->right = r;
  b->type = get_type(TID_BOOL);
  return reinterpret_cast<Expr *>(b);
}

bool is_plain_column(const Expr *e) {
  return e != nullptr && e->tag == T_ExprAttr && (e->type == nullptr || !e->type->is_large);
}

// The value of an "=" branch over column col (the same node), or null.
Expr *eq_value_of(Expr *branch, Expr *col) {
  if (!is_eq_op(branch)) return nullptr;
  ExprOp *op = reinterpret_cast<ExprOp *>(branch);
  if (op->left == col && is_value(op->right)) return op->right;
  if (op->right == col && is_value(op->left)) return op->left;
  return nullptr;
}

Expr *to_type(Expr *e, const DType &d) {
  if (e->type == nullptr || e->type->type_id != d.type->type_id || d.type->type_id == TID_NUM)
    return cast_expr(e, d.type, d.modifier);
  return e;
}

// Contract: an OR of "=" branches that all compare the same column node
// with a value becomes column IN (values), the values cast to the column's
// type, both sides cast to the common type where its id differs (always
// for NUMERIC); any other shape, or no common comparable type, keeps the OR
// (null). A column type without compare function raises 1220.
Expr *or_to_in(Expr *cond) {
  List *branches = or_to_list(cond);
  Expr *b1 = static_cast<Expr *>(lfirst(branches));
  if (!is_eq_op(b1)) return nullptr;
  ExprOp *op1 = reinterpret_cast<ExprOp *>(b1);
  Expr *col = nullptr;
  Expr *val = nullptr;
  if (is_plain_column(op1->left) && is_value(op1->right)) {
    col = op1->left;
    val = op1->right;
  } else if (is_plain_column(op1->right) && is_value(op1->left)) {
    col = op1->right;
    val = op1->left;
  } else {
    return nullptr;
  }
  if (col->type == nullptr || col->type->compare == nullptr)
    zp_raise(ZP_ERROR, ERR_IN_NO_COMPARE, col->type && col->type->name ? col->type->name : "");
  List *items = lappend(nullptr, cast_expr(val, col->type, -1));
  for (List *c = branches->next; c != nullptr; c = c->next) {
    Expr *v = eq_value_of(static_cast<Expr *>(lfirst(c)), col);
    if (v == nullptr) return nullptr;
    items = lappend(items, cast_expr(v, col->type, -1));
  }
  DType common{0, col->type, col->typmod};
  foreach_cell(c, items) {
    Expr *v = static_cast<Expr *>(lfirst(c));
    DType d{0, v->type, v->typmod};
    DType next = get_common_dtype(common, d);
    if (next.type == nullptr || next.type->compare == nullptr) return nullptr;
    common = next;
  }
  ExprIn *in = new_node<ExprIn>(T_ExprIn);
  in->type = get_type(TID_BOOL);
  in->arg = to_type(col, common);
  foreach_cell(c, items) c->data.ptr = to_type(static_cast<Expr *>(lfirst(c)), common);
  in->items = items;
  return reinterpret_cast<Expr *>(in);
}

void or_branches(Expr *e, List *&out) {
  if (e != nullptr && e->tag == T_ExprOr) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    or_branches(b->left, out);
    or_branches(b->right, out);
    return;
  }
  out = lappend(out, e);
}

Expr *and_of(List *conjuncts) {
  Expr *r = nullptr;
  foreach_cell(c, conjuncts) r = make_and_expr(r, static_cast<Expr *>(lfirst(c)));
  return r;
}

bool in_family(List *family, Expr *e) { return member(e, family) != 0; }

// The direct FROM item of q that relation r is, or lies inside (through
// parenthesised joins); null when none.
bool rel_under(Relation *item, Relation *r) {
  if (item == r) return true;
  if (item->tag == T_RSubJoin) {
    RSubJoin *j = static_cast<RSubJoin *>(item);
    return (j->left && rel_under(j->left, r)) || (j->right && rel_under(j->right, r));
  }
  return false;
}

Relation *from_item_of(Query *q, Relation *r) {
  foreach_cell(c, q->from_list) {
    Relation *item = static_cast<Relation *>(lfirst(c));
    if (rel_under(item, r)) return item;
  }
  return nullptr;
}

bool owned_above(Query *q, Query *owner) {
  for (Query *p = q->parent; p != nullptr; p = p->parent)
    if (p == owner) return true;
  return false;
}

struct DepAcc {
  List **rels;
  Query *q;
};

void add_rel_of_attr(ExprAttr *a, DepAcc *acc) {
  if (a->rel == nullptr) return;
  if (a->query != nullptr && a->query != acc->q && owned_above(acc->q, a->query)) return;
  Relation *item = from_item_of(acc->q, a->rel);
  if (item != nullptr && !member(item, *acc->rels)) *acc->rels = lappend(*acc->rels, item);
}

char depend_rels_1(Expr *e, void *p, void *);

// The items of q referred to from inside a sub-link: column references
// owned by q in its outer-side expressions and in the sub-query's
// conditions and targets.
void get_depended_relations_1(ExprSubLink *s, DepAcc *acc) {
  foreach_cell(c, s->left_exprs) traver_expr(static_cast<Expr *>(lfirst(c)), depend_rels_1, acc, nullptr);
  Query *sub = s->subquery;
  if (sub == nullptr) return;
  traver_expr(sub->where, depend_rels_1, acc, nullptr);
  traver_expr(sub->having, depend_rels_1, acc, nullptr);
  foreach_cell(c, sub->targets) traver_expr(static_cast<Expr *>(lfirst(c)), depend_rels_1, acc, nullptr);
}

char depend_rels_1(Expr *e, void *p, void *) {
  DepAcc *acc = static_cast<DepAcc *>(p);
  if (e->tag == T_ExprAttr) {
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    if (a->query == acc->q) add_rel_of_attr(a, acc);
    return 1;
  }
  if (e->tag == T_ExprSubLink) {
    get_depended_relations_1(reinterpret_cast<ExprSubLink *>(e), acc);
    return 0;
  }
  return 1;
}

char depend_rels(Expr *e, void *p, void *) {
  DepAcc *acc = static_cast<DepAcc *>(p);
  if (e->tag == T_ExprAttr) {
    add_rel_of_attr(reinterpret_cast<ExprAttr *>(e), acc);
    return 1;
  }
  if (e->tag == T_ExprSubLink) {
    get_depended_relations_1(reinterpret_cast<ExprSubLink *>(e), acc);
    return 0;
  }
  return 1;
}

JoinCond *find_join_cond(Query *q, Relation *a, Relation *b) {
  foreach_cell(c, q->join_conds) {
    JoinCond *j = static_cast<JoinCond *>(lfirst(c));
    if ((j->rel_a == a && j->rel_b == b) || (j->rel_a == b && j->rel_b == a)) return j;
  }
  return nullptr;
}

// One conjunct of split_where_clause: null when it was taken by a FROM item
// or a join-condition record.
Expr *split_conjunct(Query *q, Expr *e) {
  if (has_sublink(e) || has_rownum(e)) return e;
  List *rels = nullptr;
  get_depended_relations(e, rels, q);
  int n = length(rels);
  if (n == 1) {
    push_down_relation_cons(q, static_cast<Relation *>(lfirst(rels)), e);
    return nullptr;
  }
  if (n == 2 && e->tag == T_ExprOp) {
    Relation *a = static_cast<Relation *>(nth(0, rels));
    Relation *b = static_cast<Relation *>(nth(1, rels));
    if (JoinCond *j = find_join_cond(q, a, b)) {
      j->cond = make_and_expr(j->cond, e);
      return nullptr;
    }
    if (member(a, q->from_list) && member(b, q->from_list)) {
      JoinCond *j = new_node<JoinCond>(T_JoinCond);
      j->rel_a = a;
      j->rel_b = b;
      j->cond = e;
      q->join_conds = lappend(q->join_conds, j);
      return nullptr;
    }
  }
  return e;
}

}  // namespace

// ---- visitors ----------------------------------------------------------------------------------

signed char expr_contain_sublink(Expr *e, void *, void *) {
  if (e == nullptr) return 0;
  return e->tag == T_ExprSubLink ? 1 : -1;
}

signed char expr_contain_rownum(Expr *e, void *, void *) {
  if (e == nullptr) return 0;
  return e->tag == T_ExprRownum ? 1 : -1;
}

signed char expr_contain_check(Expr *e, void *, void *) {
  if (e == nullptr) return 0;
  switch (e->tag) {
    case T_ExprConst:
    case T_ExprNvl:
    case T_ExprIsNull:
    case T_ExprIsNotNull:
      return 1;
    default:
      return -1;
  }
}

void get_depended_relations(Expr *e, List *&rels, Query *q) {
  if (e == nullptr) return;
  DepAcc acc{&rels, q};
  traver_expr(e, depend_rels, &acc, nullptr);
}

// ---- helpers -----------------------------------------------------------------------------------

Expr *make_and_expr(Expr *a, Expr *b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  return new_bool_node(T_ExprAnd, "AND", a, b);
}

List *or_to_list(Expr *e) {
  List *out = nullptr;
  or_branches(e, out);
  return out;
}

List *expand_or_expr(Expr *e) {
  List *out = nullptr;
  foreach_cell(c, or_to_list(e)) out = lappend(out, expand_and_expr(static_cast<Expr *>(lfirst(c))));
  return out;
}

// ---- the pipelines -----------------------------------------------------------------------------

// Contract: with no FROM item or no WHERE nothing happens; two or more FROM
// items (or one under ROWNUM, a parent query, or a relation that is not a
// plain base table) take the full pipeline and the distribution; a single
// base table takes the short pipeline into its restriction; under CONNECT BY
// the WHERE filters the built hierarchy instead.
void pretreat_where_clause(Query *q) {
  if (q->from_list == nullptr || q->where == nullptr) return;
  auto full = [q] {
    q->where = pretreat_cond_expr(q, q->where);
    q->where = split_where_clause(q, q->where);
  };
  if (length(q->from_list) >= 2) {
    full();
    return;
  }
  if (q->connect_by != nullptr) {
    q->keep = make_and_expr(q->keep, q->where);
    q->where = nullptr;
    return;
  }
  Relation *r = static_cast<Relation *>(lfirst(q->from_list));
  if (q->uses_rownum || q->parent != nullptr || r->tag != T_RTable || r->filter != nullptr) {
    full();
    return;
  }
  r->restriction = simplify_where_clause(q, q->where);
  q->where = nullptr;
}

// Contract: constraints are split off (an OR first loses its common
// factors), transferred and merged (a contradiction gives FALSE and clears
// the ROWNUM flag), offered to push-down, and what is not pushed joins the
// rest; column equalities are gathered into families and come back as
// every pairwise equality of each family.
Expr *pretreat_cond_expr(Query *q, Expr *cond) {
  if (cond == nullptr) return nullptr;
  if (cond->tag == T_ExprOr) cond = or_to_and(cond);
  cond = or_factor_cond(cond, or_factor_from_item, q);
  List *list = nullptr;
  Expr *rest = split_constraints(cond, list);
  if (rest != nullptr) list = lconc(list, transfer_constraints(rest, list));
  if (length(list) >= 2) {
    bool contradiction = false;
    list = merge_constraints(list, contradiction);
    if (contradiction) {
      q->uses_rownum = false;
      return make_const_bool(false);
    }
  }
  transfer_constraints_sublk(q, list);
  foreach_cell(c, list) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (!push_down_constraint(q, e)) rest = make_and_expr(rest, e);
  }
  if (rest == nullptr) return nullptr;
  List *families = nullptr;
  rest = pick_equal_family(rest, families);
  foreach_cell(f, families) {
    List *fam = static_cast<List *>(lfirst(f));
    for (List *i = fam; i != nullptr; i = i->next)
      for (List *j = i->next; j != nullptr; j = j->next)
        rest = make_and_expr(rest, make_expr_op("=", static_cast<Expr *>(lfirst(i)), static_cast<Expr *>(lfirst(j)),
                                                nullptr));
  }
  return rest;
}

Expr *simplify_where_clause(Query *q, Expr *cond) {
  if (cond == nullptr) return nullptr;
  if (cond->tag == T_ExprOr) cond = or_to_and(cond);
  List *list = nullptr;
  Expr *rest = split_constraints(cond, list);
  if (list == nullptr) return rest;
  if (length(list) >= 2) {
    bool contradiction = false;
    list = merge_constraints(list, contradiction);
    if (contradiction) return make_const_bool(false);
  }
  foreach_cell(c, list) rest = make_and_expr(rest, static_cast<Expr *>(lfirst(c)));
  transfer_constraints_sublk(q, list);
  return rest;
}

Expr *split_constraints(Expr *cond, List *&list) {
  if (cond == nullptr) return nullptr;
  switch (cond->tag) {
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(cond);
      Expr *l = split_constraints(b->left, list);
      Expr *r = split_constraints(b->right, list);
      return make_and_expr(l, r);
    }
    case T_ExprOp: {
      ExprOp *op = reinterpret_cast<ExprOp *>(cond);
      Expr *other;
      if (is_value(op->left)) other = op->right;
      else if (is_value(op->right)) other = op->left;
      else return cond;
      if (has_sublink(other)) return cond;
      list = lappend(list, cond);
      return nullptr;
    }
    case T_ExprBetween: {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(cond);
      if (!is_value(b->low) || !is_value(b->high) || has_sublink(b->arg)) return cond;
      list = lappend(list, cond);
      return nullptr;
    }
    case T_ExprIn:
      if (has_sublink(reinterpret_cast<ExprIn *>(cond)->arg)) return cond;
      list = lappend(list, cond);
      return nullptr;
    case T_ExprOr: {
      Expr *in = or_to_in(cond);
      if (in == nullptr) return cond;
      list = lappend(list, in);
      return nullptr;
    }
    default:
      return cond;
  }
}

// Contract: in every OR, the conjuncts of the first branch that are (as
// nodes) in every other branch are taken out of all branches and ANDed in
// front; a branch left empty makes the OR true, leaving the common part.
Expr *or_to_and(Expr *e) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    b->left = or_to_and(b->left);
    b->right = or_to_and(b->right);
    return e;
  }
  if (e->tag != T_ExprOr) return e;
  List *branches = expand_or_expr(e);
  List *first = static_cast<List *>(lfirst(branches));
  Expr *common = nullptr;
  List *first_copy = nullptr;
  foreach_cell(c, first) first_copy = lappend(first_copy, lfirst(c));
  foreach_cell(c, first_copy) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    bool everywhere = true;
    for (List *b = branches; b != nullptr && everywhere; b = b->next)
      if (!member(x, static_cast<List *>(lfirst(b)))) everywhere = false;
    if (!everywhere) continue;
    for (List *b = branches; b != nullptr; b = b->next) {
      List *l = static_cast<List *>(lfirst(b));
      while (member(x, l)) l = lremove(x, l);
      b->data.ptr = l;
    }
    common = make_and_expr(common, x);
  }
  if (common == nullptr) return e;
  Expr *ors = nullptr;
  foreach_cell(b, branches) {
    Expr *br = and_of(static_cast<List *>(lfirst(b)));
    if (br == nullptr) return common;
    ors = ors == nullptr ? br : new_bool_node(T_ExprOr, "OR", ors, br);
  }
  return make_and_expr(common, ors);
}

Expr *pick_equal_family(Expr *e, List *&families) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    Expr *l = pick_equal_family(b->left, families);
    Expr *r = pick_equal_family(b->right, families);
    return make_and_expr(l, r);
  }
  if (!is_eq_op(e)) return e;
  ExprOp *op = reinterpret_cast<ExprOp *>(e);
  if (op->left == nullptr || op->right == nullptr || op->left->tag != T_ExprAttr || op->right->tag != T_ExprAttr)
    return e;
  for (List *f = families; f != nullptr; f = f->next) {
    List *fam = static_cast<List *>(lfirst(f));
    Expr *other = nullptr;
    foreach_cell(m, fam) {
      if (lfirst(m) == op->left) {
        other = op->right;
        break;
      }
      if (lfirst(m) == op->right) {
        other = op->left;
        break;
      }
    }
    if (other == nullptr) continue;
    if (!in_family(fam, other)) f->data.ptr = lappend(fam, other);
    return nullptr;
  }
  List *fam = lappend(lappend(nullptr, op->left), op->right);
  families = lappend(families, fam);
  return nullptr;
}

// Contract: conjunct by conjunct: one with a sub-link or ROWNUM stays; one
// over a single FROM item goes to that item; an operator over exactly two
// direct FROM items joins (or starts) their join-condition record;
// everything else stays in the WHERE.
Expr *split_where_clause(Query *q, Expr *cond) {
  if (cond == nullptr) return nullptr;
  if (cond->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(cond);
    Expr *l = split_where_clause(q, b->left);
    Expr *r = split_where_clause(q, b->right);
    if (l != nullptr && r != nullptr) {
      b->left = l;
      b->right = r;
      return cond;
    }
    return l != nullptr ? l : r;
  }
  return split_conjunct(q, cond);
}
