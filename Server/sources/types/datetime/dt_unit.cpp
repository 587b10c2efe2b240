// Unit words and the shared part and trunc bodies.
#include "types/datetime/dt_unit.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "types/datetime/dt_format.h"

namespace {

// Turns unit words into codes and uses such codes to extract from or cut split date-time values.
// dt_prepare_unit copies and lower-cases a text cell and has DecodeUints look it up in the sorted
// table, with a small cache shared by all threads in front. timestamptz_trunc_common takes this
// path itself, while the two interval bodies get kind and code from their caller.
// get_datetime_unit is separate, with its own words and codes, and make_timestamp_common checks
// single fields and builds a split value from them. Table words are cut to ten characters because
// the comparison stops there.
struct UnitWord {
  const char *word;  // at most 10 lower-case characters
  int kind;
  int code;
};

// Sorted by keyword in byte order (the binary search relies on it).
constexpr UnitWord kUnits[] = {
    {"c", 17, DTU_CENTURY},         {"cent", 17, DTU_CENTURY},         {"centuries", 17, DTU_CENTURY},
    {"century", 17, DTU_CENTURY},   {"d", 17, DTU_DAY},                {"day", 17, DTU_DAY},
    {"days", 17, DTU_DAY},          {"dec", 17, DTU_DECADE},           {"decade", 17, DTU_DECADE},
    {"decades", 17, DTU_DECADE},    {"decs", 17, DTU_DECADE},          {"dow", 17, DTU_DOW},
    {"doy", 17, DTU_DOY},           {"epoch", 17, DTU_EPOCH},          {"h", 17, DTU_HOUR},
    {"hour", 17, DTU_HOUR},         {"hours", 17, DTU_HOUR},           {"hr", 17, DTU_HOUR},
    {"hrs", 17, DTU_HOUR},          {"isodow", 17, DTU_ISODOW},        {"isoyear", 17, DTU_ISOYEAR},
    {"j", 17, DTU_JULIAN},          {"jd", 17, DTU_JULIAN},            {"julian", 17, DTU_JULIAN},
    {"m", 17, DTU_MINUTE},          {"microsecon", 17, DTU_MICROSEC},  {"mil", 17, DTU_MILLENNIUM},
    {"millennia", 17, DTU_MILLENNIUM}, {"millennium", 17, DTU_MILLENNIUM}, {"millisecon", 17, DTU_MILLISEC},
    {"mils", 17, DTU_MILLENNIUM},   {"min", 17, DTU_MINUTE},           {"mins", 17, DTU_MINUTE},
    {"minute", 17, DTU_MINUTE},     {"minutes", 17, DTU_MINUTE},       {"mon", 17, DTU_MONTH},
    {"mons", 17, DTU_MONTH},        {"month", 17, DTU_MONTH},          {"months", 17, DTU_MONTH},
    {"ms", 17, DTU_MILLISEC},       {"msec", 17, DTU_MILLISEC},        {"msecond", 17, DTU_MILLISEC},
    {"mseconds", 17, DTU_MILLISEC}, {"msecs", 17, DTU_MILLISEC},       {"qtr", 17, DTU_QUARTER},
    {"quarter", 17, DTU_QUARTER},   {"s", 17, DTU_SECOND},             {"sec", 17, DTU_SECOND},
    {"second", 17, DTU_SECOND},     {"seconds", 17, DTU_SECOND},       {"secs", 17, DTU_SECOND},
    {"timezone", 17, DTU_TZ},       {"timezone_h", 17, DTU_TZ_HOUR},   {"timezone_m", 17, DTU_TZ_MINUTE},
    {"us", 17, DTU_MICROSEC},       {"usec", 17, DTU_MICROSEC},        {"usecond", 17, DTU_MICROSEC},
    {"useconds", 17, DTU_MICROSEC}, {"usecs", 17, DTU_MICROSEC},       {"w", 17, DTU_WEEK},
    {"week", 17, DTU_WEEK},         {"weeks", 17, DTU_WEEK},           {"y", 17, DTU_YEAR},
    {"year", 17, DTU_YEAR},         {"years", 17, DTU_YEAR},           {"yr", 17, DTU_YEAR},
    {"yrs", 17, DTU_YEAR},
};
// Adding or removing a word means changing this count as well.
static_assert(sizeof kUnits / sizeof kUnits[0] == 67);

// Checks the table at compile time, where strcmp cannot be used. The order must be strict, so a
// duplicate word fails too. A prefix sorts first, as its zero byte is below any letter: "day"
// before "days".
constexpr bool sorted_units() {
  for (size_t i = 1; i < sizeof kUnits / sizeof kUnits[0]; i++) {
    const char *a = kUnits[i - 1].word, *b = kUnits[i].word;
    while (*a != 0 && *a == *b) a++, b++;
    // Compared as unsigned bytes, the way strncmp orders them in the search.
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
static_assert(sorted_units());

// The entry last found per field index; a slot is read and replaced whole
// and used only after its word compared equal.
std::atomic<const UnitWord *> unit_cache[25];

// Whatever follows the tenth character is ignored, so "microsecond" and "microseconds" both find
// "microsecon", and "timezone_hour" finds "timezone_h".
int cmp10(const char *word, const char *key) { return std::strncmp(word, key, 10); }


[[noreturn]] void bad_unit(const char *text) { zp_raise(ZP_ERROR, ERR_BAD_ARG_EXPR, text != nullptr ? text : ""); }

void set_double(ZPVar *r, double v) {
  var_set_bytes(r, &v, sizeof v);
}

}  // namespace

// Expects a zero-terminated lower-case word, since the comparison is case-sensitive. field only
// picks the cache slot and does not affect the answer. An unknown word gives code 0 and
// DTK_UNKNOWN, with the cache left as it was.
int DecodeUints(int field, const char *word, int *code) {
  if (field < 0 || field >= 25) field = 0;
  // Relaxed order is enough: the pointer leads to constant table data, and the word is compared
  // before the entry is used. Threads that overwrite each other's slot only cost a further search.
  const UnitWord *hit = unit_cache[field].load(std::memory_order_relaxed);
  if (hit == nullptr || cmp10(word, hit->word) != 0) {
    // Drops the cached entry of another word; otherwise a failed search would return it as a hit.
    hit = nullptr;
    size_t lo = 0, hi = sizeof kUnits / sizeof kUnits[0];
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const int c = cmp10(word, kUnits[mid].word);
      if (c == 0) {
        hit = &kUnits[mid];
        break;
      }
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    if (hit == nullptr) {
      *code = 0;
      return DTK_UNKNOWN;
    }
    unit_cache[field].store(hit, std::memory_order_relaxed);
  }
  *code = hit->code;
  return hit->kind;
}

// Changes text in place: the zero byte that cuts trailing blanks is written into the caller's
// buffer. " month \n" gives 2; null, blank or unknown text gives -1.
int get_datetime_unit(char *text) {
  if (text == nullptr) return -1;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  char *p = text;
  while (*p != 0 && blank(*p)) p++;
  char *e = p;
  // e ends up just after the last non-blank character, so blanks inside the text stay and make the
  // match fail.
  for (char *q = p; *q != 0; q++)
    if (!blank(*q)) e = q + 1;
  *e = 0;
  static const struct {
    const char *name;
    int code;
  } kNames[] = {{"YEAR", 0}, {"MONTH", 2}, {"DAY", 4}, {"HOUR", 5}, {"MINUTE", 6}, {"SECOND", 7}};
  for (const auto &u : kNames) {
    // Clearing bit 0x20 turns a lower-case letter into upper case. The end of the text stays 0 and
    // equals no letter, so the loop cannot run past it.
    size_t i = 0;
    while (u.name[i] != 0 && (p[i] & ~0x20) == u.name[i]) i++;
    if (u.name[i] == 0 && p[i] == 0) return u.code;
  }
  return -1;
}

// Returns false for a null, NULL or empty unit, with word and code not written. An unknown unit
// does not return but raises.
bool dt_prepare_unit(const ZPVar *unit_text, char word[32], int *code) {
  if (unit_text == nullptr || var_is_null(unit_text) || unit_text->len == 0) return false;
  if (unit_text->len > 32) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  // A text of exactly 32 bytes passes the test above and is cut to 31 to leave room for the zero
  // byte. The lookup reads ten characters at most, so the cut does not change the unit found.
  const size_t n = unit_text->len < 31 ? unit_text->len : 31;
  std::memcpy(word, var_data(unit_text), n);
  // Must come before the case folding, which is given no length.
  word[n] = 0;
  zp_charset_utf8_general_ci.charset_ops->casedn_str(&zp_charset_utf8_general_ci, word);
  if (DecodeUints(0, word, code) != DTK_UNIT_WORD) bad_unit(word);
  return true;
}

void interval_part_common(ZPVar *result, int kind, int unit, int year, int month, int day, int hour, int minute,
                          int second, int usec, const char *unit_text) {
  if (kind != DTK_UNIT_WORD) {
    set_double(result, 0);
    return;
  }
  double v = 0;
  switch (unit) {
    case DTU_EPOCH:
      // A year counts as 365.25 days and a month as 30. 1 year, 2 months and 3 days give 31557600
      // + 5184000 + 259200 = 37000800 seconds. The double factors keep the products out of int
      // range limits.
      v = year * 31557600.0 + month * 2592000.0 + day * 86400.0 +
          (hour * 3600000000.0 + minute * 60000000.0 + second * 1000000.0 + usec) / 1000000.0;
      break;
    case DTU_SECOND: v = second + usec / 1000000.0; break;
    case DTU_MINUTE: v = minute; break;
    case DTU_HOUR: v = hour; break;
    case DTU_DAY: v = day; break;
    case DTU_MONTH: v = month; break;
    // Months count from 0 in an interval: 7 months lie in quarter 7 / 3 + 1 = 3.
    case DTU_QUARTER: v = month / 3 + 1; break;
    case DTU_YEAR: v = year; break;
    // Integer division drops the fraction towards zero, here and in the next two cases: -15 years
    // give -1 decade.
    case DTU_DECADE: v = year / 10; break;
    case DTU_CENTURY: v = year / 100; break;
    case DTU_MILLENNIUM: v = year / 1000; break;
    // Seconds are included: 5 s and 250000 us give 5250, and 5250000 in the microsecond case.
    case DTU_MILLISEC: v = second * 1000.0 + usec / 1000.0; break;
    case DTU_MICROSEC: v = second * 1000000.0 + usec; break;
    default: bad_unit(unit_text);
  }
  set_double(result, v);
}

// Works on the caller's fields in place; a kind other than DTK_UNIT_WORD leaves them all unchanged
// without an error.
void interval_trunc_common(int kind, int unit, int *year, int *month, int *day, int *hour, int *minute, int *second,
                           int *usec, const char *unit_text) {
  if (kind != DTK_UNIT_WORD) return;
  // Each case clears the next smaller field and falls through, so the order of the cases is the
  // logic. 1234 years 7 months cut to the century become 1200 years and 0 months.
  switch (unit) {
    case DTU_MILLENNIUM: *year = *year / 1000 * 1000; [[fallthrough]];
    case DTU_CENTURY: *year = *year / 100 * 100; [[fallthrough]];
    case DTU_DECADE: *year = *year / 10 * 10; [[fallthrough]];
    case DTU_YEAR: *month = 0; [[fallthrough]];
    case DTU_QUARTER:
      // Counts from 0, so 7 months become 6.
      if (unit == DTU_QUARTER) *month = *month / 3 * 3;
      [[fallthrough]];
    case DTU_MONTH: *day = 0; [[fallthrough]];
    case DTU_DAY: *hour = 0; [[fallthrough]];
    case DTU_HOUR: *minute = 0; [[fallthrough]];
    case DTU_MINUTE: *second = 0; [[fallthrough]];
    case DTU_SECOND: *usec = 0; break;
    // Stands outside the chain, because the second case would clear the whole fraction: 123456
    // becomes 123000.
    case DTU_MILLISEC: *usec = *usec / 1000 * 1000; break;
    case DTU_MICROSEC: break;
    default: bad_unit(unit_text);
  }
}

// Contract: the instant is read as local time in trunc_zone, cut to the
// unit there (weeks to the Monday of the ISO week; decades, centuries and
// millennia by their own rules for years at and below 0), and the cut
// local time is stored as an instant with zone result_zone.
void timestamptz_trunc_common(const ZPVar *args, ZPVar *result, int result_zone, int trunc_zone) {
  char word[32];
  int unit = 0;
  // The unit is read first, so an unknown one raises even when the value is NULL.
  if (!dt_prepare_unit(&args[0], word, &unit) || var_is_null(&args[1])) {
    var_set_null(result);
    return;
  }
  int64_t us = 0;
  // Only the instant is read; the zone stored in the argument plays no part.
  std::memcpy(&us, var_data(&args[1]), sizeof us);
  tagDateTime tm{};
  // Both zone parameters are in seconds, unlike the minutes in a stored value.
  dt2tm(us + static_cast<int64_t>(trunc_zone) * 1000000, &tm);
  int hour = tm.secs / 3600, minute = tm.secs / 60 % 60, sec = tm.secs % 60;
  auto whole_day = [&] { hour = minute = sec = 0, tm.usec = 0; };
  auto to_year = [&] {
    tm.month = 1;
    tm.day = 1;
    whole_day();
  };
  auto century = [&] {
    // Centuries start in years ending in 01: 2000 gives 1901 and 2001 stays. Year 0 exists in this
    // count, so 0 and -99 both give -99.
    tm.year = tm.year >= 1 ? (tm.year + 99) / 100 * 100 - 99 : -((100 - tm.year) / 100 * 100) + 1;
  };
  switch (unit) {
    case DTU_SECOND: tm.usec = 0; break;
    case DTU_MINUTE: sec = 0, tm.usec = 0; break;
    case DTU_HOUR: minute = sec = 0, tm.usec = 0; break;
    case DTU_DAY: whole_day(); break;
    case DTU_WEEK: {
      // The first days of January can belong to the last week of the old year, and the last of
      // December to week 1 of the next. 1 January 2021 is in week 53, so y becomes 2020 and the
      // Monday found is 28 December 2020.
      const int w = date2isoweek(tm.year, tm.month, tm.day);
      int y = tm.year;
      if (w >= 52 && tm.month == 1) y--;
      if (w < 2 && tm.month == 12) y++;
      int m = 0, d = 0;
      isoweek2date(w, &y, &m, &d);
      tm.year = y;
      tm.month = m;
      tm.day = d;
      whole_day();
      break;
    }
    case DTU_MONTH:
      tm.day = 1;
      whole_day();
      break;
    case DTU_QUARTER:
      // Months count from 1 here, hence the shift by one: August gives 7 / 3 * 3 + 1 = 7, which is
      // July.
      tm.month = (tm.month - 1) / 3 * 3 + 1;
      tm.day = 1;
      whole_day();
      break;
    case DTU_YEAR: to_year(); break;
    case DTU_DECADE:
      // Plain division would pull negative years towards 0. This form goes down instead: -1 and
      // -10 give -10, -11 gives -20.
      tm.year = tm.year >= 0 ? tm.year / 10 * 10 : -((9 - tm.year) / 10 * 10);
      to_year();
      break;
    case DTU_CENTURY:
      century();
      to_year();
      break;
    case DTU_MILLENNIUM:
      // The same scheme as for centuries: 2000 gives 1001 and 2024 gives 2001, years that the
      // century step leaves as they are.
      tm.year = tm.year >= 1 ? (tm.year + 999) / 1000 * 1000 - 999 : -((1000 - tm.year) / 1000 * 1000) + 1;
      century();
      to_year();
      break;
    case DTU_MILLISEC: tm.usec = tm.usec / 1000 * 1000; break;
    case DTU_MICROSEC: break;
    default: bad_unit(word);
  }
  // Together with the next line this takes off trunc_zone only, as result_zone cancels out. With
  // trunc_zone 3600 and result_zone 7200, local midnight becomes second 3600 and then, less 7200,
  // 23:00 UTC of the day before. tm.secs can leave the range of one day here.
  tm.secs = hour * 3600 + minute * 60 + sec + (result_zone - trunc_zone);
  const int64_t v = tm2dt(&tm) - static_cast<int64_t>(result_zone) * 1000000;
  char bytes[10];
  // The stored zone is in whole minutes; odd seconds of result_zone are dropped.
  const int16_t zone = static_cast<int16_t>(result_zone / 60);
  std::memcpy(bytes, &v, 8);
  std::memcpy(bytes + 8, &zone, 2);
  var_set_bytes(result, bytes, sizeof bytes);
}

tagDateTime make_timestamp_common(int year, int month, int day, int hour, int minute, double second) {
  tagDateTime tm{};
  // The month must be checked before it indexes the day table below.
  if (month < 1 || month > 12 || year == 0) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // Input has no year 0 but the split form does, so -1 becomes 0. This has to precede the leap
  // year test, which expects the shifted year.
  if (year < 0) year++;
  const int32_t *len = dt_is_leap(year) ? month_days_rn : month_days;
  // The negated comparisons also refuse NaN, for which every ordering test is false. Hour 24
  // passes only as 24:00:00, giving 86400 seconds.
  if (day < 1 || day > len[month] || hour < 0 || hour > 24 || minute < 0 || minute > 59 || !(second >= 0) ||
      !(second < 60) || (hour == 24 && (minute != 0 || second != 0)))
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  tm.year = year;
  tm.month = month;
  tm.day = day;
  const auto whole = static_cast<int32_t>(second);
  tm.secs = hour * 3600 + minute * 60 + whole;
  // Digits past the microsecond are cut, not rounded: 5.25 gives 5250000, and the remainder 250000
  // is the fraction.
  tm.usec = static_cast<int32_t>(static_cast<int64_t>(second * 1000000) % 1000000);
  return tm;
}
