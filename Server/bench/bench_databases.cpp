// CREATE DATABASE and DROP DATABASE over the wire, beside PostgreSQL 15 on
// the same machine (both servers in temporary directories on free loopback
// ports, both with durable commits): one cycle creates a database and drops
// it again, one client (cycles/s in items_per_second). The ratio to read is
// this server's rate over PostgreSQL's.
//
// PostgreSQL copies its template database for each CREATE DATABASE; this
// server writes the database's catalog row and its built-in users, roles,
// schemas and grants. The server program is found beside the bench
// directory (<build>/Server/zeptdb) or through ZP_SERVER_BIN. Never run by
// the tests.
#include <benchmark/benchmark.h>

#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Dbs1";

const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,def_data_space_size=256,def_temp_space_size=128,"
    "def_undo_space_size=256,def_redo_file_size=128";

pair_env::Pair g_pair;

void cycles(benchmark::State &state, bool pg_side) {
  pair_env::start_pair(g_pair, "dbs", kPassword, kZeptSettings);
  if (!(pg_side ? g_pair.pg_ok : g_pair.zept_ok)) return state.SkipWithError("the server did not start");
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  // A name a failed earlier run may have left behind goes first, without
  // PostgreSQL's notice.
  if (pg_side) c.exec("SET client_min_messages = warning");
  c.exec("DROP DATABASE IF EXISTS bdb_cycle");
  for (auto _ : state) {
    if (!c.exec("CREATE DATABASE bdb_cycle") || !c.exec("DROP DATABASE bdb_cycle")) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateDropZept(benchmark::State &s) { cycles(s, false); }
void BM_CreateDropPostgres(benchmark::State &s) { cycles(s, true); }

BENCHMARK(BM_CreateDropZept)->UseRealTime()->MinTime(5);
BENCHMARK(BM_CreateDropPostgres)->UseRealTime()->MinTime(5);

}  // namespace
