// Casts into the interval types and from INTERVAL DAY TO SECOND to NUMERIC
// and DOUBLE.
#include "types/interval/iv_cast.h"

#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"

namespace iv_cast_impl {

// What a cast needs of its target: the size of the stored unit (in months
// for the year-month kinds, in microseconds for the day-time kinds), the
// size of the leading field in stored units, and the leading precision used
// when the length word carries none.
struct IvCastTarget {
  int64_t unit;
  int64_t lead;
  int dflt;
};

constexpr IvCastTarget kIvTargets[IV_KIND_NUM] = {
    {12, 1, 9},                  // YEAR
    {1, 12, 9},                  // YEAR TO MONTH
    {1, 1, 9},                   // MONTH
    {IV_US_DAY, 1, 9},           // DAY
    {IV_US_HOUR, 24, 7},         // DAY TO HOUR
    {IV_US_HOUR, 1, 9},          // HOUR
    {IV_US_MIN, 1440, 6},        // DAY TO MINUTE
    {IV_US_MIN, 60, 7},          // HOUR TO MINUTE
    {IV_US_MIN, 1, 9},           // MINUTE
    {1, IV_US_DAY, 6},           // DAY TO SECOND
    {1, IV_US_HOUR, 7},          // HOUR TO SECOND
    {1, IV_US_MIN, 7},           // MINUTE TO SECOND
    {1, IV_US_SEC, 9},           // SECOND
};

bool iv_year_month(IvKind k) { return k <= IV_MON; }

// The size of a source unit in the target family's unit (months or
// microseconds).
int64_t src_unit_size(IvSrcUnit u, IvKind target) {
  switch (u) {
    case IVU_YEAR: return 12;
    case IVU_MONTH: return 1;
    case IVU_DAY: return IV_US_DAY;
    case IVU_HOUR: return IV_US_HOUR;
    case IVU_MINUTE: return IV_US_MIN;
    case IVU_USEC: return 1;
    case IVU_MSEC: return 1000;
    case IVU_LEAD: break;
  }
  return kIvTargets[target].unit * kIvTargets[target].lead;
}

[[noreturn]] void out_of_range() { zp_raise(ZP_ERROR, ERR_VALUE_RANGE); }
[[noreturn]] void num_overflow() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }

int decimal_digits(int64_t v) {
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int n = 0;
  for (; m != 0; m /= 10) n++;
  return n;
}

int64_t pow10_of(int e) {
  int64_t p = 1;
  while (e-- > 0) p *= 10;
  return p;
}

// The fraction of a microsecond count cut to p digits: truncated, or for
// SECOND rounded with an exact half going down and a negative value only
// truncated.
int64_t cut_fraction(int64_t v, int p, bool rounds) {
  if (p < 0) p = 0;
  if (p >= 6) return v;
  const int64_t step = pow10_of(6 - p);
  const int64_t r = v % IV_US_SEC % step;
  if (rounds && v > 0 && r > step / 2) return v - r + step;
  return v - r;
}

// A floating product truncated toward zero; 380 for NaN, an infinity or a
// value beyond 64 bits.
int64_t real_to_count(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(x) || x >= kTwo63 || x < -kTwo63) out_of_range();
  return static_cast<int64_t>(x);
}

int64_t int_cell(const ZPVar *v, int width) { return width_int_value(var_data(v), width); }

// A cell holding an integer of width bytes, counting unit.
void cast_cell(const ZPVar *src, IvSrcUnit unit, int width, IvKind target, int32_t word, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  iv_cast_count(int_cell(src, width), unit, target, word, r);
}

const Decimal *dec_cell(const ZPVar *v) { return reinterpret_cast<const Decimal *>(var_data(v)); }

// NUMERIC into DAY or HOUR: through the NUMERIC-to-INTEGER conversion
// (halves away from zero). An overflow of that conversion is 73, but the
// digit check comes first: a value the declared precision refuses is 380.
void num_to_lead(const ZPVar *src, IvKind target, int32_t word, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  int st = DEC_OK;
  const int32_t v = numeric2i4(dec_cell(src), static_cast<int>(src->len), &st);
  if (st == DEC_OK) return iv_cast_count(v, IVU_LEAD, target, word, r);
  if (word != -1) {
    int st8 = DEC_OK;
    const int64_t v8 = numeric2i8(dec_cell(src), static_cast<int>(src->len), &st8);
    const int digits = st8 == DEC_OK ? decimal_digits(v8) : 20;
    if (digits > iv_lead_prec(word, kIvTargets[target].dflt)) out_of_range();
  }
  num_overflow();
}

float r4_cell(const ZPVar *v) {
  float x;
  std::memcpy(&x, var_data(v), sizeof x);
  return x;
}
double r8_cell(const ZPVar *v) {
  double x;
  std::memcpy(&x, var_data(v), sizeof x);
  return x;
}

}  // namespace iv_cast_impl

void iv_cast_store(int64_t value, IvKind target, int32_t word, bool lead_check, ZPVar *result) {
  if (word != -1 && lead_check) {
    const iv_cast_impl::IvCastTarget &t = iv_cast_impl::kIvTargets[target];
    if (iv_cast_impl::decimal_digits(value / t.lead) > iv_lead_prec(word, t.dflt)) iv_cast_impl::out_of_range();
  }
  if (iv_info[target].width == 4 && (value > INT32_MAX || value < INT32_MIN)) iv_cast_impl::out_of_range();
  if (word != -1 && lead_check && iv_is_us(target))
    value = iv_cast_impl::cut_fraction(value, iv_frac_prec(word), target == IV_S);
  iv_set(result, target, value);
}

void iv_cast_count(int64_t count, IvSrcUnit unit, IvKind target, int32_t word, ZPVar *result) {
  const int64_t from = iv_cast_impl::src_unit_size(unit, target);
  const int64_t to = iv_cast_impl::kIvTargets[target].unit;
  int64_t v = 0;
  if (from >= to) {
    if (__builtin_mul_overflow(count, from / to, &v)) iv_cast_impl::out_of_range();
  } else {
    v = count / (to / from);  // years from months
  }
  iv_cast_store(v, target, word, true, result);
}

#define IV_CAST(name, unit, width, target) \
  void name(ZPVar *s, int w, ZPVar *r) { iv_cast_impl::cast_cell(s, unit, width, target, w, r); }

// Integers: the value counts in the target's leading field.
#define IV_CAST_INTS(target_suffix, target)           \
  IV_CAST(i1_to_##target_suffix, IVU_LEAD, 1, target) \
  IV_CAST(i2_to_##target_suffix, IVU_LEAD, 2, target) \
  IV_CAST(i4_to_##target_suffix, IVU_LEAD, 4, target) \
  IV_CAST(i8_to_##target_suffix, IVU_LEAD, 8, target)

IV_CAST_INTS(tly, IV_Y)
IV_CAST_INTS(tlmon, IV_MON)
IV_CAST_INTS(tld, IV_D)
IV_CAST_INTS(tlh, IV_H)
IV_CAST_INTS(tlmi, IV_MI)
IV_CAST_INTS(tls, IV_S)
IV_CAST(i4_to_tlds, IVU_LEAD, 4, IV_D2S)
IV_CAST(i8_to_tlds, IVU_LEAD, 8, IV_D2S)
#undef IV_CAST_INTS

// Year-month kinds.
IV_CAST(tlym_to_tly, IVU_MONTH, 4, IV_Y)
IV_CAST(tlmon_to_tly, IVU_MONTH, 4, IV_Y)
IV_CAST(tly_to_tlym, IVU_YEAR, 4, IV_Y2M)
IV_CAST(tlmonum_to_tlym, IVU_MONTH, 4, IV_Y2M)
IV_CAST(tly_to_tlmon, IVU_YEAR, 4, IV_MON)
IV_CAST(tlmonum_to_tlmon, IVU_MONTH, 4, IV_MON)

// From INTERVAL DAY.
IV_CAST(tld_to_tld, IVU_DAY, 4, IV_D)
IV_CAST(tld_to_tldh, IVU_DAY, 4, IV_D2H)
IV_CAST(tld_to_tlh, IVU_DAY, 4, IV_H)
IV_CAST(tld_to_tldm, IVU_DAY, 4, IV_D2M)
IV_CAST(tld_to_tlhm, IVU_DAY, 4, IV_H2M)
IV_CAST(tld_to_tlmi, IVU_DAY, 4, IV_MI)
IV_CAST(tld_to_tlds, IVU_DAY, 4, IV_D2S)
IV_CAST(tld_to_tlhs, IVU_DAY, 4, IV_H2S)
IV_CAST(tld_to_tlms, IVU_DAY, 4, IV_M2S)
IV_CAST(tld_to_tls, IVU_DAY, 4, IV_S)

// From the kinds counting hours (DAY TO HOUR, HOUR).
IV_CAST(tlh_to_tldh, IVU_HOUR, 4, IV_D2H)
IV_CAST(tlh_to_tlh, IVU_HOUR, 4, IV_H)
IV_CAST(tldh_to_tldm, IVU_HOUR, 4, IV_D2M)
IV_CAST(tlh_to_tldm, IVU_HOUR, 4, IV_D2M)
IV_CAST(tlh_to_tlhm, IVU_HOUR, 4, IV_H2M)
IV_CAST(tlh_to_tlmi, IVU_HOUR, 4, IV_MI)
IV_CAST(tlh_to_tlds, IVU_HOUR, 4, IV_D2S)
IV_CAST(tlh_to_tlhs, IVU_HOUR, 4, IV_H2S)
IV_CAST(tlh_to_tlms, IVU_HOUR, 4, IV_M2S)
IV_CAST(tlh_to_tls, IVU_HOUR, 4, IV_S)

// From the kinds counting minutes (DAY TO MINUTE, HOUR TO MINUTE, MINUTE).
IV_CAST(tldm_to_tldm, IVU_MINUTE, 4, IV_D2M)
IV_CAST(tlhm_to_tldm, IVU_MINUTE, 4, IV_D2M)
IV_CAST(tlmi_to_tldm, IVU_MINUTE, 4, IV_D2M)
IV_CAST(tlm_to_tlhm, IVU_MINUTE, 4, IV_H2M)
IV_CAST(tlmi_to_tlmi, IVU_MINUTE, 4, IV_MI)
IV_CAST(tlmi_to_tlds, IVU_MINUTE, 4, IV_D2S)
IV_CAST(tlmi_to_tlhs, IVU_MINUTE, 4, IV_H2S)
IV_CAST(tlmi_to_tlms, IVU_MINUTE, 4, IV_M2S)
IV_CAST(tlmi_to_tls, IVU_MINUTE, 4, IV_S)

// From the microsecond kinds.
IV_CAST(tls_to_tlds, IVU_USEC, 8, IV_D2S)
IV_CAST(tls_to_tlhs, IVU_USEC, 8, IV_H2S)
IV_CAST(tls_to_tlms, IVU_USEC, 8, IV_M2S)
IV_CAST(tls_to_tls, IVU_USEC, 8, IV_S)

#undef IV_CAST

// A TIME counts milliseconds since midnight.
void time_to_tlhs(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  iv_cast_count(time_val(s), IVU_MSEC, IV_H2S, w, r);
}

void num_to_tld(ZPVar *s, int w, ZPVar *r) { iv_cast_impl::num_to_lead(s, IV_D, w, r); }
void num_to_tlh(ZPVar *s, int w, ZPVar *r) { iv_cast_impl::num_to_lead(s, IV_H, w, r); }

// The days times 86400000000, rounded to whole microseconds (halves away
// from zero); the length word is not read. Overflows are 73.
void num_to_tlds(ZPVar *s, int, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  Decimal m, rounded;
  std::memset(&m, 0, sizeof m);
  if (numeric_mul_int64(iv_cast_impl::dec_cell(s), static_cast<int>(s->len), IV_US_DAY, &m) != DEC_OK) iv_cast_impl::num_overflow();
  if (numeric_round(&m, DEC_MAX_LEN, 0, &rounded) != DEC_OK) iv_cast_impl::num_overflow();
  int st = DEC_OK;
  const int64_t us = numeric2i8(&rounded, DEC_MAX_LEN, &st);
  if (st != DEC_OK) iv_cast_impl::num_overflow();
  iv_cast_store(us, IV_D2S, -1, false, r);
}

// The seconds at seven places, then rounded to six: the seventh digit
// rounds a positive value up from 5, a negative value is only truncated.
void num_to_tls(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  Decimal m;
  std::memset(&m, 0, sizeof m);
  if (numeric_mul_int64(iv_cast_impl::dec_cell(s), static_cast<int>(s->len), 10000000, &m) != DEC_OK) iv_cast_impl::num_overflow();
  int st = DEC_OK;
  const int64_t tenths = numeric2i8(&m, DEC_MAX_LEN, &st);
  if (st != DEC_OK) iv_cast_impl::num_overflow();
  int64_t us = tenths / 10;
  if (tenths > 0 && tenths % 10 >= 5) us++;
  iv_cast_store(us, IV_S, w, true, r);
}

// FLOAT and DOUBLE into DAY TO SECOND: days times 8.64e10 in double
// precision; into SECOND: seconds times 1e6 in the source's own precision.
// Both truncate toward zero.
void r4_to_tlds(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  iv_cast_store(iv_cast_impl::real_to_count(static_cast<double>(iv_cast_impl::r4_cell(s)) * 8.64e10), IV_D2S, w, true, r);
}
void r8_to_tlds(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  iv_cast_store(iv_cast_impl::real_to_count(iv_cast_impl::r8_cell(s) * 8.64e10), IV_D2S, w, true, r);
}
void r4_to_tls(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  const float us = iv_cast_impl::r4_cell(s) * 1e6f;
  iv_cast_store(iv_cast_impl::real_to_count(us), IV_S, w, true, r);
}
void r8_to_tls(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  iv_cast_store(iv_cast_impl::real_to_count(iv_cast_impl::r8_cell(s) * 1e6), IV_S, w, true, r);
}

// The days with a fraction, brought to the target's precision and scale;
// an overflow is 73.
void tlds_to_num(ZPVar *s, int w, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  Decimal us, day, q, out;
  i82numeric(iv_get(s, IV_D2S), &us, -1);
  i82numeric(IV_US_DAY, &day, -1);
  if (numeric_div(&us, DEC_MAX_LEN, &day, DEC_MAX_LEN, &q) != DEC_OK) iv_cast_impl::num_overflow();
  if (numeric_adj_scale(&q, DEC_MAX_LEN, w, &out) != DEC_OK) iv_cast_impl::num_overflow();
  num_set(r, &out);
}

void tlds_to_double(ZPVar *s, int, ZPVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  const double days = static_cast<double>(iv_get(s, IV_D2S)) / 86400000000.0;
  var_set_bytes(r, &days, sizeof days);
}
