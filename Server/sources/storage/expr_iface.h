// Evaluation of executable expressions as the storage searches use it. The
// executor's expressions are not built yet: until it installs its
// evaluator, compute_expr raises error 245 (not supported).
#pragma once

#include "types/zpvar.h"

struct Eval;

typedef void (*ComputeExprFn)(Eval *e, ZPVar *result, char *workspace);
// The installed evaluator; null until the executor installs one.
extern ComputeExprFn compute_expr_fn;
// Evaluates e into the caller-zeroed result cell.
void compute_expr(Eval *e, ZPVar *result, char *workspace);
// The index row under test, read by the index column references of a filter.
extern thread_local const char *curr_index_row;
