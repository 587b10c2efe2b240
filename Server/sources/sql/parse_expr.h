// Expression analysis: the dispatcher through which every grammar
// expression becomes an analysed expression, the literal constants, casts
// and the resolution of type names.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "types/ttype.h"

struct Node;
struct Table;
struct Typenam;
struct Domain;

// The analysed expression of grammar node n in query q (q may be null for
// texts analysed outside a query). The thread's error position follows the
// innermost node being analysed and is back in place when the call
// returns; q's nesting counts the depth (more than 2048 raises 1215). Every
// error is raised, never returned; a null result is an operand some
// analysis absorbed (an outer-join condition).
Expr *parse_expr(Query *q, Node *n);
// Moves the thread's error position to grammar node n when it carries a
// location (nothing otherwise): for a check made after n's analysis, whose
// error is to point at n.
void err_pos_at(const Node *n);
// Installs parse_expr, table_expr_query, cast_expr and parse_typenam as the
// catalog's expression analysis (catalog/parse_expr_iface.h); done at load
// time and by install_plan_expr.
void install_parse_expr_calls();
// An empty SELECT query, in the current memory context, whose one FROM
// item is table t described from its record (every column, deleted ones
// hidden): the context in which a text stored with the table (a default, a
// check condition, a function key) is analysed.
Query *table_expr_query(Table *t);

// ---- literals ------------------------------------------------------------------------------
// The constant of a grammar literal (q is not read; DDL passes null).
Expr *parse_const(Query *q, Node *lit);
// The negated constant of an integer, decimal or string literal.
Expr *parse_neg_const(Query *q, Node *lit);

// ---- casts -----------------------------------------------------------------------------------
// e cast to t with length word len (below 1: any length); 75 when no cast
// exists. Untyped NULLs are retyped, unchanged values returned as they are,
// constants converted at once.
Expr *cast_expr(Expr *e, TType *t, int len);
// The same, the cast node shared through q's shared expressions.
Expr *cast_expr(Query *q, Expr *e, TType *t, int len);
// When cast_expr(e, t, len) would give a new constant (e a typed, non-NULL
// constant that the cast changes), the converted value into the zeroed
// *value and true, without making that constant; false when e is no such
// constant (75 as cast_expr raises it).
bool cast_const_value(Expr *e, TType *t, int len, ZPVar *value);
// The cast without any check: a converted constant, a retyped parameter, a
// retyped sub-link, or a cast node over e.
Expr *make_expr_cast(Expr *e, TType *t, int len);
// The grammar's cast (CAST(x AS t) and x::t).
Expr *parse_typecast(Query *q, Node *n);

// ---- type names ------------------------------------------------------------------------------
// A grammar type name resolved in database db: the type (null when the name
// names nothing) and its length word. dom is cleared, and filled when the
// name is a domain. The node keeps what it was resolved to.
DType parse_typenam(int db, Typenam *tn, Domain &dom);
