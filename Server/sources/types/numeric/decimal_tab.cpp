// Constant tables of the decimal arithmetic: powers of ten and their half
// units as 128-bit values, the digit reach of magnitude byte counts, and the
// rounding steps inside one base-10000 digit.
#include "types/numeric/decimal_int.h"

namespace {

struct Pow10Tabs {
  u128 pow[39];
  // Holds the largest m for which m * 10^i still fits in 128 bits, so an overflow can be ruled out
  // before multiplying.
  u128 lim[39];
  uint32_t w10[39][4];
  uint32_t w5[39][4];
};

constexpr Pow10Tabs make_tabs() {
  Pow10Tabs t{};
  u128 p = 1;
  for (int i = 0; i < 39; ++i) {
    t.pow[i] = p;
    t.lim[i] = U128_MAX / p;
    u128 h = i == 0 ? 0 : p / 2;
    for (int w = 0; w < 4; ++w) {
      // Words run from least to most significant: 10^10 becomes {1410065408, 2, 0, 0}.
      t.w10[i][w] = (uint32_t)(p >> (32 * w));
      t.w5[i][w] = (uint32_t)(h >> (32 * w));
    }
    // The final pass wraps modulo 2^128, which is defined for unsigned values; that product is not
    // stored.
    p *= 10;
  }
  return t;
}

constexpr Pow10Tabs kTabs = make_tabs();

}  // namespace

#define DEC_ROW(i) {kTabs.w10[i][0], kTabs.w10[i][1], kTabs.w10[i][2], kTabs.w10[i][3]}
#define DEC_HROW(i) {kTabs.w5[i][0], kTabs.w5[i][1], kTabs.w5[i][2], kTabs.w5[i][3]}
#define DEC_ROWS(R)                                                                      \
  R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9), R(10), R(11), R(12), R(13), \
      R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25), \
      R(26), R(27), R(28), R(29), R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38)

const uint32_t e10n[39][4] = {DEC_ROWS(DEC_ROW)};
const uint32_t e5n[39][4] = {DEC_ROWS(DEC_HROW)};

#define DEC_POW(i) kTabs.pow[i]
#define DEC_LIM(i) kTabs.lim[i]
const u128 dec_pow10[39] = {DEC_ROWS(DEC_POW)};
const u128 dec_mul_lim[39] = {DEC_ROWS(DEC_LIM)};

const uint32_t e10ui[10] = {1,      10,      100,      1000,      10000,
                            100000, 1000000, 10000000, 100000000, 1000000000};

// Indexed by byte count n, giving the decimal digits of 256^n - 1: two bytes reach 65535, hence 5.
const uint8_t byte_num_prec_tab[17] = {0, 3, 5, 8, 10, 13, 15, 17, 20, 22, 25, 27, 29, 32, 34, 37, 39};

// The reverse direction: bytes that hold any number of that many digits. Five digits need 3, since
// 99999 exceeds 65535.
const uint8_t prec_byte_num_tab[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                       6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                       11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

// Indexed by the decimal digits kept; round_var handles 0 separately because it would divide by
// this entry.
const uint16_t round_powers[4] = {0, 1000, 100, 10};
