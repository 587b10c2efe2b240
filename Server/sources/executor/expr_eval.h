// The evaluator of executable expressions for the node kinds built so far:
// the column of the row being processed (with its pseudo columns),
// constants, operator calls and AND. It is installed as compute_expr's
// evaluator (storage/expr_iface.h); other node kinds still raise 245.
#pragma once

#include "types/zpvar.h"

struct Eval;

// Evaluates e for the calling thread's current row into result; ws is the
// per-execution workspace of the plan e belongs to.
void exec_compute_expr(Eval *e, ZPVar *result, char *ws);
