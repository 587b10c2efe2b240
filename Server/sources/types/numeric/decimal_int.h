// Private helpers shared by the decimal translation units: 128-bit loads and
// stores of the magnitude, and powers of ten as native 128-bit integers.
#pragma once

#include <cstring>

#include "types/numeric/decimal.h"

typedef unsigned __int128 u128;

extern const u128 dec_pow10[39];   // 10^0 .. 10^38
extern const u128 dec_mul_lim[39]; // (2^128 - 1) / 10^i: largest value that survives * 10^i

constexpr u128 U128_MAX = ~(u128)0;

// The magnitude bytes inside the length, as one integer; bytes beyond the
// length count as zero and are never read. Always in line: every operation
// loads its operands with it, and as a call it cost about as much as the
// comparisons and sums it fed.
[[gnu::always_inline]] inline u128 dec_load(const Decimal *d, int len) {
  int n = len - 1;
  if (n <= 0) return 0;
  const uint8_t *m = d->mag;
  // Overlapping fixed-size loads that stay inside the n magnitude bytes.
  if (n >= 8) {
    uint64_t lo, hi = 0;
    std::memcpy(&lo, m, 8);
    if (n >= 16) {
      std::memcpy(&hi, m + 8, 8);
    } else if (n > 8) {
      std::memcpy(&hi, m + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
    return (u128)hi << 64 | lo;
  }
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, m, 4);
    std::memcpy(&hi, m + n - 4, 4);
    return lo | ((uint64_t)hi >> (8 * (8 - n))) << 32;
  }
  return (uint64_t)m[0] | (uint64_t)m[n / 2] << (8 * (n / 2)) | (uint64_t)m[n - 1] << (8 * (n - 1));
}

inline void dec_store(Decimal *out, uint8_t flag, u128 v) {
  out->flag = flag;
  std::memcpy(out->mag, &v, 16);
}

// Number of decimal digits of v (0 for zero).
inline int dec_digits(u128 v) {
  int n = 0;
  while (n < 39 && v >= dec_pow10[n]) ++n;
  return n;
}

// v * 10^k into *r; false when the product does not fit 128 bits.
inline bool dec_mul_pow10(u128 v, int k, u128 *r) {
  if (v == 0) {
    *r = 0;
    return true;
  }
  if (k > 38 || v > dec_mul_lim[k]) return false;
  *r = v * dec_pow10[k];
  return true;
}

// v / 10^k rounded half away from zero (k >= 0; any k).
inline u128 dec_div_round(u128 v, int k) {
  if (k <= 0) return v;
  if (k > 38) return 0;  // v < 2^128 < 5 * 10^38, below the half unit
  u128 q = v / dec_pow10[k];
  u128 r = v - q * dec_pow10[k];
  if (r >= dec_pow10[k] / 2) ++q;  // 10^k is even: the half unit is exact
  return q;
}

// v / 10^k truncated (k >= 0; any k).
inline u128 dec_div_trunc(u128 v, int k) {
  if (k <= 0) return v;
  if (k > 38) return 0;
  return v / dec_pow10[k];
}
