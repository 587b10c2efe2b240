// Calendar strings of jobs ("FREQ=DAILY;BYHOUR=9,18;"): the parsed record
// JobSchedule and its parser, which is also the validator.
#pragma once

#include <cstdint>

struct MemCtx;

// Frequency codes of JobSchedule::freq.
enum JobFreq {
  JOB_FREQ_NONE = 0,
  JOB_FREQ_YEARLY = 1,
  JOB_FREQ_MONTHLY = 2,
  JOB_FREQ_WEEKLY = 3,
  JOB_FREQ_DAILY = 4,
  JOB_FREQ_HOURLY = 5,
  JOB_FREQ_MINUTELY = 6,
  JOB_FREQ_SECONDLY = 7,
  JOB_FREQ_ONCE = 8,
};

// One BY list: its items in the order written (duplicates kept).
struct JobList {
  int32_t n;
  int32_t *v;
};

// A parsed calendar string; the caller zeroes it before parsing. The arrays
// come from the context given to the parser, which owns them.
struct JobSchedule {
  int32_t freq;
  int32_t interval;  // 1 when absent or 0
  int32_t periods;
  JobList by_month;
  JobList by_week_no;
  JobList by_year_day;
  JobList by_date;
  JobList by_month_day;  // negative: counted from the month's end
  JobList by_day;        // ordinal * 65536 + weekday (0 Sunday .. 6 Saturday)
  JobList by_hour;
  JobList by_minute;
  JobList by_second;
  JobList by_set_pos;
  JobList by_period;
};

// The most items one list holds: every day of a leap year.
constexpr int JOB_LIST_MAX = 366;

// The BYDAY item of an ordinal and a weekday, and its two halves.
inline int32_t job_day_item(int ord, int wday) { return ord * 65536 + wday; }
inline int job_day_wday(int32_t item) { return ((item % 65536) + 65536) % 65536; }
inline int job_day_ord(int32_t item) { return (item - job_day_wday(item)) / 65536; }

// Parses text into out (zeroed by the caller) and returns true; raises the
// first fault at level 3 (1088 syntax, 1089 to 1101 a value out of range,
// 1110 a BY clause conflicting with an earlier one, 1111 a clause or ordinal
// the frequency does not allow), out then partly filled. With ctx null only
// freq, interval and periods are set and every list stays empty, but all
// checks run. A null text is an empty string (1088).
bool parse_job_sched_str(MemCtx *ctx, const char *text, JobSchedule *out);

// Frees the schedule's arrays through their context and empties the lists.
void job_sched_free(JobSchedule *s);
