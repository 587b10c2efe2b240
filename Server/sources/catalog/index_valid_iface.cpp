/*
 * Both calls end in zp_raise, so callers never get a result.
 */
#include "catalog/index_valid_iface.h"

#include "frame/error.h"

void set_index_valid(int, int, int8_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

int get_index_table_oid(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
