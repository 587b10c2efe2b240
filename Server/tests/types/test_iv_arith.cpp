// Interval arithmetic called with cells directly: the seven operators over
// 32-bit types (int32 counts) and microsecond types (int64 counts), the
// range checks against each type's maximum magnitude, the width checks, the
// DOUBLE truncation and the two ways of a division by zero. Expected values
// are worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/interval/iv_arith.h"

namespace iv_arith_test {

using cells::i4;
using cells::r8;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Makes an interval cell of kind k holding the raw count n. Cases use it also for counts beyond a
// type's bound, such as INT32_MIN days, to reach the checks in the operators.
ZPVar iv(IvKind k, int64_t n) {
  ZPVar v{};
  iv_set(&v, k, n);
  return v;
}

// Calls fn on two cells: the result cell, or the error number raised.
struct Call {
  ZPVar out{};
  int error = 0;
  Call(SysFuncFn fn, ZPVar a, ZPVar b) {
    // The operands are copied into a local array that must outlive the call, because SysFuncArgs
    // just points at it.
    ZPVar args[2] = {a, b};
    SysFuncArgs sa{2, nullptr, args};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
};

// One operation and its outcome: a value of `width` bytes, or an error.
struct Case {
  SysFuncFn fn;
  ZPVar l, r;
  int64_t want;  // the value, when err is 0
  int err;
  int width;
};

void check(const std::vector<Case> &cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " want " << c.want << " err " << c.err);
    Call call(c.fn, c.l, c.r);
    EXPECT_EQ(call.error, c.err);
    // After an error the result cell holds no answer, and if the error was not the expected one
    // the check above has already reported it.
    if (c.err != 0 || call.error != 0) continue;
    // A failure here returns from check, so the remaining cases of the list are not run.
    ASSERT_FALSE(var_is_null(&call.out));
    EXPECT_EQ(call.out.len, static_cast<uint32_t>(c.width));
    // The value must lie in the cell itself, not behind a pointer.
    EXPECT_EQ(call.out.flags & VAR_BYPTR, 0);
    int64_t got;
    // A 4-byte result is read as int32_t and then widened, so that -3 stays -3; copying 8 bytes
    // would take in four that are not part of the value.
    if (c.width == 4) {
      int32_t x;
      std::memcpy(&x, var_data(&call.out), 4);
      got = x;
    } else {
      std::memcpy(&got, var_data(&call.out), 8);
    }
    EXPECT_EQ(got, c.want);
  }
}

constexpr int kRange = ERR_VALUE_RANGE;
// In microseconds, one less than 10,000,000 days of 86,400,000,000 each.
constexpr int64_t kD2sMax = 863999999999999999LL;

TEST(IvArith, AddSubAndMultiplyByInteger) {
  // The bound applies to the magnitude, so both signs are tried, and reaching it exactly is
  // allowed. It is tighter than the storage: 240000000 hours fit 32 bits and still raise. Products
  // must therefore be checked before they are cut to the result width.
  check({
      {tld_add, iv(IV_D, 999999999), iv(IV_D, 1), 0, kRange, 4},
      {tld_add, iv(IV_D, 999999999), iv(IV_D, 0), 999999999, 0, 4},
      {tld_sub, iv(IV_D, -999999999), iv(IV_D, 1), 0, kRange, 4},
      {tld_sub, iv(IV_D, 5), iv(IV_D, 8), -3, 0, 4},
      {tldh_add, iv(IV_D2H, 200000000), iv(IV_D2H, 39999999), 239999999, 0, 4},
      {tldh_add, iv(IV_D2H, 239999999), iv(IV_D2H, 1), 0, kRange, 4},  // fits 32 bits, beyond the bound
      {tlym_add, iv(IV_Y2M, 1199999999), iv(IV_Y2M, -1), 1199999998, 0, 4},
      {tlds_add, iv(IV_D2S, kD2sMax), iv(IV_D2S, 1), 0, kRange, 8},
      {tlds_sub, iv(IV_D2S, -kD2sMax), iv(IV_D2S, 0), -kD2sMax, 0, 8},
      {tls_add, iv(IV_S, INT64_MAX), iv(IV_S, 1), 0, kRange, 8},  // would wrap
      {tls_sub, iv(IV_S, INT64_MIN), iv(IV_S, 1), 0, kRange, 8},
      {tld_mul_int, iv(IV_D, 65536), i4(65536), 0, kRange, 4},  // 2^32, low bits 0
      {tlmi_mul_int, iv(IV_MI, 65536), i4(65536), 0, kRange, 4},
      {tld_mul_int, iv(IV_D, 7), i4(-3), -21, 0, 4},
      {tlds_mul_int, iv(IV_D2S, kD2sMax), i4(20), 0, kRange, 8},  // beyond 64 bits
      {tlds_mul_int, iv(IV_D2S, 2), i4(INT32_MIN), -4294967296LL, 0, 8},
      {tlhs_mul_int, iv(IV_H2S, 35999999999999999LL), i4(1), 35999999999999999LL, 0, 8},
      {tlhs_mul_int, iv(IV_H2S, 35999999999999999LL), i4(-2), 0, kRange, 8},
  });
}

TEST(IvArith, MultiplyAndDivideByDouble) {
  // The DOUBLE result is truncated toward zero and then checked. 7 * 0.5 is 3.5 and gives 3.
  // 999999999 * 1.5 would fit 32 bits but is beyond the DAY bound. Dividing by an infinity gives a
  // valid 0, whereas multiplying by one raises, even for a zero interval.
  check({
      {tld_mul_double, iv(IV_D, 7), r8(0.5), 3, 0, 4},    // truncated, not rounded
      {tld_mul_double, iv(IV_D, -7), r8(0.5), -3, 0, 4},  // toward zero
      {tld_div_double, iv(IV_D, 7), r8(0.5), 14, 0, 4},
      {tld_div_double, iv(IV_D, 1), r8(3.0), 0, 0, 4},
      {tld_div_double, iv(IV_D, 5), r8(kInf), 0, 0, 4},
      {tld_div_double, iv(IV_D, 5), r8(-kInf), 0, 0, 4},
      {tld_mul_double, iv(IV_D, 7), r8(kNaN), 0, kRange, 4},
      {tld_mul_double, iv(IV_D, 7), r8(kInf), 0, kRange, 4},
      {tld_mul_double, iv(IV_D, 0), r8(kInf), 0, kRange, 4},  // NaN product
      {tld_div_double, iv(IV_D, 7), r8(kNaN), 0, kRange, 4},  // NaN is no zero
      {tld_mul_double, iv(IV_D, 999999999), r8(1.5), 0, kRange, 4},
      {tld_div_double, iv(IV_D, 1), r8(1e-300), 0, kRange, 4},  // beyond 64 bits
      {tls_mul_double, iv(IV_S, 3000000), r8(2.5), 7500000, 0, 8},
      {tls_div_double, iv(IV_S, -1), r8(4.0), 0, 0, 8},
      {tls_mul_double, iv(IV_S, 999999999999999LL), r8(1e6), 0, kRange, 8},
      {tlds_mul_double, iv(IV_D2S, kD2sMax), r8(20.0), 0, kRange, 8},
  });
}

TEST(IvArith, DivideByIntegerAndByInterval) {
  // Quotients are truncated toward zero: -7 / 2 gives -3 and 7000001 / -1000000 gives -7. Interval
  // by interval gives a plain number of whole times, so 7 days by 2 days is 3. INT32_MIN / -1
  // would be 2147483648, one more than 32 bits hold, and must raise instead of wrapping or
  // trapping.
  check({
      {tld_div_int, iv(IV_D, 7), i4(2), 3, 0, 4},
      {tld_div_int, iv(IV_D, -7), i4(2), -3, 0, 4},
      {tld_div_int, iv(IV_D, 7), i4(-2), -3, 0, 4},
      {tls_div_int, iv(IV_S, 7000001), i4(-1000000), -7, 0, 8},
      {tld_div_tld, iv(IV_D, 7), iv(IV_D, 2), 3, 0, 4},  // INTEGER
      {tld_div_tld, iv(IV_D, -999999999), iv(IV_D, 1000), -999999, 0, 4},
      {tls_div_tls, iv(IV_S, 7000000), iv(IV_S, 2000000), 3, 0, 8},  // BIGINT
      {tlds_div_tlds, iv(IV_D2S, kD2sMax), iv(IV_D2S, 1), kD2sMax, 0, 8},
      // The lowest count (only an unchecked SUM makes one) by -1 does not fit.
      {tld_div_int, iv(IV_D, INT32_MIN), i4(-1), 0, kRange, 4},
      {tld_div_tld, iv(IV_D, INT32_MIN), iv(IV_D, -1), 0, kRange, 4},
      {tls_div_int, iv(IV_S, INT64_MIN), i4(-1), 0, kRange, 8},
      {tls_div_tls, iv(IV_S, INT64_MIN), iv(IV_S, -1), 0, kRange, 8},
  });
}

TEST(IvArith, ResultRecordsAreTyped) {
  // The declared types match the widths checked above: INTEGER for the 4-byte quotients and BIGINT
  // for the 8-byte ones.
  EXPECT_STREQ(op_tld_div_tld.ret_type_name, "INTEGER");
  EXPECT_STREQ(op_tlym_div_tlym.ret_type_name, "INTEGER");
  EXPECT_STREQ(op_tls_div_tls.ret_type_name, "BIGINT");
  EXPECT_STREQ(op_tlds_div_tlds.ret_type_name, "BIGINT");
  EXPECT_STREQ(op_tldh_mul_double.rtype_name, "DOUBLE");
  EXPECT_STREQ(op_tldh_mul_double.ret_type_name, "INTERVAL DAY TO HOUR");
  EXPECT_STREQ(op_tlms_div_int.rtype_name, "INTEGER");
}

TEST(IvArith, NullOperandGivesNullAndNoError) {
  // Functions from both the 32-bit and the microsecond group, run under both settings for a zero
  // divisor, since NULL must win in either.
  const SysFuncFn fns[] = {tld_add,        tld_sub,        tld_mul_int, tld_div_int, tld_mul_double,
                           tld_div_double, tld_div_tld,    tls_add,     tls_div_int, tls_div_double,
                           tls_div_tls};
  for (bool raise_on_zero : {true, false}) {
    error_for_division_zero = raise_on_zero;
    for (SysFuncFn fn : fns) {
      // Cleared so that a number recorded by an earlier round cannot fail the check at the end of
      // this one.
      curr_thd()->err_no = 0;
      // NULL / 0 in every divisor form: the zero is never looked at.
      Call l(fn, ZPVar{}, ZPVar{}), l0(fn, ZPVar{}, i4(0)), r(fn, iv(IV_D, 5), ZPVar{});
      // Both operands NULL, the left one NULL beside a zero, and the right one NULL. The zero is
      // an INTEGER cell even for functions that take a DOUBLE or an interval on the right.
      for (const Call *c : {&l, &l0, &r}) {
        EXPECT_EQ(c->error, 0);
        EXPECT_TRUE(var_is_null(&c->out));
        EXPECT_EQ(c->out.len, 0u);
      }
      EXPECT_EQ(curr_thd()->err_no, 0);
    }
  }
  // The setting is global, so it is put back for the tests that follow.
  error_for_division_zero = true;
}

TEST(IvArith, DivisionByZero) {
  struct Zero {
    SysFuncFn fn;
    ZPVar l, r;
  };
  // Every divisor form with a zero. Negative zero is listed for DOUBLE because it compares equal
  // to 0.0 and must count as a zero divisor, not give a negative infinity.
  const Zero zeros[] = {
      {tld_div_int, iv(IV_D, 5), i4(0)},       {tld_div_double, iv(IV_D, 5), r8(0.0)},
      {tld_div_double, iv(IV_D, 5), r8(-0.0)}, {tld_div_tld, iv(IV_D, 5), iv(IV_D, 0)},
      {tls_div_int, iv(IV_S, 5), i4(0)},       {tls_div_double, iv(IV_S, 5), r8(-0.0)},
      {tls_div_tls, iv(IV_S, 5), iv(IV_S, 0)},
  };
  for (size_t i = 0; i < std::size(zeros); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Zero &z = zeros[i];
    error_for_division_zero = true;
    int level = 0;
    // Calls the function directly instead of through Call, which does not hand out the severity
    // level.
    int err = raised([&] {
      ZPVar args[2] = {z.l, z.r};
      SysFuncArgs sa{2, nullptr, args};
      ZPVar out{};
      z.fn(&sa, &out);
    }, &level);
    EXPECT_EQ(err, ERR_DIV_ZERO);
    EXPECT_EQ(level, ZP_ERROR);

    error_for_division_zero = false;
    // The raise just above concerned the same error number, so without this reset the notice check
    // below could pass on a leftover.
    curr_thd()->err_no = 0;
    Call quiet(z.fn, z.l, z.r);
    // Restored right after the call and before the checks, so no failing check can leave the
    // setting off.
    error_for_division_zero = true;
    // Nothing is raised and the result is NULL, yet the session still records the error number at
    // notice level.
    EXPECT_EQ(quiet.error, 0);
    EXPECT_TRUE(var_is_null(&quiet.out));
    EXPECT_EQ(curr_thd()->err_no, ERR_DIV_ZERO);  // recorded as a notice
    EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  }
}

}  // namespace iv_arith_test
