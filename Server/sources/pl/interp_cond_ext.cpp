// The instruction that lets a comparison under NOT stay unknown: JNULL2.
#include "pl/interp_run.h"

// JNULL2 target: when either of the two top values is NULL both are
// released and the run goes on at target; otherwise both stay for the
// compare-and-jump that follows.
void pl_op_jnull2(PlRun &r) {
  ZPVar *a = &r.stack[r.top - 2];
  ZPVar *b = &r.stack[r.top - 1];
  if (!var_is_null(a) && !var_is_null(b)) {
    r.ip += 2;
    return;
  }
  pl_release(b);
  pl_release(a);
  r.top -= 2;
  r.ip = r.code[r.ip + 1];
}
