// Stand-in of expression evaluation (see expr_iface.h).
#include "storage/expr_iface.h"

#include "frame/error.h"

// Forwards evaluation through replaceable function pointers, so this code links without the
// executor.
ComputeExprFn compute_expr_fn = nullptr;
// One per thread, so concurrent filters keep separate rows; null in a new thread.
thread_local const char *curr_index_row = nullptr;

void compute_expr(Eval *e, ZPVar *result, char *workspace) {
  if (!compute_expr_fn) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  compute_expr_fn(e, result, workspace);
}

ComputeKeyExprFn compute_key_expr_fn = nullptr;

void compute_key_expr(Eval *e, Record *rec, const char *body, ZPVar *result) {
  // Checked separately from compute_expr_fn: installing one evaluator does not enable the other.
  if (!compute_key_expr_fn) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  compute_key_expr_fn(e, rec, body, result);
}
