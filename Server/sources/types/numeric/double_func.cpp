// The SQL functions of DOUBLE: absolute value and sign, powers and roots,
// logarithms, trigonometry (also in degrees, exact at the usual angles),
// rounding, text and hexadecimal images, and the session's random generator.
#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "frame/error.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/cast.h"
#include "types/numeric/double.h"
#include "types/numeric/double_int.h"
#include "types/numeric/fp_shortest.h"

namespace {


constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kRPD = 0.017453292519943295;  // one degree in radians
// The C library's values of sin(30°), 1 - cos(60°), asin(0.5), acos(0.5) and
// atan(1); dividing by them makes the degree functions exact at those angles.
constexpr double kSin30 = 0.49999999999999994;
constexpr double kOneMinusCos60 = 0.4999999999999999;
constexpr double kAsin05 = 0.5235987755982989;
constexpr double kAcos05 = 1.0471975511965979;
constexpr double kAtan10 = 0.7853981633974483;

// The index limit of 38 is what scaled_round clamps to, so table and clamp must change together.
// Entries up to 1e22 are exact doubles; the larger ones are the nearest representable values.
const double kPow10[39] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                           1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                           1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                           1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};

// A plain function pointer, so the lambdas passed below must not capture anything.
typedef double (*R8Fn)(double);

// One-argument handler: NULL in, NULL out; otherwise f(x).
inline void r8_apply(SysFuncArgs *a, ZPVar *r, R8Fn f) {
  if (fp_any_null(a, 1, r)) return;
  set_r8(r, f(r8_of(&a->args[0])));
}

// Reads the four bytes with memcpy, which needs no alignment, and widens them; a double holds any
// 32-bit integer exactly.
inline double arg_i4(const ZPVar *v) {
  int32_t i;
  std::memcpy(&i, v->val.bytes, 4);
  return i;
}

// ---- rounding ----

double round_half_down(double y) {
  // Negative values are rounded by magnitude, which keeps the function symmetric: 2.5 gives 2,
  // -2.5 gives -2 and 2.6 gives 3. An exact half goes toward zero because the comparison below is
  // strict.
  if (y < 0) return -round_half_down(-y);
  double f = std::floor(y);
  if (y - f > 0.5) f += 1;
  return f;
}

// Takes the floor of the magnitude, so -1.7 becomes -1, where a plain floor would give -2.
double trunc_toward_zero(double y) { return y < 0 ? -std::floor(-y) : std::floor(y); }

// Moves the wanted decimal place to the units position, applies step, and moves it back. With
// round_half_down, 2.25 at d = 1 becomes 22.5, then 22, then 2.2; 1234.5 at d = -2 becomes 12.345,
// then 12, then 1200.
double scaled_round(double x, int32_t d, double (*step)(double)) {
  // The clamp must come before the table is indexed. It also makes the negation of d below
  // harmless for the smallest 32-bit integer.
  if (d > 38) d = 38;
  if (d < -38) d = -38;
  double y = d >= 0 ? x * kPow10[d] : x / kPow10[-d];
  y = step(y);
  // Dividing by a power of ten avoids multiplying by an inexact fraction such as 0.01. For d = 0
  // the second branch multiplies by 1.
  return d >= 1 ? y / kPow10[d] : y * kPow10[-d];
}

// ---- degrees ----

double sind_q1(double x) {
  // At 30 the quotient is exactly 1, so the result is exactly 0.5 and not the library's slightly
  // smaller value. The argument must already lie in 0..90.
  if (x <= 30) return std::sin(x * kRPD) / kSin30 * 0.5;
  // Uses sin(x) = cos(90 - x). At 90 the cosine of 0 is 1, the subtracted term vanishes and the
  // result is exactly 1.
  return 1 - ((1 - std::cos((90 - x) * kRPD)) / kOneMinusCos60) * 0.5;
}

double cosd_q1(double x) {
  // Exact at both ends of this branch: 0 gives 1, and 60 makes the quotient 1, giving 0.5. The
  // branch below gives exactly 0 at 90.
  if (x <= 60) return 1 - ((1 - std::cos(x * kRPD)) / kOneMinusCos60) * 0.5;
  return std::sin((90 - x) * kRPD) / kSin30 * 0.5;
}

double asind_q1(double x) {
  // Expects x in 0..1. An input of 0.5 makes the quotient 1 and returns exactly 30; in the branch
  // below an input of 1 returns exactly 90.
  if (x <= 0.5) return std::asin(x) / kAsin05 * 30;
  return 90 - std::acos(x) / kAcos05 * 60;
}

double acosd_q1(double x) {
  // The complement of the arcsine for small x, so 0 gives exactly 90 and 0.5 gives exactly 60.
  if (x <= 0.5) return 90 - std::asin(x) / kAsin05 * 30;
  return std::acos(x) / kAcos05 * 60;
}

// Folds an angle in degrees into [0, 90] for the sine-like functions; the
// sign to apply is returned in *sign. `flip_over_90` also flips the sign for
// the second quadrant (tangent and cotangent).
double fold_degrees(double x, double *sign, bool flip_over_90) {
  // fmod keeps the sign of x, so a lies strictly between -360 and 360. For x = -210 the steps give
  // 210 with sign -1, then 150 with sign +1, then 30; the sine is therefore +0.5.
  double a = std::fmod(x, 360.0);
  *sign = 1;
  if (a < 0) {
    *sign = -1;
    a = -a;
  }
  if (a > 180) {
    a = 360 - a;
    *sign = -*sign;
  }
  if (a > 90) {
    a = 180 - a;
    // The sine keeps its sign when mirrored at 90 degrees but the tangent does not, so with the
    // flag set -210 ends as 30 with sign -1.
    if (flip_over_90) *sign = -*sign;
  }
  return a;
}

double sind(double x) {
  double sign;
  const double a = fold_degrees(x, &sign, false);
  return sign * sind_q1(a);
}

double cosd(double x) {
  // The cosine is even, so the sign of the angle can be dropped at once. For 240 the next lines
  // give 120, then -cosd_q1(60) = -0.5.
  double a = std::fabs(std::fmod(x, 360.0));
  if (a > 180) a = 360 - a;
  if (a > 90) return -cosd_q1(180 - a);
  return cosd_q1(a);
}

double tand(double x) {
  double sign;
  const double a = fold_degrees(x, &sign, true);
  // Dividing by the same quotient computed at 45 makes tand(45) exactly 1, whatever rounding error
  // that quotient carries.
  const double tan45 = sind_q1(45) / cosd_q1(45);
  const double r = sign * (sind_q1(a) / cosd_q1(a)) / tan45;
  // Turns a negative zero, as at 180 degrees, into a plain zero. At 90 the cosine is exactly 0, so
  // the result is an infinity and not NULL as in double_tan's pole case.
  return r == 0 ? 0.0 : r;
}

double cotd(double x) {
  double sign;
  const double a = fold_degrees(x, &sign, true);
  // The same normalisation for the cotangent, exact at 45. Here the infinity appears at 0 and 180,
  // where the folded sine is 0.
  const double cot45 = cosd_q1(45) / sind_q1(45);
  const double r = sign * (cosd_q1(a) / sind_q1(a)) / cot45;
  return r == 0 ? 0.0 : r;
}

// ---- random generator ----

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// k must be between 1 and 63: with 0 the right shift would be by 64, which is undefined. The
// callers pass 7, 24 and 37.
inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Each step can be undone (a shifted xor or a multiplication by an odd constant), so different
// inputs give different outputs. fp_rand_seed relies on this.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Seeds a session that has not been seeded from the clock and the thread id.
void ensure_seeded(SessionState *s) {
  // Keeps a seed set by double_setseed, or by an earlier call, from being replaced.
  if (s->rand_seeded) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t us = (static_cast<uint64_t>(tv.tv_sec + g_sys_timez)) * 1000000ull +
                      static_cast<uint64_t>(tv.tv_usec);
  const uint64_t tid = static_cast<uint64_t>(static_cast<uint32_t>(curr_thd()->tid));
  // Placing the thread id in the upper half lets threads that seed in the same microsecond start
  // from different values.
  fp_rand_seed(s->rand_state, us ^ (tid << 32));
  s->rand_seeded = 1;
}

inline double uniform(SessionState *s) {
  // Dropping 12 bits leaves 52, so the result is a multiple of 2^-52 from 0 up to 1 - 2^-52. It
  // can be 0 but not 1, which double_random_normal depends on.
  return static_cast<double>(fp_rand_next(s->rand_state) >> 12) * 0x1.0p-52;
}

// A numeric argument of any number type as a double (RANDOM_NORMAL takes
// its arguments as they come).
double arg_as_r8(SysFuncArgs *a, int i) {
  // Without a type array the arguments are taken to be doubles already.
  const TypeID t = a->types ? a->types[i] : TID_R8;
  ZPVar *v = &a->args[i];
  switch (t) {
    case TID_R8: return r8_of(v);
    case TID_R4: return r4_of(v);
    case TID_I4: return arg_i4(v);
    default: break;
  }
  // Types without a direct reader go through the general conversion. The value is read out before
  // the temporary is released.
  ZPVar tmp{};
  if (!convert_data(v, t, &tmp, TID_R8, -1)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const double d = r8_of(&tmp);
  var_free(&tmp);
  return d;
}

}  // namespace

void fp_rand_seed(uint64_t state[2], uint64_t seed) {
  // The two words mix different inputs and so cannot be equal, which rules out the all-zero state.
  // From that state the generator would return 0 for good.
  state[0] = mix64(seed + kGolden);
  state[1] = mix64(seed + 2 * kGolden);
}

uint64_t fp_rand_next(uint64_t state[2]) {
  // The output is computed from the old first word before the state moves on. The same starting
  // state therefore reproduces the same sequence.
  const uint64_t s0 = state[0], s1 = state[1];
  const uint64_t result = rotl(s0 * 5, 7) * 9;
  const uint64_t t = s0 ^ s1;
  state[0] = rotl(s0, 24) ^ t ^ (t << 16);
  state[1] = rotl(t, 37);
  return result;
}

// ---- simple functions -----------------------------------------------------------------

void double_abs(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::fabs(x); }); }
void double_square(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return x * x; }); }
// Dividing first makes 180 degrees give exactly kPi; double_degrees likewise turns kPi into
// exactly 180.
void double_radians(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return x / 180 * kPi; }); }
void double_degrees(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return x / kPi * 180; }); }
void double_sin(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::sin(x); }); }
void double_cos(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::cos(x); }); }
void double_atan(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::atan(x); }); }
void double_atand(SysFuncArgs *a, ZPVar *r) {
  // atan(1) / kAtan10 is 1, so an input of 1 returns exactly 45.
  r8_apply(a, r, [](double x) { return std::atan(x) / kAtan10 * 45; });
}
void double_sind(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, sind); }
void double_cosd(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, cosd); }
void double_tand(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, tand); }
void double_cotd(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, cotd); }
void double_sinh(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::sinh(x); }); }
void double_cosh(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::cosh(x); }); }
void double_tanh(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::tanh(x); }); }
void double_asinh(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::asinh(x); }); }
void double_cbrt(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::cbrt(x); }); }
void double_erf(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::erf(x); }); }
void double_erfc(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::erfc(x); }); }
void double_exp(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::exp(x); }); }
void double_ceiling(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::ceil(x); }); }
void double_floor(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, [](double x) { return std::floor(x); }); }
void double_round(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, round_half_down); }
void double_trunc(SysFuncArgs *a, ZPVar *r) { r8_apply(a, r, trunc_toward_zero); }

void double_atan2(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  // The first argument is the y coordinate and the second is x, as in the C library.
  set_r8(r, std::atan2(r8_of(&a->args[0]), r8_of(&a->args[1])));
}

void double_atan2d(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r8(r, std::atan2(r8_of(&a->args[0]), r8_of(&a->args[1])) / kAtan10 * 45);
}

void double_round1(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r8(r, scaled_round(r8_of(&a->args[0]), static_cast<int32_t>(arg_i4(&a->args[1])), round_half_down));
}

void double_trunc1(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r8(r, scaled_round(r8_of(&a->args[0]), static_cast<int32_t>(arg_i4(&a->args[1])), trunc_toward_zero));
}

void double_remainder(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  // The quotient is rounded to the nearest integer, ties to even, so the result can be negative: 5
  // and 3 give 5 - 2 * 3 = -1, where fmod would give 2. A divisor of 0 gives NaN.
  set_r8(r, std::remainder(r8_of(&a->args[0]), r8_of(&a->args[1])));
}

void double_sign(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  // The result is a 32-bit integer, not a double. NaN fails both comparisons and gives 0.
  set_i4(r, x > 0 ? 1 : (x < 0 ? -1 : 0));
}

void r8_nanvl(SysFuncArgs *a, ZPVar *r) {
  // A NULL in either argument makes the result NULL, even when the first is an ordinary number and
  // the replacement would not be used.
  if (fp_any_null(a, 2, r)) return;
  const double x = r8_of(&a->args[0]);
  set_r8(r, std::isnan(x) ? r8_of(&a->args[1]) : x);
}

// Tests the argument directly, because a NULL input must produce true here and not a NULL result.
void double_isnull(SysFuncArgs *a, ZPVar *r) { set_bool(r, var_is_null(&a->args[0])); }

// ---- functions with domains -------------------------------------------------------------

void double_tan(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (std::cos(x) == 0) {
    var_set_null(r);
    return;
  }
  set_r8(r, std::tan(x));
}

void double_cot(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  double s, c;
  sincos(r8_of(&a->args[0]), &s, &c);
  // At 0 the quotient would be an infinity; this function answers NULL instead.
  if (s == 0) {
    var_set_null(r);
    return;
  }
  set_r8(r, c / s);
}

void double_asin(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  // Written as a negated range test so that NaN, for which both comparisons are false, also gives
  // NULL.
  if (!(x >= -1 && x <= 1)) {
    var_set_null(r);
    return;
  }
  set_r8(r, std::asin(x));
}

// ACOS outside [-1, 1]: NULL in the NONE and MYSQL modes, error 73 in the
// others and without a session. True when the result has been decided.
bool fp_acos_domain(double x, ZPVar *r) {
  if (x >= -1 && x <= 1) return false;
  SessionState *s = fp_session();
  // Without a session the mode becomes -1, which is meant to match neither mode below and so leads
  // to the error.
  const int mode = s ? s->compat_mode : -1;
  if (mode == FP_COMPAT_NONE || mode == FP_COMPAT_MYSQL) {
    var_set_null(r);
    return true;
  }
  zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return true;
}

void double_acos(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (fp_acos_domain(x, r)) return;
  set_r8(r, std::acos(x));
}

void double_asind(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  // NaN passes this test, since both comparisons are false, and comes out as NaN. double_asin
  // returns NULL for the same input.
  if (x < -1 || x > 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  set_r8(r, x >= 0 ? asind_q1(x) : -asind_q1(-x));
}

void double_acosd(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (x < -1 || x > 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // Uses acos(-x) = 90 + asin(x) because the quadrant helpers take non-negative input: -0.5 gives
  // exactly 90 + 30 = 120.
  set_r8(r, x >= 0 ? acosd_q1(x) : 90 + asind_q1(-x));
}

void double_acosh(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (x < 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  set_r8(r, std::acosh(x));
}

void double_atanh(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (x < -1 || x > 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // The ends of the domain yield an infinity with the sign of x, without calling atanh at its
  // poles.
  if (x == 1 || x == -1) {
    set_r8(r, x * HUGE_VAL);
    return;
  }
  set_r8(r, std::atanh(x));
}

namespace {

// Logarithm-like: NULL for x <= 0 and NaN.
inline void r8_log_like(SysFuncArgs *a, ZPVar *r, R8Fn f) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  if (!(x > 0)) {
    var_set_null(r);
    return;
  }
  set_r8(r, f(x));
}

}  // namespace

void double_log(SysFuncArgs *a, ZPVar *r) { r8_log_like(a, r, [](double x) { return std::log(x); }); }
void double_log2(SysFuncArgs *a, ZPVar *r) { r8_log_like(a, r, [](double x) { return std::log2(x); }); }
void double_log10(SysFuncArgs *a, ZPVar *r) { r8_log_like(a, r, [](double x) { return std::log10(x); }); }

void double_log1(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  const double base = r8_of(&a->args[0]), x = r8_of(&a->args[1]);
  // The base comes first. A base of 1 is refused because its logarithm, the divisor below, is 0;
  // the negated tests also catch NaN.
  if (!(base > 0) || base == 1 || !(x > 0)) {
    var_set_null(r);
    return;
  }
  set_r8(r, std::log(x) / std::log(base));
}

void double_sqrt(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  // Negative numbers and NaN give NULL; negative zero passes.
  if (!(x >= 0)) {
    var_set_null(r);
    return;
  }
  set_r8(r, std::sqrt(x));
}

namespace {

// Turns overflow and undefined powers into NULL: 10 to the power 400 overflows, 0 to the power -1
// is infinite, and -8 to the power 0.5 is NaN.
inline void set_r8_finite_or_null(ZPVar *r, double v) {
  if (std::isinf(v) || std::isnan(v))
    var_set_null(r);
  else
    set_r8(r, v);
}

}  // namespace

void double_power(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r8_finite_or_null(r, std::pow(r8_of(&a->args[0]), r8_of(&a->args[1])));
}

void double_poweri(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r8_finite_or_null(r, std::pow(r8_of(&a->args[0]), arg_i4(&a->args[1])));
}

// ---- text ----------------------------------------------------------------------------------

void double_to_str(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  char text[DOUBLE_SHORTEST_DECIMAL_LEN];
  const int n = double_to_shortest_decimal_bufn(r8_of(&a->args[0]), text);
  fp_set_text(r, text, n);
}

// "H" and the bytes in memory order as upper-case hexadecimal pairs.
void fp_hex_image(ZPVar *r, const void *bytes, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  // Room for the letter and two digits for each of at most 8 bytes, so n must not exceed 8. On a
  // little-endian machine the double 1.0 gives H000000000000F03F.
  char text[1 + 2 * 8];
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  text[0] = 'H';
  for (int i = 0; i < n; ++i) {
    text[1 + 2 * i] = kHex[b[i] >> 4];
    text[2 + 2 * i] = kHex[b[i] & 15];
  }
  fp_set_text(r, text, 1 + 2 * n);
}

void double_to_hex(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double d = r8_of(&a->args[0]);
  fp_hex_image(r, &d, 8);
}

// ---- random generator ------------------------------------------------------------------------

void double_random(SysFuncArgs *, ZPVar *r) {
  SessionState *s = fp_session();
  if (!s) {
    var_set_null(r);
    return;
  }
  ensure_seeded(s);
  set_r8(r, uniform(s));
}

void double_random_normal(SysFuncArgs *a, ZPVar *r) {
  const int argc = a ? a->argc : 0;
  if (argc > 2) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (fp_any_null(a, argc, r)) return;
  SessionState *s = fp_session();
  if (!s) {
    var_set_null(r);
    return;
  }
  const double mean = argc >= 1 ? arg_as_r8(a, 0) : 0.0;
  // Missing arguments mean the standard normal distribution, with mean 0 and deviation 1.
  const double stddev = argc >= 2 ? arg_as_r8(a, 1) : 1.0;
  ensure_seeded(s);
  // Each value uses up two outputs of the generator. They are drawn in separate statements so
  // their order is fixed and a given seed replays the same results.
  const double u1 = uniform(s);
  const double u2 = uniform(s);
  // The Box-Muller transform. uniform can return 0 but not 1, so 1 - u1 stays above 0 and the
  // logarithm is finite; u1 = 0 gives z = 0, and the result is the mean.
  const double z = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::sin(kTwoPi * (1.0 - u2));
  set_r8(r, mean + stddev * z);
}

void double_setseed(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double seed = r8_of(&a->args[0]);
  // A NaN seed has no defined integer image: rejected with the range error.
  if (!(seed >= -1 && seed <= 1)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  SessionState *s = fp_session();
  if (!s) {
    var_set_null(r);
    return;
  }
  // Truncates toward zero: 0.5 becomes 2251799813685247. The step through a signed integer is
  // needed because converting a negative double straight to an unsigned type is undefined.
  fp_rand_seed(s->rand_state, static_cast<uint64_t>(static_cast<int64_t>(seed * 4503599627370495.0)));
  // Stops ensure_seeded from overwriting this seed with one from the clock at the next draw.
  s->rand_seeded = 1;
  // Success is reported as a zero-length value, distinct from the NULL returned without a session.
  var_set_bytes(r, "", 0);
}
