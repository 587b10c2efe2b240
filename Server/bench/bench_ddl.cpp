// Table and index creation over the wire:
// - CREATE INDEX over S of a 1,000,000-row table (K INTEGER, S VARCHAR(32),
//   N NUMERIC(12,2), with an index over K), sent by a client, against the
//   in-process build of the same index over the same rows
//   (build_btree_index, measured by bench_idx_build's BM_BuildSecondIndex,
//   run as a child in the same run). Goal: at most 1.2x.
// - CREATE TABLE with a primary key followed by DROP TABLE, cycles per
//   second from one client (200 cycles, or as many as a minute holds),
//   against PostgreSQL 15 on the same machine.
//   Goal: at least 0.5x its rate.
// Row i (1-based) is K = (i * 7919) mod 1000003, S = 'name' followed by
// (i * 48271) mod 2147483647, N = (i mod 100000) / 100, as bench_idx_build
// makes them. The rows are loaded by INSERTs of 1000 VALUES rows. The table
// keeps one copy of its stores, as the in-process anchor's does (the
// default copy number writes every index entry three times on one node).
//
// Both servers run in temporary directories on free loopback ports. The
// server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; bench_idx_build beside this program.
// A table of the figures and ratios is printed at the end. Never run by
// the tests.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Ddl1";
constexpr long kRows = 1000000;
constexpr int kBatch = 1000;
constexpr int kCycles = 200;             // at most, per side
constexpr double kCycleLimitMs = 60000;  // or as many as fit in a minute

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Results {
  double wire_index_ms = -1;    // median CREATE INDEX over the wire
  double build_index_ms = -1;   // median build_btree_index in process
  double zept_cycles = -1;      // CREATE + DROP per second
  double pg_cycles = -1;
  std::string notes;
  ~Results() {
    std::printf("\n%-58s %14s %14s %8s\n", "case", "this server", "anchor", "ratio");
    auto row = [](const char *name, double a, double b) {
      char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
      if (a >= 0) std::snprintf(ra, sizeof ra, "%.1f", a);
      if (b >= 0) std::snprintf(rb, sizeof rb, "%.1f", b);
      if (a > 0 && b > 0) std::snprintf(rr, sizeof rr, "%.2fx", a / b);
      std::printf("%-58s %14s %14s %8s\n", name, ra, rb, rr);
    };
    row("CREATE INDEX over 1,000,000 rows vs build_btree_index (ms)", wire_index_ms, build_index_ms);
    row("CREATE TABLE (primary key) + DROP TABLE vs PostgreSQL 15 (cycles/s)", zept_cycles, pg_cycles);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

// Started at the first use, stopped and removed at exit.
zp_env::ZeptServer *zept_server() {
  static zp_env::ZeptServer server;
  static bool tried = false, ok = false;
  if (!tried) {
    tried = true;
    ok = server.start("ddl", kPassword, kZeptSettings);
    if (!ok) results.notes += "this server did not start\n";
  }
  return ok ? &server : nullptr;
}

bool zexec(ZcConn &c, const std::string &sql, std::string &why) {
  ZcReply r;
  if (!zc_query(&c, sql, &r)) {
    why = sql.substr(0, 60) + ": " + c.last_error;
    return false;
  }
  if (r.failed) {
    why = sql.substr(0, 60) + ": " + r.error;
    return false;
  }
  return true;
}

bool zconnect(ZcConn &c, std::string &why) {
  zp_env::ZeptServer *s = zept_server();
  if (s == nullptr) {
    why = "no server";
    return false;
  }
  ZcLogin login = zp_env::admin_login(*s, kPassword);
  login.timeout_s = 3600;
  if (!zc_connect(&c, login)) {
    why = "login: " + c.last_error;
    return false;
  }
  return true;
}

std::string values_batch(long first) {
  std::string sql = "INSERT INTO bd_t VALUES ";
  char buf[96];
  for (long i = first; i < first + kBatch; i++) {
    const long k = (i * 7919) % 1000003;
    const long s = (i * 48271) % 2147483647L;
    const long n = i % 100000;
    std::snprintf(buf, sizeof buf, "%s(%ld, 'name%ld', %ld.%02ld)", i == first ? "" : ", ", k, s, n / 100, n % 100);
    sql += buf;
  }
  return sql;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// CREATE INDEX over S, three times (dropped between, not timed), after the
// table is loaded once.
void BM_CreateIndexWire(benchmark::State &state) {
  ZcConn c;
  std::string why;
  if (!zconnect(c, why)) return state.SkipWithError(why.c_str());
  const auto t0 = std::chrono::steady_clock::now();
  if (!zexec(c, "CREATE TABLE bd_t (k INTEGER, s VARCHAR(32), n NUMERIC(12,2)) COPY NUMBER 1", why) ||
      !zexec(c, "CREATE INDEX bd_k ON bd_t (k)", why))
    return state.SkipWithError(why.c_str());
  for (long i = 1; i <= kRows; i += kBatch)
    if (!zexec(c, values_batch(i), why)) return state.SkipWithError(why.c_str());
  std::printf("loaded %ld rows over the wire in %.1f s\n", kRows, ms_since(t0) / 1000);
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    if (!times.empty() && !zexec(c, "DROP INDEX bd_t.bd_s", why)) return state.SkipWithError(why.c_str());
    state.ResumeTiming();
    const auto t1 = std::chrono::steady_clock::now();
    if (!zexec(c, "CREATE INDEX bd_s ON bd_t (s)", why)) return state.SkipWithError(why.c_str());
    times.push_back(ms_since(t1));
  }
  results.wire_index_ms = median(times);
  zc_close(&c);
}

// bench_idx_build's build of the same index in process: its median real
// time in milliseconds from its CSV report.
void BM_BuildIndexInProcess(benchmark::State &state) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return state.SkipWithError("no program path");
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  const std::string cmd = "'" + dir + "/bench_idx_build' --benchmark_filter='^BM_BuildSecondIndex/' "
                          "--benchmark_format=csv 2>/dev/null";
  for (auto _ : state) {
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return state.SkipWithError("bench_idx_build did not start");
    char line[1024];
    double ms = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      // name,iterations,real_time,cpu_time,time_unit,...
      const std::string l(line);
      if (l.rfind("\"BM_BuildSecondIndex", 0) != 0) continue;
      const size_t a = l.find(',');
      const size_t b = l.find(',', a + 1);
      if (a != std::string::npos && b != std::string::npos) ms = std::atof(l.c_str() + b + 1);
    }
    if (pclose(p) != 0 || ms < 0) return state.SkipWithError("bench_idx_build failed");
    results.build_index_ms = ms;
  }
}

void BM_CreateDropTableZept(benchmark::State &state) {
  ZcConn c;
  std::string why;
  if (!zconnect(c, why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kCycles && ms_since(t0) < kCycleLimitMs; done++) {
      if (!zexec(c, "CREATE TABLE bd_c (a INTEGER PRIMARY KEY, b VARCHAR(20))", why) ||
          !zexec(c, "DROP TABLE bd_c", why))
        return state.SkipWithError(why.c_str());
    }
    results.zept_cycles = done / (ms_since(t0) / 1000);
    state.SetItemsProcessed(done);
  }
  zc_close(&c);
}

void BM_CreateDropTablePg(benchmark::State &state) {
  pg_env::PgServer pg;
  if (!pg.start(kPassword)) return state.SkipWithError("PostgreSQL 15 did not start");
  PGconn *c = PQconnectdb(pg.conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    return state.SkipWithError("no PostgreSQL login");
  }
  auto exec = [&](const char *sql) {
    PGresult *r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
  };
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kCycles && ms_since(t0) < kCycleLimitMs; done++) {
      if (!exec("CREATE TABLE bd_c (a INTEGER PRIMARY KEY, b VARCHAR(20))") || !exec("DROP TABLE bd_c")) {
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        return state.SkipWithError(why.c_str());
      }
    }
    results.pg_cycles = done / (ms_since(t0) / 1000);
    state.SetItemsProcessed(done);
  }
  PQfinish(c);
}

}  // namespace

BENCHMARK(BM_CreateIndexWire)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildIndexInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateDropTableZept)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateDropTablePg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
