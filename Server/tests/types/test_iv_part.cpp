// DATE_PART, DATE_TRUNC, the EXTRACT_* functions, UNIX_TIMESTAMP and
// TIME_TO_SEC over the interval types at the handler level: the split of
// negative intervals, the unit words (letter case, a trailing blank, units
// intervals have not, over-long and empty texts) and NULL arguments. The
// end-to-end cases are in Server/tests/sql/query/interval_cast.test.
// Expected values are computed by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_raised.h"
#include "value_cells.h"
#include "types/interval/iv_part.h"
#include "types/interval/iv_type.h"

namespace iv_part_test {

using cells::text;

// Microseconds per unit. An hour and a day exceed 32 bits, so sums built from these have to stay
// in 64-bit arithmetic.
constexpr int64_t kUsMin = 60000000LL;
constexpr int64_t kUsHour = 3600000000LL;
constexpr int64_t kUsDay = 86400000000LL;

// Makes an interval cell from a count in the smallest unit of its kind. The same number therefore
// means different spans: 34 is 1 day 10 hours as IV_D2H but 2 years 10 months as IV_Y2M.
ZPVar count(int64_t v, IvKind k) {
  ZPVar c{};
  iv_set(&c, k, v);
  return c;
}

// Calls fn on argument cells; the result cell, or the error number.
struct Call {
  // The call happens in the constructor, so a finished object already holds its outcome. The error
  // number has to be looked at first, since the cell means nothing after an error.
  ZPVar out{};
  int error = 0;
  // The arguments are taken by value because the handler gets a plain pointer to the cells. They
  // live until the constructor ends, which covers the whole call.
  Call(SysFuncFn fn, std::vector<ZPVar> args) {
    SysFuncArgs sa{static_cast<int>(args.size()), nullptr, args.data()};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
  // False after an error, so a raised error cannot pass for a NULL result.
  bool null() const { return error == 0 && var_is_null(&out); }
  // This reader and the two below copy a fixed number of bytes without looking at the flag or the
  // length. Callers must first assert that there was no error and that the length fits.
  double r8() const {
    double x;
    std::memcpy(&x, var_data(&out), sizeof x);
    return x;
  }
  int64_t i8() const {
    int64_t x;
    std::memcpy(&x, var_data(&out), sizeof x);
    return x;
  }
  int32_t i4() const {
    int32_t x;
    std::memcpy(&x, var_data(&out), sizeof x);
    return x;
  }
};

// A field below the leading one is the remainder after the larger units, and the leading one is
// kept whole: 34 hours as DAY TO HOUR give day 1 and hour 10, while HOUR 30 gives hour 30 and day
// 0. For epoch a year counts as 365.25 days and a month as 30, so 14 months are 31557600 + 2 *
// 2592000 seconds.
TEST(IvPart, DatePart) {
  // Second, millisecond and microsecond each express the whole seconds field with its fraction:
  // 2.5, 2500 and 2500000. The millisecond part is not just the 500 behind the point.
  const int64_t ds_62_5 = 62500000;  // 0 00:01:02.5
  // The sum is negated as a whole, so each field read from it must come out negative or zero: hour
  // -10, minute -45, second -30.25.
  const int64_t ds_neg = -(kUsDay + 10 * kUsHour + 45 * kUsMin + 30250000);  // -1 10:45:30.25
  struct Case {
    SysFuncFn fn;
    const char *unit;
    IvKind kind;
    int64_t v;
    double want;
  } cases[] = {
      {interval_dh_part, "day", IV_D2H, 34, 1},  // 1 10
      {interval_dh_part, "hour", IV_D2H, 34, 10},
      {interval_dh_part, "epoch", IV_D2H, 34, 122400},
      {interval_h_part, "hour", IV_H, 30, 30},  // HOUR is not split into days
      {interval_h_part, "day", IV_H, 30, 0},
      {interval_ym_part, "month", IV_Y2M, -18, -6},  // -1-6
      {interval_ym_part, "year", IV_Y2M, -18, -1},
      {interval_ym_part, "quarter", IV_Y2M, 17, 2},  // 1-5
      {interval_ym_part, "epoch", IV_Y2M, 14, 31557600.0 + 2 * 2592000.0},
      {interval_ds_part, "second", IV_D2S, ds_62_5, 2.5},
      {interval_ds_part, "millisecond", IV_D2S, ds_62_5, 2500},
      {interval_ds_part, "microsecond", IV_D2S, ds_62_5, 2500000},
      {interval_ds_part, "minute", IV_D2S, ds_62_5, 1},
      {interval_ds_part, "hour", IV_D2S, ds_neg, -10},
      {interval_ds_part, "minute", IV_D2S, ds_neg, -45},
      {interval_ds_part, "second", IV_D2S, ds_neg, -30.25},
      {interval_ds_part, "epoch", IV_D2S, ds_neg, -(86400 + 36000 + 2700 + 30.25)},
      {interval_dm_part, "hour", IV_D2M, 2085, 10},  // 1 10:45
      {interval_dm_part, "minute", IV_D2M, 2085, 45},
      {interval_d_part, "Day", IV_D, 5, 5},  // the word is lower-cased
      {interval_d_part, "DAYS", IV_D, -5, -5},
  };
  // The unit word is the first argument and the interval the second. The result is an 8-byte
  // double for whole units such as day too, which is why the length check is the same for each
  // row.
  for (const auto &c : cases) {
    Call r(c.fn, {text(c.unit), count(c.v, c.kind)});
    ASSERT_EQ(r.error, 0) << c.unit << " " << c.v;
    ASSERT_EQ(r.out.len, 8u);
    EXPECT_DOUBLE_EQ(r.r8(), c.want) << c.unit << " " << c.v;
  }
}

// Truncation goes toward zero: -1 10:45:30.25 cut to the day is -1 day, where rounding down would
// give -2. The result keeps the type of the argument. Quarters are counted within the year, so 17
// months (1-5) become 15 (1-3), and 27 years 4 months cut to the decade become 20 years.
TEST(IvPart, DateTrunc) {
  const int64_t ds = kUsDay + 10 * kUsHour + 45 * kUsMin + 30250000;  // 1 10:45:30.25
  struct Case {
    SysFuncFn fn;
    const char *unit;
    IvKind kind;
    int64_t v, want;
  } cases[] = {
      {interval_ds_trunc, "hour", IV_D2S, ds, kUsDay + 10 * kUsHour},
      {interval_ds_trunc, "minute", IV_D2S, -ds, -(kUsDay + 10 * kUsHour + 45 * kUsMin)},
      {interval_ds_trunc, "second", IV_D2S, ds, ds - 250000},
      {interval_ds_trunc, "millisecond", IV_D2S, ds + 1234, ds + 1000},
      {interval_ds_trunc, "day", IV_D2S, -ds, -kUsDay},
      {interval_dh_trunc, "day", IV_D2H, 34, 24},
      {interval_dm_trunc, "hour", IV_D2M, 2085, 2040},
      {interval_ym_trunc, "quarter", IV_Y2M, 17, 15},  // 1-5 to 1-3
      {interval_ym_trunc, "quarter", IV_Y2M, -17, -15},
      {interval_ym_trunc, "decade", IV_Y2M, 12 * 27 + 4, 12 * 20},
      {interval_d_trunc, "year", IV_D, 40, 0},  // the year unit clears the days
      {interval_d_trunc, "day", IV_D, -40, -40},
  };
  for (const auto &c : cases) {
    Call r(c.fn, {text(c.unit), count(c.v, c.kind)});
    ASSERT_EQ(r.error, 0) << c.unit << " " << c.v;
    ASSERT_EQ(r.out.len, static_cast<uint32_t>(iv_info[c.kind].width));
    EXPECT_EQ(iv_get(&r.out, c.kind), c.want) << c.unit << " " << c.v;
  }
}

TEST(IvPart, UnitWordsAndNulls) {
  struct Case {
    SysFuncFn fn;
    // A std::string, unlike the tables above, because one row builds its word at run time and the
    // row has to own that text.
    std::string unit;
    IvKind kind;
    int error;  // 0: a NULL result
  } cases[] = {
      {interval_d_trunc, "week", IV_D, ERR_BAD_ARG_EXPR},
      {interval_ds_part, "week", IV_D2S, ERR_BAD_ARG_EXPR},
      {interval_ds_part, "dow", IV_D2S, ERR_BAD_ARG_EXPR},
      {interval_ds_part, "timezone", IV_D2S, ERR_BAD_ARG_EXPR},
      {interval_ym_part, "days ", IV_Y2M, ERR_BAD_ARG_EXPR},  // the blank is part of the word
      {interval_dh_trunc, "fortnight", IV_D2H, ERR_BAD_ARG_EXPR},
      {interval_d_part, std::string(33, 'd'), IV_D, ERR_TIME_STR_LONG},
      {interval_d_part, "", IV_D, 0},
      {interval_ds_trunc, "", IV_D2S, 0},
  };
  for (const auto &c : cases) {
    // The interval is a plain 3 in every row, so the outcome can depend only on the unit word. The
    // 33-letter word gets an error of its own, different from the one for an unknown unit.
    Call r(c.fn, {text(c.unit), count(3, c.kind)});
    EXPECT_EQ(r.error, c.error) << c.unit;
    if (c.error == 0) {
      EXPECT_TRUE(r.null()) << c.unit;
    }
  }
  // A NULL interval or a NULL unit gives NULL, whatever the unit word.
  EXPECT_TRUE(Call(interval_dh_part, {text("fortnight"), ZPVar{}}).null());
  // In the call above, a unit that is refused for a real interval gives NULL once the interval is
  // NULL, so the handler has to test for NULL before it judges the word.
  EXPECT_TRUE(Call(interval_ym_trunc, {ZPVar{}, count(3, IV_Y2M)}).null());
}

// These functions have the unit fixed in the function itself and take only the interval. The split
// is the one DATE_PART uses: 2085 minutes are 1 day 10:45, and -2085 gives hour -10 and minute
// -45. The result type varies, so there is one table for each width and reader.
TEST(IvPart, Extract) {
  // 9999999 days 23:59:59
  const int64_t big = 9999999 * kUsDay + 23 * kUsHour + 59 * kUsMin + 59000000;
  struct I4Case {
    SysFuncFn fn;
    IvKind kind;
    int64_t v;
    int32_t want;
  } ints[] = {
      {extract_year_tly, IV_Y, -7, -7},
      {extract_year_tlym, IV_Y2M, -18, -1},
      {extract_mon_tlym, IV_Y2M, -18, -6},
      {extract_month_tlmon, IV_MON, 18, 18},
      {extract_day_tld, IV_D, 12, 12},
      {extract_day_tldh, IV_D2H, 34, 1},
      {extract_hour_tldh, IV_D2H, -34, -10},
      {extract_hour_tlh, IV_H, 30, 30},
      {extract_day_tldm, IV_D2M, 2085, 1},
      {extract_hour_tldm, IV_D2M, -2085, -10},
      {extract_minute_tldm, IV_D2M, -2085, -45},
      {extract_hour_tlhm, IV_H2M, 1845, 30},  // 30:45
      {extract_minute_tlhm, IV_H2M, 1845, 45},
      {extract_minute_tlmi, IV_MI, 1845, 1845},
      {extract_day_tlds, IV_D2S, big, 9999999},
      {extract_hour_tlds, IV_D2S, big, 23},
      {extract_minute_tlds, IV_D2S, big, 59},
      {extract_hour_tlhs, IV_H2S, 30 * kUsHour + 5 * kUsMin, 30},  // the leading field is not reduced
      {extract_minute_tlhs, IV_H2S, 30 * kUsHour + 5 * kUsMin, 5},
      {extract_minute_tlms, IV_M2S, 90500000, 1},
  };
  for (const auto &c : ints) {
    Call r(c.fn, {count(c.v, c.kind)});
    ASSERT_EQ(r.error, 0) << c.v;
    ASSERT_EQ(r.out.len, 4u);
    EXPECT_EQ(r.i4(), c.want) << c.v;
  }
  // Seconds come back as a double to keep the fraction. The leading field matters again: 90500000
  // is 90.5 as SECOND but 30.5 as MINUTE TO SECOND, where the full minute is taken out.
  struct R8Case {
    SysFuncFn fn;
    IvKind kind;
    int64_t v;
    double want;
  } reals[] = {
      {extract_sec_tls, IV_S, 90500000, 90.5},  // the whole interval in seconds
      {extract_second_tlms, IV_M2S, 90500000, 30.5},
      {extract_second_tlhs, IV_H2S, kUsHour + 1900000, 1.9},
      {extract_second_tlds, IV_D2S, big, 59},
      {extract_second_tlds, IV_D2S, -62500000, -2.5},
  };
  for (const auto &c : reals) {
    Call r(c.fn, {count(c.v, c.kind)});
    ASSERT_EQ(r.error, 0) << c.v;
    ASSERT_EQ(r.out.len, 8u);
    EXPECT_DOUBLE_EQ(r.r8(), c.want) << c.v;
  }
  // Both functions divide microseconds down to a coarser whole number and drop the rest toward
  // zero: -1999 gives -1 millisecond, where rounding down would give -2.
  struct I8Case {
    SysFuncFn fn;
    IvKind kind;
    int64_t v, want;
  } longs[] = {
      {unix_timestamp, IV_D2S, 1000000, 1000},  // milliseconds
      {unix_timestamp, IV_D2S, -1999, -1},
      {tlhs2sec, IV_H2S, kUsHour + 1900000, 3601},  // 1:00:01.9, whole seconds
      {tlhs2sec, IV_H2S, -(kUsHour + 1900000), -3601},
  };
  for (const auto &c : longs) {
    Call r(c.fn, {count(c.v, c.kind)});
    ASSERT_EQ(r.error, 0) << c.v;
    ASSERT_EQ(r.out.len, 8u);
    EXPECT_EQ(r.i8(), c.want) << c.v;
  }
  // One NULL check for each of the three result types, int32, double and int64.
  EXPECT_TRUE(Call(extract_day_tld, {ZPVar{}}).null());
  EXPECT_TRUE(Call(extract_sec_tls, {ZPVar{}}).null());
  EXPECT_TRUE(Call(tlhs2sec, {ZPVar{}}).null());
}

}  // namespace iv_part_test
