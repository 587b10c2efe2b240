// MERGE side by side with PostgreSQL 15 on the same machine, both servers in
// temporary directories on free loopback ports, loaded with the same two
// tables and driven with the same statement:
//
//   MERGE INTO tgt USING src ON (tgt.k = src.k)
//     WHEN MATCHED THEN UPDATE SET v = src.v
//     WHEN NOT MATCHED THEN INSERT VALUES (src.k, src.v)
//
// tgt (k INT PRIMARY KEY, v INT) holds k = 0 .. 999,999; src (k INT, v INT)
// holds 100,000 rows: k = 0 .. 49,999 (each matching one target row) and
// k = 1,000,000 .. 1,049,999 (matching none), so every statement updates
// 50,000 rows and inserts 50,000. Each iteration runs BEGIN, the MERGE
// (timed, its count checked: 100,000 on both sides) and ROLLBACK (not
// timed), so every iteration starts from the same tables. The figure is
// source rows per second; a table at the end gives both servers' figures
// and the ratio this server / PostgreSQL. A side that fails is printed
// with its error and the run goes on.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Merge1";
constexpr long kTargetRows = 1000000;
constexpr long kSourceRows = 100000;
constexpr int kLoadBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=256,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=1024,def_undo_space_size=1024,def_redo_file_size=256";
const char kMerge[] =
    "MERGE INTO tgt USING src ON (tgt.k = src.k) WHEN MATCHED THEN UPDATE SET v = src.v "
    "WHEN NOT MATCHED THEN INSERT VALUES (src.k, src.v)";

pair_env::Pair g_pair;
bool loaded[2] = {false, false};
std::string why[2];
double rate[2] = {0, 0};

struct Client : pair_env::Client {
  bool open(bool pg_side) { return pair_env::Client::open(pg_side, g_pair.pg, g_pair.zept, kPassword); }
};

// Source row i: the first half matches target rows 0 .. 49,999, the second
// half lies past the target's keys.
long source_key(long i) { return i < kSourceRows / 2 ? i : kTargetRows + i - kSourceRows / 2; }

bool load_side(bool pg_side, std::string *w) {
  Client c;
  if (!c.open(pg_side)) {
    *w = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE tgt (k INT PRIMARY KEY, v INT)") && c.exec("CREATE TABLE src (k INT, v INT)");
  ok = pair_env::insert_seed(c, "tgt", kTargetRows, kLoadBatch,
                             [](long r) { return "(" + std::to_string(r) + ", " + std::to_string(r % 1000) + ")"; }, ok);
  ok = pair_env::insert_seed(
      c, "src", kSourceRows, kLoadBatch,
      [](long r) { return "(" + std::to_string(source_key(r)) + ", " + std::to_string(r + 7) + ")"; }, ok);
  if (!ok) {
    *w = c.why;
    return false;
  }
  return pair_env::finish_table(c, pg_side, "tgt", kTargetRows, true, w) &&
         pair_env::finish_table(c, pg_side, "src", kSourceRows, true, w);
}

void print_table() {
  auto cell = [](int i) {
    char b[32];
    std::snprintf(b, sizeof b, rate[i] > 0 ? "%.0f/s" : "failed", rate[i]);
    return std::string(b);
  };
  char ratio[32] = "-";
  if (rate[0] > 0 && rate[1] > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate[0] / rate[1]);
  std::printf("\n%-40s %14s %14s %8s\n", "case (source rows/s)", "this server", "PostgreSQL 15", "ratio");
  std::printf("%-40s %14s %14s %8s\n", "MERGE 100,000 into 1,000,000", cell(0).c_str(), cell(1).c_str(), ratio);
  for (int i = 0; i < 2; i++)
    if (rate[i] <= 0 && !why[i].empty())
      std::printf("    %s failed: %s\n", i == 0 ? "this server" : "PostgreSQL", why[i].c_str());
  std::fflush(stdout);
}

// Both servers start and load at the first case.
void start_sides() {
  if (pair_env::start_pair(g_pair, "merge", kPassword, kZeptSettings, "-c shared_buffers=1GB -c max_wal_size=4GB")) {
    std::atexit(print_table);
    if (!g_pair.zept_ok) why[0] = "the server did not start";
    if (!g_pair.pg_ok) why[1] = "PostgreSQL 15 did not start";
  }
  pair_env::load_side_once(g_pair.zept_ok, loaded[0], why[0], "this server",
                           [](std::string *w) { return load_side(false, w); });
  pair_env::load_side_once(g_pair.pg_ok, loaded[1], why[1], "PostgreSQL",
                           [](std::string *w) { return load_side(true, w); });
}

// The MERGE's count: this server's 'U', PostgreSQL's command tuples.
bool run_merge(Client &c, long *count) {
  if (c.is_pg) {
    PGresult *r = PQexec(c.p, kMerge);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (ok) *count = std::atol(PQcmdTuples(r));
    if (!ok) c.why = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  }
  ZcReply r;
  if (!zc_query(&c.z, kMerge, &r) || r.failed) {
    c.why = r.error + c.z.last_error;
    return false;
  }
  *count = r.counts.empty() ? -1 : static_cast<long>(r.counts.back());
  return true;
}

void merge_case(benchmark::State &state, bool pg_side) {
  const int side = pg_side ? 1 : 0;
  start_sides();
  if (!loaded[side]) {
    state.SkipWithError(why[side].c_str());
    return;
  }
  Client c;
  if (!c.open(pg_side)) {
    why[side] = c.why;
    state.SkipWithError(why[side].c_str());
    return;
  }
  double secs = 0;
  long rows = 0;
  for (auto _ : state) {
    long count = 0;
    if (!c.exec("BEGIN")) {
      why[side] = c.why;
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = run_merge(c, &count);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    c.exec("ROLLBACK");
    if (!ok || count != kSourceRows) {
      why[side] = ok ? "count " + std::to_string(count) + ", expected 100000" : c.why;
      break;
    }
    secs += s;
    rows += kSourceRows;
  }
  if (secs > 0 && why[side].empty()) rate[side] = static_cast<double>(rows) / secs;
  if (!why[side].empty()) state.SkipWithError(why[side].c_str());
  state.SetItemsProcessed(rows);
}

void merge_zept(benchmark::State &s) { merge_case(s, false); }
void merge_pg(benchmark::State &s) { merge_case(s, true); }

BENCHMARK(merge_zept)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(merge_pg)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
