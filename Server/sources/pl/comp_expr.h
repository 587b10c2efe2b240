// The expression compiler as the other compiler modules call it.
#pragma once

#include "types/ttype.h"

struct Compiler;
struct Node;

// Writes the code that pushes the value of expression n; the value's type
// and length word (type null when the expression has none, after the error
// is reported).
DType compile_expr(Compiler *c, Node *n);
