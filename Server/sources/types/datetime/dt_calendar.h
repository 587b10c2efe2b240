// The calendar under the date and time types: a DATE is a count of days and
// a DATETIME a count of microseconds, both from 1970-01-01 00:00:00, in the
// proleptic Gregorian calendar with astronomical years (year 0 is the year
// before 1 and a leap year). These conversions split a count into calendar
// fields and build one back; they keep no state.
#pragma once

#include <cstdint>

// A broken-down date and time. zone and has_zone are the text parser's:
// the conversions here never write them.
struct tagDateTime {
  int32_t year;     // astronomical year
  int32_t month;    // 1 to 12
  int32_t day;      // 1 to 31
  int32_t weekday;  // 0 Sunday ... 6 Saturday
  int32_t yday;     // 1 to 366
  int32_t secs;     // seconds since midnight, 0 to 86399
  int32_t usec;     // 0 to 999999
  int16_t zone;     // minutes east of UTC
  uint8_t has_zone;
};

// Days before each month (index 12: the year's length), common year first.
extern const int32_t mtod[2][13];
// Month lengths at indexes 1 to 12 (0 holds 0): common and leap February.
extern const int32_t month_days[13];
extern const int32_t month_days_rn[13];
// {month, day of month} of each 0-based day of a common and of a leap year.
extern const int32_t (&day2md)[365][2];
extern const int32_t (&day2md_rn)[366][2];

// Whether astronomical year y is a leap year.
inline bool dt_is_leap(int64_t y) {
  const int64_t c = y + 110000;
  return (c % 4 == 0 && c % 100 != 0) || c % 400 == 0;
}

// The current date and time in the server's time zone, as a DATETIME.
int64_t dt_now_local_us();

// Splits a DATE day count: year, month, day, weekday; secs and usec 0; yday,
// zone and has_zone untouched. A year above 9999 raises 608 with the date.
void date2tm(int32_t days, tagDateTime *tm);
// Splits a DATETIME microsecond count: every field but zone and has_zone.
// A year above 9999 raises 608 with the date and time.
void dt2tm(int64_t usecs, tagDateTime *tm);
// The DATE of year, month (1 to 12, the caller's check) and day; a day past
// the month's end counts into the next month.
int32_t tm2date(const tagDateTime *tm);
// The DATETIME of year, month, day, secs and usec.
int64_t tm2dt(const tagDateTime *tm);
