// Calls of built-in functions and IN lists: the analysed call of a name
// the function or aggregate registry knows (with casts, defaults, folding
// and sharing), GROUPING and GROUPING_ID, and the IN-set nodes of IN and
// NOT IN lists.
#pragma once

#include "parser/expr_nodes.h"

struct Ident;
struct Node;
struct Sequence;

// The built-in call that identifier id names (a plain name, or a name and
// its argument list), or null when it is none: an argument in named
// notation, no function or aggregate of that name for the arguments.
Expr *parse_sys_func(Query *q, Ident *id);

// The aggregate call that the head of a PIVOT aggregate item names (a name
// part followed by its argument list), placed as any aggregate call is; null
// when the name and arguments denote no aggregate. The request parameters
// registered on entry are what the outermost query holds on return.
Expr *pivot_check_aggr_func(Query *q, Ident *call);

// An IN or NOT IN list: the IN-set of its constants and parameters, OR (IN)
// or AND (NOT IN) the comparisons with its other values.
Expr *parse_expr_in(Query *q, Node *n);
// A row IN list: the row IN-set.
Expr *parse_expr_vin(Query *q, Node *n);

// The call NEXTVAL(database id, sequence id) of sequence s, BIGINT, named
// name; it joins the query's shared expressions (one value per row however
// often the query names it) and its sequence calls.
Expr *make_seq_expr(Query *q, Sequence *s, const char *name);
// The sequence a reference names, checked for use: an audit entry when
// auditing is on, privilege 2 on the sequence (168); then make_seq_expr.
Expr *seq_next_expr(Query *q, Sequence *s, const char *name);
