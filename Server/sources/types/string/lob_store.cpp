// The LOB store calls before the table layer installs its own, and the
// loading of a descriptor's bytes: see lob_store.h.
#include "types/string/lob_store.h"

#include "frame/error.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

namespace {

void no_open_lob(LobCtl *, int64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int64_t no_read_lob(LobCtl *, int64_t, void *, int64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

LobStoreCalls lob_store_calls = {no_open_lob, no_read_lob};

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
