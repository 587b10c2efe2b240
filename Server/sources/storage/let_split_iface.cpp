#include "storage/let_split_iface.h"

#include "frame/error.h"

Ftlet *split_ftlet(uint16_t, uint32_t, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Rtlet *split_rtlet(uint16_t, uint32_t, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
