// Number parsers: 32-bit-clamped and 64-bit strtol, the fast decimal reader to
// 64 bits, the decimal-to-double reader and the bounded radix reader.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>

#include "charset/cs_handlers.h"
#include "charset/strfmt.h"

const int64_t lfactor[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
const double scaler1[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
const double scaler10[10] = {1e0, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60, 1e70, 1e80, 1e90};

namespace {

inline bool is_space(unsigned char c) { return ctype_latin1[c + 1] & CT_SPACE; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- strtol / strtoul -------------------------------------------------------

struct ParsedInt {
  uint64_t value;
  bool negative;
  bool overflow;
};

// The common steps of zp_strtol and zp_strtoul. Returns false when there is
// no digit (end is then the start of the text).
bool parse_int(const char *text, char **end, int base, ParsedInt *r) {
  if (base == 1 || base < 0 || base > 36) base = 10;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  r->value = 0;
  r->negative = false;
  r->overflow = false;
  while (is_space(*s)) s++;
  if (*s == '-') {
    r->negative = true;
    s++;
  } else if (*s == '+') {
    s++;
  }
  bool hex_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (base == 16) {
    if (hex_prefix) s += 2;
  } else if (base == 0) {
    if (hex_prefix) {
      base = 16;
      s += 2;
    } else {
      base = s[0] == '0' ? 8 : 10;  // the leading zero of octal is a digit
    }
  }
  const unsigned ubase = (unsigned)base;
  const uint64_t cutoff = UINT64_MAX / ubase;
  const unsigned cutlim = (unsigned)(UINT64_MAX % ubase);
  const unsigned char *digits = s;
  for (;; s++) {
    unsigned c = *s;
    int d;
    if (c >= '0' && c <= '9')
      d = (int)(c - '0');
    else if (ctype_latin1[c + 1] & (CT_UPPER | CT_LOWER))
      d = (int)to_upper_latin1[c] - 55;
    else
      break;
    if (d < 0 || (unsigned)d >= ubase) break;
    if (r->value > cutoff || (r->value == cutoff && (unsigned)d > cutlim))
      r->overflow = true;
    else if (!r->overflow)
      r->value = r->value * ubase + (unsigned)d;
  }
  if (s == digits) {
    if (end) *end = const_cast<char *>(text);
    return false;
  }
  if (end) *end = reinterpret_cast<char *>(const_cast<unsigned char *>(s));
  return true;
}

// ---- strtoll10 --------------------------------------------------------------

uint64_t ten_pow(int n) {
  uint64_t v = 1;
  for (; n > 8; n -= 8) v *= (uint64_t)lfactor[8];
  return v * (uint64_t)lfactor[n];
}

// ---- strtod -----------------------------------------------------------------

// Digits beyond this many significant ones no longer change a double; they
// only move the decimal point, so the accumulator cannot overflow.
constexpr int64_t kMaxSigDigits = 300;

// Scales a by 10^n in steps that never overflow the factor itself; used where
// the single-factor method cannot represent the factor or the value.
double scale_stepwise(double a, int64_t n) {
  int64_t m = n < 0 ? -n : n;
  for (; m >= 100; m -= 100) {
    if (a == 0 || std::isinf(a)) return a;
    a = n < 0 ? a / 1e100 : a * 1e100;
  }
  double f = scaler10[m / 10] * scaler1[m % 10];
  return n < 0 ? a / f : a * f;
}

}  // namespace

long zp_strtol(const char *text, char **end, int base) {
  ParsedInt r;
  if (!parse_int(text, end, base, &r)) {
    errno = EDOM;
    return 0;
  }
  if (!r.negative) {
    if (r.overflow || r.value > 2147483647u) {
      errno = ERANGE;
      return 2147483647L;
    }
    return (long)r.value;
  }
  if (r.overflow || r.value > 2147483648u) {
    errno = ERANGE;
    return -2147483648L;
  }
  return -(long)r.value;
}

unsigned long zp_strtoul(const char *text, char **end, int base) {
  ParsedInt r;
  if (!parse_int(text, end, base, &r)) {
    errno = EDOM;
    return 0;
  }
  if (r.overflow) {
    errno = ERANGE;
    return ULONG_MAX;
  }
  return r.negative ? 0 - r.value : r.value;
}

long long zp_strtoll10(const char *text, char **endp, int *err) {
  // Without an end the reading stops at the first non-digit (the terminator
  // included), within 65535 bytes.
  size_t len = 65535;
  if (endp) len = *endp > text ? (size_t)(*endp - text) : 0;
  const char *s = text;
  size_t i = 0;
  while (i < len && (s[i] == ' ' || s[i] == '\t')) i++;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == len || !is_digit(s[i])) {
    *err = 2;
    if (endp) *endp = const_cast<char *>(text);
    return 0;
  }
  *err = neg ? -1 : 0;
  while (i < len && s[i] == '0') i++;

  uint64_t hi = 0, mid = 0, lo = 0;
  int nmid = 0, nlo = 0;
  for (int n = 0; n < 9 && i < len && is_digit(s[i]); n++) hi = hi * 10 + (uint64_t)(s[i++] - '0');
  for (; nmid < 9 && i < len && is_digit(s[i]); nmid++) mid = mid * 10 + (uint64_t)(s[i++] - '0');
  for (; nlo < 2 && i < len && is_digit(s[i]); nlo++) lo = lo * 10 + (uint64_t)(s[i++] - '0');
  bool overflow = false;
  if (i < len && is_digit(s[i])) {  // more than 20 significant digits
    overflow = true;
    while (i < len && is_digit(s[i])) i++;
  }
  if (endp) *endp = const_cast<char *>(s + i);

  uint64_t v = 0;
  if (!overflow) {
    if (nlo == 2) {
      // 20 digits: compare the parts against the limit before composing.
      const uint64_t c1 = neg ? 92233720u : 184467440u;
      const uint64_t c2 = neg ? 368547758u : 737095516u;
      const uint64_t c3 = neg ? 8u : 15u;
      overflow = hi > c1 || (hi == c1 && (mid > c2 || (mid == c2 && lo > c3)));
    }
    if (!overflow) {
      v = hi * ten_pow(nmid + nlo) + mid * ten_pow(nlo) + lo;
      if (neg && v > (uint64_t)1 << 63) overflow = true;
    }
  }
  if (overflow) {
    *err = 1;
    return neg ? LLONG_MIN : (long long)UINT64_MAX;
  }
  return neg ? (long long)(0 - v) : (long long)v;
}

double zp_strtod(const char *text, char **endp, int *err) {
  const char *s = text;
  const char *end = *endp > text ? *endp : text;
  *err = 0;
  while (s < end && is_space((unsigned char)*s)) s++;
  if (s == end) {
    *endp = const_cast<char *>(end);
    return 0.0;
  }
  bool neg = false;
  if (*s == '-' || *s == '+') {
    neg = *s++ == '-';
    if (s == end) {
      *endp = const_cast<char *>(end);
      return 0.0;
    }
  }
  bool any_digit = false;
  while (s < end && *s == '0') {
    s++;
    any_digit = true;
  }
  double a = 0.0;
  int64_t int_digits = 0, frac_digits = 0, dropped = 0, sig = 0;
  for (; s < end && is_digit(*s); s++) {
    any_digit = true;
    int_digits++;
    if (sig < kMaxSigDigits) {
      a = a * 10.0 + (*s - '0');
      sig++;
    } else {
      dropped++;  // a dropped integer digit still scales the value
    }
  }
  if (s < end && *s == '.') {
    const char *frac = ++s;
    for (; s < end && is_digit(*s); s++) {
      if (sig < kMaxSigDigits) {
        a = a * 10.0 + (*s - '0');
        frac_digits++;
        if (a != 0) sig++;
      }
    }
    if (s != frac) any_digit = true;
  }
  if (!any_digit) {  // no number at all: "", ".", "+.", "abc"
    *endp = const_cast<char *>(text);
    return 0.0;
  }
  int64_t exp = 0;
  if (s < end - 1 && (*s == 'e' || *s == 'E')) {
    const char *e = s + 1;
    bool eneg = false;
    if (*e == '-' || *e == '+') eneg = *e++ == '-';
    if (e < end && is_digit(*e)) {
      for (; e < end && is_digit(*e); e++)
        if (exp <= 9998) exp = exp * 10 + (*e - '0');
      if (eneg) exp = -exp;
      s = e;
    }
  }
  *endp = const_cast<char *>(s);

  const int64_t n = exp - frac_digits + dropped;
  double v = a;
  if (n != 0 && a != 0) {
    const int64_t m = n < 0 ? -n : n;
    const bool near_limit =
        m + int_digits > 308 && !(m + int_digits == 309 && a < 1.79769313486232);
    if (near_limit || m > 308) {
      // The single factor would overflow or the result lies near the range's
      // ends: scale in steps and let the result itself show over- or
      // underflow.
      v = scale_stepwise(a, n);
    } else {
      double f = 1.0;
      for (int64_t h = m / 100; h > 0; h--) f *= 1e100;
      f *= scaler10[(m % 100) / 10] * scaler1[m % 10];
      v = n < 0 ? a / f : a * f;
    }
  }
  if (v > DBL_MAX) {
    *err = 3;
    v = DBL_MAX;
  }
  return neg ? -v : v;
}

double zp_atof(const char *text) {
  char *end = const_cast<char *>(text) + zp_strnlen(text, 65535);
  int err;
  return zp_strtod(text, &end, &err);
}

const char *str2int(const char *text, int radix, long lower, long upper, long *out) {
  *out = 0;
  if (radix < 2 || radix > 36) {
    errno = EDOM;
    return nullptr;
  }
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (is_space(*s)) s++;
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  const unsigned char *digits = s;
  while (*s == '0') s++;
  // The magnitude is kept in 128 bits and stops growing once it passes 2^64,
  // which lies beyond every bound a long can give.
  __int128 mag = 0;
  bool overflow = false;
  for (;; s++) {
    unsigned c = *s;
    int d = c >= '0' && c <= '9'   ? (int)(c - '0')
            : c >= 'A' && c <= 'Z' ? (int)(c - 'A' + 10)
            : c >= 'a' && c <= 'z' ? (int)(c - 'a' + 10)
                                   : 99;
    if (d >= radix) break;
    if (!overflow) {
      mag = mag * radix + d;
      if (mag > ((__int128)1 << 64)) overflow = true;
    }
  }
  if (s == digits) {
    errno = EDOM;
    return nullptr;
  }
  __int128 v = neg ? -mag : mag;
  if (overflow || v < lower || v > upper) {
    errno = ERANGE;
    return nullptr;
  }
  *out = (long)v;
  errno = 0;
  return reinterpret_cast<const char *>(s);
}
