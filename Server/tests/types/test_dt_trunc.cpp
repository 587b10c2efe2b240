// TRUNC and ROUND, DATE_PART and DATE_TRUNC, and the value constructors of
// the date and time types at the handler level: NULL arguments, the
// def_timezone the zoned forms read at each call, the DATETIME WITH TIME
// ZONE local time, texts too long or empty, and the parts SQL cannot easily
// write (a NaN second, years past the calendar's reach). The end-to-end
// cases are in Server/tests/sql/query/date_trunc.test. Expected counts come
// from Python's datetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "frame/sysvars.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/datetime/dt_make.h"
#include "types/datetime/dt_part.h"
#include "types/datetime/dt_trunc.h"
#include "types/datetime/dt_type.h"

namespace dt_trunc_test {

using cells::i4;
using cells::i8;
using cells::r8;
using cells::text;

constexpr int64_t kUsHour = 3600000000LL;
constexpr int64_t kUsDay = 86400000000LL;
constexpr int64_t k20240101T20 = 1704139200000000LL;  // 2024-01-01 20:00:00

ZPVar dtz(int64_t instant, int16_t zone) {
  ZPVar v{};
  dtz_set(&v, instant, zone);
  return v;
}

// Calls fn on argument cells; the result cell, or the error number.
struct Call {
  ZPVar out{};
  int error = 0;
  Call(SysFuncFn fn, std::vector<ZPVar> args) {
    SysFuncArgs sa{static_cast<int>(args.size()), nullptr, args.data()};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
  bool null() const { return error == 0 && var_is_null(&out); }
  int32_t i4v() const { return dt_read_i4(var_data(&out)); }
  int64_t i8v() const { return dt_read_i8(var_data(&out)); }
  double r8v() const {
    double x;
    std::memcpy(&x, var_data(&out), sizeof x);
    return x;
  }
  DtzVal z() const { return dtz_val(&out); }
};

// Sets def_timezone for one test and puts the former text back.
struct DefZone {
  const char *saved = def_timezone;
  explicit DefZone(const char *zone) { def_timezone = zone; }
  ~DefZone() { def_timezone = saved; }
};

// MAKE_TIMESTAMP's six parts.
std::vector<ZPVar> ts_parts(int y, int mo, int d, int h, int mi, double s) {
  return {i4(y), i4(mo), i4(d), i4(h), i4(mi), r8(s)};
}

TEST(DtTrunc, NullArgumentGivesNull) {
  struct Row {
    SysFuncFn fn;
    int args;
  };
  const Row rows[] = {
      {date_trunc_t1, 1},      {date_trunc_t, 2},        {date_round_t1, 1},      {date_round_t, 2},
      {datetime_trunc_t1, 1},  {datetime_trunc_t, 2},    {datetime_round_t1, 1},  {datetime_round_t, 2},
      {datetimez_trunc_t1, 1}, {datetimez_trunc_t, 2},   {datetimez_round_t1, 1}, {datetimez_round_t, 2},
      {time_trunc_t1, 1},      {time_trunc_t, 2},        {time_round_t1, 1},      {time_round_t, 2},
      {date_part, 2},          {timestamp_part, 2},      {timestamptz_part, 2},   {time_part, 2},
      {timestamp_trunc, 2},    {timestamptz_trunc, 2},   {timestamptz_trunc_zone, 3},
      {make_date, 2},          {make_date2, 3},          {make_timestamp, 6},     {make_timestamptz, 6},
      {make_timestamptz_at_timezone, 7},                 {make_time, 3},          {make_time2, 3},
      {sec2time, 1},           {time2sec, 1},
  };
  for (const Row &row : rows) {
    for (int at = 0; at < row.args; at++) {
      // The other arguments are well-formed for no function in particular:
      // NULL must win before any of them is read.
      std::vector<ZPVar> args(row.args, i8(0));
      args[at] = ZPVar{};
      Call c(row.fn, args);
      EXPECT_TRUE(c.null()) << "function " << (&row - rows) << " argument " << at << " error " << c.error;
    }
  }
  // An empty unit or zone text is NULL too.
  EXPECT_TRUE(Call(date_part, {text(""), i4(0)}).null());
  EXPECT_TRUE(Call(timestamp_trunc, {text(""), i8(0)}).null());
  EXPECT_TRUE(Call(timestamptz_trunc_zone, {text("day"), dtz(0, 0), text("")}).null());
  std::vector<ZPVar> tz = ts_parts(2024, 5, 17, 10, 0, 0);
  tz.push_back(text(""));
  EXPECT_TRUE(Call(make_timestamptz_at_timezone, tz).null());
}

// The zoned forms work on the local time and keep the zone: the instant
// 2024-01-01 20:00 UTC at +08:00 is 2024-01-02 04:00 local.
TEST(DtTrunc, ZonedValueCutOnItsLocalTime) {
  const int64_t local_midnight_utc = k20240101T20 - 4 * kUsHour;  // 2024-01-01 16:00 UTC
  for (SysFuncFn fn : {datetimez_trunc_t1, datetimez_round_t1}) {
    Call c(fn, {dtz(k20240101T20, 480)});
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(c.z().instant, local_midnight_utc);
    EXPECT_EQ(c.z().zone, 480);
    EXPECT_EQ(c.out.len, 10u);
  }
  // 'YYYY' at -05:00: local 2024-01-01 15:00, so 2024-01-01 00:00 local.
  Call y(datetimez_trunc_t, {dtz(k20240101T20, -300), text("yyyy")});
  EXPECT_EQ(y.z().instant, k20240101T20 - 20 * kUsHour + 5 * kUsHour);
  EXPECT_EQ(y.z().zone, -300);
  // At +05:30 the instant is local 2024-01-02 01:30: 'HH' rounds that half
  // hour down to 01:00 local, 19:30 UTC (the instant itself is a whole hour).
  Call h(datetimez_round_t, {dtz(k20240101T20, 330), text("HH")});
  EXPECT_EQ(h.z().instant, k20240101T20 - 30 * 60000000LL);
  EXPECT_EQ(h.z().zone, 330);
  EXPECT_EQ(Call(datetimez_round_t, {dtz(0, 0), text("W")}).error, 387);
}

// TIME rounds half up, and up to 24:00:00 at the end of the day.
TEST(DtTrunc, TimeRoundsIntoTheNextDay) {
  EXPECT_EQ(Call(time_round_t1, {i4(86399600)}).i4v(), 86400000);
  EXPECT_EQ(Call(time_round_t, {i4(86399600), text("s")}).i4v(), 86400000);
  EXPECT_EQ(Call(time_round_t, {i4(84600000), text("H")}).i4v(), 86400000);  // 23:30:00
  EXPECT_EQ(Call(time_round_t1, {i4(499)}).i4v(), 0);
  EXPECT_EQ(Call(time_round_t1, {i4(500)}).i4v(), 1000);
}

// A rounding past 9999-12-31 would make a value no SELECT prints again.
TEST(DtTrunc, RoundingPastTheLastPrintableDayIsRefused) {
  EXPECT_EQ(Call(date_round_t, {i4(2932885), text("MM")}).error, 73);   // 9999-12-20
  EXPECT_EQ(Call(date_round_t, {i4(2932885), text("YYYY")}).error, 73);
  EXPECT_EQ(Call(date_round_t, {i4(2932885), text("D")}).i4v(), 2932885);
  const int64_t late = 253402261200000000LL;  // 9999-12-31 13:00:00
  EXPECT_EQ(Call(datetime_round_t1, {i8(late)}).error, 73);
  EXPECT_EQ(Call(datetime_round_t, {i8(late), text("HH")}).i8v(), late);
  EXPECT_EQ(Call(datetimez_round_t1, {dtz(late - 8 * kUsHour, 480)}).error, 73);
  EXPECT_EQ(Call(datetime_trunc_t, {i8(late), text("Y")}).i8v(), late - (364 * kUsDay + 13 * kUsHour));
}

TEST(DtPart, UnitTexts) {
  const std::string long_unit(33, 's');
  EXPECT_EQ(Call(date_part, {text(long_unit), i4(0)}).error, 607);
  EXPECT_EQ(Call(date_part, {text(std::string(32, 's')), i4(0)}).error, 729);
  EXPECT_EQ(Call(timestamp_trunc, {text(long_unit), i8(0)}).error, 607);
  EXPECT_EQ(Call(date_part, {text("YeArS"), i4(19860)}).r8v(), 2024);
  // 10-character prefixes stand for the longer words.
  const int64_t v = 1715942730123456LL;  // 2024-05-17 10:45:30.123456
  EXPECT_DOUBLE_EQ(Call(timestamp_part, {text("MilliSeconds"), i8(v)}).r8v(), 30123.456);
  EXPECT_EQ(Call(timestamp_part, {text("microsecond"), i8(v)}).r8v(), 30123456);
  EXPECT_EQ(Call(timestamp_part, {text("timezone"), i8(v)}).error, 729);
  EXPECT_EQ(Call(time_part, {text("day"), i4(0)}).error, 729);
}

// The zone units and the epoch of a DATETIME WITH TIME ZONE come from its
// zone and its local time.
TEST(DtPart, ZonedValue) {
  const ZPVar x = dtz(k20240101T20, -330);  // local 2024-01-01 14:30
  EXPECT_EQ(Call(timestamptz_part, {text("timezone_hour"), x}).r8v(), -5);
  EXPECT_EQ(Call(timestamptz_part, {text("timezone_m"), x}).r8v(), -30);
  EXPECT_EQ(Call(timestamptz_part, {text("timezone"), x}).r8v(), -19800);
  EXPECT_EQ(Call(timestamptz_part, {text("epoch"), x}).r8v(), (k20240101T20 - 330 * 60000000LL) / 1e6);
  EXPECT_EQ(Call(timestamptz_part, {text("hour"), x}).r8v(), 14);
  EXPECT_EQ(Call(timestamptz_part, {text("minute"), x}).r8v(), 30);
}

// DATE_TRUNC of a DATETIME WITH TIME ZONE cuts in def_timezone, or at the
// zone text's offset west of UTC, and the result carries def_timezone; the
// parameter is read at each call.
TEST(DtPart, ZonedTruncReadsDefTimezone) {
  {
    DefZone z("GMT+08:00");
    Call d(timestamptz_trunc, {text("day"), dtz(k20240101T20, -300)});
    EXPECT_EQ(d.z().instant, 1704124800000000LL);  // 2024-01-01 16:00 UTC
    EXPECT_EQ(d.z().zone, 480);
    Call w(timestamptz_trunc_zone, {text("day"), dtz(k20240101T20, 0), text("GMT+08:00")});
    EXPECT_EQ(w.z().instant, k20240101T20 - 12 * kUsHour);  // 2024-01-01 08:00 UTC
    EXPECT_EQ(w.z().zone, 480);
  }
  {
    DefZone z("GMT-05:00");
    const int64_t x = 1704078000000000LL;  // 2024-01-01 03:00 UTC, 2023-12-31 22:00 at -05:00
    Call d(timestamptz_trunc, {text("DAY"), dtz(x, 480)});
    EXPECT_EQ(d.z().instant, 1703998800000000LL);  // 2023-12-31 05:00 UTC
    EXPECT_EQ(d.z().zone, -300);
    Call w(timestamptz_trunc_zone, {text("day"), dtz(x, 480), text("GMT+08:00")});
    EXPECT_EQ(w.z().instant, 1704009600000000LL);  // 2023-12-31 08:00 UTC
    EXPECT_EQ(w.z().zone, -300);
  }
  {
    DefZone z("nowhere");
    EXPECT_EQ(Call(timestamptz_trunc, {text("day"), dtz(0, 0)}).error, 155);
  }
  EXPECT_EQ(Call(timestamptz_trunc_zone, {text("day"), dtz(0, 0), text("GMT+15:00")}).error, 155);
  EXPECT_EQ(Call(timestamptz_trunc_zone, {text("day"), dtz(0, 0), text(std::string(33, ' '))}).error, 607);
  EXPECT_EQ(Call(timestamptz_trunc, {text("dow"), dtz(0, 0)}).error, 729);
}

TEST(DtMake, ZonedTimestampReadsDefTimezone) {
  {
    DefZone z("GMT+08:00");
    Call c(make_timestamptz, ts_parts(2024, 5, 17, 10, 0, 0));
    EXPECT_EQ(c.z().instant, 1715958000000000LL - 13 * kUsHour);  // 2024-05-17 02:00 UTC
    EXPECT_EQ(c.z().zone, 480);
    std::vector<ZPVar> at = ts_parts(2024, 5, 17, 10, 0, 0);
    at.push_back(text("GMT+08:00"));
    Call w(make_timestamptz_at_timezone, at);
    EXPECT_EQ(w.z().instant, 1715968800000000LL);  // 2024-05-17 18:00 UTC
    EXPECT_EQ(w.z().zone, 480);
    at.back() = text("GMT+15:00");
    EXPECT_EQ(Call(make_timestamptz_at_timezone, at).error, 155);
    at.back() = text(std::string(33, 'G'));
    EXPECT_EQ(Call(make_timestamptz_at_timezone, at).error, 607);
  }
  {
    DefZone z("GMT-05:00");
    Call c(make_timestamptz, ts_parts(2024, 5, 17, 10, 0, 0));
    EXPECT_EQ(c.z().instant, 1715958000000000LL);  // 2024-05-17 15:00 UTC
    EXPECT_EQ(c.z().zone, -300);
  }
}

// Seconds that are no number, and years far beyond the calendar's reach or
// past 9999, are refused with 73 rather than wrapped or stored unprintable.
TEST(DtMake, PartsOutOfReach) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (double s : {nan, -nan, inf, -inf, 60.0, -0.000001}) {
    EXPECT_EQ(Call(make_timestamp, ts_parts(2024, 5, 17, 10, 0, s)).error, 73) << s;
    EXPECT_EQ(Call(make_timestamptz, ts_parts(2024, 5, 17, 10, 0, s)).error, 73) << s;
    EXPECT_EQ(Call(make_time2, {i4(10), i4(0), r8(s)}).error, 73) << s;
  }
  EXPECT_EQ(Call(make_time2, {i4(24), i4(0), r8(0)}).i4v(), 86400000);
  EXPECT_EQ(Call(make_time2, {i4(24), i4(0), r8(0.001)}).error, 73);
  const int32_t big = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(Call(make_date2, {i4(big), i4(1), i4(1)}).error, 73);
  EXPECT_EQ(Call(make_date2, {i4(-big), i4(1), i4(1)}).error, 73);
  EXPECT_EQ(Call(make_date2, {i4(10000), i4(1), i4(1)}).error, 73);
  EXPECT_EQ(Call(make_date2, {i4(9999), i4(12), i4(31)}).i4v(), DATE_PRINT_MAX);
  EXPECT_EQ(Call(make_timestamp, ts_parts(big, 1, 1, 0, 0, 0)).error, 73);
  EXPECT_EQ(Call(make_timestamp, ts_parts(9999, 12, 31, 24, 0, 0)).error, 73);
  EXPECT_EQ(Call(make_timestamp, ts_parts(9999, 12, 31, 23, 59, 59.999999)).i8v(), DT_PRINT_MAX);
  EXPECT_EQ(Call(make_date, {i4(9999), i4(big)}).error, 73);
  EXPECT_EQ(Call(make_date, {i4(9999), i4(365)}).i4v(), DATE_PRINT_MAX);
  EXPECT_EQ(Call(make_date, {i4(9999), i4(366)}).error, 73);
}

}  // namespace dt_trunc_test
