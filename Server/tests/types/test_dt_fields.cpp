// The field, calendar and week functions of the date and time types at the
// handler level: NULL arguments, the TIME forms on a fixed clock, the week
// mode parameter, day names in a GBK session, the limits of ADD_MONTHS,
// NEXT_DAY of a zoned value near midnight, weeks of years before 1, and the
// registry records. The values SQL reaches are proved end to end in
// Server/tests/sql/query/date_fields.test. Expected day counts come from
// Python's datetime (date.toordinal() - 719163).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "frame/sysvars.h"
#include "test_lob_dbc.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/cast.h"
#include "types/datetime/dt_fields.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace dt_fields_test {

using cells::i4;
using cells::i8;

constexpr int64_t kUsDay = 86400000000LL;
constexpr int32_t k20240101 = 19723;  // a Monday
constexpr int32_t k20210101 = 18628;  // a Friday

ZPVar dtz(int64_t instant, int16_t zone) {
  ZPVar v{};
  dtz_set(&v, instant, zone);
  return v;
}
ZPVar text(const char *s) {
  ZPVar v{};
  var_set_text(&v, s);
  return v;
}
ZPVar num(const char *s) {
  Decimal d{};
  EXPECT_EQ(str2numeric(s, static_cast<int>(std::strlen(s)), &d, -1), 0) << s;
  ZPVar v{};
  num_set(&v, &d);
  return v;
}

// Calls fn on one or two argument cells; the result cell, or the error.
struct Call {
  ZPVar out{};
  int error = 0;
  Call(SysFuncFn fn, ZPVar a, ZPVar b = ZPVar{}, int argc = 2) {
    ZPVar args[2] = {a, b};
    SysFuncArgs sa{argc, nullptr, args};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
  bool null() const { return error == 0 && var_is_null(&out); }
  int32_t i4v() const { return dt_read_i4(var_data(&out)); }
  int64_t i8v() const { return dt_read_i8(var_data(&out)); }
  int8_t i1v() const { return static_cast<int8_t>(var_data(&out)[0]); }
  DtzVal z() const { return dtz_val(&out); }
};

// A fixed clock for the functions that read today's date.
struct FixedClock {
  static int64_t now;
  static int64_t read() { return now; }
  DtClockFn saved = dt_fn_clock;
  explicit FixedClock(int64_t local_us) {
    now = local_us;
    dt_fn_clock = read;
  }
  ~FixedClock() { dt_fn_clock = saved; }
};
int64_t FixedClock::now = 0;

TEST(DtFields, NullArgumentGivesNull) {
  const SysFuncFn one[] = {
      date_get_year,          datetime_get_hour,      datetime_get_second,     datetime_get_date,
      datetime_get_time,      datetime_to_datetime,   datetime_get_month_name, datetime_get_day_name,
      datetime_get_day_of_year, datetime_get_week_day, datetimez_get_year,     datetimez_get_second,
      datetimez_get_date,     datetimez_get_day_name, dtz_sys_extract_utc,     time_get_hour,
      time_get_second,        time_get_microsecond,   time_get_time,           time_to_datetime,
      date_last_day,          datetime_last_day,      datetimez_last_day,      date_week_of_year,
      date_week_p1,           date_yearweek_p1,       time_week_of_year,       time_week_p1,
      time_yearweek_p1};
  for (SysFuncFn fn : one) EXPECT_TRUE(Call(fn, ZPVar{}, ZPVar{}, 1).null());
  // Two arguments: NULL in either place gives NULL, except a NULL week mode,
  // which counts as mode 0.
  struct Two {
    SysFuncFn fn;
    ZPVar first;
    ZPVar second;
  };
  const Two two[] = {
      {date_next_day, i4(k20240101), text("monday")},
      {date_next_day1, i4(k20240101), i4(2)},
      {datetime_next_day, i8(k20240101 * kUsDay), text("monday")},
      {datetimez_next_day1, dtz(k20240101 * kUsDay, 0), i4(2)},
      {date_add_months, i4(k20240101), num("1")},
      {datetime_add_months, i8(k20240101 * kUsDay), num("1")},
      {datetimez_add_months, dtz(k20240101 * kUsDay, 60), num("1")},
      {date_months_between, i4(k20240101), i4(k20240101)},
      {datetime_months_between, i8(0), i8(0)},
      {datetimez_months_between, dtz(0, 0), dtz(0, 0)},
  };
  for (const Two &t : two) {
    EXPECT_TRUE(Call(t.fn, ZPVar{}, t.second).null());
    EXPECT_TRUE(Call(t.fn, t.first, ZPVar{}).null());
  }
  const SysFuncFn week_modes[] = {date_week_p2, date_yearweek_p2, time_week_p2, time_yearweek_p2};
  for (SysFuncFn fn : week_modes) EXPECT_TRUE(Call(fn, ZPVar{}, i4(3)).null());
  Call w(date_week_p2, i4(k20210101 + 2), ZPVar{});  // 2021-01-03, a Sunday: week 1 in mode 0
  ASSERT_EQ(w.error, 0);
  EXPECT_EQ(w.i1v(), 1);
}

// TIMESTAMP(TIME) and the TIME forms of the week functions place the time
// on today's date of the clock (local time of the server zone).
TEST(DtFields, TimeOnTodaysDate) {
  // 2024-12-30 23:30:00 local: a Monday in ISO week 1 of 2025.
  const int64_t day = 20087;
  FixedClock clock(day * kUsDay + (23 * 3600 + 1800) * 1000000LL);
  Call ts(time_to_datetime, i4(10 * 3600000 + 5));
  ASSERT_EQ(ts.error, 0);
  EXPECT_EQ(ts.i8v(), day * kUsDay + (10 * 3600000 + 5) * 1000LL);
  EXPECT_EQ(Call(time_week_p2, i4(0), i4(3)).i1v(), 1);
  EXPECT_EQ(Call(time_yearweek_p2, i4(0), i4(3)).i4v(), 202501);
  EXPECT_EQ(Call(time_week_of_year, i4(0)).i1v(), 1);
  EXPECT_EQ(Call(time_week_p2, i4(0), i4(0)).i1v(), 52);  // Sunday weeks: 2024-12-29 starts week 52
  // A clock before 1970 still takes its own day (floor, not truncation).
  FixedClock early(-kUsDay + 1);
  EXPECT_EQ(Call(time_to_datetime, i4(0)).i8v(), -kUsDay);
}

TEST(DtFields, WeekModeParameter) {
  const int saved = week_mode;
  const int32_t dates[] = {k20210101, k20210101 + 3, 20087, 19723 - 1, 11016};
  week_mode = 3;
  for (int32_t d : dates) EXPECT_EQ(Call(date_week_p1, i4(d)).i1v(), Call(date_week_of_year, i4(d)).i1v()) << d;
  week_mode = 0;
  EXPECT_EQ(Call(date_week_p1, i4(k20210101)).i1v(), 0);
  week_mode = saved;
  // The mode argument keeps its low three bits: 8 is 0 and -1 is 7.
  EXPECT_EQ(Call(date_week_p2, i4(k20210101), i4(8)).i1v(), Call(date_week_p2, i4(k20210101), i4(0)).i1v());
  EXPECT_EQ(Call(date_week_p2, i4(k20210101), i4(-1)).i1v(), Call(date_week_p2, i4(k20210101), i4(7)).i1v());
}

// Weeks of years before 1 follow the proleptic calendar: 400 years are a
// whole number of weeks, so the week of a date equals that of the date
// 2000 years later. -0001-01-01 (astronomical) is DATE -719893 (Python:
// date(1999,1,1) is 10592, minus 146097 * 5).
TEST(DtFields, WeeksBeforeYearOne) {
  const int32_t shift = 146097 * 5;
  const int32_t later[] = {10592, 10592 + 3, 10592 + 200, 10592 + 364, 11322};  // 1999-01-01 ...
  for (int32_t d : later) {
    for (int mode = 0; mode < 8; ++mode) {
      EXPECT_EQ(Call(date_week_p2, i4(d - shift), i4(mode)).i1v(), Call(date_week_p2, i4(d), i4(mode)).i1v());
      EXPECT_EQ(Call(date_yearweek_p2, i4(d - shift), i4(mode)).i4v(),
                Call(date_yearweek_p2, i4(d), i4(mode)).i4v() - 200000);
    }
  }
}

// The Chinese day names are compared in the character set the thread's
// texts are held in.
TEST(DtFields, NextDayChineseNames) {
  lobtest::CsetScope gbk(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
  // 星期一 in GBK: D0 C7 C6 DA D2 BB.
  Call mon(date_next_day, i4(k20240101), text("\xD0\xC7\xC6\xDA\xD2\xBB"));
  ASSERT_EQ(mon.error, 0);
  EXPECT_EQ(mon.i4v(), k20240101 + 7);
  EXPECT_EQ(dt_next_day_weekday("\xD0\xC7\xC6\xDA\xC8\xD5", 6), 0);           // 星期日
  EXPECT_EQ(dt_next_day_weekday("\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80", 9), -1);  // UTF-8 bytes
  lobtest::CsetScope utf8(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  EXPECT_EQ(dt_next_day_weekday("\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80", 9), 1);
  EXPECT_EQ(dt_next_day_weekday("SATURDAY", 8), 6);
  const std::string longer(31, 'x');
  EXPECT_EQ(dt_next_day_weekday(longer.c_str(), 31), -1);
  EXPECT_TRUE(Call(date_next_day, i4(k20240101), text("Mondayyyyyyyyyyyyyyyyyyyyyyyyyy")).null());
}

// NEXT_DAY of a zoned value takes the weekday of its local date:
// 2024-01-01 02:00 +08:00 is 2023-12-31 18:00 UTC, a Sunday in UTC.
TEST(DtFields, NextDayZonedUsesLocalDate) {
  const int64_t instant = k20240101 * kUsDay - 6 * 3600000000LL;
  Call c(datetimez_next_day, dtz(instant, 480), text("Monday"));
  ASSERT_EQ(c.error, 0);
  EXPECT_EQ(c.z().instant, instant + 7 * kUsDay);
  EXPECT_EQ(c.z().zone, 480);
  Call n(datetimez_next_day1, dtz(instant, 480), i4(3));  // Tuesday: the next day
  EXPECT_EQ(n.z().instant, instant + kUsDay);
  EXPECT_TRUE(Call(datetimez_next_day1, dtz(instant, 480), i4(8)).null());
  EXPECT_TRUE(Call(datetimez_next_day1, dtz(instant, 480), i4(0)).null());
}

// ADD_MONTHS keeps within 120000 months and the years -99999 to 99999 for
// all three types (73 beyond), and refuses a count beyond 32 bits.
TEST(DtFields, AddMonthsLimits) {
  const ZPVar d = i4(k20240101), v = i8(k20240101 * kUsDay), z = dtz(k20240101 * kUsDay, -300);
  const SysFuncFn fns[] = {date_add_months, datetime_add_months, datetimez_add_months};
  const ZPVar *vals[] = {&d, &v, &z};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Call(fns[i], *vals[i], num("120001")).error, 73);
    EXPECT_EQ(Call(fns[i], *vals[i], num("-120001")).error, 73);
    EXPECT_EQ(Call(fns[i], *vals[i], num("4294967308")).error, 73);   // 2^32 + 12
    EXPECT_EQ(Call(fns[i], *vals[i], num("-4294967308")).error, 73);
    EXPECT_EQ(Call(fns[i], *vals[i], num("120000")).error, 0);
    EXPECT_EQ(Call(fns[i], *vals[i], num("-120000.9")).error, 0);
  }
  // The fraction is dropped toward zero: 2024-03-31 by -1.9 is 2024-02-29.
  EXPECT_EQ(Call(date_add_months, i4(19813), num("-1.9")).i4v(), 19782);
  // 2024-01-01 by 120000 months is 12024-01-01, 25 cycles of 146097 days
  // later.
  EXPECT_EQ(Call(date_add_months, d, num("120000")).i4v(), k20240101 + 25 * 146097);
  // A zoned value moves on its local time: 2024-01-31 22:00 -05:00 (UTC
  // 2024-02-01 03:00) by one month is 2024-02-29 22:00 local.
  const int64_t inst = (19753 + 1) * kUsDay + 3 * 3600000000LL;
  Call zc(datetimez_add_months, dtz(inst, -300), num("1"));
  ASSERT_EQ(zc.error, 0);
  EXPECT_EQ(zc.z().instant, (19782 + 1) * kUsDay + 3 * 3600000000LL);
  EXPECT_EQ(zc.z().zone, -300);
  // A result before the types' first day raises 73 too: -99998-01-01
  // back by one month.
  EXPECT_EQ(Call(date_add_months, i4(DATE_MIN), num("-1")).error, 73);
}

TEST(DtFields, MonthsBetween) {
  struct Case {
    int32_t a, b;
    double want;
  };
  const Case cases[] = {
      {19813, 19782, 1.0},               // 2024-03-31, 2024-02-29: both last days
      {19812, 19782, 1.0 + 1.0 / 31},    // 2024-03-30
      {19782, 19813, -1.0},
      {19737, 19723, 14.0 / 31},         // 2024-01-15, 2024-01-01
  };
  for (const Case &c : cases) {
    Call r(date_months_between, i4(c.a), i4(c.b));
    double got;
    std::memcpy(&got, var_data(&r.out), 8);
    EXPECT_DOUBLE_EQ(got, c.want) << c.a << " " << c.b;
  }
  // The time of day counts only when the days differ.
  Call same(datetime_months_between, i8(19797 * kUsDay + 12 * 3600000000LL), i8(19768 * kUsDay));
  double got;
  std::memcpy(&got, var_data(&same.out), 8);
  EXPECT_EQ(got, 1.0);
  Call half(datetime_months_between, i8(19798 * kUsDay + 12 * 3600000000LL), i8(19768 * kUsDay));
  std::memcpy(&got, var_data(&half.out), 8);
  EXPECT_DOUBLE_EQ(got, 1.0 + 1.5 / 31);
}

// The records resolve by argument type, also through the implicit casts
// (DATE to DATETIME for HOUR, INTEGER to NUMERIC for ADD_MONTHS).
TEST(DtFields, RegistryRecords) {
  init_mem_mgr();
  init_dtype_tab();
  init_converts_map();
  init_buildin_mthds();
  TType *date = get_type(TID_DATE), *time = get_type(TID_TIME), *dt = get_type(TID_DT),
        *dtzt = get_type(TID_DTZ), *i4t = get_type(TID_I4), *chr = get_type(TID_CHAR);
  ASSERT_NE(dtzt, nullptr);
  struct Case {
    const char *name;
    TType *args[2];
    int nargs;
    SysFuncFn want;
  };
  const Case cases[] = {
      {"YEAR", {date}, 1, date_get_year},
      {"EXTRACT_YEAR", {dtzt}, 1, datetimez_get_year},
      {"HOUR", {time}, 1, time_get_hour},
      {"HOUR", {date}, 1, datetime_get_hour},
      {"TIME", {time}, 1, time_get_time},
      {"TIMESTAMP", {time}, 1, time_to_datetime},
      {"DAYOFYEAR", {date}, 1, datetime_get_day_of_year},
      {"NEXT_DAY", {date, chr}, 2, date_next_day},
      {"NEXT_DAY", {dtzt, i4t}, 2, datetimez_next_day1},
      {"ADD_MONTHS", {date, i4t}, 2, date_add_months},
      {"MONTHS_BETWEEN", {dt, dt}, 2, datetime_months_between},
      {"WEEK", {date}, 1, date_week_p1},
      {"YEARWEEK", {time, i4t}, 2, time_yearweek_p2},
  };
  for (const Case &c : cases) {
    Method *m = get_method(c.name, c.args, c.nargs, true);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->func, c.want) << c.name;
  }
}

}  // namespace dt_fields_test
