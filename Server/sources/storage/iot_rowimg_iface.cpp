// Stand-ins of the stored index-organised row operations: see
// iot_rowimg_iface.h.
#include "storage/iot_rowimg_iface.h"

#include "frame/error.h"

// Every function raises ERR_NO_SUPPORT without reading its arguments, and the int ones have no
// return statement, so they rely on zp_raise never coming back.
int delete_iot_row(Store *, short, short, uint64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int update_iot_row(Store *, short, short, uint64_t, Record *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void copy_ai_brow(Store *, short, short, uint64_t, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void copy_vi_brow(Store *, short, short, uint64_t, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Raises instead of returning a code, so no caller can take an unchecked key for a checked one.
int iot_check_ukey(Store *, const Key *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int iot_check_fkey(Store *, const Key *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
