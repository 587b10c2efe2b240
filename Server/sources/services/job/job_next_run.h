// Next run times of calendar strings, on the server clock (seconds since
// 1970-01-01 shifted by the server's time zone), and the clock itself,
// which tests may replace.
#pragma once

#include <cstdint>

#include "services/job/job_sched_str.h"

// A run time that never comes.
constexpr int64_t JOB_NEVER = INT64_MAX;

// The server clock in microseconds; tests set their own function.
extern int64_t (*job_clock_us)();
inline int64_t job_now_us() { return job_clock_us(); }
inline int64_t job_now_sec() { return job_now_us() / 1000000; }

// The next run time (seconds) after from under s, never before the clock:
// from + 1 when from is not in the past, else now. JOB_NEVER for FREQ=ONCE,
// for an empty schedule and for a schedule that no date satisfies in the
// next periods searched.
int64_t compute_next_runtime(int64_t from, const JobSchedule *s);

// The next run of a calendar string from from_us (µs), in whole seconds as
// µs; parse errors raise; JOB_NEVER when it never runs again.
int64_t get_next_schd_time(const char *text, int64_t from_us);
