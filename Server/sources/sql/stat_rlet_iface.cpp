// Stand-in: the remote let calls are not built, so a let on another node
// cannot be read.
#include "sql/stat_rlet_iface.h"

#include "frame/error.h"

void rlet_get_max_val(uint16_t, uint32_t, ZPVar *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void rlet_get_min_val(uint16_t, uint32_t, ZPVar *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
