// Decimal arithmetic: limb routines over 32-bit words, the four operations,
// remainder, comparison, rescaling and rounding.
//
// The common cases run on native 128-bit integers; products and quotients that
// need more room go through 256-bit work values and the limb routines.
#include "types/numeric/decimal.h"

#include "frame/error.h"
#include "types/numeric/decimal_int.h"

namespace {

struct U256 {
  u128 lo, hi;
};

inline U256 mul128(u128 a, u128 b) {
  uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
  uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
  u128 p00 = (u128)a0 * b0, p01 = (u128)a0 * b1, p10 = (u128)a1 * b0, p11 = (u128)a1 * b1;
  u128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
  U256 r;
  r.lo = (mid << 64) | (uint64_t)p00;
  r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
  return r;
}

// (hi:lo) / d for hi < d: one hardware division.
inline uint64_t div_2by1(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *rem) {
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
}

// x / d for a non-zero divisor below 2^64; the remainder goes to *rem.
inline U256 div256_small(U256 x, uint64_t d, uint64_t *rem) {
  uint64_t w[4] = {(uint64_t)x.lo, (uint64_t)(x.lo >> 64), (uint64_t)x.hi, (uint64_t)(x.hi >> 64)};
  uint64_t q[4], r = 0;
  for (int i = 3; i >= 0; --i) q[i] = div_2by1(r, w[i], d, &r);
  if (rem) *rem = r;
  return U256{(u128)q[1] << 64 | q[0], (u128)q[3] << 64 | q[2]};
}

inline int bit_length(const U256 &x) {
  if (x.hi >> 64) return 256 - __builtin_clzll((uint64_t)(x.hi >> 64));
  if ((uint64_t)x.hi) return 192 - __builtin_clzll((uint64_t)x.hi);
  if (x.lo >> 64) return 128 - __builtin_clzll((uint64_t)(x.lo >> 64));
  if ((uint64_t)x.lo) return 64 - __builtin_clzll((uint64_t)x.lo);
  return 0;
}

// x / d and x % d for a non-zero 128-bit divisor.
void div256(const U256 &x, u128 d, U256 *q, u128 *r) {
  if ((d >> 64) == 0) {
    uint64_t rr;
    *q = div256_small(x, (uint64_t)d, &rr);
    *r = rr;
    return;
  }
  if (x.hi == 0) {
    q->lo = x.lo / d;
    q->hi = 0;
    *r = x.lo - q->lo * d;
    return;
  }
  uint32_t u[8], v[4], qw[8] = {0, 0, 0, 0, 0, 0, 0, 0}, rw[4] = {0, 0, 0, 0};
  std::memcpy(u, &x.lo, 16);
  std::memcpy(u + 4, &x.hi, 16);
  std::memcpy(v, &d, 16);
  ldigit_div(u, v, qw, rw);
  std::memcpy(&q->lo, qw, 16);
  std::memcpy(&q->hi, qw + 4, 16);
  std::memcpy(r, rw, 16);
}

// x * 10^k (k <= 38); false when the product needs more than 256 bits.
bool mul256_pow10(U256 *x, int k) {
  u128 p = dec_pow10[k];
  U256 a = mul128(x->lo, p), b = mul128(x->hi, p);
  if (b.hi != 0) return false;
  u128 hi = a.hi + b.lo;
  if (hi < a.hi) return false;
  x->lo = a.lo;
  x->hi = hi;
  return true;
}

inline int sig_words(const uint32_t *w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

// Long division of u (m words) by v (n >= 2 words, m >= n) with normalised
// quotient estimates; q gets m - n + 1 words, r (if given) n words.
void knuth_div(const uint32_t *u, int m, const uint32_t *v, int n, uint32_t *q, uint32_t *r) {
  const int s = __builtin_clz(v[n - 1]);
  uint32_t vn[4], un[9];
  for (int i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (32 - s) : 0);
  vn[0] = v[0] << s;
  un[m] = s ? u[m - 1] >> (32 - s) : 0;
  for (int i = m - 1; i > 0; --i) un[i] = (u[i] << s) | (s ? u[i - 1] >> (32 - s) : 0);
  un[0] = u[0] << s;

  const uint64_t base = 1ull << 32;
  for (int j = m - n; j >= 0; --j) {
    uint64_t num = ((uint64_t)un[j + n] << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1];
    uint64_t rhat = num - qhat * vn[n - 1];
    // The estimate is at most two too large.
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    // Subtract qhat times the divisor from the current window.
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      int64_t t = (int64_t)un[i + j] - (int64_t)(uint32_t)p - borrow;
      un[i + j] = (uint32_t)t;
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = (int64_t)un[j + n] - (int64_t)carry - borrow;
    un[j + n] = (uint32_t)t;
    if (t < 0) {  // one too many: add the divisor back
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        uint64_t sum = (uint64_t)un[i + j] + vn[i] + c;
        un[i + j] = (uint32_t)sum;
        c = sum >> 32;
      }
      un[j + n] = (uint32_t)(un[j + n] + c);
    }
    q[j] = (uint32_t)qhat;
  }
  if (r) {
    for (int i = 0; i < n; ++i) r[i] = (un[i] >> s) | (s ? (uint32_t)((uint64_t)un[i + 1] << (32 - s)) : 0);
  }
}

// Aligns x (scale sx) up to scale sy: the largest j <= diff with x * 10^j
// below 2^128; returns the digits that could not be added (diff - j).
inline int align_up(u128 *x, int diff) {
  if (*x == 0) return 0;
  int j = diff > 38 ? 38 : diff;
  while (j > 0 && *x > dec_mul_lim[j]) --j;
  *x *= dec_pow10[j];
  return diff - j;
}

// Adds magnitudes at a common scale s with signs na and nb.
inline int add_aligned(u128 A, uint8_t na, u128 B, uint8_t nb, int s, Decimal *out) {
  if (na == nb) {
    u128 sum = A + B;
    if (__builtin_expect(sum < A, 0)) {
      dec_store(out, (uint8_t)(s | na | DEC_OVF), sum);
      return DEC_OUT_OF_RANGE;
    }
    dec_store(out, (uint8_t)(s | na), sum);
  } else if (A > B) {
    dec_store(out, (uint8_t)(s | na), A - B);
  } else {
    u128 r = B - A;
    dec_store(out, (uint8_t)(s | (r != 0 ? nb : 0)), r);  // a zero difference is positive
  }
  return DEC_OK;
}

// Operands of different scales: the one with the smaller scale is raised to
// the other's; when that would pass 128 bits it keeps as many places as fit
// and the other operand gives up the rest (truncating), so alignment never
// overflows.
__attribute__((noinline)) int add_rescaled(u128 A, uint8_t fa, u128 B, uint8_t fb, Decimal *out) {
  int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK;
  int s;
  if (sa < sb) {
    int lost = align_up(&A, sb - sa);
    B = dec_div_trunc(B, lost);
    s = sb - lost;
  } else {
    int lost = align_up(&B, sa - sb);
    A = dec_div_trunc(A, lost);
    s = sa - lost;
  }
  return add_aligned(A, fa & DEC_NEG, B, fb & DEC_NEG, s, out);
}

inline int add_core(const Decimal *a, int alen, const Decimal *b, int blen, uint8_t bneg, Decimal *out) {
  uint8_t fa = a->flag, fb = b->flag ^ bneg;
  u128 A = dec_load(a, alen), B = dec_load(b, blen);
  if (__builtin_expect(((fa ^ fb) & DEC_SCALE_MASK) != 0, 0)) {
    // Magnitudes of 64 bits at most 19 places apart (1 - x over a column
    // of two places): the one of the smaller scale times the power of ten
    // fits 128 bits, so add_rescaled would align it losing no digit; that
    // alignment in line.
    const int sa = fa & DEC_SCALE_MASK, sb = fb & DEC_SCALE_MASK;
    if (((A | B) >> 64) == 0 && sa - sb <= 19 && sb - sa <= 19) {
      if (sa < sb) A *= dec_pow10[sb - sa];
      else B *= dec_pow10[sa - sb];
      return add_aligned(A, fa & DEC_NEG, B, fb & DEC_NEG, sa > sb ? sa : sb, out);
    }
    return add_rescaled(A, fa, B, fb, out);
  }
  return add_aligned(A, fa & DEC_NEG, B, fb & DEC_NEG, fa & DEC_SCALE_MASK, out);
}

// Truncates a 256-bit product by tens while it exceeds 128 bits and the scale
// allows; true when it then fits.
bool fit_product(U256 *p, int *s) {
  if (p->hi == 0 || *s == 0) return p->hi == 0;
  // Drop at once the digits that must go in any case (a lower bound from the
  // bit length: 10^j <= 2^(bits - 129) keeps the value at or above 2^128),
  // then one at a time; truncating in steps equals truncating once.
  int j = (bit_length(*p) - 129) * 30103 / 100000;
  if (j > *s) j = *s;
  while (j > 0) {
    int step = j > 19 ? 19 : j;
    *p = div256_small(*p, (uint64_t)dec_pow10[step], nullptr);
    *s -= step;
    j -= step;
  }
  while (p->hi != 0 && *s > 0) {
    *p = div256_small(*p, 10, nullptr);
    --*s;
  }
  return p->hi == 0;
}

}  // namespace

// ---- lengths ------------------------------------------------------------------

// The magnitude is read as two little-endian 64-bit words (as dec_load
// does); the highest non-zero byte follows from the leading zero count.
int dec_min_len(const Decimal *d) {
  uint64_t lo, hi;
  std::memcpy(&lo, d->mag, 8);
  std::memcpy(&hi, d->mag + 8, 8);
  if (hi != 0) return 1 + 8 + (71 - __builtin_clzll(hi)) / 8;
  if (lo != 0) return 1 + (71 - __builtin_clzll(lo)) / 8;
  return 2;
}

int dec_fix_len(Decimal *d) {
  int len = dec_min_len(d);
  if (len == 2 && d->mag[0] == 0) d->flag &= (uint8_t)~DEC_NEG;
  return len;
}

// ---- limb routines --------------------------------------------------------------

void ldigit_mul(const uint32_t *p, const uint32_t *q, uint32_t *out) {
  for (int j = 0; j < 4; ++j) {
    if (q[j] == 0) continue;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0 && carry == 0) continue;
      uint64_t t = (uint64_t)p[i] * q[j] + out[i + j] + carry;
      out[i + j] = (uint32_t)t;
      carry = t >> 32;
    }
    for (int k = j + 4; carry != 0 && k < 8; ++k) {
      uint64_t t = (uint64_t)out[k] + carry;
      out[k] = (uint32_t)t;
      carry = t >> 32;
    }
  }
}

int ldigit_div(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quotient,
               uint32_t *remainder) {
  int n = sig_words(divisor, 4);
  if (n == 0) return 2;
  int m = sig_words(dividend, 8);
  if (m == 0) return 0;
  // A divisor with a single non-zero word, possibly above zero words: divide
  // by that word; the words below it pass straight into the remainder.
  int z = 0;
  while (divisor[z] == 0) ++z;
  if (z == n - 1) {
    uint64_t d = divisor[z], r = 0;
    for (int i = m - 1; i >= z; --i) {
      uint64_t cur = (r << 32) | dividend[i];
      uint32_t qd = (uint32_t)(cur / d);
      r = cur - (uint64_t)qd * d;
      if (quotient) quotient[i - z] = qd;
    }
    if (remainder) {
      for (int i = 0; i < 4; ++i) remainder[i] = 0;
      for (int i = 0; i < z && i < m; ++i) remainder[i] = dividend[i];
      remainder[z] = (uint32_t)r;
    }
    return 0;
  }
  if (m < n) {  // the quotient is zero and the dividend is the remainder
    if (remainder) {
      for (int i = 0; i < 4; ++i) remainder[i] = i < m ? dividend[i] : 0;
    }
    return 0;
  }
  uint32_t q[8] = {0, 0, 0, 0, 0, 0, 0, 0}, r[4] = {0, 0, 0, 0};
  knuth_div(dividend, m, divisor, n, q, r);
  if (quotient) {
    for (int i = 0; i <= m - n; ++i) quotient[i] = q[i];
  }
  if (remainder) {
    for (int i = 0; i < 4; ++i) remainder[i] = i < n ? r[i] : 0;
  }
  return 0;
}

void ldigit_shift10(uint32_t *p, int n, int k) {
  if (k == 0) return;
  if (k > 0 && k <= 9) {
    uint64_t carry = 0, f = e10ui[k];
    for (int i = 0; i < n; ++i) {
      uint64_t t = (uint64_t)p[i] * f + carry;
      p[i] = (uint32_t)t;
      carry = t >> 32;
    }
    return;
  }
  if (k > 0) {
    while (k > 38) {  // beyond the table: multiply in steps
      ldigit_shift10(p, n, 38);
      k -= 38;
    }
    uint32_t prod[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ldigit_mul(p, e10n[k], prod);
    int keep = n < 5 ? 4 : (n == 5 ? 5 : 8);
    for (int i = 0; i < keep; ++i) p[i] = prod[i];
    return;
  }
  // Division from the top word down, by 10^8 per whole 8 places, then the rest.
  auto div_by = [&](uint32_t d) {
    uint64_t r = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint64_t cur = (r << 32) | p[i];
      p[i] = (uint32_t)(cur / d);
      r = cur % d;
    }
  };
  int m = -k;
  if (m > 9) {
    for (int i = 0; i < m / 8; ++i) div_by(e10ui[8]);
    if (m % 8) div_by(e10ui[m % 8]);
  } else {
    div_by(e10ui[m]);
  }
}

// ---- the four operations ----------------------------------------------------------

int numeric_add(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  return add_core(a, alen, b, blen, 0, out);
}

int numeric_sub(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  return add_core(a, alen, b, blen, DEC_NEG, out);
}

int numeric_mul(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  u128 A = dec_load(a, alen), B = dec_load(b, blen);
  int s = (a->flag & DEC_SCALE_MASK) + (b->flag & DEC_SCALE_MASK);
  uint8_t sign = (a->flag ^ b->flag) & DEC_NEG;
  U256 p;
  if ((A >> 64) == 0 && (B >> 64) == 0) {
    p.lo = A * B;
    p.hi = 0;
  } else {
    p = mul128(A, B);
  }
  if (!fit_product(&p, &s)) {
    dec_store(out, (uint8_t)(sign | DEC_OVF | s), p.lo);
    return DEC_OUT_OF_RANGE;
  }
  if (s > DEC_MAX_PREC) {
    p.lo = dec_div_trunc(p.lo, s - DEC_MAX_PREC);
    s = DEC_MAX_PREC;
  }
  dec_store(out, (uint8_t)(sign | s), p.lo);
  return DEC_OK;
}

int numeric_mul_int64(const Decimal *a, int alen, int64_t m, Decimal *out) {
  u128 A = dec_load(a, alen);
  uint64_t mm = m < 0 ? 0 - (uint64_t)m : (uint64_t)m;
  int s = a->flag & DEC_SCALE_MASK;
  uint8_t sign = (uint8_t)((a->flag & DEC_NEG) ^ (m < 0 ? DEC_NEG : 0));
  U256 p = mul128(A, mm);
  if (!fit_product(&p, &s)) {
    dec_store(out, (uint8_t)(sign | DEC_OVF), p.lo);
    return DEC_OUT_OF_RANGE;
  }
  dec_store(out, (uint8_t)(sign | s), p.lo);
  return DEC_OK;
}

int numeric_mul_int32(const Decimal *a, int alen, int32_t m, Decimal *out) {
  return numeric_mul_int64(a, alen, m, out);
}

int numeric_div(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  u128 B = dec_load(b, blen);
  if (B == 0) {
    out->flag = DEC_OVF;
    return DEC_DIV_ZERO;
  }
  u128 A = dec_load(a, alen);
  int sa = a->flag & DEC_SCALE_MASK, sb = b->flag & DEC_SCALE_MASK;
  uint8_t sign = (a->flag ^ b->flag) & DEC_NEG;

  // Extra digits: enough for the divisor's reach plus two, at most 38.
  int nbytes = (128 - (int)((B >> 64) ? __builtin_clzll((uint64_t)(B >> 64))
                                      : 64 + __builtin_clzll((uint64_t)B)) + 7) / 8;
  int c = byte_num_prec_tab[nbytes];
  int e = (c > sb ? c : sb) + 2;
  if (e > DEC_MAX_PREC) e = DEC_MAX_PREC;
  int mult, ws;
  if (sa + e <= 5) {
    mult = 6 - sa;
    ws = 6;
  } else {
    mult = e;
    ws = sa + e;
  }
  int q = ws - sb;
  if (q > DEC_SCALE_MASK) {
    // The quotient scale would not fit the flag byte: compute it directly at
    // scale 38 (or at the dividend's own excess when that is larger).
    int target = DEC_MAX_PREC + sb - sa >= 0 ? DEC_MAX_PREC : sa - sb;
    mult = target + sb - sa;
    q = target;
  }

  U256 quo;
  u128 rem;
  u128 scaled;
  if ((B >> 64) == 0 && dec_mul_pow10(A, mult, &scaled)) {
    uint64_t r64, d = (uint64_t)B, hi = (uint64_t)(scaled >> 64);
    uint64_t qh = hi < d ? 0 : hi / d;
    uint64_t ql = div_2by1(hi - qh * d, (uint64_t)scaled, d, &r64);
    quo.lo = (u128)qh << 64 | ql;
    quo.hi = 0;
    rem = r64;
  } else if (dec_mul_pow10(A, mult, &scaled)) {
    quo.lo = scaled / B;
    quo.hi = 0;
    rem = scaled - quo.lo * B;
  } else {
    U256 dvd{A, 0};
    mul256_pow10(&dvd, mult);  // 128 bits times at most 10^38 always fits
    div256(dvd, B, &quo, &rem);
  }
  // Halves round away from zero.
  if (rem != 0 && rem >= B - rem) {
    if (++quo.lo == 0) ++quo.hi;
  }
  if (q < 0) {
    int k = -q;
    bool ok = true;
    while (ok && k > 0) {
      int step = k > 38 ? 38 : k;
      ok = mul256_pow10(&quo, step);
      k -= step;
    }
    q = 0;
    if (!ok) {
      dec_store(out, (uint8_t)(sign | DEC_OVF), quo.lo);
      return DEC_OUT_OF_RANGE;
    }
  }
  if (!fit_product(&quo, &q)) {
    dec_store(out, (uint8_t)(sign | DEC_OVF | q), quo.lo);
    return DEC_OUT_OF_RANGE;
  }
  dec_store(out, (uint8_t)(sign | q), quo.lo);
  return DEC_OK;
}

namespace {

// A % B by the narrowest machine division that holds both: integer columns
// cast to NUMERIC fit 32 or 64 bits, where the 128-bit library division is
// several times slower.
inline u128 rem_narrow(u128 A, u128 B) {
  if (((A | B) >> 32) == 0) return (uint32_t)A % (uint32_t)B;
  if (((A | B) >> 64) == 0) return (uint64_t)A % (uint64_t)B;
  return A % B;
}

}  // namespace

int numeric_mod(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  u128 B = dec_load(b, blen);
  if (B == 0) {
    out->flag = (uint8_t)(DEC_OVF | (a->flag & DEC_NEG));
    return DEC_DIV_ZERO;
  }
  u128 A = dec_load(a, alen);
  int sa = a->flag & DEC_SCALE_MASK, sb = b->flag & DEC_SCALE_MASK;
  u128 R;
  if (sa >= sb) {
    // The divisor is aligned; one that no longer fits 128 bits exceeds the
    // dividend, which is then the remainder.
    u128 Bs;
    R = dec_mul_pow10(B, sa - sb, &Bs) ? rem_narrow(A, Bs) : A;
  } else {
    // The dividend is aligned: (A * 10^k) mod B, reducing between steps so
    // the intermediate stays within 256 bits for any scale difference.
    R = rem_narrow(A, B);
    int k = sb - sa;
    while (k > 0 && R != 0) {
      int step = k > 38 ? 38 : k;
      U256 x{R, 0};
      mul256_pow10(&x, step);
      U256 qq;
      div256(x, B, &qq, &R);
      k -= step;
    }
  }
  int s = sa > sb ? sa : sb;
  dec_store(out, (uint8_t)(s | (a->flag & DEC_NEG)), R);
  return DEC_OK;
}

int numeric_cmp(const Decimal *a, int alen, const Decimal *b, int blen) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  u128 A = dec_load(a, alen), B = dec_load(b, blen);
  uint8_t na = a->flag & DEC_NEG, nb = b->flag & DEC_NEG;
  if (na != nb) {
    if (A == 0 && B == 0) return 0;
    return na ? -1 : 1;
  }
  int sa = a->flag & DEC_SCALE_MASK, sb = b->flag & DEC_SCALE_MASK;
  int r;
  if (sa < sb) {
    u128 As;
    if (!dec_mul_pow10(A, sb - sa, &As)) r = 1;
    else r = As > B ? 1 : (As < B ? -1 : 0);
  } else if (sb < sa) {
    u128 Bs;
    if (!dec_mul_pow10(B, sa - sb, &Bs)) r = -1;
    else r = A > Bs ? 1 : (A < Bs ? -1 : 0);
  } else {
    r = A > B ? 1 : (A < B ? -1 : 0);
  }
  return na ? -r : r;
}

int numeric_adj_scale(const Decimal *a, int alen, int32_t word, Decimal *out) {
  u128 M = dec_load(a, alen);
  if ((word & 0xFFFF) == 0xFFFF) {
    dec_store(out, a->flag, M);
    return DEC_OK;
  }
  int s = word & 0xFFFF;
  int sc = a->flag & DEC_SCALE_MASK;
  uint8_t keep = a->flag & (DEC_NEG | DEC_OVF);
  if (s > DEC_MAX_PREC) {  // no stored value can carry such a scale
    dec_store(out, (uint8_t)(a->flag | DEC_OVF), M);
    return DEC_OUT_OF_RANGE;
  }
  int status = DEC_OK;
  if (s > sc) {
    u128 r;
    if (!dec_mul_pow10(M, s - sc, &r)) {
      U256 x{M, 0};
      mul256_pow10(&x, s - sc);
      r = x.lo;
      status = DEC_OUT_OF_RANGE;
    }
    M = r;
  } else if (s < sc) {
    M = dec_div_round(M, sc - s);
  }
  if (word > 0xFFFF) {
    int p = (int)((uint32_t)word >> 16);
    if (p <= DEC_MAX_PREC && M >= dec_pow10[p]) status = DEC_OUT_OF_RANGE;
  }
  dec_store(out, (uint8_t)(s | keep), M);
  return status;
}

// ---- rounding -----------------------------------------------------------------------

namespace {

enum RoundMode { RM_TRUNC, RM_HALF_UP, RM_HALF_EVEN };

int round_places(const Decimal *a, int alen, int d, Decimal *out, RoundMode mode) {
  if (d < -DEC_MAX_PREC) d = -DEC_MAX_PREC;
  if (d > DEC_MAX_PREC) d = DEC_MAX_PREC;
  u128 M = dec_load(a, alen);
  int sc = a->flag & DEC_SCALE_MASK;
  int k = sc - d;
  if (k > DEC_MAX_PREC) {
    dec_store(out, a->flag, 0);
    return DEC_OK;
  }
  if (d >= sc) {
    dec_store(out, a->flag, M);
    return DEC_OK;
  }
  u128 pk = dec_pow10[k];
  u128 q = M / pk, R = M - q * pk;
  uint8_t sign = a->flag & DEC_NEG;
  switch (mode) {
    case RM_TRUNC:
      dec_store(out, a->flag, M - R);
      return DEC_OK;
    case RM_HALF_UP: {
      if (R >= pk / 2) ++q;
      if (d >= 0) {
        dec_store(out, (uint8_t)(sign | d), q);
        return DEC_OK;
      }
      u128 r;
      if (!dec_mul_pow10(q, -d, &r)) {
        dec_store(out, (uint8_t)(sign | DEC_OVF), q * dec_pow10[-d]);
        return DEC_OUT_OF_RANGE;
      }
      dec_store(out, sign, r);
      return DEC_OK;
    }
    case RM_HALF_EVEN: {
      if (R == 0 || R < pk / 2 || (R == pk / 2 && (q & 1) == 0)) {
        dec_store(out, a->flag, M - R);
        return DEC_OK;
      }
      u128 r = M - R + pk;
      if (r < pk) {
        dec_store(out, (uint8_t)(a->flag | DEC_OVF), r);
        return DEC_OUT_OF_RANGE;
      }
      dec_store(out, a->flag, r);
      return DEC_OK;
    }
  }
  return DEC_OK;
}

// Ceiling (up = true on positives) or floor (up = true on negatives): the
// digits after place d are removed and, when any was non-zero and the value
// lies on the rounding side, one unit of place d is added. The scale is kept.
int ceil_floor(const Decimal *a, int alen, int d, Decimal *out, bool ceil) {
  u128 M = dec_load(a, alen);
  int sc = a->flag & DEC_SCALE_MASK;
  if (d >= sc || M == 0) {
    dec_store(out, a->flag, M);
    return DEC_OK;
  }
  bool neg = (a->flag & DEC_NEG) != 0;
  bool away = ceil ? !neg : neg;
  int k = sc - d;
  if (k > DEC_MAX_PREC) {  // every digit lies after place d
    if (!away) {
      dec_store(out, a->flag, 0);
      return DEC_OK;
    }
    dec_store(out, (uint8_t)(a->flag | DEC_OVF), 0);
    return DEC_OUT_OF_RANGE;
  }
  u128 pk = dec_pow10[k];
  u128 R = M % pk;
  if (R == 0) {
    dec_store(out, a->flag, M);
    return DEC_OK;
  }
  M -= R;
  if (away) {
    u128 r = M + pk;
    if (r < M) {
      dec_store(out, (uint8_t)(a->flag | DEC_OVF), r);
      return DEC_OUT_OF_RANGE;
    }
    M = r;
  }
  dec_store(out, a->flag, M);
  return DEC_OK;
}

}  // namespace

int numeric_trunc(const Decimal *a, int alen, int d, Decimal *out) {
  return round_places(a, alen, d, out, RM_TRUNC);
}

int numeric_round(const Decimal *a, int alen, int d, Decimal *out) {
  return round_places(a, alen, d, out, RM_HALF_UP);
}

int numeric_round2(const Decimal *a, int alen, int d, Decimal *out) {
  return round_places(a, alen, d, out, RM_HALF_EVEN);
}

int numeric_ceil(const Decimal *a, int alen, int d, Decimal *out) {
  return ceil_floor(a, alen, d, out, true);
}

int numeric_floor(const Decimal *a, int alen, int d, Decimal *out) {
  return ceil_floor(a, alen, d, out, false);
}

void numeric_remove_dec(const Decimal *a, int alen, Decimal *out) {
  u128 M = dec_load(a, alen);
  dec_store(out, a->flag & DEC_NEG, dec_div_trunc(M, a->flag & DEC_SCALE_MASK));
}

int numeric_is_integer(const Decimal *a, int alen) {
  int sc = a->flag & DEC_SCALE_MASK;
  if (sc == 0) return 1;
  u128 M = dec_load(a, alen);
  if (sc > DEC_MAX_PREC) return M == 0;
  return M % dec_pow10[sc] == 0;
}

// ---- gcd and lcm ------------------------------------------------------------------------

void numeric_gcd(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  Decimal x, y, r;
  dec_store(&x, a->flag & (uint8_t)~(DEC_NEG | DEC_OVF), dec_load(a, alen));
  dec_store(&y, b->flag & (uint8_t)~(DEC_NEG | DEC_OVF), dec_load(b, blen));
  int c = numeric_cmp(&x, 17, &y, 17);
  if (c == 0) {
    *out = x;
    return;
  }
  if (c < 0) {
    Decimal t = x;
    x = y;
    y = t;
  }
  while (dec_load(&y, 17) != 0) {
    numeric_mod(&x, 17, &y, 17, &r);
    x = y;
    y = r;
  }
  x.flag &= (uint8_t)~(DEC_NEG | DEC_OVF);
  *out = x;
}

void numeric_lcm(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out) {
  Decimal x, y, g, t;
  dec_store(&x, a->flag & (uint8_t)~(DEC_NEG | DEC_OVF), dec_load(a, alen));
  dec_store(&y, b->flag & (uint8_t)~(DEC_NEG | DEC_OVF), dec_load(b, blen));
  if (dec_load(&x, 17) == 0 || dec_load(&y, 17) == 0) {
    int sx = dec_scale(&x), sy = dec_scale(&y);
    dec_store(out, (uint8_t)(sx > sy ? sx : sy), 0);
    return;
  }
  numeric_gcd(&x, 17, &y, 17, &g);
  if (numeric_div(&x, 17, &g, 17, &t) != DEC_OK || numeric_mul(&t, 17, &y, 17, out) != DEC_OK)
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  out->flag &= (uint8_t)~DEC_NEG;
}
