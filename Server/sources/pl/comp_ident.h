// Identifiers in PL expressions: what a name (or a dotted chain) means at
// this point, in a fixed order: a parameter reference, a variable, a
// variable of a named enclosing procedure, a built-in function, a nested or
// stored procedure or function, a schema-qualified routine, a sequence's
// NEXTVAL; then the members after a value (collection elements and
// methods). Built-in function calls and the special call forms (COALESCE,
// LEAST, GREATEST, NVL) are compiled here too.
#pragma once

#include "pl/compiler.h"

struct Ident;
struct List;
struct Method;
struct Node;
struct ParseErr;

// Contract: with the value of part (of type type) on the stack, compiles
// the parts after it; with no further part it returns {0, type, -1} and
// emits nothing.
DType compile_member(Compiler *c, const Ident *part, TType *type);

// Contract: the parts after last over the value r a call of the chain
// head just left on the stack (f(1).x, pk.f(1)(2)): its members when r is
// a composite; 309 with the whole chain's text when parts follow a scalar
// or, with no error recorded since before, a procedure's call.
DType compile_call_members(Compiler *c, const Ident *head, const Ident *last, DType r, const ParseErr *before);

// Contract: a routine call written as a statement (the Ident chain of the
// call); true when code that leaves one slot was written (a call, or a
// value), false after a recorded error.
bool compile_call_stmt(Compiler *c, Node *call);

// Marks the chain just compiled as a statement method (a collection's
// DELETE, EXTEND or TRIM, an object's member procedure): it leaves one
// slot and no value, which the call statement pops.
void note_method_stmt();

// Contract: a built-in function call with the PlArg list args: the
// arguments converted to the declared types while they last, SYS_ARG_TIDS
// with ids (one type id per argument) when given, then SYS_CALL. The
// result is the method's result type, length -1; empty after a recorded
// error (75, 702).
DType compile_bldin_func(Compiler *c, Method *m, List *args, const int32_t *ids);

// COALESCE, LEAST, GREATEST (nodes 115, 116, 117) and NVL / IFNULL / NVL2
// (node 127); the same contract as compile_expr.
DType compile_greatest(Compiler *c, Node *n);
DType compile_nvl(Compiler *c, Node *n);
