// Factoring of ORs of conjunctions over several FROM items; see
// plan_rewrite.h.
#include <cstring>

#include "parser/walkers.h"
#include "sql/expr_make.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/type_table.h"

namespace {

Expr *orf_or_node(Expr *l, Expr *r) {
  ExprBool *b = new_node<ExprBool>(T_ExprOr);
  b->op_name = const_cast<char *>("OR");
  b->left = l;
  b->right = r;
  b->type = get_type(TID_BOOL);
  return reinterpret_cast<Expr *>(b);
}

Expr *orf_and_of(List *conjuncts) {
  Expr *r = nullptr;
  foreach_cell(c, conjuncts) r = make_and_expr(r, static_cast<Expr *>(lfirst(c)));
  return r;
}

bool orf_same(const Expr *a, const Expr *b);

bool orf_same_list(const List *a, const List *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (!orf_same(static_cast<const Expr *>(lfirst(a)), static_cast<const Expr *>(lfirst(b)))) return false;
  return a == nullptr && b == nullptr;
}

// Whether a and b are the same condition written twice: column references
// by identity (the analyser shares one node per column), values by
// expr_same_operand, operators, BETWEEN and IN lists by their parts. Any
// other kind is the same only as the very node.
bool orf_same(const Expr *a, const Expr *b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->tag != b->tag || a->type != b->type || a->typmod != b->typmod) return false;
  switch (a->tag) {
    case T_ExprConst:
    case T_ExprParam: return expr_same_operand(a, b);
    case T_ExprOp: {
      const ExprOp *x = reinterpret_cast<const ExprOp *>(a), *y = reinterpret_cast<const ExprOp *>(b);
      return x->oper == y->oper && x->op_name != nullptr && y->op_name != nullptr &&
             std::strcmp(x->op_name, y->op_name) == 0 && orf_same(x->left, y->left) && orf_same(x->right, y->right) &&
             orf_same(x->third, y->third);
    }
    case T_ExprBetween: {
      const ExprBetween *x = reinterpret_cast<const ExprBetween *>(a), *y = reinterpret_cast<const ExprBetween *>(b);
      return x->func == y->func && x->bound_flags == y->bound_flags && orf_same(x->arg, y->arg) &&
             orf_same(x->low, y->low) && orf_same(x->high, y->high);
    }
    case T_ExprIn: {
      const ExprIn *x = reinterpret_cast<const ExprIn *>(a), *y = reinterpret_cast<const ExprIn *>(b);
      return x->not_in == y->not_in && orf_same(x->arg, y->arg) && orf_same_list(x->items, y->items);
    }
    case T_ExprCast: {
      const ExprUnary *x = reinterpret_cast<const ExprUnary *>(a), *y = reinterpret_cast<const ExprUnary *>(b);
      return orf_same(x->arg, y->arg);
    }
    default: return false;
  }
}

// traver_check_expr visitor: 1 at a node an implied filter may not repeat
// (a call, which may be volatile, a sub-link, ROWNUM, or any kind not
// listed), else -1.
signed char orf_unsafe(Expr *e, void *, void *) {
  if (e == nullptr) return -1;
  switch (e->tag) {
    case T_ExprAttr:
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprIn:
    case T_ExprIsNull:
    case T_ExprIsNotNull: return -1;
    default: return 1;
  }
}

// The conjunct's one relation by rel_of, or null when it may not be
// repeated in an implied filter.
Relation *orf_rel(Expr *x, OrfRelFn rel_of, void *ctx) {
  if (traver_check_expr(x, orf_unsafe, nullptr, nullptr, 0) == 1) return nullptr;
  return rel_of(x, ctx);
}

// One OR: common conjuncts out, then the implied per-relation filters, then
// the OR of what is left.
Expr *orf_factor_or(Expr *e, OrfRelFn rel_of, void *ctx) {
  List *branches = expand_or_expr(e);
  if (length(branches) < 2) return e;
  // Conjuncts of the first branch found (as the same condition) in every
  // other branch; one occurrence is removed from each branch.
  Expr *common = nullptr;
  List *first = nullptr;
  foreach_cell(c, static_cast<List *>(lfirst(branches))) first = lappend(first, lfirst(c));
  foreach_cell(c, first) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    bool everywhere = true;
    for (List *b = branches->next; b != nullptr && everywhere; b = b->next) {
      bool found = false;
      foreach_cell(m, static_cast<List *>(lfirst(b))) found = found || orf_same(x, static_cast<Expr *>(lfirst(m)));
      everywhere = found;
    }
    if (!everywhere) continue;
    branches->data.ptr = lremove(x, static_cast<List *>(lfirst(branches)));
    for (List *b = branches->next; b != nullptr; b = b->next) {
      List *l = static_cast<List *>(lfirst(b));
      Expr *hit = nullptr;
      for (List *m = l; m != nullptr && hit == nullptr; m = m->next)
        if (orf_same(x, static_cast<Expr *>(lfirst(m)))) hit = static_cast<Expr *>(lfirst(m));
      b->data.ptr = lremove(hit, l);
    }
    common = make_and_expr(common, x);
  }
  Expr *ors = e;
  if (common != nullptr) {
    ors = nullptr;
    foreach_cell(b, branches) {
      Expr *br = orf_and_of(static_cast<List *>(lfirst(b)));
      if (br == nullptr) return common;  // (c AND p) OR c is c
      ors = ors == nullptr ? br : orf_or_node(ors, br);
    }
  }
  // Per relation of the first branch's one-relation conjuncts: when every
  // branch has conjuncts on that relation alone, the OR of their ANDs is
  // implied by the whole OR. Each derived filter holds copies of conjuncts
  // of the OR, so all of them together are no larger than the OR. A filter
  // that would take every conjunct (the OR is over that relation alone)
  // only repeats the OR, which goes there whole anyway.
  List *rels = nullptr;
  List *per_branch = nullptr;  // per branch: the (relation, conjunct) pairs as consecutive cells
  bool single = true;          // every conjunct is on one and the same relation
  Relation *only = nullptr;
  for (List *b = branches; b != nullptr; b = b->next) {
    List *pairs = nullptr;
    foreach_cell(m, static_cast<List *>(lfirst(b))) {
      Expr *x = static_cast<Expr *>(lfirst(m));
      Relation *r = orf_rel(x, rel_of, ctx);
      if (r == nullptr || (only != nullptr && r != only)) single = false;
      if (only == nullptr) only = r;
      if (r == nullptr) continue;
      pairs = lappend(lappend(pairs, r), x);
      if (b == branches && !member(r, rels)) rels = lappend(rels, r);
    }
    per_branch = lappend(per_branch, pairs);
  }
  if (single) return make_and_expr(common, ors);
  Expr *implied = nullptr;
  foreach_cell(rc, rels) {
    Relation *r = static_cast<Relation *>(lfirst(rc));
    Expr *derived = nullptr;
    bool all_have = true;
    foreach_cell(b, per_branch) {
      Expr *part = nullptr;
      for (List *p = static_cast<List *>(lfirst(b)); p != nullptr; p = p->next->next)
        if (lfirst(p) == r) part = make_and_expr(part, Copy_Expr(static_cast<Expr *>(lfirst(p->next))));
      if (part == nullptr) {
        all_have = false;
        break;
      }
      derived = derived == nullptr ? part : orf_or_node(derived, part);
    }
    if (all_have) implied = make_and_expr(implied, derived);
  }
  return make_and_expr(make_and_expr(common, implied), ors);
}

}  // namespace

// Contract: every OR among the top-level conjuncts of cond is rewritten as
// common AND implied AND rest-OR: common holds the conjuncts found (as the
// same condition) in every branch, taken out of the branches; when a branch
// is left empty the OR is just common. For every relation (rel_of of a
// conjunct: the one relation it alone depends on, null for none or
// several) on which every branch has conjuncts, implied gets the OR over
// the branches of the AND of copies of those conjuncts; the rest-OR stays,
// so implied filters only weaken what the OR already demands (also under
// NULLs: an OR that is true makes each implied filter true). Conjuncts
// with sub-links, ROWNUM or calls are never repeated.
Expr *or_factor_cond(Expr *cond, OrfRelFn rel_of, void *ctx) {
  if (cond == nullptr) return nullptr;
  if (cond->tag == T_ExprAnd) {
    ExprBool *b = reinterpret_cast<ExprBool *>(cond);
    return make_and_expr(or_factor_cond(b->left, rel_of, ctx), or_factor_cond(b->right, rel_of, ctx));
  }
  if (cond->tag != T_ExprOr) return cond;
  return orf_factor_or(cond, rel_of, ctx);
}

// A hierarchical query builds its hierarchy from the joined rows before the
// WHERE filters it: a filter below the join would cut branches off, so none
// is derived there.
Relation *or_factor_from_item(Expr *x, void *q) {
  if (static_cast<Query *>(q)->connect_by != nullptr) return nullptr;
  List *rels = nullptr;
  get_depended_relations(x, rels, static_cast<Query *>(q));
  return length(rels) == 1 ? static_cast<Relation *>(lfirst(rels)) : nullptr;
}
