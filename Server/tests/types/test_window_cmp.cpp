// The cross-type compares of window RANGE frames (a key's stored bytes
// against a bound's stored bytes of another type): each must order the two
// exactly as their mathematical values, with NULL, NaN and the infinities
// where the sort puts them, or a frame's binary search lands on the wrong
// row. Expected orders are those of Python's fractions.Fraction over the
// exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"

using CmpFn = int (*)(const void *, int, const void *, int);

namespace window_cmp_test {

// A stored value: its bytes, or none for NULL.
struct Stored {
  std::string bytes;
  bool null = false;
};
template <class T>
Stored st(T x) {
  return Stored{std::string(reinterpret_cast<const char *>(&x), sizeof x)};
}
Stored dec(const char *text) {
  Decimal d;
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), DEC_OK) << text;
  return Stored{std::string(reinterpret_cast<const char *>(&d), static_cast<size_t>(dec_min_len(&d)))};
}
const Stored null_value{"", true};

int call(CmpFn f, const Stored &a, const Stored &b) {
  return f(a.null ? nullptr : a.bytes.data(), static_cast<int>(a.bytes.size()), b.null ? nullptr : b.bytes.data(),
           static_cast<int>(b.bytes.size()));
}
int dbl_float(const void *a, int al, const void *b, int bl) {
  return w_doule_cmp_float_op(static_cast<const char *>(a), al, static_cast<const char *>(b), bl);
}
int dbl_int(const void *a, int al, const void *b, int bl) {
  return w_doule_cmp_int_op(static_cast<const char *>(a), al, static_cast<const char *>(b), bl);
}

TEST(WindowRangeCompare, ExactOrderAcrossTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const int64_t i8max = INT64_MAX, i8min = INT64_MIN;
  struct Case {
    const char *what;
    CmpFn f;
    Stored key, bound;
    int want;
  } cases[] = {
      // integer against integer of another width
      {"i1 -128 / i8 -128", w_int_cmp_int_op, st<int8_t>(-128), st<int64_t>(-128), 0},
      {"i8 max / i4 max", w_int_cmp_int_op, st(i8max), st<int32_t>(INT32_MAX), 1},
      {"i2 -1 / i8 min", w_int_cmp_int_op, st<int16_t>(-1), st(i8min), 1},
      // double against float
      {"r8 0.1 / r4 0.1", dbl_float, st(0.1), st(0.1f), -1},
      {"r4 NaN / r8 1", dbl_float, st(fnan), st(1.0), 1},
      {"r8 NaN / r4 NaN", dbl_float, st(nan), st(fnan), 0},
      {"r8 -0 / r4 +0", dbl_float, st(-0.0), st(0.0f), 0},
      {"r8 inf / r4 max", dbl_float, st(inf), st(std::numeric_limits<float>::max()), 1},
      {"r8 1 / r4 NaN", dbl_float, st(1.0), st(fnan), -1},
      // double against integer: no rounding of a BIGINT to a double
      {"r8 2^53 / i8 2^53 + 1", dbl_int, st(9007199254740992.0), st<int64_t>(9007199254740993LL), -1},
      {"r8 2^63 / i8 max", dbl_int, st(9223372036854775807.0), st(i8max), 1},
      {"r8 -2^63 / i8 min", dbl_int, st(-9223372036854775808.0), st(i8min), 0},
      {"r8 -1.5 / i4 -1", dbl_int, st(-1.5), st<int32_t>(-1), -1},
      {"r8 -0.5 / i1 0", dbl_int, st(-0.5), st<int8_t>(0), -1},
      {"r8 2.5 / i2 2", dbl_int, st(2.5), st<int16_t>(2), 1},
      {"r4 2^24 / i4 2^24 + 1", dbl_int, st(16777216.0f), st<int32_t>(16777217), -1},
      {"r8 NaN / i8 max", dbl_int, st(nan), st(i8max), 1},
      {"r8 -inf / i8 min", dbl_int, st(-inf), st(i8min), -1},
      {"r8 inf / i8 max", dbl_int, st(inf), st(i8max), 1},
      // NUMERIC against integer
      {"n max + .5 / i8 max", w_numeric_cmp_int_op, dec("9223372036854775807.5"), st(i8max), 1},
      {"n min / i8 min", w_numeric_cmp_int_op, dec("-9223372036854775808"), st(i8min), 0},
      {"n 1.00 / i1 1", w_numeric_cmp_int_op, dec("1.00"), st<int8_t>(1), 0},
      {"n 0.999.. / i4 1", w_numeric_cmp_int_op, dec("0.999999999999999999999"), st<int32_t>(1), -1},
      {"n 10^28 / i8 max", w_numeric_cmp_int_op, dec("12345678901234567890123456789"), st(i8max), 1},
      {"n -1e-7 / i2 0", w_numeric_cmp_int_op, dec("-0.0000001"), st<int16_t>(0), -1},
      {"i8 max / n max - 1.01", w_int_cmp_numeric_op, st(i8max), dec("9223372036854775806.99"), 1},
      {"i4 5 / n 5.000", w_int_cmp_numeric_op, st<int32_t>(5), dec("5.000"), 0},
      {"i1 -128 / n -128.5", w_int_cmp_numeric_op, st<int8_t>(-128), dec("-128.5"), 1},
      // NUMERIC against FLOAT and DOUBLE: the double's exact binary value
      {"n 0.1 / r8 0.1", w_numeric_cmp_r_op, dec("0.1"), st(0.1), -1},
      {"n 0.1 / r4 0.1", w_numeric_cmp_r_op, dec("0.1"), st(0.1f), -1},
      {"n 0.1..555 / r8 0.1", w_numeric_cmp_r_op, dec("0.10000000000000000555"), st(0.1), -1},
      {"n 0.1..556 / r8 0.1", w_numeric_cmp_r_op, dec("0.10000000000000000556"), st(0.1), 1},
      {"n 1.5 / r8 1.5", w_numeric_cmp_r_op, dec("1.5"), st(1.5), 0},
      {"n -2.50 / r4 -2.5", w_numeric_cmp_r_op, dec("-2.50"), st(-2.5f), 0},
      {"n 2^53 + 1 / r8 2^53", w_numeric_cmp_r_op, dec("9007199254740993"), st(9007199254740992.0), 1},
      {"n -3 / r8 -2.9999999999999996", w_numeric_cmp_r_op, dec("-3"), st(-2.9999999999999996), -1},
      {"n 38 nines / r8 1e38", w_numeric_cmp_r_op, dec("99999999999999999999999999999999999999"), st(1e38), 1},
      {"n 0 / r8 -0", w_numeric_cmp_r_op, dec("0"), st(-0.0), 0},
      {"n 0 / r8 min subnormal", w_numeric_cmp_r_op, dec("0"), st(5e-324), -1},
      {"n 1e-30 / r8 min subnormal", w_numeric_cmp_r_op, dec("0.000000000000000000000000000001"), st(5e-324), 1},
      {"n 123 / r8 NaN", w_numeric_cmp_r_op, dec("123"), st(nan), -1},
      {"n -99999 / r8 -inf", w_numeric_cmp_r_op, dec("-99999"), st(-inf), 1},
      {"n 5 / r8 1e300", w_numeric_cmp_r_op, dec("5"), st(1e300), -1},
      {"r8 0.1 / n 0.1", w_r_cmp_numeric_op, st(0.1), dec("0.1"), 1},
      {"r8 NaN / n 1", w_r_cmp_numeric_op, st(nan), dec("1"), 1},
      {"r8 -inf / n -99999", w_r_cmp_numeric_op, st(-inf), dec("-99999"), -1},
      {"r4 0.5 / n 0.50", w_r_cmp_numeric_op, st(0.5f), dec("0.50"), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(call(c.f, c.key, c.bound), c.want) << c.what;
}

// NULL (a null pointer) lies above every value and equals NULL, for every
// compare of the table, whichever side it is on.
TEST(WindowRangeCompare, NullOrder) {
  const struct {
    CmpFn f;
    Stored key, bound;
  } fns[] = {
      {w_int_cmp_int_op, st<int32_t>(1), st<int64_t>(1)},   {dbl_float, st(1.0), st(1.0f)},
      {dbl_int, st(1.0), st<int32_t>(1)},                   {w_numeric_cmp_int_op, dec("1"), st<int32_t>(1)},
      {w_int_cmp_numeric_op, st<int32_t>(1), dec("1")},     {w_numeric_cmp_r_op, dec("1"), st(1.0)},
      {w_r_cmp_numeric_op, st(1.0), dec("1")},
  };
  for (size_t i = 0; i < sizeof fns / sizeof fns[0]; i++) {
    EXPECT_EQ(call(fns[i].f, null_value, fns[i].bound), 1) << i;
    EXPECT_EQ(call(fns[i].f, fns[i].key, null_value), -1) << i;
    EXPECT_EQ(call(fns[i].f, null_value, null_value), 0) << i;
  }
}

}  // namespace window_cmp_test
