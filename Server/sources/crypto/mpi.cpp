// Multi-precision arithmetic on arrays of 32-bit digits (least significant
// first). Division is Knuth's Algorithm D over a normalised copy of the
// divisor, so the caller's divisor is never written.
#include "crypto/mpi.h"

#include <cstring>

namespace {

// Does unsigned arithmetic on digit arrays whose length the caller passes, computing in 64 bits
// and carrying the upper half into the next digit. The simple loops serve mpDivide, which mpModulo
// wraps, and the modular product, inverse, power and gcd are built on those two. No state is
// shared between calls: scratch numbers live on the stack, so the functions that use them check
// the digit count first. Leading zero digits are allowed, and mp_sizeof trims them where the true
// length matters.
const uint64_t BASE = 1ull << 32;

// Number of significant digits of u.
uint32_t mp_sizeof(const uint32_t *u, uint32_t digits) {
  while (digits > 0 && u[digits - 1] == 0) digits--;
  return digits;
}

}  // namespace

void mpSetZero(uint32_t *w, uint32_t digits) {
  if (digits) std::memset(w, 0, digits * sizeof(uint32_t));
}

void mpSetEqual(uint32_t *w, const uint32_t *u, uint32_t digits) {
  if (digits && w != u) std::memmove(w, u, digits * sizeof(uint32_t));
}

int mpCompare(const uint32_t *u, const uint32_t *v, uint32_t digits) {
  for (uint32_t i = digits; i-- > 0;) {
    if (u[i] > v[i]) return 1;
    if (u[i] < v[i]) return -1;
  }
  return 0;
}

int mpShortCmp(const uint32_t *u, uint32_t d, uint32_t digits) {
  if (digits == 0) return d ? -1 : 0;
  for (uint32_t i = 1; i < digits; i++)
    if (u[i]) return 1;
  return u[0] > d ? 1 : (u[0] < d ? -1 : 0);
}

uint32_t mpAdd(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits) {
  uint64_t carry = 0;
  for (uint32_t i = 0; i < digits; i++) {
    uint64_t t = (uint64_t)u[i] + v[i] + carry;
    w[i] = (uint32_t)t;
    carry = t >> 32;
  }
  return (uint32_t)carry;
}

uint32_t mpSubtract(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits) {
  uint32_t borrow = 0;
  for (uint32_t i = 0; i < digits; i++) {
    // A negative difference wraps in 64 bits and leaves the upper half nonzero: 3 - 5 gives digit
    // 0xFFFFFFFE and borrow 1.
    uint64_t t = (uint64_t)u[i] - v[i] - borrow;
    w[i] = (uint32_t)t;
    borrow = (t >> 32) ? 1 : 0;
  }
  return borrow;
}

uint32_t mpShortAdd(uint32_t *w, const uint32_t *u, uint32_t d, uint32_t digits) {
  uint64_t carry = d;
  for (uint32_t i = 0; i < digits; i++) {
    uint64_t t = (uint64_t)u[i] + carry;
    w[i] = (uint32_t)t;
    carry = t >> 32;
  }
  return (uint32_t)carry;
}

uint32_t mpShortSub(uint32_t *w, const uint32_t *u, uint32_t d, uint32_t digits) {
  uint32_t borrow = d;
  for (uint32_t i = 0; i < digits; i++) {
    uint64_t t = (uint64_t)u[i] - borrow;
    w[i] = (uint32_t)t;
    borrow = (t >> 32) ? 1 : 0;
  }
  return borrow;
}

uint32_t mpShortDiv(uint32_t *q, const uint32_t *u, uint32_t d, uint32_t digits) {
  if (digits == 0 || d == 0) return 0;
  uint64_t r = 0;
  for (uint32_t i = digits; i-- > 0;) {
    // r stays below d, so the two-digit value fits 64 bits and its quotient fits one digit. For
    // digits {0, 1} (2^32) and d = 3, the quotient digits are {0x55555555, 0} and the remainder is
    // 1.
    r = (r << 32) | u[i];
    q[i] = (uint32_t)(r / d);
    r %= d;
  }
  return (uint32_t)r;
}

uint32_t mpShortMod(const uint32_t *u, uint32_t d, uint32_t digits) {
  if (digits == 0 || d == 0) return 0;
  uint64_t r = 0;
  for (uint32_t i = digits; i-- > 0;) r = ((r << 32) | u[i]) % d;
  return (uint32_t)r;
}

uint32_t mpShiftLeft(uint32_t *w, const uint32_t *u, uint32_t bits, uint32_t digits) {
  if (bits >= 32) return 0;
  // Handled apart because the loop would shift a 32-bit digit by 32, which C++ leaves undefined.
  if (bits == 0) {
    mpSetEqual(w, u, digits);
    return 0;
  }
  uint32_t carry = 0;
  for (uint32_t i = 0; i < digits; i++) {
    uint32_t next = u[i] >> (32 - bits);
    w[i] = (u[i] << bits) | carry;
    carry = next;
  }
  return carry;
}

uint32_t mpShiftRight(uint32_t *w, const uint32_t *u, uint32_t bits, uint32_t digits) {
  if (bits >= 32) return 0;
  if (bits == 0) {
    mpSetEqual(w, u, digits);
    return 0;
  }
  uint32_t carry = 0;
  for (uint32_t i = digits; i-- > 0;) {
    uint32_t next = u[i] << (32 - bits);
    w[i] = (u[i] >> bits) | carry;
    carry = next;
  }
  return carry >> (32 - bits);
}

int spMultiply(uint32_t p[2], uint32_t x, uint32_t y) {
  uint64_t t = (uint64_t)x * y;
  p[0] = (uint32_t)t;
  p[1] = (uint32_t)(t >> 32);
  return 0;
}

uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v) {
  uint64_t n = ((uint64_t)u[1] << 32) | u[0];
  uint64_t qq = v ? n / v : 0;
  *q = (uint32_t)qq;
  *r = v ? (uint32_t)(n % v) : 0;
  return (uint32_t)(qq >> 32);
}

// Schoolbook multiplication, one row per digit of u. w must not overlap u or v, as it is cleared
// before they are read.
void mpMultiply(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits) {
  mpSetZero(w, 2 * digits);
  for (uint32_t i = 0; i < digits; i++) {
    if (u[i] == 0) continue;
    uint64_t carry = 0;
    for (uint32_t j = 0; j < digits; j++) {
      uint64_t t = (uint64_t)u[i] * v[j] + w[i + j] + carry;
      w[i + j] = (uint32_t)t;
      carry = t >> 32;
    }
    w[i + digits] = (uint32_t)carry;
  }
}

int mpDivide(uint32_t *q, uint32_t *r, const uint32_t *u, uint32_t udigits, const uint32_t *v, uint32_t vdigits) {
  const uint32_t n = mp_sizeof(v, vdigits);
  if (n == 0) return -1;
  if (udigits > 2 * MP_MAX_DIGITS || n > 2 * MP_MAX_DIGITS) return -1;
  const uint32_t mu = mp_sizeof(u, udigits);
  uint32_t un[2 * MP_MAX_DIGITS + 1], vn[2 * MP_MAX_DIGITS];
  // A dividend below the divisor is its own remainder. It goes through un because q or r may be
  // the same array as u.
  if (mu < n || (mu == n && mpCompare(u, v, n) < 0)) {
    mpSetEqual(un, u, udigits);
    mpSetZero(q, udigits);
    mpSetEqual(r, un, udigits);
    return 0;
  }
  if (n == 1) {
    uint32_t d = v[0];
    uint32_t rem = mpShortDiv(un, u, d, udigits);
    mpSetEqual(q, un, udigits);
    mpSetZero(r, udigits);
    r[0] = rem;
    return 0;
  }
  // Normalise so that the divisor's top digit has its top bit set.
  const uint32_t s = (uint32_t)__builtin_clz(v[n - 1]);
  mpShiftLeft(vn, v, s, n);
  // The shift can push bits beyond the top digit; un has one extra digit for them. Dividend and
  // divisor are scaled alike, which leaves the quotient unchanged.
  un[mu] = mpShiftLeft(un, u, s, mu);
  uint32_t qt[2 * MP_MAX_DIGITS];
  mpSetZero(qt, udigits);
  for (int64_t j = (int64_t)mu - n; j >= 0; j--) {
    uint64_t num = ((uint64_t)un[j + n] << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1], rhat = num % vn[n - 1];
    // The estimate from the top two digits is never too small and, with a normalised divisor, at
    // most 2 too large. The second divisor digit corrects nearly all of that; once rhat reaches
    // BASE the test can no longer hold, and rhat << 32 would overflow.
    while (qhat >= BASE || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      qhat--;
      rhat += vn[n - 1];
      if (rhat >= BASE) break;
    }
    // Multiply and subtract.
    int64_t k = 0, t = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint64_t p = qhat * vn[i];
      t = (int64_t)un[i + j] - k - (int64_t)(p & 0xFFFFFFFFu);
      un[i + j] = (uint32_t)t;
      // k is what the next digit still owes: the product's upper half plus the borrow, since t >>
      // 32 is negative when t is.
      k = (int64_t)(p >> 32) - (t >> 32);
    }
    t = (int64_t)un[j + n] - k;
    un[j + n] = (uint32_t)t;
    qt[j] = (uint32_t)qhat;
    if (t < 0) {  // subtracted too much: add the divisor back once
      qt[j]--;
      uint64_t c = 0;
      for (uint32_t i = 0; i < n; i++) {
        uint64_t a = (uint64_t)un[i + j] + vn[i] + c;
        un[i + j] = (uint32_t)a;
        c = a >> 32;
      }
      // The carry out of this addition cancels the borrow left in the top digit.
      un[j + n] += (uint32_t)c;
    }
  }
  mpSetEqual(q, qt, udigits);
  mpSetZero(r, udigits);
  mpShiftRight(r, un, s, n);
  return 0;
}

int mpModulo(uint32_t *r, const uint32_t *u, uint32_t udigits, const uint32_t *v, uint32_t vdigits) {
  if (udigits > 2 * MP_MAX_DIGITS || vdigits > 2 * MP_MAX_DIGITS) return -1;
  uint32_t q[2 * MP_MAX_DIGITS], rr[2 * MP_MAX_DIGITS];
  uint32_t len = udigits > vdigits ? udigits : vdigits;
  uint32_t uu[2 * MP_MAX_DIGITS];
  // The remainder from mpDivide is as long as the dividend, so a short u is padded to len;
  // otherwise the copy of vdigits digits would read unset ones.
  mpSetZero(uu, len);
  mpSetEqual(uu, u, udigits);
  if (mpDivide(q, rr, uu, len, v, vdigits) != 0) return -1;
  mpSetEqual(r, rr, vdigits);
  return 0;
}

int mpModMult(uint32_t *a, const uint32_t *x, const uint32_t *y, const uint32_t *m, uint32_t digits) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return -1;
  uint32_t t[2 * MP_MAX_DIGITS];
  mpMultiply(t, x, y, digits);
  return mpModulo(a, t, 2 * digits, m, digits);
}

int mpGcd(uint32_t *g, const uint32_t *x, const uint32_t *y, uint32_t digits) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return -1;
  uint32_t a[MP_MAX_DIGITS], b[MP_MAX_DIGITS], t[MP_MAX_DIGITS];
  mpSetEqual(a, x, digits);
  mpSetEqual(b, y, digits);
  // The pair 12, 18 runs through (18, 12), (12, 6) and (6, 0), giving 6; a smaller x is swapped by
  // the first step.
  while (mp_sizeof(b, digits) != 0) {
    mpModulo(t, a, digits, b, digits);
    mpSetEqual(a, b, digits);
    mpSetEqual(b, t, digits);
  }
  mpSetEqual(g, a, digits);
  return 0;
}

// Extended Euclid on unsigned numbers, tracking the sign by the parity of
// the iteration count.
int mpModInv(uint32_t *inv, const uint32_t *u, const uint32_t *m, uint32_t digits) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return -1;
  uint32_t u1[MP_MAX_DIGITS], u3[MP_MAX_DIGITS], v1[MP_MAX_DIGITS], v3[MP_MAX_DIGITS];
  uint32_t t1[MP_MAX_DIGITS], t3[MP_MAX_DIGITS], q[MP_MAX_DIGITS], w[2 * MP_MAX_DIGITS];
  mpSetZero(u1, digits);
  u1[0] = 1;
  mpSetEqual(u3, u, digits);
  mpSetZero(v1, digits);
  mpSetEqual(v3, m, digits);
  int sign = 1;
  // Each step keeps u1 * u equal to u3 or -u3 modulo m, with sign telling which. For u = 3 and m =
  // 7 the quotients 0, 2, 3 end with u1 = 2 and sign -1, so the result is 7 - 2 = 5, and 3 * 5 =
  // 15 is 1 mod 7. u and m must have no common factor.
  while (mp_sizeof(v3, digits) != 0) {
    mpDivide(q, t3, u3, digits, v3, digits);
    mpMultiply(w, q, v1, digits);
    mpAdd(t1, u1, w, digits);
    mpSetEqual(u1, v1, digits);
    mpSetEqual(v1, t1, digits);
    mpSetEqual(u3, v3, digits);
    mpSetEqual(v3, t3, digits);
    sign = -sign;
  }
  if (sign < 0)
    mpSubtract(inv, m, u1, digits);
  else
    mpSetEqual(inv, u1, digits);
  return 0;
}

int mpModExp(uint32_t *y, const uint32_t *x, const uint32_t *e, const uint32_t *m, uint32_t digits) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return -1;
  uint32_t n = mp_sizeof(e, digits);
  if (n == 0) return -1;
  uint32_t t[MP_MAX_DIGITS];
  mpSetEqual(t, x, digits);
  int top = 31 - __builtin_clz(e[n - 1]);
  // The top set bit is covered by starting from t = x, so the scan begins one bit lower. e = 5
  // (binary 101) squares to x^2, squares to x^4, then multiplies to x^5.
  for (int64_t i = (int64_t)(n - 1) * 32 + top - 1; i >= 0; i--) {
    mpModMult(t, t, t, m, digits);
    if ((e[i / 32] >> (i % 32)) & 1) mpModMult(t, t, x, m, digits);
  }
  mpSetEqual(y, t, digits);
  return 0;
}
