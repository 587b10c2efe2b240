// NEXT_DAY, LAST_DAY, ADD_MONTHS and MONTHS_BETWEEN over DATE, DATETIME and
// DATETIME WITH TIME ZONE. They work on the calendar fields of the value
// (the local time of a DATETIME WITH TIME ZONE, whose zone the result keeps)
// and keep its time of day.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_fields.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/string/char_type.h"
#include "types/type_errors.h"

namespace dt_calendar_fn_impl {

constexpr int kNameMax = 30;  // a longer day name gives NULL
constexpr int64_t kMonthsMax = 120000;
constexpr int64_t kYearMax = 99999;

[[noreturn]] void out_of_bounds() { zp_raise(ZP_ERROR, ERR_DATA_LEN); }


// The English day names, whole texts without regard to ASCII case.
struct DayWord {
  const char *text;
  int weekday;
};
constexpr DayWord kDayWords[] = {
    {"sunday", 0},   {"sun.", 0},  {"monday", 1},   {"mon.", 1},   {"tuesday", 2}, {"tues.", 2},
    {"wednesday", 3}, {"wed.", 3}, {"thursday", 4}, {"thurs.", 4}, {"friday", 5},  {"fri.", 5},
    {"saturday", 6}, {"sat.", 6},  {"st.", 6},
};

bool ascii_eq_fold(const char *a, int alen, const char *lower) {
  const int n = static_cast<int>(std::strlen(lower));
  if (n != alen) return false;
  for (int i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Days from weekday w to the next day on weekday n, 1 to 7: a value already
// on weekday n moves a full week.
int days_to(int w, int n) { return w < n ? n - w : n - w + 7; }

// The fields of the value of args[0] (its local time for a DATETIME WITH
// TIME ZONE).
enum class Kind { date, dt, dtz };
tagDateTime split(const ZPVar *v, Kind k) {
  tagDateTime tm{};
  if (k == Kind::date)
    date2tm(date_val(v), &tm);
  else
    dt2tm(k == Kind::dt ? dt_val(v) : dtz_local_us(v), &tm);
  return tm;
}

// The result of rebuilt fields in the argument's type; a DATETIME WITH TIME
// ZONE keeps the zone of the argument.
void rebuild(ZPVar *r, const ZPVar *arg, Kind k, const tagDateTime &tm) {
  if (k == Kind::date) return date_set(r, tm2date(&tm));
  if (k == Kind::dt) return dt_set(r, tm2dt(&tm));
  const int16_t zone = dtz_val(arg).zone;
  dtz_set(r, tm2dt(&tm) - zone * DT_USECS_PER_MIN, zone);
}

// The value of args[0] moved by whole days.
void shift_days(ZPVar *r, const ZPVar *arg, Kind k, int days) {
  if (k == Kind::date) return date_set(r, date_val(arg) + days);
  if (k == Kind::dt) return dt_set(r, dt_val(arg) + days * DT_USECS_PER_DAY);
  const DtzVal v = dtz_val(arg);
  dtz_set(r, v.instant + days * DT_USECS_PER_DAY, v.zone);
}

void next_day_to(SysFuncArgs *a, ZPVar *r, Kind k, int weekday) {
  if (weekday < 0) return var_set_null(r);
  shift_days(r, &a->args[0], k, days_to(split(&a->args[0], k).weekday, weekday));
}

void next_day_by_name(SysFuncArgs *a, ZPVar *r, Kind k) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const ZPVar *name = &a->args[1];
  next_day_to(a, r, k, dt_next_day_weekday(var_data(name), static_cast<int>(name->len)));
}

// 1 Sunday ... 7 Saturday; any other number gives NULL.
void next_day_by_number(SysFuncArgs *a, ZPVar *r, Kind k) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int32_t n = dt_read_i4(var_data(&a->args[1]));
  next_day_to(a, r, k, n >= 1 && n <= 7 ? n - 1 : -1);
}

int32_t month_length(int64_t year, int month) {
  return month == 2 && dt_is_leap(year) ? 29 : month_days[month];
}

void last_day(SysFuncArgs *a, ZPVar *r, Kind k) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  tagDateTime tm = split(&a->args[0], k);
  tm.day = month_length(tm.year, tm.month);
  rebuild(r, &a->args[0], k, tm);
}

// The NUMERIC month count with its fraction dropped toward zero; 73 beyond
// 120000 months either way (a count that does not fit 32 bits included).
int32_t month_count(const ZPVar *v) {
  Decimal d{}, whole{};
  num_get(v, &d);
  numeric_remove_dec(&d, DEC_MAX_LEN, &whole);
  int status = 0;
  const int64_t k = numeric2i8(&whole, DEC_MAX_LEN, &status);
  if (status != 0 || k < -kMonthsMax || k > kMonthsMax) out_of_bounds();
  return static_cast<int32_t>(k);
}

// Shifts by whole months; the day of the month is only cut to the length
// of the new month. 73 for a year beyond -99999 to 99999 or a value beyond
// its type's range.
void add_months(SysFuncArgs *a, ZPVar *r, Kind k) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int32_t months = month_count(&a->args[1]);
  tagDateTime tm = split(&a->args[0], k);
  const int64_t m = static_cast<int64_t>(months) + tm.month - 1;
  int64_t year = tm.year + m / 12;
  int64_t rem = m % 12;
  if (rem < 0) {
    --year;
    rem += 12;
  }
  if (year < -kYearMax || year > kYearMax) out_of_bounds();
  tm.year = static_cast<int32_t>(year);
  tm.month = static_cast<int32_t>(rem + 1);
  const int32_t last = month_length(year, tm.month);
  if (tm.day > last) tm.day = last;
  if (k == Kind::date) {
    const int32_t d = tm2date(&tm);
    if (d < DATE_MIN || d > DATE_MAX) out_of_bounds();
    return date_set(r, d);
  }
  int64_t v = tm2dt(&tm);
  if (k == Kind::dtz) v -= dtz_val(&a->args[0]).zone * DT_USECS_PER_MIN;
  if (v < DT_MIN || v > DT_MAX) out_of_bounds();
  if (k == Kind::dt) return dt_set(r, v);
  dtz_set(r, v, dtz_val(&a->args[0]).zone);
}

bool is_last_day(const tagDateTime &tm) { return tm.day == month_length(tm.year, tm.month); }

// a minus b in months: whole when the days of the month are equal or both
// last days; otherwise every month counts 31 days and the time of day
// (whole seconds) counts as part of a day.
void months_between(SysFuncArgs *a, ZPVar *r, Kind k) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const tagDateTime ta = split(&a->args[0], k), tb = split(&a->args[1], k);
  const double whole = static_cast<double>((12LL * ta.year + ta.month) - (12LL * tb.year + tb.month));
  double v = whole;
  if (ta.day != tb.day && !(is_last_day(ta) && is_last_day(tb)))
    v = whole + (ta.day + ta.secs / 86400.0 - tb.day - tb.secs / 86400.0) / 31.0;
  var_set_bytes(r, &v, 8);
}

}  // namespace dt_calendar_fn_impl

namespace dcf = dt_calendar_fn_impl;

// Contract: name is the text of the thread's character set (len bytes).
// English names match whole and without regard to ASCII case; the Chinese
// ones are converted from UTF-8 into the thread's character set and match
// byte for byte. -1 when nothing matches or the text is longer than 30
// bytes.
int dt_next_day_weekday(const char *name, int len) {
  if (len > dcf::kNameMax || len <= 0) return -1;
  for (const dcf::DayWord &w : dcf::kDayWords)
    if (dcf::ascii_eq_fold(name, len, w.text)) return w.weekday;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (first < 0x80) return -1;
  const CharSet *cs = str_db_cset();
  for (int i = 0; i < 7; ++i) {
    char buf[32];
    int n = 0;
    const char *zh = strconv(&zp_charset_utf8_general_ci, cs, week_days_zh[i], -1, buf, sizeof buf, &n);
    const bool eq = n == len && std::memcmp(zh, name, static_cast<size_t>(len)) == 0;
    if (zh != buf && zh != week_days_zh[i]) mc_free(const_cast<char *>(zh));
    if (eq) return i;
  }
  return -1;
}

void date_next_day(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_name(a, r, dcf::Kind::date); }
void date_next_day1(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_number(a, r, dcf::Kind::date); }
void datetime_next_day(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_name(a, r, dcf::Kind::dt); }
void datetime_next_day1(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_number(a, r, dcf::Kind::dt); }
// The weekday is the local date's; the days are added to the instant.
void datetimez_next_day(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_name(a, r, dcf::Kind::dtz); }
void datetimez_next_day1(SysFuncArgs *a, ZPVar *r) { dcf::next_day_by_number(a, r, dcf::Kind::dtz); }

void date_last_day(SysFuncArgs *a, ZPVar *r) { dcf::last_day(a, r, dcf::Kind::date); }
void datetime_last_day(SysFuncArgs *a, ZPVar *r) { dcf::last_day(a, r, dcf::Kind::dt); }
void datetimez_last_day(SysFuncArgs *a, ZPVar *r) { dcf::last_day(a, r, dcf::Kind::dtz); }

void date_add_months(SysFuncArgs *a, ZPVar *r) { dcf::add_months(a, r, dcf::Kind::date); }
void datetime_add_months(SysFuncArgs *a, ZPVar *r) { dcf::add_months(a, r, dcf::Kind::dt); }
void datetimez_add_months(SysFuncArgs *a, ZPVar *r) { dcf::add_months(a, r, dcf::Kind::dtz); }

void date_months_between(SysFuncArgs *a, ZPVar *r) { dcf::months_between(a, r, dcf::Kind::date); }
void datetime_months_between(SysFuncArgs *a, ZPVar *r) { dcf::months_between(a, r, dcf::Kind::dt); }
void datetimez_months_between(SysFuncArgs *a, ZPVar *r) { dcf::months_between(a, r, dcf::Kind::dtz); }
