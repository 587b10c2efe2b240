// SQL functions that turn bytes into text and back: hexadecimal, Base64,
// escape form, the ENCODE_PG and DECODE_PG pair and the MD5 digests.
#include <cstring>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast_funcs.h"
#include "types/registry.h"
#include "types/string/binary_type.h"

namespace {

// Implements the SQL functions that convert between bytes and hexadecimal, Base64 or escape text,
// and those that return MD5 digests. Each SQL function first returns NULL if an argument it checks
// is NULL, then hands over to a do_ helper, to str_to_bin or to a digest routine. The helpers copy
// the source before touching the result, because both may be the same cell. ENCODE_PG and
// DECODE_PG choose their helper at run time from the format name. The tables at the end tie SQL
// names to functions and are published through binary_reg_contrib.
bool bin_any_null(SysFuncArgs *a, int n, ZPVar *result) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(&a->args[i])) {
      var_set_null(result);
      return true;
    }
  return false;
}

// A private copy of an argument's bytes (the result may be the same cell).
char *arg_copy(const ZPVar *v) {
  char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(v->len) + 1));
  std::memcpy(p, var_data(v), v->len);
  // The terminator is not counted in the value's length; it lets pick_coder pass the copy as an
  // error text.
  p[v->len] = 0;
  return p;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexv(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Error 95 quoting the text from the offending character on.
[[noreturn]] void raise_hex_int(const char *p, const char *end) {
  size_t n = static_cast<size_t>(end - p);
  // At most 200 bytes are quoted, which with the terminator exactly fills text.
  if (n > 200) n = 200;
  char text[201];
  std::memcpy(text, p, n);
  text[n] = 0;
  zp_raise(ZP_ERROR, ERR_HEX_INT, text);
  __builtin_unreachable();
}

[[noreturn]] void raise_escape() {
  zp_raise(ZP_ERROR, ERR_INVALID_INPUT_SYNTAX, "字节");
  __builtin_unreachable();
}

bool is_octal_escape(const char *p, const char *end) {
  // Expects the caller to have seen the backslash at p[0]. The first digit stops at 3 so that the
  // value fits a byte: \377 is 255, while \400 is not taken as an octal escape.
  return end - p >= 4 && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
         p[3] <= '7';
}

// The order must match names in pick_coder, whose index is cast to this enum.
enum Coder { CODER_BASE64, CODER_ESCAPE, CODER_HEX };

Coder pick_coder(const ZPVar *fmt) {
  if (fmt->len == 0) zp_raise(ZP_ERROR, ERR_ENCODE_TYPE_EMPTY);
  static const char *const names[] = {"BASE64", "ESCAPE", "HEX"};
  const char *f = var_data(fmt);
  for (int k = 0; k < 3; ++k) {
    size_t n = std::strlen(names[k]);
    // The length must match exactly and nothing is trimmed: "hex" is accepted, "hex " is not.
    if (fmt->len != n) continue;
    bool eq = true;
    for (size_t i = 0; i < n && eq; ++i) {
      char c = f[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      eq = c == names[k][i];
    }
    if (eq) return static_cast<Coder>(k);
  }
  char *name = arg_copy(fmt);
  zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, name);
  __builtin_unreachable();
}

void do_hex_encode(ZPVar *src, ZPVar *result, bool upper) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  // Two digits per byte fill the result exactly; raw_to_hex adds no terminator.
  char *p = var_alloc_result(result, static_cast<uint32_t>(2 * len));
  raw_to_hex(s, len, p, upper);
  mc_free(s);
}

void do_hex_decode(ZPVar *src, ZPVar *result) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  // Blanks make the decoded length unknown beforehand, so decoding goes to a scratch buffer. Each
  // output byte uses two input characters, so len / 2 is the upper bound.
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len / 2) + 1));
  int n = hex_decode(s, len, tmp);
  var_set_bytes(result, tmp, static_cast<uint32_t>(n));
  mc_free(tmp);
  mc_free(s);
}

void do_base64_encode(ZPVar *src, ZPVar *result) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  int room = base64_encode_lf_len(s, len);
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(room) + 4));
  int n = base64_encode_lf(s, len, tmp);
  // The value's length is what the encoder returned, not the room reserved for it.
  var_set_bytes(result, tmp, static_cast<uint32_t>(n));
  mc_free(tmp);
  mc_free(s);
}

void do_base64_decode(ZPVar *src, ZPVar *result) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  int room = base64_decode_lf_len(s, len);
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(room) + 4));
  int n = base64_decode_lf(s, len, tmp);
  var_set_bytes(result, tmp, static_cast<uint32_t>(n));
  mc_free(tmp);
  mc_free(s);
}

void do_escape_encode(ZPVar *src, ZPVar *result) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  // The result is sized exactly, so escape_encode_len and escape_encode must agree on the cost of
  // every byte.
  char *p = var_alloc_result(result, static_cast<uint32_t>(escape_encode_len(s, len)));
  escape_encode(s, len, p);
  mc_free(s);
}

void do_escape_decode(ZPVar *src, ZPVar *result) {
  char *s = arg_copy(src);
  int len = static_cast<int>(src->len);
  // The length pass also validates: a malformed escape raises here before the result cell is
  // changed.
  char *p = var_alloc_result(result, static_cast<uint32_t>(escape_decode_len(s, len)));
  escape_decode(s, len, p);
  mc_free(s);
}

}  // namespace

// ---- helpers ------------------------------------------------------------------

int hex_decode(const char *src, int len, char *dst) {
  const char *p = src, *end = src + (len > 0 ? len : 0);
  char *o = dst;
  while (p < end) {
    // Blanks are skipped only between pairs: "41 42" gives two bytes, but in "4 1" the blank
    // stands where a low digit is due and raises an error.
    if (is_blank(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    unsigned char c1 = static_cast<unsigned char>(*p);
    int hi = c1 >= 0x7F ? -1 : hexv(c1);
    if (hi < 0) raise_hex_int(p, end);
    // A lone digit at the very end gets the odd-length error; this test also keeps p[1] within the
    // input.
    if (p + 1 >= end) zp_raise(ZP_ERROR, ERR_HEX_ODD_DIG_ERROR);
    unsigned char c2 = static_cast<unsigned char>(p[1]);
    int lo = c2 > 0x7E ? -1 : hexv(c2);
    if (lo < 0) raise_hex_int(p + 1, end);
    *o++ = static_cast<char>(hi << 4 | lo);
    p += 2;
  }
  return static_cast<int>(o - dst);
}

int escape_encode_len(const char *src, int len) {
  int n = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    // Zero and bytes from 0x80 take a backslash and three octal digits, a backslash is doubled,
    // and the rest stay as they are. The three bytes 'a', backslash and zero thus need 1 + 2 + 4 =
    // 7.
    n += (c == 0 || c >= 0x80) ? 4 : c == '\\' ? 2 : 1;
  }
  return n;
}

int escape_encode(const char *src, int len, char *dst) {
  char *o = dst;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    // Byte 0xE9 (233) splits into 3, 5 and 1 and is written as \351.
    if (c == 0 || c >= 0x80) {
      *o++ = '\\';
      *o++ = static_cast<char>('0' + (c >> 6));
      *o++ = static_cast<char>('0' + ((c >> 3) & 7));
      *o++ = static_cast<char>('0' + (c & 7));
    } else if (c == '\\') {
      *o++ = '\\';
      *o++ = '\\';
    } else {
      *o++ = static_cast<char>(c);
    }
  }
  return static_cast<int>(o - dst);
}

int escape_decode_len(const char *src, int len) {
  const char *p = src, *end = src + (len > 0 ? len : 0);
  int n = 0;
  while (p < end) {
    // Each pass consumes one unit, plain or escaped, and counts one output byte; a backslash that
    // starts neither known form raises an error.
    if (*p != '\\') {
      ++p;
    } else if (is_octal_escape(p, end)) {
      p += 4;
    } else if (end - p >= 2 && p[1] == '\\') {
      p += 2;
    } else {
      raise_escape();
    }
    ++n;
  }
  return n;
}

int escape_decode(const char *src, int len, char *dst) {
  const char *p = src, *end = src + (len > 0 ? len : 0);
  char *o = dst;
  while (p < end) {
    // The branches must mirror escape_decode_len, which sized dst. For \101 the digits combine as
    // 1 << 6 | 0 << 3 | 1 = 65, the letter A.
    if (*p != '\\') {
      *o++ = *p++;
    } else if (is_octal_escape(p, end)) {
      *o++ = static_cast<char>((p[1] - '0') << 6 | (p[2] - '0') << 3 | (p[3] - '0'));
      p += 4;
    } else if (end - p >= 2 && p[1] == '\\') {
      *o++ = '\\';
      p += 2;
    } else {
      raise_escape();
    }
  }
  return static_cast<int>(o - dst);
}

// ---- SQL functions -------------------------------------------------------------

void hex2raw(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  // Unlike HEX_DECODE, this path pads an odd digit count on the left and rejects blanks: "ABC"
  // becomes 0A BC here, but is an odd-digit error there.
  str_to_bin(&a->args[0], -1, result);
}

void raw2hex(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_hex_encode(&a->args[0], result, true);
}

void hex_encode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_hex_encode(&a->args[0], result, false);
}

void hex_decode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_hex_decode(&a->args[0], result);
}

void base64_encode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_base64_encode(&a->args[0], result);
}

void base64_decode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_base64_decode(&a->args[0], result);
}

void escape_encode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_escape_encode(&a->args[0], result);
}

void escape_decode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  do_escape_decode(&a->args[0], result);
}

void encode_func(SysFuncArgs *a, ZPVar *result) {
  // Both arguments are tested first, so a NULL format gives NULL and does not reach pick_coder's
  // error for an empty one.
  if (bin_any_null(a, 2, result)) return;
  switch (pick_coder(&a->args[1])) {
    case CODER_BASE64: do_base64_encode(&a->args[0], result); break;
    case CODER_ESCAPE: do_escape_encode(&a->args[0], result); break;
    case CODER_HEX: do_hex_encode(&a->args[0], result, false); break;
  }
}

void decode_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 2, result)) return;
  switch (pick_coder(&a->args[1])) {
    case CODER_BASE64: do_base64_decode(&a->args[0], result); break;
    case CODER_ESCAPE: do_escape_decode(&a->args[0], result); break;
    case CODER_HEX: do_hex_decode(&a->args[0], result); break;
  }
}

void binary_md5_func(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  // The digest is built in a local array, so no argument copy is needed even if the result is the
  // same cell.
  unsigned char d[16];
  str_md5_new(var_data(&a->args[0]), static_cast<int>(a->args[0].len), d);
  var_set_bytes(result, d, 16);
}

void binary_md5_func_old(SysFuncArgs *a, ZPVar *result) {
  if (bin_any_null(a, 1, result)) return;
  unsigned char d[16];
  str_md5(var_data(&a->args[0]), static_cast<int>(a->args[0].len), d);
  var_set_bytes(result, d, 16);
}

// ---- registration ---------------------------------------------------------------

namespace {

MthdParam p_char = {"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_bin = {"BINARY", nullptr, nullptr, 0, nullptr};
// The lists share p_char as their tail, so a change to it also affects the second parameter of
// ENCODE_PG and DECODE_PG.
MthdParam p_bin_char = {"BINARY", &p_char, nullptr, 0, nullptr};
MthdParam p_char_char = {"CHAR", &p_char, nullptr, 0, nullptr};

#define BIN_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
// Aliases share one function: HEX and RAWTOHEX both give upper-case digits, whereas HEX_ENCODE
// gives lower-case ones.
Method bin_mthds[] = {
    BIN_FN("HEXTORAW", "BINARY", 1, &p_char, hex2raw),
    BIN_FN("RAWTOHEX", "CHAR", 1, &p_bin, raw2hex),
    BIN_FN("HEX", "CHAR", 1, &p_bin, raw2hex),
    BIN_FN("HEX_ENCODE", "CHAR", 1, &p_bin, hex_encode_func),
    BIN_FN("HEX_DECODE", "BINARY", 1, &p_char, hex_decode_func),
    BIN_FN("BASE64_ENCODE", "CHAR", 1, &p_bin, base64_encode_func),
    BIN_FN("TO_BASE64", "CHAR", 1, &p_bin, base64_encode_func),
    BIN_FN("BASE64_DECODE", "BINARY", 1, &p_char, base64_decode_func),
    BIN_FN("FROM_BASE64", "BINARY", 1, &p_char, base64_decode_func),
    BIN_FN("ESCAPE_ENCODE", "CHAR", 1, &p_bin, escape_encode_func),
    BIN_FN("ESCAPE_DECODE", "BINARY", 1, &p_char, escape_decode_func),
    BIN_FN("ENCODE_PG", "CHAR", 2, &p_bin_char, encode_func),
    BIN_FN("DECODE_PG", "BINARY", 2, &p_char_char, decode_func),
    BIN_FN("MD5", "BINARY", 1, &p_bin, binary_md5_func),
    BIN_FN("MD5_OLD", "BINARY", 1, &p_bin, binary_md5_func_old),
};
#undef BIN_FN

constexpr int kBinMthdNum = sizeof bin_mthds / sizeof bin_mthds[0];
// A row added to bin_mthds needs its address here too: the array grows with the count, and a
// missing entry would be a null pointer.
Method *const bin_mthd_ptrs[kBinMthdNum] = {
    &bin_mthds[0], &bin_mthds[1], &bin_mthds[2],  &bin_mthds[3],  &bin_mthds[4],
    &bin_mthds[5], &bin_mthds[6], &bin_mthds[7],  &bin_mthds[8],  &bin_mthds[9],
    &bin_mthds[10], &bin_mthds[11], &bin_mthds[12], &bin_mthds[13], &bin_mthds[14],
};

}  // namespace

const RegContrib binary_reg_contrib = {"binary", bin_mthd_ptrs, kBinMthdNum, nullptr, 0, nullptr, 0};
