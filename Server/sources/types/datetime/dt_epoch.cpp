// Date functions that count, shift and compare in fixed units: seconds
// since 1970, year-month periods, unit shifts and distances, day
// differences, day numbers from year 0 and the overlap test of two periods.
#include "types/datetime/dt_epoch.h"

#include <strings.h>
#include <sys/time.h>

#include <cstring>

#include "frame/error.h"
#include "types/reg_ptrs.h"
#include "types/datetime/dt_arith.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/string/bool_type.h"
#include "types/type_table.h"

namespace {

constexpr int64_t kEpUsSec = 1000000LL;
constexpr int64_t kEpUsHour = 3600000000LL;
constexpr int64_t kEpUsWeek = 7 * DT_USECS_PER_DAY;
// FROM_UNIXTIME's results: from the type's first printable instant up to
// 9999-12-31 23:59:59.999999.
constexpr int64_t kEpFromUnixMin = -377673580800000000LL;
// TIMEDIFF's range: 9999999 hours 59 minutes 59.999999 seconds either way.
constexpr int64_t kEpHourSecondMax = 35999999999999999LL;
// The day numbers FROM_DAYS takes: 0001-01-01 to 9999-12-31.
constexpr int64_t kEpFirstDayNumber = 366;
constexpr int64_t kEpLastDayNumber = 3652424;
// The years a shifted value may reach before it is rebuilt.
constexpr int64_t kEpYearMin = -99998;
constexpr int64_t kEpYearMax = 9999;
// Microseconds of the units WEEK (code 3) to MICROSECOND (9); code 8 has
// no unit.
constexpr int64_t kEpUnitSpan[] = {0, 0, 0, kEpUsWeek, DT_USECS_PER_DAY, kEpUsHour, DT_USECS_PER_MIN, kEpUsSec, 0, 1};

[[noreturn]] void ep_out_of_range() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }

bool ep_null(const SysFuncArgs *a) {
  for (int i = 0; i < a->argc; ++i)
    if (var_is_null(&a->args[i])) return true;
  return false;
}

int32_t ep_i4(const SysFuncArgs *a, int i) { return dt_read_i4(var_data(&a->args[i])); }

int64_t ep_mul(int64_t x, int64_t y) {
  int64_t r;
  if (__builtin_mul_overflow(x, y, &r)) ep_out_of_range();
  return r;
}
int64_t ep_add(int64_t x, int64_t y) {
  int64_t r;
  if (__builtin_add_overflow(x, y, &r)) ep_out_of_range();
  return r;
}
int64_t ep_sub(int64_t x, int64_t y) {
  int64_t r;
  if (__builtin_sub_overflow(x, y, &r)) ep_out_of_range();
  return r;
}

// The local time of a DATETIME WITH TIME ZONE argument.
int64_t ep_dtz_local(const ZPVar *v) {
  const DtzVal z = dtz_val(v);
  return ep_add(z.instant, z.zone * DT_USECS_PER_MIN);
}

// Contract: the day number of a date counted so that 0000-01-01 is day 1
// and 1970-01-01 day 719528; every division truncates toward zero with its
// sign, so the dates before 0000-03-01 (and BC years) count on without a
// jump.
int64_t ep_day_number(int64_t y, int64_t m, int64_t d) {
  int64_t n = 365 * y + 31 * (m - 1) + d;
  int64_t yy = y;
  if (m > 2)
    n -= (4 * m + 23) / 10;
  else
    yy -= 1;
  return n + yy / 4 - (3 * (yy / 100 + 1)) / 4;
}

// Contract: tm (a split value) moved by n units of code 0 YEAR, 1 QUARTER
// or 2 MONTH, the day of month kept even past the new month's end (it runs
// on into the next month when rebuilt); 73 for a year outside -99998 to
// 9999.
int64_t ep_shift_months(tagDateTime tm, int unit, int64_t n) {
  int64_t year = tm.year;
  if (unit == 0) {
    year += n;
  } else {
    const int64_t m = tm.month - 1 + (unit == 1 ? 3 * n : n);
    const int64_t dy = dt_floor_div(m, 12);
    year += dy;
    tm.month = static_cast<int32_t>(m - 12 * dy + 1);
  }
  if (year < kEpYearMin || year > kEpYearMax) ep_out_of_range();
  tm.year = static_cast<int32_t>(year);
  return tm2dt(&tm);
}

// Contract: the DATETIME usecs moved by n units (codes 0 to 7 and 9); an
// overflow or a result outside DT_MIN to 9999-12-31 23:59:59.999999 raises
// 73. False for a code without a unit (the call gives NULL).
bool ep_timestampadd(int unit, int64_t n, int64_t usecs, int64_t *out) {
  int64_t v;
  if (unit >= 0 && unit <= 2) {
    tagDateTime tm{};
    dt2tm(usecs, &tm);
    v = ep_shift_months(tm, unit, n);
  } else if (unit >= 3 && unit <= 9 && unit != 8) {
    v = ep_add(usecs, ep_mul(n, kEpUnitSpan[unit]));
  } else {
    return false;
  }
  if (v < DT_MIN || v > DT_PRINT_MAX) ep_out_of_range();
  *out = v;
  return true;
}

// Contract: b - a in the unit of code (0 YEAR ... 9 MICROSECOND) for two
// split values and their microsecond counts; years, quarters and months
// from the whole-month distance (the time of day does not count), the
// other units from the microseconds, truncated toward zero. False for a
// code without a unit.
bool ep_timestampdiff(int unit, int64_t a, int64_t b, int64_t *out) {
  if (unit >= 0 && unit <= 2) {
    tagDateTime ta{}, tb{};
    dt2tm(a, &ta);
    dt2tm(b, &tb);
    const int m = month_diff(ta, tb);
    *out = unit == 0 ? m / 12 : unit == 1 ? m / 3 : m;
    return true;
  }
  if (unit < 3 || unit > 9 || unit == 8) return false;
  *out = ep_sub(b, a) / kEpUnitSpan[unit];
  return true;
}

}  // namespace

// ---- epoch seconds -----------------------------------------------------------------------

void unix_timestamp0(SysFuncArgs *, ZPVar *r) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  dt_set_i8(r, static_cast<int64_t>(tv.tv_sec));
}

void date_unix_timestamp(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  dt_set_i8(r, static_cast<int64_t>(date_val(&a->args[0])) * 86400);
}

// The microsecond count read as seconds with six decimal places.
void dt_unix_timestamp(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  Decimal d{};
  if (i82numeric(dt_val(&a->args[0]), &d, -1) != DEC_OK) ep_out_of_range();
  d.flag = static_cast<uint8_t>((d.flag & ~DEC_SCALE_MASK) | 6);
  num_set(r, &d);
}

// Contract: the DATETIME n seconds after 1970-01-01 00:00:00; decimals
// beyond the sixth are rounded away. 73 when the NUMERIC does not convert
// for its size, 71 when it does not convert otherwise; NULL when the count
// overflows or lies outside 0000-01-01 to 9999-12-31 23:59:59.999999.
void from_unixtime(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  Decimal d{};
  num_get(&a->args[0], &d);
  const int scale = dec_scale(&d);
  int status = DEC_OK;
  int64_t us;
  if (scale >= 6) {
    d.flag = static_cast<uint8_t>((d.flag & ~DEC_SCALE_MASK) | (scale - 6));
    us = numeric2i8(&d, DEC_MAX_LEN, &status);
  } else {
    d.flag = static_cast<uint8_t>(d.flag & ~DEC_SCALE_MASK);
    const int64_t n = numeric2i8(&d, DEC_MAX_LEN, &status);
    int64_t pow = 1;
    for (int i = scale; i < 6; ++i) pow *= 10;
    if (status == DEC_OK && __builtin_mul_overflow(n, pow, &us)) return var_set_null(r);
  }
  if (status == DEC_OUT_OF_RANGE) ep_out_of_range();
  if (status != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  if (us < kEpFromUnixMin || us > DT_PRINT_MAX) return var_set_null(r);
  dt_set(r, us);
}

// ---- periods -----------------------------------------------------------------------------

void period_add(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int32_t p = ep_i4(a, 0);
  const unsigned mm = static_cast<unsigned>(p) % 100;
  if (p == 0 || mm < 1 || mm > 12) return var_set_null(r);
  // A month count below year 0 or a period beyond INTEGER has no period.
  const int64_t k = static_cast<int64_t>(ym_to_mon(p)) + ep_i4(a, 1);
  if (k < 0) ep_out_of_range();
  int64_t year = k / 12;
  if (year < 100) year += year < 70 ? 2000 : 1900;
  const int64_t v = year * 100 + k % 12 + 1;
  if (v > INT32_MAX) ep_out_of_range();
  dt_set_i4(r, static_cast<int32_t>(v));
}

void period_diff(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  dt_set_i4(r, ym_to_mon(ep_i4(a, 0)) - ym_to_mon(ep_i4(a, 1)));
}

// ---- unit shifts and distances -------------------------------------------------------------

void date_timestampadd(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int unit = ep_i4(a, 0);
  int64_t v;
  if (unit < 0 || unit > 4 ||
      !ep_timestampadd(unit, ep_i4(a, 1), ep_mul(date_val(&a->args[2]), DT_USECS_PER_DAY), &v))
    return var_set_null(r);
  const int64_t days = v / DT_USECS_PER_DAY;
  if (days < DATE_MIN || days > DATE_PRINT_MAX) ep_out_of_range();
  date_set(r, static_cast<int32_t>(days));
}

void datetime_timestampadd(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  int64_t v;
  if (!ep_timestampadd(ep_i4(a, 0), ep_i4(a, 1), dt_val(&a->args[2]), &v)) return var_set_null(r);
  dt_set(r, v);
}

// The local time is shifted; the result keeps the argument's zone.
void datetimez_timestampadd(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int16_t zone = dtz_val(&a->args[2]).zone;
  int64_t v;
  if (!ep_timestampadd(ep_i4(a, 0), ep_i4(a, 1), ep_dtz_local(&a->args[2]), &v)) return var_set_null(r);
  const int64_t instant = ep_sub(v, zone * DT_USECS_PER_MIN);
  if (instant < DT_MIN || instant > DT_MAX) ep_out_of_range();
  dtz_set(r, instant, zone);
}

void date_timestampdiff(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  int64_t v;
  if (!ep_timestampdiff(ep_i4(a, 0), ep_mul(date_val(&a->args[1]), DT_USECS_PER_DAY),
                        ep_mul(date_val(&a->args[2]), DT_USECS_PER_DAY), &v))
    return var_set_null(r);
  dt_set_i8(r, v);
}

void datetime_timestampdiff(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  int64_t v;
  if (!ep_timestampdiff(ep_i4(a, 0), dt_val(&a->args[1]), dt_val(&a->args[2]), &v)) return var_set_null(r);
  dt_set_i8(r, v);
}

void datetimez_timestampdiff(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  int64_t v;
  if (!ep_timestampdiff(ep_i4(a, 0), ep_dtz_local(&a->args[1]), ep_dtz_local(&a->args[2]), &v))
    return var_set_null(r);
  dt_set_i8(r, v);
}

// ---- differences -----------------------------------------------------------------------------

void date_diff(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  dt_set_i4(r, date_val(&a->args[0]) - date_val(&a->args[1]));
}

// The difference of the local calendar dates.
void dtz_diff_day(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int64_t da = dt_floor_div(ep_dtz_local(&a->args[0]), DT_USECS_PER_DAY);
  const int64_t db = dt_floor_div(ep_dtz_local(&a->args[1]), DT_USECS_PER_DAY);
  dt_set_i4(r, static_cast<int32_t>(da - db));
}

namespace {
void ep_hour_second_set(ZPVar *r, int64_t usecs) {
  if (usecs < -kEpHourSecondMax || usecs > kEpHourSecondMax) ep_out_of_range();
  dt_set_i8(r, usecs);
}
}  // namespace

void datetime_sub_dt(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  ep_hour_second_set(r, ep_sub(dt_val(&a->args[0]), dt_val(&a->args[1])));
}

void dtz_diff_tlhs(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  ep_hour_second_set(r, ep_sub(ep_dtz_local(&a->args[0]), ep_dtz_local(&a->args[1])));
}

// ---- day numbers -------------------------------------------------------------------------------

void date_to_days(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  tagDateTime tm{};
  date2tm(date_val(&a->args[0]), &tm);
  dt_set_i4(r, static_cast<int32_t>(ep_day_number(tm.year, tm.month, tm.day)));
}
void dtz_to_days(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  tagDateTime tm{};
  dt2tm(ep_dtz_local(&a->args[0]), &tm);
  dt_set_i4(r, static_cast<int32_t>(ep_day_number(tm.year, tm.month, tm.day)));
}

void date_to_seconds(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  tagDateTime tm{};
  date2tm(date_val(&a->args[0]), &tm);
  dt_set_i8(r, ep_day_number(tm.year, tm.month, tm.day) * 86400);
}
void dt_to_seconds(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  tagDateTime tm{};
  dt2tm(dt_val(&a->args[0]), &tm);
  dt_set_i8(r, ep_day_number(tm.year, tm.month, tm.day) * 86400 + tm.secs);
}
void dtz_to_seconds(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  tagDateTime tm{};
  dt2tm(ep_dtz_local(&a->args[0]), &tm);
  dt_set_i8(r, ep_day_number(tm.year, tm.month, tm.day) * 86400 + tm.secs);
}

void date_from_days(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int32_t n = ep_i4(a, 0);
  if (n < kEpFirstDayNumber || n > kEpLastDayNumber) return var_set_null(r);
  tagDateTime tm{};
  make_date_from_days(tm, static_cast<unsigned>(n));
  date_set(r, tm2date(&tm));
}

// ---- overlaps ----------------------------------------------------------------------------------

// Contract: [s1, e1] and [s2, e2] share a point: e1 >= s2 and e2 >= s1,
// both ends inside; the periods are not reordered.
void dt_overlaps(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int64_t s1 = dt_val(&a->args[0]), e1 = dt_val(&a->args[1]);
  const int64_t s2 = dt_val(&a->args[2]), e2 = dt_val(&a->args[3]);
  bool_set(r, e1 >= s2 && e2 >= s1 ? 1 : 0);
}
// The same on the instants.
void dtz_overlaps(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int64_t s1 = dtz_val(&a->args[0]).instant, e1 = dtz_val(&a->args[1]).instant;
  const int64_t s2 = dtz_val(&a->args[2]).instant, e2 = dtz_val(&a->args[3]).instant;
  bool_set(r, e1 >= s2 && e2 >= s1 ? 1 : 0);
}

// The interval forms: each period runs from its start to its start plus
// its interval, summed as "+" sums them (the same range errors).
void dt_overlaps1(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int64_t s1 = dt_val(&a->args[0]), s2 = dt_val(&a->args[2]);
  const int64_t e1 = dt_plus_micros(s1, dt_read_i8(var_data(&a->args[1])));
  const int64_t e2 = dt_plus_micros(s2, dt_read_i8(var_data(&a->args[3])));
  bool_set(r, e1 >= s2 && e2 >= s1 ? 1 : 0);
}
void dt_overlaps2(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const int64_t s1 = dt_val(&a->args[0]), s2 = dt_val(&a->args[2]);
  const int64_t e1 = dt_plus_months(s1, dt_read_i4(var_data(&a->args[1])));
  const int64_t e2 = dt_plus_months(s2, dt_read_i4(var_data(&a->args[3])));
  bool_set(r, e1 >= s2 && e2 >= s1 ? 1 : 0);
}
void dtz_overlaps1(SysFuncArgs *a, ZPVar *r) {
  if (ep_null(a)) return var_set_null(r);
  const DtzVal v1 = dtz_val(&a->args[0]), v2 = dtz_val(&a->args[2]);
  const int64_t e1 = dtz_plus_micros(v1.instant, v1.zone, dt_read_i8(var_data(&a->args[1])));
  const int64_t e2 = dtz_plus_micros(v2.instant, v2.zone, dt_read_i8(var_data(&a->args[3])));
  bool_set(r, e1 >= v2.instant && e2 >= v1.instant ? 1 : 0);
}

// ---- registry records --------------------------------------------------------------------------

namespace {
MthdParam ep_p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_num{"NUMERIC", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_date{"DATE", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_dt{"DATETIME", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_dtz{"DATETIME WITH TIME ZONE", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_i4_i4{"INTEGER", &ep_p_i4, nullptr, 0, nullptr};
MthdParam ep_p_date2{"DATE", &ep_p_date, nullptr, 0, nullptr};
MthdParam ep_p_dt2{"DATETIME", &ep_p_dt, nullptr, 0, nullptr};
MthdParam ep_p_dt3{"DATETIME", &ep_p_dt2, nullptr, 0, nullptr};
MthdParam ep_p_dt4{"DATETIME", &ep_p_dt3, nullptr, 0, nullptr};
MthdParam ep_p_dtz2{"DATETIME WITH TIME ZONE", &ep_p_dtz, nullptr, 0, nullptr};
MthdParam ep_p_dtz3{"DATETIME WITH TIME ZONE", &ep_p_dtz2, nullptr, 0, nullptr};
MthdParam ep_p_dtz4{"DATETIME WITH TIME ZONE", &ep_p_dtz3, nullptr, 0, nullptr};
// OVERLAPS over (start, interval) pairs.
MthdParam ep_p_d2s{"INTERVAL DAY TO SECOND", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_y2m{"INTERVAL YEAR TO MONTH", nullptr, nullptr, 0, nullptr};
MthdParam ep_p_dt_d2s_3{"DATETIME", &ep_p_d2s, nullptr, 0, nullptr};
MthdParam ep_p_dt_d2s_2{"INTERVAL DAY TO SECOND", &ep_p_dt_d2s_3, nullptr, 0, nullptr};
MthdParam ep_p_dt_d2s{"DATETIME", &ep_p_dt_d2s_2, nullptr, 0, nullptr};
MthdParam ep_p_dt_y2m_3{"DATETIME", &ep_p_y2m, nullptr, 0, nullptr};
MthdParam ep_p_dt_y2m_2{"INTERVAL YEAR TO MONTH", &ep_p_dt_y2m_3, nullptr, 0, nullptr};
MthdParam ep_p_dt_y2m{"DATETIME", &ep_p_dt_y2m_2, nullptr, 0, nullptr};
MthdParam ep_p_dtz_d2s_3{"DATETIME WITH TIME ZONE", &ep_p_d2s, nullptr, 0, nullptr};
MthdParam ep_p_dtz_d2s_2{"INTERVAL DAY TO SECOND", &ep_p_dtz_d2s_3, nullptr, 0, nullptr};
MthdParam ep_p_dtz_d2s{"DATETIME WITH TIME ZONE", &ep_p_dtz_d2s_2, nullptr, 0, nullptr};
// TIMESTAMPADD: unit code, count, value.
MthdParam ep_p_i4_date{"INTEGER", &ep_p_date, nullptr, 0, nullptr};
MthdParam ep_p_i4_dt{"INTEGER", &ep_p_dt, nullptr, 0, nullptr};
MthdParam ep_p_i4_dtz{"INTEGER", &ep_p_dtz, nullptr, 0, nullptr};
MthdParam ep_p_add_date{"INTEGER", &ep_p_i4_date, nullptr, 0, nullptr};
MthdParam ep_p_add_dt{"INTEGER", &ep_p_i4_dt, nullptr, 0, nullptr};
MthdParam ep_p_add_dtz{"INTEGER", &ep_p_i4_dtz, nullptr, 0, nullptr};
// TIMESTAMPDIFF: unit code, two values.
MthdParam ep_p_diff_date{"INTEGER", &ep_p_date2, nullptr, 0, nullptr};
MthdParam ep_p_diff_dt{"INTEGER", &ep_p_dt2, nullptr, 0, nullptr};
MthdParam ep_p_diff_dtz{"INTEGER", &ep_p_dtz2, nullptr, 0, nullptr};

#define EP_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
Method ep_mthds[] = {
    EP_FN("UNIX_TIMESTAMP", "BIGINT", 0, nullptr, unix_timestamp0),
    EP_FN("UNIX_TIMESTAMP", "BIGINT", 1, &ep_p_date, date_unix_timestamp),
    EP_FN("UNIX_TIMESTAMP", "NUMERIC", 1, &ep_p_dt, dt_unix_timestamp),
    EP_FN("FROM_UNIXTIME", "DATETIME", 1, &ep_p_num, from_unixtime),
    EP_FN("PERIOD_ADD", "INTEGER", 2, &ep_p_i4_i4, period_add),
    EP_FN("PERIOD_DIFF", "INTEGER", 2, &ep_p_i4_i4, period_diff),
    EP_FN("TIMESTAMPADD", "DATE", 3, &ep_p_add_date, date_timestampadd),
    EP_FN("TIMESTAMPADD", "DATETIME", 3, &ep_p_add_dt, datetime_timestampadd),
    EP_FN("TIMESTAMPADD", "DATETIME WITH TIME ZONE", 3, &ep_p_add_dtz, datetimez_timestampadd),
    EP_FN("TIMESTAMPDIFF", "BIGINT", 3, &ep_p_diff_date, date_timestampdiff),
    EP_FN("TIMESTAMPDIFF", "BIGINT", 3, &ep_p_diff_dt, datetime_timestampdiff),
    EP_FN("TIMESTAMPDIFF", "BIGINT", 3, &ep_p_diff_dtz, datetimez_timestampdiff),
    EP_FN("DATEDIFF", "INTEGER", 2, &ep_p_date2, date_diff),
    EP_FN("DATEDIFF", "INTEGER", 2, &ep_p_dtz2, dtz_diff_day),
    EP_FN("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, &ep_p_dt2, datetime_sub_dt),
    EP_FN("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, &ep_p_dtz2, dtz_diff_tlhs),
    EP_FN("TO_DAYS", "INTEGER", 1, &ep_p_date, date_to_days),
    EP_FN("TO_DAYS", "INTEGER", 1, &ep_p_dtz, dtz_to_days),
    EP_FN("TO_SECONDS", "BIGINT", 1, &ep_p_date, date_to_seconds),
    EP_FN("TO_SECONDS", "BIGINT", 1, &ep_p_dt, dt_to_seconds),
    EP_FN("TO_SECONDS", "BIGINT", 1, &ep_p_dtz, dtz_to_seconds),
    EP_FN("FROM_DAYS", "DATE", 1, &ep_p_i4, date_from_days),
    EP_FN("OVERLAPS", "BOOLEAN", 4, &ep_p_dt4, dt_overlaps),
    EP_FN("OVERLAPS", "BOOLEAN", 4, &ep_p_dt_d2s, dt_overlaps1),
    EP_FN("OVERLAPS", "BOOLEAN", 4, &ep_p_dt_y2m, dt_overlaps2),
    EP_FN("OVERLAPS", "BOOLEAN", 4, &ep_p_dtz4, dtz_overlaps),
    EP_FN("OVERLAPS", "BOOLEAN", 4, &ep_p_dtz_d2s, dtz_overlaps1),
};
#undef EP_FN

constexpr auto ep_mthd_ptrs = ptrs_of(ep_mthds);
}  // namespace

const RegContrib dt_epoch_reg_contrib = {"DATETIME", ep_mthd_ptrs.data(), static_cast<int>(ep_mthd_ptrs.size()),
                                         nullptr, 0, nullptr, 0};
