// FORMAT_GSTO_NOS and FORMAT_BINARY_TO_NUMBER: packed little-endian
// integers of a binary value (or of one INTEGER) as decimal text.
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/numeric/int_type.h"
#include "types/system/sysinfo_func.h"
#include "types/zpvar.h"

namespace {

constexpr int kSepMax = 127;
// The longest decimal text of a 64-bit number.
constexpr int kNumText = 21;

// Entry k of a number list: bytes 4k to 4k+3, a signed 32-bit little-endian
// integer.
int32_t list_entry(const char *p, int k) {
  const auto *b = reinterpret_cast<const unsigned char *>(p) + 4 * static_cast<size_t>(k);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The little-endian integer of w bytes at p.
uint64_t read_le(const char *p, int w) {
  uint64_t x = 0;
  for (int i = w - 1; i >= 0; i--) x = x << 8 | static_cast<unsigned char>(p[i]);
  return x;
}

// The decimal text of the number at p: width 1 is signed 8-bit, width 2
// signed 16-bit unless unsigned_flag, widths 4 and 8 unsigned; any other
// width raises 578.
int number_text(const char *p, int width, bool unsigned_flag, char *out) {
  switch (width) {
    case 1: return std::snprintf(out, kNumText + 1, "%d", static_cast<int>(static_cast<int8_t>(p[0])));
    case 2: {
      const auto u = static_cast<uint16_t>(read_le(p, 2));
      return unsigned_flag ? std::snprintf(out, kNumText + 1, "%u", static_cast<unsigned>(u))
                           : std::snprintf(out, kNumText + 1, "%d", static_cast<int>(static_cast<int16_t>(u)));
    }
    case 4: return std::snprintf(out, kNumText + 1, "%u", static_cast<unsigned>(read_le(p, 4)));
    case 8: return std::snprintf(out, kNumText + 1, "%llu", static_cast<unsigned long long>(read_le(p, 8)));
    default: zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
}

// An integer argument, def when it is NULL.
int64_t int_arg(const ZPVar *v, int64_t def) { return var_is_null(v) ? def : ix_get(v, 4); }

}  // namespace

// FORMAT_GSTO_NOS(list): the entries of the list in decimal, separated by
// ","; an empty text for a list of no entries. Trailing bytes that make no
// whole entry are left out.
void format_gsto_nos(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) return var_set_null(r);
  const char *p = var_data(v);
  const int n = static_cast<int>(v->len / 4);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) * 12 + 1));
  int len = 0;
  for (int k = 0; k < n; k++) {
    if (k > 0) text[len++] = ',';
    len += std::snprintf(text + len, 12, "%d", list_entry(p, k));
  }
  sysinfo::set_text(r, text, len);
  mc_free(text);
}

// FORMAT_GSTO_NOS(list, index): entry index (from 0) as INTEGER; NULL for
// an index outside the list.
void format_gsto_nos2(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0], *ix = &a->args[1];
  if (var_is_null(v) || var_is_null(ix)) return var_set_null(r);
  const int64_t k = ix_get(ix, 4);
  if (k < 0 || k >= static_cast<int64_t>(v->len / 4)) return var_set_null(r);
  sysinfo::set_i4(r, list_entry(var_data(v), static_cast<int>(k)));
}

// FORMAT_BINARY_TO_NUMBER(data, width, step, separator, unsigned): the
// numbers of width bytes (default 4) starting every step bytes (default the
// width) in decimal, separated by the separator (default none, at most 127
// bytes); 578 for a zero width or step or a longer separator. Number k is
// read at k * step when data length / step allows it and its last byte lies
// in the data: no byte past the end is read, so with a step smaller than the
// width the numbers that would reach past the end are left out.
void format_binary_to_number(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *data = &a->args[0];
  if (var_is_null(data) || data->len == 0) return var_set_null(r);
  const int64_t width = int_arg(&a->args[1], 4);
  if (width <= 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int64_t step = int_arg(&a->args[2], width);
  if (step <= 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const ZPVar *sep_v = &a->args[3];
  const int sep_len = var_is_null(sep_v) ? 0 : static_cast<int>(sep_v->len);
  if (sep_len > kSepMax) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const char *sep = sep_len > 0 ? var_data(sep_v) : "";
  const bool unsigned_flag = !var_is_null(&a->args[4]) && var_data(&a->args[4])[0] != 0;

  const int64_t len = data->len;
  int64_t count = len / step;
  if (count > 0 && (count - 1) * step + width > len) count = len < width ? 0 : (len - width) / step + 1;
  const char *p = var_data(data);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(count) * (kNumText + sep_len) + 1));
  size_t out = 0;
  for (int64_t k = 0; k < count; k++) {
    if (k > 0) {
      std::memcpy(text + out, sep, static_cast<size_t>(sep_len));
      out += static_cast<size_t>(sep_len);
    }
    out += static_cast<size_t>(number_text(p + k * step, static_cast<int>(width), unsigned_flag, text + out));
  }
  sysinfo::set_text(r, text, static_cast<int>(out));
  mc_free(text);
}
