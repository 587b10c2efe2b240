// Calendar strings and next run times of jobs: one table of strings with
// the error each raises or the lists it gives, then next run times on a
// clock the test sets, against dates worked out with the C library's
// timegm (an independent calendar).
#include <ctime>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "parser/keywords.h"
#include "services/job/job_next_run.h"
#include "services/job/job_sched_str.h"
#include "zp_raised.h"

namespace job_sched_test {

using zp_test::raised;

int64_t g_now_us = 0;
int64_t fixed_clock() { return g_now_us; }

// Seconds of a calendar date and time on the server clock.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t));
}

class JobSched : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_lexer_keyword();
    job_clock_us = fixed_clock;
  }
  void TearDown() override { free_all(); }
  std::vector<JobSchedule> held;
  void free_all() {
    for (auto &s : held) job_sched_free(&s);
    held.clear();
  }
  // Parses with lists kept; the error number, 0 when it parsed.
  int parse(const std::string &text, JobSchedule *out) {
    *out = JobSchedule{};
    int e = raised([&] { parse_job_sched_str(curr_mem(), text.c_str(), out); });
    held.push_back(*out);
    return e;
  }
  int64_t next(const std::string &text, int64_t from, int64_t now) {
    g_now_us = now * 1000000;
    JobSchedule s;
    EXPECT_EQ(parse(text, &s), 0) << text;
    return compute_next_runtime(from, &s);
  }
};

std::vector<int> items(const JobList &l) { return std::vector<int>(l.v, l.v + l.n); }

TEST_F(JobSched, ParserTable) {
  struct Case {
    const char *text;
    int err;
  };
  const Case cases[] = {
      {"FREQ=SECONDLY;INTERVAL=10;", 0},
      {"freq=daily;byhour=3;", 0},
      {"FREQ=DAILY", 1088},
      {"FREQ=DAILY;INTERVAL=2", 1088},
      {"FREQ=DAILY;;BYHOUR=3;", 0},
      {"FREQ=FORTNIGHTLY;", 1088},
      {"INTERVAL=1;FREQ=DAILY;", 1088},
      {"FREQ=DAILY;NOSUCH=1;", 1088},
      {"", 1088},
      {"FREQ=DAILY;INTERVAL=999;", 0},
      {"FREQ=DAILY;INTERVAL=1000;", 1089},
      {"FREQ=DAILY;INTERVAL=-1;", 1088},
      {"FREQ=DAILY;PERIODS=1000;", 1092},
      {"FREQ=DAILY;BYMONTH=1;", 1111},
      {"FREQ=YEARLY;BYMONTH=13;", 1093},
      {"FREQ=YEARLY;BYMONTH=Smarch;", 1093},
      {"FREQ=YEARLY;BYMONTH=1 2;", 1088},
      {"FREQ=MONTHLY;BYWEEKNO=6;", 1090},
      {"FREQ=YEARLY;BYWEEKNO=54;", 1090},
      {"FREQ=YEARLY;BYWEEKNO=6;BYMONTH=2;", 1090},
      {"FREQ=YEARLY;BYMONTH=2;BYWEEKNO=6;", 0},
      {"FREQ=YEARLY;BYDAY=2 Monday;", 1111},
      {"FREQ=WEEKLY;BYDAY=0 Monday;", 1111},
      {"FREQ=MONTHLY;BYDAY=54 Monday;", 1111},
      {"FREQ=MONTHLY;BYDAY=Funday;", 1096},
      {"FREQ=MONTHLY;BYDAY=2 3;", 1096},
      {"FREQ=DAILY;BYDAY=Monday;", 1111},
      {"FREQ=MONTHLY;BYMONTHDAY=32;", 1095},
      {"FREQ=MONTHLY;BYMONTHDAY=-31;", 0},
      {"FREQ=HOURLY;BYHOUR=24;", 0},
      {"FREQ=HOURLY;BYHOUR=25;", 1097},
      {"FREQ=HOURLY;BYMINUTE=60;", 1098},
      {"FREQ=HOURLY;BYSECOND=60;", 1099},
      {"FREQ=HOURLY;BYSETPOS=101;", 1100},
      {"FREQ=HOURLY;BYPERIOD=60;", 1101},
      {"FREQ=YEARLY;BYYEARDAY=367;", 1091},
      {"FREQ=YEARLY;BYDATE=367;", 1094},
      {"FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1;", 1110},
      {"FREQ=YEARLY;BYDAY=Mon;BYWEEKNO=2;", 1110},
      {"FREQ=YEARLY;BYWEEKNO=2;BYDAY=Mon;", 0},
      {"FREQ=ONCE;", 0},
  };
  for (const Case &c : cases) {
    JobSchedule s;
    EXPECT_EQ(parse(c.text, &s), c.err) << c.text;
    // The validator (no context) agrees and keeps no lists.
    JobSchedule v{};
    EXPECT_EQ(raised([&] { parse_job_sched_str(nullptr, c.text, &v); }), c.err) << c.text;
    EXPECT_EQ(v.by_hour.n + v.by_month.n + v.by_day.n, 0) << c.text;
  }
}

TEST_F(JobSched, ParsedFields) {
  JobSchedule s;
  ASSERT_EQ(parse("FREQ=SECONDLY;INTERVAL=10;", &s), 0);
  EXPECT_EQ(s.freq, JOB_FREQ_SECONDLY);
  EXPECT_EQ(s.interval, 10);
  ASSERT_EQ(parse("FREQ=DAILY;INTERVAL=0;", &s), 0);
  EXPECT_EQ(s.interval, 1);
  ASSERT_EQ(parse("FREQ=YEARLY;BYMONTH=Dec,jan,\"7\";", &s), 0);
  EXPECT_EQ(items(s.by_month), (std::vector<int>{12, 1, 7}));
  ASSERT_EQ(parse("FREQ=MONTHLY;BYDAY=-1 Friday,Sun,-Tue;", &s), 0);
  EXPECT_EQ(items(s.by_day), (std::vector<int>{-65536 + 5, 65536 + 0, 65536 + 2}));
  ASSERT_EQ(parse("FREQ=MONTHLY;BYMONTHDAY=-31,2,2;", &s), 0);
  EXPECT_EQ(items(s.by_month_day), (std::vector<int>{-31, 2, 2}));
  // A clause given twice: the later list replaces the earlier.
  ASSERT_EQ(parse("FREQ=DAILY;BYHOUR=1,2;BYHOUR=5;", &s), 0);
  EXPECT_EQ(items(s.by_hour), (std::vector<int>{5}));
  // Null context: frequency, interval and periods only.
  JobSchedule v{};
  parse_job_sched_str(nullptr, "FREQ=DAILY;INTERVAL=3;PERIODS=4;BYHOUR=9;", &v);
  EXPECT_EQ(v.freq, JOB_FREQ_DAILY);
  EXPECT_EQ(v.interval, 3);
  EXPECT_EQ(v.periods, 4);
  EXPECT_EQ(v.by_hour.n, 0);
  EXPECT_EQ(v.by_hour.v, nullptr);
}

// Every day of a leap year fits a list; one item more is refused, and
// nothing is written past the parser's scratch area (the sanitizer build
// sees an overrun).
TEST_F(JobSched, LongLists) {
  std::string t = "FREQ=YEARLY;BYYEARDAY=";
  for (int i = 1; i <= 366; i++) t += (i > 1 ? "," : "") + std::to_string(i);
  JobSchedule s;
  ASSERT_EQ(parse(t + ";", &s), 0);
  EXPECT_EQ(s.by_year_day.n, 366);
  EXPECT_EQ(s.by_year_day.v[365], 366);
  EXPECT_EQ(parse(t + ",1;", &s), 1088);
  JobSchedule v{};
  EXPECT_EQ(raised([&] { parse_job_sched_str(nullptr, (t + ",1,2,3;").c_str(), &v); }), 1088);
}

TEST_F(JobSched, NextRun) {
  const int64_t now = at(2023, 6, 14, 12, 0, 0);  // a Wednesday
  struct Case {
    const char *text;
    int64_t from, want;
  };
  const Case cases[] = {
      {"FREQ=SECONDLY;INTERVAL=10;", now - 25, now + 5},
      {"FREQ=SECONDLY;INTERVAL=10;", now + 100, now + 110},
      {"FREQ=SECONDLY;INTERVAL=10;", now - 20, now},
      {"FREQ=DAILY;", at(2023, 6, 1), at(2023, 6, 15)},
      {"FREQ=DAILY;BYHOUR=9,18;", now, at(2023, 6, 14, 18)},
      {"FREQ=DAILY;INTERVAL=2;", at(2023, 6, 1), at(2023, 6, 15)},
      {"FREQ=DAILY;INTERVAL=2;", at(2023, 6, 2), at(2023, 6, 16)},
      {"FREQ=MINUTELY;BYSECOND=30,10;", at(2023, 6, 14, 12, 0, 5), at(2023, 6, 14, 12, 0, 30)},
      {"FREQ=HOURLY;BYHOUR=3;", now + 600, at(2023, 6, 14, 13)},
      {"FREQ=WEEKLY;", now, at(2023, 6, 18)},
      {"FREQ=WEEKLY;BYDAY=Mon,Fri;", now, at(2023, 6, 16)},
      {"FREQ=MONTHLY;BYMONTHDAY=-1;", now, at(2023, 6, 30)},
      {"FREQ=MONTHLY;BYDAY=-1 Fri;", now, at(2023, 6, 30)},
      {"FREQ=MONTHLY;BYDAY=2 Tue;", now, at(2023, 7, 11)},
      {"FREQ=MONTHLY;BYMONTHDAY=14;BYHOUR=9;", now, at(2023, 7, 14, 9)},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;", at(2023, 3, 1), at(2024, 2, 29)},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;", now, JOB_NEVER},
      {"FREQ=YEARLY;BYYEARDAY=366;", now, at(2024, 12, 31)},
      {"FREQ=ONCE;", now, JOB_NEVER},
  };
  for (const Case &c : cases) EXPECT_EQ(next(c.text, c.from, now), c.want) << c.text;
  // 19:00: the next day's 09:00.
  EXPECT_EQ(next("FREQ=DAILY;BYHOUR=9,18;", at(2023, 6, 14, 19), at(2023, 6, 14, 19)), at(2023, 6, 15, 9));
  // The next 1 January is a Monday: the year's last Monday, not 1 January.
  const int64_t n17 = at(2017, 3, 1);
  EXPECT_EQ(next("FREQ=YEARLY;BYDAY=-1 Mon;", n17, n17), at(2017, 12, 25));
  // A fifth Friday missing from the months examined first is found later.
  const int64_t n24 = at(2024, 4, 1);
  EXPECT_EQ(next("FREQ=MONTHLY;BYDAY=5 Fri;", n24, n24), at(2024, 5, 31));
}

// The wrapper rounds to whole seconds and gives never for ONCE.
TEST_F(JobSched, NextScheduleTime) {
  g_now_us = at(2023, 6, 14, 12) * 1000000 + 123456;
  EXPECT_EQ(get_next_schd_time("FREQ=SECONDLY;INTERVAL=10;", g_now_us - 25000000), (at(2023, 6, 14, 12) + 5) * 1000000);
  EXPECT_EQ(get_next_schd_time("FREQ=ONCE;", g_now_us), JOB_NEVER);
  EXPECT_EQ(raised([] { get_next_schd_time("FREQ=DAILY", 0); }), 1088);
}

}  // namespace job_sched_test
