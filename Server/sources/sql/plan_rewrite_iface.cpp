// Stand-ins of the planner's rewrites and estimates; see plan_rewrite_iface.h.
#include "sql/plan_rewrite_iface.h"

#include <strings.h>

#include <cstring>

#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "sql/plan_group.h"
#include "sql/plan_util.h"
#include "types/ttype.h"

// Leaves queries almost unrewritten and estimates selectivity mostly from fixed rates. Of the
// rewrite entry points only push_down_relation_cons alters a query; the others do nothing,
// decline, or hand their input back. Estimates enter at compute_select_rate, which screens out
// null and empty cases before cond_rate recurses through the condition, using get_basic_attr to
// find the column of an equality.
void pullup_subqry(Query *, int) {}

void pullup_sublinks(Query *) {}

void pretreat_sublink(Query *, ExprSubLink *, Path *) {}

void push_down_relation_cons(Query *, Relation *rel, Expr *e) { rel->restriction = make_and_expr(rel->restriction, e); }

bool push_down_constraint(Query *, Expr *) { return false; }

void pretreat_join(Query *, RSubJoin *) {}

List *merge_constraints(List *constraints, bool &contradiction) {
  // Written on each call, so a caller need not initialise the flag.
  contradiction = false;
  return constraints;
}

List *transfer_constraints(Expr *, List *) { return nullptr; }

void transfer_constraints_sublk(Query *, List *) {}

namespace {

bool is_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

bool is_comparison(const char *op) {
  static const char *const kCmp[] = {"<", ">", "<=", ">=", "<>", "!="};
  for (const char *c : kCmp)
    if (op != nullptr && std::strcmp(op, c) == 0) return true;
  return false;
}

// Conditions count as independent even on one column: a > 1 AND a < 9 gives 0.4 * 0.4 = 0.16. e
// must not be null.
double cond_rate(Table *t, Expr *e) {
  switch (e->tag) {
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(e);
      return cond_rate(t, b->left) * cond_rate(t, b->right);
    }
    case T_ExprOr: {
      ExprBool *b = reinterpret_cast<ExprBool *>(e);
      double s = cond_rate(t, b->left) + cond_rate(t, b->right);
      // The sum can pass 1, as with 0.6 + 0.6 = 1.2, so it is capped to stay a fraction.
      return s > 1.0 ? 1.0 : s;
    }
    case T_ExprBetween:
      return 0.1;
    case T_ExprOp: {
      ExprOp *op = reinterpret_cast<ExprOp *>(e);
      if (op->op_name != nullptr && strcasecmp(op->op_name, "LIKE") == 0) return 0.1;
      if (op->op_name != nullptr && std::strcmp(op->op_name, "=") == 0) {
        // The value may stand on either side; with none, as in a join equality, col stays null and
        // the rate is 0.4.
        Expr *col = is_value(op->right) ? op->left : is_value(op->left) ? op->right : nullptr;
        Expr *attr = col ? get_basic_attr(col) : nullptr;
        if (attr == nullptr) return 0.4;
        bool from_statis = false;
        return get_field_select_rate(t, reinterpret_cast<ExprAttr *>(attr)->col_no, from_statis);
      }
      // A null operator name ends up here too and gets 0.6.
      return is_comparison(op->op_name) ? 0.4 : 0.6;
    }
    default:
      return 0.6;
  }
}

}  // namespace

double compute_select_rate(Table *t, Expr *cond, BitMask &) {
  if (cond == nullptr || t == nullptr || load_rows(&t->record_num) == 0) return 1.0;
  return cond_rate(t, cond);
}

Expr *get_basic_attr(Expr *e) {
  if (e == nullptr || e->tag != T_ExprAttr) return nullptr;
  ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
  // Rejecting negative column numbers here keeps them from the rate lookup in cond_rate.
  if (a->rel == nullptr || a->rel->tag != T_RTable || a->col_no < 0) return nullptr;
  return e;
}
