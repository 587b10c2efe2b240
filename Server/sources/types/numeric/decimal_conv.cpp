// Decimal conversions: text to and from decimals, floating point and the four
// integer widths, the precision check, and the integer text parser shared by
// the integer types.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exponent digits (all of [p, end) must be digits), saturating at the
// 32-bit range like the system's strtol. False on a non-digit.
bool read_exp_digits(const char *p, const char *end, int64_t *val) {
  int64_t v = 0;
  for (; p < end; ++p) {
    if (!is_digit(*p)) return false;
    // Growth stops once v reaches 2^31, so it peaks at 21474836479 and cannot overflow, while the
    // loop goes on validating the remaining characters. An empty range counts as exponent 0, which
    // is why str2int tests for it separately.
    if (v < 2147483648LL) v = v * 10 + (*p - '0');
  }
  if (v > 2147483647LL) v = 2147483647LL;
  *val = v;
  return true;
}

// Digits of v, most significant first, into buf (at least 40 bytes); returns
// the count (0 for zero).
int u128_digits(u128 v, char *buf) {
  char tmp[40];
  int n = 0;
  // 10^19 is the largest power of ten a uint64_t holds, so each 128-bit division yields 19 digits
  // that are then split with cheap 64-bit arithmetic.
  const uint64_t e19 = 10000000000000000000ull;
  while (v > (u128)UINT64_MAX) {
    u128 q = v / e19;
    uint64_t r = (uint64_t)(v - q * e19);
    // All 19 digits are written, zeros included, because higher digits still follow from q, which
    // is at least 1 here.
    for (int i = 0; i < 19; ++i) {
      tmp[n++] = (char)('0' + r % 10);
      r /= 10;
    }
    v = q;
  }
  uint64_t w = (uint64_t)v;
  while (w) {
    tmp[n++] = (char)('0' + w % 10);
    w /= 10;
  }
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

// ---- text to decimal --------------------------------------------------------------

int str2numeric(const char *text, int len, Decimal *out, int32_t word) {
  // A negative length counts as empty, and empty or all-blank text falls through the parse and is
  // stored as zero with DEC_OK.
  const char *p = text, *end = text + (len > 0 ? len : 0);
  while (p < end && is_blank(*p)) ++p;
  while (end > p && is_blank(end[-1])) --end;
  bool neg = false;
  if (p < end && *p == '-') {
    neg = true;
    ++p;
  } else if (p < end && *p == '+') {
    // A plus may be followed by a minus, so "+-5" is -5, whereas "-+5" ends as DEC_BAD_TEXT in the
    // digit loop.
    ++p;
    if (p < end && *p == '-') {
      neg = true;
      ++p;
    }
  }
  while (p < end && *p == '0') ++p;

  u128 v = 0;
  // Leading zeros before the point are already skipped and count nowhere, but zeros after it use
  // up the 38 digits: "0.001" gives digits 3, frac 3, intdig 0.
  int digits = 0, frac = 0, intdig = 0;
  bool point = false;
  int64_t exp = 0;
  for (; p < end; ++p) {
    char c = *p;
    if (is_digit(c)) {
      if (digits == DEC_MAX_PREC) {
        if (!point) return DEC_OUT_OF_RANGE;
        // A 39th digit after the point rounds the kept digits; the digits
        // after it carry nothing more, but the rest is still validated and an
        // exponent still applies.
        if (c >= '5') ++v;
        for (++p; p < end && is_digit(*p); ++p) {
        }
        if (p < end && *p != 'E' && *p != 'e') return DEC_BAD_TEXT;
        if (p == end) break;
        // Only an exponent letter gets this far; it falls through to the exponent branch below.
        c = *p;
      } else {
        v = v * 10 + (unsigned)(c - '0');
        ++digits;
        if (point) ++frac;
        else ++intdig;
        continue;
      }
    }
    if (c == '.') {
      if (point) return DEC_BAD_TEXT;
      point = true;
    } else if (c == 'E' || c == 'e') {
      const char *q = p + 1;
      bool eneg = false;
      if (q < end && *q == '+') ++q;
      if (q < end && *q == '-') {
        eneg = true;
        ++q;
      }
      int64_t ev = 0;
      if (!read_exp_digits(q, end, &ev)) return DEC_BAD_TEXT;
      exp = eneg ? -ev : ev;
      break;
    } else {
      return DEC_BAD_TEXT;
    }
  }
  if (v == 0) neg = false;

  // m is where the point lands relative to the first counted digit: "123.4e5" gives 3 + 5 = 8.
  // Bounding it also bounds exp, which may be as large as 2^31 - 1, so the casts to int below lose
  // nothing.
  int64_t m = intdig + exp;
  if (m > 39 || m < -38) return DEC_OUT_OF_RANGE;
  if (exp > 0) {
    // A positive exponent first uses up fraction digits: "1.234e2" keeps v = 1234 and drops frac
    // from 3 to 1. Only the excess multiplies: "1.5e3" turns 15 into 1500 with frac 0.
    if (exp <= frac) {
      frac -= (int)exp;
    } else {
      if (!dec_mul_pow10(v, (int)exp - frac, &v)) return DEC_OUT_OF_RANGE;
      frac = 0;
    }
  } else if (exp < 0) {
    // A negative exponent only adds places, so "1.5e-2" is 15 at 3 places. Places beyond 38 are
    // rounded off.
    int64_t f = frac - exp;
    if (f > DEC_MAX_PREC) {
      v = dec_div_round(v, (int)(f - DEC_MAX_PREC));
      f = DEC_MAX_PREC;
    }
    frac = (int)f;
  }

  int scale = frac;
  // Words 0 and -1 skip this block and keep the scale the text had.
  if (word >= 1) {
    int s = word & 0xFFFF;
    int prec = (int)((uint32_t)word >> 16);
    // Digits left for the integer part. Without a precision the limit is 39, which no 128-bit
    // value exceeds.
    int allowed = prec ? prec - s : 39;
    u128 ip = dec_div_trunc(v, frac);
    if (ip != 0 && dec_digits(ip) > allowed) return DEC_OUT_OF_RANGE;
    if (s > DEC_MAX_PREC) return DEC_OUT_OF_RANGE;
    if (frac > s) {
      v = dec_div_round(v, frac - s);
    } else if (frac < s) {
      if (!dec_mul_pow10(v, s - frac, &v)) return DEC_OUT_OF_RANGE;
    }
    // Rounding can add a digit after the integer part has passed. With precision 5 and scale 2,
    // "999.996" has 3 integer digits but becomes 100000, which is 10^5 and is refused.
    if (prec && prec <= DEC_MAX_PREC && v >= dec_pow10[prec]) return DEC_OUT_OF_RANGE;
    scale = s;
  }
  if (v == 0) neg = false;  // also when rounding to the scale left nothing
  // The output is written only here; each error return above leaves it untouched.
  dec_store(out, (uint8_t)(scale | (neg ? DEC_NEG : 0)), v);
  return DEC_OK;
}

// ---- decimal to text ----------------------------------------------------------------

int numeric2str(const Decimal *a, int alen, char *buf) {
  u128 M = dec_load(a, alen);
  // Zero prints as "0" whatever its scale or sign.
  if (M == 0) {
    buf[0] = '0';
    buf[1] = 0;
    return 1;
  }
  char dig[40];
  int n = u128_digits(M, dig);
  int sc = a->flag & DEC_SCALE_MASK;
  char *o = buf;
  if (a->flag & DEC_NEG) *o++ = '-';
  // Integers return before the zero stripping at the end, which would otherwise cut "100" to "1".
  if (sc == 0) {
    std::memcpy(o, dig, n);
    o += n;
    *o = 0;
    return (int)(o - buf);
  }
  if (n > sc) {
    std::memcpy(o, dig, n - sc);
    o += n - sc;
    *o++ = '.';
    std::memcpy(o, dig + n - sc, sc);
    o += sc;
  } else {
    *o++ = '0';
    *o++ = '.';
    // Pads with zeros between the point and the first digit: 5 at scale 3 becomes "0.005".
    for (int i = 0; i < sc - n; ++i) *o++ = '0';
    std::memcpy(o, dig, n);
    o += n;
  }
  while (o[-1] == '0') --o;
  // A point left bare by the stripping goes too, so "2.00" ends as "2". The point also stops the
  // stripping from reaching the integer digits.
  if (o[-1] == '.') --o;
  *o = 0;
  return (int)(o - buf);
}

// ---- floating point -------------------------------------------------------------------

double numeric2r8(const Decimal *a, int alen) {
  char buf[DEC_STR_SIZE];
  numeric2str(a, alen, buf);
  return std::strtod(buf, nullptr);
}

float numeric2r4(const Decimal *a, int alen) { return (float)numeric2r8(a, alen); }

namespace {

// Goes through text with sig significant digits, so the double 0.1 becomes the decimal 0.1 and not
// its long binary expansion. The callers pass 15 for a double and 6 for a float.
int real2numeric(double v, int sig, Decimal *out, int32_t word) {
  if (!std::isfinite(v) || std::fabs(v) >= 0x1p129) return DEC_OUT_OF_RANGE;
  // Magnitudes below 2^-126 become a plain zero with scale 0 and no sign, whatever the word says.
  if (std::fabs(v) < 0x1p-126) {
    std::memset(out, 0, sizeof(Decimal));
    return DEC_OK;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*g", sig, v);
  Decimal tmp;
  // Word -1 sets no target scale, leaving the rounding to the requested one to numeric_adj_scale.
  int st = str2numeric(buf, n, &tmp, -1);
  if (st != DEC_OK) return st;
  return numeric_adj_scale(&tmp, DEC_MAX_LEN, word, out);
}

}  // namespace

int r82numeric(double v, Decimal *out, int32_t word) { return real2numeric(v, 15, out, word); }

int r42numeric(float v, Decimal *out, int32_t word) { return real2numeric((double)v, 6, out, word); }

// ---- decimal to integer -----------------------------------------------------------------

namespace {

// Rounds to scale 0 before the range check, halves away from zero, so 2.5 gives 3. The result
// always fits the given width, which makes the narrowing casts in the wrappers lossless.
int64_t numeric2int(const Decimal *a, int alen, int bits, int *status) {
  Decimal t;
  numeric_adj_scale(a, alen, 0, &t);
  u128 M = dec_load(&t, DEC_MAX_LEN);
  // The negative side reaches one further: for 8 bits lim is 128, so -128 is accepted and 128 is
  // not.
  u128 lim = (u128)1 << (bits - 1);
  bool neg = (t.flag & DEC_NEG) != 0;
  if (M > lim || (M == lim && !neg)) {
    *status = DEC_OUT_OF_RANGE;
    return 0;
  }
  *status = DEC_OK;
  uint64_t u = (uint64_t)M;
  // Negating as unsigned keeps the minimum defined: for 2^63 the signed negation would overflow.
  return neg ? (int64_t)(0 - u) : (int64_t)u;
}

int int2numeric(int64_t v, Decimal *out, int32_t word) {
  // The unsigned negation also gives the right magnitude for the smallest int64_t.
  u128 M = v < 0 ? (u128)(0 - (uint64_t)v) : (u128)(uint64_t)v;
  int scale = 0;
  int s = word & 0xFFFF;
  if (word > 0 && s != 0) {
    int p = (int)((uint32_t)word >> 16);
    // Integer digits the word leaves: precision 5 and scale 2 leave 3, so 999 is stored as 99900
    // and 1000 raises. With none left only zero passes.
    int m = p - s;
    bool too_big = m <= 0 ? M != 0 : (m <= DEC_MAX_PREC && M >= dec_pow10[m]);
    if (too_big) zp_raise(ZP_ERROR, ERR_NUMERIC_PERCISION_TOO_SMALL, p, s, m);
    if (!dec_mul_pow10(M, s, &M)) {
      dec_store(out, DEC_OVF, 0);
      return DEC_OUT_OF_RANGE;
    }
    scale = s;
  }
  dec_store(out, (uint8_t)(scale | (v < 0 ? DEC_NEG : 0)), M);
  // Matters mostly for words with scale 0, which skip the block above: there a value with too many
  // digits returns DEC_OUT_OF_RANGE with the output already written.
  return check_numeric(out, DEC_MAX_LEN, word);
}

}  // namespace

int64_t numeric2i8(const Decimal *a, int alen, int *status) { return numeric2int(a, alen, 64, status); }
int32_t numeric2i4(const Decimal *a, int alen, int *status) {
  return (int32_t)numeric2int(a, alen, 32, status);
}
int16_t numeric2i2(const Decimal *a, int alen, int *status) {
  return (int16_t)numeric2int(a, alen, 16, status);
}
int8_t numeric2i1(const Decimal *a, int alen, int *status) {
  return (int8_t)numeric2int(a, alen, 8, status);
}

int i82numeric(int64_t v, Decimal *out, int32_t word) { return int2numeric(v, out, word); }
int i42numeric(int32_t v, Decimal *out, int32_t word) { return int2numeric(v, out, word); }
int i22numeric(int16_t v, Decimal *out, int32_t word) { return int2numeric(v, out, word); }
int i12numeric(int8_t v, Decimal *out, int32_t word) { return int2numeric(v, out, word); }

// Compares the raw magnitude and ignores the scale, so the value must already be at the word's
// scale. For precision 5, 99999 passes and 100000 does not, wherever the point is.
int check_numeric(const Decimal *a, int alen, int32_t word) {
  if (word == -1) return DEC_OK;
  int p = (int)((uint32_t)word >> 16);
  // A word without a precision half limits nothing.
  if (p == 0 || p > DEC_MAX_PREC) return DEC_OK;
  return dec_load(a, alen) >= dec_pow10[p] ? DEC_OUT_OF_RANGE : DEC_OK;
}

// The fraction is cut off, not rounded: 0.9 gives 0 and -1.5 gives -1. A result of 2 stands for a
// magnitude of 2 or more with either sign.
int numeric2bool(const Decimal *a, int alen) {
  u128 M = dec_div_trunc(dec_load(a, alen), a->flag & DEC_SCALE_MASK);
  if (M == 0) return 0;
  if (M == 1) return (a->flag & DEC_NEG) ? -1 : 1;
  return 2;
}

// ---- text to integer -------------------------------------------------------------------

namespace {

int64_t str2int(const char *text, int len, int bits, int *status) {
  const char *p = text, *end = text + (len > 0 ? len : 0);
  while (p < end && (is_blank(*p) || *p == '+')) ++p;
  bool neg = false;
  if (p < end && *p == '-') {
    neg = true;
    ++p;
  }
  // An exponent needs a digit before it, and a skipped leading zero counts: "0e5" is zero, "e5" is
  // bad text.
  bool any_digit = false;
  while (p < end && *p == '0') {
    ++p;
    any_digit = true;
  }
  while (end > p && is_blank(end[-1])) --end;

  u128 v = 0;
  int k = 0, f = 0;
  bool point = false;
  int64_t e = 0;
  for (; p < end; ++p) {
    char c = *p;
    if (is_digit(c)) {
      // Digits past the 38th are counted but not added, so v stays below 10^38 while the rest of
      // the text is still validated; the count is refused after the loop.
      if (k < DEC_MAX_PREC) v = v * 10 + (unsigned)(c - '0');
      ++k;
      if (point) ++f;
      any_digit = true;
    } else if (c == '.') {
      if (point) {
        *status = DEC_BAD_TEXT;
        return 0;
      }
      point = true;
    } else if ((c == 'E' || c == 'e') && any_digit) {
      const char *q = p + 1;
      bool eneg = false;
      if (q < end && (*q == '+' || *q == '-')) eneg = *q++ == '-';
      int64_t ev = 0;
      if (q == end || !read_exp_digits(q, end, &ev)) {
        *status = DEC_BAD_TEXT;
        return 0;
      }
      e = eneg ? -ev : ev;
      break;
    } else {
      *status = DEC_BAD_TEXT;
      return 0;
    }
  }
  int64_t mag = (int64_t)k - f + e;
  if (k > DEC_MAX_PREC || mag > DEC_MAX_PREC || mag < -37) {
    *status = DEC_OUT_OF_RANGE;
    return 0;
  }
  // Places to remove: "12.5" gives 1 and rounds 125 to 13, while "1.25e3" gives -1 and scales 125
  // up to 1250.
  int64_t drop = f - e;
  if (drop < 0) v *= dec_pow10[-drop];  // k - f + e <= 38 keeps this below 10^38
  else if (drop > 0) v = dec_div_round(v, (int)drop);
  u128 lim = (u128)1 << (bits - 1);
  if (v > lim || (v == lim && !neg)) {
    *status = DEC_OUT_OF_RANGE;
    return 0;
  }
  *status = DEC_OK;
  uint64_t u = (uint64_t)v;
  return neg ? (int64_t)(0 - u) : (int64_t)u;
}

}  // namespace

int64_t str2i8(const char *text, int len, int *status) { return str2int(text, len, 64, status); }
int32_t str2i4(const char *text, int len, int *status) { return (int32_t)str2int(text, len, 32, status); }
int16_t str2i2(const char *text, int len, int *status) { return (int16_t)str2int(text, len, 16, status); }
int8_t str2i1(const char *text, int len, int *status) { return (int8_t)str2int(text, len, 8, status); }

// ---- exact order of a decimal and a double ------------------------------------------

namespace {

// A non-negative integer of up to 48 32-bit words, least significant first:
// room for a decimal fraction's numerator shifted by a double's 1074
// fraction bits.
struct CmpBig {
  // The top word w[n-1] is never zero, and zero itself is n = 0; cmpbig_cmp depends on this. The
  // helpers do not check the capacity, so callers must keep results within 48 words.
  uint32_t w[48];
  int n;
};

void cmpbig_set(CmpBig *b, u128 v) {
  b->n = 0;
  while (v != 0) {
    b->w[b->n++] = static_cast<uint32_t>(v);
    v >>= 32;
  }
}

void cmpbig_mul(CmpBig *b, uint32_t m) {
  uint64_t carry = 0;
  for (int i = 0; i < b->n; i++) {
    // The product plus the carry is at most (2^32 - 1) * 2^32, so it cannot overflow 64 bits.
    const uint64_t t = static_cast<uint64_t>(b->w[i]) * m + carry;
    b->w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) b->w[b->n++] = static_cast<uint32_t>(carry);
}

void cmpbig_mul_pow10(CmpBig *b, int k) {
  static const uint32_t p10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // 10^9 is the largest power of ten in a 32-bit word, so 10^20 takes the factors 10^9, 10^9 and
  // 10^2.
  for (; k >= 9; k -= 9) cmpbig_mul(b, p10[9]);
  if (k > 0) cmpbig_mul(b, p10[k]);
}

void cmpbig_shl(CmpBig *b, int k) {
  // Shifting a zero by whole words would leave zero words on top and break the length comparison.
  if (b->n == 0) return;
  const int words = k / 32, bits = k % 32;
  // A zero bit shift must be skipped, since x >> 32 is undefined for a 32-bit word.
  if (bits != 0) {
    uint32_t carry = 0;
    for (int i = 0; i < b->n; i++) {
      const uint32_t x = b->w[i];
      b->w[i] = (x << bits) | carry;
      carry = x >> (32 - bits);
    }
    if (carry != 0) b->w[b->n++] = carry;
  }
  if (words != 0) {
    // Moves from the top down because source and target overlap.
    for (int i = b->n - 1; i >= 0; i--) b->w[i + words] = b->w[i];
    for (int i = 0; i < words; i++) b->w[i] = 0;
    b->n += words;
  }
}

int cmpbig_cmp(const CmpBig *a, const CmpBig *b) {
  if (a->n != b->n) return a->n < b->n ? -1 : 1;
  for (int i = a->n - 1; i >= 0; i--)
    if (a->w[i] != b->w[i]) return a->w[i] < b->w[i] ? -1 : 1;
  return 0;
}

// The order of the fraction r / 10^s (0 <= r < 10^s) and f, 0 < f < 1.
int frac_cmp(u128 r, int s, double f) {
  if (r == 0) return -1;
  // Decided by an approximation unless the two lie very close.
  const long double a = static_cast<long double>(r) / powl(10.0L, s);
  const long double fl = f;
  const long double big = a > fl ? a : fl;
  if (fabsl(a - fl) > big * 1e-15L) return a < fl ? -1 : 1;
  // f = fm / 2^k exactly: compare r * 2^k with fm * 10^s.
  int x = 0;
  // m lies in [0.5, 1) with at most 53 significant bits, so m * 2^53 is an exact integer. For f =
  // 0.375 the loop below reduces it to fm = 3, k = 3, and 375 / 10^3 then compares 375 * 8 with 3
  // * 1000: equal.
  const double m = std::frexp(f, &x);
  uint64_t fm = static_cast<uint64_t>(std::ldexp(m, 53));
  int k = 53 - x;
  // Dropping trailing zero bits keeps the shift k at 1074 or less, which the room in CmpBig relies
  // on.
  while ((fm & 1) == 0 && k > 0) {
    fm >>= 1;
    k--;
  }
  CmpBig left, right;
  cmpbig_set(&left, r);
  cmpbig_shl(&left, k);
  cmpbig_set(&right, fm);
  cmpbig_mul_pow10(&right, s);
  return cmpbig_cmp(&left, &right);
}

}  // namespace

int numeric_cmp_r8(const Decimal *a, int alen, double v) {
  if (std::isnan(v)) return -1;
  const u128 M = dec_load(a, alen);
  // The sign of a zero magnitude is ignored, so zero equals both 0.0 and -0.0.
  const int da = M == 0 ? 0 : ((a->flag & DEC_NEG) ? -1 : 1);
  const int dv = v > 0 ? 1 : (v < 0 ? -1 : 0);
  if (da != dv) return da < dv ? -1 : 1;
  if (da == 0) return 0;
  // Same sign: order the magnitudes, then turn by the sign.
  const double av = std::fabs(v);
  int r;
  // Above any 128-bit magnitude, infinity included. It must come before the cast to u128, which is
  // undefined for such values.
  if (av >= 0x1p128) {
    r = -1;
  } else {
    const int s = a->flag & DEC_SCALE_MASK;
    // At scales above 38 the integer part is zero, as 2^128 is below 10^39, so the whole magnitude
    // is the fraction's numerator.
    const u128 ia = s <= 38 ? M / dec_pow10[s] : 0;
    const u128 ra = s <= 38 ? M % dec_pow10[s] : M;
    const double fv = std::floor(av);
    const u128 iv = static_cast<u128>(fv);
    // With equal integer parts the fractions decide: a whole double is equal only if the decimal
    // has no remainder, otherwise frac_cmp gets two parts below 1.
    if (ia != iv) r = ia < iv ? -1 : 1;
    else if (av == fv) r = ra == 0 ? 0 : 1;
    else r = frac_cmp(ra, s, av - fv);
  }
  // For negatives the larger magnitude is the smaller value: -2.5 against -2.25 has r = 1 and
  // returns -1.
  return da * r;
}
