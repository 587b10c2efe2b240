// Calls of built-in functions and IN lists: the analysed call of a name
// the function or aggregate registry knows (with casts, defaults, folding
// and sharing), GROUPING and GROUPING_ID, and the IN-set nodes of IN and
// NOT IN lists.
#pragma once

#include "parser/expr_nodes.h"

struct Ident;
struct Node;

// The built-in call that identifier id names (a plain name, or a name and
// its argument list), or null when it is none: an argument in named
// notation, no function or aggregate of that name for the arguments.
Expr *parse_sys_func(Query *q, Ident *id);

// An IN or NOT IN list: the IN-set of its constants and parameters, OR (IN)
// or AND (NOT IN) the comparisons with its other values.
Expr *parse_expr_in(Query *q, Node *n);
// A row IN list: the row IN-set.
Expr *parse_expr_vin(Query *q, Node *n);
