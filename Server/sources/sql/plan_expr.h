// Expression planning: an analysed expression tree (Expr) becomes the
// executable tree (Eval) that compute_expr evaluates, and the correlation
// test of sub-queries that decides how a sub-link is planned.
//
// Every analysed expression keeps the Eval planned for it in its cache slot
// (Expr::eval). An operator binds the expressions it outputs by storing
// there an Eval that reads its output column; expressions planned later read
// the value from that operator. Operators are therefore planned bottom-up and
// targets last. This module installs itself as the executor's plan_expr
// (catalog/plan_expr_iface.h), which the Eval builders and the catalog use.
#pragma once

#include "parser/expr_nodes.h"

struct MemCtx;
struct RSetOp;

// The Eval of e, built in ctx: null for null, the cached Eval when there is
// one; otherwise built by kind (column references, ROWNUM, sub-links and a
// few kinds whose Eval is shared are cached). Raises 117 for a kind that
// cannot be executed, 1147 for PRIOR and 1151 for a hierarchical pseudo
// column outside their clauses, 245 for sub-links and ROWNUM until their
// operators exist.
Eval *planner_plan_expr(MemCtx *ctx, Expr *e);

// How sub relates to the queries around it: 0 it refers to no outer query,
// 1 to parent only, 2 to a query above parent (directly or through one of
// its own sub-queries).
int check_above_depend(Query *sub, Query *parent);
// 2 when a branch of the set operation depends on parent or above, else 0.
int check_above_depend_setop(RSetOp *op, Query *parent);

// Links this module's planning into plan_expr_fn; called by the planner's
// entry points, and done once at load time as well.
void install_plan_expr();
