// The casts into and out of BIT and VARBIT: between the two, from and to
// CHAR and from and to BINARY. In the MYSQL compatible mode a bit string
// read from or written as text stands for raw bytes.
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/bits/bit_type.h"
#include "types/cast_funcs.h"
#include "types/string/binary_type.h"
#include "types/zpvar.h"

namespace zp_bits {

constexpr int kMysqlMode = 2;

bool mysql_mode() {
  Thd *t = curr_thd();
  return t != nullptr && t->conn != nullptr && t->conn->compat_mode == kMysqlMode;
}

const CharSet *db_charset() {
  Thd *t = curr_thd();
  return t != nullptr && t->conn != nullptr ? t->conn->db_charset : nullptr;
}

// A private copy of a cell's bytes, since the result cell may be the source.
char *copy_bytes(const ZPVar *v) {
  char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(v->len) + 1));
  std::memcpy(p, var_data(v), v->len);
  p[v->len] = 0;
  return p;
}

// Significant bit count of t bytes read as one big-endian unsigned number;
// first is set to the index of the first non-zero byte (t when none).
uint64_t significant_bits(const unsigned char *p, uint64_t t, uint64_t *first) {
  uint64_t i = 0;
  while (i < t && p[i] == 0) ++i;
  *first = i;
  if (i == t) return 0;
  unsigned z = 0;
  for (unsigned b = 0x80; !(p[i] & b); b >>= 1) ++z;
  return (t - i) * 8 - z;
}

// The n-bit value holding the number of the bytes p[first .. t) right-aligned
// (the caller has checked that it fits).
void number_to_bits(const unsigned char *p, uint64_t t, uint64_t first, uint64_t n, ZPVar *dst) {
  unsigned char *d = bit_data(bit_alloc_value(dst, n));
  const uint64_t db = bit_data_bytes(n), k = t - first;
  std::memcpy(d + (db - k), p + first, k);
}

// Copies the source value fitted to n bits (n bits exactly).
void fit_bits(const ZPVar *src, uint64_t n, ZPVar *dst) {
  char *s = copy_bytes(src);
  const uint64_t m = bit_count(s);
  bit_fit_data(bit_data(s), m, bit_data(bit_alloc_value(dst, n)), n);
  mc_free(s);
}

void copy_value(const ZPVar *src, ZPVar *dst) {
  if (src == dst) return;
  var_set_bytes(dst, var_data(src), src->len);
}

}  // namespace zp_bits

using namespace zp_bits;

// Contract: n < 0 or n equal to the source's bit count keeps the value; a
// longer n appends zero bits, a shorter one keeps the first n bits.
void bit_to_bit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint32_t m = bit_count(var_data(src));
  if (n < 0 || static_cast<uint32_t>(n) == m) return copy_value(src, dst);
  fit_bits(src, static_cast<uint64_t>(n), dst);
}

// Contract: n < 0 or n at least the source's bit count keeps the value
// (never padded); a shorter n keeps the first n bits.
void varbit_to_varbit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint32_t m = bit_count(var_data(src));
  if (n < 0 || static_cast<uint32_t>(n) >= m) return copy_value(src, dst);
  fit_bits(src, static_cast<uint64_t>(n), dst);
}

void varbit_to_bit(ZPVar *src, int n, ZPVar *dst) { bit_to_bit(src, n, dst); }
void bit_to_varbit(ZPVar *src, int n, ZPVar *dst) { varbit_to_varbit(src, n, dst); }

// Contract: normal mode gives the "0"/"1" text, cut to n characters or
// padded with blanks to n (n < 0: the whole text). MYSQL mode gives the data
// bytes as text of the database character set, cut to their first n
// characters when n > 0; no blanks are added.
void bit_to_char(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  char *s = copy_bytes(src);
  const uint64_t m = bit_count(s);
  if (mysql_mode()) {
    const char *d = s + BIT_HDR;
    uint64_t k = bit_data_bytes(m);
    const CharSet *cs = db_charset();
    if (n > 0 && cs != nullptr && cs->charset_ops != nullptr) {
      const size_t chars = cs->charset_ops->numchars(cs, d, d + k);
      if (chars > static_cast<size_t>(n)) k = cs->charset_ops->charpos(cs, d, d + k, static_cast<size_t>(n));
    } else if (n > 0 && k > static_cast<uint64_t>(n)) {
      k = static_cast<uint64_t>(n);
    }
    char *p = var_alloc_result(dst, static_cast<uint32_t>(k));
    std::memcpy(p, d, k);
  } else {
    const uint64_t len = n < 0 ? m : static_cast<uint64_t>(n);
    char *p = var_alloc_result(dst, static_cast<uint32_t>(len));
    char *text = static_cast<char *>(mc_alloc(curr_mem(), m + 1));
    bit_write_text(s, text);
    const uint64_t keep = len < m ? len : m;
    std::memcpy(p, text, keep);
    std::memset(p + keep, ' ', len - keep);
    mc_free(text);
  }
  mc_free(s);
}

void varbit_to_char(ZPVar *src, int n, ZPVar *dst) { bit_to_char(src, n, dst); }

// Contract: the data bytes without the count field, cut to n bytes or
// padded with zero bytes to n (n < 0: all of them).
void bit_to_bin(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  char *s = copy_bytes(src);
  const uint64_t dc = bit_data_bytes(bit_count(s));
  const uint64_t len = n < 0 ? dc : static_cast<uint64_t>(n);
  char *p = var_alloc_result(dst, static_cast<uint32_t>(len));
  const uint64_t keep = len < dc ? len : dc;
  std::memcpy(p, s + BIT_HDR, keep);
  std::memset(p + keep, 0, len - keep);
  mc_free(s);
}

void varbit_to_bin(ZPVar *src, int n, ZPVar *dst) { bit_to_bin(src, n, dst); }

// Contract: b bytes are 8b bits forming the same number; a longer n puts
// zero bits in front, a shorter one raises 963.
void bin_to_bit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint64_t b = src->len, m = 8 * b;
  if (n >= 0 && static_cast<uint64_t>(n) < m) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  const uint64_t bits = n < 0 ? m : static_cast<uint64_t>(n);
  char *s = copy_bytes(src);
  number_to_bits(reinterpret_cast<unsigned char *>(s), b, 0, bits, dst);
  mc_free(s);
}

// Contract: b bytes are 8b bits unchanged; n >= 0 below 8b raises 963.
void bin_to_varbit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint64_t b = src->len, m = 8 * b;
  if (n >= 0 && static_cast<uint64_t>(n) < m) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  char *s = copy_bytes(src);
  number_to_bits(reinterpret_cast<unsigned char *>(s), b, 0, m, dst);
  mc_free(s);
}

// Contract: n < 0 stands for 60000 bits. Normal mode: every character must
// be "0" or "1" (raises 1368), then the first n bits, zero bits appended
// when the text is shorter. MYSQL mode: the bytes are one big-endian number
// right-aligned in n bits; more significant bits than n raise 963.
void str_to_bit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint64_t bits = n < 0 ? BIT_TEXT_MAX : static_cast<uint64_t>(n);
  char *s = copy_bytes(src);
  const uint64_t t = src->len;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  if (mysql_mode()) {
    uint64_t first = 0;
    if (significant_bits(u, t, &first) > bits) {
      mc_free(s);
      zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
    }
    // The significant bytes fit in the n-bit value; leading zero bytes beyond
    // its data bytes are dropped.
    number_to_bits(u, t, first, bits, dst);
  } else {
    bit_check_text(s, t);
    unsigned char *d = bit_data(bit_alloc_value(dst, bits));
    const uint64_t keep = t < bits ? t : bits;
    for (uint64_t i = 0; i < keep; ++i)
      if (s[i] == '1') bit_set(d, bits, i);
  }
  mc_free(s);
}

// Contract: normal mode refuses texts of more than 60000 characters (963)
// before anything else, then every character must be "0" or "1" (1368); the
// first n bits are kept (n < 0: all). MYSQL mode: the bytes as a number of
// as many bits as it needs; over 60000 or over n raises 963.
void str_to_varbit(ZPVar *src, int n, ZPVar *dst) {
  if (var_is_null(src)) return var_set_null(dst);
  const uint64_t t = src->len;
  if (mysql_mode()) {
    char *s = copy_bytes(src);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    uint64_t first = 0;
    const uint64_t sig = significant_bits(u, t, &first);
    if (sig > BIT_TEXT_MAX || (n >= 0 && sig > static_cast<uint64_t>(n))) {
      mc_free(s);
      zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
    }
    number_to_bits(u, t, first, sig, dst);
    mc_free(s);
    return;
  }
  if (t > BIT_TEXT_MAX) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  char *s = copy_bytes(src);
  bit_check_text(s, t);
  const uint64_t bits = (n < 0 || static_cast<uint64_t>(n) >= t) ? t : static_cast<uint64_t>(n);
  unsigned char *d = bit_data(bit_alloc_value(dst, bits));
  for (uint64_t i = 0; i < bits; ++i)
    if (s[i] == '1') bit_set(d, bits, i);
  mc_free(s);
}
