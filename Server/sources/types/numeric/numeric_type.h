// The NUMERIC type module: descriptors of NUMERIC and NUMERIC[], their
// operations, the casts into NUMERIC, the operators and functions, the
// TO_CHAR format model, the window-frame comparators and the aggregates.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/zpvar_rec.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"

struct SessionState;

// Writes a decimal result by the common rule: minimal length, sign of a zero
// cleared, inline up to 8 bytes, else in the cell's owned buffer.
void num_set(ZPVar *r, Decimal *d);
// The decimal held by a cell, zero-padded to 17 bytes.
void num_get(const ZPVar *v, Decimal *d);

// ---- descriptor operations ------------------------------------------------------
int numeric_cmp(const char *a, int alen, const char *b, int blen);
// The order of two NUMERIC values given by their bytes, as the comparison
// operators decide it: below, at or above 0.
int numeric_order(const char *a, int alen, const char *b, int blen);
// Contract: a NUMERIC value's bytes (len of them) as a signed mantissa and
// its scale, the value being *v / 10^*scale; false when the magnitude does
// not fit 63 bits or the bytes carry the overflow mark.
bool num_exact_of(const char *p, int len, int64_t *v, int *scale);
// Contract: num_exact_of over the bytes of c, a NUMERIC cell that is not
// NULL; a value of up to 8 bytes held in the cell itself is read there as
// one word (the flag byte first, then the magnitude, as the decimal loads
// read it), without the call.
[[gnu::always_inline]] inline bool num_exact_cell(const ZPVar *c, int64_t *v, int *scale) {
  if ((c->flags & VAR_BYPTR) != 0 || c->len < 1 || c->len > 8)
    return num_exact_of(var_data(c), static_cast<int>(c->len), v, scale);
  uint64_t w;
  std::memcpy(&w, c->val.bytes, 8);
  const auto flag = static_cast<uint8_t>(w);
  if ((flag & DEC_OVF) != 0) return false;
  const unsigned bits = 8 * (c->len - 1);  // at most 56
  const uint64_t m = bits == 0 ? 0 : (w >> 8) & (~uint64_t{0} >> (64 - bits));
  *v = (flag & DEC_NEG) != 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  *scale = flag & DEC_SCALE_MASK;
  return true;
}
// Contract: the value the cast into NUMERIC with modifier (num_to_n) gives
// for the value v / 10^scale, as a mantissa and scale, when that cast keeps
// it (a modifier without a scale) or widens it in machine integers within
// the precision, and the result's magnitude fits 63 bits; false when the
// cast would do anything else (narrow, round, raise): the caller then
// leaves the cast to num_to_n.
bool num_exact_adj(int64_t v, int scale, int modifier, int64_t *out, int *out_scale);
// Contract: writes into r the NUMERIC cell of the value v / 10^scale (scale
// within DEC_SCALE_MASK) in the form num_set gives that decimal: minimal
// length, a zero without sign; the cell the cast and MOD functions write
// for a result they compute as that mantissa and scale.
void num_set_exact(ZPVar *r, int64_t v, int scale);
void numeric_output(ZPVar *v, SessionState *session);
void numeric_in(ZPVar *src, int modifier, ZPVar *result);
void numeric_out(ZPVar *src, int modifier, ZPVar *result);
void numeric_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void numeric_modify(XString *out, const char **cursor, int len);
void numeric_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void numeric_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void numeric_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);

// ---- operators -------------------------------------------------------------------
void numeric_add_n(SysFuncArgs *a, ZPVar *r);
void numeric_sub_n(SysFuncArgs *a, ZPVar *r);
void numeric_mul_n(SysFuncArgs *a, ZPVar *r);
void numeric_div_n(SysFuncArgs *a, ZPVar *r);
void numeric_mod_n(SysFuncArgs *a, ZPVar *r);
void numeric_sadd(SysFuncArgs *a, ZPVar *r);
void numeric_ssub(SysFuncArgs *a, ZPVar *r);
void numeric_e_cmp_n(SysFuncArgs *a, ZPVar *r);
void numeric_ne_cmp_n(SysFuncArgs *a, ZPVar *r);
void numeric_l_cmp_n(SysFuncArgs *a, ZPVar *r);
void numeric_le_cmp_n(SysFuncArgs *a, ZPVar *r);
void numeric_g_cmp_n(SysFuncArgs *a, ZPVar *r);
void numeric_ge_cmp_n(SysFuncArgs *a, ZPVar *r);

// ---- functions -------------------------------------------------------------------
void numeric_abs(SysFuncArgs *a, ZPVar *r);
void numeric_sign(SysFuncArgs *a, ZPVar *r);
void numeric_ceiling(SysFuncArgs *a, ZPVar *r);
void numeric_floor(SysFuncArgs *a, ZPVar *r);
void numeri_round(SysFuncArgs *a, ZPVar *r);
void numeri_round1(SysFuncArgs *a, ZPVar *r);
void numeri_round_ties_to_even1(SysFuncArgs *a, ZPVar *r);
void numeri_round_ties_to_even2(SysFuncArgs *a, ZPVar *r);
void numeri_trunc(SysFuncArgs *a, ZPVar *r);
void numeri_trunc1(SysFuncArgs *a, ZPVar *r);
void numeric_remainder(SysFuncArgs *a, ZPVar *r);
void numeric_mdiv(SysFuncArgs *a, ZPVar *r);
void num_gcd(SysFuncArgs *a, ZPVar *r);
void num_lcm(SysFuncArgs *a, ZPVar *r);
void numeric_factorial(SysFuncArgs *a, ZPVar *r);
void numeric_log(SysFuncArgs *a, ZPVar *r);
namespace ns_numeric {
void bit_and(SysFuncArgs *a, ZPVar *r);
}
void num_between00(SysFuncArgs *a, ZPVar *r);
void num_between01(SysFuncArgs *a, ZPVar *r);
void num_between10(SysFuncArgs *a, ZPVar *r);
void num_between11(SysFuncArgs *a, ZPVar *r);
void numeric_interval(SysFuncArgs *a, ZPVar *r);
void numeric_to_str(SysFuncArgs *a, ZPVar *r);
void numeric_to_str2(SysFuncArgs *a, ZPVar *r);
void str_to_number(SysFuncArgs *a, ZPVar *r);
void str_to_number2(SysFuncArgs *a, ZPVar *r);
void num_to_number(SysFuncArgs *a, ZPVar *r);
void num_to_tlym_interval(SysFuncArgs *a, ZPVar *r);
void num_to_tlds_interval(SysFuncArgs *a, ZPVar *r);

// ---- the TO_CHAR format model -------------------------------------------------------
// Prints the decimal through the model (at most 47 characters are used);
// writes the zero-terminated text into out (128 bytes) and returns its length.
// Raises 387 for a malformed model.
int num_fmt_print(const Decimal *d, int dlen, const char *model, int mlen, char *out);
// Reads text printed through the model back into a decimal (TO_NUMBER with a
// model): 387 for a malformed model, 71 for text that does not fit it, 73
// out of range.
void num_fmt_read(const char *text, int tlen, const char *model, int mlen, Decimal *out);

// ---- window-frame comparators ---------------------------------------------------------
int w_numeric_cmp_int_op(const void *dec, int len, const void *p, int width);
int w_int_cmp_numeric_op(const void *p, int width, const void *dec, int len);
int w_numeric_cmp_r_op(const void *dec, int len, const void *p, int width);
int w_r_cmp_numeric_op(const void *p, int width, const void *dec, int len);

// ---- aggregates ------------------------------------------------------------------------
#define ZP_NUM_AGG_DECL(P)                 \
  void P##_ini(void *s);                   \
  void P(void *s, ZPVar *v);               \
  void P##_final(void *s);                 \
  void P##_merge(void *s, void *o);        \
  void P##_result(void *s, ZPVar *r);
ZP_NUM_AGG_DECL(numeric_min)
ZP_NUM_AGG_DECL(numeric_max)
ZP_NUM_AGG_DECL(numeric_sum)
ZP_NUM_AGG_DECL(numeric_avg)
ZP_NUM_AGG_DECL(numeric_median)
#undef ZP_NUM_AGG_DECL
void numeric_varpop_ini(void *s);
void numeric_varpsample_ini(void *s);
void numeric_stddev_pop_ini(void *s);
void numeric_stddev_sample_ini(void *s);
void numeric_sample_internal(void *s, ZPVar *v);
void numeric_sample_internal_final(void *s);
void numeric_varpop_merge(void *s, void *o);
void numeric_variance_result(void *s, ZPVar *r);
void numeric_sample_internal_result(void *s, ZPVar *r);

#pragma pack(push, 1)
struct MaxMinData {
  Decimal value;
  int8_t len;  // 0: no value yet
};
struct SumData {
  Decimal sum;
  uint8_t set;
};
struct AvgData {
  Decimal sum;
  int64_t count;
};
struct MedianData {
  Decimal sum;
  int64_t count;
};
struct SampData {
  Decimal sum;
  Decimal sum_sq;
  Decimal result;
  int64_t n;
  uint8_t is_var;     // 1 variance, 0 standard deviation
  uint8_t is_sample;  // 1 sample, 0 population
};
#pragma pack(pop)

extern const RegContrib numeric_reg_contrib;
