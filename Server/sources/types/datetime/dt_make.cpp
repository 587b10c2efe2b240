// The date and time value constructors.
#include "types/datetime/dt_make.h"

#include <cstring>

#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_type.h"
#include "types/datetime/dt_unit.h"

namespace dt_make_impl {

// Marked noreturn, so callers run straight on after the range test with no return of their own; r
// has not been written at that point.
[[noreturn]] void part_out_of_range() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }

// Index i counts from 0. The cell is read without a NULL test, so a handler must have run
// dt_args_null over its arguments first.
int32_t i4_at(const SysFuncArgs *a, int i) { return dt_read_i4(var_data(&a->args[i])); }
double r8_at(const SysFuncArgs *a, int i) {
  double x;
  // memcpy reads the eight bytes without assuming that the cell's data is aligned for a double.
  std::memcpy(&x, var_data(&a->args[i]), sizeof x);
  return x;
}

// The checked fields of the first six arguments as a DATETIME: 73 for a
// part out of range and for a value after 9999-12-31 23:59:59.999999, which
// no SELECT could print again (a year far beyond would not even fit the
// calendar's arithmetic).
int64_t checked_dt(const SysFuncArgs *a) {
  const int year = i4_at(a, 0);
  // This bound comes before any calendar arithmetic. A year of 100000 lies about 3.1e18
  // microseconds from 1970, which still fits int64_t, whereas an unbounded INTEGER year would
  // overflow it.
  if (year < -100000 || year > 100000) part_out_of_range();
  const tagDateTime tm = make_timestamp_common(year, i4_at(a, 1), i4_at(a, 2), i4_at(a, 3), i4_at(a, 4), r8_at(a, 5));
  const int64_t v = tm2dt(&tm);
  if (v < DT_MIN || v > DT_PRINT_MAX) part_out_of_range();
  return v;
}

}  // namespace dt_make_impl

namespace dtm = dt_make_impl;

// Day number within a year: day may run past the year's end, so (2023, 366) gives 2024-01-01. A
// negative year, a year above 9999 or a day below 1 gives NULL, but a result after the last
// printable date raises 73.
void make_date(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  int year = dtm::i4_at(a, 0);
  const int32_t day = dtm::i4_at(a, 1);
  if (year < 0 || year > 9999 || day <= 0) return var_set_null(r);
  // Two-digit years pivot at 70: 69 becomes 2069, 70 becomes 1970, and 100 stays as it is.
  if (year < 70)
    year += 2000;
  else if (year < 100)
    year += 1900;
  tagDateTime tm{};
  tm.year = year;
  tm.month = tm.day = 1;
  // Counts on from 1 January, so (2024, 60) adds 59 days and lands on 29 February. The sum is made
  // in 64 bits because day can be as large as 2147483647 and would overflow int32_t before the
  // range test.
  const int64_t v = static_cast<int64_t>(tm2date(&tm)) + day - 1;
  if (v < DATE_MIN || v > DATE_PRINT_MAX) dtm::part_out_of_range();
  date_set(r, static_cast<int32_t>(v));
}

void make_date2(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 3)) return var_set_null(r);
  const int year = dtm::i4_at(a, 0);
  // Unlike make_date, this takes the year literally, with no two-digit widening, and raises 73
  // rather than giving NULL for a year out of bounds. The bound also keeps the day number within
  // int32_t.
  if (year < -100000 || year > 100000) dtm::part_out_of_range();
  const tagDateTime tm = make_timestamp_common(year, dtm::i4_at(a, 1), dtm::i4_at(a, 2), 0, 0, 0);
  const int32_t v = tm2date(&tm);
  if (v < DATE_MIN || v > DATE_PRINT_MAX) dtm::part_out_of_range();
  date_set(r, v);
}

void make_timestamp(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 6)) return var_set_null(r);
  dt_set(r, dtm::checked_dt(a));
}

void make_timestamptz(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 6)) return var_set_null(r);
  const int z = timez2sec(def_timezone);
  const int64_t local = dtm::checked_dt(a);
  // The cell holds the instant plus the zone in minutes, so local time is the instant plus the
  // zone. With z = 28800, a local 12:00 is stored as 04:00 with zone 480.
  dtz_set(r, local - static_cast<int64_t>(z) * 1000000, static_cast<int16_t>(z / 60));
}

void make_timestamptz_at_timezone(SysFuncArgs *a, ZPVar *r) {
  // An empty zone text counts as NULL, tested before any date part is checked.
  if (dt_args_null(a->args, 7) || a->args[6].len == 0) return var_set_null(r);
  const ZPVar &zone = a->args[6];
  if (zone.len > 32) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  char text[32];
  const uint32_t n = zone.len < 31 ? zone.len : 31;
  // The cell's text comes with a length, so it is copied into a local buffer and terminated before
  // timez2sec reads it.
  std::memcpy(text, var_data(&zone), n);
  text[n] = 0;
  const int d = timez2sec(text);
  const int z = timez2sec(def_timezone);
  const int64_t local = dtm::checked_dt(a);
  dtz_set(r, local + static_cast<int64_t>(d) * 1000000, static_cast<int16_t>(z / 60));
}

// Parts out of range give NULL here, while make_time2 raises 73 for them. TIME counts
// milliseconds: 1, 2, 3 gives 3723 * 1000 = 3723000.
void make_time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 3)) return var_set_null(r);
  const int32_t h = dtm::i4_at(a, 0), m = dtm::i4_at(a, 1), s = dtm::i4_at(a, 2);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return var_set_null(r);
  time_set(r, (3600 * h + 60 * m + s) * 1000);
}

// The second is refused unless it is a number from 0 up to (not including)
// 60, so a NaN second raises 73 like any other bad part.
void make_time2(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 3)) return var_set_null(r);
  const int32_t h = dtm::i4_at(a, 0), m = dtm::i4_at(a, 1);
  const double s = dtm::r8_at(a, 2);
  // Hour 24 passes only as exactly 24:00:00, which is stored as 86400000.
  if (h < 0 || h > 24 || m < 0 || m > 59 || !(s >= 0 && s < 60) || (h == 24 && (m != 0 || s != 0)))
    dtm::part_out_of_range();
  // The cast cuts digits below a millisecond instead of rounding, so 59.9996 becomes 59999 and can
  // never carry into the next minute.
  time_set(r, 3600000 * h + 60000 * m + static_cast<int32_t>(s * 1000));
}

void sec2time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  const int32_t n = dtm::i4_at(a, 0);
  // 86399 is 23:59:59; the bound also keeps the product below within int32_t.
  if (n < 0 || n > 86399) return var_set_null(r);
  time_set(r, n * 1000);
}

void time2sec(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  // Integer division drops the milliseconds, so 3723999 gives 3723.
  const int32_t s = time_val(&a->args[0]) / 1000;
  var_set_bytes(r, &s, 4);
}

namespace dt_make_impl {
// Parameter lists are chained through the second field and built from the tail. Tails are shared:
// p_i4 ends the lists of one, two and three INTEGERs, so altering one node alters every signature
// that reaches it.
MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_i4_i4{"INTEGER", &p_i4, nullptr, 0, nullptr};
MthdParam p_i4_3{"INTEGER", &p_i4_i4, nullptr, 0, nullptr};
MthdParam p_zone{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_sec{"DOUBLE", nullptr, nullptr, 0, nullptr};
MthdParam p_sec_zone{"DOUBLE", &p_zone, nullptr, 0, nullptr};
// year, month, day, hour, minute, then the second (and the zone).
MthdParam p_m4{"INTEGER", &p_sec, nullptr, 0, nullptr};
MthdParam p_m3{"INTEGER", &p_m4, nullptr, 0, nullptr};
MthdParam p_m2{"INTEGER", &p_m3, nullptr, 0, nullptr};
MthdParam p_m1{"INTEGER", &p_m2, nullptr, 0, nullptr};
MthdParam p_ts{"INTEGER", &p_m1, nullptr, 0, nullptr};
MthdParam p_z4{"INTEGER", &p_sec_zone, nullptr, 0, nullptr};
MthdParam p_z3{"INTEGER", &p_z4, nullptr, 0, nullptr};
MthdParam p_z2{"INTEGER", &p_z3, nullptr, 0, nullptr};
MthdParam p_z1{"INTEGER", &p_z2, nullptr, 0, nullptr};
MthdParam p_tsz{"INTEGER", &p_z1, nullptr, 0, nullptr};
// Hour, then the p_m4 and p_sec tail of the timestamp list: INTEGER, INTEGER, DOUBLE.
MthdParam p_hm_sec{"INTEGER", &p_m4, nullptr, 0, nullptr};
MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
}  // namespace dt_make_impl

// n must agree with the length of the params chain and with the count the handler passes to
// dt_args_null, since the handler reads that many cells.
#define DT_MAKE_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
Method mtd_make_date = DT_MAKE_FN("MAKEDATE", "DATE", 2, &dtm::p_i4_i4, make_date);
Method mtd_make_date2 = DT_MAKE_FN("MAKE_DATE", "DATE", 3, &dtm::p_i4_3, make_date2);
Method mtd_make_timestamp = DT_MAKE_FN("MAKE_TIMESTAMP", "DATETIME", 6, &dtm::p_ts, make_timestamp);
Method mtd_make_timestamptz =
    DT_MAKE_FN("MAKE_TIMESTAMPTZ", "DATETIME WITH TIME ZONE", 6, &dtm::p_ts, make_timestamptz);
// Same SQL name as the record above; the two differ in the seventh argument, the CHAR zone.
Method mtd_make_timestamptz_at_timezone =
    DT_MAKE_FN("MAKE_TIMESTAMPTZ", "DATETIME WITH TIME ZONE", 7, &dtm::p_tsz, make_timestamptz_at_timezone);
Method mtd_make_time = DT_MAKE_FN("MAKETIME", "TIME", 3, &dtm::p_i4_3, make_time);
Method mtd_make_time2 = DT_MAKE_FN("MAKE_TIME", "TIME", 3, &dtm::p_hm_sec, make_time2);
Method mtd_sec2time = DT_MAKE_FN("SEC_TO_TIME", "TIME", 1, &dtm::p_i4, sec2time);
Method mtd_time2sec = DT_MAKE_FN("TIME_TO_SEC", "INTEGER", 1, &dtm::p_time, time2sec);
#undef DT_MAKE_FN
