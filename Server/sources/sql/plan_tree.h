// Operator trees from access paths: every node of a query's winning path
// tree becomes one executor operator, built bottom-up; the expressions each
// operator needs are planned on the way, and every column it delivers is
// bound to it so that expressions planned later read the operator's row.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct Eval;
struct List;
struct MemCtx;
struct Path;
struct PathTabScan;
struct RSubJoin;
struct RSubQry;
struct RTable;
class Scan;
class TabScan;
class WithQry;

// The operator of path with input number input; steps hands out the step
// numbers. Null for a path kind without an operator. 1217 past 2048 nested
// levels in one query.
Scan *plan_path(MemCtx *ctx, Query *q, Path *path, uint16_t &steps, uint8_t input);

// Plans one WITH item of q: its query's tree from the path already stored in
// the query, its targets, and the WithQry over them (the next step number,
// the item's name), recorded in the item so that its references read it.
WithQry *plan_with_item(MemCtx *ctx, Query *q, RSubQry *item);

// Removes from filter the conjuncts that cannot be evaluated where rel's rows
// are read (they need other relations, large-object columns, ROWNUM, user
// functions, correlated sub-links) and returns them AND-ed, or null.
Expr *split_filter(Query *q, RTable *rel, Expr *&filter);
// The node test of split_filter.
bool expr_can_remote_exec(Expr *e, Query *q, RTable *rel);
// traver_expr callback: appends to the List* at cols every column reference
// of rel (the second pointer) not yet in it.
char pick_fields(Expr *e, void *cols, void *rel);
// traver_modify_expr callback: a column reference of the parenthesised join
// (the first pointer) becomes the expression it stands for.
Expr *redir_subjoin_expr(Expr *e, void *join, void *q);
// Binds the outputs: expression i of outputs reads column i of op from now
// on.
void bind_outputs(MemCtx *ctx, List *outputs, Scan *op);

// The filter and outputs of an index-path table scan being planned.
struct ScanFilterPlan {
  Expr *filter;    // the conjuncts evaluated where the rows are read
  Expr *residual;  // the rest, evaluated by the operator; null when none
  Eval *filt;      // filter, planned
  Eval **cevals;   // the path's outputs, planned (the residual's columns among them)
  int n;           // number of outputs
};
// Splits path's filter (split_filter), plans the part evaluated where the
// rows are read, adds the residual part's columns of path's relation to
// path's outputs and plans the outputs.
ScanFilterPlan plan_scan_filter(MemCtx *ctx, Query *q, PathTabScan *path);
// Binds path's outputs to scan, records scan as the plan of path's
// relation, plans the residual part of f into scan and restores path's
// filter (both parts AND-ed).
void finish_scan_plan(MemCtx *ctx, PathTabScan *path, const ScanFilterPlan &f, TabScan *scan);
// The expressions of l planned into a new array; n gets the count (null for
// an empty list).
Eval **plan_list(MemCtx *ctx, List *l, int *n);
