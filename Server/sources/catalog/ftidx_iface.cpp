// The full-text index builder and the R-tree stand-in: see ftidx_iface.h.
#include "catalog/ftidx_iface.h"

#include "frame/error.h"

void (*ftidx_build_rows_hook)(Index *x, Table *t) = nullptr;

void build_rtree_index(Index *, Table *, bool, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

// Contract: every table row's words go in through the ordinary insertion,
// row by row (no bulk build over sorted word streams yet).
void build_fullt_index(Index *index, Table *table, bool online, int, int) {
  if (online || ftidx_build_rows_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ftidx_build_rows_hook(index, table);
}
