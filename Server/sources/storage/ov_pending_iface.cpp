// Stand-in of the overflow store's chain operations until the overflow
// module joins the build: each refuses as not supported before anything
// changes. The module's own ov_store.cpp takes the place of this file.
#include "frame/error.h"
#include "storage/ov_store.h"

int64_t insert_ov(Store *, char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int replace_ov(Store *, Buffer *, Buffer *, int64_t, char *, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int copy_ov_data(Store *, int64_t, char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint64_t xlog_reg_insert_ov(uint64_t, uint32_t, uint32_t, int16_t, int16_t, const void *, int) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
