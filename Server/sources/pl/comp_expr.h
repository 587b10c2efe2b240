// The expression compiler as the other compiler modules call it.
#pragma once

#include "types/ttype.h"

struct Compiler;
struct Node;

// Writes the code that pushes the value of expression n; the value's type
// and length word (type null when the expression has none, after the error
// is recorded).
DType compile_expr(Compiler *c, Node *n);
// An operator expression (tag 105 of kind 0): arithmetic, concatenation,
// comparisons as values, prefix operators and every operator of the
// registry. Same contract as compile_expr.
DType compile_oper(Compiler *c, Node *n);
// A cursor attribute (c%FOUND, SQL%ROWCOUNT, ...; comp_attr.cpp). Same
// contract as compile_expr.
DType compile_cursor_attr(Compiler *c, Node *n);
// An identifier chain used as a value (comp_ident.cpp).
DType compile_ident(Compiler *c, Node *n);
// n itself, or for a minus sign in front of an integer or number literal a
// new literal holding the negated value (so it is compiled as a constant).
Node *fold_neg_literal(Node *n);
