// Field extraction of the date and time types: the calendar and clock
// fields, names, the date part, the time part and the UTC instant; and the
// registry records of the field, calendar and week functions.
#include "types/datetime/dt_fields.h"

#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"
#include "types/reg_ptrs.h"
#include "types/registry.h"

// Reads single fields out of DATE, DATETIME, DATETIME WITH TIME ZONE and TIME values and binds
// them to their SQL names. Each handler passes a NULL argument on as a NULL result, then hands the
// value to a shared helper; a zoned value goes through dtz_local_us first, so it shares the
// microsecond helpers with DATETIME. Calendar fields are picked from a split tagDateTime, while
// hour, minute and fractional seconds come from floor arithmetic on the count. TIME handlers
// divide their milliseconds directly. This pointer is the one piece of mutable state behind the
// handlers here: dt_fn_today calls through it, so replacing it moves the date that
// time_to_datetime adds.
DtClockFn dt_fn_clock = dt_now_local_us;

namespace dt_fields_impl {

constexpr int64_t kUsSec = 1000000;
// Modulus for the milliseconds of a day, so a TIME built with it lies between 0 and 86399999 and
// fits in 32 bits.
constexpr int64_t kMsDay = 86400000;



// Calendar fields of a DATETIME (local time).
using TmField = int32_t (*)(const tagDateTime &);

// The split counts years through 0, so year 0 is shown as -1 and -1 as -2; positive years pass
// unchanged.
int32_t f_year(const tagDateTime &tm) { return tm.year <= 0 ? tm.year - 1 : tm.year; }  // no year 0
int32_t f_month(const tagDateTime &tm) { return tm.month; }
int32_t f_day(const tagDateTime &tm) { return tm.day; }
// tm.secs holds the seconds since midnight, not a seconds field: 12:34:56 is 45296, and 45296 % 60
// gives 56.
int32_t f_second(const tagDateTime &tm) { return tm.secs % 60; }
int32_t f_usec(const tagDateTime &tm) { return tm.usec; }
// The table row depends on the leap year and the column on the month counted from 0. It has to
// give the days before that month, so 1 March is day 61 in a leap year and day 60 otherwise.
int32_t f_day_of_year(const tagDateTime &tm) { return mtod[dt_is_leap(tm.year) ? 1 : 0][tm.month - 1] + tm.day; }
int32_t f_day_of_week(const tagDateTime &tm) { return tm.weekday + 1; }  // 1 Sunday ... 7 Saturday
// The split numbers Sunday 0 to Saturday 6; this turns the week so that it starts on Monday.
// Monday 1 becomes 0, Saturday 6 becomes 5, and Sunday needs its own case because 0 - 1 would give
// -1.
int32_t f_week_day(const tagDateTime &tm) { return tm.weekday == 0 ? 6 : tm.weekday - 1; }  // 0 Monday
// Counting the month from 0 keeps three months together in each quotient: March gives 2 / 3 + 1 =
// 1, April 3 / 3 + 1 = 2.
int32_t f_quarter(const tagDateTime &tm) { return (tm.month - 1) / 3 + 1; }

// Common body of the DATE handlers: the NULL test comes before the value is read, and f picks one
// member of the split. A DATE holds a day count, hence date2tm here and not the microsecond split
// of us_field.
void date_field(SysFuncArgs *a, ZPVar *r, TmField f) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  tagDateTime tm{};
  date2tm(date_val(&a->args[0]), &tm);
  dt_set_i4(r, f(tm));
}
// Expects a local microsecond count and does no NULL test, so dt_field and dtz_field must have
// handled NULL already.
void us_field(ZPVar *r, int64_t v, TmField f) {
  tagDateTime tm{};
  dt2tm(v, &tm);
  dt_set_i4(r, f(tm));
}
void dt_field(SysFuncArgs *a, ZPVar *r, TmField f) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  us_field(r, dt_val(&a->args[0]), f);
}
// The zone offset is added before the split; without it the field would be that of the UTC
// instant, which can fall on another day, month or year.
void dtz_field(SysFuncArgs *a, ZPVar *r, TmField f) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  us_field(r, dtz_local_us(&a->args[0]), f);
}

// The clock fields of a DATETIME by arithmetic alone (floor semantics, so a
// value before 1970 reads as its split would); they never fail.
enum class Clock { hour, minute, second };
// Worked case for one microsecond before 1970, v = -1: whole is -1 and s is 86399, so the hour is
// 23 and the minute 59. Truncating division would give whole 0 and read midnight instead.
void us_clock(ZPVar *r, int64_t v, Clock c) {
  const int64_t whole = dt_floor_div(v, kUsSec);
  const int64_t s = dt_floor_mod(whole, 86400);
  switch (c) {
    case Clock::hour:
      return dt_set_i4(r, static_cast<int32_t>(s / 3600));
    case Clock::minute:
      return dt_set_i4(r, static_cast<int32_t>(s % 3600 / 60));
    case Clock::second:
      // The remainder v - whole * kUsSec is 0 to 999999 because whole was floored, so the fraction
      // is added and never negative. For v = -1 it is 999999 and the result 59.999999. This case
      // writes a DOUBLE where the other two write an INTEGER, which the registered return types
      // have to match.
      return dt_set_r8(r, static_cast<double>(s % 60) + static_cast<double>(v - whole * kUsSec) / 1000000.0);
  }
}
void dt_clock(SysFuncArgs *a, ZPVar *r, Clock c) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  us_clock(r, dt_val(&a->args[0]), c);
}
void dtz_clock(SysFuncArgs *a, ZPVar *r, Clock c) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  us_clock(r, dtz_local_us(&a->args[0]), c);
}

// DATE and TIME parts of a DATETIME: the day, and the milliseconds of the
// day (microseconds below a millisecond dropped toward the earlier one).
void us_date(ZPVar *r, int64_t v) { date_set(r, static_cast<int32_t>(dt_floor_div(v, DT_USECS_PER_DAY))); }
// Two floors in a row: first to whole milliseconds, then to the position within the day. For v =
// -1 the first gives -1 and the second 86399999, which is 23:59:59.999 and agrees with us_date
// putting the same value on 1969-12-31.
void us_time(ZPVar *r, int64_t v) { time_set(r, static_cast<int32_t>(dt_floor_mod(dt_floor_div(v, 1000), kMsDay))); }

// The name table is indexed directly by tm.weekday, so its first entry has to be Sunday.
void us_day_name(ZPVar *r, int64_t v) {
  tagDateTime tm{};
  dt2tm(v, &tm);
  var_set_text(r, week_days1[tm.weekday]);
}

}  // namespace dt_fields_impl

namespace dff = dt_fields_impl;

// Midnight of the current local day in microseconds: the clock is floored to a day number and
// scaled back, which clears the time of day. The clock is read anew at each call, so two calls
// around midnight can differ by a day.
int64_t dt_fn_today() { return dt_floor_div(dt_fn_clock(), DT_USECS_PER_DAY) * DT_USECS_PER_DAY; }

// The zone is an offset in minutes that is added to the UTC instant. With zone 480, an instant of
// 20:00 on 1970-01-01 becomes 28 hours, which reads as 04:00 on 1970-01-02. The argument must not
// be NULL, which the callers here test first.
int64_t dtz_local_us(const ZPVar *v) {
  const DtzVal z = dtz_val(v);
  return z.instant + z.zone * DT_USECS_PER_MIN;
}

// ---- DATE ----------------------------------------------------------------------------

void date_get_year(SysFuncArgs *a, ZPVar *r) { dff::date_field(a, r, dff::f_year); }
void date_get_month(SysFuncArgs *a, ZPVar *r) { dff::date_field(a, r, dff::f_month); }
void date_get_day(SysFuncArgs *a, ZPVar *r) { dff::date_field(a, r, dff::f_day); }

// ---- DATETIME ------------------------------------------------------------------------

void datetime_get_year(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_year); }
void datetime_get_month(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_month); }
void datetime_get_day(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_day); }
void datetime_get_hour(SysFuncArgs *a, ZPVar *r) { dff::dt_clock(a, r, dff::Clock::hour); }
void datetime_get_minute(SysFuncArgs *a, ZPVar *r) { dff::dt_clock(a, r, dff::Clock::minute); }
// Keeps the fraction and serves GETSECOND and EXTRACT_SECOND, while SECOND is bound to the _i4
// handler, which gives whole seconds.
void datetime_get_second(SysFuncArgs *a, ZPVar *r) { dff::dt_clock(a, r, dff::Clock::second); }
void datetime_get_second_i4(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_second); }
void datetime_get_microsecond(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_usec); }
void datetime_get_day_of_year(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_day_of_year); }
void datetime_get_day_of_week(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_day_of_week); }
void datetime_get_week_day(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_week_day); }
void datetime_get_quarter(SysFuncArgs *a, ZPVar *r) { dff::dt_field(a, r, dff::f_quarter); }

void datetime_get_date(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dff::us_date(r, dt_val(&a->args[0]));
}
void datetime_get_time(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dff::us_time(r, dt_val(&a->args[0]));
}
void datetime_to_datetime(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set(r, dt_val(&a->args[0]));
}
void datetime_get_month_name(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  tagDateTime tm{};
  dt2tm(dt_val(&a->args[0]), &tm);
  // Months run from 1 while the name table starts at 0, hence the subtraction.
  var_set_text(r, month_name1[tm.month - 1]);
}
void datetime_get_day_name(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dff::us_day_name(r, dt_val(&a->args[0]));
}

// ---- DATETIME WITH TIME ZONE: the local time ---------------------------------------

void datetimez_get_year(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_year); }
void datetimez_get_month(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_month); }
void datetimez_get_day(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_day); }
void datetimez_get_hour(SysFuncArgs *a, ZPVar *r) { dff::dtz_clock(a, r, dff::Clock::hour); }
void datetimez_get_minute(SysFuncArgs *a, ZPVar *r) { dff::dtz_clock(a, r, dff::Clock::minute); }
void datetimez_get_second(SysFuncArgs *a, ZPVar *r) { dff::dtz_clock(a, r, dff::Clock::second); }
void datetimez_get_second_i4(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_second); }
void datetimez_get_microsecond(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_usec); }
void datetimez_get_week_day(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_week_day); }
void datetimez_get_quarter(SysFuncArgs *a, ZPVar *r) { dff::dtz_field(a, r, dff::f_quarter); }

void datetimez_get_date(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  // The date is that of the local time, so it can differ from the date SYS_EXTRACT_UTC shows for
  // the same value.
  dff::us_date(r, dtz_local_us(&a->args[0]));
}
void datetimez_get_time(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dff::us_time(r, dtz_local_us(&a->args[0]));
}
void datetimez_get_day_name(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dff::us_day_name(r, dtz_local_us(&a->args[0]));
}
// The stored UTC instant as a DATETIME; the zone is dropped.
void dtz_sys_extract_utc(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set(r, dtz_val(&a->args[0]).instant);
}

// ---- TIME: milliseconds since midnight ----------------------------------------------

void time_get_hour(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set_i4(r, time_val(&a->args[0]) / 3600000);
}
// For 12:34:56.789, stored as 45296789, the remainder after whole hours is 2096789, and dividing
// by 60000 gives 34.
void time_get_minute(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set_i4(r, time_val(&a->args[0]) % 3600000 / 60000);
}
// The remainder of the minute is divided as a double to keep the milliseconds: 45296789 leaves
// 56789, which gives 56.789.
void time_get_second(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set_r8(r, static_cast<double>(time_val(&a->args[0]) % 60000) / 1000.0);
}
// Integer division drops the milliseconds instead of rounding, so 56789 gives 56 and 59999 stays
// 59.
void time_get_second_i4(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set_i4(r, time_val(&a->args[0]) % 60000 / 1000);
}
// A TIME is no finer than a millisecond, so the last three digits of the result are always 0: 789
// milliseconds give 789000.
void time_get_microsecond(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  dt_set_i4(r, time_val(&a->args[0]) % 1000 * 1000);
}
void time_get_time(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  time_set(r, time_val(&a->args[0]));
}
// Today's date in the server zone at the time of day.
void time_to_datetime(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  // The milliseconds are widened before the scaling to microseconds, since a late time of day such
  // as 86399999 * 1000 does not fit in 32 bits.
  dt_set(r, dt_fn_today() + static_cast<int64_t>(time_val(&a->args[0])) * 1000);
}

// ---- registry records ------------------------------------------------------------------

namespace dt_fields_impl {

// Parameter lists are chains linked through the second member, the first node being the first
// argument. These single nodes serve both as complete one-argument lists and as the shared tails
// of the two-argument lists below, so a change to one reaches every list that ends in it.
const MthdParam p_date{"DATE", nullptr, nullptr, 0, nullptr};
const MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
const MthdParam p_dt{"DATETIME", nullptr, nullptr, 0, nullptr};
const MthdParam p_dtz{"DATETIME WITH TIME ZONE", nullptr, nullptr, 0, nullptr};
const MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
const MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
const MthdParam p_num{"NUMERIC", nullptr, nullptr, 0, nullptr};
// Head of a two-argument list: DATE, then the CHAR node it points to.
const MthdParam p_date_char{"DATE", &p_char, nullptr, 0, nullptr};
const MthdParam p_date_i4{"DATE", &p_i4, nullptr, 0, nullptr};
const MthdParam p_date_num{"DATE", &p_num, nullptr, 0, nullptr};
const MthdParam p_date_date{"DATE", &p_date, nullptr, 0, nullptr};
const MthdParam p_dt_char{"DATETIME", &p_char, nullptr, 0, nullptr};
const MthdParam p_dt_i4{"DATETIME", &p_i4, nullptr, 0, nullptr};
const MthdParam p_dt_num{"DATETIME", &p_num, nullptr, 0, nullptr};
const MthdParam p_dt_dt{"DATETIME", &p_dt, nullptr, 0, nullptr};
const MthdParam p_dtz_char{"DATETIME WITH TIME ZONE", &p_char, nullptr, 0, nullptr};
const MthdParam p_dtz_i4{"DATETIME WITH TIME ZONE", &p_i4, nullptr, 0, nullptr};
const MthdParam p_dtz_num{"DATETIME WITH TIME ZONE", &p_num, nullptr, 0, nullptr};
const MthdParam p_dtz_dtz{"DATETIME WITH TIME ZONE", &p_dtz, nullptr, 0, nullptr};
const MthdParam p_time_i4{"TIME", &p_i4, nullptr, 0, nullptr};

// The clock-reading and parameter-reading calls are evaluated at each run,
// never folded while the statement is analysed.
constexpr int32_t kLive = MTHD_NO_PREEVAL;

// opt is the option word of the record; the DTF_1 and DTF_2 shorthands set it to 0, so a record
// that needs kLive has to be written with this macro. n must equal the length of the chain that
// params starts.
#define DTF_FN(name, ret, n, params, fn, opt) Method{name, ret, n, params, fn, 0, opt, nullptr, 0}
#define DTF_1(name, ret, p, fn) DTF_FN(name, ret, 1, &p, fn, 0)
#define DTF_2(name, ret, p, fn) DTF_FN(name, ret, 2, &p, fn, 0)
// One name over DATE, DATETIME and DATETIME WITH TIME ZONE, or over
// DATETIME, DATETIME WITH TIME ZONE and TIME.
#define DTF_DMY(name, ret, f)                                                                  \
  DTF_1(name, ret, p_date, date_##f), DTF_1(name, ret, p_dt, datetime_##f), \
      DTF_1(name, ret, p_dtz, datetimez_##f)
// The handler names are pasted together: get_hour yields datetime_get_hour, datetimez_get_hour and
// time_get_hour. All three must exist with the same return type, because ret is shared by the
// three records.
#define DTF_HMS(name, ret, f)                                                  \
  DTF_1(name, ret, p_dt, datetime_##f), DTF_1(name, ret, p_dtz, datetimez_##f), \
      DTF_1(name, ret, p_time, time_##f)

// One name may own several records that differ in their parameter lists. A handler whose result
// depends on more than its arguments needs kLive: TIMESTAMP of a TIME adds today's date, and a
// value folded at analysis would keep the old day when the statement runs later. WEEK of a DATE
// needs it with one argument, but not when the mode is passed as the second.
Method dt_fields_mthds[] = {
    // Fields.
    DTF_DMY("YEAR", "INTEGER", get_year),
    DTF_DMY("GETYEAR", "INTEGER", get_year),
    DTF_DMY("EXTRACT_YEAR", "INTEGER", get_year),
    DTF_DMY("MONTH", "INTEGER", get_month),
    DTF_DMY("GETMONTH", "INTEGER", get_month),
    DTF_DMY("EXTRACT_MONTH", "INTEGER", get_month),
    DTF_DMY("DAY", "INTEGER", get_day),
    DTF_DMY("DAYOFMONTH", "INTEGER", get_day),
    DTF_DMY("GETDAY", "INTEGER", get_day),
    DTF_DMY("EXTRACT_DAY", "INTEGER", get_day),
    DTF_HMS("HOUR", "INTEGER", get_hour),
    DTF_HMS("GETHOUR", "INTEGER", get_hour),
    DTF_HMS("EXTRACT_HOUR", "INTEGER", get_hour),
    DTF_HMS("MINUTE", "INTEGER", get_minute),
    DTF_HMS("GETMINUTE", "INTEGER", get_minute),
    DTF_HMS("EXTRACT_MINUTE", "INTEGER", get_minute),
    DTF_HMS("GETSECOND", "DOUBLE", get_second),
    DTF_HMS("EXTRACT_SECOND", "DOUBLE", get_second),
    DTF_HMS("SECOND", "INTEGER", get_second_i4),
    DTF_HMS("MICROSECOND", "INTEGER", get_microsecond),
    DTF_1("DATE", "DATE", p_dt, datetime_get_date),
    DTF_1("DATE", "DATE", p_dtz, datetimez_get_date),
    DTF_1("GETDATE", "DATE", p_dt, datetime_get_date),
    DTF_1("GETDATE", "DATE", p_dtz, datetimez_get_date),
    DTF_1("TIME", "TIME", p_dt, datetime_get_time),
    DTF_1("TIME", "TIME", p_dtz, datetimez_get_time),
    DTF_1("TIME", "TIME", p_time, time_get_time),
    DTF_1("GETTIME", "TIME", p_dt, datetime_get_time),
    DTF_1("GETTIME", "TIME", p_dtz, datetimez_get_time),
    DTF_1("TIMESTAMP", "DATETIME", p_dt, datetime_to_datetime),
    DTF_FN("TIMESTAMP", "DATETIME", 1, &p_time, time_to_datetime, kLive),
    DTF_1("MONTHNAME", "CHAR", p_dt, datetime_get_month_name),
    DTF_1("DAYNAME", "CHAR", p_dt, datetime_get_day_name),
    DTF_1("DAYNAME", "CHAR", p_dtz, datetimez_get_day_name),
    DTF_1("DAYOFYEAR", "INTEGER", p_dt, datetime_get_day_of_year),
    DTF_1("DAYOFWEEK", "INTEGER", p_dt, datetime_get_day_of_week),
    DTF_1("WEEKDAY", "INTEGER", p_dt, datetime_get_week_day),
    DTF_1("WEEKDAY", "INTEGER", p_dtz, datetimez_get_week_day),
    DTF_1("QUARTER", "INTEGER", p_dt, datetime_get_quarter),
    DTF_1("QUARTER", "INTEGER", p_dtz, datetimez_get_quarter),
    DTF_1("SYS_EXTRACT_UTC", "DATETIME", p_dtz, dtz_sys_extract_utc),
    // Calendar functions (dt_calendar_fn.cpp).
    DTF_2("NEXT_DAY", "DATE", p_date_char, date_next_day),
    DTF_2("NEXT_DAY", "DATE", p_date_i4, date_next_day1),
    DTF_2("NEXT_DAY", "DATETIME", p_dt_char, datetime_next_day),
    DTF_2("NEXT_DAY", "DATETIME", p_dt_i4, datetime_next_day1),
    DTF_2("NEXT_DAY", "DATETIME WITH TIME ZONE", p_dtz_char, datetimez_next_day),
    DTF_2("NEXT_DAY", "DATETIME WITH TIME ZONE", p_dtz_i4, datetimez_next_day1),
    DTF_1("LAST_DAY", "DATE", p_date, date_last_day),
    DTF_1("LAST_DAY", "DATETIME", p_dt, datetime_last_day),
    DTF_1("LAST_DAY", "DATETIME WITH TIME ZONE", p_dtz, datetimez_last_day),
    DTF_2("ADD_MONTHS", "DATE", p_date_num, date_add_months),
    DTF_2("ADD_MONTHS", "DATETIME", p_dt_num, datetime_add_months),
    DTF_2("ADD_MONTHS", "DATETIME WITH TIME ZONE", p_dtz_num, datetimez_add_months),
    DTF_2("MONTHS_BETWEEN", "DOUBLE", p_date_date, date_months_between),
    DTF_2("MONTHS_BETWEEN", "DOUBLE", p_dt_dt, datetime_months_between),
    DTF_2("MONTHS_BETWEEN", "DOUBLE", p_dtz_dtz, datetimez_months_between),
    // Week numbers (dt_week.cpp); WEEK(x) reads the parameter week_mode.
    DTF_1("WEEKOFYEAR", "TINYINT", p_date, date_week_of_year),
    DTF_FN("WEEK", "TINYINT", 1, &p_date, date_week_p1, kLive),
    DTF_2("WEEK", "TINYINT", p_date_i4, date_week_p2),
    DTF_1("YEARWEEK", "INTEGER", p_date, date_yearweek_p1),
    DTF_2("YEARWEEK", "INTEGER", p_date_i4, date_yearweek_p2),
    DTF_FN("WEEKOFYEAR", "TINYINT", 1, &p_time, time_week_of_year, kLive),
    DTF_FN("WEEK", "TINYINT", 1, &p_time, time_week_p1, kLive),
    DTF_FN("WEEK", "TINYINT", 2, &p_time_i4, time_week_p2, kLive),
    DTF_FN("YEARWEEK", "INTEGER", 1, &p_time, time_yearweek_p1, kLive),
    DTF_FN("YEARWEEK", "INTEGER", 2, &p_time_i4, time_yearweek_p2, kLive),
};
#undef DTF_HMS
#undef DTF_DMY
#undef DTF_2
#undef DTF_1
#undef DTF_FN

// Holds the addresses of the records above and takes its length from the array, so a new record
// needs no count changed. It has static storage, which keeps the pointer handed out below valid.
constexpr auto dt_fields_mthd_ptrs = ptrs_of(dt_fields_mthds);

}  // namespace dt_fields_impl

// All records go out under the one type name DATETIME, including those whose arguments are DATE or
// TIME; the parameter lists tell them apart.
const RegContrib dt_fields_reg_contrib = {"DATETIME", dt_fields_impl::dt_fields_mthd_ptrs.data(),
                                          static_cast<int>(dt_fields_impl::dt_fields_mthd_ptrs.size()), nullptr, 0, nullptr, 0};
