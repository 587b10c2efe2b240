// Stand-in of the planner's expression planning, until the planner exists:
// the builders of COALESCE, LEAST, GREATEST and the IN lists plan the
// operands of an analysed expression through plan_expr.
#pragma once

#include "parser/expr_nodes.h"

struct MemCtx;

// The planner's expression planning, installed by the planner; null until
// then.
typedef Eval *(*PlanExprFn)(MemCtx *ctx, Expr *e);
extern PlanExprFn plan_expr_fn;

// The Eval of an analysed expression, built in ctx: a null expression gives
// null, an expression already planned gives its cached Eval; otherwise the
// installed planning builds it, and without one error 245 is raised.
Eval *plan_expr(MemCtx *ctx, Expr *e);
