// The argument and result helpers of the built-in handlers.
#include "pl/bldin_args.h"

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/memctx.h"
#include "frame/error.h"
#include "frame/session_state.h"
#include "frame/thd.h"

uint8_t *bldin_out_reserve(ZPVar *r, uint32_t n) {
  // An owned object must be released before the value field is overwritten below, since var_clear
  // needs the cell still intact to find it.
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  if (n <= 8) {
    // Zeroing all eight bytes keeps the unused tail zero when the caller writes fewer.
    r->val.i8 = 0;
    return reinterpret_cast<uint8_t *>(r->val.bytes);
  }
  if (!r->buf) {
    r->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
    r->cap = n + 1;
  } else if (r->cap < n + 1) {
    // A first result of 10 bytes gets a capacity of 11; a later one of 20 needs 21, so the buffer
    // grows to 41.
    const uint32_t cap = 2 * n + 1;
    // The buffer grows in the context that owns it, which need not be the current one. It may
    // move, so val.ptr is set only in bldin_out_done.
    r->buf = static_cast<char *>(mc_realloc(mc_owner(r->buf), r->buf, cap));
    r->cap = cap;
  }
  return reinterpret_cast<uint8_t *>(r->buf);
}

void bldin_out_done(ZPVar *r, const uint8_t *p, uint32_t n) {
  if (n <= 8) {
    // The bytes lie elsewhere when the caller reserved more than it used: reserve 20, write 5, and
    // they sit in r->buf. Going through the zeroed tmp clears the other three.
    if (p != reinterpret_cast<const uint8_t *>(r->val.bytes)) {
      uint8_t tmp[8] = {0};
      if (n) std::memcpy(tmp, p, n);
      std::memcpy(r->val.bytes, tmp, 8);
    }
    r->flags = static_cast<uint8_t>(r->flags & ~(VAR_BYPTR | VAR_OBJECT));
  } else {
    // The terminator fits because the reserve step allocates at least n + 1 bytes; len does not
    // count it.
    r->buf[n] = 0;
    r->val.ptr = r->buf;
    r->flags = static_cast<uint8_t>((r->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  r->len = n;
  r->flags |= VAR_NOTNULL;
}

void bldin_out_bytes(ZPVar *r, const void *p, uint32_t n) {
  uint8_t *d = bldin_out_reserve(r, n);
  if (n) std::memmove(d, p, n);
  bldin_out_done(r, d, n);
}

void bldin_out_view(ZPVar *r, const uint8_t *p, uint32_t n) {
  if (n <= 8) {
    bldin_out_bytes(r, p, n);
    return;
  }
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  r->val.ptr = const_cast<uint8_t *>(p);
  r->len = n;
  r->flags = static_cast<uint8_t>((r->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
}

namespace {
// Requires n of at most 8, the size of the value field.
void out_fixed(ZPVar *r, const void *p, uint32_t n) {
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  r->val.i8 = 0;
  std::memcpy(r->val.bytes, p, n);
  r->len = n;
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}
}  // namespace

void bldin_out_i4(ZPVar *r, int32_t x) { out_fixed(r, &x, 4); }
void bldin_out_i8(ZPVar *r, int64_t x) { out_fixed(r, &x, 8); }
void bldin_out_bool(ZPVar *r, bool b) {
  const uint8_t v = b ? 1 : 0;
  out_fixed(r, &v, 1);
}
void bldin_out_f8(ZPVar *r, double x) { out_fixed(r, &x, 8); }
void bldin_out_f4(ZPVar *r, float x) { out_fixed(r, &x, 4); }

char *bldin_utf8_arg(SysFuncArgs *a, int i) {
  if (bldin_null(a, i)) return nullptr;
  const ZPVar *v = bldin_arg(a, i);
  if (v->len == 0) {
    // strconv would read a zero length as a NUL-terminated source.
    char *e = static_cast<char *>(mc_alloc(curr_mem(), 1));
    e[0] = 0;
    return e;
  }
  const Thd *t = curr_thd();
  // Argument values are held in the working (the database's) set.
  const CharSet *from = t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
  int n = 0;
  return strconv(curr_mem(), from, &zp_charset_utf8_general_ci, var_data(v), static_cast<int>(v->len), &n);
}

int32_t bldin_session_user() {
  const Thd *t = curr_thd();
  return t->conn != nullptr ? t->conn->user_id : t->user_id;
}

void bldin_need_sysdba() {
  // The database is tested first, so a session failing both checks gets 188.
  if (curr_thd()->db_id != 1) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
  if (bldin_session_user() != 1) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}
