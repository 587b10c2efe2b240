// The current time in the date-time types; see sysinfo_func.h for the
// statement clock that CURRENT_TIMESTAMP and its kin read.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_type.h"
#include "types/system/sysinfo_func.h"
#include "types/zpvar.h"

namespace {

constexpr int64_t kUsPerSec = 1000000;

int64_t zone_us() { return static_cast<int64_t>(g_sys_timez) * kUsPerSec; }
int16_t zone_minutes() { return static_cast<int16_t>(g_sys_timez / 60); }

void set_datetime(ZPVar *r, int64_t local_us) {
  var_clear(r);
  dt_set(r, local_us);
}

void set_date(ZPVar *r, int64_t local_us) {
  var_clear(r);
  date_set(r, static_cast<int32_t>(dt_floor_div(local_us, DT_USECS_PER_DAY)));
}

void set_time(ZPVar *r, int64_t local_us) {
  var_clear(r);
  time_set(r, static_cast<int32_t>(dt_floor_mod(local_us, DT_USECS_PER_DAY) / 1000));
}

void set_zoned(ZPVar *r, int64_t utc_us) {
  var_clear(r);
  dtz_set(r, utc_us, zone_minutes());
}

// A begin time in whole local seconds as a DATETIME WITH TIME ZONE; NULL
// without an active transaction.
void set_trans_time(ZPVar *r, bool statement) {
  int64_t start = 0, cmd = 0;
  if (!sysinfo_calls.trans_times(&start, &cmd)) return var_set_null(r);
  set_zoned(r, ((statement ? cmd : start) - g_sys_timez) * kUsPerSec);
}

const char *const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The statement's instant in the server's zone.
void get_curr_datetime(SysFuncArgs *, ZPVar *r) { set_datetime(r, sysinfo_calls.stmt_clock_us()); }

void get_curr_date(SysFuncArgs *, ZPVar *r) { set_date(r, sysinfo_calls.stmt_clock_us()); }

void get_curr_time(SysFuncArgs *, ZPVar *r) { set_time(r, sysinfo_calls.stmt_clock_us()); }

// The statement's instant in UTC: local time less the configured zone's
// offset.
void get_utctimestamp(SysFuncArgs *, ZPVar *r) { set_datetime(r, sysinfo_calls.stmt_clock_us() - zone_us()); }

void get_utcdate(SysFuncArgs *, ZPVar *r) { set_date(r, sysinfo_calls.stmt_clock_us() - zone_us()); }

void get_utctime(SysFuncArgs *, ZPVar *r) { set_time(r, sysinfo_calls.stmt_clock_us() - zone_us()); }

// CLOCK_TIMESTAMP and SYSTIMESTAMP: the live clock, with the server's zone.
void get_curr_timestamp(SysFuncArgs *, ZPVar *r) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  set_zoned(r, static_cast<int64_t>(tv.tv_sec) * kUsPerSec + tv.tv_usec);
}

void get_trans_timestamp(SysFuncArgs *, ZPVar *r) { set_trans_time(r, false); }

void get_statement_timestamp(SysFuncArgs *, ZPVar *r) { set_trans_time(r, true); }

char *sysinfo::time_of_day_text(int64_t local_us, const char *zone) {
  tagDateTime tm{};
  dt2tm(local_us, &tm);
  const int zn = static_cast<int>(std::strlen(zone));
  char *up = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(zn) + 1));
  // Zone texts are ASCII (GMT+hh:mm and the zone names); other bytes stay.
  for (int i = 0; i <= zn; i++) up[i] = (zone[i] >= 'a' && zone[i] <= 'z') ? static_cast<char>(zone[i] - 32) : zone[i];
  const char *fmt = "%s %s %02d %02d:%02d:%02d.%06d %04d %s";
  const int h = tm.secs / 3600, m = tm.secs / 60 % 60, s = tm.secs % 60;
  const char *wd = kWeekdays[tm.weekday % 7], *mon = kMonths[(tm.month + 11) % 12];
  const int n = std::snprintf(nullptr, 0, fmt, wd, mon, tm.day, h, m, s, tm.usec, tm.year, up);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::snprintf(text, static_cast<size_t>(n) + 1, fmt, wd, mon, tm.day, h, m, s, tm.usec, tm.year, up);
  mc_free(up);
  return text;
}

// TIMEOFDAY: the live clock as text, in a buffer sized to the text.
void time_of_day(SysFuncArgs *, ZPVar *r) {
  char *text = sysinfo::time_of_day_text(dt_now_local_us(), def_timezone != nullptr ? def_timezone : "");
  sysinfo::set_text(r, text, static_cast<int>(std::strlen(text)));
  mc_free(text);
}
