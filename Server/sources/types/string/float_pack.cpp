// The packed float-array format and its SQL functions: COMPRESS_FLOATS
// packs a FLOAT[] into a BINARY value, UNCOMPRESS_FLOATS reads every value
// back and UNCOMPRESS_FLOAT one value at a byte offset.
//
// Format: byte 0 the precision p (0..3); for p 0..2 a big-endian signed
// 32-bit baseline B in bytes 1-4; then one little-endian code per value.
// p 0 and 1: 2 bytes, bit 0 the sign, bits 1-15 the offset from B in units
// of 1 or 0.1. p 2: bit 0 the sign, bit 1 the size (0: 2 bytes, 1: 3),
// then the offset in hundredths. p 3: a 16-bit half-width float (10 bits
// mantissa, 5 bits exponent biased so that 112 maps to 0, sign bit 15).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/float_pack.h"
#include "types/string/lob_desc.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {
namespace fpack {

constexpr double kHalfWindow = 163.83;
constexpr double kWindow = 327.66;

int compare(const void *x, const void *y) {
  const float a = *static_cast<const float *>(x), b = *static_cast<const float *>(y);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;  // NaN compares equal to everything
}

inline bool small(float v) { return std::fabs(static_cast<double>(v)) < kHalfWindow; }

// Contract: the baseline of n values (v is sorted in place): 0 when the
// values lie within ±163.83 or most of them are small; else the largest
// value of the widest window of values less than 327.66 apart, minus
// 163.83, truncated toward zero.
int32_t getBaseLine(float *v, int32_t n) {
  if (n <= 0) return 0;
  bool nan = false;
  for (int32_t i = 0; i < n && !nan; i++) nan = std::isnan(v[i]);
  if (nan)
    std::qsort(v, static_cast<size_t>(n), sizeof(float), compare);
  else
    std::sort(v, v + n);
  if (small(v[0]) && small(v[n - 1])) return 0;
  int32_t e = 1, count_small = 0, bs = 0, be = 1, best = 0;
  for (int32_t j = 0; j < n; j++) {
    if (small(v[j])) {
      count_small++;
      continue;
    }
    if (e <= j) e = j + 1;
    if (e == n) break;
    if (static_cast<double>(v[e] - v[j]) < kWindow) {
      while (e < n && static_cast<double>(v[e] - v[j]) < kWindow) e++;
      if (e - j >= best) bs = j, be = e, best = e - j;
      if (e == n) break;
    }
  }
  const float y = v[be - 1];
  if (small(y) || be - bs < count_small) return 0;
  const double b = std::trunc(static_cast<double>(y) - kHalfWindow);
  if (b >= 2147483647.0) return INT32_MAX;
  if (b <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(b);
}

// A float truncated toward zero into 64 bits (saturating; NaN gives 0).
int64_t trunc64(float f) {
  if (std::isnan(f)) return 0;
  const double d = std::trunc(static_cast<double>(f));
  if (d >= 9.2e18) return INT64_MAX / 4;
  if (d <= -9.2e18) return -(INT64_MAX / 4);
  return static_cast<int64_t>(d);
}

struct Out {
  char *buf;
  int32_t len;
  void put(uint32_t code, int bytes) {
    for (int i = 0; i < bytes; i++) buf[len++] = static_cast<char>((code >> (8 * i)) & 0xff);
  }
};

void put_header(Out &o, int p, int32_t base) {
  o.buf[o.len++] = static_cast<char>(p);
  const uint32_t u = static_cast<uint32_t>(base);
  for (int i = 3; i >= 0; i--) o.buf[o.len++] = static_cast<char>((u >> (8 * i)) & 0xff);
}

// The 2-byte sign-and-magnitude code of p 0 and 1 (high bits cut).
uint32_t sm15(int64_t d) {
  const uint64_t m = static_cast<uint64_t>(d < 0 ? -d : d);
  return static_cast<uint32_t>(((m << 1) | (d < 0 ? 1 : 0)) & 0xffff);
}

// Contract: the packed value of n values (in the given order) at
// precision p with baseline B, into buf (at least 5 + 3n bytes) or, when
// buf is null, a buffer of the current context.
char *compress_choice_precision_func(const float *v, int32_t base, int32_t n, int32_t *len, int p, char *buf) {
  Out o{buf ? buf : static_cast<char *>(mc_alloc0(curr_mem(), 5 + 3 * static_cast<size_t>(n) + 1)), 0};
  if (p == 3) {
    o.buf[o.len++] = 3;
    for (int32_t i = 0; i < n; i++) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], 4);
      int e = static_cast<int>((bits >> 23) & 0xff) - 112;
      if (e > 31) e = 31;
      if (e < 0) e = 0;
      const uint32_t code = ((bits >> 31) << 15) | (static_cast<uint32_t>(e) << 10) | ((bits >> 13) & 0x3ff);
      o.put(code, 2);
    }
    *len = o.len;
    return o.buf;
  }
  put_header(o, p, base);
  for (int32_t i = 0; i < n; i++) {
    const float f = v[i];
    if (p == 0) {
      o.put(sm15(trunc64(f) - base), 2);
    } else if (p == 1) {
      const int64_t t = trunc64(f * 10.0f), h = trunc64(f * 100.0f);
      const int64_t r = h % 10;
      o.put(sm15(t + (r >= 6 ? 1 : 0) - 10 * static_cast<int64_t>(base)), 2);
    } else {
      const int64_t d = trunc64(f * 100.0f) - 100 * static_cast<int64_t>(base);
      const uint64_t m = static_cast<uint64_t>(d < 0 ? -d : d);
      const uint32_t s = d < 0 ? 1 : 0;
      if (m <= 0x3fff)
        o.put(static_cast<uint32_t>(4 * m + s), 2);
      else
        o.put(static_cast<uint32_t>((4 * (m & 0x3fffff) + 2 + s) & 0xffffff), 3);
    }
  }
  *len = o.len;
  return o.buf;
}

int32_t read_base(const unsigned char *b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b[1]) << 24) | (static_cast<uint32_t>(b[2]) << 16) |
                              (static_cast<uint32_t>(b[3]) << 8) | b[4]);
}

inline float offset_value(int32_t base, uint32_t m, bool neg, float unit) {
  const float x = static_cast<float>(m) / unit;
  return static_cast<float>(base) + (neg ? -x : x);
}

// One precision-2 code at b[pos..len): its value and size; 0 when the
// code is cut short by the end of the value.
int read_code2(const unsigned char *b, int32_t pos, int32_t len, int32_t base, float *out) {
  if (pos + 2 > len) return 0;
  const bool wide = b[pos] & 2;
  if (wide && pos + 3 > len) return 0;
  uint32_t m;
  if (wide)
    m = ((b[pos] & ~3u) + b[pos + 1] * 256u + b[pos + 2] * 65536u) / 4;
  else
    m = (b[pos] + b[pos + 1] * 256u) / 4;
  *out = offset_value(base, m, b[pos] & 1, 100.0f);
  return wide ? 3 : 2;
}

// The most values a packed value of len bytes can hold.
int32_t max_values(const unsigned char *b, int32_t len) {
  if (b[0] == 3) return len > 1 ? (len - 1) / 2 : 0;
  return len >= 7 ? (len - 5) / 2 : 0;
}

// Contract: the values of a packed value of len bytes (n set), written to
// dst (room for max_values) or to a new block when dst is null; null with
// n 0 when there are none. A first byte above 3 gives null with n -1.
float *uncompress_choice_precision_func(const unsigned char *b, int32_t len, int32_t *n, float *dst = nullptr) {
  *n = 0;
  const int p = b[0];
  if (p > 3) {
    *n = -1;
    return nullptr;
  }
  if (p == 3) {
    const int32_t cnt = (len - 1) / 2;
    if (cnt <= 0) return nullptr;
    auto *v = dst ? dst : static_cast<float *>(mc_alloc(curr_mem(), sizeof(float) * static_cast<size_t>(cnt)));
    for (int32_t i = 0; i < cnt; i++) {
      const uint32_t code = b[1 + 2 * i] | (static_cast<uint32_t>(b[2 + 2 * i]) << 8);
      const uint32_t bits = ((code >> 15) << 31) | ((((code >> 10) & 31) + 112) << 23) | ((code & 0x3ff) << 13);
      std::memcpy(&v[i], &bits, 4);
    }
    *n = cnt;
    return v;
  }
  if (len < 7) return nullptr;
  const int32_t base = read_base(b);
  auto *v = dst ? dst
                : static_cast<float *>(mc_alloc(curr_mem(), sizeof(float) * static_cast<size_t>((len - 5) / 2 + 1)));
  int32_t cnt = 0;
  if (p == 2) {
    int32_t pos = 5;
    // While three bytes remain no code can be cut short: no length checks.
    for (; pos + 3 <= len; cnt++) {
      const uint32_t c0 = b[pos];
      const bool wide = c0 & 2;
      const uint32_t m =
          wide ? ((c0 & ~3u) + b[pos + 1] * 256u + b[pos + 2] * 65536u) / 4 : (c0 + b[pos + 1] * 256u) / 4;
      v[cnt] = offset_value(base, m, c0 & 1, 100.0f);
      pos += wide ? 3 : 2;
    }
    while (pos < len) {
      const int k = read_code2(b, pos, len, base, &v[cnt]);
      if (k == 0) break;
      cnt++;
      pos += k;
    }
  } else {
    const float unit = p == 0 ? 1.0f : 10.0f;
    cnt = (len - 5) / 2;
    for (int32_t i = 0; i < cnt; i++) {
      const uint32_t code = b[5 + 2 * i] | (static_cast<uint32_t>(b[6 + 2 * i]) << 8);
      v[i] = offset_value(base, code >> 1, code & 1, unit);
    }
  }
  *n = cnt;
  return v;
}

const unsigned char *bin_bytes(const ZPVar *v, int32_t *len) {
  if (v->flags & VAR_OBJECT) {
    Blob *b = var_blob(v);
    const char *p = b ? blob_bytes(b) : nullptr;
    *len = p ? static_cast<int32_t>(b->len) : 0;
    return reinterpret_cast<const unsigned char *>(p ? p : "");
  }
  *len = static_cast<int32_t>(v->len);
  return reinterpret_cast<const unsigned char *>(var_data(v));
}

}  // namespace fpack
}  // namespace

// COMPRESS_FLOATS(FLOAT[], precision): the packed value, values in their
// input order (the baseline is searched on a sorted copy).
void compress_floats(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) return var_set_null(r);
  const char *a = arr_of(&args->args[0]);
  if (!a) return var_set_null(r);
  if ((arr_elem(a) & 0x7fff) != TID_R4) {
    // Another element type is read through its conversion to FLOAT.
    ZPVar tmp{};
    const TypeID from = TID_ARR_BASE + (arr_elem(a) & 0x7fff);
    if (!convert_array_elems(&args->args[0], from, &tmp, TID_ARR_BASE + TID_R4, -1))
      zp_raise(ZP_ERROR, ERR_TYPE_CONVER, arr_type_name(arr_elem(a)), "FLOAT[]");
    var_move(&args->args[0], &tmp);
    a = arr_of(&args->args[0]);
  }
  if (array_contains_nulls(a)) arr_raise("此内容中不允许空数组元素");
  const int32_t n = arr_nitems(a);
  const size_t bytes = 4 * static_cast<size_t>(n);
  int32_t p;
  std::memcpy(&p, var_data(&args->args[1]), 4);
  if (static_cast<uint32_t>(p) > 3) zp_raise(ZP_ERROR, ERR_INVALID_PERCISION);
  // Small arrays are worked on the stack: the values, their sorted copy
  // and the packed value.
  constexpr int32_t kSmall = 256;
  float vs[kSmall], ss[kSmall];
  char out[5 + 3 * kSmall];
  const bool small = n <= kSmall;
  auto *vals = small ? vs : static_cast<float *>(mc_alloc(curr_mem(), bytes + 4));
  auto *sorted = small ? ss : static_cast<float *>(mc_alloc(curr_mem(), bytes + 4));
  if (n) std::memcpy(vals, a + arr_data_start(a), bytes);
  if (n) std::memcpy(sorted, vals, bytes);
  const int32_t base = fpack::getBaseLine(sorted, n);
  int32_t len = 0;
  char *packed = fpack::compress_choice_precision_func(vals, base, n, &len, p, small ? out : nullptr);
  var_set_bytes(r, packed, static_cast<uint32_t>(len));
  if (!small) {
    mc_free(packed);
    mc_free(vals);
    mc_free(sorted);
  }
}

// UNCOMPRESS_FLOATS(BINARY): the FLOAT[] of the packed values.
void uncompress_floats(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 1) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0])) return var_set_null(r);
  int32_t len;
  const unsigned char *b = fpack::bin_bytes(&args->args[0], &len);
  if (len < 1) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 1);
  if (b[0] > 3) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 1);
  // The values are read straight into a record sized for the most the
  // value can hold; its size and length are then fitted.
  const int32_t cap = fpack::max_values(b, len);
  if (cap == 0) return set_arraytype_to_blob(construct_empty_array(TID_R4), r);
  const int32_t dims[1] = {cap}, lbs[1] = {1};
  char *out = create_array_envelope(1, dims, lbs, 24 + 4 * cap, TID_R4, 0);
  int32_t n;
  fpack::uncompress_choice_precision_func(b, len, &n, reinterpret_cast<float *>(out + 24));
  if (n <= 0) {
    mc_free(out);
    return set_arraytype_to_blob(construct_empty_array(TID_R4), r);
  }
  arr_wr32(out, 24 + 4 * n);
  arr_wr32(out + 16, n);
  set_arraytype_to_blob(out, r);
}

// UNCOMPRESS_FLOAT(BINARY, offset): the precision-2 value whose code starts
// `offset` bytes into the codes; NULL past the end or for a cut code.
void uncompress_float(SysFuncArgs *args, ZPVar *r) {
  if (args->argc != 2) zp_raise(ZP_ERROR, ERR_TOO_FEW_ARGS);
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) return var_set_null(r);
  int32_t len, off;
  const unsigned char *b = fpack::bin_bytes(&args->args[0], &len);
  std::memcpy(&off, var_data(&args->args[1]), 4);
  if (off < 0 || off > len || len <= 6) return var_set_null(r);
  float f;
  if (fpack::read_code2(b, 5 + off, len, fpack::read_base(b), &f) == 0) return var_set_null(r);
  var_set_bytes(r, &f, 4);
}

namespace {
namespace fpack {

MthdParam p_int{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_farr_int{"FLOAT[]", &p_int, nullptr, 0, nullptr};
MthdParam p_bin{"BINARY", nullptr, nullptr, 0, nullptr};
MthdParam p_bin_int{"BINARY", &p_int, nullptr, 0, nullptr};

Method mthds[] = {
    Method{"COMPRESS_FLOATS", "BINARY", 2, &p_farr_int, compress_floats, 0, 0, nullptr, 0},
    Method{"UNCOMPRESS_FLOATS", "FLOAT[]", 1, &p_bin, uncompress_floats, 0, 0, nullptr, 0},
    Method{"UNCOMPRESS_FLOAT", "FLOAT", 2, &p_bin_int, uncompress_float, 0, 0, nullptr, 0},
};
Method *const mthd_ptrs[] = {&mthds[0], &mthds[1], &mthds[2]};

}  // namespace fpack
}  // namespace

extern const RegContrib float_pack_reg_contrib;
const RegContrib float_pack_reg_contrib = {"float_pack", fpack::mthd_ptrs, 3, nullptr, 0, nullptr, 0};
