// The BIT and VARBIT type modules: descriptors, compare order, client
// output, import, literal text and restore.
#include "types/bits/bit_type.h"

#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/string/binary_type.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "types/zpvar.h"

void bit_write_text(const char *v, char *out) {
  const uint64_t n = bit_count(v);
  const unsigned char *d = bit_data(v);
  for (uint64_t i = 0; i < n; ++i) out[i] = bit_get(d, n, i) ? '1' : '0';
}

void bit_check_text(const char *text, uint64_t len) {
  for (uint64_t i = 0; i < len; ++i)
    if (text[i] != '0' && text[i] != '1') zp_raise(ZP_ERROR, ERR_BIT_STR);
}

char *bit_alloc_value(ZPVar *out, uint64_t n) {
  if (n > UINT32_MAX) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  const uint64_t len = bit_value_len(n);
  char *p = var_alloc_result(out, static_cast<uint32_t>(len));
  std::memset(p, 0, len);
  bit_put_count(p, static_cast<uint32_t>(n));
  return p;
}

void bit_fit_data(const unsigned char *src, uint64_t m, unsigned char *dst, uint64_t n) {
  const uint64_t sdb = bit_data_bytes(m), ddb = bit_data_bytes(n);
  // Byte j counted from the end of the source, zero outside it.
  auto at = [&](uint64_t j, bool in) -> unsigned { return in && j < sdb ? src[sdb - 1 - j] : 0u; };
  if (n >= m) {
    // Shift the number left by n - m bits: the source bits come first.
    const uint64_t s = n - m, sb = s / 8;
    const unsigned r = static_cast<unsigned>(s % 8);
    for (uint64_t j = 0; j < ddb; ++j) {
      unsigned v = at(j - sb, j >= sb) << r;
      if (r) v |= at(j - sb - 1, j >= sb + 1) >> (8 - r);
      dst[ddb - 1 - j] = static_cast<unsigned char>(v);
    }
  } else {
    // Shift the number right by m - n bits: the first n bits stay.
    const uint64_t s = m - n, sb = s / 8;
    const unsigned r = static_cast<unsigned>(s % 8);
    for (uint64_t j = 0; j < ddb; ++j) {
      unsigned v = at(j + sb, true) >> r;
      if (r) v |= at(j + sb + 1, true) << (8 - r);
      dst[ddb - 1 - j] = static_cast<unsigned char>(v);
    }
  }
  if (ddb) dst[0] = static_cast<unsigned char>(dst[0] & bit_head_mask(n));
}

// Contract: values order as unsigned binary numbers; equal numbers order by
// bit count, the shorter first; the empty string is below every other value
// and NULL (a null pointer) after every value.
int bit_cmp(const char *a, int alen, const char *b, int blen) {
  if (a == nullptr) return b == nullptr ? 0 : 1;
  if (b == nullptr) return -1;
  const int64_t da = alen - static_cast<int64_t>(BIT_HDR), db = blen - static_cast<int64_t>(BIT_HDR);
  const unsigned char *pa = bit_data(a), *pb = bit_data(b);
  if (da != db) {
    if (da <= 0) return -1;
    if (db <= 0) return 1;
    const bool a_longer = da > db;
    const unsigned char *lp = a_longer ? pa : pb;
    const int64_t extra = a_longer ? da - db : db - da;
    for (int64_t i = 0; i < extra; ++i)
      if (lp[i]) return a_longer ? 1 : -1;
    if (a_longer) pa += extra;
    else pb += extra;
  }
  const int64_t common = da < db ? da : db;
  if (common > 0) {
    const int c = std::memcmp(pa, pb, static_cast<size_t>(common));
    if (c) return c;
  }
  const uint32_t na = bit_count(a), nb = bit_count(b);
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Contract: NULL and a zero-length cell send 4 zero bytes. The binary form
// sends the value's byte length and its bytes, count field included; the
// text form (RESULT=CHAR) sends the BIT-to-text conversion with no length,
// up to its first zero byte; an empty text is sent as one zero byte.
void bit_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v) || v->len == 0) {
    send_len(dbc, 0);
    return;
  }
  if (!dbc->result_char) {
    send_len(dbc, v->len);
    dbc_send(dbc, var_data(v), static_cast<int>(v->len));
    return;
  }
  ZPVar text{};
  bit_to_char(v, -1, &text);
  const char *p = var_data(&text);
  const uint32_t n = var_is_null(&text) ? 0 : static_cast<uint32_t>(strnlen(p, text.len));
  if (n == 0) {
    // An empty text goes out as CHAR sends it (one zero byte), since a
    // zero length would read as NULL.
    static const char empty[5] = {0, 0, 0, 1, 0};
    dbc_send(dbc, empty, 5);
  } else {
    send_len(dbc, n);
    dbc_send(dbc, p, static_cast<int>(n));
  }
  var_free(&text);
}

void bit_in(ZPVar *text, int n, ZPVar *out) { str_to_bit(text, n, out); }

void bit_out(ZPVar *v, int n, ZPVar *out) { bit_to_char(v, n, out); }

// Contract: a text of len > 0 characters becomes a value of len bits,
// whatever the column's length (the table layer fits it); an empty text is
// NULL; any character but "0" and "1" raises 1368.
void bit_import(const char *text, int, int len, int, ZPVar *out) {
  if (len <= 0) {
    var_set_null(out);
    return;
  }
  const uint64_t t = static_cast<uint64_t>(len);
  bit_check_text(text, t);
  unsigned char *d = bit_data(bit_alloc_value(out, t));
  for (uint64_t i = 0; i < t; ++i)
    if (text[i] == '1') bit_set(d, t, i);
}

// Contract: appends b'<bits>' for the stored value of len bytes at the
// cursor and advances the cursor by len; a stored value whose count and
// length disagree raises 71 rather than being read past its end.
void bit_modify(XString *out, const char **cursor, int len) {
  const char *v = *cursor;
  bit_check_value(v, len < 0 ? 0 : static_cast<uint64_t>(len));
  const uint64_t n = bit_count(v);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), n + 4));
  text[0] = 'b';
  text[1] = '\'';
  if (n) bit_write_text(v, text + 2);
  text[n + 2] = '\'';
  text[n + 3] = 0;
  *out += text;
  mc_free(text);
  *cursor += len;
}

// Contract: the stored bytes are the value, checked before use (raises 71
// when the count and the byte length disagree or padding bits are set).
void bit_restore(const char *src, ZPVar *out, int len, const CharSet *) {
  bit_check_value(src, len < 0 ? 0 : static_cast<uint64_t>(len));
  var_set_bytes(out, src, static_cast<uint32_t>(len));
}

namespace {

TType *make_bit_desc(const char *name, TypeID id, bool with_text_slots) {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, name);
  t->type_id = id;
  t->fixed_size = -1;
  t->compare = bit_cmp;
  t->output = bit_output;
  if (with_text_slots) {
    t->in = bit_in;
    t->out = bit_out;
  }
  t->import = bit_import;
  t->modify = bit_modify;
  t->restore = bit_restore;
  return t;
}

}  // namespace

TType *make_type_bit() { return make_bit_desc("BIT", TID_BIT, true); }
TType *make_type_varbit() { return make_bit_desc("VARBIT", TID_VARBIT, false); }
