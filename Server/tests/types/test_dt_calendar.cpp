// The calendar conversions of the date and time types: split and build
// against Python's datetime (data/calendar_cases.txt), years at and below 0,
// the type limits, the 608 refusal above year 9999, and the round trip of
// every DATE of the types' range.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "frame/thd.h"
#include "test_raised.h"
#include "types/datetime/dt_calendar.h"

namespace dt_calendar_test {

tagDateTime ymd(int y, int m, int d, int secs = 0, int usec = 0) {
  tagDateTime tm{};
  tm.year = y;
  tm.month = m;
  tm.day = d;
  tm.secs = secs;
  tm.usec = usec;
  return tm;
}

TEST(DtCalendar, AgreesWithThePythonCalendar) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/calendar_cases.txt");
  ASSERT_TRUE(in.good()) << "missing calendar_cases.txt";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    char kind = 0;
    int y = 0, m = 0, d = 0, secs = 0, usec = 0, wday = 0, yday = 0;
    long long count = 0;
    ls >> kind >> y >> m >> d;
    if (kind == 'D') {
      ls >> count >> wday >> yday;
      tagDateTime want = ymd(y, m, d);
      ASSERT_EQ(tm2date(&want), count) << line;
      tagDateTime got{};
      date2tm(static_cast<int32_t>(count), &got);
      EXPECT_EQ(got.year * 10000 + got.month * 100 + got.day, y * 10000 + m * 100 + d) << line;
      EXPECT_EQ(got.weekday, wday) << line;
      // The same day as a DATETIME at midnight also gives the day of the year.
      dt2tm(count * 86400000000LL, &got);
      EXPECT_EQ(got.yday, yday) << line;
    } else {
      ASSERT_EQ(kind, 'T') << line;
      ls >> secs >> usec >> count >> wday >> yday;
      tagDateTime want = ymd(y, m, d, secs, usec);
      ASSERT_EQ(tm2dt(&want), count) << line;
      tagDateTime got{};
      dt2tm(count, &got);
      EXPECT_EQ(got.year * 10000 + got.month * 100 + got.day, y * 10000 + m * 100 + d) << line;
      EXPECT_EQ(got.secs, secs) << line;
      EXPECT_EQ(got.usec, usec) << line;
      EXPECT_EQ(got.weekday, wday) << line;
      EXPECT_EQ(got.yday, yday) << line;
    }
    checked++;
  }
  EXPECT_GT(checked, 2500);
}

// Years at and below 0 (no Python reference): year 0 is a leap year and the
// days run on without a gap; the types' limits convert both ways.
TEST(DtCalendar, AstronomicalYearsAndTypeLimits) {
  const struct {
    int y, m, d;
    int32_t days;
  } cases[] = {{0, 2, 29, -719469},    {1, 1, 1, -719162},         {-1, 12, 31, -719529},
               {0, 1, 1, -719528},     {-99998, 1, 1, -37243047},  {99999, 12, 31, 35804721},
               {1900, 2, 28, -25509},  {1900, 3, 1, -25508},       {2000, 2, 29, 11016},
               {2024, 1, 1, 19723},    {9999, 12, 31, 2932896}};
  for (const auto &c : cases) {
    tagDateTime tm = ymd(c.y, c.m, c.d);
    EXPECT_EQ(tm2date(&tm), c.days) << c.y << "-" << c.m << "-" << c.d;
    if (c.y > 9999) continue;
    tagDateTime got{};
    date2tm(c.days, &got);
    EXPECT_EQ(got.year, c.y) << c.days;
    EXPECT_EQ(got.month, c.m) << c.days;
    EXPECT_EQ(got.day, c.d) << c.days;
  }
  // A day past the month's end counts into the next month.
  tagDateTime feb29 = ymd(2021, 2, 29), mar1 = ymd(2021, 3, 1);
  EXPECT_EQ(tm2date(&feb29), tm2date(&mar1));
  tagDateTime tm{};
  date2tm(0, &tm);
  EXPECT_EQ(tm.weekday, 4);
  date2tm(3, &tm);
  EXPECT_EQ(tm.weekday, 0);
}

TEST(DtCalendar, YearsAbove9999Raise608WithTheValue) {
  tagDateTime tm{};
  EXPECT_EQ(raised([&] { date2tm(2932897, &tm); }), 608);
  EXPECT_STREQ(curr_thd()->err_msg, "时间值常数错误('10000-01-01')");
  EXPECT_EQ(raised([&] { date2tm(35804721, &tm); }), 608);
  EXPECT_STREQ(curr_thd()->err_msg, "时间值常数错误('99999-12-31')");
  EXPECT_EQ(raised([&] { dt2tm(2932897LL * 86400000000LL + 3723004000LL, &tm); }), 608);
  EXPECT_STREQ(curr_thd()->err_msg, "时间值常数错误('10000-01-01 01:02:03.004')");
  EXPECT_EQ(raised([&] { dt2tm(2932897LL * 86400000000LL - 1, &tm); }), 0);
  EXPECT_EQ(tm.year * 10000 + tm.month * 100 + tm.day, 99991231);
  EXPECT_EQ(tm.secs, 86399);
  EXPECT_EQ(tm.usec, 999999);
}

// Every DATE of the range, split and built again, is itself, and each day
// follows the one before: the next day of the month, or the first of the
// next month after the month's last day.
TEST(DtCalendar, EveryDateRebuildsToItselfAndFollowsTheDayBefore) {
  tagDateTime prev{};
  date2tm(-37243048, &prev);
  for (int32_t a = -37243047; a <= 2932896; a++) {
    tagDateTime tm{};
    date2tm(a, &tm);
    if (tm2date(&tm) != a) FAIL() << "DATE " << a << " rebuilds to " << tm2date(&tm);
    const int32_t *len = dt_is_leap(prev.year) ? month_days_rn : month_days;
    const bool next_month = prev.day == len[prev.month];
    const int ny = prev.month == 12 && next_month ? prev.year + 1 : prev.year;
    const int nm = next_month ? prev.month % 12 + 1 : prev.month;
    const int nd = next_month ? 1 : prev.day + 1;
    if (tm.year != ny || tm.month != nm || tm.day != nd || tm.weekday != (prev.weekday + 1) % 7)
      FAIL() << "DATE " << a << " is " << tm.year << "-" << tm.month << "-" << tm.day << " after " << prev.year
             << "-" << prev.month << "-" << prev.day;
    prev = tm;
  }
  // The DATETIMEs of the last second of a day and the first of the next.
  for (int32_t a : {-37243047, -719529, -1, 0, 11016, 2932895}) {
    tagDateTime tm{};
    const int64_t v = (static_cast<int64_t>(a) + 1) * 86400000000LL - 1;
    dt2tm(v, &tm);
    EXPECT_EQ(tm2dt(&tm), v);
    dt2tm(v + 1, &tm);
    EXPECT_EQ(tm2dt(&tm), v + 1);
    EXPECT_EQ(tm.secs, 0);
  }
}

}  // namespace dt_calendar_test
