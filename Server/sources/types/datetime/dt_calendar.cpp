// Calendar conversions over shifted years: a year y is handled as
// c = y + 110000, so that every year in use is positive and truncating
// division equals floor division; 110000 is a multiple of 400, so leap years
// stay leap years.
#include "types/datetime/dt_calendar.h"

#include <sys/time.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "frame/error.h"
#include "frame/params.h"

namespace {

constexpr int32_t kShift = 110000;
// Days before 1 January of shifted year 111970 (1970): DATE 0.
constexpr int64_t kEpochDays = 40896202;
constexpr int64_t kUsPerDay = 86400000000LL;
constexpr int64_t kEpochUs = kEpochDays * kUsPerDay;  // 3533431852800000000

// Days before 1 January of shifted year c.
constexpr int64_t days_before(int64_t c) {
  return 365 * c + (c - 1) / 4 - (c - 1) / 100 + (c - 1) / 400;
}
static_assert(days_before(111970) == kEpochDays);

constexpr std::array<int32_t, 13> kMonthLen = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

template <int N>
struct Day2md {
  int32_t v[N][2];
};
template <int N>
constexpr Day2md<N> make_day2md(bool leap) {
  Day2md<N> t{};
  int d = 0;
  for (int m = 1; m <= 12; m++) {
    const int len = kMonthLen[m] + (leap && m == 2 ? 1 : 0);
    for (int i = 1; i <= len; i++) {
      t.v[d][0] = m;
      t.v[d][1] = i;
      d++;
    }
  }
  return t;
}
constexpr auto kDay2md = make_day2md<365>(false);
constexpr auto kDay2mdRn = make_day2md<366>(true);

// The shifted year and the 0-based day of the year of day number n counted
// from 1 January of shifted year 1 less ten days (n = DATE + 40896192).
// The cycle arithmetic lands on the year or the one before it; the day past
// the year's end moves it on.
// Leap-year test of a shifted year.
inline bool leap_shifted(uint32_t c) { return (c % 4 == 0 && c % 100 != 0) || c % 400 == 0; }

// n is at least 0 and below 2^32 for every count the callers pass, so the
// cycle arithmetic runs on 32-bit unsigned numbers (shifted years stay
// below 6000000, their day counts below 2^32).
inline bool split_days(int64_t n, int64_t abs_days, int64_t &c, int64_t &d) {
  const uint32_t un = static_cast<uint32_t>(n);
  const uint32_t q = un / 146097;
  uint32_t r = un % 146097;
  uint32_t uc = 400 * q + 100 * (r / 36524);
  r %= 36524;
  uc += 4 * (r / 1461);
  r %= 1461;
  uc += r / 365;
  const uint32_t p = uc - 1;
  uint32_t ud = static_cast<uint32_t>(abs_days) - (365 * uc + p / 4 - p / 100 + p / 400);
  bool leap = leap_shifted(uc);
  if (ud > 364) {
    if (!leap) {
      uc += 1;
      ud -= 365;
      leap = leap_shifted(uc);
    } else if (ud != 365) {
      uc += 1;
      ud -= 366;
      leap = false;  // the year after a leap year
    }
  }
  c = uc;
  d = ud;
  return leap;
}

// Whether shifted year c is a leap year is the caller's leap.
inline void set_month_day(int64_t c, int64_t d, bool leap, tagDateTime *tm) {
  const int32_t *md = leap ? kDay2mdRn.v[d] : kDay2md.v[d];
  tm->year = static_cast<int32_t>(c - kShift);
  tm->month = md[0];
  tm->day = md[1];
}

// A count below the first day the splitters handle (about year -110000)
// or beyond 64-bit room: only corrupt bytes carry one; refused as a bad
// constant.
[[noreturn]] void count_out_of_reach(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", v);
  zp_raise(ZP_ERROR, ERR_TIME_CONST, static_cast<const char *>(text));
}

}  // namespace

const int32_t mtod[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
const int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int32_t month_days_rn[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int32_t (&day2md)[365][2] = kDay2md.v;
const int32_t (&day2md_rn)[366][2] = kDay2mdRn.v;

// Contract: exact for every count at or above -40896192 days (about year
// -110000); the types' ranges lie well inside. Only a year above 9999 fails
// (608 with the value as %5d-%02d-%02d): the value stays valid, its fields
// cannot be shown.
void date2tm(int32_t days, tagDateTime *tm) {
  if (days < 10 - kEpochDays) count_out_of_reach(days);
  const int64_t abs_days = static_cast<int64_t>(days) + kEpochDays;
  // The same split by years that begin on 1 March (the leap day last), so
  // that month and day follow from the day of such a year by one division;
  // counted from 0000-03-01 moved back 280 cycles of 400 years, which keeps
  // every count the check above lets through positive in 32 bits.
  const uint32_t z = static_cast<uint32_t>(static_cast<int64_t>(days) + 719468 + 280 * 146097);
  const uint32_t cycle = z / 146097;
  const uint32_t doc = z - cycle * 146097;                                     // day of the cycle
  const uint32_t yoc = (doc - doc / 1460 + doc / 36524 - doc / 146096) / 365;  // year of the cycle
  const uint32_t doy = doc - (365 * yoc + yoc / 4 - yoc / 100);                // day from 1 March
  const uint32_t mp = (5 * doy + 2) / 153;                                     // month from March
  tm->day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  tm->month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  tm->year = static_cast<int32_t>(yoc + cycle * 400) - 280 * 400 + (tm->month <= 2 ? 1 : 0);
  if (tm->year > 9999) {
    char text[48];
    std::snprintf(text, sizeof text, "%5d-%02d-%02d", tm->year, tm->month, tm->day);
    zp_raise(ZP_ERROR, ERR_TIME_CONST, static_cast<const char *>(text));
  }
  tm->weekday = static_cast<int32_t>(static_cast<uint32_t>(abs_days) % 7);
  tm->secs = 0;
  tm->usec = 0;
}

void dt2tm(int64_t usecs, tagDateTime *tm) {
  if (usecs < 10 * kUsPerDay - kEpochUs || usecs > INT64_MAX - kEpochUs) count_out_of_reach(usecs);
  const int64_t w = usecs + kEpochUs;
  tm->usec = static_cast<int32_t>(w % 1000000);
  const int64_t s = w / 1000000;
  const int64_t days = s / 86400;
  tm->secs = static_cast<int32_t>(s % 86400);
  int64_t c = 0, d = 0;
  const bool leap = split_days(days - 10, days, c, d);
  set_month_day(c, d, leap, tm);
  tm->yday = static_cast<int32_t>(d + 1);
  tm->weekday = static_cast<int32_t>(static_cast<uint32_t>(days) % 7);
  if (tm->year > 9999) {
    char text[64];
    std::snprintf(text, sizeof text, "%5d-%02d-%02d %02d:%02d:%02d.%03d", tm->year, tm->month, tm->day,
                  tm->secs / 3600, tm->secs % 3600 / 60, tm->secs % 60, tm->usec / 1000);
    zp_raise(ZP_ERROR, ERR_TIME_CONST, static_cast<const char *>(text));
  }
}

int32_t tm2date(const tagDateTime *tm) {
  const int32_t c = tm->year + kShift;
  const int32_t i = mtod[dt_is_leap(tm->year) ? 1 : 0][tm->month - 1] + tm->day - 1;
  return 365 * c + i + (c - 1) / 4 - (c - 1) / 100 + (c - 1) / 400 - static_cast<int32_t>(kEpochDays);
}

int64_t tm2dt(const tagDateTime *tm) {
  const int64_t days = tm2date(tm);
  return (days * 86400 + tm->secs) * 1000000 + tm->usec;
}

int64_t dt_now_local_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
}
