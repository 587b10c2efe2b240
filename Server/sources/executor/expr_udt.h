// The evaluation of the expression nodes over user-defined type values:
// constructors (903), attributes (920), collection elements (922, 924,
// 925) and the PL value of a flat form (947). The values' own operations
// come from the PL layer through the type layer's value calls.
#pragma once

#include "types/zpvar.h"

struct Eval;
struct MemCtx;

// Evaluates e (one of the tags above) into result; false for another tag.
bool eval_udt_node(Eval *e, ZPVar *result, char *ws);

// Contract: e, a default object constructor whose arguments are all
// constants, is built once now in ctx and lends that value to every
// evaluation; true when folded. For readers only (a comparison): a caller
// that could change the value in place must not fold it. A value that
// does not build is left unfolded (its error comes at evaluation).
bool fold_udt_constructor(MemCtx *ctx, Eval *e);
