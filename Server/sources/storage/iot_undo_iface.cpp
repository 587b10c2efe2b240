// Stand-in of the iotlet undo items (see iot_undo_iface.h).
#include "storage/iot_undo_iface.h"

#include "frame/error.h"

uint64_t undo_reg_iot_insert(Store *, int, int, uint64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
