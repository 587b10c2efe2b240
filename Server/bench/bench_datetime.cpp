// Date-time text and calendar speed against the C and C++ libraries, side
// by side in one run: parsing date-time texts by mask against strptime,
// formatting against strftime, and splitting day counts into calendar
// fields against std::chrono::year_month_day.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_text.h"

namespace {

constexpr int kValues = 4096;
constexpr const char *kMask = "YYYY-MM-DD HH24:MI:SS";
constexpr const char *kStrfFormat = "%Y-%m-%d %H:%M:%S";

// Day counts of 1900 to 2100 and seconds of the day, fixed seed.
const std::vector<int32_t> &days() {
  static const std::vector<int32_t> v = [] {
    std::mt19937 rng(59);
    std::uniform_int_distribution<int32_t> d(-25567, 47482);
    std::vector<int32_t> out(kValues);
    for (int32_t &x : out) x = d(rng);
    return out;
  }();
  return v;
}
const std::vector<int32_t> &seconds() {
  static const std::vector<int32_t> v = [] {
    std::mt19937 rng(60);
    std::uniform_int_distribution<int32_t> s(0, 86399);
    std::vector<int32_t> out(kValues);
    for (int32_t &x : out) x = s(rng);
    return out;
  }();
  return v;
}

const std::vector<tagDateTime> &fields() {
  static const std::vector<tagDateTime> v = [] {
    std::vector<tagDateTime> out(kValues);
    for (int i = 0; i < kValues; i++) {
      dt2tm(static_cast<int64_t>(days()[i]) * 86400000000LL + seconds()[i] * 1000000LL, &out[i]);
      out[i].zone = 0;
      out[i].has_zone = 0;
    }
    return out;
  }();
  return v;
}

std::tm to_c_tm(const tagDateTime &t) {
  std::tm c{};
  c.tm_year = t.year - 1900;
  c.tm_mon = t.month - 1;
  c.tm_mday = t.day;
  c.tm_hour = t.secs / 3600;
  c.tm_min = t.secs / 60 % 60;
  c.tm_sec = t.secs % 60;
  c.tm_wday = t.weekday;
  c.tm_yday = t.yday - 1;
  return c;
}

const std::vector<std::string> &texts() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const tagDateTime &t : fields()) {
      char buf[64];
      const std::tm c = to_c_tm(t);
      std::strftime(buf, sizeof buf, kStrfFormat, &c);
      out.emplace_back(buf);
    }
    return out;
  }();
  return v;
}

void BM_Str2tm(benchmark::State &state) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : state) {
    tagDateTime t;
    bool ok = str2tm(in[i].c_str(), kMask, -1, t);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Str2tm);

void BM_Strptime(benchmark::State &state) {
  const auto &in = texts();
  size_t i = 0;
  for (auto _ : state) {
    std::tm t{};
    const char *end = strptime(in[i].c_str(), kStrfFormat, &t);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Strptime);

void BM_Tm2str(benchmark::State &state) {
  const auto &in = fields();
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    tm2str(in[i], buf, sizeof buf, kMask);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Tm2str);

void BM_Strftime(benchmark::State &state) {
  std::vector<std::tm> in;
  for (const tagDateTime &t : fields()) in.push_back(to_c_tm(t));
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    size_t n = std::strftime(buf, sizeof buf, kStrfFormat, &in[i]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Strftime);

void BM_Date2tm(benchmark::State &state) {
  const auto &in = days();
  size_t i = 0;
  for (auto _ : state) {
    tagDateTime t;
    date2tm(in[i], &t);
    benchmark::DoNotOptimize(t);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_Date2tm);

// The same fields: year, month, day and weekday.
void BM_YearMonthDay(benchmark::State &state) {
  using namespace std::chrono;
  const auto &in = days();
  size_t i = 0;
  for (auto _ : state) {
    const sys_days sd{std::chrono::days{in[i]}};
    const year_month_day ymd{sd};
    const weekday wd{sd};
    int y = static_cast<int>(ymd.year());
    unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    unsigned w = wd.c_encoding();
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(w);
    i = (i + 1) % in.size();
  }
}
BENCHMARK(BM_YearMonthDay);

}  // namespace
