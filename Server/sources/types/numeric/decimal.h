// Exact fixed-point decimal arithmetic behind NUMERIC.
//
// A `Decimal` is a flag byte (bit 7 negative, bit 6 overflow mark of a failed
// operation's output, bits 0-5 the scale) followed by the magnitude as an
// unsigned little-endian 128-bit integer. Values are stored and passed at their
// minimal length (2 to 17 bytes); every routine reads only the magnitude bytes
// inside the length it is given and always writes all 16 magnitude bytes of its
// 17-byte output. The routines return statuses and do not raise, except where
// noted (`numeric_lcm`, the integer-to-decimal conversions, and the allocation
// and parse failures of the base-10000 helpers).
#pragma once

#include <cstdint>

struct Decimal {
  uint8_t flag;
  uint8_t mag[16];
};
static_assert(sizeof(Decimal) == 17, "a Decimal is 17 bytes");

enum : uint8_t {
  DEC_NEG = 0x80,        // negative
  DEC_OVF = 0x40,        // overflow mark of a failed operation's output
  DEC_SCALE_MASK = 0x3F, // number of decimal places
};

enum {
  DEC_MAX_PREC = 38,  // digits of a stored value
  DEC_MAX_LEN = 17,   // bytes of a Decimal at full length
  DEC_STR_SIZE = 72,  // room numeric2str needs: sign, "0.", 63 places, zero byte
};

// Statuses of the arithmetic and conversion routines.
enum {
  DEC_OK = 0,
  DEC_DIV_ZERO = 1,
  DEC_OUT_OF_RANGE = 2,
  DEC_BAD_TEXT = 4,
};

// Precision/scale word: precision << 16 | scale, or -1 for no limit.
inline int32_t dec_word(int prec, int scale) { return (int32_t)((uint32_t)prec << 16 | (uint32_t)scale); }

inline int dec_scale(const Decimal *d) { return d->flag & DEC_SCALE_MASK; }
inline bool dec_is_neg(const Decimal *d) { return (d->flag & DEC_NEG) != 0; }

// Minimal stored length of a value: 1 + magnitude bytes up to the highest
// non-zero one, at least 2.
int dec_min_len(const Decimal *d);
// Prepare an operation's output for storing: clears the sign of a zero and
// returns the minimal length.
int dec_fix_len(Decimal *d);

// ---- constant tables (little-endian 32-bit words) ---------------------------
extern const uint32_t e10n[39][4];        // 10^i, i = 0..38
extern const uint32_t e5n[39][4];         // 0, then 5 * 10^(i-1)
extern const uint32_t e10ui[10];          // 10^0 .. 10^9
extern const uint8_t byte_num_prec_tab[17];
extern const uint8_t prec_byte_num_tab[39];
extern const uint16_t round_powers[4];

// ---- limb routines over 32-bit words ----------------------------------------
// out (8 words, zeroed by the caller) += p (4 words) * q (4 words).
void ldigit_mul(const uint32_t *p, const uint32_t *q, uint32_t *out);
// dividend (8 words) / divisor (4 words); quotient (8 words, zeroed by the
// caller) and remainder (4 words, may be null). 2 for a zero divisor, else 0.
int ldigit_div(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quotient,
               uint32_t *remainder);
// p (n = 4, 5 or 8 words) times 10^k for k > 0, divided by 10^-k (truncating)
// for k < 0, in place. For k >= 10 the multiplicand must fit in 128 bits.
void ldigit_shift10(uint32_t *p, int n, int k);

// ---- arithmetic ---------------------------------------------------------------
int numeric_add(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
int numeric_sub(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
int numeric_mul(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
int numeric_mul_int64(const Decimal *a, int alen, int64_t m, Decimal *out);
int numeric_mul_int32(const Decimal *a, int alen, int32_t m, Decimal *out);
int numeric_div(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
int numeric_mod(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
// 1, 0 or -1; a null pointer is greater than any value and equal to null.
int numeric_cmp(const Decimal *a, int alen, const Decimal *b, int blen);
// Rescale to a precision/scale word (halves away from zero); 2 when the value
// does not fit. The output is written in every case.
int numeric_adj_scale(const Decimal *a, int alen, int32_t word, Decimal *out);

// Rounding to d decimal places. They return 0, or 2 (overflow mark set) in the
// rare case where rounding away from zero carries beyond 128 bits.
int numeric_trunc(const Decimal *a, int alen, int d, Decimal *out);
int numeric_round(const Decimal *a, int alen, int d, Decimal *out);
int numeric_round2(const Decimal *a, int alen, int d, Decimal *out);  // half to even
int numeric_ceil(const Decimal *a, int alen, int d, Decimal *out);
int numeric_floor(const Decimal *a, int alen, int d, Decimal *out);

void numeric_remove_dec(const Decimal *a, int alen, Decimal *out);
int numeric_is_integer(const Decimal *a, int alen);
void numeric_gcd(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);
// Raises error 73 when the result overflows.
void numeric_lcm(const Decimal *a, int alen, const Decimal *b, int blen, Decimal *out);

// ---- base-10000 form used by the fast division ------------------------------
struct NumericVar {
  int32_t ndigits;   // number of base-10000 digits
  int32_t weight;    // power of 10000 of the first digit
  uint16_t sign;     // NUMERIC_POS or NUMERIC_NEG
  int32_t dscale;    // decimal places to display
  uint16_t *buf;     // owned buffer (current memory context), one spare digit in front
  uint16_t *digits;  // most significant first, each 0..9999
};
enum : uint16_t { NUMERIC_POS = 0, NUMERIC_NEG = 0x4000 };

void alloc_var(NumericVar *var, int ndigits);
void free_var(NumericVar *var);
void strip_var(NumericVar *var);
// Parses a zero-terminated text; raises error 71 for malformed text and 73
// for an exponent beyond 2^30 - 1.
void set_var_from_str(const char *str, NumericVar *dest);

// a / b to rscale places through the base-10000 form, rounded half up.
// 0, 1 for a zero divisor, 2 when the quotient is not representable.
int numeric_div_fast(const Decimal *a, const Decimal *b, Decimal *out, int rscale);
// Square root to 20 places; 2 for a negative input.
int numeric_sqrt(const Decimal *a, int alen, Decimal *out);

// ---- conversions --------------------------------------------------------------
int str2numeric(const char *text, int len, Decimal *out, int32_t word);
// Writes the text and a zero byte into buf (DEC_STR_SIZE bytes); returns the length.
int numeric2str(const Decimal *a, int alen, char *buf);
double numeric2r8(const Decimal *a, int alen);
// The exact order of a decimal and a double (no rounding of either): 1, 0
// or -1; NaN is above every decimal, and so is +infinity.
int numeric_cmp_r8(const Decimal *a, int alen, double v);
float numeric2r4(const Decimal *a, int alen);
int r82numeric(double v, Decimal *out, int32_t word);
int r42numeric(float v, Decimal *out, int32_t word);
int64_t numeric2i8(const Decimal *a, int alen, int *status);
int32_t numeric2i4(const Decimal *a, int alen, int *status);
int16_t numeric2i2(const Decimal *a, int alen, int *status);
int8_t numeric2i1(const Decimal *a, int alen, int *status);
// These raise error 1340 when a scale is given and the integer part has more
// digits than the precision leaves.
int i82numeric(int64_t v, Decimal *out, int32_t word);
int i42numeric(int32_t v, Decimal *out, int32_t word);
int i22numeric(int16_t v, Decimal *out, int32_t word);
int i12numeric(int8_t v, Decimal *out, int32_t word);
int check_numeric(const Decimal *a, int alen, int32_t word);
int numeric2bool(const Decimal *a, int alen);
int64_t str2i8(const char *text, int len, int *status);
int32_t str2i4(const char *text, int len, int *status);
int16_t str2i2(const char *text, int len, int *status);
int8_t str2i1(const char *text, int len, int *status);
