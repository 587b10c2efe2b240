// Shared pieces of the ALTER benchmarks (bench_alter_table, bench_alter_maint):
// the program's one server pair and its connection, the timing helpers, the
// seed rows and the lines of the results table printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pair_env.h"

namespace alter_bench {

// The program's pair, its administrator password and the notes printed
// under the results table (which side did not start).
struct Bench {
  pair_env::Pair pair;
  const char *tag;
  const char *password;
  const char *settings;
  std::string notes;

  // Starts both servers once; false when this server is not up.
  bool start() {
    if (pair_env::start_pair(pair, tag, password, settings)) {
      if (!pair.zept_ok) notes += "this server did not start\n";
      if (!pair.pg_ok) notes += "PostgreSQL 15 did not start\n";
    }
    return pair.zept_ok;
  }
};

struct Client : pair_env::Client {
  bool open(const Bench &b, bool pg) { return pair_env::Client::open(pg, b.pair.pg, b.pair.zept, b.password); }
};

// The opening of every case: both servers started, the side wanted up and
// c connected to it; false (the case skipped with the reason) otherwise.
inline bool open_side(benchmark::State &state, Bench &b, Client &c, bool pg) {
  if (!b.start()) {
    state.SkipWithError("this server did not start");
    return false;
  }
  if (pg && !b.pair.pg_ok) {
    state.SkipWithError("PostgreSQL 15 did not start");
    return false;
  }
  if (!c.open(b, pg)) {
    state.SkipWithError(c.why.c_str());
    return false;
  }
  return true;
}

inline double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One timed statement; a negative time when it failed.
inline double timed(pair_env::Client &c, const std::string &sql) {
  const auto t0 = std::chrono::steady_clock::now();
  return c.exec(sql) ? secs_since(t0) : -1;
}

// Seed row r of (k INT, v INT).
inline std::string row_kv(long r) { return "(" + std::to_string(r) + ", " + std::to_string((r * 7919) % 100000) + ")"; }

// Seed row r of (k INT, v INT, s VARCHAR(20)).
inline std::string row_kvs(long r) {
  return "(" + std::to_string(r) + ", " + std::to_string((r * 7919) % 100000) + ", 'name" + std::to_string(r % 5000) +
         "')";
}

// The results table: a heading, then one line per figure. A negative
// figure failed; the ratio is shown only when both figures are there.
inline void print_head(const char *anchor) {
  std::printf("\n%-66s %12s %12s %8s\n", "case", "this server", anchor, "ratio");
}

inline void print_line(const char *name, double a, double b, const char *fmt, bool rate) {
  char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
  if (a >= 0) std::snprintf(ra, sizeof ra, fmt, a);
  if (b >= 0) std::snprintf(rb, sizeof rb, fmt, b);
  if (a > 0 && b > 0) std::snprintf(rr, sizeof rr, "%.2fx", rate ? a / b : b / a);
  std::printf("%-66s %12s %12s %8s\n", name, ra, rb, rr);
}

// Times in seconds: ratio = anchor time / ours (above 1: faster here).
inline void print_time(const char *name, double ours, double anchor, const char *fmt = "%.2f") {
  print_line(name, ours, anchor, fmt, false);
}

// Rates: ratio = our rate / the anchor's (above 1: faster here).
inline void print_rate(const char *name, double ours, double anchor, const char *fmt = "%.1f") {
  print_line(name, ours, anchor, fmt, true);
}

// A figure of this server alone, without an anchor.
inline void print_alone(const char *name, double ours, const char *fmt) {
  char ra[32] = "failed";
  if (ours >= 0) std::snprintf(ra, sizeof ra, fmt, ours);
  std::printf("%-66s %12s %12s %8s\n", name, ra, "-", "-");
}

}  // namespace alter_bench
