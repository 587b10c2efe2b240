// What anonymous PL blocks cost over the wire, beside PostgreSQL 15 on the
// same machine (both servers in temporary directories on free loopback
// ports), one client:
// - BEGIN NULL; END; against DO $$BEGIN NULL; END$$ (blocks/s);
// - a block of 1,000 lines (500 INT declarations, 500 literal assignments)
//   compiled and run per request, against the first call of a PL/pgSQL
//   function with the same body in a fresh session (the session's login is
//   not timed; the call compiles and runs the body) (blocks/s);
// - the same block of 4,000 lines on this server, whose time per block
//   should stay within 5x of the 1,000-line one (name look-ups do not grow
//   with the number of names in scope); its 2,000 variables need a
//   function_stack_size above them (4096 here).
// SELECT 1 on this server gives the floor of one request.
// Each benchmark prints its items_per_second. The server program is found
// beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Pl1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=64,"
    "def_undo_space_size=128,def_redo_file_size=64,function_stack_size=4096";

pair_env::Pair g_pair;
bool pg_loaded = false;
std::string pg_why;

// The declarations and the statements of a body of `lines` lines.
std::string decls(int lines) {
  std::string s;
  for (int i = 0; i < lines / 2; i++) s += "  v" + std::to_string(i) + " INT := " + std::to_string(i) + ";\n";
  return s;
}
std::string stmts(int lines) {
  std::string s;
  for (int i = 0; i < lines / 2; i++) s += "  v" + std::to_string(i) + " := " + std::to_string(i + 1) + ";\n";
  return s;
}
std::string zept_block(int lines) { return "DECLARE\n" + decls(lines) + "BEGIN\n" + stmts(lines) + "END;"; }

void start() {
  if (!pair_env::start_pair(g_pair, "pl", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL", [](std::string *w) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword)) {
      *w = c.why;
      return false;
    }
    const std::string fn = "CREATE FUNCTION bpl_1000() RETURNS void LANGUAGE plpgsql AS $$DECLARE\n" +
                           decls(1000) + "BEGIN\n" + stmts(1000) + "END$$";
    if (!c.exec(fn)) {
      *w = c.why;
      return false;
    }
    return true;
  });
  if (!g_pair.pg_ok) pg_why = "the server did not start";
}

bool ready(benchmark::State &state, bool pg_side) {
  start();
  if (pg_side && !pg_loaded) {
    state.SkipWithError(pg_why.c_str());
    return false;
  }
  if (!pg_side && !g_pair.zept_ok) {
    state.SkipWithError("this server did not start");
    return false;
  }
  return true;
}

// One text repeated on one session.
void repeated(benchmark::State &state, bool pg_side, const std::string &sql) {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor of one request on this server, for reading the others.
void BM_Select1Zept(benchmark::State &s) { repeated(s, false, "SELECT 1"); }
void BM_NullBlockZept(benchmark::State &s) { repeated(s, false, "BEGIN NULL; END;"); }
void BM_NullBlockPostgres(benchmark::State &s) { repeated(s, true, "DO $$BEGIN NULL; END$$"); }

void BM_Block1000Zept(benchmark::State &s) { repeated(s, false, zept_block(1000)); }
void BM_Block4000Zept(benchmark::State &s) { repeated(s, false, zept_block(4000)); }

// The first call of the function in a fresh session: only the call is timed.
void BM_Block1000PostgresFirstCall(benchmark::State &state) {
  if (!ready(state, true)) return;
  for (auto _ : state) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = c.exec("SELECT bpl_1000()");
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Select1Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NullBlockZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NullBlockPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Block1000Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Block1000PostgresFirstCall)->UseManualTime()->MinTime(3);
BENCHMARK(BM_Block4000Zept)->UseRealTime()->MinTime(3);

}  // namespace
