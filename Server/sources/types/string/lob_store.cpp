// The LOB store calls before the table layer installs its own, and the
// loading of a descriptor's bytes: see lob_store.h.
#include "types/string/lob_store.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

namespace {

void no_open_lob(LobCtl *, int64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int64_t no_read_lob(LobCtl *, int64_t, void *, int64_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

LobStoreCalls lob_store_calls = {no_open_lob, no_read_lob};

// Contract: a stored object is opened as a reader; length 0 makes the cell
// NULL, otherwise the whole object is read into the cell (in-line up to 8
// bytes, else into its owned buffer, grown as var_set_bytes grows it, with a
// 0 byte after the value). Returns the length put into the cell.
int64_t load_lob_data(const Blob *b, ZPVar *out) {
  if (blob_kind(b) == LOB_STORED) {
    LobCtl ctl{};
    open_lob(&ctl, b->ref.lob_id, 0);
    if (ctl.len == 0) {
      var_set_null(out);
      return 0;
    }
    uint32_t n = ctl.len;
    if (n <= 8) {
      char small[8];
      int64_t got = read_lob(&ctl, 0, small, n);
      var_set_bytes(out, small, static_cast<uint32_t>(got));
      return got;
    }
    // Read straight into the cell's buffer: a large object is not copied twice.
    if (out->flags2 & VAR2_OWNS_OBJ) var_clear(out);
    if (!out->buf) {
      out->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      out->cap = n + 1;
    } else if (out->cap < n + 1) {
      uint32_t cap = 2 * n + 1;
      out->buf = static_cast<char *>(mc_realloc(mc_owner(out->buf), out->buf, cap));
      out->cap = cap;
    }
    int64_t got = read_lob(&ctl, 0, out->buf, n);
    if (got <= 8) {
      // A short read of a broken object: keep the cell's in-line form.
      char small[8];
      std::memcpy(small, out->buf, static_cast<size_t>(got));
      var_set_bytes(out, small, static_cast<uint32_t>(got));
      return got;
    }
    out->buf[got] = 0;
    out->val.ptr = out->buf;
    out->flags = static_cast<uint8_t>((out->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
    out->len = static_cast<uint32_t>(got);
    return got;
  }
  const char *p = blob_bytes(b);
  if (!p) {
    var_set_null(out);
    return 0;
  }
  var_set_bytes(out, p, b->len);
  return b->len;
}
