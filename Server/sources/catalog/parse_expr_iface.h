// The analysis of one raw expression against an analysis context, as the
// check-condition registration uses it.
// Stand-in until the expression analysis exists: raises "not supported"
// (245).
#pragma once

struct Expr;
struct Node;
struct Query;

// The analysed expression of a raw expression node, with its column names
// resolved against the relations of q.
Expr *parse_expr(Query *q, Node *raw);
