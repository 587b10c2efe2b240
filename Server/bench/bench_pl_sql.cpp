// SQL run from PL code, beside PostgreSQL 15 and PL/pgSQL on the same
// machine (both servers in temporary directories on free loopback ports),
// one client; each case is one block per iteration:
// - a cursor over a column of 1,000,000 rows summed by a FETCH loop
//   (OPEN, FETCH INTO, EXIT WHEN %NOTFOUND / NOT FOUND), and the same sum
//   by a cursor FOR loop (rows/s);
// - 100,000 EXECUTE IMMEDIATE of a one-row INSERT with USING against
//   PL/pgSQL's EXECUTE ... USING (statements/s);
// - FORALL i IN 1 .. 1,000,000 INSERT INTO t VALUES (i, i * 2) against a
//   PL/pgSQL loop of the same INSERT and against INSERT INTO t SELECT g,
//   g * 2 FROM generate_series(1, 1000000), and against this server's
//   INSERT INTO t SELECT a, a * 2 FROM the source table (rows/s); FORALL runs the
//   statement once per index (binding, arena, lock check, executor call),
//   so its rate beside the one set-based INSERT gives the cost per row.
// The tables the inserting cases fill are emptied before each iteration,
// outside the timing. SELECT 1 on this server gives the floor of one
// request. The server program is found beside the bench directory
// (<build>/Server/zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#PlSql1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,def_data_space_size=512,def_temp_space_size=256,"
    "def_undo_space_size=1024,def_redo_file_size=256,max_loop_num=0,max_trans_modify=0";
constexpr long kRows = 1000000;
constexpr long kDynRows = 100000;

pair_env::Pair g_pair;
bool zept_loaded = false, pg_loaded = false;
std::string zept_why, pg_why;

bool load(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bps_src (a INT)") && c.exec("CREATE TABLE bps_ins (a INT, b INT)") &&
            c.exec("CREATE TABLE bps_dyn (a INT, b INT)");
  ok = pair_env::insert_seed(c, "bps_src", kRows, 1000, [](long r) { return "(" + std::to_string(r % 1000) + ")"; },
                             ok);
  if (ok && pg_side)
    ok = c.exec("CREATE FUNCTION bps_fetch_sum() RETURNS bigint LANGUAGE plpgsql AS $$DECLARE "
                "c CURSOR FOR SELECT a FROM bps_src; v int; s bigint := 0; BEGIN OPEN c; LOOP FETCH c INTO v; "
                "EXIT WHEN NOT FOUND; s := s + v; END LOOP; CLOSE c; RETURN s; END$$");
  return pair_env::finish_table(c, pg_side, "bps_src", kRows, ok, why);
}

void start() {
  if (!pair_env::start_pair(g_pair, "plsql", kPassword, kZeptSettings)) return;
  pair_env::load_side_once(g_pair.zept_ok, zept_loaded, zept_why, "this server",
                           [](std::string *w) { return load(false, w); });
  pair_env::load_side_once(g_pair.pg_ok, pg_loaded, pg_why, "PostgreSQL",
                           [](std::string *w) { return load(true, w); });
}

bool ready(benchmark::State &state, bool pg_side) {
  start();
  if (!(pg_side ? pg_loaded : zept_loaded)) {
    const std::string &w = pg_side ? pg_why : zept_why;
    state.SkipWithError(w.empty() ? "the server did not start" : w.c_str());
    return false;
  }
  return true;
}

// One block per iteration; items per block. With truncate the table is
// emptied before each block, outside the timing.
void blocks(benchmark::State &state, bool pg_side, const std::string &sql, long items, const char *truncate) {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    if (truncate != nullptr) {
      state.PauseTiming();
      const bool ok = c.exec(std::string("TRUNCATE TABLE ") + truncate);
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError(c.why.c_str());
        break;
      }
    }
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_Select1Zept(benchmark::State &s) { blocks(s, false, "SELECT 1", 1, nullptr); }

void BM_CursorFetchSumZept(benchmark::State &s) {
  blocks(s, false,
         "DECLARE CURSOR c IS SELECT a FROM bps_src; v INT; t BIGINT := 0; BEGIN OPEN c; LOOP FETCH c INTO v; "
         "EXIT WHEN c%NOTFOUND; t := t + v; END LOOP; CLOSE c; END;",
         kRows, nullptr);
}
void BM_CursorFetchSumPostgres(benchmark::State &s) { blocks(s, true, "SELECT bps_fetch_sum()", kRows, nullptr); }
void BM_CursorForSumZept(benchmark::State &s) {
  blocks(s, false, "DECLARE t BIGINT := 0; BEGIN FOR r IN (SELECT a FROM bps_src) LOOP t := t + r.a; END LOOP; END;",
         kRows, nullptr);
}
void BM_CursorForSumPostgres(benchmark::State &s) {
  blocks(s, true,
         "DO $$DECLARE t bigint := 0; r record; BEGIN FOR r IN SELECT a FROM bps_src LOOP t := t + r.a; END LOOP; "
         "END$$",
         kRows, nullptr);
}

void BM_ExecImmediateZept(benchmark::State &s) {
  blocks(s, false,
         "BEGIN FOR i IN 1..100000 LOOP EXECUTE IMMEDIATE 'INSERT INTO bps_dyn VALUES (:1, :2)' USING i, i; "
         "END LOOP; END;",
         kDynRows, "bps_dyn");
}
void BM_ExecUsingPostgres(benchmark::State &s) {
  blocks(s, true,
         "DO $$BEGIN FOR i IN 1..100000 LOOP EXECUTE 'INSERT INTO bps_dyn VALUES ($1, $2)' USING i, i; "
         "END LOOP; END$$",
         kDynRows, "bps_dyn");
}

void BM_ForallInsertZept(benchmark::State &s) {
  blocks(s, false, "BEGIN FORALL i IN 1 .. 1000000 INSERT INTO bps_ins VALUES (i, i * 2); END;", kRows, "bps_ins");
}
void BM_LoopInsertPostgres(benchmark::State &s) {
  blocks(s, true, "DO $$BEGIN FOR i IN 1..1000000 LOOP INSERT INTO bps_ins VALUES (i, i * 2); END LOOP; END$$",
         kRows, "bps_ins");
}
// The same rows set-based on this server, read from the 1,000,000-row
// source table (no row generator of its own).
void BM_InsertSelectZept(benchmark::State &s) {
  blocks(s, false, "INSERT INTO bps_ins SELECT a, a * 2 FROM bps_src", kRows, "bps_ins");
}
void BM_InsertSelectPostgres(benchmark::State &s) {
  blocks(s, true, "INSERT INTO bps_ins SELECT g, g * 2 FROM generate_series(1, 1000000) g", kRows, "bps_ins");
}

BENCHMARK(BM_Select1Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CursorFetchSumZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CursorFetchSumPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CursorForSumZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CursorForSumPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExecImmediateZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExecUsingPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ForallInsertZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoopInsertPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_InsertSelectZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_InsertSelectPostgres)->UseRealTime()->MinTime(3);

}  // namespace
