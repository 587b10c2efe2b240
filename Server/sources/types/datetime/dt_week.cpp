// WEEK, WEEKOFYEAR and YEARWEEK of a DATE, or of a TIME placed on today's
// date, under the eight week numbering modes.
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_fields.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"

namespace dt_week_impl {

// The week of tm's date under the behaviour flags; *year receives the
// (astronomical) year the week belongs to. The Gregorian calendar repeats
// every 400 years, a whole number of weeks, so a year below 1, which the
// day numbers from year 0 cannot count, is numbered as the same year a
// multiple of 400 years later.
int week_of(tagDateTime tm, unsigned flags, int *year) {
  const int shift = tm.year < 1 ? ((1 - tm.year) / 400 + 1) * 400 : 0;
  tm.year += shift;
  unsigned wy = 0;
  const unsigned week = week_of_year(tm, flags, &wy);
  *year = static_cast<int>(wy) - shift;
  return static_cast<int>(week);
}

tagDateTime date_tm(const ZPVar *v) {
  tagDateTime tm{};
  date2tm(date_val(v), &tm);
  return tm;
}
// A TIME on today's date in the server zone.
tagDateTime time_tm(const ZPVar *v) {
  tagDateTime tm{};
  dt2tm(dt_fn_today() + static_cast<int64_t>(time_val(v)) * 1000, &tm);
  return tm;
}
using TmOf = tagDateTime (*)(const ZPVar *);

// The mode argument's flags: NULL counts as mode 0; only the low three
// bits of the number count.
unsigned mode_arg(const SysFuncArgs *a) {
  if (var_is_null(&a->args[1])) return calc_week_mode(0);
  return calc_week_mode(static_cast<unsigned>(dt_read_i4(var_data(&a->args[1]))));
}

// The flags of the parameter week_mode, read at each call.
unsigned param_mode() { return calc_week_mode(static_cast<unsigned>(week_mode)); }

void week_set(ZPVar *r, int week) {
  const int8_t w = static_cast<int8_t>(week);
  var_set_bytes(r, &w, 1);
}

void week(SysFuncArgs *a, ZPVar *r, TmOf tm_of, unsigned flags) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  int year = 0;
  week_set(r, week_of(tm_of(&a->args[0]), flags, &year));
}
// year * 100 + week, always numbered within the week's own year.
void year_week(SysFuncArgs *a, ZPVar *r, TmOf tm_of, unsigned flags) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  int year = 0;
  const int w = week_of(tm_of(&a->args[0]), flags | WEEK_YEAR, &year);
  const int32_t v = year * 100 + w;
  var_set_bytes(r, &v, 4);
}

constexpr unsigned kIsoWeek = WEEK_MONDAY_FIRST | WEEK_YEAR;

}  // namespace dt_week_impl

namespace dwk = dt_week_impl;

void date_week_of_year(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::date_tm, dwk::kIsoWeek); }
void date_week_p1(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::date_tm, dwk::param_mode()); }
void date_week_p2(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::date_tm, dwk::mode_arg(a)); }
void date_yearweek_p1(SysFuncArgs *a, ZPVar *r) { dwk::year_week(a, r, dwk::date_tm, calc_week_mode(0)); }
void date_yearweek_p2(SysFuncArgs *a, ZPVar *r) { dwk::year_week(a, r, dwk::date_tm, dwk::mode_arg(a)); }

void time_week_of_year(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::time_tm, dwk::kIsoWeek); }
void time_week_p1(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::time_tm, dwk::param_mode()); }
void time_week_p2(SysFuncArgs *a, ZPVar *r) { dwk::week(a, r, dwk::time_tm, dwk::mode_arg(a)); }
void time_yearweek_p1(SysFuncArgs *a, ZPVar *r) { dwk::year_week(a, r, dwk::time_tm, calc_week_mode(0)); }
void time_yearweek_p2(SysFuncArgs *a, ZPVar *r) { dwk::year_week(a, r, dwk::time_tm, dwk::mode_arg(a)); }
