// Calls of a stored function beside PostgreSQL 15 on the same machine (both
// servers in temporary directories on free loopback ports), one client.
// The function is f(a INT) RETURN a + 1 here and the same PL/pgSQL
// function there:
// - 1,000,000 calls from a PL loop (s := s + f(i)), against the same DO
//   block (calls/s);
// - SELECT SUM(f(a)) over a table of 1,000,000 rows (calls/s);
// - client CALL p(i) of a procedure with one IN parameter, one statement a
//   round trip (calls/s).
// The goal is at least PostgreSQL's rate: a call does no catalog look-up,
// allocates nothing for scalar arguments and takes no lock-manager trip
// for the routine's object lock it holds already.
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

const char kPassword[] = "Bench#Call1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=64,"
    "def_undo_space_size=128,def_redo_file_size=64,max_loop_num=0,max_trans_modify=0";

pair_env::Pair g_pair;
bool pg_loaded = false, zept_loaded = false;
std::string pg_why, zept_why;

constexpr long kLoopCalls = 1000000;

const char kZeptFunc[] = "CREATE FUNCTION f(a INT) RETURN INT IS BEGIN RETURN a + 1; END;";
const char kPgFunc[] = "CREATE FUNCTION f(a int) RETURNS int LANGUAGE plpgsql AS $$BEGIN RETURN a + 1; END$$";
const char kZeptLoop[] = "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + f(i); END LOOP; END;";
const char kPgLoop[] = "DO $$DECLARE s bigint := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + f(i); END LOOP; END$$";

bool load(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword) || !c.exec(pg_side ? kPgFunc : kZeptFunc)) {
    *why = c.why;
    return false;
  }
  return true;
}

// ---- the SQL and client-call cases -----------------------------------------------
constexpr long kSumRows = 1000000;
const char kZeptProc[] = "CREATE PROCEDURE p(a INT) IS x INT; BEGIN x := a; END;";
const char kPgProc[] = "CREATE PROCEDURE p(a int) LANGUAGE plpgsql AS $$DECLARE x int; BEGIN x := a; END$$";
bool rows_loaded = false, pg_rows_loaded = false;
std::string rows_why, pg_rows_why;

// The table BT of kSumRows rows (a = 0 .. kSumRows - 1): 15,625 seeded rows
// doubled six times; and the procedure p.
bool load_rows(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bt (a INT)") && c.exec(pg_side ? kPgProc : kZeptProc);
  const long seed = kSumRows / 64;
  ok = pair_env::insert_seed(c, "bt", seed, 1000, [](long r) { return "(" + std::to_string(r) + ")"; }, ok);
  for (long n = seed; ok && n < kSumRows; n *= 2) ok = c.exec("INSERT INTO bt SELECT a + " + std::to_string(n) + " FROM bt");
  return pair_env::finish_table(c, pg_side, "bt", kSumRows, ok, why);
}

void start() {
  if (!pair_env::start_pair(g_pair, "calls", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL", [](std::string *w) { return load(true, w); });
  pair_env::load_side_once(g_pair.zept_ok, zept_loaded, zept_why, "this server",
                           [](std::string *w) { return load(false, w); });
  pair_env::load_side_once(g_pair.pg_ok && pg_loaded, pg_rows_loaded, pg_rows_why, "PostgreSQL",
                           [](std::string *w) { return load_rows(true, w); });
  pair_env::load_side_once(g_pair.zept_ok && zept_loaded, rows_loaded, rows_why, "this server",
                           [](std::string *w) { return load_rows(false, w); });
  if (!g_pair.pg_ok) pg_why = "the server did not start";
  if (!g_pair.zept_ok) zept_why = "this server did not start";
}

bool ready(benchmark::State &state, bool pg_side) {
  start();
  if (pg_side ? !pg_loaded : !zept_loaded) {
    state.SkipWithError((pg_side ? pg_why : zept_why).c_str());
    return false;
  }
  return true;
}

// One text repeated on one session; items: calls made.
void repeated(benchmark::State &state, bool pg_side, const char *sql, long calls) {
  if (!ready(state, pg_side)) return;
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

void BM_PlLoopCallsZept(benchmark::State &s) { repeated(s, false, kZeptLoop, kLoopCalls); }
void BM_PlLoopCallsPostgres(benchmark::State &s) { repeated(s, true, kPgLoop, kLoopCalls); }

BENCHMARK(BM_PlLoopCallsZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PlLoopCallsPostgres)->UseRealTime()->MinTime(3);

bool rows_ready(benchmark::State &state, bool pg_side) {
  if (!ready(state, pg_side)) return false;
  if (pg_side ? !pg_rows_loaded : !rows_loaded) {
    state.SkipWithError((pg_side ? pg_rows_why : rows_why).c_str());
    return false;
  }
  return true;
}

// SELECT SUM(f(a)) over BT; items: calls made.
void sum_calls(benchmark::State &state, bool pg_side) {
  if (!rows_ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  const std::string want = std::to_string(kSumRows * (kSumRows - 1) / 2 + kSumRows);
  for (auto _ : state) {
    std::string got;
    if (!c.exec("SELECT SUM(f(a)) FROM bt", nullptr, &got) || got != want) {
      state.SkipWithError(("SUM(f(a)) gave " + got + ": " + c.why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSumRows);
}

// One client CALL p(i) a statement; items: calls made.
void client_calls(benchmark::State &state, bool pg_side) {
  if (!rows_ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  long i = 0;
  for (auto _ : state) {
    if (!c.exec("CALL p(" + std::to_string(++i) + ")")) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqlSumCallsZept(benchmark::State &s) { sum_calls(s, false); }
void BM_SqlSumCallsPostgres(benchmark::State &s) { sum_calls(s, true); }
void BM_ClientCallZept(benchmark::State &s) { client_calls(s, false); }
void BM_ClientCallPostgres(benchmark::State &s) { client_calls(s, true); }

BENCHMARK(BM_SqlSumCallsZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SqlSumCallsPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ClientCallZept)->UseRealTime()->Iterations(100000);
BENCHMARK(BM_ClientCallPostgres)->UseRealTime()->Iterations(100000);

}  // namespace
