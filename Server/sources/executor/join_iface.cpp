// Stand-in of the sub-query operator; see join_iface.h.
#include "executor/join_iface.h"

#include "frame/error.h"

// Passes the base the size of a bare OpState, so no per-execution fields of its own.
SubQry::SubQry(MemCtx *, Scan *c, double rows, bool local, uint16_t step, uint16_t step2)
    : Scan(TAG_SUB_QRY, sizeof(OpState)), child(c), rownum_stop(nullptr), one_node(local) {
  est_rows = rows;
  step_no = step;
  input_no = step2;
}

// Raises unconditionally, leaving the workspace unwritten.
void SubQry::init(char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
