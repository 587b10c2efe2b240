// The window operator of a query (plan_window.cpp): plan_query stacks it
// after grouping and before DISTINCT, the sort and LIMIT.
#pragma once

#include "parser/expr_nodes.h"

struct MemCtx;
class Scan;
class Window;

// The Window operator over child for query's window functions: step is the
// statement's step counter (the operator takes the next number), input the
// input number it carries. Binds every window function of query, and every
// expression of its targets and ORDER BY that the operator passes through,
// to the operator's output columns.
Window *plan_window(MemCtx *ctx, Query *query, Scan *child, unsigned short &step, unsigned char input);
// Visitor of the pass-through walk: collects into *list (once each) the
// expressions of query's targets and ORDER BY that hold no window function
// of query and are no constant or parameter; enters only what holds one.
char pick_tag_expr(Expr *expr, List **list, Query *query);
