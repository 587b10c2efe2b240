/*
 * Refuses the three trigger calls with ERR_NO_SUPPORT, before any list or row changes.
 */
#include "catalog/trig_pack_iface.h"

#include "frame/error.h"

ObjInfo get_trig_obj_info(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void close_trigger(ZPDBObj *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void open_trigger(ZPDBObj *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

