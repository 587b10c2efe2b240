#include "storage/let_split_iface.h"

#include "frame/error.h"

Ftlet *split_ftlet(uint16_t, uint32_t, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Rtlet *split_rtlet(uint16_t, uint32_t, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void add_new_split_ftlet(Index *, int, uint32_t, Ftlet *, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void add_new_split_rtlet(Index *, int, uint32_t, Rtlet *, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
