// The casts into the interval types at the cell level: unit conversion, the
// digit check of the declared leading precision, the fraction cut of the
// microsecond types (SECOND rounds, the others truncate), the width checks
// of every multiplication, the floating sources that have no count, and
// INTERVAL DAY TO SECOND to NUMERIC and DOUBLE. The end-to-end cases are in
// Server/tests/sql/query/interval_cast.test. Expected counts are computed by
// hand (and with Python's int arithmetic for the large ones).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_numeric_type_util.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/cast_funcs.h"
#include "types/interval/iv_cast.h"
#include "types/interval/iv_type.h"

namespace iv_cast_test {

using cells::r4;
using cells::r8;

using CastFn = void (*)(ZPVar *, int, ZPVar *);

// The length word of a declared precision.
constexpr int32_t W(int lead, int frac) { return static_cast<int32_t>(static_cast<uint32_t>(lead) << 16 | frac); }
// The whole word is -1, which switches off both the digit check and the fraction cut: 1.999999 s
// stays 1999999 under it. W(0, 0) is not the same thing, because a word with an empty leading half
// still makes the cast check against its own default precision.
constexpr int32_t kNone = -1;
// The marker takes the lowest int64 value, so a row cannot use that value as a real expected
// count. The lowest 32-bit count, -2147483648, stays distinct from it and is expected as a value
// in WidthOverflow.
constexpr int64_t kNull = std::numeric_limits<int64_t>::min();  // expected: a NULL result

// Builds a cell from the low bytes of v. It serves integer, TIME and interval sources alike, since
// the casts read all of them as signed integers of 1, 2, 4 or 8 bytes. The narrowing is silent, so
// v must fit the width, and the width must match what the cast under test reads. A width other
// than 1, 2 or 4 gives 8 bytes.
ZPVar ival(int64_t v, int width) {
  ZPVar c{};
  if (width == 1) {
    const int8_t x = static_cast<int8_t>(v);
    var_set_bytes(&c, &x, 1);
  } else if (width == 2) {
    const int16_t x = static_cast<int16_t>(v);
    var_set_bytes(&c, &x, 2);
  } else if (width == 4) {
    const int32_t x = static_cast<int32_t>(v);
    var_set_bytes(&c, &x, 4);
  } else {
    var_set_bytes(&c, &v, 8);
  }
  return c;
}

// One row of a table, filled by position, so the order of the fields matters. The target has to be
// the kind that fn writes, because run uses it to choose both the expected width and the way the
// count is read back.
struct Case {
  const char *what;
  CastFn fn;
  ZPVar src;
  int32_t word;
  IvKind target;
  // Counted in the smallest unit of the target: months for YEAR TO MONTH, hours for DAY TO HOUR,
  // minutes for DAY TO MINUTE, microseconds for the types with seconds. It is not looked at when
  // an error is expected, and such rows hold 0.
  int64_t want;  // the stored count, or kNull
  int error;     // the error raised instead, or 0
};

// Runs the rows in order and labels each failure with the row's text. A row passes by raising
// exactly the named error, by giving NULL, or by giving a cell of the right width and count.
void run(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // The row is const while the cast takes a plain pointer, so the source cell is copied. The
    // result cell is new for each row, and nothing carries over from the row before.
    ZPVar src = c.src, out{};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    const int err = raised([&] { c.fn(&src, c.word, &out); });
    EXPECT_EQ(err, c.error) << c.what;
    // After an error, expected or not, the result cell has no defined content to compare. The
    // mismatch has been reported by then, and the loop goes on to the next row.
    if (err != 0 || c.error != 0) continue;
    if (c.want == kNull) {
      EXPECT_TRUE(var_is_null(&out)) << c.what;
      continue;
    }
    // Unlike the EXPECT checks, this one leaves run at once, so the remaining rows of the table
    // are skipped. It stands before the reads below, which need a cell that holds a value.
    ASSERT_FALSE(var_is_null(&out)) << c.what;
    // The width is checked before the count is read, so a 32-bit count stored in 8 bytes, or the
    // reverse, shows up even if the number happens to agree.
    EXPECT_EQ(out.len, static_cast<uint32_t>(iv_info[c.target].width)) << c.what;
    EXPECT_EQ(iv_get(&out, c.target), c.want) << c.what;
  }
}

// The digit check applies to the leading field after conversion, not to the source number or the
// stored count. HOUR 49 becomes 2 days 1 hour, so DAY TO MINUTE(1) accepts it and stores 49 * 60 =
// 2940. HOUR 240 is 10 days, two digits, and is refused. The sign takes no digit, as -99 in DAY(2)
// shows.
TEST(IvCast, LeadingPrecisionAndUnits) {
  // Going to a coarser unit drops the remainder toward zero: 18 months give 1 year and -18 give
  // -1. Going to a finer one multiplies: 3 years give 36 months, and 30 minutes give 30 * 60 *
  // 1000000 microseconds.
  run({
      {"100 as DAY(2)", i4_to_tld, ival(100, 4), W(2, 0), IV_D, 0, ERR_VALUE_RANGE},
      {"99 as DAY(2)", i4_to_tld, ival(99, 4), W(2, 0), IV_D, 99, 0},
      {"-99 as DAY(2)", i4_to_tld, ival(-99, 4), W(2, 0), IV_D, -99, 0},
      {"0 as DAY(1)", i4_to_tld, ival(0, 4), W(1, 0), IV_D, 0, 0},
      {"TINYINT -7 as HOUR", i1_to_tlh, ival(-7, 1), W(9, 0), IV_H, -7, 0},
      {"SMALLINT 1000 as MINUTE(3)", i2_to_tlmi, ival(1000, 2), W(3, 0), IV_MI, 0, ERR_VALUE_RANGE},
      {"1-6 as YEAR", tlym_to_tly, ival(18, 4), W(9, 0), IV_Y, 1, 0},
      {"18 MONTH as YEAR", tlmon_to_tly, ival(18, 4), W(9, 0), IV_Y, 1, 0},
      {"-18 MONTH as YEAR", tlmon_to_tly, ival(-18, 4), W(9, 0), IV_Y, -1, 0},
      {"YEAR 3 as YEAR TO MONTH(1)", tly_to_tlym, ival(3, 4), W(1, 0), IV_Y2M, 36, 0},
      {"120 MONTH as YEAR TO MONTH(1)", tlmonum_to_tlym, ival(120, 4), W(1, 0), IV_Y2M, 0, ERR_VALUE_RANGE},
      {"DAY 2 as DAY TO HOUR", tld_to_tldh, ival(2, 4), W(7, 0), IV_D2H, 48, 0},
      {"DAY 3 as HOUR TO MINUTE(1)", tld_to_tlhm, ival(3, 4), W(1, 0), IV_H2M, 0, ERR_VALUE_RANGE},
      {"DAY 3 as HOUR TO MINUTE(2)", tld_to_tlhm, ival(3, 4), W(2, 0), IV_H2M, 4320, 0},
      {"30 MINUTE as MINUTE TO SECOND", tlmi_to_tlms, ival(30, 4), W(7, 6), IV_M2S, 1800000000LL, 0},
      {"1:30 as MINUTE TO SECOND", tlmi_to_tlms, ival(90, 4), W(7, 6), IV_M2S, 5400000000LL, 0},
      {"HOUR 49 as DAY TO MINUTE(1)", tlh_to_tldm, ival(49, 4), W(1, 0), IV_D2M, 2940, 0},
      {"HOUR 240 as DAY TO MINUTE(1)", tlh_to_tldm, ival(240, 4), W(1, 0), IV_D2M, 0, ERR_VALUE_RANGE},
      {"INTEGER 2 as DAY TO SECOND", i4_to_tlds, ival(2, 4), W(6, 6), IV_D2S, 172800000000LL, 0},
      {"1000 as SECOND(3)", i4_to_tls, ival(1000, 4), W(3, 0), IV_S, 0, ERR_VALUE_RANGE},
      {"999 as SECOND(3)", i4_to_tls, ival(999, 4), W(3, 0), IV_S, 999000000LL, 0},
      // A word without a leading half uses the cast's own default, 6 for
      // DAY TO MINUTE.
      {"999999 days as DAY TO MINUTE, no lead", tld_to_tldm, ival(999999, 4), W(0, 0), IV_D2M, 1439998560LL, 0},
      {"1000000 days as DAY TO MINUTE, no lead", tld_to_tldm, ival(1000000, 4), W(0, 0), IV_D2M, 0, ERR_VALUE_RANGE},
      {"NULL", i4_to_tld, ZPVar{}, W(2, 0), IV_D, kNull, 0},
      {"NULL DAY TO HOUR", tlh_to_tlds, ZPVar{}, kNone, IV_D2S, kNull, 0},
  });
}

// With two fraction digits the step is 10000 microseconds. SECOND rounds a positive value to the
// nearest step, and an exact half goes down: 1005000 gives 1000000, but 1005001 gives 1010000.
// Negative values are cut toward zero, so -1999999 gives -1990000. The other targets cut in the
// same way whatever the sign.
TEST(IvCast, FractionCut) {
  // TIME sources count milliseconds: 37800500 is 10:30:00.5, multiplied by 1000 and cut to whole
  // seconds. In the last row the 9 passes the one-digit check first and rounding then gives 10
  // seconds, so a stored value can have one digit more than declared.
  run({
      {"1.999999 s as SECOND(9,2) rounds", tls_to_tls, ival(1999999, 8), W(9, 2), IV_S, 2000000, 0},
      {"1.999999 s as DAY TO SECOND(7,2) truncates", tls_to_tlds, ival(1999999, 8), W(7, 2), IV_D2S, 1990000, 0},
      {"1.999999 s as MINUTE TO SECOND(7,0)", tls_to_tlms, ival(1999999, 8), W(7, 0), IV_M2S, 1000000, 0},
      {"1.005 s as SECOND(9,2): a half goes down", tls_to_tls, ival(1005000, 8), W(9, 2), IV_S, 1000000, 0},
      {"1.005001 s as SECOND(9,2)", tls_to_tls, ival(1005001, 8), W(9, 2), IV_S, 1010000, 0},
      {"-1.999999 s as SECOND(9,2) truncates", tls_to_tls, ival(-1999999, 8), W(9, 2), IV_S, -1990000, 0},
      {"1.999999 s, no word: untouched", tls_to_tls, ival(1999999, 8), kNone, IV_S, 1999999, 0},
      {"10:30:00.5 as HOUR TO SECOND(2,0)", time_to_tlhs, ival(37800500, 4), W(2, 0), IV_H2S, 37800000000LL, 0},
      {"TIME 10:30 as HOUR TO SECOND(1,0)", time_to_tlhs, ival(37800000, 4), W(1, 0), IV_H2S, 0, ERR_VALUE_RANGE},
      // The digit check runs on the value before rounding.
      {"9.999 s as SECOND(1,2)", tls_to_tls, ival(9999000, 8), W(1, 2), IV_S, 10000000, 0},
  });
}

// Every multiplication is checked, also where the value would pass a loose
// digit check or no word is given.
TEST(IvCast, WidthOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The rows come in pairs around the last value that fits. 178956970 * 12 is 2147483640, just
  // inside 32 bits, and one more year gives 2147483652. 106751991 days are 9223372022400000000
  // microseconds, and another day passes the 64-bit limit of 9223372036854775807.
  run({
      {"BIGINT 5000000000 as DAY(9)", i8_to_tld, ival(5000000000LL, 8), W(9, 0), IV_D, 0, ERR_VALUE_RANGE},
      {"BIGINT 5000000000 as DAY", i8_to_tld, ival(5000000000LL, 8), kNone, IV_D, 0, ERR_VALUE_RANGE},
      {"BIGINT -2147483649 as MONTH", i8_to_tlmon, ival(-2147483649LL, 8), kNone, IV_MON, 0, ERR_VALUE_RANGE},
      {"BIGINT -2147483648 as MONTH", i8_to_tlmon, ival(-2147483648LL, 8), kNone, IV_MON, -2147483648LL, 0},
      {"178956970 years as MONTH", tly_to_tlmon, ival(178956970, 4), kNone, IV_MON, 2147483640LL, 0},
      {"178956971 years as MONTH", tly_to_tlmon, ival(178956971, 4), kNone, IV_MON, 0, ERR_VALUE_RANGE},
      {"178956971 years as YEAR TO MONTH", tly_to_tlym, ival(178956971, 4), kNone, IV_Y2M, 0, ERR_VALUE_RANGE},
      {"89478486 days as DAY TO HOUR", tld_to_tldh, ival(89478486, 4), kNone, IV_D2H, 0, ERR_VALUE_RANGE},
      {"89478485 days as DAY TO HOUR", tld_to_tldh, ival(89478485, 4), kNone, IV_D2H, 2147483640LL, 0},
      {"35791395 hours as MINUTE", tlh_to_tlmi, ival(35791395, 4), kNone, IV_MI, 0, ERR_VALUE_RANGE},
      {"INT32_MAX days as DAY TO SECOND", tld_to_tlds, ival(2147483647, 4), kNone, IV_D2S, 0, ERR_VALUE_RANGE},
      {"INT32_MIN days as SECOND", tld_to_tls, ival(-2147483648LL, 4), kNone, IV_S, 0, ERR_VALUE_RANGE},
      {"106751991 days as DAY TO SECOND", i8_to_tlds, ival(106751991, 8), kNone, IV_D2S, 9223372022400000000LL, 0},
      {"106751992 days as DAY TO SECOND", i8_to_tlds, ival(106751992, 8), kNone, IV_D2S, 0, ERR_VALUE_RANGE},
      {"INT64_MAX as SECOND", i8_to_tls, ival(kMax, 8), kNone, IV_S, 0, ERR_VALUE_RANGE},
      {"INT32_MAX minutes as DAY TO SECOND", tlmi_to_tlds, ival(2147483647, 4), kNone, IV_D2S,
       128849018820000000LL, 0},
  });
}

// The finite fractions used here, such as 1.5, 0.25 and -2.25, are exact in binary, so the
// expected counts are exact as well: 1.5 days * 86400000000 = 129600000000. NaN and the infinities
// must raise the range error and not turn into NULL or some count.
TEST(IvCast, FloatingSources) {
  // NaN compares false with everything, so a check asking only whether a value is too large or too
  // small would let it through. That is why it has rows of its own beside the infinities.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  run({
      {"DOUBLE 1.5 as DAY TO SECOND", r8_to_tlds, r8(1.5), W(6, 6), IV_D2S, 129600000000LL, 0},
      {"DOUBLE -0.5 as DAY TO SECOND", r8_to_tlds, r8(-0.5), kNone, IV_D2S, -43200000000LL, 0},
      {"FLOAT 0.25 as DAY TO SECOND", r4_to_tlds, r4(0.25f), kNone, IV_D2S, 21600000000LL, 0},
      {"DOUBLE 1.5 as SECOND", r8_to_tls, r8(1.5), W(9, 6), IV_S, 1500000, 0},
      {"DOUBLE -2.25 as SECOND", r8_to_tls, r8(-2.25), kNone, IV_S, -2250000, 0},
      {"FLOAT 0.5 as SECOND", r4_to_tls, r4(0.5f), kNone, IV_S, 500000, 0},
      {"DOUBLE 100 days as DAY TO SECOND(2)", r8_to_tlds, r8(100.0), W(2, 6), IV_D2S, 0, ERR_VALUE_RANGE},
      {"DOUBLE NaN as SECOND", r8_to_tls, r8(nan), kNone, IV_S, 0, ERR_VALUE_RANGE},
      {"DOUBLE inf as SECOND", r8_to_tls, r8(inf), kNone, IV_S, 0, ERR_VALUE_RANGE},
      {"DOUBLE -inf as DAY TO SECOND", r8_to_tlds, r8(-inf), kNone, IV_D2S, 0, ERR_VALUE_RANGE},
      {"FLOAT NaN as DAY TO SECOND", r4_to_tlds, r4(std::numeric_limits<float>::quiet_NaN()), kNone, IV_D2S, 0,
       ERR_VALUE_RANGE},
      {"FLOAT inf as SECOND", r4_to_tls, r4(std::numeric_limits<float>::infinity()), kNone, IV_S, 0,
       ERR_VALUE_RANGE},
      {"DOUBLE 1e13 s beyond 64 bits", r8_to_tls, r8(1e13), kNone, IV_S, 0, ERR_VALUE_RANGE},
      {"DOUBLE 2e8 days beyond 64 bits", r8_to_tlds, r8(2e8), kNone, IV_D2S, 0, ERR_VALUE_RANGE},
      {"NULL DOUBLE", r8_to_tls, ZPVar{}, kNone, IV_S, kNull, 0},
  });
}

// The rounding depends on the target. DAY and HOUR round halves away from zero for both signs, and
// before the digit check: 99.5 becomes 100 and no longer fits DAY(2). SECOND rounds positive
// values to a microsecond but truncates negative ones. Overflow of the count is ERR_DATA_LEN here,
// where the floating sources raise ERR_VALUE_RANGE.
TEST(IvCast, NumericSources) {
  run({
      {"1.5 as DAY TO SECOND", num_to_tlds, numtest::num("1.5"), W(6, 6), IV_D2S, 129600000000LL, 0},
      // 0.0000000000058 days are 0.50112 us: rounded to 1.
      {"tiny days round to a microsecond", num_to_tlds, numtest::num("0.0000000000058"), kNone, IV_D2S, 1, 0},
      {"1e9 days overflow 64 bits", num_to_tlds, numtest::num("1000000000"), kNone, IV_D2S, 0, ERR_DATA_LEN},
      {"1.9999999 as SECOND", num_to_tls, numtest::num("1.9999999"), W(9, 6), IV_S, 2000000, 0},
      {"1.99999944 as SECOND", num_to_tls, numtest::num("1.99999944"), W(9, 6), IV_S, 1999999, 0},
      {"-1.9999999 as SECOND is truncated", num_to_tls, numtest::num("-1.9999999"), W(9, 6), IV_S, -1999999, 0},
      {"1.999999 as SECOND(9,2)", num_to_tls, numtest::num("1.999999"), W(9, 2), IV_S, 2000000, 0},
      {"1e13 s overflow 64 bits", num_to_tls, numtest::num("10000000000000"), kNone, IV_S, 0, ERR_DATA_LEN},
      {"2.5 as DAY: halves away from zero", num_to_tld, numtest::num("2.5"), W(9, 0), IV_D, 3, 0},
      {"-2.5 as HOUR", num_to_tlh, numtest::num("-2.5"), W(9, 0), IV_H, -3, 0},
      {"99.4 as DAY(2)", num_to_tld, numtest::num("99.4"), W(2, 0), IV_D, 99, 0},
      {"99.5 as DAY(2)", num_to_tld, numtest::num("99.5"), W(2, 0), IV_D, 0, ERR_VALUE_RANGE},
      // Beyond 32 bits: the declared precision refuses it first; with no
      // word the conversion's overflow is reported.
      {"12345678901 as DAY(9)", num_to_tld, numtest::num("12345678901"), W(9, 0), IV_D, 0, ERR_VALUE_RANGE},
      {"12345678901 as DAY", num_to_tld, numtest::num("12345678901"), kNone, IV_D, 0, ERR_DATA_LEN},
      {"NULL NUMERIC", num_to_tld, ZPVar{}, W(9, 0), IV_D, kNull, 0},
  });
}

TEST(IvCast, DayToSecondToNumericAndDouble) {
  struct NumCase {
    int64_t us;
    // Here the halves of the word are the precision and scale of the NUMERIC result: W(5, 2)
    // stands for NUMERIC(5,2), not for leading and fraction digits.
    int32_t word;
    const char *want;  // the printed value (trailing zeros dropped) and the scale held
  } cases[] = {
      {129600000000LL, W(5, 2), "1.5/2"},  // 1 12:00:00
      {-129600000000LL, W(5, 2), "-1.5/2"},
      {43200000000LL, W(10, 3), "0.5/3"},  // 12:00:00
      {1000000LL, W(20, 10), "0.0000115741/10"},  // 1 s = 1/86400 day, rounded at 10 places
  };
  for (const NumCase &c : cases) {
    ZPVar src = ival(c.us, 8), out{};
    // A failed conversion leaves no number to print, so the test stops here instead of reading the
    // cell.
    ASSERT_EQ(raised([&] { tlds_to_num(&src, c.word, &out); }), 0) << c.us;
    EXPECT_EQ(numtest::as_exact(out), c.want) << c.us;
    // The release has to follow the comparison, which still reads the cell.
    var_free(&out);
  }
  // Ten days do not fit NUMERIC(2,2).
  ZPVar ten = ival(864000000000LL, 8), out{};
  // With precision 2 and scale 2 there is no digit left before the point, so 10 cannot be held at
  // any rounding.
  EXPECT_EQ(raised([&] { tlds_to_num(&ten, W(2, 2), &out); }), ERR_DATA_LEN);
  // A zeroed cell is NULL. The result cell is marked as not NULL beforehand, so the check passes
  // only if the cast itself clears the flag.
  ZPVar null{}, nout{};
  nout.flags = VAR_NOTNULL;
  tlds_to_num(&null, W(5, 2), &nout);
  EXPECT_TRUE(var_is_null(&nout));

  ZPVar d = ival(129600000000LL, 8), dout{};
  tlds_to_double(&d, -1, &dout);
  double days = 0;
  // The length is asserted before the copy, which takes 8 bytes whatever the cell holds.
  ASSERT_EQ(dout.len, 8u);
  std::memcpy(&days, var_data(&dout), 8);
  EXPECT_DOUBLE_EQ(days, 1.5);
}

}  // namespace iv_cast_test
