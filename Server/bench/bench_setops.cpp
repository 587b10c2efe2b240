// Set operations side by side with PostgreSQL 15 on the same machine, both
// servers in temporary directories on free loopback ports, loaded with the
// same two tables and driven with the same statements:
//
//   SELECT COUNT(*) FROM (SELECT a, b FROM s1 <op> SELECT a, b FROM s2) x
//
// for UNION, UNION ALL, INTERSECT and EXCEPT. s1 and s2 (a BIGINT,
// b VARCHAR(20)) hold 1,000,000 rows each; in each table every tenth row
// repeats the row before it (900,000 distinct rows), and the second half of
// s1 is the first half of s2 (500,000 rows, 450,000 distinct, shared). The
// counts, worked out by hand: UNION 1,350,000, UNION ALL 2,000,000,
// INTERSECT 450,000, EXCEPT 450,000.
//
// Each query runs first with both servers' default memory for hashing
// (max_hash_mem here, work_mem in PostgreSQL), then with it raised so that
// neither spills: this server is restarted with max_hash_mem=1024 (and a
// shared pool to match), PostgreSQL's session sets work_mem to 1GB. The
// figure is input rows read per second (2,000,000 a query); a table at the
// end gives both servers' figures and the ratio this server / PostgreSQL.
// PostgreSQL runs without parallel workers, as this server does. A case
// that fails on either side is printed with its error and the run goes
// on.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Setop1";
constexpr long kRows = 1000000;
constexpr long kShared = 500000;
constexpr int kLoadBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=1024,def_undo_space_size=512,def_redo_file_size=128";
// Added for the runs without spilling; later settings override earlier ones.
const char kZeptRaised[] = ",system_sga_mem=2048,max_hash_mem=1024";

zp_env::ZeptServer *zept = nullptr;
pg_env::PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;
bool zept_raised = false;
std::string zept_why, pg_why;

struct Client : pair_env::Client {
  bool open(bool pg_side) { return pair_env::Client::open(pg_side, pg, zept, kPassword); }
};

// ---- figures ----------------------------------------------------------------

struct Figure {
  double rate = 0;
  bool have = false;
  std::string failed;
};
std::map<std::string, Figure[2]> figures;  // [0] this server, [1] PostgreSQL
std::vector<std::string> case_order;

Figure &figure(const std::string &key, bool pg_side) {
  if (!figures.count(key)) case_order.push_back(key);
  return figures[key][pg_side ? 1 : 0];
}

void print_table() {
  std::printf("\n%-48s %14s %14s %8s\n", "case (input rows/s)", "this server", "PostgreSQL 15", "ratio");
  for (const std::string &k : case_order) {
    const Figure *f = figures[k];
    auto cell = [](const Figure &x) {
      char b[32];
      std::snprintf(b, sizeof b, x.have ? "%.0f/s" : "failed", x.rate);
      return std::string(b);
    };
    char ratio[32] = "-";
    if (f[0].have && f[1].have && f[1].rate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", f[0].rate / f[1].rate);
    std::printf("%-48s %14s %14s %8s\n", k.c_str(), cell(f[0]).c_str(), cell(f[1]).c_str(), ratio);
    for (int i = 0; i < 2; i++)
      if (!f[i].have && !f[i].failed.empty())
        std::printf("    %s failed: %s\n", i == 0 ? "this server" : "PostgreSQL", f[i].failed.c_str());
  }
  std::fflush(stdout);
}

// ---- data -------------------------------------------------------------------

// Row i of a table whose keys start at first: every tenth row repeats the
// row before it.
long key_of(long first, long i) { return first + i - (i % 10 == 9 ? 1 : 0); }

std::string rows_sql(const char *table, long first, long from, int n) {
  std::string s = std::string("INSERT INTO ") + table + " VALUES ";
  for (int j = 0; j < n; j++) {
    const long k = key_of(first, from + j);
    s += (j ? ", (" : "(") + std::to_string(k) + ", 'val " + std::to_string(k) + "')";
  }
  return s;
}

bool load_side(bool pg_side, std::string *why) {
  Client c;
  if (!c.open(pg_side)) {
    *why = c.why;
    return false;
  }
  struct T {
    const char *name;
    long first;
  };
  // s2's keys start where the second half of s1 starts.
  for (const T &t : {T{"s1", 0}, T{"s2", kRows - kShared}}) {
    if (!c.exec(std::string("CREATE TABLE ") + t.name + " (a BIGINT, b VARCHAR(20))")) {
      *why = c.why;
      return false;
    }
    for (long i = 0; i < kRows; i += kLoadBatch)
      if (!c.exec(rows_sql(t.name, t.first, i, kLoadBatch))) {
        *why = c.why;
        return false;
      }
  }
  if (pg_side && !c.exec("VACUUM ANALYZE")) {
    *why = c.why;
    return false;
  }
  return true;
}

// Each side starts and loads at the first case that needs it; this server
// is restarted with the raised memory at the first case that asks for it.
void start_side(bool pg_side, bool raised) {
  static bool started[2] = {false, false};
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit([] {
      print_table();
      delete zept;
      delete pg;
    });
  }
  if (!started[pg_side]) {
    started[pg_side] = true;
    if (pg_side) {
      pg = new pg_env::PgServer;
      pg_ok = pg->start(kPassword, "-c shared_buffers=1GB -c max_wal_size=4GB -c max_parallel_workers_per_gather=0");
      if (!pg_ok) pg_why = "PostgreSQL 15 did not start";
      if (pg_ok) pg_ok = load_side(true, &pg_why);
    } else {
      zept = new zp_env::ZeptServer;
      zept_ok = zept->start("setop", kPassword, kZeptSettings);
      if (!zept_ok) zept_why = "the server did not start";
      if (zept_ok) zept_ok = load_side(false, &zept_why);
    }
  }
  if (!pg_side && raised && zept_ok && !zept_raised) {
    zept_raised = true;
    zept_ok = zept->restart(kPassword, std::string(kZeptSettings) + kZeptRaised);
    if (!zept_ok) zept_why = "the server did not restart with max_hash_mem raised";
  }
}

// ---- cases ------------------------------------------------------------------

struct Op {
  const char *words;
  const char *count;
};
const Op kOps[] = {
    {"UNION", "1350000"},
    {"UNION ALL", "2000000"},
    {"INTERSECT", "450000"},
    {"EXCEPT", "450000"},
};

// One query per iteration; the figure is the input rows over the wall time
// of the iterations.
void set_query(benchmark::State &state, bool pg_side, bool raised) {
  const Op &op = kOps[state.range(0)];
  const std::string key = std::string(op.words) + (raised ? ", no spilling" : ", default memory");
  Figure &f = figure(key, pg_side);
  start_side(pg_side, raised);
  if (!(pg_side ? pg_ok : zept_ok)) {
    f.failed = pg_side ? pg_why : zept_why;
    state.SkipWithError(f.failed.c_str());
    return;
  }
  Client c;
  if (!c.open(pg_side) || (pg_side && raised && !c.exec("SET work_mem = '1GB'"))) {
    f.failed = c.why;
    state.SkipWithError(f.failed.c_str());
    return;
  }
  const std::string sql =
      std::string("SELECT COUNT(*) FROM (SELECT a, b FROM s1 ") + op.words + " SELECT a, b FROM s2) x";
  long items = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    long rows = 0;
    std::string first;
    if (!c.exec(sql, &rows, &first) || rows != 1 || first != op.count) {
      f.failed = c.why.empty() ? "wrong answer: " + std::to_string(rows) + " rows, count " + first : c.why;
      state.SkipWithError(f.failed.c_str());
      return;
    }
    items += 2 * kRows;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (secs > 0) {
    f.rate = static_cast<double>(items) / secs;
    f.have = true;
  }
}

void setop_default_zept(benchmark::State &s) { set_query(s, false, false); }
void setop_default_pg(benchmark::State &s) { set_query(s, true, false); }
void setop_raised_zept(benchmark::State &s) { set_query(s, false, true); }
void setop_raised_pg(benchmark::State &s) { set_query(s, true, true); }

BENCHMARK(setop_default_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(setop_default_pg)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(setop_raised_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(setop_raised_pg)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
