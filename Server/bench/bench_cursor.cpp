// A named cursor read in steps, side by side with PostgreSQL 15 on the same
// machine, both servers in temporary directories on free loopback ports and
// loaded with the same table cr (k BIGINT, v VARCHAR(20)) of 1,000,000
// rows. Each iteration declares a cursor over the whole table and fetches
// it 1000 rows at a time until a FETCH comes back short:
//
//   this server:  DECLARE c CURSOR FOR SELECT k, v FROM cr; OPEN c;
//                 FETCH 1000 FROM c ... (the short FETCH closes it)
//   PostgreSQL:   BEGIN; DECLARE c CURSOR FOR SELECT k, v FROM cr;
//                 FETCH 1000 FROM c ...; CLOSE c; COMMIT
//
// The figure is rows fetched per second over the iterations' wall time; a
// table at the end gives both servers' figures and the ratio this server /
// PostgreSQL. A side that fails is printed with its error.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Cursor1";
constexpr long kRows = 1000000;
constexpr long kBatch = 1000;
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=512,def_undo_space_size=512,def_redo_file_size=128";

pair_env::Pair pair;
bool loaded[2] = {false, false};
std::string why[2];
double rate[2] = {0, 0};

struct Client : pair_env::Client {
  bool open(bool pg_side) { return pair_env::Client::open(pg_side, pair.pg, pair.zept, kPassword); }
};

void print_table() {
  std::printf("\n%-40s %14s %14s %8s\n", "case (rows fetched/s)", "this server", "PostgreSQL 15", "ratio");
  char cell[2][32], ratio[32] = "-";
  for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], rate[i] > 0 ? "%.0f/s" : "failed", rate[i]);
  if (rate[0] > 0 && rate[1] > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate[0] / rate[1]);
  std::printf("%-40s %14s %14s %8s\n", "DECLARE + FETCH 1000 over 1,000,000", cell[0], cell[1], ratio);
  for (int i = 0; i < 2; ++i)
    if (rate[i] <= 0 && !why[i].empty()) std::printf("    %s: %s\n", i ? "PostgreSQL" : "this server", why[i].c_str());
  std::fflush(stdout);
}

bool load(bool pg_side, std::string *w) {
  Client c;
  if (!c.open(pg_side)) {
    *w = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE cr (k BIGINT, v VARCHAR(20))");
  ok = pair_env::insert_seed(c, "cr", kRows, 1000,
                             [](long r) { return "(" + std::to_string(r) + ", 'val " + std::to_string(r) + "')"; }, ok);
  return pair_env::finish_table(c, pg_side, "cr", kRows, ok, w);
}

void start() {
  if (pair_env::start_pair(pair, "cursor", kPassword, kZeptSettings, "-c shared_buffers=1GB -c max_wal_size=4GB"))
    std::atexit(print_table);
  pair_env::load_side_once(pair.zept_ok, loaded[0], why[0], "this server", [](std::string *w) { return load(false, w); });
  pair_env::load_side_once(pair.pg_ok, loaded[1], why[1], "PostgreSQL", [](std::string *w) { return load(true, w); });
  if (!pair.zept_ok && why[0].empty()) why[0] = "the server did not start";
  if (!pair.pg_ok && why[1].empty()) why[1] = "PostgreSQL 15 did not start";
}

// One whole read of the table per iteration; every fetched row counts.
void cursor_read(benchmark::State &state, bool pg_side) {
  start();
  const int side = pg_side ? 1 : 0;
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
  const std::string fetch = "FETCH " + std::to_string(kBatch) + " FROM c";
  long total = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = pg_side ? c.exec("BEGIN") && c.exec("DECLARE c CURSOR FOR SELECT k, v FROM cr")
                      : c.exec("DECLARE c CURSOR FOR SELECT k, v FROM cr") && c.exec("OPEN c");
    long got = 0, rows = kBatch;
    while (ok && rows == kBatch) {
      ok = c.exec(fetch, &rows);
      got += rows;
    }
    // This server closed the cursor at the short FETCH.
    if (ok && pg_side) ok = c.exec("CLOSE c") && c.exec("COMMIT");
    if (!ok || got != kRows) {
      why[side] = !ok ? c.why : "fetched " + std::to_string(got) + " rows";
      state.SkipWithError(why[side].c_str());
      return;
    }
    total += got;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (secs > 0) rate[side] = static_cast<double>(total) / secs;
}

void cursor_zept(benchmark::State &s) { cursor_read(s, false); }
void cursor_pg(benchmark::State &s) { cursor_read(s, true); }

BENCHMARK(cursor_zept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cursor_pg)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
