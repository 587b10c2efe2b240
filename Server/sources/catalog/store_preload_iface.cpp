// Stand-in of the store preload; see store_preload_iface.h.
#include "catalog/store_preload_iface.h"

#include "frame/error.h"

void preload_stores(uint16_t, const uint32_t *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
