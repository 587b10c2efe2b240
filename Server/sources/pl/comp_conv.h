// Type conversion at compile time, common types, and trial compilation
// (learning an expression's type by compiling it and throwing the code
// away).
#pragma once

#include "types/ttype.h"

struct Compiler;
struct Node;

// Whether a value of from can stand where to is required; writes the one
// TYPE_CONVERT the value then needs (none for equal types, a NULL-typed
// source or target, and composite types the same as one another).
bool compile_type_convert(Compiler *c, TType *from, TType *to);
// The same with length words: BIT and VARBIT lengths are converted, other
// lengths (CHAR lengths, NUMERIC precision) are applied by the store.
bool compile_type_convert(Compiler *c, DType from, DType to);
// The common type of two values for NVL and NVL2; false when none.
bool set_common_type(DType &out, DType &a, DType &b);
// The type of expression n, emitting nothing: code, constants, scopes and
// frame slots written meanwhile are forgotten. A raised error (levels 1 to
// 3) becomes a recorded compile error and an empty result.
DType get_expr_dtype(Compiler *c, Node *n);
// The same, and every error of the trial is dropped.
DType get_expr_dtype0(Compiler *c, Node *n);
// The descriptor of a type id as the compiler looks it up: bit 15 of ids up
// to 65535 cleared, built-in ids, REF CURSOR, arrays of built-in elements,
// user-defined types above 1013; null otherwise.
TType *pl_type_by_id(int32_t id);
