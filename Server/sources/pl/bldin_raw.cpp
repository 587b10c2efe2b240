// The RAW package's handlers (see bldin_raw.h). Results follow the handlers'
// result rule (pl/bldin_args.h); built results are limited to 32767 bytes.
#include "pl/bldin_raw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "pl/bldin_args.h"
#include "types/numeric/decimal.h"

namespace {

constexpr int64_t kRawMax = 32767;

enum Bitop { kAnd, kOr, kXor };

// AND, OR, XOR: NULL when either is NULL; the shorter argument's bytes are
// combined, the rest of the longer one is 0 for AND and copied otherwise.
void raw_bitop(SysFuncArgs *a, ZPVar *r, Bitop op) {
  if (bldin_null(a, 0) || bldin_null(a, 1)) return;
  const uint8_t *p = bldin_bytes(a, 0), *q = bldin_bytes(a, 1);
  uint32_t n = bldin_len(a, 0), m = bldin_len(a, 1);
  const uint8_t *longer = n >= m ? p : q;
  const uint32_t lo = std::min(n, m), hi = std::max(n, m);
  uint8_t *o = bldin_out_reserve(r, hi);
  for (uint32_t i = 0; i < lo; i++) o[i] = op == kAnd ? (p[i] & q[i]) : op == kOr ? (p[i] | q[i]) : (p[i] ^ q[i]);
  for (uint32_t i = lo; i < hi; i++) o[i] = op == kAnd ? 0 : longer[i];
  bldin_out_done(r, o, hi);
}

// The s value bytes of a number cell (stored least significant first) as a
// RAW of s bytes in the byte order: 1 reversed, 2 and 3 as stored, any other
// value s zero bytes.
void num_to_raw(SysFuncArgs *a, ZPVar *r, uint32_t s) {
  if (bldin_null(a, 0)) return;
  const int32_t order = bldin_null(a, 1) ? 0 : bldin_i4(a, 1);
  uint8_t v[8], o[8] = {0};
  std::memcpy(v, bldin_arg(a, 0)->val.bytes, s);
  if (order == 1)
    for (uint32_t i = 0; i < s; i++) o[i] = v[s - 1 - i];
  else if (order == 2 || order == 3)
    std::memcpy(o, v, s);
  bldin_out_bytes(r, o, s);
}

// A RAW as a number of s bytes: its first min(len, s) bytes in the byte
// order into the low-order end (1 big-endian, 2 and 3 as they are); the
// other bytes zero.
void raw_to_num(SysFuncArgs *a, uint32_t s, uint8_t out[8]) {
  std::memset(out, 0, 8);
  const int32_t order = bldin_null(a, 1) ? 0 : bldin_i4(a, 1);
  const uint8_t *p = bldin_bytes(a, 0);
  const uint32_t k = std::min(bldin_len(a, 0), s);
  if (order == 1)
    for (uint32_t i = 0; i < k; i++) out[i] = p[k - 1 - i];
  else if (order == 2 || order == 3)
    std::memcpy(out, p, k);
}

// The pad byte: the first byte of argument i, 0 when NULL or empty.
uint8_t pad_byte(SysFuncArgs *a, int i) {
  if (bldin_null(a, i) || bldin_len(a, i) == 0) return 0;
  return bldin_bytes(a, i)[0];
}

// Whether n bytes are a NUMERIC in its stored form: 2 to 17 bytes, no
// overflow mark, a scale of at most 38, a magnitude below 10^38 and no
// negative zero.
bool is_stored_decimal(const uint8_t *p, uint32_t n) {
  if (n < 2 || n > DEC_MAX_LEN) return false;
  if ((p[0] & DEC_OVF) || (p[0] & DEC_SCALE_MASK) > DEC_MAX_PREC) return false;
  uint32_t w[4] = {0, 0, 0, 0};
  std::memcpy(w, p + 1, n - 1);
  bool zero = true;
  for (int i = 3; i >= 0; i--) {
    if (w[i] != 0) zero = false;
  }
  if (zero) return (p[0] & DEC_NEG) == 0;
  for (int i = 3; i >= 0; i--) {
    if (w[i] != e10n[38][i]) return w[i] < e10n[38][i];
  }
  return false;
}

// The character set named by a text argument (154 when unknown).
const CharSet *charset_arg(SysFuncArgs *a, int i) {
  std::string name(reinterpret_cast<const char *>(bldin_bytes(a, i)), bldin_len(a, i));
  CharSet *cs = load_charset(name.c_str());
  if (cs == nullptr) zp_raise(ZP_ERROR, ERR_NO_CHAR_SET, name.c_str());
  return cs;
}

// The bytes SUBSTR (r, position, length) gives, as an offset into r and a
// count: false for a NULL r or position (a NULL result); position 0, beyond
// the RAW's length either way, or a length of 0 raise 578; a negative
// position counts from the end; a NULL or negative length takes the rest.
bool raw_substr_span(SysFuncArgs *a, int64_t *from, int64_t *take) {
  if (bldin_null(a, 0) || bldin_null(a, 1)) return false;
  const int64_t n = bldin_len(a, 0);
  int64_t pos = bldin_i4(a, 1);
  const bool rest = bldin_null(a, 2) || bldin_i4(a, 2) < 0;
  const int64_t len = bldin_null(a, 2) ? 0 : bldin_i4(a, 2);
  if (pos == 0 || (pos < 0 ? -pos : pos) > n || (!bldin_null(a, 2) && len == 0)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (pos < 0) pos = n + pos + 1;
  const int64_t avail = n - pos + 1;
  *from = pos - 1;
  *take = rest ? avail : std::min(len, avail);
  return true;
}

}  // namespace

void bldin_raw_bit_and(SysFuncArgs *a, ZPVar *r) { raw_bitop(a, r, kAnd); }
void bldin_raw_bit_or(SysFuncArgs *a, ZPVar *r) { raw_bitop(a, r, kOr); }
void bldin_raw_bit_xor(SysFuncArgs *a, ZPVar *r) { raw_bitop(a, r, kXor); }

void bldin_raw_complement(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  const uint8_t *p = bldin_bytes(a, 0);
  const uint32_t n = bldin_len(a, 0);
  uint8_t *o = bldin_out_reserve(r, n);
  for (uint32_t i = 0; i < n; i++) o[i] = static_cast<uint8_t>(~p[i]);
  bldin_out_done(r, o, n);
}

void bldin_double2raw(SysFuncArgs *a, ZPVar *r) { num_to_raw(a, r, 8); }
void bldin_float2raw(SysFuncArgs *a, ZPVar *r) { num_to_raw(a, r, 4); }
void bldin_integer2raw(SysFuncArgs *a, ZPVar *r) { num_to_raw(a, r, 4); }

void bldin_raw2double(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  uint8_t v[8];
  raw_to_num(a, 8, v);
  double d;
  std::memcpy(&d, v, 8);
  bldin_out_f8(r, d);
}

void bldin_raw2float(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  uint8_t v[8];
  raw_to_num(a, 4, v);
  float f;
  std::memcpy(&f, v, 4);
  bldin_out_f4(r, f);
}

void bldin_raw2integer(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  uint8_t v[8];
  raw_to_num(a, 4, v);
  int32_t x;
  std::memcpy(&x, v, 4);
  bldin_out_i4(r, x);
}

void bldin_numeric2raw(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  bldin_out_bytes(r, bldin_bytes(a, 0), bldin_len(a, 0));
}

// Contract: NULL gives NULL; more than 17 bytes raise 963; bytes that are no
// stored NUMERIC raise 578, so no malformed value reaches the arithmetic.
void bldin_raw2numeric(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  const uint32_t n = bldin_len(a, 0);
  if (n > DEC_MAX_LEN) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  if (!is_stored_decimal(bldin_bytes(a, 0), n)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  bldin_out_bytes(r, bldin_bytes(a, 0), n);
}

void bldin_raw_cast(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  bldin_out_bytes(r, bldin_bytes(a, 0), bldin_len(a, 0));
}

void bldin_raw_cast_lent(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  bldin_out_view(r, bldin_bytes(a, 0), bldin_len(a, 0));
}

// Contract: 0 when both are NULL, 1 when one is; else the position (from 1)
// of the first differing byte, the longer argument's tail compared with the
// pad byte; 0 when all are equal.
void bldin_raw_compare(SysFuncArgs *a, ZPVar *r) {
  const bool n1 = bldin_null(a, 0), n2 = bldin_null(a, 1);
  if (n1 || n2) {
    bldin_out_i4(r, n1 && n2 ? 0 : 1);
    return;
  }
  const uint8_t *p = bldin_bytes(a, 0), *q = bldin_bytes(a, 1);
  const uint32_t n = bldin_len(a, 0), m = bldin_len(a, 1);
  const uint32_t lo = std::min(n, m), hi = std::max(n, m);
  const uint8_t pad = pad_byte(a, 2);
  for (uint32_t i = 0; i < lo; i++) {
    if (p[i] != q[i]) {
      bldin_out_i4(r, static_cast<int32_t>(i + 1));
      return;
    }
  }
  const uint8_t *longer = n >= m ? p : q;
  for (uint32_t i = lo; i < hi; i++) {
    if (longer[i] != pad) {
      bldin_out_i4(r, static_cast<int32_t>(i + 1));
      return;
    }
  }
  bldin_out_i4(r, 0);
}

// Contract: the non-NULL arguments of the twelve in order; 963 above 32767
// bytes; all NULL gives an empty RAW.
void bldin_raw_concat(SysFuncArgs *a, ZPVar *r) {
  const int argc = std::min(a->argc, 12);
  // One look at each argument: the non-NULL ones, then their bytes.
  const ZPVar *parts[12];
  int k = 0;
  int64_t total = 0;
  for (int i = 0; i < argc; i++) {
    const ZPVar *v = bldin_arg(a, i);
    if (var_is_null(v)) continue;
    parts[k++] = v;
    total += v->len;
  }
  if (total > kRawMax) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  uint8_t *o = bldin_out_reserve(r, static_cast<uint32_t>(total));
  uint32_t at = 0;
  for (int i = 0; i < k; i++) {
    const uint32_t n = parts[i]->len;
    if (n) std::memcpy(o + at, var_data(parts[i]), n);
    at += n;
  }
  bldin_out_done(r, o, at);
}

void bldin_raw_convert(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1) || bldin_null(a, 2)) return;
  const CharSet *from = charset_arg(a, 1), *to = charset_arg(a, 2);
  const uint32_t n = bldin_len(a, 0);
  if (n == 0) {
    bldin_out_bytes(r, "", 0);
    return;
  }
  int out_len = 0;
  char *s = strconv(curr_mem(), from, to, reinterpret_cast<const char *>(bldin_bytes(a, 0)), static_cast<int>(n),
                    &out_len);
  bldin_out_bytes(r, s, static_cast<uint32_t>(out_len));
  mc_free(s);
}

void bldin_raw_copys(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1)) return;
  const uint32_t n = bldin_len(a, 0);
  const int64_t count = bldin_i4(a, 1);
  if (count <= 0 || n == 0) {
    bldin_out_bytes(r, "", 0);
    return;
  }
  if (static_cast<int64_t>(n) * count > kRawMax) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  const uint32_t total = static_cast<uint32_t>(n * count);
  uint8_t *o = bldin_out_reserve(r, total);
  const uint8_t *p = bldin_bytes(a, 0);
  for (int64_t i = 0; i < count; i++) std::memcpy(o + i * n, p, n);
  bldin_out_done(r, o, total);
}

void bldin_raw_length(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  bldin_out_i4(r, static_cast<int32_t>(bldin_len(a, 0)));
}

// Contract (overlay, target, position, length, pad): 578 for an absent or
// empty overlay or target, a position below 1 or a negative length; 963
// when position - 1 + length exceeds 32767. The target, padded to the
// position, with length bytes from the position replaced by the overlay's
// first bytes and the pad byte after them.
void bldin_raw_overlay(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1) || bldin_len(a, 0) == 0 || bldin_len(a, 1) == 0)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int64_t pos = bldin_null(a, 2) ? 1 : bldin_i4(a, 2);
  const uint32_t olen = bldin_len(a, 0), tlen = bldin_len(a, 1);
  const int64_t len = bldin_null(a, 3) ? olen : bldin_i4(a, 3);
  if (len < 0 || pos < 1) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int64_t at = pos - 1;
  if (at + len > kRawMax) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  const uint8_t pad = pad_byte(a, 4);
  const uint32_t total = static_cast<uint32_t>(std::max<int64_t>(tlen, at + len));
  // The inputs are copied first: the result cell may not alias them, but
  // its buffer may be regrown.
  std::string over(reinterpret_cast<const char *>(bldin_bytes(a, 0)), olen);
  std::string target(reinterpret_cast<const char *>(bldin_bytes(a, 1)), tlen);
  uint8_t *o = bldin_out_reserve(r, total);
  std::memcpy(o, target.data(), tlen);
  if (tlen < at) std::memset(o + tlen, pad, static_cast<size_t>(at - tlen));
  if (len) std::memset(o + at, pad, static_cast<size_t>(len));
  std::memcpy(o + at, over.data(), static_cast<size_t>(std::min<int64_t>(len, olen)));
  bldin_out_done(r, o, total);
}

void bldin_raw_reverse(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  const uint8_t *p = bldin_bytes(a, 0);
  const uint32_t n = bldin_len(a, 0);
  uint8_t *o = bldin_out_reserve(r, n);
  for (uint32_t i = 0; i < n; i++) o[i] = p[n - 1 - i];
  bldin_out_done(r, o, n);
}

// Contract: SUBSTR's bytes (raw_substr_span) copied into the result.
void bldin_raw_substr(SysFuncArgs *a, ZPVar *r) {
  int64_t from = 0, take = 0;
  if (!raw_substr_span(a, &from, &take)) return;
  bldin_out_bytes(r, bldin_bytes(a, 0) + from, static_cast<uint32_t>(take));
}

// Contract: the same value, errors and NULL as bldin_raw_substr, but a
// result of more than 8 bytes points into argument 1's bytes instead of
// holding a copy of them.
void bldin_raw_substr_lent(SysFuncArgs *a, ZPVar *r) {
  int64_t from = 0, take = 0;
  if (!raw_substr_span(a, &from, &take)) return;
  bldin_out_view(r, bldin_bytes(a, 0) + from, static_cast<uint32_t>(take));
}

// Contract (r, from set, to set): NULL r gives NULL; an absent or empty set
// raises 578. A byte found at k in the from set becomes the to set's byte k,
// or is dropped when the to set is shorter; other bytes are copied.
void bldin_raw_translate(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  if (bldin_null(a, 1) || bldin_null(a, 2) || bldin_len(a, 1) == 0 || bldin_len(a, 2) == 0)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const uint8_t *from = bldin_bytes(a, 1), *to = bldin_bytes(a, 2);
  const uint32_t fn = bldin_len(a, 1), tn = bldin_len(a, 2);
  int map[256];  // -1 copy, -2 drop, else the byte
  for (int &m : map) m = -1;
  for (uint32_t k = fn; k-- > 0;) map[from[k]] = k < tn ? to[k] : -2;
  const uint8_t *p = bldin_bytes(a, 0);
  const uint32_t n = bldin_len(a, 0);
  std::string out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; i++) {
    const int m = map[p[i]];
    if (m == -1)
      out.push_back(static_cast<char>(p[i]));
    else if (m >= 0)
      out.push_back(static_cast<char>(m));
  }
  bldin_out_bytes(r, out.data(), static_cast<uint32_t>(out.size()));
}

// Contract (r, to set, from set, pad): an absent or empty r raises 578; NULL
// sets count as empty. With an empty from set every byte value is its own
// position; a byte at k becomes the to set's byte k or the pad byte beyond
// it; bytes not in a non-empty from set are copied. The length is kept.
void bldin_raw_transliterate(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_len(a, 0) == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const uint32_t tn = bldin_null(a, 1) ? 0 : bldin_len(a, 1);
  const uint32_t fn = bldin_null(a, 2) ? 0 : bldin_len(a, 2);
  const uint8_t *to = tn ? bldin_bytes(a, 1) : nullptr, *from = fn ? bldin_bytes(a, 2) : nullptr;
  const uint8_t pad = pad_byte(a, 3);
  int map[256];
  for (int b = 0; b < 256; b++) map[b] = fn ? b : (static_cast<uint32_t>(b) < tn ? to[b] : pad);
  for (uint32_t k = fn; k-- > 0;) map[from[k]] = k < tn ? to[k] : pad;
  const uint8_t *p = bldin_bytes(a, 0);
  const uint32_t n = bldin_len(a, 0);
  std::string out(n, '\0');
  for (uint32_t i = 0; i < n; i++) out[i] = static_cast<char>(map[p[i]]);
  bldin_out_bytes(r, out.data(), n);
}

void bldin_raw_xrange(SysFuncArgs *a, ZPVar *r) {
  const int start = (bldin_null(a, 0) || bldin_len(a, 0) == 0) ? 0 : bldin_bytes(a, 0)[0];
  int end = (bldin_null(a, 1) || bldin_len(a, 1) == 0) ? 255 : bldin_bytes(a, 1)[0];
  if (start > end) end += 256;
  uint8_t o[256];
  const int n = end - start + 1;
  for (int i = 0; i < n; i++) o[i] = static_cast<uint8_t>((start + i) & 0xFF);
  bldin_out_bytes(r, o, static_cast<uint32_t>(n));
}
