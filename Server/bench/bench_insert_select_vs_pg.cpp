// INSERT ... SELECT of 1,000,000 rows beside PostgreSQL 15 on the same
// machine (both servers in temporary directories on free loopback ports,
// durable commits on both sides), one client, autocommit: from a loaded
// source table src(a INT, b INT, c VARCHAR(100)) into
// - a narrow table (a INT, b INT), with and without a primary key on a;
// - a wide table (a INT, b INT, c VARCHAR(100)) of rows of about 100
//   bytes, with and without a primary key on a.
// The target is emptied (TRUNCATE) before each iteration, outside the
// timing. Each case prints rows/s (items_per_second); the ratio to read is
// this server's over PostgreSQL's for the same case. The server program is
// found beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Run by hand; never by the tests.
#include <benchmark/benchmark.h>

#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#InsSel1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,def_data_space_size=1024,def_temp_space_size=256,"
    "def_undo_space_size=1024,def_redo_file_size=256,max_trans_modify=0";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 31250;  // doubled five times

pair_env::Pair g_pair;
bool zept_loaded = false, pg_loaded = false;
std::string zept_why, pg_why;

// The wide column of row r: about 90 bytes, different per row.
std::string wide_text(long r) {
  std::string s = std::to_string(r) + "-";
  while (s.size() < 90) s += "abcdefghij";
  return s.substr(0, 90);
}

bool load(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bis_src (a INT, b INT, c VARCHAR(100))") &&
            c.exec("CREATE TABLE bis_n (a INT, b INT)") && c.exec("CREATE TABLE bis_nk (a INT PRIMARY KEY, b INT)") &&
            c.exec("CREATE TABLE bis_w (a INT, b INT, c VARCHAR(100))") &&
            c.exec("CREATE TABLE bis_wk (a INT PRIMARY KEY, b INT, c VARCHAR(100))");
  ok = pair_env::insert_seed(
      c, "bis_src", kSeedRows, 1000,
      [](long r) { return "(" + std::to_string(r) + ", " + std::to_string(r * 2) + ", '" + wide_text(r) + "')"; },
      ok);
  for (long n = kSeedRows; ok && n < kRows; n *= 2)
    ok = c.exec("INSERT INTO bis_src SELECT a + " + std::to_string(n) + ", b, c FROM bis_src");
  return pair_env::finish_table(c, pg_side, "bis_src", kRows, ok, why);
}

void start() {
  if (!pair_env::start_pair(g_pair, "inssel", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.zept_ok, zept_loaded, zept_why, "this server",
                           [](std::string *w) { return load(false, w); });
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL",
                           [](std::string *w) { return load(true, w); });
}

// One INSERT ... SELECT of every source row into target per iteration, the
// target emptied before it outside the timing.
void run(benchmark::State &state, bool pg_side, const std::string &target, const char *cols) {
  start();
  if (!(pg_side ? pg_loaded : zept_loaded)) {
    const std::string &w = pg_side ? pg_why : zept_why;
    state.SkipWithError(w.empty() ? "the server did not start" : w.c_str());
    return;
  }
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  const std::string sql = "INSERT INTO " + target + " SELECT " + cols + " FROM bis_src";
  for (auto _ : state) {
    state.PauseTiming();
    const bool emptied = c.exec("TRUNCATE TABLE " + target);
    state.ResumeTiming();
    if (!emptied || !c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_NarrowZept(benchmark::State &s) { run(s, false, "bis_n", "a, b"); }
void BM_NarrowPostgres(benchmark::State &s) { run(s, true, "bis_n", "a, b"); }
void BM_NarrowKeyZept(benchmark::State &s) { run(s, false, "bis_nk", "a, b"); }
void BM_NarrowKeyPostgres(benchmark::State &s) { run(s, true, "bis_nk", "a, b"); }
void BM_WideZept(benchmark::State &s) { run(s, false, "bis_w", "a, b, c"); }
void BM_WidePostgres(benchmark::State &s) { run(s, true, "bis_w", "a, b, c"); }
void BM_WideKeyZept(benchmark::State &s) { run(s, false, "bis_wk", "a, b, c"); }
void BM_WideKeyPostgres(benchmark::State &s) { run(s, true, "bis_wk", "a, b, c"); }

BENCHMARK(BM_NarrowZept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NarrowPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NarrowKeyZept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NarrowKeyPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WideZept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WidePostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WideKeyZept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WideKeyPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
