// Predicate push-down; see plan_rewrite.h.
#include <cstring>
#include <initializer_list>

#include "frame/error.h"
#include "parser/walkers.h"
#include "sql/expr_make.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"

namespace {

enum { J_INNER = 0, J_LEFT = 1, J_FULL = 2, J_RIGHT = 3 };

bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
bool is_attr(const Expr *e) { return e != nullptr && e->tag == T_ExprAttr; }
bool has_sublink(Expr *e) { return e != nullptr && traver_check_expr(e, expr_contain_sublink, nullptr, nullptr, 0) == 1; }

bool is_simple_constraint(Expr *e) {
  if (e == nullptr) return false;
  switch (e->tag) {
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      return is_value(o->left) || is_value(o->right);
    }
    case T_ExprBetween: {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(e);
      return is_value(b->low) && is_value(b->high);
    }
    case T_ExprIn: return true;
    default: return false;
  }
}

// A simple constraint that is never TRUE for a NULL column: a column
// compared with a value, or a range or IN list over a column.
bool rejects_null(Expr *e) {
  switch (e->tag) {
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(e);
      return (is_attr(o->left) && is_value(o->right)) || (is_attr(o->right) && is_value(o->left));
    }
    case T_ExprBetween: return is_attr(reinterpret_cast<ExprBetween *>(e)->arg);
    case T_ExprIn: return is_attr(reinterpret_cast<ExprIn *>(e)->arg);
    default: return false;
  }
}

bool rel_under(Relation *item, Relation *r) {
  if (item == nullptr) return false;
  if (item == r) return true;
  if (item->tag == T_RSubJoin) {
    RSubJoin *j = static_cast<RSubJoin *>(item);
    return rel_under(j->left, r) || rel_under(j->right, r);
  }
  return false;
}

bool is_ancestor(Query *q, Query *owner) {
  for (Query *p = q != nullptr ? q->parent : nullptr; p != nullptr; p = p->parent)
    if (p == owner) return true;
  return false;
}

// The members of j an expression refers to (outer references ignored);
// a sub-link, or a column outside j, makes the answer "several".
struct MemberDeps {
  Query *q;
  RSubJoin *j;
  bool left = false, right = false, other = false;
};

char member_dep(Expr *e, void *p, void *) {
  MemberDeps *d = static_cast<MemberDeps *>(p);
  if (e->tag == T_ExprSubLink) {
    d->other = true;
    return 0;
  }
  if (e->tag != T_ExprAttr) return 1;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  if (a->query != nullptr && a->query != d->q && is_ancestor(d->q, a->query)) return 1;
  if (rel_under(d->j->left, a->rel)) d->left = true;
  else if (rel_under(d->j->right, a->rel)) d->right = true;
  else d->other = true;
  return 1;
}

// The one member of j that e depends on, or null.
Relation *one_member(Query *q, RSubJoin *j, Expr *e) {
  MemberDeps d{q, j};
  traver_expr(e, member_dep, &d, nullptr);
  if (d.other || d.left == d.right) return nullptr;
  return d.left ? j->left : j->right;
}


Relation *preserved(RSubJoin *j) {
  if (j->join_type == J_LEFT) return j->left;
  if (j->join_type == J_RIGHT) return j->right;
  return nullptr;
}

Relation *null_supplying(RSubJoin *j) {
  if (j->join_type == J_LEFT) return j->right;
  if (j->join_type == J_RIGHT) return j->left;
  return nullptr;
}

// OrfRelFn over the members of a join: ctx is a MemberDeps naming both.
Relation *member_of_conjunct(Expr *e, void *ctx) {
  MemberDeps *d = static_cast<MemberDeps *>(ctx);
  return one_member(d->q, d->j, e);
}

// OrfRelFn for an outer join's ON: only a filter of the null-supplying
// member can go below the join; one of the preserved member would stay in
// ON beside the OR it repeats.
Relation *null_side_of_conjunct(Expr *e, void *ctx) {
  MemberDeps *d = static_cast<MemberDeps *>(ctx);
  Relation *m = one_member(d->q, d->j, e);
  return m == null_supplying(d->j) ? m : nullptr;
}

// A sub-query takes pushed conditions when nothing in it depends on which
// rows reach it.
bool accepts_pushed(Query *s) {
  return s->aggregates == nullptr && s->group_exprs == nullptr && !s->uses_rownum && s->connect_by == nullptr &&
         s->window_funcs == nullptr && s->order_by == nullptr && !s->has_limit && s->setop_tree == nullptr;
}

// Whether every column reference of e belongs to rel (so the pushed copy
// refers to nothing but the sub-query's targets).
struct OnlyRel {
  Relation *rel;
  bool ok = true;
};

char only_rel(Expr *e, void *p, void *) {
  OnlyRel *o = static_cast<OnlyRel *>(p);
  if (e->tag == T_ExprSubLink || e->tag == T_ExprRownum) {
    o->ok = false;
    return 0;
  }
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel != o->rel) o->ok = false;
  return 1;
}

bool refers_only_to(Expr *e, Relation *rel) {
  OnlyRel o{rel};
  traver_expr(e, only_rel, &o, nullptr);
  return o.ok;
}

// traver_modify_expr: a column reference of rel (q) becomes the target of
// query s (p) at its position.
Expr *to_subqry_target(Expr *e, void *s, void *rel) {
  if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != rel) return e;
  int col = reinterpret_cast<ExprAttr *>(e)->col_no;
  Query *sq = static_cast<Query *>(s);
  if (col < 0 || col >= length(sq->targets)) return e;
  return static_cast<Expr *>(nth(col, sq->targets));
}

// traver_modify_expr: a column reference of the set operation rel (q)
// becomes a new reference to the same position of input (p).
struct SetopRedir {
  Relation *from;
  Relation *to;
};

Expr *to_setop_input(Expr *e, void *p, void *) {
  SetopRedir *r = static_cast<SetopRedir *>(p);
  if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != r->from) return e;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  return make_expr_attr(a->name, r->to, a->col_no);
}

bool targets_have_sublink(Query *s) {
  foreach_cell(c, s->targets) if (has_sublink(static_cast<Expr *>(lfirst(c)))) return true;
  return false;
}

Expr *and_list(Expr *e, List *l) {
  foreach_cell(c, l) e = make_and_expr(e, static_cast<Expr *>(lfirst(c)));
  return e;
}

// Splits the simple constraints off cond, merges them, and pushes those that
// depend on target (a member of j) alone into it; returns the rest (FALSE
// on a contradiction).
Expr *push_constraints_to(Query *q, RSubJoin *j, Expr *cond, Relation *target) {
  List *list = nullptr;
  Expr *rest = split_constraints(cond, list);
  if (length(list) >= 2) {
    bool contradiction = false;
    list = merge_constraints(list, contradiction);
    if (contradiction) return make_const_bool(false);
  }
  foreach_cell(c, list) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (target != nullptr && one_member(q, j, e) == target) push_down_relation_cons(q, target, e);
    else rest = make_and_expr(rest, e);
  }
  return rest;
}

// Pushes the conjuncts of e that depend on target alone; returns the rest.
Expr *split_pushdown(Query *q, RSubJoin *j, Expr *e, Relation *target) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(e);
    Expr *l = split_pushdown(q, j, b->left, target);
    Expr *r = split_pushdown(q, j, b->right, target);
    return make_and_expr(l, r);
  }
  if (target != nullptr && one_member(q, j, e) == target) {
    push_down_relation_cons(q, target, e);
    return nullptr;
  }
  return e;
}

// ---- member inlining ----------------------------------------------------------------------------

// A sub-query member of j that is a plain filter over one base table, whose
// targets (on a null-supplying side) all become NULL for an unmatched row.
bool inlinable(RSubJoin *j, Relation *m, bool null_side) {
  if (m == nullptr || m->tag != T_RSubQry || (j->join_flag & 1) != 0) return false;
  Query *s = static_cast<RSubQry *>(m)->query;
  if (s == nullptr || length(s->from_list) != 1) return false;
  Relation *base = static_cast<Relation *>(lfirst(s->from_list));
  if (base->tag != T_RTable || base->filter != nullptr) return false;
  if (s->aggregates != nullptr || s->group_exprs != nullptr || s->order_by != nullptr || s->window_funcs != nullptr ||
      s->connect_by != nullptr || s->uses_rownum || s->distinct || s->sublinks != nullptr || s->has_limit ||
      s->setop_tree != nullptr || s->having != nullptr)
    return false;
  foreach_cell(c, s->targets) {
    Expr *t = static_cast<Expr *>(lfirst(c));
    if (has_sublink(t)) return false;
    if (null_side && traver_check_expr(t, expr_contain_check, nullptr, nullptr, 0) == 1) return false;
  }
  return true;
}

// traver_expr: column references owned by old (p) become owned by new (q).
char reown(Expr *e, void *oldq, void *newq) {
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == oldq)
    reinterpret_cast<ExprAttr *>(e)->query = static_cast<Query *>(newq);
  return 1;
}

struct InlineRedir {
  Relation *member;
  Query *s;
  Query *q;
};

// traver_modify_expr: a column reference of the member becomes s's target
// at its position, its column references re-owned from s to q.
Expr *redir_join_expr(Expr *e, void *p, void *) {
  InlineRedir *r = static_cast<InlineRedir *>(p);
  if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != r->member) return e;
  int col = reinterpret_cast<ExprAttr *>(e)->col_no;
  if (col < 0 || col >= length(r->s->targets)) return e;
  Expr *t = static_cast<Expr *>(nth(col, r->s->targets));
  traver_expr(t, reown, r->s, r->q);
  return t;
}

void inline_member(Query *q, RSubJoin *j, Relation *&slot) {
  RSubQry *m = static_cast<RSubQry *>(slot);
  Query *s = m->query;
  RTable *base = static_cast<RTable *>(lfirst(s->from_list));
  pretreat_where_clause(s);
  traver_expr(s->where, reown, s, q);
  base->restriction = make_and_expr(base->restriction, s->where);
  traver_expr(base->restriction, reown, s, q);
  s->where = nullptr;
  InlineRedir r{m, s, q};
  for (int i = 0; i < j->column_count; i++) {
    RColumn *c = j->column_map != nullptr ? j->column_map[i] : nullptr;
    if (c != nullptr && c->expr != nullptr) c->expr = traver_modify_expr(c->expr, redir_join_expr, &r, nullptr);
  }
  j->join_cond = traver_modify_expr(j->join_cond, redir_join_expr, &r, nullptr);
  j->restriction = traver_modify_expr(j->restriction, redir_join_expr, &r, nullptr);
  foreach_cell(c, s->columns) {
    Expr *a = static_cast<Expr *>(lfirst(c));
    reown(a, s, q);
    if (!member(a, q->columns)) q->columns = lappend(q->columns, a);
  }
  base->rel_mask = m->rel_mask;
  slot = base;
}

}  // namespace

// Contract: an operator over a value finds its item from the other operand,
// an IN or BETWEEN from its tested expression; exactly one FROM item of q
// takes it (through push_down_relation_cons). The FROM item, not the table
// inside a join, is taken, so that outer-join rules apply on the way in.
bool push_down_constraint(Query *q, Expr *c) {
  if (c == nullptr) return false;
  Expr *key = nullptr;
  if (c->tag == T_ExprOp) {
    ExprOp *o = reinterpret_cast<ExprOp *>(c);
    key = is_value(o->left) ? o->right : is_value(o->right) ? o->left : nullptr;
  } else if (c->tag == T_ExprIn) {
    key = reinterpret_cast<ExprIn *>(c)->arg;
  } else if (c->tag == T_ExprBetween) {
    key = reinterpret_cast<ExprBetween *>(c)->arg;
  }
  if (key == nullptr) return false;
  List *rels = nullptr;
  get_depended_relations(key, rels, q);
  if (length(rels) != 1) return false;
  push_down_relation_cons(q, static_cast<Relation *>(lfirst(rels)), c);
  return true;
}

void push_down_relation_cons(Query *q, Relation *rel, Expr *e) {
  if (e == nullptr) return;
  switch (rel->tag) {
    case T_RSubJoin: push_down_join_expr(q, static_cast<RSubJoin *>(rel), e); return;
    case T_RSetOp: push_down_setop_cons(q, static_cast<RSetOp *>(rel), e); return;
    case T_RSubQry: {
      Query *s = static_cast<RSubQry *>(rel)->query;
      if (s != nullptr && !s->has_limit) {
        push_down_subqry_cons(q, static_cast<RSubQry *>(rel), e);
        return;
      }
      break;
    }
    default: break;
  }
  rel->restriction = make_and_expr(rel->restriction, e);
}

// Contract: when the sub-query takes pushed conditions, a copy of e with
// rel's column references replaced by the sub-query's target nodes is ANDed
// onto its WHERE; otherwise (also when e refers to anything but rel's
// columns, or the targets hold sub-links or draw sequence values) e is ANDed
// onto rel's restriction.
void push_down_subqry_cons(Query *, RSubQry *rel, Expr *e) {
  Query *s = rel->query;
  const bool kind_ok = e->tag == T_ExprOp || ((e->tag == T_ExprIn || e->tag == T_ExprBetween) && [&] {
                         Expr *arg = e->tag == T_ExprIn ? reinterpret_cast<ExprIn *>(e)->arg
                                                        : reinterpret_cast<ExprBetween *>(e)->arg;
                         return is_attr(arg) && reinterpret_cast<ExprAttr *>(arg)->rel == rel;
                       }());
  if (!kind_ok || s == nullptr || !accepts_pushed(s) || !refers_only_to(e, rel) || targets_have_sublink(s) ||
      qry_outputs_draw(s)) {
    rel->restriction = make_and_expr(rel->restriction, e);
    return;
  }
  Expr *copy = traver_modify_expr(Copy_Expr(e), to_subqry_target, s, rel);
  s->where = make_and_expr(s->where, copy);
}

// Contract: UNION (with or without ALL) takes a copy into each input, its
// column references re-pointed to the input's same positions; every other
// set operation, or a condition not over rel's columns, stays on rel.
void push_down_setop_cons(Query *q, RSetOp *rel, Expr *e) {
  const bool shape = (e->tag == T_ExprOp || e->tag == T_ExprIn || e->tag == T_ExprBetween);
  if (rel->setop_kind != 1 || !shape || !refers_only_to(e, rel) || rel->left == nullptr || rel->right == nullptr) {
    rel->restriction = make_and_expr(rel->restriction, e);
    return;
  }
  for (Relation *in : {rel->left, rel->right}) {
    SetopRedir r{rel, in};
    Expr *copy = traver_modify_expr(Copy_Expr(e), to_setop_input, &r, nullptr);
    push_down_relation_cons(q, in, copy);
  }
}

// Contract: a constant decides for the ON condition (inner) or the
// restriction (outer): FALSE replaces it, NULL is ANDed on, TRUE is
// dropped. Otherwise the copy over the members goes into an inner join's
// ON; into an outer join a NULL-rejecting constraint on the null-supplying
// member makes the join inner, one on the preserved member is transferred
// through ON and kept as restriction; anything else is restriction.
void push_down_join_expr(Query *q, RSubJoin *j, Expr *e) {
  const bool inner = j->join_type == J_INNER;
  Expr *&slot = inner ? j->join_cond : j->restriction;
  if (e->tag == T_ExprConst) {
    const ZPVar *v = &reinterpret_cast<ExprConst *>(e)->value;
    if (var_is_null(v)) slot = make_and_expr(slot, e);
    else if (v->val.bytes[0] == 0) slot = e;
    return;
  }
  Expr *c = traver_modify_expr(Copy_Expr(e), redir_expr_to_join_inner, q, j);
  if (inner) {
    j->join_cond = make_and_expr(j->join_cond, c);
    return;
  }
  Relation *r = is_simple_constraint(c) ? one_member(q, j, c) : nullptr;
  if (r == nullptr) {
    j->restriction = make_and_expr(j->restriction, c);
    return;
  }
  if (r == null_supplying(j) && rejects_null(c)) {
    j->join_cond = make_and_expr(j->join_cond, c);
    j->join_type = J_INNER;
    List *list = nullptr;
    Expr *rest = split_constraints(j->restriction, list);
    j->join_cond = and_list(j->join_cond, list);
    j->restriction = rest;
    return;
  }
  if (j->join_cond != nullptr) j->join_cond = and_list(j->join_cond, transfer_constraints(j->join_cond, lappend(nullptr, c)));
  j->restriction = make_and_expr(j->restriction, c);
}

Expr *split_pushdown_jnode_scan_filter(Query *q, RSubJoin *j, Expr *e) { return split_pushdown(q, j, e, preserved(j)); }

Expr *split_pushdown_jnode_join_cond(Query *q, RSubJoin *j, Expr *e) {
  return split_pushdown(q, j, e, null_supplying(j));
}

// Contract: single-table sub-query members are inlined (not on a
// null-supplying side when a target could be non-NULL for an unmatched
// row); an inner join's ON is pretreated and its one-member conjuncts go to
// their member; an outer join pushes restriction conjuncts into the
// preserved member and ON conjuncts into the null-supplying one; a full
// join moves nothing.
void pretreat_join(Query *q, RSubJoin *j) {
  const bool left_null = j->join_type == J_FULL || j->join_type == J_RIGHT;
  const bool right_null = j->join_type == J_FULL || j->join_type == J_LEFT;
  if (inlinable(j, j->left, left_null)) inline_member(q, j, j->left);
  if (inlinable(j, j->right, right_null)) inline_member(q, j, j->right);
  if (j->join_type == J_INNER) {
    if (j->join_cond == nullptr) return;
    Expr *on = j->join_cond;
    if (on->tag == T_ExprOr) on = or_to_and(on);
    MemberDeps members{q, j};
    on = or_factor_cond(on, member_of_conjunct, &members);
    List *list = nullptr;
    Expr *rest = split_constraints(on, list);
    if (rest != nullptr) list = lconc(list, transfer_constraints(rest, list));
    if (length(list) >= 2) {
      bool contradiction = false;
      list = merge_constraints(list, contradiction);
      if (contradiction) {
        j->join_cond = make_const_bool(false);
        return;
      }
    }
    rest = and_list(rest, list);
    // Each conjunct over one member goes to it; the others stay in ON.
    Expr *kept = nullptr;
    foreach_cell(c, expand_and_expr(rest)) {
      Expr *x = static_cast<Expr *>(lfirst(c));
      if (x == nullptr) continue;
      Relation *m = has_sublink(x) ? nullptr : one_member(q, j, x);
      if (m != nullptr) push_down_relation_cons(q, m, x);
      else kept = make_and_expr(kept, x);
    }
    j->join_cond = kept;
    return;
  }
  if (j->join_type == J_FULL) return;
  if (j->restriction != nullptr) {
    Expr *rest = push_constraints_to(q, j, j->restriction, preserved(j));
    j->restriction = split_pushdown_jnode_scan_filter(q, j, rest);
  }
  if (j->join_cond != nullptr) {
    MemberDeps members{q, j};
    j->join_cond = or_factor_cond(j->join_cond, null_side_of_conjunct, &members);
    Expr *rest = push_constraints_to(q, j, j->join_cond, null_supplying(j));
    j->join_cond = split_pushdown_jnode_join_cond(q, j, rest);
  }
}
