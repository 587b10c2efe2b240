// Expression services of the optimizer used by the analysis; see
// optim_iface.h.
#include "sql/optim_iface.h"

#include "parser/relation.h"
#include "parser/walkers.h"
#include "types/type_table.h"

namespace {

struct DependAcc {
  Relation *rel;
  bool several;
};

char depend_visit(Expr *e, void *p, void *) {
  DependAcc *a = static_cast<DependAcc *>(p);
  if (e->tag != T_ExprAttr) return 1;
  Relation *r = reinterpret_cast<ExprAttr *>(e)->rel;
  if (r == nullptr) return 1;
  if (a->rel != nullptr && a->rel != r) a->several = true;
  a->rel = r;
  return 1;
}

}  // namespace

Relation *get_depended_relation(Expr *e) {
  DependAcc a{nullptr, false};
  traver_expr(e, depend_visit, &a, nullptr);
  return a.several ? nullptr : a.rel;
}

Expr *make_and_expr(Expr *a, Expr *b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  ExprAnd *n = new_node<ExprAnd>(T_ExprAnd);
  n->op_name = const_cast<char *>("AND");
  n->left = a;
  n->right = b;
  n->type = get_type(TID_BOOL);
  return reinterpret_cast<Expr *>(n);
}

char pick_expr_fields(Expr *e, void *acc, void *q) {
  if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->query == static_cast<Query *>(q)) {
    List **l = static_cast<List **>(acc);
    if (!member(e, *l)) *l = lappend(*l, e);
  }
  return 1;
}
