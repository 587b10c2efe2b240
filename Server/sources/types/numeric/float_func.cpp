// The SQL functions of FLOAT: computed in single precision where the C
// library has a single-precision form, with the domain rules of DOUBLE.
#include <cmath>
#include <cstring>

#include "types/numeric/double.h"
#include "types/numeric/double_int.h"
#include "types/numeric/fp_shortest.h"

namespace {

// Each function checks its arguments for NULL first and returns at once if one is found, then
// reads the values, tests the domain where there is one, and writes a single result. Plain
// one-argument functions go through r4_apply and the logarithms through r4_log_like, while
// two-argument rounding shares scaled_round with the rounding rule passed in. Input outside a
// domain gives NULL, not an error.
const float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double kPi = 3.141592653589793;

typedef float (*R4Fn)(float);

inline void r4_apply(SysFuncArgs *a, ZPVar *r, R4Fn f) {
  if (fp_any_null(a, 1, r)) return;
  set_r4(r, f(r4_of(&a->args[0])));
}

inline int32_t arg_i4(const ZPVar *v) {
  int32_t i;
  std::memcpy(&i, v->val.bytes, 4);
  return i;
}

// Exact halves go toward zero: 2.5 gives 2 and 2.75 gives 3. Negative input is mirrored so that
// the rule is symmetric, and -2.5 gives -2.
float round_half_down(float y) {
  if (y < 0) return -round_half_down(-y);
  float f = std::floor(y);
  if (y - f > 0.5f) f += 1;
  return f;
}

float trunc_toward_zero(float y) { return y < 0 ? -std::floor(-y) : std::floor(y); }

float scaled_round(float x, int32_t d, float (*step)(float)) {
  // The clamp keeps the index inside kPow10f and, being done before the negation, keeps -d from
  // overflowing for the smallest integer. 1e10 is also the last power of ten that a float holds
  // exactly.
  if (d > 10) d = 10;
  if (d < -10) d = -10;
  float y = d >= 0 ? x * kPow10f[d] : x / kPow10f[-d];
  y = step(y);
  return d >= 1 ? y / kPow10f[d] : y * kPow10f[-d];
}

// Logarithm-like: NULL for x <= 0 and NaN.
inline void r4_log_like(SysFuncArgs *a, ZPVar *r, R4Fn f) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  if (!(x > 0)) {
    var_set_null(r);
    return;
  }
  set_r4(r, f(x));
}

// Narrowing may overflow although the double was finite: 10 to the power 50 is infinite as a float
// and gives NULL. NaN, as from a negative base with a fractional exponent, ends the same way.
inline void set_r4_finite_or_null(ZPVar *r, double v) {
  const float f = static_cast<float>(v);
  if (std::isinf(f) || std::isnan(f))
    var_set_null(r);
  else
    set_r4(r, f);
}

}  // namespace

void float_abs(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return std::fabs(x); }); }
void float_square(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return x * x; }); }
void float_sin(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return sinf(x); }); }
void float_cos(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return cosf(x); }); }
void float_ceiling(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return ceilf(x); }); }
void float_floor(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, [](float x) { return floorf(x); }); }
void float_round(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, round_half_down); }
void float_trunc(SysFuncArgs *a, ZPVar *r) { r4_apply(a, r, trunc_toward_zero); }
void float_log2(SysFuncArgs *a, ZPVar *r) { r4_log_like(a, r, [](float x) { return log2f(x); }); }
void float_log10(SysFuncArgs *a, ZPVar *r) { r4_log_like(a, r, [](float x) { return log10f(x); }); }

void float_radians(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  // Written with set_r8, unlike its neighbours, which fits the DOUBLE return type in the registry
  // record.
  set_r8(r, static_cast<double>(r4_of(&a->args[0])) / 180 * kPi);
}

void float_tan(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  // Only a cosine of exactly 0 counts as a pole. The float nearest to half of pi has a cosine near
  // -4.4e-8, so it gets a large finite tangent.
  if (std::cos(static_cast<double>(x)) == 0) {
    var_set_null(r);
    return;
  }
  set_r4(r, tanf(x));
}

void float_cot(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  if (std::sin(static_cast<double>(x)) == 0) {
    var_set_null(r);
    return;
  }
  float s, c;
  sincosf(x, &s, &c);
  set_r4(r, c / s);
}

void float_asin(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(x >= -1 && x <= 1)) {
    var_set_null(r);
    return;
  }
  set_r4(r, asinf(x));
}

void float_acos(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  if (fp_acos_domain(x, r)) return;
  set_r4(r, acosf(x));
}

void float_sqrt(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  if (!(x >= 0)) {
    var_set_null(r);
    return;
  }
  set_r4(r, sqrtf(x));
}

void float_power(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r4_finite_or_null(r, std::pow(static_cast<double>(r4_of(&a->args[0])),
                                    static_cast<double>(r4_of(&a->args[1]))));
}

void float_poweri(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  // The integer exponent is widened straight to double, which holds every int32 exactly; a float
  // would turn 16777217 into 16777216.
  set_r4_finite_or_null(r, std::pow(static_cast<double>(r4_of(&a->args[0])),
                                    static_cast<double>(arg_i4(&a->args[1]))));
}

void float_round1(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r4(r, scaled_round(r4_of(&a->args[0]), arg_i4(&a->args[1]), round_half_down));
}

void float_trunc1(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r4(r, scaled_round(r4_of(&a->args[0]), arg_i4(&a->args[1]), trunc_toward_zero));
}

// The quotient is rounded to the nearest integer, not cut off, so the result can be negative for
// positive input: 5 and 3 give 5 - 2 * 3 = -1.
void float_remainder(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 2, r)) return;
  set_r4(r, static_cast<float>(std::remainder(static_cast<double>(r4_of(&a->args[0])),
                                              static_cast<double>(r4_of(&a->args[1])))));
}

void float_sign(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  // NaN fails both comparisons and gives 0.
  set_i4(r, x > 0 ? 1 : (x < 0 ? -1 : 0));
}

void float_to_str(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  char text[FLOAT_SHORTEST_DECIMAL_LEN];
  // This form writes no terminating NUL, so the returned length has to travel with the buffer.
  const int n = float_to_shortest_decimal_bufn(r4_of(&a->args[0]), text);
  fp_set_text(r, text, n);
}

void float_to_hex(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float f = r4_of(&a->args[0]);
  fp_hex_image(r, &f, 4);
}
