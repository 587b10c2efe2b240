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
constexpr int64_t kDtzSpanMax = 3153600000000000000LL;
constexpr int64_t kMonthShiftMax = 1200000;

[[noreturn]] void out_of_bounds() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }


int32_t i4_arg(const SysFuncArgs *a, int i) { return dt_read_i4(var_data(&a->args[i])); }
int64_t i8_arg(const SysFuncArgs *a, int i) { return dt_read_i8(var_data(&a->args[i])); }
double r8_arg(const SysFuncArgs *a, int i) {
  double x;
  std::memcpy(&x, var_data(&a->args[i]), sizeof x);
  return x;
}

int64_t mul(int64_t x, int64_t y) {
  int64_t r;
  if (__builtin_mul_overflow(x, y, &r)) out_of_bounds();
  return r;
}
// base + amount, or base - amount for sub; 73 on overflow.
int64_t shift(int64_t base, int64_t amount, bool sub) {
  int64_t r;
  if (sub ? __builtin_sub_overflow(base, amount, &r) : __builtin_add_overflow(base, amount, &r)) out_of_bounds();
  return r;
}
// trunc(days * unit) of a DOUBLE day count; 73 when it is not a number or
// does not fit 64 bits.
int64_t double_days(double days, int64_t unit) {
  const double v = days * static_cast<double>(unit);
  if (!(v > -9.2e18 && v < 9.2e18)) out_of_bounds();
  return static_cast<int64_t>(v);
}

// A DATETIME result: from the type's first value up to the last one the
// calendar split prints (9999-12-31 23:59:59.999999); 73 beyond.
int64_t in_dt_range(int64_t v) {
  if (v < DT_MIN || v > DT_PRINT_MAX) out_of_bounds();
  return v;
}
// A DATETIME WITH TIME ZONE result: the instant within the type's range
// and the local time it shows (instant + zone) at most the last printable
// DATETIME; 73 otherwise.
int64_t in_dtz_range(int64_t instant, int16_t zone) {
  if (instant < DT_MIN || instant > DT_MAX || instant + zone * DT_USECS_PER_MIN > DT_PRINT_MAX) out_of_bounds();
  return instant;
}
int64_t date_usecs(int32_t days) { return mul(days, DT_USECS_PER_DAY); }

// Interval results: an INTERVAL DAY TO SECOND held to its range, and the
// 32-bit month and year counts.
void day_second_set(ZPVar *r, int64_t usecs) {
  if (usecs < -kDaySecondMax || usecs > kDaySecondMax) out_of_bounds();
  var_set_bytes(r, &usecs, 8);
}

// Moves tm's date by months (the time of day stays): the day is cut to the
// length of the new month. 73 for more than 1200000 months or a year above
// 9999 (a value that could not be printed again), 380 for a year below
// -99999.
void add_months(tagDateTime &tm, int64_t months) {
  if (months < -kMonthShiftMax || months > kMonthShiftMax) out_of_bounds();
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
  const int32_t last = month == 2 ? (dt_is_leap(year) ? 29 : 28) : month_days[month];
  if (tm.day > last) tm.day = last;
}

// DATE, DATETIME and UTC instant moved by months; a result below the
// types' first day raises 380 like one beyond their last year.
int32_t date_months(int32_t d, int64_t months) {
  tagDateTime tm{};
  date2tm(d, &tm);
  add_months(tm, months);
  const int32_t v = tm2date(&tm);
  if (v < DATE_MIN || v > DATE_MAX) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  return v;
}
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
  return (ta.year * 12 + ta.month) - (tb.year * 12 + tb.month);
}

// ---- shared bodies ----------------------------------------------------------------

void date_by_days(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t v = shift(date_val(&a->args[0]), i4_arg(a, 1), sub);
  if (v < DATE_MIN || v > DATE_PRINT_MAX) out_of_bounds();
  date_set(r, static_cast<int32_t>(v));
}
void date_by_months(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t m = i4_arg(a, 1);
  date_set(r, date_months(date_val(&a->args[0]), sub ? -m : m));
}
// A DATE moved by a span of microseconds: a DATETIME.
void date_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  dt_set(r, in_dt_range(shift(date_usecs(date_val(&a->args[0])), span, sub)));
}
void date_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

void dt_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  dt_set(r, in_dt_range(shift(dt_val(&a->args[0]), span, sub)));
}
void dt_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

void dtz_by_span(SysFuncArgs *a, ZPVar *r, int64_t span, bool sub) {
  const DtzVal v = dtz_val(&a->args[0]);
  dtz_set(r, in_dtz_range(shift(v.instant, span, sub), v.zone), v.zone);
}
void dtz_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dtz_by_span(a, r, mul(i4_arg(a, 1), unit), sub);
}

// TIME moved by milliseconds, wrapped into the day.
void time_by_span(SysFuncArgs *a, ZPVar *r, int64_t span_ms, bool sub) {
  time_set(r, static_cast<int32_t>(dt_floor_mod(shift(time_val(&a->args[0]), span_ms, sub), kMsDay)));
}
void time_by_units(SysFuncArgs *a, ZPVar *r, int64_t unit_ms, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, mul(i4_arg(a, 1), unit_ms), sub);
}

}  // namespace

// ---- DATE ----------------------------------------------------------------------------

void date_add_tld(SysFuncArgs *a, ZPVar *r) { date_by_days(a, r, false); }
void date_sub_tld(SysFuncArgs *a, ZPVar *r) { date_by_days(a, r, true); }
void date_add_tl2(SysFuncArgs *a, ZPVar *r) { date_by_months(a, r, false); }
void date_sub_tl2(SysFuncArgs *a, ZPVar *r) { date_by_months(a, r, true); }
void date_add_tlh(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsHour, false); }
void date_sub_tlh(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsHour, true); }
void date_add_tldm(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsMin, false); }
void date_sub_tldm(SysFuncArgs *a, ZPVar *r) { date_by_units(a, r, kUsMin, true); }

void date_add_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, i8_arg(a, 1), false);
}
void date_sub_tl(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, i8_arg(a, 1), true);
}
void date_add_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), false);
}
void date_sub_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), true);
}
void date_add_time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  date_by_span(a, r, static_cast<int64_t>(time_val(&a->args[1])) * 1000, false);
}
void date_sub_date(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t days = static_cast<int64_t>(date_val(&a->args[0])) - date_val(&a->args[1]);
  day_second_set(r, mul(days, DT_USECS_PER_DAY));
}
void date_sub_dt(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  day_second_set(r, shift(date_usecs(date_val(&a->args[0])), dt_val(&a->args[1]), true));
}

// ---- DATETIME ------------------------------------------------------------------------

void datetime_add_tld(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, DT_USECS_PER_DAY, false); }
void datetime_sub_tld(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, DT_USECS_PER_DAY, true); }
void datetime_add_tlh(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsHour, false); }
void datetime_sub_tlh(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsHour, true); }
void datetime_add_tldm(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsMin, false); }
void datetime_sub_tldm(SysFuncArgs *a, ZPVar *r) { dt_by_units(a, r, kUsMin, true); }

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
  const int64_t diff = shift(dt_val(&a->args[0]), dt_val(&a->args[1]), true);
  Decimal num{}, day{}, q{};
  i82numeric(diff, &num, -1);
  i82numeric(DT_USECS_PER_DAY, &day, -1);
  if (numeric_div(&num, DEC_MAX_LEN, &day, DEC_MAX_LEN, &q) != DEC_OK) out_of_bounds();
  num_set(r, &q);
}

void dt_sub_dt_ym(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_set_i4(r, month_span(dt_val(&a->args[0]), dt_val(&a->args[1])));
}
void dt_sub_dt_y(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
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
  dtz_by_span(a, r, double_days(r8_arg(a, 1), DT_USECS_PER_DAY), sub);
}
void dtz_by_micros(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t us = i8_arg(a, 1);
  if (us < -kDtzSpanMax || us > kDtzSpanMax) out_of_bounds();
  dtz_by_span(a, r, us, sub);
}
// The month shift works on the UTC fields; the zone stays.
void dtz_by_months(SysFuncArgs *a, ZPVar *r, bool sub) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t m = i4_arg(a, 1);
  const DtzVal v = dtz_val(&a->args[0]);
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
  day_second_set(r, shift(dtz_val(&a->args[0]).instant, dtz_val(&a->args[1]).instant, true));
}
void dtz_sub_t_ym(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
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
  time_by_span(a, r, i8_arg(a, 1) / 1000, true);
}
void time_add_th(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsHour, false); }
void time_sub_th(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsHour, true); }
void time_add_tmi(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsMin, false); }
void time_sub_tmi(SysFuncArgs *a, ZPVar *r) { time_by_units(a, r, kMsMin, true); }
void time_add_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, double_days(r8_arg(a, 1), kMsDay), false);
}
void time_sub_day(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  time_by_span(a, r, double_days(r8_arg(a, 1), kMsDay), true);
}
void time_sub_time(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  day_second_set(r, (static_cast<int64_t>(time_val(&a->args[0])) - time_val(&a->args[1])) * 1000);
}

// ---- registry records ------------------------------------------------------------------
//
// Only the records whose types all exist are registered; those over the
// INTERVAL types join when the interval types do.

#define DT_OP(sym, l, r, ret, fn) \
  Operator { sym, l, r, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0 }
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
#undef DT_OP

namespace {
MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
MthdParam p_date_i4{"DATE", &p_i4, nullptr, 0, nullptr};
MthdParam p_dt_i4{"DATETIME", &p_i4, nullptr, 0, nullptr};
MthdParam p_dtz_i4{"DATETIME WITH TIME ZONE", &p_i4, nullptr, 0, nullptr};
MthdParam p_date_time{"DATE", &p_time, nullptr, 0, nullptr};
}  // namespace

#define DT_FN(name, ret, params, fn) \
  Method { name, ret, 2, params, fn, 0, 0, nullptr, 0 }
Method mtd_date_add_i4 = DT_FN("ADDDATE", "DATE", &p_date_i4, date_add_tld);
Method mtd_date_sub_i4 = DT_FN("SUBDATE", "DATE", &p_date_i4, date_sub_tld);
Method mtd_datetime_add_i4 = DT_FN("ADDDATE", "DATETIME", &p_dt_i4, datetime_add_tld);
Method mtd_datetime_sub_i4 = DT_FN("SUBDATE", "DATETIME", &p_dt_i4, datetime_sub_tld);
Method mtd_dtz_add_i4 = DT_FN("ADDDATE", "DATETIME WITH TIME ZONE", &p_dtz_i4, datetimez_add_tld);
Method mtd_dtz_sub_i4 = DT_FN("SUBDATE", "DATETIME WITH TIME ZONE", &p_dtz_i4, datetimez_sub_tld);
Method mtd_datetime_timestamp2 = DT_FN("TIMESTAMP", "DATETIME", &p_date_time, date_add_time);
#undef DT_FN

namespace {

// Operand pairs of the arithmetic operators whose result is an INTERVAL
// type: with the interval type absent, such an expression must not resolve
// to another operator through casts (DATE - DATE to DATETIME - DATETIME).
struct IntervalOp {
  const char *symbol;
  int32_t left, right;
  int32_t interval;
};
constexpr IntervalOp kIntervalOps[] = {
    {"-", TID_DATE, TID_DATE, TID_D2S},
    {"-", TID_DATE, TID_DT, TID_D2S},
    {"-", TID_DTZ, TID_DTZ, TID_D2S},
    {"-", TID_TIME, TID_TIME, TID_D2S},
};

}  // namespace

void dt_check_interval_op(const char *symbol, TType *left, TType *right) {
  if (left == nullptr || right == nullptr || symbol == nullptr) return;
  for (const IntervalOp &o : kIntervalOps) {
    if (left->type_id != o.left || right->type_id != o.right || std::strcmp(symbol, o.symbol) != 0) continue;
    if (get_sys_type(o.interval) == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}
