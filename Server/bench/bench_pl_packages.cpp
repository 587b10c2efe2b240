// Calls of a package member function beside a stand-alone function on this
// server and a PL/pgSQL function on PostgreSQL 15 on the same machine (both
// servers in temporary directories on free loopback ports), one client:
// 1,000,000 calls from a PL loop (s := s + pk.f(i)) against the same loop
// over the stand-alone f(i) and the same DO block over PL/pgSQL f(i)
// (calls/s). The goal: at least PostgreSQL's rate, and a package call
// within 5% of a stand-alone one (the member's package variables are
// reached through the session's state, found once per call).
// Each benchmark prints its items_per_second. The server program is found
// beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Pack1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=64,"
    "def_undo_space_size=128,def_redo_file_size=64,max_loop_num=0,max_trans_modify=0";

pair_env::Pair g_pair;
bool pg_loaded = false, zept_loaded = false;
std::string pg_why, zept_why;

constexpr long kLoopCalls = 1000000;

const char kZeptFunc[] = "CREATE FUNCTION f(a INT) RETURN INT IS BEGIN RETURN a + 1; END;";
const char kZeptSpec[] = "CREATE PACKAGE pk IS n INT := 0; FUNCTION f(a INT) RETURN INT; END;";
const char kZeptBody[] = "CREATE PACKAGE BODY pk IS FUNCTION f(a INT) RETURN INT IS BEGIN RETURN a + 1; END; END;";
const char kPgFunc[] = "CREATE FUNCTION f(a int) RETURNS int LANGUAGE plpgsql AS $$BEGIN RETURN a + 1; END$$";
const char kZeptPackLoop[] =
    "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + pk.f(i); END LOOP; END;";
const char kZeptLoop[] = "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + f(i); END LOOP; END;";
const char kPgLoop[] = "DO $$DECLARE s bigint := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + f(i); END LOOP; END$$";

bool load(bool pg_side, std::string *why) {
  pair_env::Client c;
  bool ok = c.open(pg_side, g_pair.pg, g_pair.zept, kPassword);
  if (ok && pg_side) ok = c.exec(kPgFunc);
  if (ok && !pg_side) ok = c.exec(kZeptFunc) && c.exec(kZeptSpec) && c.exec(kZeptBody);
  if (!ok) *why = c.why;
  return ok;
}

void start() {
  if (!pair_env::start_pair(g_pair, "packages", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL", [](std::string *w) { return load(true, w); });
  pair_env::load_side_once(g_pair.zept_ok, zept_loaded, zept_why, "this server",
                           [](std::string *w) { return load(false, w); });
  if (!g_pair.pg_ok) pg_why = "the server did not start";
  if (!g_pair.zept_ok) zept_why = "this server did not start";
}

// One text repeated on one session; items: calls made.
void repeated(benchmark::State &state, bool pg_side, const char *sql, long calls) {
  start();
  if (pg_side ? !pg_loaded : !zept_loaded) return state.SkipWithError((pg_side ? pg_why : zept_why).c_str());
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * calls);
}

void BM_PackageCallsZept(benchmark::State &s) { repeated(s, false, kZeptPackLoop, kLoopCalls); }
void BM_StandaloneCallsZept(benchmark::State &s) { repeated(s, false, kZeptLoop, kLoopCalls); }
void BM_FunctionCallsPostgres(benchmark::State &s) { repeated(s, true, kPgLoop, kLoopCalls); }

BENCHMARK(BM_PackageCallsZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_StandaloneCallsZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FunctionCallsPostgres)->UseRealTime()->MinTime(3);

}  // namespace
