// Index-by tables in PL blocks beside PostgreSQL 15 and PL/pgSQL on the same
// machine (both servers in temporary directories on free loopback ports),
// one client, one block per iteration: 1,000,000 INTEGER-keyed stores
// t(i) := i and 1,000,000 lookups summed, against PL/pgSQL's a[i] := i over
// an int[] and a sum over it (items: stores plus lookups per second). The
// server program is found beside the bench directory (<build>/Server/zeptdb)
// or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#PlItab1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=128,"
    "def_undo_space_size=256,def_redo_file_size=128,max_loop_num=0";
constexpr long kItems = 2000000;  // 1,000,000 stores and 1,000,000 lookups

pair_env::Pair g_pair;

bool ready(benchmark::State &state, bool pg_side) {
  static bool started = false;
  if (!started) {
    started = true;
    pair_env::start_pair(g_pair, "plitab", kPassword, kZeptSettings);
  }
  if (!(pg_side ? g_pair.pg_ok : g_pair.zept_ok)) {
    state.SkipWithError("the server did not start");
    return false;
  }
  return true;
}

void blocks(benchmark::State &state, bool pg_side, const std::string &sql) {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_ItabStoreLookupZept(benchmark::State &s) {
  blocks(s, false,
         "DECLARE TYPE it IS TABLE OF INT INDEX BY INT; t it; s BIGINT := 0; BEGIN "
         "FOR i IN 1 .. 1000000 LOOP t(i) := i; END LOOP; "
         "FOR i IN 1 .. 1000000 LOOP s := s + t(i); END LOOP; END;");
}
void BM_ArrayStoreLookupPostgres(benchmark::State &s) {
  blocks(s, true,
         "DO $$DECLARE a int[] := '{}'; s bigint := 0; BEGIN "
         "FOR i IN 1 .. 1000000 LOOP a[i] := i; END LOOP; "
         "FOR i IN 1 .. 1000000 LOOP s := s + a[i]; END LOOP; END$$");
}

BENCHMARK(BM_ItabStoreLookupZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ArrayStoreLookupPostgres)->UseRealTime()->MinTime(3);

}  // namespace
