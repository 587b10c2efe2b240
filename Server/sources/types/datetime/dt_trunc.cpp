// TRUNC and ROUND of the date and time types, and the registry
// contribution of these, DATE_PART, DATE_TRUNC and the value constructors.
#include "types/datetime/dt_trunc.h"

#include <cstring>
#include <initializer_list>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_make.h"
#include "types/datetime/dt_part.h"
#include "types/datetime/dt_type.h"

namespace dt_trunc_impl {

// Cuts or rounds date and time values to a unit, and gathers the method records that the registry
// reads. The entry functions test their arguments for NULL first, then pick the unit from the
// format text, if there is one, and write the result cell. Month and year work goes through a
// split tagDateTime, while rounding to clock units works on the plain count. Values with a zone
// pass through dtz_local, which reuses the DATETIME helpers on local time. Rounding that can move
// a date upwards is checked by date_out or dt_out before the result is stored.
constexpr int64_t kUsSec = 1000000LL;
constexpr int64_t kUsMin = 60000000LL;
constexpr int64_t kUsHour = 3600000000LL;
constexpr int32_t kMsSec = 1000;
constexpr int32_t kMsMin = 60000;
constexpr int32_t kMsHour = 3600000;

// What a format text asks for.
enum class Cut { Keep, Second, Minute, Hour, Day, Month, Year };

// A view of the format argument: the bytes stay in the argument cell and n alone marks their end,
// so code here must not look for a zero byte in p.
struct FmtText {
  const char *p;
  uint32_t n;
};

FmtText fmt_of(const ZPVar *v) { return {var_data(v), v->len}; }

// Only a to z change; all other bytes, those of multi-byte characters included, are compared as
// they are.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// An empty text gives 0, which no caller takes for a unit letter.
char first_letter(FmtText f) { return f.n == 0 ? 0 : fold(f.p[0]); }

// Whether the whole text is word (upper case), ASCII case folded.
bool is_word(FmtText f, const char *word) {
  const size_t n = std::strlen(word);
  // The lengths must agree first: this keeps the loop inside the text and stops "MON" from
  // matching "MONTH".
  if (f.n != n) return false;
  for (size_t i = 0; i < n; i++)
    if (fold(f.p[i]) != word[i]) return false;
  return true;
}
bool is_any(FmtText f, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (is_word(f, w)) return true;
  return false;
}

[[noreturn]] void bad_format(FmtText f) {
  // The view carries no terminator of its own, so the error argument is a copy with one extra byte
  // for the zero.
  char *text = static_cast<char *>(mc_alloc(curr_mem(), f.n + 1));
  std::memcpy(text, f.p, f.n);
  text[f.n] = 0;
  zp_raise(ZP_ERROR, ERR_BAD_FORMAT, static_cast<const char *>(text));
}

// The unit of TRUNC of a DATE, DATETIME or DATETIME WITH TIME ZONE.
Cut trunc_cut(FmtText f) {
  // D and H accept any text with that first letter, while M, R and Y need a whole listed word: a
  // lone "M" leaves the switch and raises. S means the year for two words and the second for the
  // rest, so "SS" gives Cut::Second.
  switch (first_letter(f)) {
    case 'D': return Cut::Day;
    case 'H': return Cut::Hour;
    case 'M':
      if (is_any(f, {"MINUTE", "MI"})) return Cut::Minute;
      if (is_any(f, {"MONTH", "MON", "MM"})) return Cut::Month;
      break;
    case 'R':
      if (is_word(f, "RM")) return Cut::Month;
      break;
    case 'S': return is_any(f, {"SYYYY", "SYEAR"}) ? Cut::Year : Cut::Second;
    case 'Y':
      if (is_any(f, {"YYYY", "YEAR", "YYY", "YY", "Y"})) return Cut::Year;
      break;
    default: break;
  }
  bad_format(f);
}

// Calendar rounding of a split date: to the first of the month (of the next
// one from day 16) or to 1 January (of the next year from July).
void round_month(tagDateTime &tm) {
  // The month is advanced only when the day is past 15, because && stops early. 16 December 2023
  // becomes month 13, which wraps to January 2024; 15 December goes back to 1 December.
  if (tm.day > 15 && ++tm.month > 12) {
    tm.month = 1;
    tm.year++;
  }
  tm.day = 1;
}
void round_year(tagDateTime &tm) {
  if (tm.month > 6) tm.year++;
  tm.month = 1;
  tm.day = 1;
}

// v rounded to a multiple of u with floor semantics (also before 1970);
// exactly half a unit rounds down.
int64_t clock_round(int64_t v, int64_t u) {
  // The sign of % follows v, so a negative remainder is first moved into 0..u-1. For v = -1 and u
  // = 1000000, r becomes 999999 and v - r is -1000000; r is over half a unit, so the result is 0.
  int64_t r = v % u;
  if (r < 0) r += u;
  return v - r + (r > u / 2 ? u : 0);
}

// A DATETIME cut down to the start of its unit.
int64_t dt_cut(int64_t v, Cut c) {
  if (c == Cut::Keep) return v;
  tagDateTime tm{};
  dt2tm(v, &tm);
  // tm.secs is the second of the day. 12:34:56 is 45296: the minute case takes off 56 and leaves
  // 45240, the hour case takes off 2096 and leaves 43200.
  switch (c) {
    case Cut::Second: break;
    case Cut::Minute: tm.secs -= tm.secs % 60; break;
    case Cut::Hour: tm.secs -= tm.secs % 3600; break;
    case Cut::Day: tm.secs = 0; break;
    case Cut::Month:
      tm.day = 1;
      tm.secs = 0;
      break;
    case Cut::Year:
      tm.month = tm.day = 1;
      tm.secs = 0;
      break;
    case Cut::Keep: break;
  }
  // The fraction goes for every unit that gets here; for Cut::Second this is the whole cut.
  tm.usec = 0;
  return tm2dt(&tm);
}

// ROUND of a DATETIME (or the local time of a DATETIME WITH TIME ZONE) by
// a format text.
int64_t dt_round(int64_t v, FmtText f) {
  // A unit still 0 after the switch means calendar rounding, to the year for Y and to the month
  // for M.
  int64_t unit = 0;
  switch (first_letter(f)) {
    case 'D': unit = DT_USECS_PER_DAY; break;
    case 'H': unit = kUsHour; break;
    case 'S': unit = kUsSec; break;
    case 'M':
      if (is_word(f, "MINUTE")) unit = kUsMin;
      break;
    case 'Y': break;
    default: bad_format(f);
  }
  // Clock units have a fixed length and can be rounded on the count itself. Months and years vary
  // in length, so they need the split below.
  if (unit != 0) return clock_round(v, unit);
  tagDateTime tm{};
  dt2tm(v, &tm);
  if (first_letter(f) == 'Y')
    round_year(tm);
  else
    round_month(tm);
  tm.secs = tm.usec = 0;
  return tm2dt(&tm);
}

// Rounding up past 9999-12-31 would store a value no SELECT could print
// again: refused with 73 like the arithmetic results.
int32_t date_out(int32_t d) {
  if (d > DATE_PRINT_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return d;
}
int64_t dt_out(int64_t v) {
  if (v > DT_PRINT_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return v;
}


// A DATETIME WITH TIME ZONE through a function of its local time; the zone
// stays.
template <class F>
void dtz_local(SysFuncArgs *a, ZPVar *r, F f) {
  const DtzVal v = dtz_val(&a->args[0]);
  // Example: 23:30 UTC with zone 60 is 00:30 local on the next day. TRUNC to the day gives 00:00
  // local, and taking the shift off again stores 23:00 UTC. Without the shift the cut would fall
  // on the UTC day.
  const int64_t shift = static_cast<int64_t>(v.zone) * DT_USECS_PER_MIN;
  // The upper limit is tested on the local result, before the shift is removed, since local time
  // is what gets printed.
  dtz_set(r, dt_out(f(v.instant + shift)) - shift, v.zone);
}

// Expects t >= 0, so the remainder needs no correction. Half a unit goes up, unlike in
// clock_round: 86399500 with u = 1000 leaves 500 and gives 86400000, one more than TIME_MAX_MS.
int32_t time_round(int32_t t, int32_t u) {
  const int32_t rest = t % u;
  return t - rest + (rest >= u / 2 ? u : 0);
}

}  // namespace dt_trunc_impl

namespace trc = dt_trunc_impl;

// ---- DATE ----------------------------------------------------------------------------

void date_trunc_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  date_set(r, date_val(&a->args[0]));
}
// A DATE is a whole number of days, so rounding to the day changes nothing and both forms can
// share one body.
void date_round_t1(SysFuncArgs *a, ZPVar *r) { date_trunc_t1(a, r); }

void date_trunc_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const trc::FmtText f = trc::fmt_of(&a->args[1]);
  const trc::Cut c = trc::trunc_cut(f);
  const int32_t d = date_val(&a->args[0]);
  // Must come before the next test, which would otherwise return the date unchanged for a minute
  // format.
  if (c == trc::Cut::Minute) trc::bad_format(f);
  if (c != trc::Cut::Month && c != trc::Cut::Year) return date_set(r, d);
  tagDateTime tm{};
  date2tm(d, &tm);
  // Both remaining units start on the first of a month; the year also resets the month. The result
  // is never later than d, so no range check follows.
  tm.day = 1;
  if (c == trc::Cut::Year) tm.month = 1;
  date_set(r, tm2date(&tm));
}

void date_round_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const trc::FmtText f = trc::fmt_of(&a->args[1]);
  const int32_t d = date_val(&a->args[0]);
  const char first = trc::first_letter(f);
  // A day format returns before the split, and so without the range check too.
  if (first == 'D') return date_set(r, d);
  if (first != 'M' && first != 'Y') trc::bad_format(f);
  tagDateTime tm{};
  date2tm(d, &tm);
  if (first == 'M')
    trc::round_month(tm);
  else
    trc::round_year(tm);
  // Only rounding can go past the limit: 9999-12-16 with a month format becomes 1 January 10000
  // and is refused.
  date_set(r, trc::date_out(tm2date(&tm)));
}

// ---- DATETIME ------------------------------------------------------------------------

void datetime_trunc_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  dt_set(r, trc::dt_cut(dt_val(&a->args[0]), trc::Cut::Day));
}
void datetime_trunc_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_set(r, trc::dt_cut(dt_val(&a->args[0]), trc::trunc_cut(trc::fmt_of(&a->args[1]))));
}
void datetime_round_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  // With a unit of one day, exactly 12:00:00 stays on its own day and one microsecond more moves
  // to the next.
  dt_set(r, trc::dt_out(trc::clock_round(dt_val(&a->args[0]), DT_USECS_PER_DAY)));
}
void datetime_round_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  dt_set(r, trc::dt_out(trc::dt_round(dt_val(&a->args[0]), trc::fmt_of(&a->args[1]))));
}

// ---- DATETIME WITH TIME ZONE -----------------------------------------------------

void datetimez_trunc_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  trc::dtz_local(a, r, [](int64_t v) { return trc::dt_cut(v, trc::Cut::Day); });
}
void datetimez_trunc_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // The unit is settled before the value is read, so a bad format raises first and the lambda only
  // carries the finished Cut.
  const trc::Cut c = trc::trunc_cut(trc::fmt_of(&a->args[1]));
  trc::dtz_local(a, r, [c](int64_t v) { return trc::dt_cut(v, c); });
}
void datetimez_round_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  trc::dtz_local(a, r, [](int64_t v) { return trc::clock_round(v, DT_USECS_PER_DAY); });
}
void datetimez_round_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  // f still points into the second argument when the lambda runs; dtz_local calls it before it
  // writes r.
  const trc::FmtText f = trc::fmt_of(&a->args[1]);
  trc::dtz_local(a, r, [f](int64_t v) { return trc::dt_round(v, f); });
}

// ---- TIME ----------------------------------------------------------------------------

void time_trunc_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  const int32_t t = time_val(&a->args[0]);
  time_set(r, t - t % trc::kMsSec);
}
void time_round_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  time_set(r, trc::time_round(time_val(&a->args[0]), trc::kMsSec));
}

// Any text whose first letter names no unit leaves the time as it is.
void time_trunc_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const trc::FmtText f = trc::fmt_of(&a->args[1]);
  const int32_t t = time_val(&a->args[0]);
  int32_t unit = 0;
  switch (trc::first_letter(f)) {
    case 'S': unit = trc::kMsSec; break;
    case 'H': unit = trc::kMsHour; break;
    case 'M':
      // M is checked as a whole word, so "MONTH" raises here although a letter such as D passes
      // through unchanged.
      if (!trc::is_any(f, {"MINUTE", "MI"})) trc::bad_format(f);
      unit = trc::kMsMin;
      break;
    default: return time_set(r, t);
  }
  // 12:34:56.789 is 45296789 ms: S leaves 45296000, MI 45240000 and H 43200000.
  time_set(r, t - t % unit);
}
void time_round_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const trc::FmtText f = trc::fmt_of(&a->args[1]);
  int32_t unit = 0;
  switch (trc::first_letter(f)) {
    case 'S': unit = trc::kMsSec; break;
    case 'M': unit = trc::kMsMin; break;
    case 'H': unit = trc::kMsHour; break;
    // Any other first letter raises, in contrast to time_trunc_t. As bad_format does not return,
    // unit is never 0 when time_round divides by it.
    default: trc::bad_format(f);
  }
  time_set(r, trc::time_round(time_val(&a->args[0]), unit));
}

// ---- registry records ----------------------------------------------------------------

namespace dt_trunc_impl {

// The second field links to the next parameter. This one node ends all four two-argument lists
// below, so a change to it reaches each of them.
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_date{"DATE", nullptr, nullptr, 0, nullptr};
MthdParam p_date_char{"DATE", &p_char, nullptr, 0, nullptr};
MthdParam p_dt{"DATETIME", nullptr, nullptr, 0, nullptr};
MthdParam p_dt_char{"DATETIME", &p_char, nullptr, 0, nullptr};
MthdParam p_dtz{"DATETIME WITH TIME ZONE", nullptr, nullptr, 0, nullptr};
MthdParam p_dtz_char{"DATETIME WITH TIME ZONE", &p_char, nullptr, 0, nullptr};
MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
MthdParam p_time_char{"TIME", &p_char, nullptr, 0, nullptr};

// n must equal the number of nodes in the list that params points to.
#define DT_TRUNC_FN(name, type, n, params, fn) \
  Method { name, type, n, params, fn, 0, 0, nullptr, 0 }
// P is pasted into both the record name and the function name: date gives mtd_date_trunc1 calling
// date_trunc_t1. A new type therefore needs four functions named to this pattern.
#define DT_TRUNC_FNS(P, T, p1, p2)                                  \
  Method mtd_##P##_trunc1 = DT_TRUNC_FN("TRUNC", T, 1, &p1, P##_trunc_t1); \
  Method mtd_##P##_trunc2 = DT_TRUNC_FN("TRUNC", T, 2, &p2, P##_trunc_t);  \
  Method mtd_##P##_round1 = DT_TRUNC_FN("ROUND", T, 1, &p1, P##_round_t1); \
  Method mtd_##P##_round2 = DT_TRUNC_FN("ROUND", T, 2, &p2, P##_round_t);
// These lines only define the records; each one must also be listed in dt_trunc_mthd_ptrs to be
// part of the contribution.
DT_TRUNC_FNS(date, "DATE", p_date, p_date_char)
DT_TRUNC_FNS(datetime, "DATETIME", p_dt, p_dt_char)
DT_TRUNC_FNS(datetimez, "DATETIME WITH TIME ZONE", p_dtz, p_dtz_char)
DT_TRUNC_FNS(time, "TIME", p_time, p_time_char)
#undef DT_TRUNC_FNS
#undef DT_TRUNC_FN

Method *const dt_trunc_mthd_ptrs[] = {
    &mtd_date_trunc1,      &mtd_date_trunc2,      &mtd_date_round1,      &mtd_date_round2,
    &mtd_datetime_trunc1,  &mtd_datetime_trunc2,  &mtd_datetime_round1,  &mtd_datetime_round2,
    &mtd_datetimez_trunc1, &mtd_datetimez_trunc2, &mtd_datetimez_round1, &mtd_datetimez_round2,
    &mtd_time_trunc1,      &mtd_time_trunc2,      &mtd_time_round1,      &mtd_time_round2,
    // DATE_PART and DATE_TRUNC (dt_part.cpp).
    &mtd_date_part, &mtd_timestamp_part, &mtd_timestamptz_part, &mtd_time_part,
    &mtd_timestamp_trunc, &mtd_timestamptz_trunc, &mtd_timestamptz_trunc_zone,
    // The value constructors (dt_make.cpp).
    &mtd_make_date, &mtd_make_date2, &mtd_make_timestamp, &mtd_make_timestamptz,
    &mtd_make_timestamptz_at_timezone, &mtd_make_time, &mtd_make_time2, &mtd_sec2time, &mtd_time2sec,
};

}  // namespace dt_trunc_impl

// The count comes from the array, so a new entry there needs no change here. A const at namespace
// scope would be local to this source; the extern declaration in the header gives it external
// linkage.
const RegContrib dt_trunc_reg_contrib = {
    "DATETIME", dt_trunc_impl::dt_trunc_mthd_ptrs,
    static_cast<int>(sizeof dt_trunc_impl::dt_trunc_mthd_ptrs / sizeof dt_trunc_impl::dt_trunc_mthd_ptrs[0]),
    nullptr,    0,
    nullptr,    0};
