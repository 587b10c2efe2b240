// What PL exceptions cost over the wire, beside PostgreSQL 15 on the same
// machine (both servers in temporary directories on free loopback ports),
// one client, each loop one anonymous block (DO block) per request:
// - 100,000 raise-and-catch of a user exception in a loop: RAISE e caught
//   by WHEN e in an inner block, against PL/pgSQL's RAISE of SQLSTATE
//   '50001' caught by WHEN SQLSTATE '50001' (passes/s);
// - 1,000,000 passes through an inner block without handlers, and through
//   one whose handler never runs (the exception frame costs nothing until
//   an error comes), each against the same DO block (passes/s);
// - 5,000 embedded UPDATEs of one row in a loop (each statement its own
//   command, so that a failing one can be undone alone), against PL/pgSQL
//   (passes/s); 5,000 keeps within one transaction's change limit.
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

const char kPassword[] = "Bench#Ex1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=64,"
    "def_undo_space_size=128,def_redo_file_size=64,max_loop_num=0";

pair_env::Pair g_pair;
bool pg_loaded = false;
std::string pg_why;
bool zept_loaded = false;
std::string zept_why;

struct LoopBlock {
  const char *zept;
  const char *pg;
  long passes;
};

const LoopBlock kRaiseCatch = {
    "DECLARE e EXCEPTION; n INT := 0; BEGIN FOR i IN 1..100000 LOOP "
    "BEGIN RAISE e; EXCEPTION WHEN e THEN n := n + 1; END; END LOOP; END;",
    "DO $$DECLARE n int := 0; BEGIN FOR i IN 1..100000 LOOP "
    "BEGIN RAISE EXCEPTION 'e' USING ERRCODE = '50001'; EXCEPTION WHEN SQLSTATE '50001' THEN n := n + 1; END; "
    "END LOOP; END$$",
    100000};
const LoopBlock kPlainBlock = {
    "DECLARE n INT := 0; BEGIN FOR i IN 1..1000000 LOOP BEGIN n := n + 1; END; END LOOP; END;",
    "DO $$DECLARE n int := 0; BEGIN FOR i IN 1..1000000 LOOP BEGIN n := n + 1; END; END LOOP; END$$", 1000000};
const LoopBlock kIdleHandler = {
    "DECLARE e EXCEPTION; n INT := 0; BEGIN FOR i IN 1..1000000 LOOP "
    "BEGIN n := n + 1; EXCEPTION WHEN e THEN n := 0; END; END LOOP; END;",
    "DO $$DECLARE n int := 0; BEGIN FOR i IN 1..1000000 LOOP "
    "BEGIN n := n + 1; EXCEPTION WHEN SQLSTATE '50001' THEN n := 0; END; END LOOP; END$$",
    1000000};
const LoopBlock kUpdates = {
    "BEGIN FOR i IN 1..5000 LOOP UPDATE bex_t SET b = i WHERE a = 1; END LOOP; END;",
    "DO $$BEGIN FOR i IN 1..5000 LOOP UPDATE bex_t SET b = i WHERE a = 1; END LOOP; END$$", 5000};

bool load(pair_env::Client &c, std::string *w) {
  if (!c.exec("CREATE TABLE bex_t (a INT PRIMARY KEY, b INT)") || !c.exec("INSERT INTO bex_t VALUES (1, 0)")) {
    *w = c.why;
    return false;
  }
  return true;
}

void start() {
  if (!pair_env::start_pair(g_pair, "plex", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL", [](std::string *w) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword)) {
      *w = c.why;
      return false;
    }
    return load(c, w);
  });
  pair_env::load_side_once(g_pair.zept_ok, zept_loaded, zept_why, "this server", [](std::string *w) {
    pair_env::Client c;
    if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
      *w = c.why;
      return false;
    }
    return load(c, w);
  });
  if (!g_pair.pg_ok) pg_why = "the server did not start";
  if (!g_pair.zept_ok) zept_why = "this server did not start";
}

// One loop block repeated on one session; the items are its loop passes.
void loop_block(benchmark::State &state, bool pg_side, const LoopBlock &b) {
  start();
  if (pg_side ? !pg_loaded : !zept_loaded) return state.SkipWithError((pg_side ? pg_why : zept_why).c_str());
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  const std::string sql = pg_side ? b.pg : b.zept;
  for (auto _ : state) {
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * b.passes);
}

void BM_RaiseCatch100KZept(benchmark::State &s) { loop_block(s, false, kRaiseCatch); }
void BM_RaiseCatch100KPostgres(benchmark::State &s) { loop_block(s, true, kRaiseCatch); }
void BM_PlainBlock1MZept(benchmark::State &s) { loop_block(s, false, kPlainBlock); }
void BM_PlainBlock1MPostgres(benchmark::State &s) { loop_block(s, true, kPlainBlock); }
void BM_IdleHandler1MZept(benchmark::State &s) { loop_block(s, false, kIdleHandler); }
void BM_IdleHandler1MPostgres(benchmark::State &s) { loop_block(s, true, kIdleHandler); }
void BM_Updates5KZept(benchmark::State &s) { loop_block(s, false, kUpdates); }
void BM_Updates5KPostgres(benchmark::State &s) { loop_block(s, true, kUpdates); }

BENCHMARK(BM_RaiseCatch100KZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RaiseCatch100KPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PlainBlock1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PlainBlock1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_IdleHandler1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_IdleHandler1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Updates5KZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Updates5KPostgres)->UseRealTime()->MinTime(3);

}  // namespace
