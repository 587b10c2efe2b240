// Arithmetic of the thirteen INTERVAL types on their stored counts:
//   T + T, T - T, T * INTEGER, T / INTEGER, T * DOUBLE, T / DOUBLE -> T;
//   T / T -> INTEGER (32-bit types) or BIGINT (microsecond types).
// A NULL operand gives NULL and nothing else. An interval result beyond plus
// or minus the type's maximum magnitude, a DOUBLE product or quotient that is
// NaN, infinite or beyond 64 bits, and a quotient that does not fit the
// width (the lowest count divided by -1) raise 380. A zero divisor (0, 0.0,
// -0.0 or an interval of 0) raises 5, or gives NULL with notice 5 when
// error_for_division_zero is off. Products and quotients by a DOUBLE are
// truncated toward zero.
#pragma once

#include "types/interval/iv_cmp.h"

#define ZP_IV_ARITH_DECL(P, K)                    \
  void P##_add(SysFuncArgs *a, ZPVar *r);         \
  void P##_sub(SysFuncArgs *a, ZPVar *r);         \
  void P##_mul_int(SysFuncArgs *a, ZPVar *r);     \
  void P##_div_int(SysFuncArgs *a, ZPVar *r);     \
  void P##_mul_double(SysFuncArgs *a, ZPVar *r);  \
  void P##_div_double(SysFuncArgs *a, ZPVar *r);  \
  void P##_div_##P(SysFuncArgs *a, ZPVar *r);     \
  extern Operator op_##P##_add, op_##P##_sub, op_##P##_mul_int, op_##P##_div_int, op_##P##_mul_double, \
      op_##P##_div_double, op_##P##_div_##P;
ZP_IV_EACH(ZP_IV_ARITH_DECL)
#undef ZP_IV_ARITH_DECL

// The seven arithmetic operator records of each of the thirteen types.
extern const RegContrib iv_arith_reg_contrib;
