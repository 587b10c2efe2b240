// Stand-in of the planner's expression planning (plan_expr) as the check
// constraints reach it, until the planner exists: a check condition that
// analysed to a BOOLEAN expression cannot be made executable yet, and
// loading a table with one raises "not supported" (245).
#pragma once

struct Eval;
struct Expr;
struct MemCtx;

// The executable form of the analysed condition e, built in ctx.
Eval *plan_check_cond(MemCtx *ctx, Expr *e);
