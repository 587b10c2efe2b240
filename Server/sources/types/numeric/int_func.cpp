// The SQL handlers and the MIN, MAX and COUNT aggregates of the integer type
// modules.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "frame/error.h"
#include "types/numeric/int_type.h"
#include "types/string/char_encode.h"

namespace {

// Handlers shared by the four signed integer widths. A handler tests its arguments for NULL first,
// reads them widened to 64 bits, computes there and hands the value back through an ix_set call.
// The width comes only from T, so one body serves TINYINT to BIGINT. The mm_ functions are the
// aggregate half: mm_ini must run on a state before the others touch it, mm_step and mm_merge may
// then follow in any mixture, and mm_result reads the outcome.
template <class T>
struct IntFn {
  // W is the width in bytes for reading arguments and writing same-type results, and also the
  // offset of the seen flag in a MIN or MAX state.
  static constexpr int W = sizeof(T);
  static constexpr int64_t kMin = std::numeric_limits<T>::min();
  static constexpr int64_t kMax = std::numeric_limits<T>::max();

  static int64_t arg(SysFuncArgs *a, int i) { return ix_get(&a->args[i], W); }

  template <class Pred>
  static void compare(SysFuncArgs *a, ZPVar *r, Pred p) {
    if (ix_any_null(a, 2, r)) return;
    const int64_t x = arg(a, 0), y = arg(a, 1);
    // The predicate sees only -1, 0 or 1. The order is found by comparing, because x - y could
    // overflow for distant BIGINT values.
    ix_set_bool(r, p(x < y ? -1 : (x > y ? 1 : 0)));
  }

  // BETWEEN with the lower (lo_in) and upper (hi_in) bound included or not;
  // the upper comparison is made only when the lower one holds.
  static void between(SysFuncArgs *a, ZPVar *r, bool lo_in, bool hi_in) {
    if (ix_any_null(a, 3, r)) return;
    const int64_t x = arg(a, 0), lo = arg(a, 1), hi = arg(a, 2);
    // With bounds 1 and 5, x = 1 passes only when lo_in is set and x = 5 only when hi_in is set. A
    // lower bound above the upper one simply gives false.
    bool ok = lo_in ? lo <= x : lo < x;
    if (ok) ok = hi_in ? x <= hi : x < hi;
    ix_set_bool(r, ok);
  }

  static void plus(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    ix_set_int(r, arg(a, 0), W);
  }

  static void minus(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    const int64_t x = arg(a, 0);
    // The smallest value has no positive counterpart: -(-128) is 128, past the TINYINT maximum of
    // 127, and for BIGINT the negation itself would overflow. There is no return here, so control
    // has to leave through the raise.
    if (x == kMin) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    ix_set_int(r, -x, W);
  }

  static void abs(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    const int64_t x = arg(a, 0);
    if (x == kMin) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    ix_set_int(r, x < 0 ? -x : x, W);
  }

  static void sign(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    const int64_t x = arg(a, 0);
    // The result is four bytes wide whatever the argument's width.
    ix_set_int(r, x < 0 ? -1 : (x > 0 ? 1 : 0), 4);
  }

  // No ix_any_null test here: a NULL argument must produce true, not a NULL result.
  static void isnull(SysFuncArgs *a, ZPVar *r) { ix_set_bool(r, var_is_null(&a->args[0])); }

  static void to_str(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    // The longest text, "-9223372036854775808", has 20 characters, so 24 bytes hold it and the
    // terminator. The stored length n leaves the terminator out.
    char t[24];
    const int n = std::snprintf(t, sizeof t, "%lld", static_cast<long long>(arg(a, 0)));
    var_set_bytes(r, t, static_cast<uint32_t>(n));
  }

  // `/`: the DOUBLE quotient.
  static void div(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 2, r)) return;
    const int64_t x = arg(a, 0), y = arg(a, 1);
    if (y == 0) return ix_div_zero(r);
    // Both operands are converted before dividing, so 7 / 2 gives 3.5. It also means the smallest
    // value divided by -1 needs no overflow test, as it must in integer division.
    const double q = static_cast<double>(x) / static_cast<double>(y);
    // The cell is filled by hand here, so an object it still owns has to be released before its
    // flags and value are overwritten.
    if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
    // Dropping the by-pointer and object bits marks the value as held in the cell itself; the
    // other flag bits are kept.
    r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
    r->len = 8;
    r->val.f8 = q;
  }

  // `%`: the remainder of the truncating division. The smallest value by -1
  // (where the division itself overflows) gives 0.
  static void mod(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 2, r)) return;
    const int64_t x = arg(a, 0), y = arg(a, 1);
    if (y == 0) return ix_div_zero(r);
    // The sign follows the dividend, so -7 % 3 is -1. The magnitude is below that of y, so the
    // result fits the argument type.
    ix_set_int(r, y == -1 ? 0 : x % y, W);
  }

  // REMAINDER: the IEEE remainder of the operands taken as DOUBLE, truncated
  // back to the type.
  static void remainder(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 2, r)) return;
    const int64_t x = arg(a, 0), y = arg(a, 1);
    if (y == 0) return ix_div_zero(r);
    // The quotient is rounded to the nearest integer, ties to even, so the result can differ from
    // mod: for 5 and 3 the quotient 1.67 becomes 2 and the result is 5 - 6 = -1, where mod gives
    // 2. Both operands are whole numbers, so m is whole too and the cast back drops nothing.
    const double m = std::remainder(static_cast<double>(x), static_cast<double>(y));
    ix_set_int(r, static_cast<int64_t>(m), W);
  }

  // MIN and MAX: the value (W bytes) and a seen flag after it.
  static void mm_ini(void *s) { std::memset(s, 0, W + 1); }
  // NULL inputs leave the state alone. The stored value means something only once the flag at
  // st[W] is set, so the first non-NULL input is taken without a comparison. An equal value keeps
  // the stored one. The state is accessed through memcpy, so it needs no particular alignment.
  static void mm_step(void *s, ZPVar *v, bool is_min) {
    if (!v || var_is_null(v)) return;
    char *st = static_cast<char *>(s);
    const int64_t x = ix_get(v, W);
    if (st[W]) {
      T cur;
      std::memcpy(&cur, st, W);
      if (is_min ? x >= cur : x <= cur) return;
    }
    const T nv = static_cast<T>(x);
    std::memcpy(st, &nv, W);
    st[W] = 1;
  }
  // Folds the partial state o into s. An empty o changes nothing; an empty s takes over o whole,
  // since its zeroed value must not compete as a real 0.
  static void mm_merge(void *s, void *o, bool is_min) {
    char *st = static_cast<char *>(s);
    const char *ot = static_cast<const char *>(o);
    if (!ot[W]) return;
    if (st[W]) {
      T cur, oth;
      std::memcpy(&cur, st, W);
      std::memcpy(&oth, ot, W);
      if (is_min ? oth >= cur : oth <= cur) return;
    }
    // W + 1 bytes carry the value and its seen flag across together.
    std::memcpy(st, ot, W + 1);
  }
  static void mm_result(void *s, ZPVar *r) {
    const char *st = static_cast<const char *>(s);
    // No non-NULL input was seen, so the aggregate is NULL, not the zero left by mm_ini.
    if (!st[W]) return var_set_null(r);
    T cur;
    std::memcpy(&cur, st, W);
    ix_set_int(r, cur, W);
  }
};

using F1 = IntFn<int8_t>;
using F2 = IntFn<int16_t>;
using F4 = IntFn<int32_t>;
using F8 = IntFn<int64_t>;

// op stores its result in z and returns true when the exact result does not fit 64 bits, as the
// overflow builtins do. For example, 9223372036854775807 + 1 raises.
template <class F>
void int_arith(SysFuncArgs *a, ZPVar *r, F op) {
  if (ix_any_null(a, 2, r)) return;
  int64_t z;
  if (op(ix_get(&a->args[0], 8), ix_get(&a->args[1], 8), &z)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  ix_set_int(r, z, 8);
}

}  // namespace

// ---- comparisons, BETWEEN and the per-module functions ----------------------------------

#define ZP_INT_FUNCS(P, S, N, F)                                                               \
  void P##_e_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c == 0; }); } \
  void P##_ne_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c != 0; }); } \
  void P##_l_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c < 0; }); } \
  void P##_le_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c <= 0; }); } \
  void P##_g_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c > 0; }); } \
  void P##_ge_cmp_##S(SysFuncArgs *a, ZPVar *r) { F::compare(a, r, [](int c) { return c >= 0; }); } \
  void N##_between00(SysFuncArgs *a, ZPVar *r) { F::between(a, r, false, false); }             \
  void N##_between01(SysFuncArgs *a, ZPVar *r) { F::between(a, r, false, true); }              \
  void N##_between10(SysFuncArgs *a, ZPVar *r) { F::between(a, r, true, false); }              \
  void N##_between11(SysFuncArgs *a, ZPVar *r) { F::between(a, r, true, true); }               \
  void P##_to_str(SysFuncArgs *a, ZPVar *r) { F::to_str(a, r); }                               \
  void P##_remainder(SysFuncArgs *a, ZPVar *r) { F::remainder(a, r); }                         \
  void P##_min_ini(void *s) { F::mm_ini(s); }                                                  \
  void P##_min(void *s, ZPVar *v) { F::mm_step(s, v, true); }                                  \
  void P##_min_final(void *) {}                                                                \
  void P##_min_merge(void *s, void *o) { F::mm_merge(s, o, true); }                            \
  void P##_min_result(void *s, ZPVar *r) { F::mm_result(s, r); }                               \
  void P##_max_ini(void *s) { F::mm_ini(s); }                                                  \
  void P##_max(void *s, ZPVar *v) { F::mm_step(s, v, false); }                                 \
  void P##_max_final(void *) {}                                                                \
  void P##_max_merge(void *s, void *o) { F::mm_merge(s, o, false); }                           \
  void P##_max_result(void *s, ZPVar *r) { F::mm_result(s, r); }

// Each line creates the whole set for one width. This one gives tiny_e_cmp_t, i1_between00,
// tiny_min and so on. In the betweenXY names the first digit stands for the lower bound and the
// second for the upper, 1 meaning included.
ZP_INT_FUNCS(tiny, t, i1, F1)
ZP_INT_FUNCS(short, s, i2, F2)
ZP_INT_FUNCS(int, i, i4, F4)
ZP_INT_FUNCS(long, l, i8, F8)
#undef ZP_INT_FUNCS

void tiny_sadd(SysFuncArgs *a, ZPVar *r) { F1::plus(a, r); }
void short_sadd(SysFuncArgs *a, ZPVar *r) { F2::plus(a, r); }
void int_sadd(SysFuncArgs *a, ZPVar *r) { F4::plus(a, r); }
void tiny_ssub(SysFuncArgs *a, ZPVar *r) { F1::minus(a, r); }
void short_ssub(SysFuncArgs *a, ZPVar *r) { F2::minus(a, r); }
void int_ssub(SysFuncArgs *a, ZPVar *r) { F4::minus(a, r); }
void long_ssub(SysFuncArgs *a, ZPVar *r) { F8::minus(a, r); }
void tiny_abs(SysFuncArgs *a, ZPVar *r) { F1::abs(a, r); }
void short_abs(SysFuncArgs *a, ZPVar *r) { F2::abs(a, r); }
void int_abs(SysFuncArgs *a, ZPVar *r) { F4::abs(a, r); }
void short_sign(SysFuncArgs *a, ZPVar *r) { F2::sign(a, r); }
void int_sign(SysFuncArgs *a, ZPVar *r) { F4::sign(a, r); }
void long_sign(SysFuncArgs *a, ZPVar *r) { F8::sign(a, r); }
void tiny_isnull(SysFuncArgs *a, ZPVar *r) { F1::isnull(a, r); }
void short_isnull(SysFuncArgs *a, ZPVar *r) { F2::isnull(a, r); }
void bigint_isnull(SysFuncArgs *a, ZPVar *r) { F8::isnull(a, r); }

// ---- INTEGER and BIGINT arithmetic ------------------------------------------------------

// INTEGER +, -, * widen to 64 bits and give a BIGINT, which cannot overflow.
void int_add_i(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  // Both operands are already 64-bit when they are added, so 2147483647 + 1 gives 2147483648.
  ix_set_int(r, ix_get(&a->args[0], 4) + ix_get(&a->args[1], 4), 8);
}
void int_sub_i(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  ix_set_int(r, ix_get(&a->args[0], 4) - ix_get(&a->args[1], 4), 8);
}
// The largest magnitude is (-2147483648) squared, which is 2 to the 62nd and still fits a BIGINT.
void int_mul_i(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 2, r)) return;
  ix_set_int(r, ix_get(&a->args[0], 4) * ix_get(&a->args[1], 4), 8);
}
void int_div_i(SysFuncArgs *a, ZPVar *r) { F4::div(a, r); }
// Unlike the sum, difference and product, the remainder stays an INTEGER.
void int_mod_i(SysFuncArgs *a, ZPVar *r) { F4::mod(a, r); }

// BIGINT +, -, * raise 73 whenever the exact result leaves the BIGINT range.
void long_add_l(SysFuncArgs *a, ZPVar *r) {
  int_arith(a, r, [](int64_t x, int64_t y, int64_t *z) { return __builtin_add_overflow(x, y, z); });
}
void long_sub_l(SysFuncArgs *a, ZPVar *r) {
  int_arith(a, r, [](int64_t x, int64_t y, int64_t *z) { return __builtin_sub_overflow(x, y, z); });
}
void long_mul_l(SysFuncArgs *a, ZPVar *r) {
  int_arith(a, r, [](int64_t x, int64_t y, int64_t *z) { return __builtin_mul_overflow(x, y, z); });
}
void long_div_l(SysFuncArgs *a, ZPVar *r) { F8::div(a, r); }
void long_mod(SysFuncArgs *a, ZPVar *r) { F8::mod(a, r); }

// ---- bits -------------------------------------------------------------------------------

namespace {

// The count or position argument: an INTEGER (SHL, SHR, BIT_*) or a BIGINT
// (the << and >> operators); the cell's length tells which.
int64_t count_arg(SysFuncArgs *a) {
  const ZPVar *v = &a->args[1];
  // Any length other than 8 is read as an INTEGER. The callers test both arguments for NULL before
  // coming here.
  return ix_get(v, v->len == 8 ? 8 : 4);
}

// Bit handlers for one width: T is the signed SQL type and U the unsigned type of the same size.
// Work that may reach the sign bit is done in U and converted back to T, so the bit pattern is
// kept.
template <class T, class U>
struct Bits {
  static constexpr int W = sizeof(T);
  static constexpr int kBits = 8 * W;
  static T at(SysFuncArgs *a, int i) { return static_cast<T>(ix_get(&a->args[i], W)); }

  template <class F>
  static void bin(SysFuncArgs *a, ZPVar *r, F op) {
    if (ix_any_null(a, 2, r)) return;
    ix_set_int(r, static_cast<T>(op(static_cast<U>(at(a, 0)), static_cast<U>(at(a, 1)))), W);
  }
  static void bnot(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 1, r)) return;
    ix_set_int(r, static_cast<T>(~static_cast<U>(at(a, 0))), W);
  }
  static void shift(SysFuncArgs *a, ZPVar *r, bool left) {
    if (ix_any_null(a, 2, r)) return;
    // The mask keeps the count in 0 to kBits - 1, as shifting by the full width or more is
    // undefined. Counts wrap rather than fail: for an INTEGER 33 shifts by 1, and -1 shifts by 31.
    const int n = static_cast<int>(static_cast<uint64_t>(count_arg(a)) & (kBits - 1));
    const T x = at(a, 0);
    // The left shift runs in U, so 1 shifted by 31 becomes -2147483648. The right shift runs in
    // the signed type and copies the sign bit: -8 shifted by 1 is -4.
    const T z = left ? static_cast<T>(static_cast<U>(x) << n) : static_cast<T>(x >> n);
    ix_set_int(r, z, W);
  }
  // Bit position for test and set, counted from 0 at the lowest bit. Unlike a shift count, a
  // negative position raises; one past the width wraps, so 35 means bit 3 of an INTEGER.
  static int pos(SysFuncArgs *a) {
    const int64_t n = count_arg(a);
    if (n < 0) zp_raise(ZP_ERROR, ERR_FUNC_BIT_PARAM_ERROR, static_cast<int>(n));
    return static_cast<int>(n % kBits);
  }
  static void test(SysFuncArgs *a, ZPVar *r) {
    if (ix_any_null(a, 2, r)) return;
    const int n = pos(a);
    // The result is an INTEGER 0 or 1 for either width: for 5, position 2 gives 1 and position 1
    // gives 0.
    ix_set_int(r, (static_cast<U>(at(a, 0)) >> n) & 1, 4);
  }
  static void set(SysFuncArgs *a, ZPVar *r, bool on) {
    if (ix_any_null(a, 2, r)) return;
    const int n = pos(a);
    // The one is built in U so that the mask can also reach the top bit. On 5, setting bit 1 gives
    // 7 and clearing bit 0 gives 4.
    const U x = static_cast<U>(at(a, 0)), m = static_cast<U>(U(1) << n);
    ix_set_int(r, static_cast<T>(on ? (x | m) : (x & ~m)), W);
  }
};

using BitsI4 = Bits<int32_t, uint32_t>;
using BitsI8 = Bits<int64_t, uint64_t>;

}  // namespace

// Both widths use the same function names, so the namespace NS keeps them apart. The lambdas take
// auto operands to work with either unsigned type.
#define ZP_INT_BITS(NS, B)                                                                  \
  namespace NS {                                                                           \
  void bit_and(SysFuncArgs *a, ZPVar *r) { B::bin(a, r, [](auto x, auto y) { return x & y; }); } \
  void bit_or(SysFuncArgs *a, ZPVar *r) { B::bin(a, r, [](auto x, auto y) { return x | y; }); }  \
  void bit_xor(SysFuncArgs *a, ZPVar *r) { B::bin(a, r, [](auto x, auto y) { return x ^ y; }); } \
  void bit_not(SysFuncArgs *a, ZPVar *r) { B::bnot(a, r); }                                \
  void shift_l(SysFuncArgs *a, ZPVar *r) { B::shift(a, r, true); }                         \
  void shift_r(SysFuncArgs *a, ZPVar *r) { B::shift(a, r, false); }                        \
  void bit_test(SysFuncArgs *a, ZPVar *r) { B::test(a, r); }                               \
  void bit_set(SysFuncArgs *a, ZPVar *r) { B::set(a, r, true); }                           \
  void bit_clr(SysFuncArgs *a, ZPVar *r) { B::set(a, r, false); }                          \
  }

ZP_INT_BITS(ns_integer, BitsI4)
ZP_INT_BITS(ns_bigint, BitsI8)
#undef ZP_INT_BITS

// ---- texts of integers --------------------------------------------------------------------

namespace {

// 20 bytes hold the 16 digits a 64-bit value can need and the terminator. There is no zero
// padding, so 0 gives "0".
void hex_text(ZPVar *r, uint64_t u, bool upper) {
  char t[20];
  const int n = std::snprintf(t, sizeof t, upper ? "%llX" : "%llx", static_cast<unsigned long long>(u));
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

}  // namespace

// HEX(BIGINT): upper case, lower case in the POSTGRESQL mode.
void i8_hex(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  hex_text(r, static_cast<uint64_t>(ix_get(&a->args[0], 8)), ix_compat_mode() != IX_COMPAT_PG);
}

void i4_to_hex(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  // The cast to 32 bits comes first, so -1 gives "ffffffff"; widening the signed value directly
  // would give sixteen digits.
  hex_text(r, static_cast<uint32_t>(ix_get(&a->args[0], 4)), false);
}

// Lower case in every compatibility mode, unlike i8_hex.
void i8_to_hex(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  hex_text(r, static_cast<uint64_t>(ix_get(&a->args[0], 8)), false);
}

void i8_to_bin(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  // 64 binary digits and one byte more.
  char t[65];
  const int n = decimal_to_nbase(t, ix_get(&a->args[0], 8), 2);
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

void inet4_ntoa(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  // Read as a BIGINT, because the upper half of the 32-bit unsigned range does not fit a signed
  // INTEGER.
  const int64_t v = ix_get(&a->args[0], 8);
  // A value outside 0 to 4294967295 gives NULL instead of an error.
  if (v < 0 || v > 4294967295LL) return var_set_null(r);
  char t[16];
  // The highest byte is written first: 258 is 1 * 256 + 2, so its four parts are 0, 0, 1 and 2.
  // The longest text has 15 characters, which with the terminator fills t exactly.
  const int n = std::snprintf(t, sizeof t, "%d.%d.%d.%d", static_cast<int>(v >> 24 & 255),
                              static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255),
                              static_cast<int>(v & 255));
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

// ---- COUNT over TINYINT --------------------------------------------------------------------

void tiny_count_ini(void *s) { std::memset(s, 0, 8); }
// The state is a plain 8-byte counter, with no seen flag as in MIN and MAX. A missing cell and a
// NULL value are both left uncounted.
void tiny_count(void *s, ZPVar *v) {
  if (!v || var_is_null(v)) return;
  uint64_t c;
  std::memcpy(&c, s, 8);
  ++c;
  std::memcpy(s, &c, 8);
}
void tiny_count_final(void *) {}
// Partial counts simply add up, so the order of merging does not matter and a freshly initialised
// state adds nothing.
void tiny_count_merge(void *s, void *o) {
  uint64_t c, d;
  std::memcpy(&c, s, 8);
  std::memcpy(&d, o, 8);
  c += d;
  std::memcpy(s, &c, 8);
}
void tiny_count_result(void *s, ZPVar *r) {
  uint64_t c;
  std::memcpy(&c, s, 8);
  // With no counted value the result is 0, not NULL, and it is a BIGINT although the input is a
  // TINYINT.
  ix_set_int(r, static_cast<int64_t>(c), 8);
}
