#include "storage/let_split_iface.h"

#include "frame/error.h"

Rtlet *split_rtlet(uint16_t, uint32_t, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void add_new_split_rtlet(Index *, int, uint32_t, Rtlet *, GStore &, GStore &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
