// Analysis of array constructors ARRAY[...] (nested for several
// dimensions) and of subscripts and slices of array values.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct Node;
struct Query;
struct TType;

// Contract: an ArrayExpr node (grammar tag 124) analysed into an array
// constructor (ExprArray): its elements analysed (a nested constructor
// recursively, sharing array_id and elem_id, which it returns), each
// converted to the common element type (TINYINT and SMALLINT constants
// as INTEGER). Error 1398 for an element of a type without an array type,
// an empty constructor (whose type cannot be known), no common type, an
// element that does not convert.
Expr *parse_array_expr2(Query *q, Node *node, int32_t &array_id, int32_t &elem_id, int level);
Expr *parse_array_expr(Query *q, Node *n);

// Contract: base (of array type type, else 1398) with the subscript
// groups of n (an IdentArray): none gives base; one subscript an element
// of the element type, two a slice of the array type, each subscript cast
// to INTEGER (a NULL kept; 1080 for a named one); a further group chains
// the next dimension. In an UPDATE the base column is recorded. Null when
// a subscript does not analyse or cast.
Expr *parse_array_member(Query *q, Expr *base, Node *n, TType *type, bool flag);
