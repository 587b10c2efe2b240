// Interval arithmetic: one body per operator, generic over the kind, and the
// named entry points and operator records of each type.
#include "types/interval/iv_arith.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/error.h"
#include "types/numeric/int_type.h"

namespace iva {

[[noreturn]] void out_of_range() { zp_raise(ZP_ERROR, ERR_VALUE_RANGE); }

int32_t int_arg(const ZPVar *v) {
  int32_t x;
  std::memcpy(&x, var_data(v), 4);
  return x;
}
double double_arg(const ZPVar *v) {
  double x;
  std::memcpy(&x, var_data(v), 8);
  return x;
}

// Writes n as a value of kind K, raising 380 beyond the maximum magnitude.
template <IvKind K>
void put_checked(ZPVar *r, int64_t n) {
  if (n > iv_info[K].max_mag || n < -iv_info[K].max_mag) out_of_range();
  iv_set(r, K, n);
}

// True (and the result NULL) when either operand is NULL.
inline bool any_null(SysFuncArgs *a, ZPVar *r) {
  if (!var_is_null(&a->args[0]) && !var_is_null(&a->args[1])) return false;
  var_set_null(r);
  return true;
}

enum Op { kAdd, kSub, kMul };

// T + T, T - T and T * INTEGER: the exact result, range checked. A 32-bit
// count's result always fits int64; a 64-bit one that overflows is out of
// range.
template <IvKind K, Op O>
void exact(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, r)) return;
  const int64_t x = iv_get(&a->args[0], K);
  const int64_t y = O == kMul ? int_arg(&a->args[1]) : iv_get(&a->args[1], K);
  int64_t n;
  const bool over = O == kAdd   ? __builtin_add_overflow(x, y, &n)
                    : O == kSub ? __builtin_sub_overflow(x, y, &n)
                                : __builtin_mul_overflow(x, y, &n);
  if (over) out_of_range();
  put_checked<K>(r, n);
}

// The quotient x / d truncated toward zero; 380 when it does not fit the
// width of kind K (the lowest count divided by -1).
template <IvKind K>
int64_t quotient(int64_t x, int64_t d) {
  if (x == INT64_MIN && d == -1) out_of_range();
  const int64_t q = x / d;
  if (iv_info[K].width == 4 && (q > INT32_MAX || q < INT32_MIN)) out_of_range();
  return q;
}

// T / INTEGER (kByInterval false) -> T, or T / T -> INTEGER or BIGINT of the
// type's width; integer division truncating toward zero.
template <IvKind K, bool kByInterval>
void divide(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, r)) return;
  const int64_t d = kByInterval ? iv_get(&a->args[1], K) : int_arg(&a->args[1]);
  if (d == 0) return ix_div_zero(r);
  // The INTEGER or BIGINT result has the interval's width and byte form.
  iv_set(r, K, quotient<K>(iv_get(&a->args[0], K), d));
}

// T * DOUBLE and T / DOUBLE in double precision, truncated toward zero; a
// NaN or infinite result, or one beyond 64 bits, is out of range.
template <IvKind K, bool kDiv>
void by_double(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, r)) return;
  const double f = double_arg(&a->args[1]);
  if (kDiv && f == 0.0) return ix_div_zero(r);  // -0.0 too; NaN is no zero
  const double x = static_cast<double>(iv_get(&a->args[0], K));
  const double t = std::trunc(kDiv ? x / f : x * f);
  if (!(t >= -0x1p63 && t < 0x1p63)) out_of_range();
  put_checked<K>(r, static_cast<int64_t>(t));
}

}  // namespace iva

#define ZP_IV_ARITH_DEF(P, K)                                                                       \
  void P##_add(SysFuncArgs *a, ZPVar *r) { iva::exact<K, iva::kAdd>(a, r); }                      \
  void P##_sub(SysFuncArgs *a, ZPVar *r) { iva::exact<K, iva::kSub>(a, r); }                      \
  void P##_mul_int(SysFuncArgs *a, ZPVar *r) { iva::exact<K, iva::kMul>(a, r); }                  \
  void P##_div_int(SysFuncArgs *a, ZPVar *r) { iva::divide<K, false>(a, r); }                     \
  void P##_mul_double(SysFuncArgs *a, ZPVar *r) { iva::by_double<K, false>(a, r); }               \
  void P##_div_double(SysFuncArgs *a, ZPVar *r) { iva::by_double<K, true>(a, r); }                \
  void P##_div_##P(SysFuncArgs *a, ZPVar *r) { iva::divide<K, true>(a, r); }
ZP_IV_EACH(ZP_IV_ARITH_DEF)
#undef ZP_IV_ARITH_DEF

#define ZP_IVA_OP(sym, K, right, ret, fn) \
  Operator { sym, iv_info[K].name, right, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0 }
#define ZP_IVA_OPS(P, K)                                                                            \
  Operator op_##P##_add = ZP_IVA_OP("+", K, iv_info[K].name, iv_info[K].name, P##_add);            \
  Operator op_##P##_sub = ZP_IVA_OP("-", K, iv_info[K].name, iv_info[K].name, P##_sub);            \
  Operator op_##P##_mul_int = ZP_IVA_OP("*", K, "INTEGER", iv_info[K].name, P##_mul_int);          \
  Operator op_##P##_div_int = ZP_IVA_OP("/", K, "INTEGER", iv_info[K].name, P##_div_int);          \
  Operator op_##P##_mul_double = ZP_IVA_OP("*", K, "DOUBLE", iv_info[K].name, P##_mul_double);     \
  Operator op_##P##_div_double = ZP_IVA_OP("/", K, "DOUBLE", iv_info[K].name, P##_div_double);     \
  Operator op_##P##_div_##P =                                                                       \
      ZP_IVA_OP("/", K, iv_info[K].name, iv_info[K].width == 4 ? "INTEGER" : "BIGINT", P##_div_##P);
ZP_IV_EACH(ZP_IVA_OPS)
#undef ZP_IVA_OPS
#undef ZP_IVA_OP

namespace iva {

#define ZP_IVA_OP_PTRS(P, K)                                                                       \
  &op_##P##_add, &op_##P##_sub, &op_##P##_mul_int, &op_##P##_div_int, &op_##P##_mul_double,       \
      &op_##P##_div_double, &op_##P##_div_##P,
Operator *const op_ptrs[] = {ZP_IV_EACH(ZP_IVA_OP_PTRS)};
#undef ZP_IVA_OP_PTRS

}  // namespace iva

const RegContrib iv_arith_reg_contrib = {
    "INTERVAL", nullptr, 0, iva::op_ptrs, static_cast<int>(sizeof iva::op_ptrs / sizeof iva::op_ptrs[0]),
    nullptr, 0};
