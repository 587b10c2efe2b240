// Date-time formatting under masks and the '%' dialect, the mask check of
// def_timefmt, and the calendar helpers of the date functions: day numbers
// from year 0, week numbers, ISO weeks, Julian days and periods. Week and
// ISO values agree with Python's datetime (isocalendar, strftime %U/%W).
#include <gtest/gtest.h>

#include <string>

#include "frame/thd.h"
#include "test_raised.h"
#include "types/datetime/dt_format.h"

namespace dt_format_test {

// Compares the date-time formatter and the calendar arithmetic with fixed tables of results, plus
// one sweep over every day of years 1 to 9999. Most values come from at, which folds the time into
// seconds of the day and leaves yday at zero; years are astronomical, so 0 is 1 BC and -43 is 44
// BC. Text goes through tm2str or format_date into a caller's buffer. Refusals are seen as the
// code raised returns and as the message on the current thread, which the next error may replace.
tagDateTime at(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int usec = 0) {
  tagDateTime tm{};
  tm.year = y;
  tm.month = m;
  tm.day = d;
  tm.secs = h * 3600 + mi * 60 + s;
  tm.usec = usec;
  if (y >= -99998 && y <= 9999) {
    // The round trip through the day number goes into a separate value and gives up only its
    // weekday, so the fields set above stay as passed.
    tagDateTime w{};
    date2tm(tm2date(&tm), &w);
    tm.weekday = w.weekday;
  }
  return tm;
}

std::string fmt(const tagDateTime &tm, const char *mask) {
  char buf[128];
  tm2str(tm, buf, sizeof buf, mask);
  return buf;
}

// A run of S longer than two adds fraction digits to the seconds: with 123456 microseconds, SSSS
// writes two of them, "09.12". Short year elements keep the last digits, so YYY turns 2024 into
// "024". D counts from Sunday as 1, which makes a Tuesday 3.
TEST(DtFormat, MasksWriteTheElements) {
  const struct {
    tagDateTime tm;
    const char *mask;
    const char *want;
  } cases[] = {
      {at(2024, 3, 5, 7, 8, 9), nullptr, "2024-03-05 07:08:09"},
      {at(2024, 3, 5, 12, 30), "YYYY-MM-DD HH:MI:SS AM", "2024-03-05 12:30:00 AM"},
      {at(2024, 3, 5, 0, 30), "HH:MI:SS AM", "00:30:00 AM"},
      {at(2024, 3, 5, 13, 30), "HH:MI:SS PM", "01:30:00 PM"},
      {at(2024, 3, 5, 10, 0, 9, 123456), "SS", "09"},
      {at(2024, 3, 5, 10, 0, 9, 123456), "SSS", "09.1"},
      {at(2024, 3, 5, 10, 0, 9, 123456), "SSSS", "09.12"},
      {at(2024, 3, 5, 10, 0, 9, 123456), "SSSSSSSS", "09.123456"},
      {at(2024, 3, 5, 10, 0, 9, 5000), "SSSSS", "09.005"},
      {at(2024, 3, 5, 10, 0, 0, 123456), "HH24:MI:SS.SSS", "10:00:00.123"},
      {at(2024, 3, 5, 10, 0, 0, 123456), "HH24:MI:SSSSS", "10:00:00.123"},
      {at(2024, 3, 5, 10, 0, 0, 123456), "SSSS SS", "00.12 "},
      {at(0, 1, 1), "YYYY-MM-DD", "0001-01-01 BC"},
      {at(-43, 1, 1), "YY", "44 BC"},
      {at(2024, 1, 1), "YYY", "024"},
      {at(2000, 1, 1), "J", "2451545"},
      {at(2024, 12, 31), "DDD", "366"},
      {at(2023, 12, 31), "DDD", "365"},
      {at(2024, 3, 5), "D", "3"},  // a Tuesday
      {at(2024, 3, 5), "DAY", "星期二"},
      {at(2024, 3, 5), "DD.MM.YYYY", "05.03.2024"},
  };
  for (const auto &c : cases) EXPECT_EQ(fmt(c.tm, c.mask), c.want) << (c.mask ? c.mask : "default");
}

TEST(DtFormat, RefusedElementsAndOverlongTextRaise387) {
  char buf[64];
  for (const char *mask : {"YYYY MON DD", "AD YYYY", "BC", "DY", "MONTH"}) {
    EXPECT_EQ(raised([&] { tm2str(at(2024, 1, 1), buf, sizeof buf, mask); }), 387) << mask;
  }
  EXPECT_EQ(raised([&] { tm2str(at(2024, 1, 1), buf, sizeof buf, "YYYY MON DD"); }), 387);
  // The message quotes what follows the refused element in the mask: MON has been read by then, so
  // DD is left.
  EXPECT_STREQ(curr_thd()->err_msg, "错误的格式字符串 DD");
  EXPECT_STREQ(buf, "2024 ");  // what came before stays
  // A text longer than the buffer is refused, never written past it.
  char small[8];
  EXPECT_EQ(raised([&] { tm2str(at(2024, 1, 1), small, sizeof small, "YYYY-MM-DD"); }), 387);
  // Seven characters and the terminator fill the eight bytes; the second dash no longer fits, and
  // the text written so far stays terminated.
  EXPECT_STREQ(small, "2024-01");
  EXPECT_EQ(raised([&] { format_date(at(2024, 1, 1), small, sizeof small, "%W %M"); }), 387);
}

// An unusable mask is reported in two ways: false when its text is empty or too long, an error
// when it holds a refused element. The long mask below gives 19 + 1 + 19 = 39 bytes, over the 35
// allowed.
TEST(DtFormat, DefaultMaskCheck) {
  EXPECT_TRUE(check_dt_fmt("YYYY-MM-DD HH24:MI:SS"));
  EXPECT_TRUE(check_dt_fmt("DD.MM.YYYY"));
  EXPECT_FALSE(check_dt_fmt(""));
  EXPECT_FALSE(check_dt_fmt(nullptr));
  EXPECT_FALSE(check_dt_fmt("X"));  // formats nothing
  // A mask whose text needs more than 35 bytes.
  EXPECT_FALSE(check_dt_fmt("YYYY-MM-DD HH24:MI:SS YYYY-MM-DD HH24:MI:SS"));
  EXPECT_EQ(raised([] { check_dt_fmt("DD MON YYYY"); }), 387);
}

TEST(DtFormat, PercentSpecifiers) {
  tagDateTime tm = at(2024, 3, 22, 15, 4, 5, 7);
  // %j prints this field as it stands, so it is set by hand: 31 + 29 + 22 = 82.
  tm.yday = 82;
  const struct {
    const char *format;
    const char *want;
  } cases[] = {
      {"%D %b %Y", "22th Mar 2024"},
      {"%a %W %M %c %e %d", "Fri Friday March 3 22 22"},
      {"%H %h %I %k %l %i %S %s %p", "15 03 03 15 3 04 05 05 PM"},
      {"%r|%T|%f|%j|%w|%y|%%|%q", "03:04:05 PM|15:04:05|000007|082|5|24|%|q"},
      {"%U %u %V %v %X %x", "11 12 11 12 2024 2024"},
      {"", ""},
      {"abc%", "abc"},
  };
  char buf[128];
  for (const auto &c : cases) {
    format_date(tm, buf, sizeof buf, c.format);
    EXPECT_STREQ(buf, c.want) << c.format;
  }
  const struct {
    int day;
    const char *want;
  } ordinals[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {21, "21th"}};
  for (const auto &o : ordinals) {
    format_date(at(2024, 3, o.day), buf, sizeof buf, "%D");
    EXPECT_STREQ(buf, o.want);
  }
  // Hour 0 is written as 12 on the twelve-hour clock.
  format_date(at(2024, 3, 5, 0, 5), buf, sizeof buf, "%h %l %p");
  EXPECT_STREQ(buf, "12 12 AM");
}

TEST(DtFormat, DayNumbersFromYearZero) {
  EXPECT_EQ(days_from_00(2000, 1, 1), 730485u);
  EXPECT_EQ(days_from_00(1, 1, 1), 366u);
  EXPECT_EQ(days_from_00(9999, 12, 31), 3652424u);
  // 0001-01-01 is a Monday: 0 when weeks start on Monday, 1 when they start on Sunday.
  EXPECT_EQ(week_day(366, false), 0);
  EXPECT_EQ(week_day(366, true), 1);
  // Every day number of 1..9999 gives its date back, one day after another.
  tagDateTime prev{};
  make_date_from_days(prev, 366);
  EXPECT_EQ(prev.year * 10000 + prev.month * 100 + prev.day, 10101);
  for (unsigned n = 367; n <= 3652424; n++) {
    tagDateTime tm{};
    make_date_from_days(tm, n);
    // A plain test with FAIL ends the sweep at the first bad day instead of reporting millions.
    if (days_from_00(tm.year, tm.month, tm.day) != n) FAIL() << n;
    // tm2date counts days by another route, so a mistake shared by make_date_from_days and
    // days_from_00, which would cancel out in the check above, still shows.
    tagDateTime c = at(tm.year, tm.month, tm.day), p = at(prev.year, prev.month, prev.day);
    if (tm2date(&c) != tm2date(&p) + 1) FAIL() << n << " does not follow the day before";
    prev = tm;
  }
  EXPECT_EQ(prev.year * 10000 + prev.month * 100 + prev.day, 99991231);
  tagDateTime tm{};
  // 59 days after 1 January is day 60 of the year, 29 February in a leap year.
  make_date_from_days(tm, days_from_00(2024, 1, 1) + 59);
  EXPECT_EQ(tm.month * 100 + tm.day, 229);
  EXPECT_EQ(days_of_year(2000), 366);
  EXPECT_EQ(days_of_year(1900), 365);
  EXPECT_EQ(days_of_year(0), 366);
}

TEST(DtFormat, WeekNumbers) {
  // Odd modes map to themselves; even ones have the bit of value 4 flipped, so 0 becomes 4 and 6
  // becomes 2.
  const unsigned modes[] = {4, 1, 6, 3, 0, 5, 2, 7};
  for (unsigned m = 0; m < 8; m++) EXPECT_EQ(calc_week_mode(m), modes[m]) << m;
  unsigned wy = 0;
  EXPECT_EQ(week_of_year(at(2024, 1, 1), 4, &wy), 0u);
  EXPECT_EQ(week_of_year(at(2024, 1, 1), 1, &wy), 1u);
  // 1 January 2021 is a Friday, so its week belongs to 2020, and wy receives that year.
  EXPECT_EQ(week_of_year(at(2021, 1, 1), 3, &wy), 53u);
  EXPECT_EQ(wy, 2020u);
  // Mode 3 (flags 3) is the ISO week; Python's isocalendar() on every day
  // of 2018..2026 against it and against date2isoweek/date2isoyear.
  const struct {
    int y, m, d, week, year;
  } iso[] = {{2021, 1, 3, 53, 2020}, {2024, 12, 30, 1, 2025}, {2020, 12, 31, 53, 2020}, {2018, 1, 1, 1, 2018},
             {2019, 12, 30, 1, 2020}, {2026, 1, 1, 1, 2026},  {2027, 1, 1, 53, 2026},   {2016, 1, 3, 53, 2015}};
  for (const auto &c : iso) {
    EXPECT_EQ(date2isoweek(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(date2isoyear(c.y, c.m, c.d), c.year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(week_of_year(at(c.y, c.m, c.d), 3, &wy), static_cast<unsigned>(c.week));
    EXPECT_EQ(wy, static_cast<unsigned>(c.year));
  }
  // Mode 0 (Sunday first, week 0 before the first Sunday) is strftime's %U,
  // mode 5 (flags 5, Monday first, week 0 before the first Monday) its %W.
  const struct {
    int y, m, d, u, w;
  } sw[] = {{2024, 3, 22, 11, 12}, {2023, 1, 1, 1, 0}, {2022, 12, 31, 52, 52}, {2021, 1, 3, 1, 0}};
  for (const auto &c : sw) {
    EXPECT_EQ(week_of_year(at(c.y, c.m, c.d), 4, &wy), static_cast<unsigned>(c.u));
    EXPECT_EQ(week_of_year(at(c.y, c.m, c.d), 5, &wy), static_cast<unsigned>(c.w));
  }
  int y = 2025, m = 0, d = 0;
  // y goes in as the ISO year and comes out as the calendar year of the week's Monday: week 1 of
  // 2025 starts on 2024-12-30. It must be set again before the next call.
  isoweek2date(1, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20241230);
  y = 2020;
  isoweek2date(53, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20201228);
}

TEST(DtFormat, JulianDaysAndPeriods) {
  EXPECT_EQ(date2j(2000, 1, 1), 2451545);
  EXPECT_EQ(date2j(1, 1, 1), 1721426);
  EXPECT_EQ(date2j(1970, 1, 1), 2440588);
  EXPECT_EQ(j2day(2451545), 6);  // a Saturday
  // Negative days still give 0 to 6: day 0 is a Monday, so -1 is a Sunday.
  EXPECT_EQ(j2day(-1), 0);
  EXPECT_EQ(raised([] { ym_to_mon(2413); }), 578);
  EXPECT_EQ(raised([] { ym_to_mon(2400); }), 578);
  // Two-digit years up to 69 fall in the 2000s and from 70 in the 1900s. The result counts months
  // from year 0 with January as 0, hence the 11 for December.
  EXPECT_EQ(ym_to_mon(6912), 2069 * 12 + 11);
  EXPECT_EQ(ym_to_mon(7001), 1970 * 12);
  EXPECT_EQ(ym_to_mon(202403), 2024 * 12 + 2);
  EXPECT_EQ(mon_to_ym(2024 * 12 + 2), 202403);
  EXPECT_EQ(mon_to_ym(ym_to_mon(9912) + 1), 200001);  // PERIOD_ADD(9912, 1)
  // The days count as fractions of the later date's month: 31/29 > 29/29.
  EXPECT_EQ(month_diff(at(2024, 1, 31), at(2024, 2, 29)), 0);
  EXPECT_EQ(month_diff(at(2024, 1, 15), at(2024, 2, 15)), 1);
  EXPECT_EQ(month_diff(at(2024, 1, 31), at(2024, 2, 28)), 0);
  EXPECT_EQ(month_diff(at(2024, 3, 15), at(2023, 3, 15)), -12);
}

}  // namespace dt_format_test
