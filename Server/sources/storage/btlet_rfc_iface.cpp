// Stand-in of the remote B-tree let checks: without the node messaging a
// call to another node fails as for a dead node (1125); no count and no
// key is made up.
#include "storage/btlet_rfc_iface.h"

#include "frame/error.h"

int rfc_check_btlet(uint16_t, uint32_t, const uint16_t *, int) { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }
void rfc_btlet_get_min_val(uint16_t, uint32_t, ZPVar *, int) { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }
void rfc_btlet_get_max_val(uint16_t, uint32_t, ZPVar *, int) { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }
