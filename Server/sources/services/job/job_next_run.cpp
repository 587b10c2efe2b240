// The next-run computation: a grid of units or periods counted from the
// job's own start, then the hours, minutes and seconds of the BY lists in
// the order written.
#include "services/job/job_next_run.h"

#include <sys/time.h>

#include <algorithm>
#include <vector>

#include "frame/memctx.h"
#include "frame/params.h"

namespace {

int64_t server_clock_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
}

// Floor division for b > 0: the quotient goes down, not toward zero, so days, weeks and months
// before 1970 keep full-width units. fdiv(-1, 86400) is -1 where plain division gives 0.
int64_t fdiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Day numbers (days since 1970-01-01) of proleptic Gregorian dates and back.
int64_t days_of(int64_t y, int m, int d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at a year's end, where it shifts no month start.
  y -= m <= 2;
  const int64_t era = fdiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void date_of(int64_t z, int64_t *y, int *m) {
  z += 719468;
  const int64_t era = fdiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int mm = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (mm <= 2);
  *m = mm;
}
// Weekday of a day: 0 Sunday .. 6 Saturday (1970-01-01 was a Thursday).
int wday_of(int64_t d) { return static_cast<int>(((d + 4) % 7 + 7) % 7); }
// Sunday-to-Saturday weeks numbered consecutively.
int64_t week_of(int64_t d) { return fdiv(d + 4, 7); }
int64_t sunday_of(int64_t w) { return w * 7 - 4; }
// Months numbered year * 12 + month - 1.
int64_t month_of(int64_t d) {
  int64_t y;
  int m;
  date_of(d, &y, &m);
  return y * 12 + m - 1;
}
// mn may run past a year's end, as callers pass month + 1: fdiv carries it, so December's number
// plus one gives 1 January of the next year.
int64_t first_of_month(int64_t mn) { return days_of(fdiv(mn, 12), static_cast<int>(mn - fdiv(mn, 12) * 12) + 1, 1); }

// Search over one schedule. The *_level methods narrow a day, hour or minute to its first fitting
// second not before bound and return 0 when it has none; the *_dates methods collect a period's
// days in dates, from which take moves the useful ones to cands. compute_next_runtime raises bound
// between rounds.
struct Search {
  const JobSchedule *s;
  int64_t bound;  // seconds
  std::vector<int64_t> cands;
  std::vector<int64_t> dates;

  // ---- time within a unit ----
  int64_t minute_level(int64_t M) const {
    if (s->by_second.n == 0) return M * 60 >= bound ? M * 60 : 0;
    for (int i = 0; i < s->by_second.n; i++)
      if (M * 60 + s->by_second.v[i] >= bound) return M * 60 + s->by_second.v[i];
    return 0;
  }
  int64_t hour_level(int64_t H) const {
    // The minute that holds bound is still tried, since a later second of it may do. With bound
    // 10:30:20, minute 30 and seconds 10 and 40, M equals b and minute_level gives 10:30:40.
    const int64_t b = fdiv(bound, 60);
    if (s->by_minute.n == 0) return H * 60 >= b ? minute_level(H * 60) : 0;
    for (int i = 0; i < s->by_minute.n; i++) {
      const int64_t M = H * 60 + s->by_minute.v[i];
      if (M < b) continue;
      if (int64_t r = minute_level(M)) return r;
    }
    return 0;
  }
  int64_t day_level(int64_t D) const {
    const int64_t b = fdiv(bound, 3600);
    if (s->by_hour.n == 0) return D * 24 >= b ? hour_level(D * 24) : 0;
    for (int i = 0; i < s->by_hour.n; i++) {
      const int64_t H = D * 24 + s->by_hour.v[i];
      if (H < b) continue;
      if (int64_t r = hour_level(H)) return r;
    }
    return 0;
  }
  int64_t unit_level(int freq, int64_t u) const {
    if (freq == JOB_FREQ_HOURLY) return hour_level(u);
    if (freq == JOB_FREQ_MINUTELY) return minute_level(u);
    return day_level(u);
  }

  // ---- dates of periods ----
  bool has_wday(int k) const {
    for (int i = 0; i < s->by_day.n; i++)
      if (job_day_wday(s->by_day.v[i]) == k) return true;
    return false;
  }
  void week_dates(int64_t w, int64_t lo, int64_t hi) {
    const int64_t sun = sunday_of(w);
    if (s->by_day.n == 0) {
      if (sun >= lo && sun <= hi) dates.push_back(sun);
      return;
    }
    for (int k = 0; k < 7; k++)
      if (has_wday(k) && sun + k >= lo && sun + k <= hi) dates.push_back(sun + k);
  }
  void month_dates(int64_t F, int64_t L) {
    if (s->by_month_day.n) {
      for (int i = 0; i < s->by_month_day.n; i++) {
        const int v = s->by_month_day.v[i];
        // Days the month lacks are dropped, not moved: 31 in a 30-day month lies past L. Negative
        // values count from the end, so -1 is L itself.
        if (v > 0 && F + v - 1 <= L) dates.push_back(F + v - 1);
        if (v < 0 && L + 1 + v >= F) dates.push_back(L + 1 + v);
      }
    } else if (s->by_week_no.n) {
      for (int i = 0; i < s->by_week_no.n; i++) week_dates(week_of(F) + s->by_week_no.v[i] - 1, F, L);
    } else if (s->by_day.n) {
      for (int i = 0; i < s->by_day.n; i++) {
        const int n = job_day_ord(s->by_day.v[i]), k = job_day_wday(s->by_day.v[i]);
        if (n > 0) {
          // Distance to the first weekday k, then whole weeks. If the 1st is a Wednesday (3), k is
          // Monday (1) and n is 2, (1 - 3 + 7) % 7 = 5 gives the 6th, plus 7 the 13th. A missing
          // fifth weekday fails the test below.
          const int64_t d = F + (k - wday_of(F) + 7) % 7 + 7 * (n - 1);
          if (d <= L) dates.push_back(d);
        } else if (n < 0) {
          const int64_t d = L - (wday_of(L) - k + 7) % 7 - 7 * (-n - 1);
          if (d >= F) dates.push_back(d);
        }
      }
    } else {
      dates.push_back(F);
    }
  }
  void year_dates(int64_t y) {
    const int64_t J = days_of(y, 1, 1), N = days_of(y + 1, 1, 1);
    // BYDATE and BYYEARDAY both name days of the year (1 to 366).
    const JobList &yd = s->by_date.n ? s->by_date : s->by_year_day;
    if (yd.n) {
      for (int i = 0; i < yd.n; i++)
        if (J + yd.v[i] - 1 <= N - 1) dates.push_back(J + yd.v[i] - 1);
    } else if (s->by_month.n) {
      for (int i = 0; i < s->by_month.n; i++) {
        const int64_t mn = y * 12 + s->by_month.v[i] - 1;
        month_dates(first_of_month(mn), first_of_month(mn + 1) - 1);
      }
    } else if (s->by_week_no.n) {
      for (int i = 0; i < s->by_week_no.n; i++) week_dates(week_of(J) + s->by_week_no.v[i] - 1, J, N - 1);
    } else if (s->by_day.n) {
      for (int i = 0; i < s->by_day.n; i++) {
        const int n = job_day_ord(s->by_day.v[i]), k = job_day_wday(s->by_day.v[i]);
        if (n > 0) dates.push_back(J + (k - wday_of(J) + 7) % 7);
        if (n < 0) dates.push_back(N - 1 - (wday_of(N - 1) - k + 7) % 7);
      }
    } else {
      dates.push_back(J);
    }
  }
  // Keeps the two smallest dates of the period not before day_bound.
  void take(int64_t day_bound) {
    // Lists may be written in any order and name a day twice, hence the sort and the check for
    // repeats. Two days are enough: the first may be bound's own day with its hours gone, the
    // second is a later day.
    std::sort(dates.begin(), dates.end());
    int kept = 0;
    for (size_t i = 0; i < dates.size() && kept < 2; i++) {
      if (dates[i] < day_bound) continue;
      if (kept == 1 && dates[i] == cands.back()) continue;
      cands.push_back(dates[i]);
      kept++;
    }
    dates.clear();
  }
  void period(int freq, int64_t l) {
    if (freq == JOB_FREQ_MONTHLY) {
      month_dates(first_of_month(l), first_of_month(l + 1) - 1);
    } else if (freq == JOB_FREQ_WEEKLY) {
      week_dates(l, INT64_MIN, INT64_MAX);
    } else {
      year_dates(l);
    }
  }
  int64_t period_of(int freq, int64_t d) const {
    if (freq == JOB_FREQ_MONTHLY) return month_of(d);
    if (freq == JOB_FREQ_WEEKLY) return week_of(d);
    int64_t y;
    int m;
    date_of(d, &y, &m);
    return y;
  }
  // The candidate days; *last the last period examined.
  void candidates(int freq, int iv, int64_t day_from, int64_t day_bound, int64_t *last) {
    const int64_t p_from = period_of(freq, day_from), p_bound = period_of(freq, day_bound);
    // Rounds bound's period up to the grid that starts at from's period. With from in period 100,
    // iv 3 and bound in 107: 100 + 3 * 2 = 106 is short, so l becomes 109.
    int64_t l = p_from + iv * ((p_bound - p_from) / iv);
    if (l < p_bound) l += iv;
    period(freq, l);
    take(day_bound);
    *last = l;
    // One day found in bound's own period may have no hour left, so the following grid period is
    // examined too; past that period one day will do. Monthly schedules without a day go on to a
    // third period, others leave that to the caller's next round.
    if (cands.size() >= 2 || (l > p_bound && (freq != JOB_FREQ_MONTHLY || !cands.empty()))) return;
    period(freq, l + iv);
    take(day_bound);
    *last = l + iv;
    if (freq != JOB_FREQ_MONTHLY || !cands.empty()) return;
    period(freq, l + 2 * iv);
    take(day_bound);
    *last = l + 2 * iv;
  }
  int64_t first_day_after(int freq, int64_t l) const {
    if (freq == JOB_FREQ_MONTHLY) return first_of_month(l + 1);
    if (freq == JOB_FREQ_WEEKLY) return sunday_of(l + 1);
    return days_of(l + 1, 1, 1);
  }
};

// How many further rounds a schedule whose examined periods hold no run
// may search before it counts as never running again.
constexpr int kMaxRounds = 64;

}  // namespace

int64_t (*job_clock_us)() = server_clock_us;

// Contract: see the header. The result lies on the grid of units or
// periods counted from from's; where the periods examined hold no time
// (a missing 29 February, a fifth weekday), the search goes on from the
// next period, up to kMaxRounds times, before it gives JOB_NEVER.
int64_t compute_next_runtime(int64_t from, const JobSchedule *s) {
  const int64_t now = job_now_sec();
  if (s == nullptr || s->freq <= 0 || s->freq >= JOB_FREQ_ONCE) return JOB_NEVER;
  const int iv = s->interval > 0 ? s->interval : 1;
  // from itself is not a next run, hence from + 1; for a past from the clock sets the limit.
  // Either way bound is above from, so the grid divisions below round down.
  Search q{s, from >= now ? from + 1 : now, {}, {}};
  const int freq = s->freq;
  if (freq == JOB_FREQ_SECONDLY) {
    // With from 100, iv 7 and bound 120: 100 + 7 * 2 = 114 is too early, so 121 is returned.
    int64_t r = from + iv * ((q.bound - from) / iv);
    return r < q.bound ? r + iv : r;
  }
  for (int round = 0; round < kMaxRounds; round++) {
    if (freq == JOB_FREQ_DAILY || freq == JOB_FREQ_HOURLY || freq == JOB_FREQ_MINUTELY) {
      const int64_t U = freq == JOB_FREQ_DAILY ? 86400 : freq == JOB_FREQ_HOURLY ? 3600 : 60;
      const int64_t u_from = fdiv(from, U), u_bound = fdiv(q.bound, U);
      int64_t c = u_from + iv * ((u_bound - u_from) / iv);
      if (c < u_bound) c += iv;
      if (int64_t r = q.unit_level(freq, c)) return r;
      if (int64_t r = q.unit_level(freq, c + iv)) return r;
      q.bound = (c + iv + 1) * U;
      continue;
    }
    int64_t last = 0;
    q.cands.clear();
    q.candidates(freq, iv, fdiv(from, 86400), fdiv(q.bound, 86400), &last);
    if (!q.cands.empty()) {
      if (int64_t r = q.day_level(q.cands[0])) return r;
      if (q.cands.size() >= 2)
        if (int64_t r = q.day_level(q.cands[1])) return r;
      // The days found hold no hour still to come: search past them.
      q.bound = std::max(q.bound, (q.cands.back() + 1) * 86400);
      continue;
    }
    // No day in the periods examined, so the next round begins after them. For a yearly 29
    // February with bound in 2025 and iv 1, this round tries 2025 and 2026, bound becomes
    // 2027-01-01 and the next round finds 2028.
    q.bound = std::max(q.bound, q.first_day_after(freq, last) * 86400);
  }
  return JOB_NEVER;
}

int64_t get_next_schd_time(const char *text, int64_t from_us) {
  JobSchedule s{};
  MemCtx *ctx = curr_mem();
  // A parse that raises may leave lists already built in s, so they are freed on that path as
  // well.
  try {
    parse_job_sched_str(ctx, text, &s);
  } catch (...) {
    job_sched_free(&s);
    throw;
  }
  int64_t r = compute_next_runtime(from_us / 1000000, &s);
  job_sched_free(&s);
  // JOB_NEVER is INT64_MAX and would overflow if scaled to microseconds, so it is passed through
  // unscaled.
  return r == JOB_NEVER ? JOB_NEVER : r * 1000000;
}
