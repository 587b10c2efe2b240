// Stand-in of the LOB store until the table layer is part of the build: the
// bitmap of a new LOB store cannot be formatted, so it is refused.
#include "storage/lob_iface.h"

#include "frame/error.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

void open_lob(LobCtl *, int64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

int64_t read_lob(LobCtl *, int64_t, void *, int64_t) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}

int64_t load_lob_data(const Blob *b, ZPVar *out) {
  if (blob_kind(b) == LOB_STORED) {
    LobCtl ctl{};
    open_lob(&ctl, b->ref.lob_id, 0);
    return 0;
  }
  const char *p = blob_bytes(b);
  if (!p) {
    var_set_null(out);
    return 0;
  }
  var_set_bytes(out, p, b->len);
  return b->len;
}

int loblet_init_bmp(Store *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}
