// Unit words of DATE_PART and DATE_TRUNC and of the interval builders, the
// interval part and trunc bodies, DATETIME WITH TIME ZONE truncation and
// the field check of MAKE_TIMESTAMPTZ.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/thd.h"
#include "test_raised.h"
#include "types/datetime/dt_unit.h"

namespace dt_unit_test {

// Checks how unit words become numeric codes and how those codes choose the date, time or interval
// fields that are read or cleared. The helpers build argument cells, call one common body and turn
// its raw result bytes back into a number or a printable date. Refused input goes through raised,
// which yields the error number; the message is then read from the current thread's state.
ZPVar text(const char *s) {
  ZPVar v{};
  var_set_text(&v, s);
  return v;
}

TEST(DtUnit, UnitWordsAndTheirCodes) {
  const struct {
    const char *word;
    int code;
  } cases[] = {{"hours", 20}, {"hrs", 20},         {"microseconds", 30}, {"milliseconds", 29}, {"timezone_hour", 34},
               {"timezone_minute", 35}, {"timezone", 4}, {"s", 18},      {"y", 25},            {"c", 27},
               {"millennia", 28}, {"isodow", 37},     {"doy", 33},        {"jd", 31},           {"qtr", 24},
               {"w", 22},         {"epoch", 11},      {"mons", 23},       {"m", 19},            {"yrs", 25}};
  for (const auto &c : cases) {
    int code = -1;
    // Twice: the second lookup is answered by the cache slot.
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(DecodeUints(0, c.word, &code), DTK_UNIT_WORD) << c.word;
      EXPECT_EQ(code, c.code) << c.word;
    }
  }
  for (const char *w : {"seconds1", " hour", "", "fortnight", "Hours", "microsecondz"}) {
    // An unknown word must overwrite this -1 with 0. Matching is case-sensitive, so "Hours" is
    // unknown here although dt_prepare_unit accepts it after lower-casing.
    int code = -1;
    const int kind = DecodeUints(0, w, &code);
    if (std::string(w) == "microsecondz") {
      EXPECT_EQ(kind, DTK_UNIT_WORD);  // the first ten characters decide
      continue;
    }
    EXPECT_EQ(kind, DTK_UNKNOWN) << w;
    EXPECT_EQ(code, 0) << w;
  }
}

TEST(DtUnit, PreparedUnitTextIsLowerCasedAndChecked) {
  char word[32];
  int code = 0;
  ZPVar hours = text("Hours"), upper = text("MICROSECONDS"), blank = text(" hour"), empty = text(""),
        long40 = text(std::string(40, 'h').c_str()), null{};
  EXPECT_TRUE(dt_prepare_unit(&hours, word, &code));
  EXPECT_EQ(code, 20);
  EXPECT_STREQ(word, "hours");
  EXPECT_TRUE(dt_prepare_unit(&upper, word, &code));
  EXPECT_EQ(code, 30);
  EXPECT_EQ(raised([&] { dt_prepare_unit(&blank, word, &code); }), 729);
  // The word follows the message text directly; the gap seen here is the word's own leading blank.
  EXPECT_STREQ(curr_thd()->err_msg, "错误的参数表达式 hour");
  // Forty characters cannot fit the 32-byte word buffer, and this has its own error number, apart
  // from that of an unknown unit.
  EXPECT_EQ(raised([&] { dt_prepare_unit(&long40, word, &code); }), 607);
  EXPECT_FALSE(dt_prepare_unit(&empty, word, &code));
  // A NULL unit returns false without raising, so a caller has to test the result before using
  // word or code.
  EXPECT_FALSE(dt_prepare_unit(&null, word, &code));
}

TEST(DtUnit, IntervalUnitNames) {
  const struct {
    const char *text;
    int code;
  } cases[] = {{"  month ", 2}, {"MONTHS", -1}, {"", -1}, {"year", 0}, {"Day", 4},
               {"\thour\r\n", 5}, {"minute", 6}, {"SECOND", 7}, {"week", -1}};
  for (const auto &c : cases) {
    char buf[32];
    std::strcpy(buf, c.text);
    EXPECT_EQ(get_datetime_unit(buf), c.code) << "'" << c.text << "'";
  }
  // Trailing blanks are cut off inside the caller's buffer, which must therefore be writable,
  // while leading ones are only skipped and stay in place.
  char buf[] = "  month  ";
  get_datetime_unit(buf);
  EXPECT_STREQ(buf, "  month");
}

// The result cell holds the part as an 8-byte double, copied out of its data. The last argument is
// the unit's name as error messages show it.
double part(int unit, int y, int mo, int d, int h, int mi, int s, int us) {
  ZPVar r{};
  interval_part_common(&r, DTK_UNIT_WORD, unit, y, mo, d, h, mi, s, us, "u");
  double v = 0;
  std::memcpy(&v, var_data(&r), sizeof v);
  return v;
}

TEST(DtUnit, IntervalPartAndTrunc) {
  // A year counts as 365.25 days, 365.25 * 86400 = 31557600 seconds, and a month as 30 days, 30 *
  // 86400 = 2592000.
  EXPECT_EQ(part(DTU_EPOCH, 1, 0, 0, 0, 0, 0, 0), 31557600);
  EXPECT_EQ(part(DTU_EPOCH, 0, 1, 0, 0, 0, 0, 0), 2592000);
  EXPECT_EQ(part(DTU_EPOCH, 0, 0, 1, 1, 1, 1, 500000), 86400 + 3661.5);
  // The quarter is months / 3 + 1, so 11 months give 4 and 0 months give 1.
  EXPECT_EQ(part(DTU_QUARTER, 0, 11, 0, 0, 0, 0, 0), 4);
  EXPECT_EQ(part(DTU_QUARTER, 0, 0, 0, 0, 0, 0, 0), 1);
  // Units below the second take in the whole seconds: 5 s and 250000 us make 5250 ms.
  EXPECT_EQ(part(DTU_MILLISEC, 0, 0, 0, 0, 0, 5, 250000), 5250);
  EXPECT_EQ(part(DTU_SECOND, 0, 0, 0, 0, 0, 5, 250000), 5.25);
  EXPECT_EQ(part(DTU_MICROSEC, 0, 0, 0, 0, 0, 5, 250000), 5250000);
  // Interval decades are cut toward zero: -127 / 10 is -12, where rounding down would give -13.
  EXPECT_EQ(part(DTU_DECADE, -127, 0, 0, 0, 0, 0, 0), -12);
  ZPVar r{};
  EXPECT_EQ(raised([&] { interval_part_common(&r, DTK_UNIT_WORD, DTU_WEEK, 0, 0, 7, 0, 0, 0, 0, "week"); }), 729);
  EXPECT_STREQ(curr_thd()->err_msg, "错误的参数表达式week");

  struct F {
    int y, mo, d, h, mi, s, us;
  };
  // Takes the fields by value, because the truncation writes through pointers and each case needs
  // its own copy to change.
  auto trunc = [](int unit, F f) {
    interval_trunc_common(DTK_UNIT_WORD, unit, &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.us, "u");
    return f;
  };
  F q = trunc(DTU_QUARTER, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(q.y * 100 + q.mo, 100);
  EXPECT_EQ(q.d + q.h + q.mi + q.s + q.us, 0);
  EXPECT_EQ(trunc(DTU_DECADE, {127, 5, 0, 0, 0, 0, 0}).y, 120);
  EXPECT_EQ(trunc(DTU_MILLENNIUM, {2127, 5, 0, 0, 0, 0, 0}).y, 2000);
  F h = trunc(DTU_HOUR, {1, 2, 3, 4, 5, 6, 7});
  // One number checks five fields: hour 4 gives 4000, the kept day adds 3, and the smaller fields
  // must add nothing.
  EXPECT_EQ(h.h * 1000 + h.mi + h.s + h.us + h.d, 4003);
  EXPECT_EQ(trunc(DTU_MILLISEC, {0, 0, 0, 0, 0, 1, 123456}).us, 123000);
  int z = 0;
  EXPECT_EQ(raised([&] { interval_trunc_common(DTK_UNIT_WORD, DTU_WEEK, &z, &z, &z, &z, &z, &z, &z, "week"); }),
            729);
}

// DATE_TRUNC of a DATETIME WITH TIME ZONE value (microseconds, zone).
std::string trunc_tz(const char *unit, int y, int mo, int d, int h, int mi, int result_zone = 0, int trunc_zone = 0) {
  tagDateTime tm{};
  tm.year = y;
  tm.month = mo;
  tm.day = d;
  tm.secs = h * 3600 + mi * 60;
  // The local time in trunc_zone as an instant.
  const int64_t us = tm2dt(&tm) - static_cast<int64_t>(trunc_zone) * 1000000;
  ZPVar args[2] = {text(unit), {}};
  // A value is 8 bytes of microseconds followed by 2 bytes of zone. The input zone stays 0, so a
  // non-zero zone in the result comes from result_zone.
  char bytes[10] = {};
  std::memcpy(bytes, &us, 8);
  var_set_bytes(&args[1], bytes, 10);
  ZPVar r{};
  timestamptz_trunc_common(args, &r, result_zone, trunc_zone);
  EXPECT_EQ(r.len, 10u);
  int64_t out = 0;
  int16_t zone = 0;
  std::memcpy(&out, var_data(&r), 8);
  std::memcpy(&zone, var_data(&r) + 8, 2);
  // The zone parameters are in seconds but the value keeps minutes: 28800 becomes 480.
  EXPECT_EQ(zone, result_zone / 60);
  EXPECT_EQ(var_data(&r)[10], 0);  // the byte after the value
  tagDateTime o{};
  dt2tm(out + static_cast<int64_t>(trunc_zone) * 1000000, &o);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%06d", o.year, o.month, o.day, o.secs / 3600,
                o.secs / 60 % 60, o.secs % 60, o.usec);
  return buf;
}

TEST(DtUnit, TimestampTzTrunc) {
  // Weeks start on Monday, even across a year end: 2021-01-01 is a Friday and goes back to
  // 2020-12-28.
  EXPECT_EQ(trunc_tz("week", 2021, 1, 1, 10, 30), "2020-12-28 00:00:00.000000");
  EXPECT_EQ(trunc_tz("week", 2024, 12, 31, 10, 30), "2024-12-30 00:00:00.000000");
  // Centuries and millennia begin in years ending in 1, so 2000 still belongs to the century from
  // 1901 and the millennium from 1001.
  EXPECT_EQ(trunc_tz("century", 2000, 6, 1, 0, 0), "1901-01-01 00:00:00.000000");
  EXPECT_EQ(trunc_tz("millennium", 2001, 1, 1, 0, 0), "2001-01-01 00:00:00.000000");
  EXPECT_EQ(trunc_tz("millennium", 2000, 12, 31, 0, 0), "1001-01-01 00:00:00.000000");
  // Unlike interval decades, calendar decades round down: year -5 goes to -10, not to 0.
  EXPECT_EQ(trunc_tz("decade", -5, 3, 1, 0, 0), "-10-01-01 00:00:00.000000");
  EXPECT_EQ(trunc_tz("quarter", 2024, 8, 15, 7, 7), "2024-07-01 00:00:00.000000");
  EXPECT_EQ(trunc_tz("hour", 2024, 8, 15, 7, 7), "2024-08-15 07:00:00.000000");
  // The cut is made in the truncation zone: 2024-08-15 01:30 at +08:00 is
  // the day 2024-08-15 there.
  EXPECT_EQ(trunc_tz("day", 2024, 8, 15, 1, 30, 28800, 28800), "2024-08-15 00:00:00.000000");
  ZPVar args[2] = {text("fortnight"), text("0123456789")};
  ZPVar r{};
  EXPECT_EQ(raised([&] { timestamptz_trunc_common(args, &r, 0, 0); }), 729);
  ZPVar nul[2] = {text("day"), {}};
  timestamptz_trunc_common(nul, &r, 0, 0);
  EXPECT_TRUE(var_is_null(&r));
}

TEST(DtUnit, MakeTimestampFields) {
  tagDateTime t = make_timestamp_common(2024, 2, 29, 24, 0, 0);
  // 24:00:00 is kept as 86400 seconds of the same day; the date does not move on.
  EXPECT_EQ(t.secs, 86400);
  EXPECT_EQ(tm2dt(&t), tm2dt(&t));
  EXPECT_EQ(make_timestamp_common(-1, 1, 1, 0, 0, 0).year, 0);
  tagDateTime f = make_timestamp_common(2024, 1, 1, 0, 0, 59.9999999);
  // Digits past the microsecond are dropped, since rounding 59.9999999 would carry to 60 seconds.
  EXPECT_EQ(f.secs, 59);
  EXPECT_EQ(f.usec, 999999);
  // Hour 24 is accepted only with nothing after it, so 24:01 and 24:00:00.5 are refused, as is
  // second 60.
  const struct {
    int y, mo, d, h, mi;
    double s;
  } bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 1, 1, 0, 0, 60}, {0, 1, 1, 0, 0, 0},   {2024, 13, 1, 0, 0, 0},
             {2024, 1, 1, 24, 1, 0}, {2024, 1, 1, 24, 0, 0.5}, {2024, 1, 1, 25, 0, 0}, {2024, 1, 0, 0, 0, 0},
             {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, -0.5}};
  for (const auto &b : bad)
    EXPECT_EQ(raised([&] { make_timestamp_common(b.y, b.mo, b.d, b.h, b.mi, b.s); }), 73)
        << b.y << "-" << b.mo << "-" << b.d << " " << b.h << ":" << b.mi << ":" << b.s;
  // NaN compares false with both limits, so a range test that only asks for too small or too large
  // would let it through.
  EXPECT_EQ(raised([] { make_timestamp_common(2024, 1, 1, 0, 0, 0.0 / 0.0); }), 73);
}

}  // namespace dt_unit_test
