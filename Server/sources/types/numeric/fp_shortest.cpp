// Shortest round-trip text of doubles and floats, and the floating-point text
// readers.
//
// The printer finds, with integer arithmetic only, the shortest decimal
// significand inside the open interval of real numbers that round to the
// value: it scales the interval bounds (mantissa times 4, plus and minus 2)
// by a power of ten taken from the power-of-five tables, then drops decimal
// digits while the bounds still differ after the drop, keeping track of
// whether the dropped digits were all zero so that exact halves round to
// even. An interval end is itself a candidate when the mantissa is even:
// text exactly halfway between two neighbours reads back, rounding half to
// even, to the even one.
#include "types/numeric/fp_shortest.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/numeric/fp_shortest_int.h"

namespace {

typedef unsigned __int128 u128;

// ---- helpers of the digit generation ---------------------------------------

// Bit length of 5^e (e >= 1); 1 for e = 0.
inline int32_t pow5bits(int32_t e) { return static_cast<int32_t>(((e * 1217359) >> 19) + 1); }
// floor(log10(2^e)), floor(log10(5^e)) for 0 <= e < 1650.
inline int32_t log10_pow2(int32_t e) { return (e * 78913) >> 18; }
inline int32_t log10_pow5(int32_t e) { return (e * 732923) >> 20; }

inline uint32_t pow5_factor(uint64_t v) {
  uint32_t n = 0;
  while (v != 0 && v % 5 == 0) {
    v /= 5;
    ++n;
  }
  return n;
}
inline bool multiple_of_pow5(uint64_t v, int32_t p) { return pow5_factor(v) >= static_cast<uint32_t>(p); }
inline bool multiple_of_pow2(uint64_t v, int32_t p) { return (v & ((uint64_t(1) << p) - 1)) == 0; }

// (m * mul) >> j for a 128-bit table entry, j >= 64.
inline uint64_t mul_shift64(uint64_t m, const uint64_t *mul, int32_t j) {
  u128 lo = static_cast<u128>(m) * mul[0];
  u128 hi = static_cast<u128>(m) * mul[1];
  return static_cast<uint64_t>(((lo >> 64) + hi) >> (j - 64));
}

// (m * factor) >> shift for a 64-bit table entry, shift > 32.
inline uint32_t mul_shift32(uint32_t m, uint64_t factor, int32_t shift) {
  uint64_t lo = static_cast<uint64_t>(m) * static_cast<uint32_t>(factor);
  uint64_t hi = static_cast<uint64_t>(m) * static_cast<uint32_t>(factor >> 32);
  uint64_t sum = (lo >> 32) + hi;
  return static_cast<uint32_t>(sum >> (shift - 32));
}

inline int decimal_length17(uint64_t v) {
  static const uint64_t kPow10[17] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull};
  int n = 1;
  while (n < 17 && v >= kPow10[n]) ++n;
  return n;
}

// ---- doubles ----------------------------------------------------------------

FpDecimal d2d(uint64_t mant, uint32_t bexp) {
  int32_t e2;
  uint64_t m2;
  if (bexp == 0) {
    e2 = 1 - 1023 - 52 - 2;
    m2 = mant;
  } else {
    e2 = static_cast<int32_t>(bexp) - 1023 - 52 - 2;
    m2 = (uint64_t(1) << 52) | mant;
  }
  const bool accept_bounds = (m2 & 1) == 0;
  const uint64_t mv = 4 * m2;
  // The lower bound is closer when the mantissa field is zero (the value is
  // a power of two whose lower neighbour has the smaller exponent).
  const uint32_t mm_shift = (mant != 0 || bexp <= 1) ? 1 : 0;

  uint64_t vr, vp, vm;
  int32_t e10;
  bool vr_trailing_zeros = false, vm_trailing_zeros = false;
  if (e2 >= 0) {
    const int32_t q = log10_pow2(e2) - (e2 > 3 ? 1 : 0);
    e10 = q;
    const int32_t k = DOUBLE_POW5_INV_BITCOUNT + pow5bits(q) - 1;
    const int32_t i = -e2 + q + k;
    const uint64_t *mul = DOUBLE_POW5_INV_SPLIT[q];
    vr = mul_shift64(mv, mul, i);
    vp = mul_shift64(mv + 2, mul, i);
    vm = mul_shift64(mv - 1 - mm_shift, mul, i);
    if (q <= 21) {
      // Only one of mv - 1 - mm_shift, mv, mv + 2 can be a multiple of 5.
      if (mv % 5 == 0)
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      else if (accept_bounds)
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      else
        vp -= multiple_of_pow5(mv + 2, q) ? 1 : 0;
    }
  } else {
    const int32_t q = log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
    e10 = q + e2;
    const int32_t i = -e2 - q;
    const int32_t k = pow5bits(i) - DOUBLE_POW5_BITCOUNT;
    const int32_t j = q - k;
    const uint64_t *mul = DOUBLE_POW5_SPLIT[i];
    vr = mul_shift64(mv, mul, j);
    vp = mul_shift64(mv + 2, mul, j);
    vm = mul_shift64(mv - 1 - mm_shift, mul, j);
    if (q <= 1) {
      // All three bounds have at least q trailing zero bits.
      vr_trailing_zeros = true;
      if (accept_bounds)
        vm_trailing_zeros = mm_shift == 1;
      else
        --vp;
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  int32_t removed = 0;
  uint64_t out;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // Exact bounds or ties are possible: track whether the dropped digits
    // were all zero.
    uint32_t last = 0;
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last == 0;
      last = static_cast<uint32_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last == 0;
        last = static_cast<uint32_t>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    if (vr_trailing_zeros && last == 5 && vr % 2 == 0) last = 4;  // ties to even
    out = vr + (((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last >= 5) ? 1 : 0);
  } else {
    bool round_up = false;
    const uint64_t vp100 = vp / 100, vm100 = vm / 100;
    if (vp100 > vm100) {
      const uint64_t vr100 = vr / 100;
      round_up = vr - 100 * vr100 >= 50;
      vr = vr100;
      vp = vp100;
      vm = vm100;
      removed += 2;
    }
    for (;;) {
      const uint64_t vp10 = vp / 10, vm10 = vm / 10;
      if (vp10 <= vm10) break;
      const uint64_t vr10 = vr / 10;
      round_up = vr - 10 * vr10 >= 5;
      vr = vr10;
      vp = vp10;
      vm = vm10;
      ++removed;
    }
    out = vr + ((vr == vm || round_up) ? 1 : 0);
  }
  return FpDecimal{out, e10 + removed};
}

// ---- floats -----------------------------------------------------------------

FpDecimal f2d(uint32_t mant, uint32_t bexp) {
  int32_t e2;
  uint32_t m2;
  if (bexp == 0) {
    e2 = 1 - 127 - 23 - 2;
    m2 = mant;
  } else {
    e2 = static_cast<int32_t>(bexp) - 127 - 23 - 2;
    m2 = (uint32_t(1) << 23) | mant;
  }
  const bool accept_bounds = (m2 & 1) == 0;
  const uint32_t mv = 4 * m2;
  const uint32_t mp = 4 * m2 + 2;
  const uint32_t mm_shift = (mant != 0 || bexp <= 1) ? 1 : 0;
  const uint32_t mm = 4 * m2 - 1 - mm_shift;

  uint32_t vr, vp, vm;
  int32_t e10;
  bool vr_trailing_zeros = false, vm_trailing_zeros = false;
  uint32_t last = 0;
  if (e2 >= 0) {
    const int32_t q = log10_pow2(e2);
    e10 = q;
    const int32_t k = FLOAT_POW5_INV_BITCOUNT + pow5bits(q) - 1;
    const int32_t i = -e2 + q + k;
    vr = mul_shift32(mv, FLOAT_POW5_INV_SPLIT[q], i);
    vp = mul_shift32(mp, FLOAT_POW5_INV_SPLIT[q], i);
    vm = mul_shift32(mm, FLOAT_POW5_INV_SPLIT[q], i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      // No digit will be dropped below; the first digit beyond the kept ones
      // still decides the rounding.
      const int32_t l = FLOAT_POW5_INV_BITCOUNT + pow5bits(q - 1) - 1;
      last = mul_shift32(mv, FLOAT_POW5_INV_SPLIT[q - 1], -e2 + q - 1 + l) % 10;
    }
    if (q <= 9) {
      if (mv % 5 == 0)
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      else if (accept_bounds)
        vm_trailing_zeros = multiple_of_pow5(mm, q);
      else
        vp -= multiple_of_pow5(mp, q) ? 1 : 0;
    }
  } else {
    const int32_t q = log10_pow5(-e2);
    e10 = q + e2;
    const int32_t i = -e2 - q;
    const int32_t k = pow5bits(i) - FLOAT_POW5_BITCOUNT;
    int32_t j = q - k;
    vr = mul_shift32(mv, FLOAT_POW5_SPLIT[i], j);
    vp = mul_shift32(mp, FLOAT_POW5_SPLIT[i], j);
    vm = mul_shift32(mm, FLOAT_POW5_SPLIT[i], j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10 && i + 1 < FLOAT_POW5_TABLE_SIZE) {
      j = q - 1 - (pow5bits(i + 1) - FLOAT_POW5_BITCOUNT);
      last = mul_shift32(mv, FLOAT_POW5_SPLIT[i + 1], j) % 10;
    }
    if (q <= 1) {
      vr_trailing_zeros = true;
      if (accept_bounds)
        vm_trailing_zeros = mm_shift == 1;
      else
        --vp;
    } else if (q < 31) {
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  int32_t removed = 0;
  while (vp / 10 > vm / 10) {
    vm_trailing_zeros &= vm % 10 == 0;
    vr_trailing_zeros &= last == 0;
    last = vr % 10;
    vr /= 10;
    vp /= 10;
    vm /= 10;
    ++removed;
  }
  if (vm_trailing_zeros) {
    while (vm % 10 == 0) {
      vr_trailing_zeros &= last == 0;
      last = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
  }
  if (vr_trailing_zeros && last == 5 && vr % 2 == 0) last = 4;
  const uint32_t out = vr + (((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last >= 5) ? 1 : 0);
  return FpDecimal{out, e10 + removed};
}

// ---- text form --------------------------------------------------------------

// Writes the n digits of v ending just before `end`, two at a time.
inline void put_digits(char *end, uint64_t v, int n) {
  while (n >= 2) {
    const uint32_t c = static_cast<uint32_t>(v % 100);
    v /= 100;
    end -= 2;
    std::memcpy(end, DIGIT_TABLE + 2 * c, 2);
    n -= 2;
  }
  if (n) *--end = static_cast<char>('0' + v);
}

// Lays out sign, digits and exponent. `fixed_hi` is the largest decimal-point
// position written in fixed notation; `small_int` marks a significand that
// is the integer value itself (its trailing zeros are still in it).
int format_decimal(char *buf, bool neg, uint64_t d, int32_t e, int fixed_hi, bool small_int) {
  char *p = buf;
  if (neg) *p++ = '-';
  int n = decimal_length17(d);
  const int32_t point = e + n;
  if (point >= -3 && point <= fixed_hi) {
    if (point <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int32_t z = 0; z < -point; ++z) *p++ = '0';
      put_digits(p + n, d, n);
      p += n;
    } else if (e >= 0) {
      put_digits(p + n, d, n);
      p += n;
      for (int32_t z = 0; z < e; ++z) *p++ = '0';
    } else {
      // Digits one place on, then the first `point` of them moved back in
      // front of the decimal point.
      put_digits(p + 1 + n, d, n);
      std::memmove(p, p + 1, point);
      p[point] = '.';
      p += n + 1;
    }
    return static_cast<int>(p - buf);
  }
  if (small_int) {
    while (d % 10 == 0) {
      d /= 10;
      --n;
    }
  }
  // Digits one place on; the first moves in front of the point.
  put_digits(p + 1 + n, d, n);
  p[0] = p[1];
  if (n > 1) {
    p[1] = '.';
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  int32_t x = point - 1;
  if (x < 0) {
    *p++ = '-';
    x = -x;
  } else {
    *p++ = '+';
  }
  if (x >= 100) {
    *p++ = static_cast<char>('0' + x / 100);
    x %= 100;
  }
  std::memcpy(p, DIGIT_TABLE + 2 * x, 2);
  p += 2;
  return static_cast<int>(p - buf);
}

int put_special(char *buf, bool neg, bool nan, bool inf) {
  const char *s = nan ? "NaN" : inf ? (neg ? "-Infinity" : "Infinity") : (neg ? "-0" : "0");
  const int n = static_cast<int>(std::strlen(s));
  std::memcpy(buf, s, n);
  return n;
}

// ---- the readers' helpers ----------------------------------------------------

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_nocase(const char *s, size_t avail, const char *word) {
  const size_t n = std::strlen(word);
  if (avail < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    char w = word[i];
    if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 32);
    if (c != w) return false;
  }
  return true;
}

int session_compat_mode() {
  Thd *thd = curr_thd();
  return (thd && thd->conn) ? thd->conn->compat_mode : 0;
}

enum { COMPAT_MYSQL = 2 };

// strtod of the bytes [b, e) through a NUL-terminated copy.
double strtod_range(const char *b, const char *e) {
  const size_t n = static_cast<size_t>(e - b);
  char stack[64];
  char *buf = stack;
  if (n >= sizeof(stack)) buf = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(buf, b, n);
  buf[n] = '\0';
  const double v = std::strtod(buf, nullptr);
  if (buf != stack) mc_free(buf);
  return v;
}

// The longest decimal number at the start of [s, e) (after blanks): sign,
// digits, fraction, exponent; the end of it, or s when there is none.
const char *leading_number_end(const char *s, const char *e) {
  const char *p = s;
  while (p < e && is_blank(*p)) ++p;
  if (p < e && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  while (p < e && is_digit(*p)) {
    ++p;
    digits = true;
  }
  if (p < e && *p == '.') {
    ++p;
    while (p < e && is_digit(*p)) {
      ++p;
      digits = true;
    }
  }
  if (!digits) return s;
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    if (q < e && is_digit(*q)) {
      while (q < e && is_digit(*q)) ++q;
      p = q;
    }
  }
  return p;
}

// The value of a number text that the scan has validated ([b, e): optional
// sign, digits, point, exponent). The C++ library's reader gives the same
// correctly rounded value as strtod, much faster; strtod takes what it does
// not read completely (out of range, a lone point or sign).
double read_validated(const char *b, const char *e) {
  const char *p = b;
  if (p < e && *p == '+') ++p;
  double v;
  const auto res = std::from_chars(p, e, v);
  if (res.ec == std::errc() && res.ptr == e) return v;
  return strtod_range(b, e);
}

double checked_range(double v) {
  if (std::isinf(v)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return v;
}

}  // namespace

// ---- printing -----------------------------------------------------------------

FpDecimal double_shortest_decimal(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return d2d(bits & ((uint64_t(1) << 52) - 1), static_cast<uint32_t>((bits >> 52) & 0x7ff));
}

FpDecimal float_shortest_decimal(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return f2d(bits & ((1u << 23) - 1), (bits >> 23) & 0xff);
}

int double_to_shortest_decimal_bufn(double value, char *buf) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const bool neg = (bits >> 63) != 0;
  const uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
  const uint32_t bexp = static_cast<uint32_t>((bits >> 52) & 0x7ff);
  if (bexp == 0x7ff) return put_special(buf, neg, mant != 0, mant == 0);
  if (bexp == 0 && mant == 0) return put_special(buf, neg, false, false);
  // Whole numbers below 2^53: the significand is the number itself.
  if (bexp >= 1023 && bexp <= 1075) {
    const uint64_t m2 = (uint64_t(1) << 52) | mant;
    const int32_t shift = 1075 - static_cast<int32_t>(bexp);
    if ((m2 & ((uint64_t(1) << shift) - 1)) == 0)
      return format_decimal(buf, neg, m2 >> shift, 0, 15, true);
  }
  const FpDecimal d = d2d(mant, bexp);
  return format_decimal(buf, neg, d.digits, d.exp, 15, false);
}

int float_to_shortest_decimal_bufn(float value, char *buf) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const bool neg = (bits >> 31) != 0;
  const uint32_t mant = bits & ((1u << 23) - 1);
  const uint32_t bexp = (bits >> 23) & 0xff;
  if (bexp == 0xff) return put_special(buf, neg, mant != 0, mant == 0);
  if (bexp == 0 && mant == 0) return put_special(buf, neg, false, false);
  if (bexp >= 127 && bexp <= 150) {
    const uint32_t m2 = (1u << 23) | mant;
    const int32_t shift = 150 - static_cast<int32_t>(bexp);
    if ((m2 & ((1u << shift) - 1)) == 0)
      return format_decimal(buf, neg, m2 >> shift, 0, 6, true);
  }
  const FpDecimal d = f2d(mant, bexp);
  return format_decimal(buf, neg, d.digits, d.exp, 6, false);
}

int double_to_shortest_decimal_buf(double value, char *buf) {
  const int n = double_to_shortest_decimal_bufn(value, buf);
  buf[n] = '\0';
  return n;
}

int float_to_shortest_decimal_buf(float value, char *buf) {
  const int n = float_to_shortest_decimal_bufn(value, buf);
  buf[n] = '\0';
  return n;
}

char *float8out_internal(double value) {
  char *s = static_cast<char *>(mc_alloc0(curr_mem(), 32));
  double_to_shortest_decimal_buf(value, s);
  return s;
}

char *float4out_internal(float value) {
  char *s = static_cast<char *>(mc_alloc0(curr_mem(), 32));
  float_to_shortest_decimal_buf(value, s);
  return s;
}

// ---- reading ------------------------------------------------------------------

double atof_zp(const char *text, int length) {
  const char *s = text;
  const char *end = text + (length > 0 ? length : 0);
  while (s < end && is_blank(*s)) ++s;
  const char *start = s;  // the text that strtod reads: sign included
  bool neg = false;
  if (s < end && (*s == '+' || *s == '-')) {
    neg = *s == '-';
    ++s;
  }
  const char *body = s;
  bool digits = false;
  while (s < end && *s == '0') {
    ++s;
    digits = true;  // a leading zero is a digit of the number
  }
  while (end > text && is_blank(end[-1])) --end;

  bool dot = false;
  const char *bad = nullptr;
  for (; s < end; ++s) {
    const char c = *s;
    if (is_digit(c)) {
      digits = true;
      continue;
    }
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if ((c == 'e' || c == 'E') && digits) {
      const char *p = s + 1;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p < end) {
        const char *q = p;
        while (q < end && is_digit(*q)) ++q;
        if (q == end) {
          s = end;
          break;
        }
      }
    }
    bad = s;
    break;
  }
  if (!bad) return checked_range(start < end ? read_validated(start, end) : 0.0);

  // The special words, directly after the optional sign.
  if (bad == body) {
    const size_t avail = static_cast<size_t>(end - bad);
    if (starts_with_nocase(bad, avail, "NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (starts_with_nocase(bad, avail, "Infinity") || starts_with_nocase(bad, avail, "Inf"))
      return neg ? -HUGE_VAL : HUGE_VAL;
  }
  if (session_compat_mode() == COMPAT_MYSQL) {
    const char *e = leading_number_end(start, end);
    return checked_range(e > start ? strtod_range(start, e) : 0.0);
  }
  zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  return 0.0;
}

namespace {

// The special words of the end-pointer readers; the text position moves past
// the word. False when none matches.
bool read_special_word(const char *s, const char **pos, double *v) {
  static const struct {
    const char *word;
    double value;
  } kWords[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", HUGE_VAL},
      {"+Infinity", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"inf", HUGE_VAL},
      {"+inf", HUGE_VAL},
      {"-inf", -HUGE_VAL},
  };
  const size_t avail = std::strlen(s);
  for (const auto &w : kWords) {
    if (starts_with_nocase(s, avail, w.word)) {
      *v = w.value;
      *pos = s + std::strlen(w.word);
      return true;
    }
  }
  return false;
}

inline bool is_cspace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Contract: true, with the value and the position after the number, only
// when the text at s is a plain decimal ([sign] digits [. digits] [e [sign]
// digits], at least one digit before the exponent) whose digits make an
// integer of at most 2^53 and whose power of ten lies within 10^±22. Such a
// value is one correctly rounded product or quotient of two exact doubles,
// so it is bit for bit what strtod gives in the C locale; everything else
// (more digits, larger powers, hexadecimal, words) is left to strtod.
bool decimal_fast(const char *s, double *out, const char **end) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExact = 1ull << 53;
  const char *p = s;
  const bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
  uint64_t m = 0;
  int scale = 0;
  bool any = false;
  for (; is_digit(*p); p++) {
    m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (m > kExact) return false;
    any = true;
  }
  if (*p == '.') {
    for (p++; is_digit(*p); p++) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      if (m > kExact) return false;
      scale--;
      any = true;
    }
  }
  if (!any) return false;
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    const bool eneg = *q == '-';
    if (*q == '-' || *q == '+') q++;
    if (is_digit(*q)) {
      int e = 0;
      for (; is_digit(*q); q++)
        if (e < 10000) e = e * 10 + (*q - '0');
      scale += eneg ? -e : e;
      p = q;
    }
  }
  double v = static_cast<double>(m);
  if (scale > 0) {
    if (scale > 22) return false;
    v *= kPow10[scale];
  } else if (scale < 0) {
    if (scale < -22) return false;
    v /= kPow10[-scale];
  }
  *out = neg ? -v : v;
  *end = p;
  return true;
}

template <class T>
T float_in_common(const char *num, const char **endptr_out, T (*conv)(const char *, char **),
                  T huge) {
  while (*num && is_cspace(*num)) ++num;
  if (*num == '\0') zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  T val{};
  const char *end = nullptr;
  bool read = false;
  if constexpr (std::is_same_v<T, double>) read = decimal_fast(num, &val, &end);
  if (!read) {
    errno = 0;
    char *endp = nullptr;
    val = conv(num, &endp);
    end = endp;
    if (end == num || errno != 0) {
      const int saved = errno;
      double w;
      if (read_special_word(num, &end, &w)) {
        val = static_cast<T>(w);
      } else if (saved == ERANGE && end != num) {
        if (val == 0 || val >= huge || val <= -huge) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
        // A subnormal result is kept.
      } else {
        zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      }
    }
  }
  while (*end && is_cspace(*end)) ++end;
  if (endptr_out)
    *endptr_out = end;
  else if (*end)
    zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  return val;
}

double conv_d(const char *s, char **e) { return std::strtod(s, e); }
float conv_f(const char *s, char **e) { return std::strtof(s, e); }

}  // namespace

double float8in_internal(const char *text, const char **end) {
  return float_in_common<double>(text, end, conv_d, HUGE_VAL);
}

float float4in_internal(const char *text, const char **end) {
  return float_in_common<float>(text, end, conv_f, HUGE_VALF);
}
