// Stand-in of the LOB store until the table layer is part of the build: the
// bitmap of a new LOB store cannot be formatted, so it is refused.
#include "storage/lob_iface.h"

#include "frame/error.h"

namespace {

void store_open_lob(LobCtl *, int64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

int64_t store_read_lob(LobCtl *, int64_t, void *, int64_t) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}

}  // namespace

void install_lob_store_calls() {
  lob_store_calls.open = store_open_lob;
  lob_store_calls.read = store_read_lob;
}

namespace {
[[maybe_unused]] const bool lob_store_calls_installed = (install_lob_store_calls(), true);
}  // namespace

int loblet_init_bmp(Store *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}
