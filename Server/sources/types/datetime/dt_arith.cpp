// Date and time arithmetic: the handlers of "+", "-", DATE_ADD, ADDDATE,
// ADDTIME, DATE_SUB, SUBDATE, SUBTIME, TIMESTAMP and TIMEDIFF over the date
// and time types, and their registry records.
#include "types/datetime/dt_arith.h"

#include <cstring>

#include "frame/error.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {

// Two units run through this code. DATE arithmetic that yields a DATETIME, and the DATETIME types
// themselves, count microseconds; TIME counts milliseconds of the day. The kUs factors go to the
// date handlers and the kMs factors to the time handlers, and swapping them would be wrong by a
// factor of 1000 without raising an error.
constexpr int64_t kUsHour = 3600000000LL;
constexpr int64_t kUsMin = 60000000LL;
constexpr int64_t kMsDay = 86400000LL;
constexpr int64_t kMsHour = 3600000LL;
constexpr int64_t kMsMin = 60000LL;
// The largest INTERVAL DAY TO SECOND: 9999999 days 23:59:59.999999.
constexpr int64_t kDaySecondMax = 863999999999999999LL;
// The largest DOUBLE day count added to a DATETIME, and the largest
// microsecond span added to a DATETIME WITH TIME ZONE (36500000 days).
constexpr double kDoubleDaysMax = 36500000.0;
// 36500000 days times 86400000000 microseconds. The limit is below the 64-bit maximum of about
// 9.22e18, so a span that passes it can still be negated without overflow.
constexpr int64_t kDtzSpanMax = 3153600000000000000LL;
// In months: 100000 years either way. Checking against it first keeps the later year sum small
// enough for the 32-bit year field.
constexpr int64_t kMonthShiftMax = 1200000;

// Raises the error the comments here call 73; 380 is ERR_VALUE_RANGE, raised directly. Being
// noreturn, it lets the checks below fall through to the good case without an else, so zp_raise
// must not come back for ZP_ERROR.
[[noreturn]] void out_of_bounds() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }


// These three readers take the raw value of argument i and make no null test, so a handler calls
// dt_args_null first. The width must match the registered operand type: 4 bytes for day, hour,
// minute and month counts, 8 for microsecond spans.
int32_t i4_arg(const SysFuncArgs *a, int i) { return dt_read_i4(var_data(&a->args[i])); }
int64_t i8_arg(const SysFuncArgs *a, int i) { return dt_read_i8(var_data(&a->args[i])); }
// Copies the bytes instead of casting the pointer, so the read depends on neither the alignment
// nor the declared type of the storage.
double r8_arg(const SysFuncArgs *a, int i) {
  double x;
  std::memcpy(&x, var_data(&a->args[i]), sizeof x);
  return x;
}

// The check matters most for day counts: 2147483647 days times 86400000000 is about 1.9e20, far
// past 64 bits. The same count of hours gives about 7.7e18 and still fits.
int64_t mul(int64_t x, int64_t y) {
  int64_t r;
  if (__builtin_mul_overflow(x, y, &r)) out_of_bounds();
  return r;
}
// base + amount, or base - amount for sub; 73 on overflow.
int64_t shift(int64_t base, int64_t amount, bool sub) {
  int64_t r;
  // Subtracts directly instead of adding -amount, because the smallest 64-bit amount has no
  // positive counterpart. Handlers therefore pass the sub flag down to this point and leave the
  // span's sign alone.
  if (sub ? __builtin_sub_overflow(base, amount, &r) : __builtin_add_overflow(base, amount, &r)) out_of_bounds();
  return r;
}
// trunc(days * unit) of a DOUBLE day count; 73 when it is not a number or
// does not fit 64 bits.
int64_t double_days(double days, int64_t unit) {
  const double v = days * static_cast<double>(unit);
  // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
  // rejected as well. The bounds lie just inside the 64-bit limits, since casting a double that
  // does not fit is undefined. With the day unit, 1.5 becomes 129600000000 and passes.
  if (!(v > -9.2e18 && v < 9.2e18)) out_of_bounds();
  return static_cast<int64_t>(v);
}

// A DATETIME result: from the type's first value up to the last one the
// calendar split prints (9999-12-31 23:59:59.999999); 73 beyond.
int64_t in_dt_range(int64_t v) {
  // The upper limit is DT_PRINT_MAX, not DT_MAX, so a sum that could be stored but not printed is
  // refused here.
  if (v < DT_MIN || v > DT_PRINT_MAX) out_of_bounds();
  return v;
}
// A DATETIME WITH TIME ZONE result: the instant within the type's range
// and the local time it shows (instant + zone) at most the last printable
// DATETIME; 73 otherwise.
int64_t in_dtz_range(int64_t instant, int16_t zone) {
  // The order counts: the instant is held to DT_MIN..DT_MAX before the zone, in minutes, is added
  // to it. A value shortly before the end of year 9999 in UTC passes with zone 0 but fails with
  // zone +60, because its local time would fall in year 10000.
  if (instant < DT_MIN || instant > DT_MAX || instant + zone * DT_USECS_PER_MIN > DT_PRINT_MAX) out_of_bounds();
  return instant;
}
// A DATE is a day number, so the product is midnight of that day on the DATETIME scale.
int64_t date_usecs(int32_t days) { return mul(days, DT_USECS_PER_DAY); }

// Interval results: an INTERVAL DAY TO SECOND held to its range, and the
// 32-bit month and year counts.
void day_second_set(ZPVar *r, int64_t usecs) {
  // Checked before the write, so an out-of-range difference raises 73 and leaves the result
  // untouched. The value is stored as 8 bytes of signed microseconds.
  if (usecs < -kDaySecondMax || usecs > kDaySecondMax) out_of_bounds();
  var_set_bytes(r, &usecs, 8);
}

// Moves tm's date by months (the time of day stays): the day is cut to the
// length of the new month. 73 for more than 1200000 months or a year above
// 9999 (a value that could not be printed again), 380 for a year below
// -99999.
void add_months(tagDateTime &tm, int64_t months) {
  // Must come before the year is computed and narrowed to 32 bits below.
  if (months < -kMonthShiftMax || months > kMonthShiftMax) out_of_bounds();
  // Division and remainder both truncate toward zero, so the remainder keeps the sign of months
  // and one correction by 12 is enough. January 2024 moved by -13 gives year 2023 and month 0,
  // which the next step turns into month 12 of 2022.
  int64_t year = tm.year + months / 12;
  int64_t month = tm.month + months % 12;
  if (month < 1) {
    --year;
    month += 12;
  } else if (month > 12) {
    ++year;
    month -= 12;
  }
  if (year > 9999) out_of_bounds();
  if (year < -99999) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  tm.year = static_cast<int32_t>(year);
  tm.month = static_cast<int32_t>(month);
  // February is worked out here, and the table is read for the other months. The leap test uses
  // the new year: 2024-01-31 plus one month is 2024-02-29, while 2023-01-31 gives 2023-02-28.
  // Because of this cut, adding a month and then subtracting it need not return the first date.
  const int32_t last = month == 2 ? (dt_is_leap(year) ? 29 : 28) : month_days[month];
  // Only a day past the end of the month is changed. The last day of a short month does not stick
  // to the end: 2024-02-29 plus one month is 2024-03-29.
  if (tm.day > last) tm.day = last;
}

// DATE, DATETIME and UTC instant moved by months; a result below the
// types' first day raises 380 like one beyond their last year.
int32_t date_months(int32_t d, int64_t months) {
  // The day number is split into calendar fields, moved, and joined again. Two errors are
  // possible: add_months raises 73 for too large a shift or a year above 9999, and the range test
  // here raises 380.
  tagDateTime tm{};
  date2tm(d, &tm);
  add_months(tm, months);
  const int32_t v = tm2date(&tm);
  if (v < DATE_MIN || v > DATE_MAX) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  return v;
}
// The DATETIME form of date_months. The time fields pass through add_months unchanged, so
// 2024-01-31 10:15 plus one month is 2024-02-29 10:15. The zone types use it too, with the UTC
// instant as v.
int64_t dt_months(int64_t v, int64_t months) {
  tagDateTime tm{};
  dt2tm(v, &tm);
  add_months(tm, months);
  const int64_t w = tm2dt(&tm);
  if (w < DT_MIN || w > DT_MAX) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  return w;
}

// Whole months from the calendar fields of b to those of a.
int32_t month_span(int64_t a, int64_t b) {
  tagDateTime ta{}, tb{};
  dt2tm(a, &ta);
  dt2tm(b, &tb);
  // Day and time of day play no part. 2024-03-01 against 2024-01-31 gives 24291 - 24289 = 2
  // months, though only 30 days lie between them. The result is negative when a is in an earlier
  // month than b.
  return (ta.year * 12 + ta.month) - (tb.year * 12 + tb.month);
}

// ---- shared bodies ----------------------------------------------------------------

void date_by_days(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Both operands are 32-bit values widened to 64 bits, so the sum cannot wrap. The range test
  // must stay ahead of the cast back to 32 bits.
  const int64_t v = shift(date_val(&a->args[0]), i4_arg(a, 1), sub);
  if (v < DATE_MIN || v > DATE_PRINT_MAX) out_of_bounds();
  date_set(r, static_cast<int32_t>(v));
}
void date_by_months(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Held in 64 bits so that -m below is defined even for the smallest INTEGER; add_months then
  // rejects such a count with 73.
  const int64_t m = i4_arg(a, 1);
  date_set(r, date_months(date_val(&a->args[0]), sub ? -m : m));
}
// A DATE moved by a span of microseconds: a DATETIME.
void date_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  // Makes no null test of its own; callers do that before they read the span. The DATE counts as
  // midnight, so 2024-01-02 minus one hour is 2024-01-01 23:00.
  dt_set(r, in_dt_range(shift(date_usecs(date_val(&a->args[0])), span, sub)));
}
// For intervals stored as a 32-bit count of one unit. The null test comes first because i4_arg
// would otherwise read a value that is not there.
void date_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

// Expects non-null arguments, like date_by_span, and differs from it in that the base is already
// in microseconds.
void dt_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  dt_set(r, in_dt_range(shift(dt_val(&a->args[0]), span, sub)));
}
void dt_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

void dtz_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  const DtzVal v = dtz_val(&a->args[0]);
  // The shift is applied to the instant, and the zone is carried over unchanged into both the
  // range check and the result.
  dtz_set(r, in_dtz_range(shift(v.instant, span, sub), v.zone), v.zone);
}
void dtz_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dtz_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

// TIME moved by milliseconds, wrapped into the day.
void time_by_span(SysFuncArgs *a, ZPVar *r, int64_t span_ms, bool sub) {
  // The remainder is a floored one, so going below midnight wraps to the evening before. 01:00
  // minus 2 hours is -3600000, which becomes 82800000, that is 23:00; 23:00 plus 25 hours is
  // 172800000, which becomes 0. The wrapped value lies below 86400000 and fits the 32-bit cast.
  time_set(r, static_cast<int32_t>(dt_floor_mod(shift(time_val(&a->args[0]), span_ms, sub), kMsDay)));
}
void time_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit_ms, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, mul(i4_arg(a, 1), unit_ms), sub);
}

}  // namespace

// The entry points for callers that hold plain values rather than argument lists. They use the
// same checks as the handlers, so they raise the same errors.
int64_t dt_plus_micros(int64_t v, int64_t us) { return in_dt_range(shift(v, us, false)); }
int64_t dt_plus_months(int64_t v, int64_t months) { return dt_months(v, months); }
int64_t dtz_plus_micros(int64_t instant, int16_t zone, int64_t us) {
  // The same span limit that dtz_by_micros applies, tested on the span itself before the result is
  // tested.
  if (us < -kDtzSpanMax || us > kDtzSpanMax) out_of_bounds();
  return in_dtz_range(shift(instant, us, false), zone);
}

// ---- DATE ----------------------------------------------------------------------------

void date_add_tld(SysFuncArgs *a, ZPVar *r) { date_by_days(a, r, false); }
void date_sub_tld(SysFuncArgs *a, ZPVar *r) { date_by_days(a, r, true); }
// The argument is a plain 32-bit month count, which is why the records below can use this handler
// for both INTERVAL YEAR TO MONTH and INTERVAL MONTH.
void date_add_tl2(SysFuncArgs *a, ZPVar *r) { date_by_months(a, r, false); }
void date_sub_tl2(SysFuncArgs *a, ZPVar *r) { date_by_months(a, r, true); }
// Also registered for INTERVAL DAY TO HOUR, whose value is read as a total number of hours.
void date_add_tlh(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsHour, false); }
void date_sub_tlh(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsHour, true); }
void date_add_tldm(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsMin, false); }
void date_sub_tldm(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsMin, true); }

void date_add_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // This interval is an 8-byte microsecond count already, so it needs no unit factor. The result
  // is a DATETIME even when the span is a whole number of days.
  date_by_span(a, r, i8_arg(a, 1), false);
}
void date_sub_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, i8_arg(a, 1), true);
}
void date_add_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // A DOUBLE may hold a fraction of a day, hence the DATETIME result: 2024-01-01 plus 0.25 is
  // 2024-01-01 06:00.
  date_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), false);
}
void date_sub_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), true);
}
void date_add_time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Milliseconds to microseconds. The widening has to precede the multiplication: late in the day
  // the product is near 86400000000, beyond 32 bits.
  date_by_span(a, r, static_cast<int64_t>(time_val(&a->args[1])) * 1000, false);
}
void date_sub_date(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Widened before subtracting, so the difference is not taken in 32 bits. It is negative when the
  // first date is the earlier one.
  const int64_t days = static_cast<int64_t>(date_val(&a->args[0])) - date_val(&a->args[1]);
  day_second_set(r, mul(days, DT_USECS_PER_DAY));
}
void date_sub_dt(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // The DATE stands for its midnight, so 2024-01-02 minus 2024-01-01 18:00 is 6 hours.
  day_second_set(r, shift(date_usecs(date_val(&a->args[0])), dt_val(&a->args[1]), true));
}

// ---- DATETIME ------------------------------------------------------------------------

void datetime_add_tld(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, DT_USECS_PER_DAY, false); }
void datetime_sub_tld(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, DT_USECS_PER_DAY, true); }
void datetime_add_tlh(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsHour, false); }
void datetime_sub_tlh(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsHour, true); }
void datetime_add_tldm(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsMin, false); }
void datetime_sub_tldm(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsMin, true); }

// Works for any interval stored as 8 bytes of microseconds: DAY TO SECOND, HOUR TO SECOND, and the
// two-argument TIMESTAMP over a DATETIME.
void datetime_add_tlds(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_by_span(a, r, i8_arg(a, 1), false);
}
void datetime_sub_tlds(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_by_span(a, r, i8_arg(a, 1), true);
}

namespace {
void dt_by_double_days(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const double x = r8_arg(a, 1);
  // The negated form also turns away NaN. The limit applies to the day count itself, before it is
  // scaled to microseconds.
  if (!(x >= -kDoubleDaysMax && x <= kDoubleDaysMax)) out_of_bounds();
  dt_by_span(a, r, double_days(x, DT_USECS_PER_DAY), sub);
}
void dt_by_months(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t m = i4_arg(a, 1);
  dt_set(r, dt_months(dt_val(&a->args[0]), sub ? -m : m));
}
}  // namespace

void datetime_add_day(SysFuncArgs *a, ZPVar *r) { dt_by_double_days(a, r, false); }
void datetime_sub_day(SysFuncArgs *a, ZPVar *r) { dt_by_double_days(a, r, true); }
void datetime_add_tl2(SysFuncArgs *a, ZPVar *r) { dt_by_months(a, r, false); }
void datetime_sub_tl2(SysFuncArgs *a, ZPVar *r) { dt_by_months(a, r, true); }

// The difference in days as an exact NUMERIC quotient.
void datetime_sub_dt_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Dividing the microsecond difference by the microseconds of a day keeps the time of day as a
  // fraction: 36 hours is 129600000000 / 86400000000 = 1.5.
  const int64_t diff = shift(dt_val(&a->args[0]), dt_val(&a->args[1]), true);
  Decimal num{}, day{}, q{};
  i82numeric(diff, &num, -1);
  i82numeric(DT_USECS_PER_DAY, &day, -1);
  // Any status other than DEC_OK becomes error 73, so q is stored only after a successful
  // division.
  if (numeric_div(&num, DEC_MAX_LEN, &day, DEC_MAX_LEN, &q) != DEC_OK) out_of_bounds();
  num_set(r, &q);
}

void dt_sub_dt_ym(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_set_i4(r, month_span(dt_val(&a->args[0]), dt_val(&a->args[1])));
}
void dt_sub_dt_y(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Whole years come from the month count, truncated toward zero. 2024-01-01 minus 2023-12-31 is 1
  // month and so 0 years; 23 months give 1 and -23 give -1.
  dt_set_i4(r, month_span(dt_val(&a->args[0]), dt_val(&a->args[1])) / 12);
}

// ---- DATETIME WITH TIME ZONE -----------------------------------------------------

void datetimez_add_tld(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, DT_USECS_PER_DAY, false); }
void datetimez_sub_tld(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, DT_USECS_PER_DAY, true); }
void datetimez_add_tlh(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, kUsHour, false); }
void datetimez_sub_tlh(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, kUsHour, true); }
void datetimez_add_tldm(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, kUsMin, false); }
void datetimez_sub_tldm(SysFuncArgs *a, ZPVar *r) { dtz_by_units(a, r, kUsMin, true); }

namespace {
void dtz_by_double_days(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Has no day-count limit like the one in dt_by_double_days. The 64-bit test in double_days and
  // the range check on the result bound it.
  dtz_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), sub);
}
void dtz_by_micros(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t us = i8_arg(a, 1);
  // Tested on the raw span, so an oversized one raises 73 whatever the base value is.
  if (us < -kDtzSpanMax || us > kDtzSpanMax) out_of_bounds();
  dtz_by_span(a, r, us, sub);
}
// The month shift works on the UTC fields; the zone stays.
void dtz_by_months(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t m = i4_arg(a, 1);
  const DtzVal v = dtz_val(&a->args[0]);
  // Cutting the day on UTC fields can show in local time. 2024-03-01 00:30 at +01:00 is 2024-02-29
  // 23:30 UTC; one month later is 2024-03-29 23:30 UTC, shown as 2024-03-30 00:30. dt_months
  // checks the instant, then in_dtz_range checks the local time as well.
  dtz_set(r, in_dtz_range(dt_months(v.instant, sub ? -m : m), v.zone), v.zone);
}
}  // namespace

void datetimez_add_day(SysFuncArgs *a, ZPVar *r) { dtz_by_double_days(a, r, false); }
void datetimez_sub_day(SysFuncArgs *a, ZPVar *r) { dtz_by_double_days(a, r, true); }
void datetimez_add_tl(SysFuncArgs *a, ZPVar *r) { dtz_by_micros(a, r, false); }
void datetimez_sub_tl(SysFuncArgs *a, ZPVar *r) { dtz_by_micros(a, r, true); }
void datetimez_add_tl2(SysFuncArgs *a, ZPVar *r) { dtz_by_months(a, r, false); }
void datetimez_sub_tl2(SysFuncArgs *a, ZPVar *r) { dtz_by_months(a, r, true); }

void datetimez_sub_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Compares instants, so the zones do not matter: 12:00 at +01:00 minus 11:00 at +00:00 on the
  // same day is zero.
  day_second_set(r, shift(dtz_val(&a->args[0]).instant, dtz_val(&a->args[1]).instant, true));
}
void dtz_sub_t_ym(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // The months are those of the UTC fields. 2024-02-01 00:30 at +01:00 is still January here,
  // since its instant is 2024-01-31 23:30 UTC.
  dt_set_i4(r, month_span(dtz_val(&a->args[0]).instant, dtz_val(&a->args[1]).instant));
}
void dtz_sub_t_y(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_set_i4(r, month_span(dtz_val(&a->args[0]).instant, dtz_val(&a->args[1]).instant) / 12);
}

// ---- TIME ----------------------------------------------------------------------------

// Microseconds count as whole milliseconds, truncated toward zero.
void time_add_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, i8_arg(a, 1) / 1000, false);
}
void time_sub_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // The division comes before the sign is applied, so adding and subtracting the same interval
  // move by the same whole milliseconds: 1999 microseconds count as 1 either way.
  time_by_span(a, r, i8_arg(a, 1) / 1000, true);
}
void time_add_th(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsHour, false); }
void time_sub_th(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsHour, true); }
void time_add_tmi(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsMin, false); }
void time_sub_tmi(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsMin, true); }
void time_add_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // Scaled with the millisecond day, unlike the date handlers: 0.25 is 21600000 ms. Whole days
  // wrap away, so 1.25 has the same effect as 0.25.
  time_by_span(a, r, double_days(r8_arg(a, 1), kMsDay), false);
}
void time_sub_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, double_days(r8_arg(a, 1), kMsDay), true);
}
void time_sub_time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // The difference is signed and not wrapped into the day: 01:00 minus 02:00 is -3600000000
  // microseconds. TIMEDIFF uses this handler as well.
  day_second_set(r, (static_cast<int64_t>(time_val(&a->args[0])) - time_val(&a->args[1])) * 1000);
}

// ---- registry records ------------------------------------------------------------------
//
// dt_arith_reg_contrib below lists them. Operators over the same operand
// types tie in resolution on score, category and rank, and the first
// listed wins: DATETIME - DATETIME stays the NUMERIC day count, ahead of
// the month and year differences, and the difference of two values with a
// zone stays an INTERVAL DAY TO SECOND.

#define DT_OP(sym, l, r, ret, fn) \
  Operator { sym, l, r, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0 }
// The type names select the handler during resolution, and the handler reads its arguments by
// fixed width. A record must therefore pair each handler with operand types of the storage it
// expects; nothing here checks that.
Operator op_date_add_day = DT_OP("+", "DATE", "DOUBLE", "DATETIME", date_add_day);
Operator op_date_sub_day = DT_OP("-", "DATE", "DOUBLE", "DATETIME", date_sub_day);
Operator op_date_add_time = DT_OP("+", "DATE", "TIME", "DATETIME", date_add_time);
Operator op_dt_add_day = DT_OP("+", "DATETIME", "DOUBLE", "DATETIME", datetime_add_day);
Operator op_dt_sub_day = DT_OP("-", "DATETIME", "DOUBLE", "DATETIME", datetime_sub_day);
Operator op_dt_sub_dt = DT_OP("-", "DATETIME", "DATETIME", "NUMERIC", datetime_sub_dt_day);
Operator op_dtz_add_day =
    DT_OP("+", "DATETIME WITH TIME ZONE", "DOUBLE", "DATETIME WITH TIME ZONE", datetimez_add_day);
Operator op_dtz_sub_day =
    DT_OP("-", "DATETIME WITH TIME ZONE", "DOUBLE", "DATETIME WITH TIME ZONE", datetimez_sub_day);
Operator op_time_add_day = DT_OP("+", "TIME", "DOUBLE", "TIME", time_add_day);
Operator op_time_sub_day = DT_OP("-", "TIME", "DOUBLE", "TIME", time_sub_day);

// Over the INTERVAL types.
Operator op_date_add_tld = DT_OP("+", "DATE", "INTERVAL DAY", "DATE", date_add_tld);
Operator op_date_sub_tld = DT_OP("-", "DATE", "INTERVAL DAY", "DATE", date_sub_tld);
Operator op_date_add_tl2 = DT_OP("+", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_add_tl2);
Operator op_date_sub_tl2 = DT_OP("-", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_sub_tl2);
Operator op_date_add_tl = DT_OP("+", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", date_add_tl);
Operator op_date_sub_tl = DT_OP("-", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", date_sub_tl);
Operator op_date_add_tldm = DT_OP("+", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", date_add_tldm);
Operator op_date_sub_tldm = DT_OP("-", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", date_sub_tldm);
// INTERVAL DAY TO HOUR shares the handler of INTERVAL HOUR, as both are read as a 32-bit count of
// hours.
Operator op_date_add_tldh = DT_OP("+", "DATE", "INTERVAL DAY TO HOUR", "DATETIME", date_add_tlh);
Operator op_date_sub_tldh = DT_OP("-", "DATE", "INTERVAL DAY TO HOUR", "DATETIME", date_sub_tlh);
Operator op_date_add_tlh = DT_OP("+", "DATE", "INTERVAL HOUR", "DATETIME", date_add_tlh);
Operator op_date_sub_tlh = DT_OP("-", "DATE", "INTERVAL HOUR", "DATETIME", date_sub_tlh);
Operator op_date_sub_date = DT_OP("-", "DATE", "DATE", "INTERVAL DAY TO SECOND", date_sub_date);
Operator op_date_sub_dt = DT_OP("-", "DATE", "DATETIME", "INTERVAL DAY TO SECOND", date_sub_dt);
Operator op_dt_add_tld = DT_OP("+", "DATETIME", "INTERVAL DAY", "DATETIME", datetime_add_tld);
Operator op_dt_sub_tld = DT_OP("-", "DATETIME", "INTERVAL DAY", "DATETIME", datetime_sub_tld);
Operator op_dt_add_tlh = DT_OP("+", "DATETIME", "INTERVAL HOUR", "DATETIME", datetime_add_tlh);
Operator op_dt_sub_tlh = DT_OP("-", "DATETIME", "INTERVAL HOUR", "DATETIME", datetime_sub_tlh);
Operator op_dt_add_tldm = DT_OP("+", "DATETIME", "INTERVAL DAY TO MINUTE", "DATETIME", datetime_add_tldm);
Operator op_dt_sub_tldm = DT_OP("-", "DATETIME", "INTERVAL DAY TO MINUTE", "DATETIME", datetime_sub_tldm);
Operator op_dt_add_tl = DT_OP("+", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", datetime_add_tlds);
Operator op_dt_sub_tl = DT_OP("-", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", datetime_sub_tlds);
Operator op_dt_add_tlhs = DT_OP("+", "DATETIME", "INTERVAL HOUR TO SECOND", "DATETIME", datetime_add_tlds);
Operator op_dt_sub_tlhs = DT_OP("-", "DATETIME", "INTERVAL HOUR TO SECOND", "DATETIME", datetime_sub_tlds);
Operator op_dt_add_tl2 = DT_OP("+", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", datetime_add_tl2);
Operator op_dt_sub_tl2 = DT_OP("-", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", datetime_sub_tl2);
// This record and the INTERVAL MONTH one below share a handler: both results are a month count.
// The INTERVAL YEAR record needs its own, which divides by 12.
Operator op_dt_sub_dt_ym = DT_OP("-", "DATETIME", "DATETIME", "INTERVAL YEAR TO MONTH", dt_sub_dt_ym);
Operator op_dt_sub_dt_m = DT_OP("-", "DATETIME", "DATETIME", "INTERVAL MONTH", dt_sub_dt_ym);
Operator op_dt_sub_dt_y = DT_OP("-", "DATETIME", "DATETIME", "INTERVAL YEAR", dt_sub_dt_y);
#define DT_DTZ "DATETIME WITH TIME ZONE"
Operator op_dtz_add_tlh = DT_OP("+", DT_DTZ, "INTERVAL HOUR", DT_DTZ, datetimez_add_tlh);
Operator op_dtz_sub_tlh = DT_OP("-", DT_DTZ, "INTERVAL HOUR", DT_DTZ, datetimez_sub_tlh);
Operator op_dtz_add_tldm = DT_OP("+", DT_DTZ, "INTERVAL DAY TO MINUTE", DT_DTZ, datetimez_add_tldm);
Operator op_dtz_sub_tldm = DT_OP("-", DT_DTZ, "INTERVAL DAY TO MINUTE", DT_DTZ, datetimez_sub_tldm);
Operator op_dtz_add_tl = DT_OP("+", DT_DTZ, "INTERVAL DAY TO SECOND", DT_DTZ, datetimez_add_tl);
Operator op_dtz_sub_tl = DT_OP("-", DT_DTZ, "INTERVAL DAY TO SECOND", DT_DTZ, datetimez_sub_tl);
Operator op_dtz_add_tl2 = DT_OP("+", DT_DTZ, "INTERVAL YEAR TO MONTH", DT_DTZ, datetimez_add_tl2);
Operator op_dtz_sub_tl2 = DT_OP("-", DT_DTZ, "INTERVAL YEAR TO MONTH", DT_DTZ, datetimez_sub_tl2);
Operator op_dtz_sub_t = DT_OP("-", DT_DTZ, DT_DTZ, "INTERVAL DAY TO SECOND", datetimez_sub_t);
Operator op_dtz_sub_dtz_ym = DT_OP("-", DT_DTZ, DT_DTZ, "INTERVAL YEAR TO MONTH", dtz_sub_t_ym);
Operator op_dtz_sub_dtz_m = DT_OP("-", DT_DTZ, DT_DTZ, "INTERVAL MONTH", dtz_sub_t_ym);
Operator op_dtz_sub_dtz_y = DT_OP("-", DT_DTZ, DT_DTZ, "INTERVAL YEAR", dtz_sub_t_y);
Operator op_time_add_tl = DT_OP("+", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_add_tl);
Operator op_time_sub_tl = DT_OP("-", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_sub_tl);
Operator op_time_add_th = DT_OP("+", "TIME", "INTERVAL HOUR", "TIME", time_add_th);
Operator op_time_sub_th = DT_OP("-", "TIME", "INTERVAL HOUR", "TIME", time_sub_th);
Operator op_time_add_tmi = DT_OP("+", "TIME", "INTERVAL MINUTE", "TIME", time_add_tmi);
Operator op_time_sub_tmi = DT_OP("-", "TIME", "INTERVAL MINUTE", "TIME", time_sub_tmi);
Operator op_time_sub_time = DT_OP("-", "TIME", "TIME", "INTERVAL DAY TO SECOND", time_sub_time);

namespace {
// Parameter lists are linked through the second field. p_i4 is the shared tail of the three lists
// that end in INTEGER, so a change to it affects all of them.
MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
MthdParam p_date_i4{"DATE", &p_i4, nullptr, 0, nullptr};
MthdParam p_dt_i4{"DATETIME", &p_i4, nullptr, 0, nullptr};
MthdParam p_dtz_i4{"DATETIME WITH TIME ZONE", &p_i4, nullptr, 0, nullptr};
MthdParam p_date_time{"DATE", &p_time, nullptr, 0, nullptr};

// Value and interval pairs of the adding and subtracting functions.
#define AR_PAIR(name, first, second)                                   \
  MthdParam ar_p2_##name{second, nullptr, nullptr, 0, nullptr};        \
  MthdParam ar_p_##name{first, &ar_p2_##name, nullptr, 0, nullptr};
// Each line defines two linked nodes, the second parameter before the first because the first
// takes its address. The name argument becomes the suffix that the method records refer to, as in
// ar_p_dt_tlhs.
AR_PAIR(date_tld, "DATE", "INTERVAL DAY")
AR_PAIR(date_tl2, "DATE", "INTERVAL MONTH")
AR_PAIR(dt_tld, "DATETIME", "INTERVAL DAY")
AR_PAIR(dt_tlh, "DATETIME", "INTERVAL HOUR")
AR_PAIR(dt_tldm, "DATETIME", "INTERVAL DAY TO MINUTE")
AR_PAIR(dt_tl, "DATETIME", "INTERVAL DAY TO SECOND")
AR_PAIR(dt_tl2, "DATETIME", "INTERVAL MONTH")
AR_PAIR(dt_tlhs, "DATETIME", "INTERVAL HOUR TO SECOND")
AR_PAIR(dtz_tld, DT_DTZ, "INTERVAL DAY")
AR_PAIR(dtz_tlh, DT_DTZ, "INTERVAL HOUR")
AR_PAIR(dtz_tldm, DT_DTZ, "INTERVAL DAY TO MINUTE")
AR_PAIR(dtz_tl, DT_DTZ, "INTERVAL DAY TO SECOND")
AR_PAIR(dtz_tly, DT_DTZ, "INTERVAL YEAR TO MONTH")
AR_PAIR(time_tl, "TIME", "INTERVAL DAY TO SECOND")
AR_PAIR(time_th, "TIME", "INTERVAL HOUR")
AR_PAIR(time_tmi, "TIME", "INTERVAL MINUTE")
AR_PAIR(time_time, "TIME", "TIME")
#undef AR_PAIR
}  // namespace

// The parameter count is fixed at 2, so params must point to a list of exactly two nodes.
#define DT_FN(name, ret, params, fn) \
  Method { name, ret, 2, params, fn, 0, 0, nullptr, 0 }
// A plain INTEGER is taken as days: it has the same 4-byte form as INTERVAL DAY and goes through
// the same handler.
Method mtd_date_add_i4 = DT_FN("ADDDATE", "DATE", &p_date_i4, date_add_tld);
Method mtd_date_sub_i4 = DT_FN("SUBDATE", "DATE", &p_date_i4, date_sub_tld);
Method mtd_datetime_add_i4 = DT_FN("ADDDATE", "DATETIME", &p_dt_i4, datetime_add_tld);
Method mtd_datetime_sub_i4 = DT_FN("SUBDATE", "DATETIME", &p_dt_i4, datetime_sub_tld);
Method mtd_dtz_add_i4 = DT_FN("ADDDATE", "DATETIME WITH TIME ZONE", &p_dtz_i4, datetimez_add_tld);
Method mtd_dtz_sub_i4 = DT_FN("SUBDATE", "DATETIME WITH TIME ZONE", &p_dtz_i4, datetimez_sub_tld);
// TIMESTAMP over a DATE and a TIME joins the two, which is the same work as DATE + TIME.
Method mtd_datetime_timestamp2 = DT_FN("TIMESTAMP", "DATETIME", &p_date_time, date_add_time);
Method mtd_datetime_timestamp3 = DT_FN("TIMESTAMP", "DATETIME", &ar_p_dt_tlhs, datetime_add_tlds);
// The same 8-byte microsecond difference as TIME - TIME, declared under a different interval type.
Method mtd_time_timediff = DT_FN("TIMEDIFF", "INTERVAL HOUR TO SECOND", &ar_p_time_time, time_sub_time);

// Each adding handler under DATE_ADD, ADDDATE and ADDTIME (_1 to _3), each
// subtracting one under DATE_SUB, SUBDATE and SUBTIME; the result has the
// type of the first argument.
#define DT_FN3(pre, suf, ret, pair, add, sub)                                     \
  Method mtd_##pre##_add_##suf##_1 = DT_FN("DATE_ADD", ret, &ar_p_##pair, add); \
  Method mtd_##pre##_add_##suf##_2 = DT_FN("ADDDATE", ret, &ar_p_##pair, add);  \
  Method mtd_##pre##_add_##suf##_3 = DT_FN("ADDTIME", ret, &ar_p_##pair, add);  \
  Method mtd_##pre##_sub_##suf##_1 = DT_FN("DATE_SUB", ret, &ar_p_##pair, sub); \
  Method mtd_##pre##_sub_##suf##_2 = DT_FN("SUBDATE", ret, &ar_p_##pair, sub);  \
  Method mtd_##pre##_sub_##suf##_3 = DT_FN("SUBTIME", ret, &ar_p_##pair, sub);
// Each line defines six records, three adding and three subtracting. The generated names have to
// be entered by hand in ar_mthd_ptrs below, so a new line here needs six new entries there.
DT_FN3(date, tld, "DATE", date_tld, date_add_tld, date_sub_tld)
DT_FN3(date, tl2, "DATE", date_tl2, date_add_tl2, date_sub_tl2)
DT_FN3(datetime, tld, "DATETIME", dt_tld, datetime_add_tld, datetime_sub_tld)
DT_FN3(datetime, tlh, "DATETIME", dt_tlh, datetime_add_tlh, datetime_sub_tlh)
DT_FN3(datetime, tldm, "DATETIME", dt_tldm, datetime_add_tldm, datetime_sub_tldm)
DT_FN3(datetime, tl, "DATETIME", dt_tl, datetime_add_tlds, datetime_sub_tlds)
DT_FN3(datetime, tl2, "DATETIME", dt_tl2, datetime_add_tl2, datetime_sub_tl2)
DT_FN3(dtz, tld, DT_DTZ, dtz_tld, datetimez_add_tld, datetimez_sub_tld)
DT_FN3(dtz, tlh, DT_DTZ, dtz_tlh, datetimez_add_tlh, datetimez_sub_tlh)
DT_FN3(dtz, tldm, DT_DTZ, dtz_tldm, datetimez_add_tldm, datetimez_sub_tldm)
DT_FN3(dtz, tl, DT_DTZ, dtz_tl, datetimez_add_tl, datetimez_sub_tl)
DT_FN3(dtz, tly, DT_DTZ, dtz_tly, datetimez_add_tl2, datetimez_sub_tl2)
DT_FN3(time, tl, "TIME", time_tl, time_add_tl, time_sub_tl)
DT_FN3(time, th, "TIME", time_th, time_add_th, time_sub_th)
DT_FN3(time, tmi, "TIME", time_tmi, time_add_tmi, time_sub_tmi)
#undef DT_FN3
#undef DT_FN
#undef DT_DTZ
#undef DT_OP


namespace {
// The order of entries is part of the behaviour. Moving op_dt_sub_dt_ym ahead of op_dt_sub_dt
// would turn DATETIME - DATETIME from a day count into a month count; op_dtz_sub_t likewise has to
// stay ahead of the zone type's month and year differences.
Operator *const ar_op_ptrs[] = {
    &op_date_add_tld, &op_date_sub_tld, &op_date_add_tl2, &op_date_sub_tl2,
    &op_date_add_tl, &op_date_sub_tl, &op_date_add_tldm, &op_date_sub_tldm,
    &op_date_add_tldh, &op_date_sub_tldh, &op_date_add_tlh, &op_date_sub_tlh,
    &op_date_add_day, &op_date_sub_day, &op_date_add_time, &op_date_sub_date,
    &op_date_sub_dt, &op_dt_add_tld, &op_dt_sub_tld, &op_dt_add_tlh,
    &op_dt_sub_tlh, &op_dt_add_tldm, &op_dt_sub_tldm, &op_dt_add_tl,
    &op_dt_sub_tl, &op_dt_add_tlhs, &op_dt_sub_tlhs, &op_dt_add_day,
    &op_dt_sub_day, &op_dt_add_tl2, &op_dt_sub_tl2, &op_dt_sub_dt,
    &op_dt_sub_dt_ym, &op_dt_sub_dt_m, &op_dt_sub_dt_y, &op_dtz_add_tlh,
    &op_dtz_sub_tlh, &op_dtz_add_tldm, &op_dtz_sub_tldm, &op_dtz_add_tl,
    &op_dtz_sub_tl, &op_dtz_add_day, &op_dtz_sub_day, &op_dtz_add_tl2,
    &op_dtz_sub_tl2, &op_dtz_sub_t, &op_dtz_sub_dtz_ym, &op_dtz_sub_dtz_m,
    &op_dtz_sub_dtz_y, &op_time_add_tl, &op_time_sub_tl, &op_time_add_th,
    &op_time_sub_th, &op_time_add_tmi, &op_time_sub_tmi, &op_time_add_day,
    &op_time_sub_day, &op_time_sub_time,
};
// Holds pointers to the records above, not copies. The entries follow the order of the DT_FN3
// lines, with the INTEGER forms, TIMESTAMP and TIMEDIFF at the end.
Method *const ar_mthd_ptrs[] = {
    &mtd_date_add_tld_1, &mtd_date_add_tld_2, &mtd_date_add_tld_3,
    &mtd_date_sub_tld_1, &mtd_date_sub_tld_2, &mtd_date_sub_tld_3,
    &mtd_date_add_tl2_1, &mtd_date_add_tl2_2, &mtd_date_add_tl2_3,
    &mtd_date_sub_tl2_1, &mtd_date_sub_tl2_2, &mtd_date_sub_tl2_3,
    &mtd_datetime_add_tld_1, &mtd_datetime_add_tld_2, &mtd_datetime_add_tld_3,
    &mtd_datetime_sub_tld_1, &mtd_datetime_sub_tld_2, &mtd_datetime_sub_tld_3,
    &mtd_datetime_add_tlh_1, &mtd_datetime_add_tlh_2, &mtd_datetime_add_tlh_3,
    &mtd_datetime_sub_tlh_1, &mtd_datetime_sub_tlh_2, &mtd_datetime_sub_tlh_3,
    &mtd_datetime_add_tldm_1, &mtd_datetime_add_tldm_2, &mtd_datetime_add_tldm_3,
    &mtd_datetime_sub_tldm_1, &mtd_datetime_sub_tldm_2, &mtd_datetime_sub_tldm_3,
    &mtd_datetime_add_tl_1, &mtd_datetime_add_tl_2, &mtd_datetime_add_tl_3,
    &mtd_datetime_sub_tl_1, &mtd_datetime_sub_tl_2, &mtd_datetime_sub_tl_3,
    &mtd_datetime_add_tl2_1, &mtd_datetime_add_tl2_2, &mtd_datetime_add_tl2_3,
    &mtd_datetime_sub_tl2_1, &mtd_datetime_sub_tl2_2, &mtd_datetime_sub_tl2_3,
    &mtd_dtz_add_tld_1, &mtd_dtz_add_tld_2, &mtd_dtz_add_tld_3,
    &mtd_dtz_sub_tld_1, &mtd_dtz_sub_tld_2, &mtd_dtz_sub_tld_3,
    &mtd_dtz_add_tlh_1, &mtd_dtz_add_tlh_2, &mtd_dtz_add_tlh_3,
    &mtd_dtz_sub_tlh_1, &mtd_dtz_sub_tlh_2, &mtd_dtz_sub_tlh_3,
    &mtd_dtz_add_tldm_1, &mtd_dtz_add_tldm_2, &mtd_dtz_add_tldm_3,
    &mtd_dtz_sub_tldm_1, &mtd_dtz_sub_tldm_2, &mtd_dtz_sub_tldm_3,
    &mtd_dtz_add_tl_1, &mtd_dtz_add_tl_2, &mtd_dtz_add_tl_3,
    &mtd_dtz_sub_tl_1, &mtd_dtz_sub_tl_2, &mtd_dtz_sub_tl_3,
    &mtd_dtz_add_tly_1, &mtd_dtz_add_tly_2, &mtd_dtz_add_tly_3,
    &mtd_dtz_sub_tly_1, &mtd_dtz_sub_tly_2, &mtd_dtz_sub_tly_3,
    &mtd_time_add_tl_1, &mtd_time_add_tl_2, &mtd_time_add_tl_3,
    &mtd_time_sub_tl_1, &mtd_time_sub_tl_2, &mtd_time_sub_tl_3,
    &mtd_time_add_th_1, &mtd_time_add_th_2, &mtd_time_add_th_3,
    &mtd_time_sub_th_1, &mtd_time_sub_th_2, &mtd_time_sub_th_3,
    &mtd_time_add_tmi_1, &mtd_time_add_tmi_2, &mtd_time_add_tmi_3,
    &mtd_time_sub_tmi_1, &mtd_time_sub_tmi_2, &mtd_time_sub_tmi_3,
    &mtd_date_add_i4, &mtd_date_sub_i4, &mtd_datetime_add_i4,
    &mtd_datetime_sub_i4, &mtd_dtz_add_i4, &mtd_dtz_sub_i4,
    &mtd_datetime_timestamp2, &mtd_datetime_timestamp3, &mtd_time_timediff,
};
}  // namespace

// The counts are computed from the arrays, so adding an entry to either one needs no change here.
const RegContrib dt_arith_reg_contrib = {"DATETIME",
                                         ar_mthd_ptrs,
                                         static_cast<int>(sizeof ar_mthd_ptrs / sizeof ar_mthd_ptrs[0]),
                                         ar_op_ptrs,
                                         static_cast<int>(sizeof ar_op_ptrs / sizeof ar_op_ptrs[0]),
                                         nullptr,
                                         0};
