// Stand-ins: see ftidx_iface.h.
#include "catalog/ftidx_iface.h"

#include "frame/error.h"

void build_rtree_index(Index *, Table *, bool, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void build_fullt_index(Index *, Table *, bool, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
