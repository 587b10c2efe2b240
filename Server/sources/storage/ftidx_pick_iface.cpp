// The data-picking service of the full-text bulk build: see
// ftidx_pick_iface.h.
#include "storage/ftidx_pick_iface.h"

#include "frame/error.h"

RpcPipe *rpc_pick_ftidx_data(uint16_t, int, const int16_t *, int, bool, const char *, int, XVector<Tablet> &, int, int,
                             void *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

bool ftidx_pick_served() { return false; }
