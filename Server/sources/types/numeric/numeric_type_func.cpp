// The built-in functions over NUMERIC: sign and rounding, DIV, REMAINDER,
// GCD, LCM, FACTORIAL, LOG, BITAND, BETWEEN, INTERVAL, the texts and
// TO_NUMBER, and the interval builders.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/dt_iface.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"

namespace {

// Each function here tests its arguments for NULL first, then works on a Decimal laid straight
// over the argument's bytes and stores the outcome with num_set or an integer, boolean or byte
// setter. A cell holds only the bytes its value needs, so dec_of must travel with dlen; code that
// needs a full-width or writable copy takes it with num_get. The rounding functions funnel into
// round_fn, the BETWEEN forms into between, and DIV and REMAINDER into quotient. The interval
// builders scale by a unit factor, round to an integer and check the range.
inline const Decimal *dec_of(const ZPVar *v) { return reinterpret_cast<const Decimal *>(var_data(v)); }
inline int dlen(const ZPVar *v) { return static_cast<int>(v->len); }

// The length counts the flag byte, so a 3-byte value has two magnitude bytes to look at, and a
// 1-byte value is zero without a look. Sign and scale are ignored: 0.00 is zero too.
bool mag_is_zero(const Decimal *d, int len) {
  for (int i = 0; i < len - 1 && i < 16; ++i)
    if (d->mag[i]) return false;
  return true;
}

// Value, its length, places and output, returning a DEC_ status; this shape lets round_fn serve
// ceiling, floor, both roundings and truncation.
typedef int (*RoundOp)(const Decimal *, int, int, Decimal *);

// Rounds the first argument to n places (0 without a second argument, n
// clamped to -38 .. 38) and writes the result; 73 when rounding carries out
// of range.
void round_fn(SysFuncArgs *a, ZPVar *r, RoundOp op, bool with_places) {
  if (ix_any_null(a, with_places ? 2 : 1, r)) return;
  int n = 0;
  if (with_places) {
    // The place count may arrive in an 8-byte or a 4-byte cell. It is clamped while still 64 bits
    // wide: narrowing first would turn 4294967298 into 2 instead of 38.
    const int64_t v = ix_get(&a->args[1], a->args[1].len == 8 ? 8 : 4);
    n = v < -DEC_MAX_PREC ? -DEC_MAX_PREC : (v > DEC_MAX_PREC ? DEC_MAX_PREC : static_cast<int>(v));
  }
  Decimal d;
  std::memset(&d, 0, sizeof d);
  const int st = op(dec_of(&a->args[0]), dlen(&a->args[0]), n, &d);
  // The cell is written before the status is looked at; d was zeroed above, so num_set has defined
  // bytes even if op leaves some unwritten.
  num_set(r, &d);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
}

// A quotient for DIV and REMAINDER: false (result decided) on a zero divisor.
bool quotient(SysFuncArgs *a, ZPVar *r, Decimal *q) {
  std::memset(q, 0, sizeof *q);
  const int st = numeric_div(dec_of(&a->args[0]), dlen(&a->args[0]), dec_of(&a->args[1]),
                             dlen(&a->args[1]), q);
  // On a zero divisor ix_div_zero settles r, so a caller that gets false must return without
  // writing r again.
  if (st == DEC_DIV_ZERO) {
    ix_div_zero(r);
    return false;
  }
  if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return true;
}

// The two digits of the BETWEEN names map to lo_in and hi_in, 1 meaning the bound itself counts.
// For 5 between 5 and 9, c1 is 0, so the 10 and 11 forms hold and 00 and 01 do not. The upper
// bound is compared only if the lower one passed.
void between(SysFuncArgs *a, ZPVar *r, bool lo_in, bool hi_in) {
  if (ix_any_null(a, 3, r)) return;
  const ZPVar *x = &a->args[0], *lo = &a->args[1], *hi = &a->args[2];
  const int c1 = numeric_cmp(dec_of(lo), dlen(lo), dec_of(x), dlen(x));
  bool ok = lo_in ? c1 <= 0 : c1 < 0;
  if (ok) {
    const int c2 = numeric_cmp(dec_of(x), dlen(x), dec_of(hi), dlen(hi));
    ok = hi_in ? c2 <= 0 : c2 < 0;
  }
  ix_set_bool(r, ok);
}

// Copies at most 127 bytes so that strtod gets a terminated string. strtod reads the longest
// numeric prefix: "12abc" gives 12, and text that starts with no number gives 0.
double text_double(const ZPVar *v) {
  char buf[128];
  const uint32_t n = v->len < sizeof buf ? v->len : sizeof buf - 1;
  std::memcpy(buf, var_data(v), n);
  buf[n] = 0;
  return std::strtod(buf, nullptr);
}

}  // namespace

void numeric_abs(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  Decimal d;
  // A copy is needed because the flag is changed below; the argument's own bytes stay as they
  // were. Only the sign bit goes, so -1.50 becomes 1.50 with its scale kept.
  num_get(&a->args[0], &d);
  d.flag &= static_cast<uint8_t>(~DEC_NEG);
  num_set(r, &d);
}

void numeric_sign(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  const Decimal *d = dec_of(&a->args[0]);
  int s = 0;
  // The magnitude is tested before the sign bit, so a zero gives 0 whatever its flag byte says.
  if (!mag_is_zero(d, dlen(&a->args[0]))) s = (d->flag & DEC_NEG) ? -1 : 1;
  ix_set_int(r, s, 4);
}

void numeric_ceiling(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_ceil, false); }
void numeric_floor(SysFuncArgs *a, ZPVar *r) {
  // The decimal routine shares its name with the function being defined; the cast names the
  // four-argument overload that fits RoundOp.
  round_fn(a, r, static_cast<RoundOp>(numeric_floor), false);
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
void numeri_round(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_round, false); }
void numeri_round1(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_round, true); }
void numeri_round_ties_to_even1(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_round2, false); }
void numeri_round_ties_to_even2(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_round2, true); }
void numeri_trunc(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_trunc, false); }
void numeri_trunc1(SysFuncArgs *a, ZPVar *r) { round_fn(a, r, numeric_trunc, true); }

// DIV: the quotient cut to its integer part.
void numeric_mdiv(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  Decimal q, d;
  if (!quotient(a, r, &q)) return;
  // The quotient is a full-width Decimal, hence DEC_MAX_LEN rather than an argument's length. 7
  // DIV 2 goes through 3.5 to 3.
  numeric_remove_dec(&q, DEC_MAX_LEN, &d);
  num_set(r, &d);
}

// REMAINDER: a - b * round(a / b), or a itself when 0 <= a < b.
void numeric_remainder(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  // This case changes the result, not just the cost: 3 and 5 give 3 here, while the formula would
  // round 0.6 to 1 and give 3 - 5 = -2. A zero divisor is never above a non-negative a, so it
  // still reaches quotient.
  if (!(dec_of(x)->flag & DEC_NEG) && numeric_cmp(dec_of(x), dlen(x), dec_of(y), dlen(y)) < 0) {
    Decimal d;
    num_get(x, &d);
    num_set(r, &d);
    return;
  }
  Decimal q, qr, p, d;
  if (!quotient(a, r, &q)) return;
  // Rounding to nearest, not cutting, is what sets this apart from a modulus: for 11 and 3 the
  // quotient 3.67 becomes 4, and 11 - 12 gives -1.
  if (numeric_round(&q, DEC_MAX_LEN, 0, &qr) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (numeric_mul(dec_of(y), dlen(y), &qr, DEC_MAX_LEN, &p) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (numeric_sub(dec_of(x), dlen(x), &p, DEC_MAX_LEN, &d) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  num_set(r, &d);
}

void num_gcd(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  Decimal d;
  std::memset(&d, 0, sizeof d);
  numeric_gcd(dec_of(&a->args[0]), dlen(&a->args[0]), dec_of(&a->args[1]), dlen(&a->args[1]), &d);
  num_set(r, &d);
}

void num_lcm(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  Decimal d;
  std::memset(&d, 0, sizeof d);
  numeric_lcm(dec_of(&a->args[0]), dlen(&a->args[0]), dec_of(&a->args[1]), dlen(&a->args[1]), &d);
  num_set(r, &d);
}

void numeric_factorial(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  const int64_t n = ix_get(&a->args[0], 8);
  // 33! has 37 digits; 34! has 39, more than the 38 a NUMERIC holds.
  if (n < 0 || n > 33) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  Decimal acc, t;
  std::memset(&acc, 0, sizeof acc);
  // A zeroed flag byte means positive with scale 0, and mag[0] is the lowest magnitude byte, so
  // this makes acc 1. For n of 0 or 1 the loop does not run and that 1 is the answer.
  acc.mag[0] = 1;
  for (int64_t k = n; k >= 2; --k) {
    if (numeric_mul_int64(&acc, DEC_MAX_LEN, k, &t) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    acc = t;
  }
  num_set(r, &acc);
}

void numeric_log(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const double b = numeric2r8(dec_of(&a->args[0]), dlen(&a->args[0]));
  const double x = numeric2r8(dec_of(&a->args[1]), dlen(&a->args[1]));
  // The first argument is the base: LOG(2, 8) is ln 8 / ln 2 = 3. Arguments outside the domain
  // give NULL, not an error; base 1 is among them because its logarithm, the divisor, is 0.
  if (b <= 0 || b == 1 || x <= 0) return var_set_null(r);
  var_set_bytes(r, nullptr, 0);
  r->len = 8;
  r->val.f8 = std::log(x) / std::log(b);
}

namespace ns_numeric {
// BITAND(NUMERIC, BIGINT): the NUMERIC must be an integer of scale 0.
void bit_and(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const Decimal *d = dec_of(&a->args[0]);
  // The test is on the stored scale, not on the value, so 5.00 raises although it is whole.
  if (d->flag & DEC_SCALE_MASK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  int st = DEC_OK;
  const int64_t n = numeric2i8(d, dlen(&a->args[0]), &st);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  ix_set_int(r, n & ix_get(&a->args[1], 8), 8);
}
}  // namespace ns_numeric

void num_between00(SysFuncArgs *a, ZPVar *r) { between(a, r, false, false); }
void num_between01(SysFuncArgs *a, ZPVar *r) { between(a, r, false, true); }
void num_between10(SysFuncArgs *a, ZPVar *r) { between(a, r, true, false); }
void num_between11(SysFuncArgs *a, ZPVar *r) { between(a, r, true, true); }

// INTERVAL(N, N1, ..., Nk): the largest i with Ni <= N (the Ni ascending),
// 0 when N1 > N, -1 with fewer than two arguments or a NULL N.
void numeric_interval(SysFuncArgs *a, ZPVar *r) {
  // Comes before any text is read, since at(1) needs a second argument.
  if (a->argc < 2 || var_is_null(&a->args[0])) return ix_set_int(r, -1, 4);
  const double n = text_double(&a->args[0]);
  const int k = a->argc - 1;
  // Parses the text anew on each call, and the comparisons are between doubles, so digits beyond a
  // double's precision do not count.
  auto at = [&](int i) { return text_double(&a->args[i]); };
  // These two end checks establish the invariant the search relies on. For N = 23 and bounds 1,
  // 15, 17, 30, 44, 200: lo = 1, hi = 6; mid 3 (17) moves lo to 3, mid 4 (30) moves hi to 4, and
  // the result is 3.
  if (at(1) > n) return ix_set_int(r, 0, 4);
  if (at(k) <= n) return ix_set_int(r, k, 4);
  int lo = 1, hi = k;  // at(lo) <= n < at(hi)
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (at(mid) <= n) lo = mid;
    else hi = mid;
  }
  ix_set_int(r, lo, 4);
}

void numeric_to_str(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  char t[DEC_STR_SIZE];
  const int n = numeric2str(dec_of(&a->args[0]), dlen(&a->args[0]), t);
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

void numeric_to_str2(SysFuncArgs *a, ZPVar *r) {
  // Only the value is tested for NULL; a NULL model is passed on as an empty one.
  if (var_is_null(&a->args[0])) return var_set_null(r);
  const ZPVar *m = &a->args[1];
  const bool mnull = var_is_null(m);
  char out[128];
  const int n = num_fmt_print(dec_of(&a->args[0]), dlen(&a->args[0]), mnull ? "" : var_data(m),
                              mnull ? 0 : dlen(m), out);
  var_set_bytes(r, out, static_cast<uint32_t>(n));
}

void str_to_number(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || a->args[0].len == 0) return var_set_null(r);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  const int st = str2numeric(var_data(&a->args[0]), dlen(&a->args[0]), &d, -1);
  // Malformed text is picked out first; the remaining failures are all reported as a length error.
  if (st == DEC_BAD_TEXT) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  num_set(r, &d);
}

// TO_NUMBER(text, model): reads text printed through a TO_CHAR model.
void str_to_number2(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  // Empty text gives NULL here as in the one-argument form, before the model is applied.
  if (a->args[0].len == 0) return var_set_null(r);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  num_fmt_read(var_data(&a->args[0]), dlen(&a->args[0]), var_data(&a->args[1]), dlen(&a->args[1]), &d);
  num_set(r, &d);
}

void num_to_number(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  var_copy(r, &a->args[0]);
}

// ---- interval builders -------------------------------------------------------------------

namespace {

// These numbers are matched against what get_datetime_unit returns, so they cannot be changed here
// alone.
enum { UNIT_YEAR = 0, UNIT_MONTH = 2, UNIT_DAY = 4, UNIT_HOUR = 5, UNIT_MINUTE = 6, UNIT_SECOND = 7 };

// An empty unit name raises an error about argument 2; a longer one is cut to 63 bytes to leave
// room for the terminator.
int unit_of(const ZPVar *u) {
  if (u->len == 0) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 2);
  char buf[64];
  const uint32_t n = u->len < sizeof buf ? u->len : sizeof buf - 1;
  std::memcpy(buf, var_data(u), n);
  buf[n] = 0;
  return get_datetime_unit(buf);
}

// The product rounded to an integer (halves away from zero).
void round_product(Decimal *p) {
  Decimal t;
  if (numeric_round(p, DEC_MAX_LEN, 0, &t) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  *p = t;
}

}  // namespace

void num_to_tlym_interval(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const int u = unit_of(&a->args[1]);
  int32_t mult = 0;
  if (u == UNIT_YEAR) mult = 12;
  else if (u == UNIT_MONTH) mult = 1;
  else zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 2);
  Decimal p;
  if (numeric_mul_int32(dec_of(&a->args[0]), dlen(&a->args[0]), mult, &p) != DEC_OK)
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // Rounding follows the multiplication, so fractions of a year count: 1.5 years is 18 months, and
  // 0.3 years is 3.6, stored as 4.
  round_product(&p);
  int st = DEC_OK;
  const int32_t months = numeric2i4(&p, DEC_MAX_LEN, &st);
  // The limit is 99999999 years and 11 months: 99999999 * 12 + 11 = 1199999999.
  if (st != DEC_OK || months < -1199999999 || months > 1199999999) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  ix_set_int(r, months, 4);
}

void num_to_tlds_interval(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  const int u = unit_of(&a->args[1]);
  int64_t mult = 0;
  // Factors are microseconds per unit, so 1.5 hours becomes 5400000000. YEAR and MONTH fall to the
  // default and raise.
  switch (u) {
    case UNIT_DAY: mult = 86400000000LL; break;
    case UNIT_HOUR: mult = 3600000000LL; break;
    case UNIT_MINUTE: mult = 60000000LL; break;
    case UNIT_SECOND: mult = 1000000LL; break;
    default: zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 2); return;
  }
  Decimal p;
  if (numeric_mul_int64(dec_of(&a->args[0]), dlen(&a->args[0]), mult, &p) != DEC_OK)
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  round_product(&p);
  int st = DEC_OK;
  const int64_t us = numeric2i8(&p, DEC_MAX_LEN, &st);
  // The limit is one microsecond short of 10000000 days (10000000 * 86400000000 - 1), the same on
  // the negative side.
  if (st != DEC_OK || us < -863999999999999999LL || us > 863999999999999999LL)
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  ix_set_int(r, us, 8);
}
