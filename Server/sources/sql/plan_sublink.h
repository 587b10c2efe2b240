// Sub-links in planning: the executable sub-link expression (uncorrelated,
// keyed, re-evaluated and general forms, and the choice of its evaluation
// mode), the sub-link paths of the join search (a hash table of the
// sub-query's rows, or an index probe in either direction) and the
// operators built from them.
#pragma once

#include <cstdint>

#include "executor/sublk.h"
#include "parser/expr_nodes.h"

struct Eval;
struct MemCtx;
struct Path;
struct PathHashSubLink;
struct PathIdxSubLink;
struct PathPair;
struct Scan;

// The executable form of a sub-link (cached on the node). MATCH raises
// "not supported" (245).
Eval *plan_sublink_expr(MemCtx *ctx, ExprSubLink *s);

// The evaluation mode of an uncorrelated sub-link of kind over operator op.
SubLkMode uncorrelated_sublink_mode(int32_t kind, int32_t op);

// The sub-link path of link over outer, or null when a left operand, an
// outer key or a column of the residual condition is not computed by outer.
Path *path_sublk(MemCtx *ctx, Query *q, Path *outer, ExprSubLink *link, List *exports);
// The first-rows version: the cheapest startup and the cheapest total over
// both members of outer (first member null when link cannot attach).
PathPair path_sublk2(MemCtx *ctx, Query *q, PathPair *outer, ExprSubLink *link, List *exports);
PathHashSubLink *make_hash_sublk(Path *outer, ExprSubLink *link);
// Index sub-link probing the outer table with the sub-query's rows
// (variant 0), or the sub-query's table with the outer rows (variant 1).
PathIdxSubLink *make_idx_sublk1(Path *outer, ExprSubLink *link);
PathIdxSubLink *make_idx_sublk2(Path *outer, ExprSubLink *link);
// traver_check_expr callback: 0 (stop) at a column of q (p) that the path
// (extra) does not compute, else go on.
signed char expr_belong(Expr *e, void *q, void *path);
// Whether a correlated one-table sub-query is cheaper run as an index path
// per outer row than read once, hashed and probed.
bool can_use_idx_path(Query *sub, List *list, Expr *correlated, Path *outer);

// The operators of the two sub-link path kinds (branches of plan_path).
Scan *plan_hash_sublink(MemCtx *ctx, Query *q, PathHashSubLink *p, uint16_t &steps, uint8_t input);
Scan *plan_idx_sublink(MemCtx *ctx, Query *q, PathIdxSubLink *p, uint16_t &steps, uint8_t input);

// Calls fn (as traver_expr does) on every expression of sub: targets,
// conditions of its path and FROM items, join conditions, grouping,
// ordering, aggregates, and those of its FROM sub-queries and sub-links,
// so that outer columns used anywhere inside are found.
void traver_whole_query(Query *sub, char (*fn)(Expr *, void *, void *), void *p, void *q);
