// Evaluation of executable expressions as the storage searches and index
// rows use it, through evaluators the executor installs at start-up; until
// then compute_expr and compute_key_expr raise error 245 (not supported).
#pragma once

#include "types/zpvar.h"

struct Eval;
struct Record;

typedef void (*ComputeExprFn)(Eval *e, ZPVar *result, char *workspace);
// The installed evaluator; null until the executor installs one.
extern ComputeExprFn compute_expr_fn;
// Evaluates e into the caller-zeroed result cell.
void compute_expr(Eval *e, ZPVar *result, char *workspace);
// Evaluates an index's key expression over one table row, given as values
// (rec) or as a serialised row body (body, an SRow): the executor publishes
// the row in the thread's current-row slots for the evaluation and restores
// them afterwards; result is caller-zeroed. Null until the executor installs
// it; compute_key_expr then raises 245.
typedef void (*ComputeKeyExprFn)(Eval *e, Record *rec, const char *body, ZPVar *result);
extern ComputeKeyExprFn compute_key_expr_fn;
void compute_key_expr(Eval *e, Record *rec, const char *body, ZPVar *result);
// The index row under test, read by the index column references of a filter.
extern thread_local const char *curr_index_row;
