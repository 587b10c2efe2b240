// Date-time formatting and the shared calendar arithmetic.
#include "types/datetime/dt_format.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "types/datetime/dt_text.h"

const char *const week_days_zh[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
const char *const week_days1[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const month_name1[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

const char *const kDayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};


// Appends to a caller's buffer of fixed size; text that does not fit raises
// 387 with the mask (the part written so far stays, terminated).
class Out {
 public:
  Out(char *buf, size_t cap, const char *mask) : buf_(buf), cap_(cap), mask_(mask) {
    if (cap_ > 0) buf_[0] = 0;
  }
  void put(const char *s, size_t n) {
    if (len_ + n + 1 > cap_) zp_raise(ZP_ERROR, ERR_BAD_FORMAT, mask_ != nullptr ? mask_ : "");
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = 0;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  // v under "%lld" or "%0Nlld" (N one digit, the only forms used here),
  // written without the C library's formatter: the formatters run once per
  // value shown.
  void fmt(const char *f, long long v) {
    const int width = f[1] == '0' ? f[2] - '0' : 0;
    char tmp[24];
    size_t n = 0;
    const bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      tmp[sizeof tmp - 1 - n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    // The width counts the sign, as printf's does.
    while (static_cast<int>(n) < width - (neg ? 1 : 0)) tmp[sizeof tmp - 1 - n++] = '0';
    if (neg) tmp[sizeof tmp - 1 - n++] = '-';
    put(tmp + sizeof tmp - n, n);
  }
  size_t len() const { return len_; }

 private:
  char *buf_;
  size_t cap_;
  const char *mask_;
  size_t len_ = 0;
};

// The leading k digits of usec written as six digits (truncated).
void put_fraction(Out &o, int32_t usec, int k) {
  char six[6];
  uint32_t u = static_cast<uint32_t>(usec) % 1000000;
  for (int i = 5; i >= 0; i--, u /= 10) six[i] = static_cast<char>('0' + u % 10);
  o.put(six, static_cast<size_t>(k < 6 ? k : 6));
}

// The weekday name of "DAY" in the thread's character set (the database's,
// which the text values are held in).
void put_day_name(Out &o, int weekday) {
  const char *name = week_days_zh[weekday % 7];
  const CharSet *to = curr_thd() != nullptr ? curr_thd()->work_cset : nullptr;
  if (to == nullptr || to == &zp_charset_utf8_general_ci) {
    o.put(name);
    return;
  }
  char buf[32];
  int n = 0;
  const char *s = strconv(&zp_charset_utf8_general_ci, to, name, static_cast<int>(std::strlen(name)), buf,
                          static_cast<int>(sizeof buf), &n);
  if (n > 31) n = 31;
  o.put(s, static_cast<size_t>(n));
  if (s != buf && s != name) mc_free(const_cast<char *>(s));
}


int hour12(int h) { return h == 0 ? 12 : (h > 12 ? h - 12 : h); }

}  // namespace

// Contract: items come from next_tfmt and a code 0 ends the walk. The
// seconds elements share a state: a plain "SS" writes the second, a later
// one the first two fraction digits; a longer one writes the second, '.'
// and k - 2 fraction digits, or after a plain "SS" the first k; once the
// fraction is written further seconds elements write nothing. A year below
// 1 is written as 1 - year and " BC" follows the whole text.
void tm2str(const tagDateTime &tm, char *out, size_t cap, const char *mask) {
  if (mask == nullptr || *mask == 0) mask = def_timefmt;
  Out o(out, cap, mask);
  const int hour = tm.secs / 3600, minute = tm.secs / 60 % 60, second = tm.secs % 60;
  enum { kEmpty, kSeconds, kCombined } sec_state = kEmpty;
  bool bc = false;
  MaskWalk walk(mask);
  const char *sep = nullptr;
  for (int code; (code = walk.next(sep)) != TFMT_END;) {
    switch (code) {
      case TFMT_AM:
      case TFMT_PM:
        o.put(hour < 13 ? "AM" : "PM");
        break;
      case TFMT_DAY:
        put_day_name(o, tm.weekday);
        break;
      case TFMT_D:
        o.fmt("%lld", tm.weekday + 1);
        break;
      case TFMT_DD:
        o.fmt("%02lld", tm.day);
        break;
      case TFMT_DDD:
        o.fmt("%03lld", tm.day + mtod[dt_is_leap(tm.year) ? 1 : 0][tm.month - 1]);
        break;
      case TFMT_HH:
        o.fmt("%02lld", hour > 12 ? hour - 12 : hour);
        break;
      case TFMT_HH24:
        o.fmt("%02lld", hour);
        break;
      case TFMT_J: {
        const int64_t y = tm.year;
        o.fmt("%lld", (tm.day - 1) + mtod[dt_is_leap(y) ? 1 : 0][tm.month - 1] + (y - 1) * 365 + 1721426 + (y - 1) / 400 +
                          (y - 1) / 4 - (y - 1) / 100);
        break;
      }
      case TFMT_MI:
        o.fmt("%02lld", minute);
        break;
      case TFMT_MM:
        o.fmt("%02lld", tm.month);
        break;
      case TFMT_YY:
      case TFMT_YYY:
      case TFMT_YYYY: {
        int64_t y = tm.year;
        if (y < 1) {
          y = 1 - y;
          bc = true;
        }
        if (code == TFMT_YY) o.fmt("%02lld", y % 100);
        if (code == TFMT_YYY) o.fmt("%03lld", y % 1000);
        if (code == TFMT_YYYY) o.fmt("%04lld", y);
        break;
      }
      case TFMT_SEP:
        o.put(sep);
        break;
      case TFMT_AD:
      case TFMT_BC:
      case TFMT_DY:
      case TFMT_MON:
      case TFMT_MONTH:
        zp_raise(ZP_ERROR, ERR_BAD_FORMAT, walk.rest());
      default: {  // seconds elements, "SS" (k = 2) to "SSSSSSSS" (k = 8)
        const int k = code - TFMT_SS + 2;
        if (sec_state == kCombined) break;
        if (sec_state == kSeconds) {
          put_fraction(o, tm.usec, k);
          sec_state = kCombined;
          break;
        }
        o.fmt("%02lld", second);
        if (k == 2) {
          sec_state = kSeconds;
        } else {
          o.put(".");
          put_fraction(o, tm.usec, k - 2);
          sec_state = kCombined;
        }
        break;
      }
    }
  }
  if (bc) o.put(" BC");
}

void format_date(const tagDateTime &tm, char *out, size_t cap, const char *format) {
  Out o(out, cap, format);
  if (format == nullptr) return;
  const int hour = tm.secs / 3600, minute = tm.secs / 60 % 60, second = tm.secs % 60;
  unsigned wy = 0;
  for (const char *f = format; *f != 0; f++) {
    if (*f != '%') {
      o.put(f, 1);
      continue;
    }
    if (*++f == 0) break;
    switch (*f) {
      case 'a': o.put(kDayAbbr[tm.weekday % 7]); break;
      case 'b': o.put(kMonthAbbr[(tm.month + 11) % 12]); break;
      case 'c': o.fmt("%lld", tm.month); break;
      case 'D': {
        o.fmt("%lld", tm.day);
        o.put(tm.day == 1 ? "st" : tm.day == 2 ? "nd" : tm.day == 3 ? "rd" : "th");
        break;
      }
      case 'd': o.fmt("%02lld", tm.day); break;
      case 'e': o.fmt("%lld", tm.day); break;
      case 'f': o.fmt("%06lld", tm.usec); break;
      case 'H': o.fmt("%02lld", hour); break;
      case 'h':
      case 'I': o.fmt("%02lld", hour12(hour)); break;
      case 'i': o.fmt("%02lld", minute); break;
      case 'j': o.fmt("%03lld", tm.yday); break;
      case 'k': o.fmt("%lld", hour); break;
      case 'l': o.fmt("%lld", hour12(hour)); break;
      case 'M': o.put(month_name1[(tm.month + 11) % 12]); break;
      case 'm': o.fmt("%02lld", tm.month); break;
      case 'p': o.put(hour <= 12 ? "AM" : "PM"); break;
      case 'r': {
        char tmp[32];
        const int n = std::snprintf(tmp, sizeof tmp, "%02d:%02d:%02d %s", hour12(hour), minute, second,
                                    hour <= 12 ? "AM" : "PM");
        o.put(tmp, static_cast<size_t>(n));
        break;
      }
      case 'S':
      case 's': o.fmt("%02lld", second); break;
      case 'T': {
        char tmp[16];
        const int n = std::snprintf(tmp, sizeof tmp, "%02d:%02d:%02d", hour, minute, second);
        o.put(tmp, static_cast<size_t>(n));
        break;
      }
      case 'U': o.fmt("%02lld", week_of_year(tm, 4, &wy)); break;
      case 'u': o.fmt("%02lld", week_of_year(tm, 1, &wy)); break;
      case 'V': o.fmt("%02lld", week_of_year(tm, 6, &wy)); break;
      case 'v': o.fmt("%02lld", week_of_year(tm, 3, &wy)); break;
      case 'W': o.put(week_days1[tm.weekday % 7]); break;
      case 'w': o.fmt("%lld", tm.weekday); break;
      case 'X':
        week_of_year(tm, 6, &wy);
        o.fmt("%lld", wy);
        break;
      case 'x':
        week_of_year(tm, 3, &wy);
        o.fmt("%02lld", wy);
        break;
      case 'Y': o.fmt("%04lld", tm.year); break;
      case 'y': o.fmt("%02lld", tm.year % 100); break;
      default: o.put(f, 1); break;
    }
  }
}

bool check_dt_fmt(const char *mask) {
  if (mask == nullptr || *mask == 0) return false;
  tagDateTime tm{};
  dt2tm(dt_now_local_us(), &tm);
  // Room for any mask of the parameter's 128 bytes; the text must then fit
  // the 36 bytes a session keeps.
  char buf[4096];
  tm2str(tm, buf, sizeof buf, mask);
  const size_t n = std::strlen(buf);
  return n > 0 && n < 36;
}

int week_day(unsigned day_number, bool sunday_first) {
  return static_cast<int>((day_number + 5 + (sunday_first ? 1 : 0)) % 7);
}

int days_of_year(int year) { return dt_is_leap(year) ? 366 : 365; }

unsigned days_from_00(int year, int month, int day) {
  long long n = 365LL * year + 31LL * (month - 1) + day;
  unsigned y = static_cast<unsigned>(year);
  if (month > 2)
    n -= (4 * month + 23) / 10;
  else
    y -= 1;
  return static_cast<unsigned>(n + y / 4 - ((y / 100 + 1) * 3) / 4);
}

// Contract (flags as declared): the date's day number against the first
// day of its year and that day's weekday; early January days of a week that
// began in the year before belong to that year's last week (week year − 1)
// or to week 0; late December days may belong to week 1 of the next year.
unsigned week_of_year(const tagDateTime &tm, unsigned behaviour, unsigned *week_year) {
  const bool monday_first = (behaviour & WEEK_MONDAY_FIRST) != 0;
  bool week_year_flag = (behaviour & WEEK_YEAR) != 0;
  const bool first_weekday = (behaviour & WEEK_FIRST_WEEKDAY) != 0;
  const long long n = days_from_00(tm.year, tm.month, tm.day);
  long long f = days_from_00(tm.year, 1, 1);
  long long w = (f + 5 + (monday_first ? 0 : 1)) % 7;
  int year = tm.year;
  if (tm.month == 1 && tm.day <= 7 - w) {
    if (!week_year_flag && ((first_weekday && w != 0) || (!first_weekday && w >= 4))) {
      *week_year = static_cast<unsigned>(year);
      return 0;
    }
    week_year_flag = true;
    year--;
    const int dy = days_of_year(year);
    f -= dy;
    w = (w + 371 - dy) % 7;
  }
  long long d;
  if ((first_weekday && w != 0) || (!first_weekday && w >= 4))
    d = n - (f + 7 - w);
  else
    d = n - (f - w);
  if (week_year_flag && d >= 364) {
    const long long w2 = (w + days_of_year(year)) % 7;
    if ((!first_weekday && w2 < 4) || (first_weekday && w2 == 0)) {
      *week_year = static_cast<unsigned>(year + 1);
      return 1;
    }
  }
  *week_year = static_cast<unsigned>(year);
  return static_cast<unsigned>(d / 7 + 1);
}

unsigned calc_week_mode(unsigned mode) {
  unsigned flags = mode & 7;
  if ((flags & WEEK_MONDAY_FIRST) == 0) flags ^= WEEK_FIRST_WEEKDAY;
  return flags;
}

void make_date_from_days(tagDateTime &tm, unsigned n) {
  unsigned y = static_cast<unsigned>(static_cast<unsigned long long>(n) * 100 / 36525);
  unsigned r = n - 365 * y - (y - 1) / 4 + ((y - 1) / 100 + 1) * 3 / 4;
  while (r > static_cast<unsigned>(days_of_year(static_cast<int>(y)))) {
    r -= static_cast<unsigned>(days_of_year(static_cast<int>(y)));
    y++;
  }
  tm.year = static_cast<int32_t>(y);
  if (dt_is_leap(y) && r > 59) {
    r--;
    if (r == 59) {
      tm.month = 2;
      tm.day = 29;
      return;
    }
  }
  int m = 1;
  while (m < 12 && mtod[0][m] < static_cast<int32_t>(r)) m++;
  tm.month = m;
  tm.day = static_cast<int32_t>(r) - mtod[0][m - 1];
}

namespace {
int widen_year(int y) { return y < 70 ? y + 2000 : (y < 100 ? y + 1900 : y); }
}  // namespace

int ym_to_mon(int period) {
  const int month = period % 100;
  if (month < 1 || month > 12) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  return widen_year(period / 100) * 12 + month - 1;
}

int mon_to_ym(int months) { return widen_year(months / 12) * 100 + months % 12 + 1; }

int month_diff(const tagDateTime &from, const tagDateTime &to) {
  const int len = (dt_is_leap(to.year) ? month_days_rn : month_days)[to.month];
  const double a = (to.year * 12.0 + to.month) + static_cast<double>(to.day) / len;
  const double b = (from.year * 12.0 + from.month) + static_cast<double>(from.day) / len;
  return static_cast<int>(a - b);
}

int date2j(int y, int m, int d) {
  if (m > 2) {
    m += 1;
    y += 4800;
  } else {
    m += 13;
    y += 4799;
  }
  const int c = y / 100;
  return 365 * y - 32167 + y / 4 - c + c / 4 + (7834 * m) / 256 + d;
}

int j2day(int j) {
  int d = (j + 1) % 7;
  return d < 0 ? d + 7 : d;
}

namespace {

// The Julian day of the Monday that starts ISO week 1 of year y.
int iso_week1_start(int y) {
  const int d4 = date2j(y, 1, 4);
  return d4 - j2day(d4 - 1);
}

// ISO week and year of a date.
void iso_week_year(int y, int m, int d, int &week, int &year) {
  const int n = date2j(y, m, d);
  year = y;
  int start = iso_week1_start(y);
  if (n < start) {
    year = y - 1;
    start = iso_week1_start(y - 1);
  }
  week = (n - start) / 7 + 1;
  if (week >= 52) {
    const int next = iso_week1_start(year + 1);
    if (n >= next) {
      week = (n - next) / 7 + 1;
      year++;
    }
  }
}

// Gregorian date of a Julian day number: Julian day 2440588 is DATE 0,
// 1970-01-01.
void j2date(int jd, int *year, int *month, int *day) {
  tagDateTime tm{};
  date2tm(jd - 2440588, &tm);
  *year = tm.year;
  *month = tm.month;
  *day = tm.day;
}

}  // namespace

int date2isoweek(int year, int month, int day) {
  int w = 0, y = 0;
  iso_week_year(year, month, day, w, y);
  return w;
}

int date2isoyear(int year, int month, int day) {
  int w = 0, y = 0;
  iso_week_year(year, month, day, w, y);
  return y;
}

void isoweek2date(int week, int *year, int *month, int *day) {
  const int j = (week - 1) * 7 + iso_week1_start(*year);
  j2date(j, year, month, day);
}
