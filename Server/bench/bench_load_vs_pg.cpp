// Bulk loading of a client file beside PostgreSQL 15 on the same machine,
// both servers in temporary directories (the harness of bench_sql_vs_pg):
// a generated file of 1,000,000 lines (id INT, k BIGINT, s VARCHAR(20),
// n NUMERIC(12,2), d DATE), into a fresh table with and without a primary
// key on id, by
// - zsql's \load (PARALLEL 4 and 8) and \import (USE MODE 1), this
//   server's default copy number and COPY NUMBER 1;
// - psql's \copy ... FROM the file (CSV);
// and IMPORT ... FROM SELECT beside INSERT ... SELECT of the loaded rows on
// this server. Each case prints rows/s (items_per_second); the ratios to
// read are this server's over PostgreSQL's for the same key setting.
// ZP_LOAD_ROWS sets another row count. Run by hand; never by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pair_env.h"
#include "zclient.h"
#include "zsql_import.h"

namespace {

const char kPassword[] = "Bench#Load1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=256";

pair_env::Pair g_pair;
std::string g_file;

long rows() {
  const char *e = std::getenv("ZP_LOAD_ROWS");
  return e != nullptr ? std::atol(e) : 1000000;
}

void make_file() {
  if (!g_file.empty()) return;
  g_file = "/tmp/zp_bench_load_" + std::to_string(getpid()) + ".csv";
  std::ofstream f(g_file, std::ios::binary | std::ios::trunc);
  char line[128];
  for (long i = 1; i <= rows(); i++) {
    const int cents = static_cast<int>((i * 37) % 10000000);
    const int day = 1 + static_cast<int>(i % 28), month = 1 + static_cast<int>(i % 12);
    const int n = std::snprintf(line, sizeof line, "%ld,%ld,s%ld,%d.%02d,2001-%02d-%02d\n", i, i * 1000003L, i,
                                cents / 100, cents % 100, month, day);
    f.write(line, n);
  }
  static std::string path = g_file;
  std::atexit([] { std::remove(path.c_str()); });
}

bool up() {
  pair_env::start_pair(g_pair, "load", kPassword, kZeptSettings);
  make_file();
  return g_pair.zept_ok;
}

std::string create_sql(bool key, int copies) {
  std::string s = std::string("CREATE TABLE lb_t (id INT") + (key ? " PRIMARY KEY" : "") +
                  ", k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)";
  if (copies > 0) s += " COPY NUMBER " + std::to_string(copies);
  return s;
}

// One zsql command into a fresh table, timed by the benchmark's clock.
void zept_case(benchmark::State &state, const std::string &cmd_tail, bool key, int copies) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE lb_t");
    if (!c.exec(create_sql(key, copies))) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    state.ResumeTiming();
    ZcReply out;
    std::string err;
    if (!zsql_backslash(&c.z, cmd_tail, nullptr, &out, &err) || out.failed) {
      state.SkipWithError((err + out.error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_LoadZept(benchmark::State &state) {
  const bool key = state.range(0) != 0;
  up();  // the file's name is known once it is made
  zept_case(state, "\\load lb_t FROM '" + g_file + "' SEP ',' PARALLEL " + std::to_string(state.range(1)), key, 0);
}

void BM_ImportZept(benchmark::State &state) {
  const bool key = state.range(0) != 0;
  up();
  zept_case(state, "\\import lb_t FROM '" + g_file + "' SEP ','", key, static_cast<int>(state.range(1)));
}

void BM_CopyPostgres(benchmark::State &state) {
  const bool key = state.range(0) != 0;
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE IF EXISTS lb_t");
    c.exec(create_sql(key, 0));
    state.ResumeTiming();
    const std::string cmd = "PGPASSWORD='" + std::string(kPassword) + "' psql -q \"" + g_pair.pg->conninfo +
                            "\" -c \"\\copy lb_t FROM '" + g_file + "' WITH (FORMAT csv)\" >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("psql \\copy failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

// IMPORT ... FROM SELECT (range 1) or INSERT ... SELECT (range 0) of the
// loaded rows into a fresh copy.
void BM_FromSelectZept(benchmark::State &state) {
  const bool import = state.range(0) != 0;
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  c.exec("DROP TABLE lb_src");
  c.exec("CREATE TABLE lb_src (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)");
  ZcReply out;
  std::string err;
  zsql_backslash(&c.z, "\\load lb_src FROM '" + g_file + "' SEP ',' PARALLEL 4", nullptr, &out, &err);
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE lb_t");
    c.exec(create_sql(true, 0));
    state.ResumeTiming();
    const std::string sql = import ? "IMPORT TABLE lb_t FROM SELECT * FROM lb_src" : "INSERT INTO lb_t SELECT * FROM lb_src";
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

BENCHMARK(BM_LoadZept)->ArgsProduct({{0, 1}, {4, 8}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportZept)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPostgres)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromSelectZept)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
