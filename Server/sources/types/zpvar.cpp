// Writing value cells: inline values, the owned buffer and object values.
#include "types/zpvar.h"

#include <cstring>

#include "frame/memctx.h"
#include "types/var_obj.h"

void var_set_bytes(ZPVar *v, const void *p, uint32_t n) {
  // Overwriting a value the cell owns as an object frees that object.
  if (v->flags2 & VAR2_OWNS_OBJ) {
    void *obj = v->val.ptr;
    v->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
    if (obj) var_free_obj(static_cast<PlsObj *>(obj));
  }
  if (n <= 8) {
    // All eight bytes are zeroed first, so a 3-byte value is followed by five zero bytes. Length 0
    // is still a value: the cell is marked not null below.
    v->val.i8 = 0;
    if (n) std::memcpy(v->val.bytes, p, n);
    v->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
  } else {
    if (!v->buf) {
      v->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      v->cap = n + 1;
    } else if (v->cap < n + 1) {
      // Doubling saves repeated growth: for 100 bytes a new buffer gets 101, a buffer that is too
      // small grows to 201. The reallocation uses the context that owns the buffer, which may
      // differ from the current one.
      uint32_t cap = 2 * n + 1;
      v->buf = static_cast<char *>(mc_realloc(mc_owner(v->buf), v->buf, cap));
      v->cap = cap;
    }
    // The source may lie inside the buffer itself (a value moved within it).
    std::memmove(v->buf, p, n);
    v->buf[n] = 0;
    v->val.ptr = v->buf;
    v->flags = static_cast<uint8_t>((v->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  v->len = n;
  v->flags |= VAR_NOTNULL;
}

void var_set_text(ZPVar *v, const char *s) {
  if (!s) {
    var_set_null(v);
    return;
  }
  var_set_bytes(v, s, static_cast<uint32_t>(std::strlen(s)));
}

void var_clear(ZPVar *v) {
  // The object goes first, because the flags wiped below are the record of who owns it.
  if ((v->flags2 & VAR2_OWNS_OBJ) && v->val.ptr) var_free_obj(static_cast<PlsObj *>(v->val.ptr));
  v->len = 0;
  v->flags = 0;
  v->flags2 = 0;
  v->val.i8 = 0;
}

void var_free(ZPVar *v) {
  var_clear(v);
  if (v->buf) mc_free(v->buf);
  v->buf = nullptr;
  v->cap = 0;
}

void var_copy(ZPVar *dst, const ZPVar *src) {
  if (dst == src) return;
  if (src->flags & VAR_OBJECT) {
    // Cloned before dst is freed, in case both cells refer to the same object.
    void *obj = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(src->val.ptr));
    var_free(dst);
    dst->len = src->len;
    dst->val.ptr = obj;
    dst->flags2 = VAR2_OWNS_OBJ;
    dst->flags = VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL;
    return;
  }
  if (dst->flags2 & VAR2_OWNS_OBJ) var_clear(dst);
  if (var_is_null(src)) {
    var_set_null(dst);
    return;
  }
  var_set_bytes(dst, var_data(src), src->len);
  // Takes over the null and object flags but leaves VAR_BYPTR as var_set_bytes set it, since that
  // flag describes where dst itself keeps the bytes.
  dst->flags = static_cast<uint8_t>((dst->flags & ~(VAR_NOTNULL | VAR_OBJECT)) |
                                    (src->flags & (VAR_NOTNULL | VAR_OBJECT)));
}

void var_move(ZPVar *dst, ZPVar *src) {
  if (dst == src) return;
  if (dst->buf && dst->buf != src->buf) var_free(dst);
  else if (dst->flags2 & VAR2_OWNS_OBJ) var_clear(dst);
  std::memcpy(static_cast<void *>(dst), src, sizeof(ZPVar));
  // After the raw copy both cells name the same buffer and object. Ownership is taken from src so
  // that they are released once.
  src->buf = nullptr;
  src->cap = 0;
  src->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
}
