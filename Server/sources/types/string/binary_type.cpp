// The BINARY type module: descriptor, client output, import, literal text,
// restore and the text-to-BINARY cast.
#include "types/string/binary_type.h"

#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

// Provides the BINARY type: its descriptor, the slots that send, import, restore and print its
// values, and the conversion from hexadecimal text. Values up to 8 bytes live inside the cell and
// longer ones in its buffer; var_alloc_result picks the form and returns the place to write, and
// var_shrink_result can cut the length afterwards. make_type_binary puts the slots into a
// descriptor.
char *var_alloc_result(ZPVar *v, uint32_t n) {
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
  char *p;
  if (n <= 8) {
    // Zeroes the unused tail. A buffer the cell already has stays attached for a later long
    // result.
    v->val.i8 = 0;
    v->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
    p = v->val.bytes;
  } else {
    if (!v->buf) {
      v->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      v->cap = n + 1;
    } else if (v->cap < n + 1) {
      // Grows to about twice the need within the buffer's own memory context: 20 bytes over a
      // capacity of 11 give 41.
      uint32_t cap = 2 * n + 1;
      v->buf = static_cast<char *>(mc_realloc(mc_owner(v->buf), v->buf, cap));
      v->cap = cap;
    }
    v->buf[n] = 0;
    v->val.ptr = v->buf;
    v->flags = static_cast<uint8_t>((v->flags & ~VAR_OBJECT) | VAR_BYPTR);
    p = v->buf;
  }
  v->len = n;
  v->flags |= VAR_NOTNULL;
  return p;
}

void var_shrink_result(ZPVar *v, uint32_t n) {
  if (n >= v->len) return;
  if ((v->flags & VAR_BYPTR) && n <= 8) {
    // A long value cut to 8 bytes or fewer must move into the cell; tmp supplies the zero padding
    // and lets the pointer be read before it is overwritten.
    char tmp[8] = {0};
    std::memcpy(tmp, v->val.ptr, n);
    std::memcpy(v->val.bytes, tmp, 8);
    v->flags &= static_cast<uint8_t>(~VAR_BYPTR);
  } else if (v->flags & VAR_BYPTR) {
    static_cast<char *>(v->val.ptr)[n] = 0;
  } else {
    // Clears the dropped bytes, keeping the tail of an inline value zero.
    std::memset(v->val.bytes + n, 0, 8 - n);
  }
  v->len = n;
}

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int hex_digit_or_93(unsigned char c) {
  int d = hex_digit(c);
  if (d < 0) zp_raise(ZP_ERROR, ERR_HEX_STR);
  return d;
}

}  // namespace

void hex_to_raw(const char *text, int len, char *out) {
  int o = (len + 1) / 2;
  int i = len;
  // Pairs are taken from the right, so an odd digit count leaves the first digit alone as a low
  // half: "ABC" writes BC, then 0A.
  while (i >= 2) {
    int lo = hex_digit_or_93(static_cast<unsigned char>(text[i - 1]));
    int hi = hex_digit_or_93(static_cast<unsigned char>(text[i - 2]));
    out[--o] = static_cast<char>(hi << 4 | lo);
    i -= 2;
  }
  if (i == 1) out[--o] = static_cast<char>(hex_digit_or_93(static_cast<unsigned char>(text[0])));
}

void raw_to_hex(const char *bytes, int len, char *out, bool upper) {
  const char *dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = 0; i < len; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = dig[b >> 4];
    out[2 * i + 1] = dig[b & 15];
  }
}

// ---- slots --------------------------------------------------------------------

void binary_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    // A NULL sends length 0 and nothing more, the same as an empty value.
    send_len(dbc, 0);
    return;
  }
  send_len(dbc, v->len);
  if (v->len) dbc_send(dbc, var_data(v), static_cast<int>(v->len));
}

void str_to_bin(ZPVar *text, int, ZPVar *out) {
  if (var_is_null(text)) {
    var_set_null(out);
    return;
  }
  int len = static_cast<int>(text->len);
  // The source may be the result cell itself: decode from a copy.
  char *src = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 1));
  std::memcpy(src, var_data(text), static_cast<size_t>(len));
  // Rounded up, so that an unpaired first digit gets its own byte.
  char *p = var_alloc_result(out, static_cast<uint32_t>((len + 1) / 2));
  hex_to_raw(src, len, p);
  mc_free(src);
}

void bin_in(ZPVar *text, int n, ZPVar *out) { str_to_bin(text, n, out); }

void bin_out(ZPVar *, int, ZPVar *out) { var_set_null(out); }

void binary_import(const char *data, int, int len, int, ZPVar *out) {
  // An import without bytes becomes NULL, whereas binary_restore passes such a length on as zero
  // bytes.
  if (len <= 0) {
    var_set_null(out);
    return;
  }
  var_set_bytes(out, data, static_cast<uint32_t>(len));
}

void binary_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  var_set_bytes(out, bytes, len > 0 ? static_cast<uint32_t>(len) : 0);
}

void binary_modify(XString *out, const char **cursor, int len) {
  if (len < 0) len = 0;
  size_t n = static_cast<size_t>(len);
  // Ten characters of prefix, two digits per byte, two closing characters and the terminator make
  // 2n + 13.
  char *text = static_cast<char *>(mc_alloc(curr_mem(), 2 * n + 13));
  std::memcpy(text, "HEXTORAW('", 10);
  raw_to_hex(*cursor, len, text + 10, true);
  // Three bytes are copied to include the terminator, which the append below relies on. Bytes 01
  // FF give HEXTORAW('01FF').
  std::memcpy(text + 10 + 2 * n, "')", 3);
  *out += text;
  mc_free(text);
  *cursor += len;
}

TType *make_type_binary() {
  MemCtx *ctx = &cata_mem.head;
  // Zeroed memory leaves the slots not assigned below null.
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "BINARY");
  t->type_id = TID_BIN;
  t->fixed_size = -1;
  t->output = binary_output;
  t->in = bin_in;
  t->out = bin_out;
  t->import = binary_import;
  t->modify = binary_modify;
  t->restore = binary_restore;
  return t;
}
