// Stand-in of the planner's expression planning: see plan_expr_iface.h.
#include "catalog/plan_expr_iface.h"

#include "frame/error.h"

PlanExprFn plan_expr_fn = nullptr;

Eval *plan_expr(MemCtx *ctx, Expr *e) {
  if (!e) return nullptr;
  if (e->eval) return e->eval;
  if (!plan_expr_fn) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return plan_expr_fn(ctx, e);
}
