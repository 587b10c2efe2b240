// The job scheduler against a plain timer, over the wire on a server of its
// own (a new system in a temporary directory):
// - jitter: a FREQ=SECONDLY;INTERVAL=1; job inserting a row, with 999
//   FREQ=HOURLY jobs queued beside it; each run's start (LAST_RUN_T, read
//   by polling SYS_JOBS) minus its due second, against a thread of this
//   process that sleeps with clock_nanosleep to each whole second and
//   records how late it woke (p50, p99 and max of both, in microseconds);
// - 100 jobs every second: each job's LAST_RUN_T is polled, and the number
//   of seconds in which a job's run did not start is counted (missed runs);
// - load_jobs at boot: the start of the server with 1,000 enabled jobs
//   beside its start with none (milliseconds; the difference is the load).
// ZP_BENCH_JOB_SECS sets the seconds of the first two cases (120 and 60 by
// default are the figures of record; a shorter run gives a rougher view).
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Run by hand; never by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench_jobs_1234";

int bench_secs(int dflt) {
  const char *e = std::getenv("ZP_BENCH_JOB_SECS");
  int v = e ? std::atoi(e) : 0;
  return v > 0 ? v : dflt;
}

bool exec(ZcConn *c, const std::string &sql, ZcReply *r = nullptr) {
  ZcReply own;
  ZcReply *rep = r ? r : &own;
  *rep = ZcReply{};
  bool ok = zc_query(c, sql, rep) && !rep->failed;
  if (!ok) std::fprintf(stderr, "failed: %s: %s\n", sql.substr(0, 60).c_str(), rep->error.c_str());
  return ok;
}

std::string create_sql(const std::string &name, const std::string &action, const std::string &cal) {
  return "CALL ZP_JOB.CREATE_JOB('" + name + "', 'PLSQL_COMMAND', '" + action +
         "', 0, TIMESTAMP '2020-01-01 00:00:00', '" + cal + "', NULL, NULL, TRUE, FALSE, NULL)";
}

// Microseconds since 1970 of a DATETIME text "YYYY-MM-DD HH:MI:SS[.fff...]".
long long micros_of(const std::string &t) {
  std::tm tm{};
  if (t.size() < 19) return 0;
  tm.tm_year = std::atoi(t.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = std::atoi(t.substr(5, 2).c_str()) - 1;
  tm.tm_mday = std::atoi(t.substr(8, 2).c_str());
  tm.tm_hour = std::atoi(t.substr(11, 2).c_str());
  tm.tm_min = std::atoi(t.substr(14, 2).c_str());
  tm.tm_sec = std::atoi(t.substr(17, 2).c_str());
  long long us = static_cast<long long>(timegm(&tm)) * 1000000;
  if (t.size() > 20 && t[19] == '.') {
    std::string f = t.substr(20, 6);
    while (f.size() < 6) f += '0';
    us += std::atoll(f.c_str());
  }
  return us;
}

// LAST_RUN_T of the named jobs in microseconds.
std::map<std::string, long long> last_runs(ZcConn *c, const std::string &where) {
  std::map<std::string, long long> out;
  ZcReply r;
  if (!exec(c, "SELECT JOB_NAME, LAST_RUN_T FROM SYS_JOBS WHERE " + where, &r) || r.sets.empty()) return out;
  for (auto &row : r.sets[0].rows)
    out[zc_value_text(r.sets[0].cols[0].type_id, row[0])] = micros_of(zc_value_text(r.sets[0].cols[1].type_id, row[1]));
  return out;
}

long long pct(std::vector<long long> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Wakes at each whole second of the real-time clock and records how late.
void timer_thread(int secs, std::vector<long long> *late) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  for (int i = 0; i < secs; i++) {
    struct timespec due{ts.tv_sec + 1 + i, 0};
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &due, nullptr);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    late->push_back((now.tv_sec - due.tv_sec) * 1000000LL + (now.tv_nsec - due.tv_nsec) / 1000);
  }
}

bool start(zp_env::ZeptServer *s, ZcConn *c, const std::string &tag) {
  if (!s->start(tag, kPassword, zp_env::kSmallSystem)) return false;
  return zc_connect(c, zp_env::admin_login(*s, kPassword));
}

void BM_JobJitter(benchmark::State &state) {
  for (auto _ : state) {
    zp_env::ZeptServer s;
    ZcConn c;
    if (!start(&s, &c, "jobs_jitter")) {
      state.SkipWithError("server start failed");
      return;
    }
    exec(&c, "CREATE TABLE jr (n INT)");
    for (int i = 0; i < 999; i++) exec(&c, create_sql("H" + std::to_string(i), "SELECT 1", "FREQ=HOURLY;"));
    const int secs = bench_secs(120);
    std::vector<long long> timer_late;
    std::thread timer(timer_thread, secs, &timer_late);
    exec(&c, create_sql("JIT", "INSERT INTO jr VALUES (1)", "FREQ=SECONDLY;INTERVAL=1;"));
    std::vector<long long> job_late;
    long long seen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    while (std::chrono::steady_clock::now() < end) {
      auto m = last_runs(&c, "JOB_NAME = 'JIT'");
      long long v = m.count("JIT") ? m["JIT"] : 0;
      if (v > 0 && v != seen) {
        seen = v;
        job_late.push_back(v % 1000000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timer.join();
    state.counters["runs"] = static_cast<double>(job_late.size());
    state.counters["job_p50_us"] = static_cast<double>(pct(job_late, 0.50));
    state.counters["job_p99_us"] = static_cast<double>(pct(job_late, 0.99));
    state.counters["job_max_us"] = static_cast<double>(pct(job_late, 1.0));
    state.counters["timer_p50_us"] = static_cast<double>(pct(timer_late, 0.50));
    state.counters["timer_p99_us"] = static_cast<double>(pct(timer_late, 0.99));
    state.counters["timer_max_us"] = static_cast<double>(pct(timer_late, 1.0));
    zc_close(&c);
  }
}
BENCHMARK(BM_JobJitter)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Jobs100(benchmark::State &state) {
  for (auto _ : state) {
    zp_env::ZeptServer s;
    ZcConn c;
    if (!start(&s, &c, "jobs_100")) {
      state.SkipWithError("server start failed");
      return;
    }
    exec(&c, "CREATE TABLE j100 (n INT)");
    for (int i = 0; i < 100; i++)
      exec(&c, create_sql("E" + std::to_string(i), "INSERT INTO j100 VALUES (" + std::to_string(i) + ")",
                          "FREQ=SECONDLY;INTERVAL=1;"));
    const int secs = bench_secs(60);
    std::map<std::string, std::vector<long long>> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    while (std::chrono::steady_clock::now() < end) {
      for (auto &kv : last_runs(&c, "JOB_NAME LIKE 'E%'")) {
        auto &v = seen[kv.first];
        if (kv.second > 0 && (v.empty() || v.back() != kv.second)) v.push_back(kv.second);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A job's consecutive starts one second apart; a larger step is a missed run.
    long long missed = 0, runs = 0;
    for (auto &kv : seen) {
      runs += static_cast<long long>(kv.second.size());
      for (size_t i = 1; i < kv.second.size(); i++) {
        long long step = kv.second[i] / 1000000 - kv.second[i - 1] / 1000000;
        if (step > 1) missed += step - 1;
      }
    }
    state.counters["jobs"] = static_cast<double>(seen.size());
    state.counters["runs_seen"] = static_cast<double>(runs);
    state.counters["missed_runs"] = static_cast<double>(missed);
    zc_close(&c);
  }
}
BENCHMARK(BM_Jobs100)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LoadJobsAtBoot(benchmark::State &state) {
  for (auto _ : state) {
    zp_env::ZeptServer s;
    ZcConn c;
    if (!start(&s, &c, "jobs_load")) {
      state.SkipWithError("server start failed");
      return;
    }
    zc_close(&c);
    auto t0 = std::chrono::steady_clock::now();
    s.restart(kPassword, zp_env::kSmallSystem);
    const double empty_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!zc_connect(&c, zp_env::admin_login(s, kPassword))) {
      state.SkipWithError("reconnect failed");
      return;
    }
    for (int i = 0; i < 1000; i++) exec(&c, create_sql("L" + std::to_string(i), "SELECT 1", "FREQ=HOURLY;"));
    zc_close(&c);
    t0 = std::chrono::steady_clock::now();
    s.restart(kPassword, zp_env::kSmallSystem);
    const double full_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["restart_0_jobs_ms"] = empty_ms;
    state.counters["restart_1000_jobs_ms"] = full_ms;
    state.counters["load_ms"] = full_ms - empty_ms;
  }
}
BENCHMARK(BM_LoadJobsAtBoot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
