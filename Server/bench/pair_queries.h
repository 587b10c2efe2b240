// One query per case over a loaded table, on this server and on PostgreSQL
// 15 side by side (pair_env.h), each run ZP_BENCH_RUNS times (else the
// program's count, else 3; the program may have the two sides alternate):
// the rows per second of each (the table's rows / time of the query) by the
// wall time and by the CPU time of the serving processes (all threads of
// this server; all processes of the PostgreSQL instance, its backends and
// background writers, as pg_instance_cpu counts them) for the best and the
// median run, the ratios of this server's rows per second to PostgreSQL's,
// and both answers when their
// texts differ (a hint, not an error: the two write values differently). A
// query that a side answers with an error is left out, its error printed.
// A case that names the answer it expects (the first row's values joined by
// '|') fails on a side that answers anything else. ZP_BENCH_PERF names a
// file for perf profiles of this server's runs. A statement that starts
// with WITH, ANALYZE, UPDATE or BEGIN is sent as written, any other after
// SELECT.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pair_env.h"

namespace pair_queries {

struct Case {
  const char *label;
  const char *zept;  // this server's statement after SELECT (or a whole WITH query, ANALYZE or UPDATE)
  const char *pg;    // PostgreSQL's
  const char *expect = nullptr;  // the answer both sides must give, or null
};

// The runs of one query: [0] wall time, [1] CPU time of the serving
// process, one sample per run.
struct Result {
  bool have = false;
  std::vector<double> secs[2];
  std::string answer, failed;
  double best(int k) const { return secs[k].empty() ? 0 : *std::min_element(secs[k].begin(), secs[k].end()); }
  // The middle sample (the mean of the two middle ones for an even count).
  double median(int k) const {
    if (secs[k].empty()) return 0;
    std::vector<double> v = secs[k];
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// The CPU time used so far by all threads of a process, in seconds (the
// scheduler's nanosecond counts); 0 when it cannot be read.
inline double proc_cpu(long pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  double ns = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    double run = 0;
    if (f >> run) ns += run;
  }
  closedir(d);
  return ns / 1e9;
}

// A field of /proc/<pid>/stat (1-based as in proc(5), 3 being the state),
// or -1 when it cannot be read.
inline long long proc_stat_field(long pid, int field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  const size_t close = line.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string v;
  for (int i = 3; i <= field && rest >> v; ++i)
    if (i == field) return std::atoll(v.c_str());
  return -1;
}

// The CPU time used so far by a PostgreSQL instance, in seconds: the
// postmaster with the children it has reaped (the exited backends and
// autovacuum workers) and every live child (the backends, the WAL writer,
// the checkpointer, the background writer), as this server's figure counts
// all of its threads, its writers included. `postmaster` is the parent of
// a backend; 0 when it cannot be read.
inline double pg_instance_cpu(long postmaster) {
  const long long ticks = sysconf(_SC_CLK_TCK);
  double s = 0;
  for (int field = 14; field <= 17; ++field) {  // utime, stime, cutime, cstime
    const long long v = proc_stat_field(postmaster, field);
    if (v < 0) return 0;
    s += static_cast<double>(v) / static_cast<double>(ticks);
  }
  DIR *d = opendir("/proc");
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    const long pid = std::atol(e->d_name);
    if (pid > 0 && proc_stat_field(pid, 4) == postmaster) s += proc_cpu(pid);
  }
  closedir(d);
  return s;
}

// The runs of each query: ZP_BENCH_RUNS, else the program's own count
// (fallback), else 3.
inline int runs(int fallback = 0) {
  const char *e = std::getenv("ZP_BENCH_RUNS");
  const int v = e ? std::atoi(e) : 0;
  return v > 0 ? v : fallback > 0 ? fallback : 3;
}

// This server's start-up settings for a table of a million rows: a large
// buffer pool, no cap on the changes of one transaction and spaces sized
// for the load.
#define ZP_BIG_TABLE_SETTINGS                                                  \
  "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0," \
  "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128"
constexpr const char kBigTableSettings[] = ZP_BIG_TABLE_SETTINGS;

// What one program measures.
struct Config {
  const Case *cases;
  size_t case_num;
  long rows;                // rows each query reads
  const char *tag;          // this server's directory name
  const char *password;
  const char *zept_settings;
  const char *pg_options;
  const char *heading;      // heading of the case column
  // Makes and fills the table on one side; false with *why on a failure.
  bool (*load)(bool pg_side, std::string *why);
  int runs = 0;             // runs of each query when ZP_BENCH_RUNS is unset (0: 3)
  // Each case is one benchmark whose runs alternate the two sides (this
  // server first in even runs, PostgreSQL first in odd ones), so that a
  // change of the machine's load falls on both alike; otherwise all runs of
  // one side come before those of the other.
  bool alternate = false;
};

struct Bench {
  explicit Bench(const Config &s) : config(s), results(s.case_num) {}
  Config config;
  pair_env::Pair pair;
  bool side_ok[2] = {false, false};
  std::string side_why[2];
  std::vector<std::array<Result, 2>> results;
};

// Starts both servers and loads each side that came up, once per run.
inline void start_servers(Bench &b) {
  const Config &c = b.config;
  if (!pair_env::start_pair(b.pair, c.tag, c.password, c.zept_settings, c.pg_options)) return;
  b.side_ok[0] = b.pair.zept_ok;
  b.side_why[0] = b.pair.zept_ok ? "" : "the server did not start";
  b.side_ok[1] = b.pair.pg_ok;
  b.side_why[1] = b.pair.pg_ok ? "" : "PostgreSQL 15 did not start";
  for (int side = 0; side < 2; ++side)
    if (b.side_ok[side]) b.side_ok[side] = b.config.load(side == 1, &b.side_why[side]);
}

// One side's connection to a case's query: the serving process, the
// statement and, with ZP_BENCH_PERF on this server's side, the perf
// recorder of its runs.
struct SideRun {
  Bench &b;
  size_t fi;
  int side;
  pair_env::Client c;
  long pid = 0;  // this server's process, or the PostgreSQL postmaster
  std::string sql;
  pid_t perf = -1;

  SideRun(Bench &bench, size_t f, int s) : b(bench), fi(f), side(s) {}
  SideRun(const SideRun &) = delete;
  SideRun &operator=(const SideRun &) = delete;
  ~SideRun() {
    if (perf <= 0) return;
    kill(perf, SIGINT);
    waitpid(perf, nullptr, 0);
  }

  // Connects and prepares the statement; false with the result's failure
  // set when the side is down or refuses the connection.
  bool open() {
    Result &r = b.results[fi][side];
    if (!b.side_ok[side]) {
      r.failed = b.side_why[side];
      return false;
    }
    if (!c.open(side == 1, b.pair.pg, b.pair.zept, b.config.password)) {
      r.failed = c.why;
      return false;
    }
    if (side == 0) {
      pid = b.pair.zept->pid;
    } else {
      std::string v;
      if (c.exec("SELECT pg_backend_pid()", nullptr, &v)) pid = proc_stat_field(std::atol(v.c_str()), 4);
    }
    const Case &q = b.config.cases[fi];
    const std::string text = side ? q.pg : q.zept;
    // A case is the text after SELECT, or a whole WITH query, ANALYZE,
    // UPDATE or PL block.
    const bool whole = text.compare(0, 5, "WITH ") == 0 || text.compare(0, 8, "ANALYZE ") == 0 ||
                       text.compare(0, 7, "UPDATE ") == 0 || text.compare(0, 6, "BEGIN ") == 0;
    sql = whole ? text : "SELECT " + text;
    // ZP_BENCH_PERF=<file>: this server's runs of the query are recorded by
    // perf into <file>.<case number>.
    if (const char *out = std::getenv("ZP_BENCH_PERF"); out != nullptr && side == 0) {
      const std::string file = std::string(out) + "." + std::to_string(fi), target = std::to_string(pid);
      perf = fork();
      if (perf == 0) {
        execlp("perf", "perf", "record", "-q", "-F", "2000", "-g", "-p", target.c_str(), "-o", file.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
      }
      sleep(1);
    }
    return true;
  }

  // One run of the query, its times added to the result; false with the
  // result's failure set (and its samples dropped) when the query fails or
  // answers other than the case expects.
  bool once() {
    Result &r = b.results[fi][side];
    const Case &q = b.config.cases[fi];
    std::string answer;
    auto cpu = [this] { return side == 0 ? proc_cpu(pid) : pg_instance_cpu(pid); };
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = c.exec(sql, nullptr, nullptr, &answer);
    const double t[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                         cpu() - c0};
    if (ok && q.expect != nullptr && answer != q.expect) c.why = "answered " + answer + ", not " + q.expect;
    if (!ok || (q.expect != nullptr && answer != q.expect)) {
      r.failed = c.why;
      r.have = false;
      r.secs[0].clear();
      r.secs[1].clear();
      return false;
    }
    for (int k = 0; k < 2; ++k) r.secs[k].push_back(t[k]);
    r.have = true;
    r.answer = answer;
    return true;
  }
};

inline void run_query(Bench &b, benchmark::State &state, size_t fi, int side) {
  SideRun s(b, fi, side);
  if (!s.open()) {
    state.SkipWithError(b.results[fi][side].failed.c_str());
    return;
  }
  for (auto _ : state)
    if (!s.once()) {
      state.SkipWithError(b.results[fi][side].failed.c_str());
      return;
    }
}

// Both sides of a case in alternating runs; a side that fails drops out
// and the other goes on.
inline void run_pair(Bench &b, benchmark::State &state, size_t fi) {
  SideRun z(b, fi, 0), p(b, fi, 1);
  bool live[2] = {z.open(), p.open()};
  SideRun *sides[2] = {&z, &p};
  long round = 0;
  for (auto _ : state) {
    for (int j = 0; j < 2; ++j) {
      const int side = (round % 2 == 0) ? j : 1 - j;
      if (live[side]) live[side] = sides[side]->once();
    }
    ++round;
  }
  if (!live[0] && !live[1]) state.SkipWithError(b.results[fi][0].failed.c_str());
}

inline void print_table(const Bench &b) {
  const int n = runs(b.config.runs);
  for (int k = 1; k >= 0; --k) {
    std::printf("\nrows per second by %s (%ld rows / time of the query; best and median of %d runs%s)\n",
                k ? "CPU time of the serving processes" : "wall time", b.config.rows, n,
                b.config.alternate ? ", the sides alternating" : "");
    std::printf("%-26s %12s %12s %12s %12s %9s %9s  %s\n", b.config.heading, "this best", "PG best", "this median",
                "PG median", "best x", "median x", "note");
    for (size_t fi = 0; fi < b.config.case_num; ++fi) {
      const Result &z = b.results[fi][0], &p = b.results[fi][1];
      char zc[32] = "-", pc[32] = "-", zm[32] = "-", pm[32] = "-", ratio[32] = "-", mratio[32] = "-";
      std::string note;
      const bool zh = z.have && z.best(k) > 0, ph = p.have && p.best(k) > 0;
      if (zh) std::snprintf(zc, sizeof zc, "%.3g", b.config.rows / z.best(k));
      if (ph) std::snprintf(pc, sizeof pc, "%.3g", b.config.rows / p.best(k));
      if (zh) std::snprintf(zm, sizeof zm, "%.3g", b.config.rows / z.median(k));
      if (ph) std::snprintf(pm, sizeof pm, "%.3g", b.config.rows / p.median(k));
      if (zh && ph) std::snprintf(ratio, sizeof ratio, "%.2f", p.best(k) / z.best(k));
      if (zh && ph) std::snprintf(mratio, sizeof mratio, "%.2f", p.median(k) / z.median(k));
      if (z.have && p.have && z.answer != p.answer) note = "answers: " + z.answer + " / " + p.answer;
      std::printf("%-26s %12s %12s %12s %12s %9s %9s  %s\n", b.config.cases[fi].label, zc, pc, zm, pm, ratio, mratio,
                  note.c_str());
      if (k == 1 && !z.have && !z.failed.empty()) std::printf("    left out here: %s\n", z.failed.c_str());
      if (k == 1 && !p.have && !p.failed.empty()) std::printf("    PostgreSQL failed: %s\n", p.failed.c_str());
    }
  }
  std::fflush(stdout);
}

// Registers one benchmark per case and side, in case order, runs them and
// prints the table at the end; the body of main.
inline int run_main(Bench &b, int argc, char **argv) {
  static Bench *bench = &b;
  const int n = runs(b.config.runs);
  for (size_t fi = 0; fi < b.config.case_num; ++fi) {
    if (b.config.alternate) {
      const std::string name = std::string(b.config.cases[fi].label) + "/zept+pg";
      benchmark::RegisterBenchmark(name.c_str(), [fi](benchmark::State &s) { run_pair(*bench, s, fi); })
          ->Setup([](const benchmark::State &) { start_servers(*bench); })
          ->Iterations(n)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      const std::string name = std::string(b.config.cases[fi].label) + (side ? "/pg" : "/zept");
      benchmark::RegisterBenchmark(name.c_str(), [fi, side](benchmark::State &s) { run_query(*bench, s, fi, side); })
          ->Setup([](const benchmark::State &) { start_servers(*bench); })
          ->Iterations(n)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  struct Reporter : benchmark::ConsoleReporter {
    void Finalize() override {
      ConsoleReporter::Finalize();
      print_table(*bench);
    }
  } rep;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}

}  // namespace pair_queries
