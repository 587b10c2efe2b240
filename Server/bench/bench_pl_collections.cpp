// PL collections beside PostgreSQL 15 and PL/pgSQL arrays on the same
// machine (both servers in temporary directories on free loopback ports),
// one client; each case is one block per iteration:
// - 1,000,000 appends to a nested table (EXTEND, then t(t.LAST) := i)
//   against PL/pgSQL's a[i] := i on an int[] (appends/s);
// - the same appends followed by 1,000,000 element reads summed, against
//   the same array filled and summed (elements/s: the read rate is what the
//   second case adds to the first);
// - SELECT COUNT(*) FROM TABLE(gen(1000000)) over a pipelined package
//   function piping 1..n, against a PL/pgSQL RETURN NEXT function
//   (rows/s).
// SELECT 1 on this server gives the floor of one request. The server
// program is found beside the bench directory (<build>/Server/zeptdb) or
// through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#PlColl1";
const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,def_data_space_size=128,def_temp_space_size=128,"
    "def_undo_space_size=256,def_redo_file_size=128,max_loop_num=0";
constexpr long kItems = 1000000;

pair_env::Pair g_pair;

bool ready(benchmark::State &state, bool pg_side) {
  pair_env::start_pair(g_pair, "plcoll", kPassword, kZeptSettings);
  if (!(pg_side ? g_pair.pg_ok : g_pair.zept_ok)) {
    state.SkipWithError("the server did not start");
    return false;
  }
  return true;
}

// sql once per iteration, after the setup statements; a non-empty expect
// is the first value every iteration must answer.
void blocks(benchmark::State &state, bool pg_side, const std::string &sql, long items,
            const std::vector<std::string> &setup = {}, const std::string &expect = "") {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (const std::string &st : setup)
    if (!c.exec(st)) return state.SkipWithError(c.why.c_str());
  std::string first;
  for (auto _ : state) {
    if (!c.exec(sql, nullptr, expect.empty() ? nullptr : &first)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    if (!expect.empty() && first != expect) {
      state.SkipWithError(("wrong answer " + first).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_Select1Zept(benchmark::State &s) { blocks(s, false, "SELECT 1", 1); }

void BM_TabAppendZept(benchmark::State &s) {
  blocks(s, false,
         "DECLARE TYPE nt IS TABLE OF INT; t nt := nt(); BEGIN FOR i IN 1 .. 1000000 LOOP t.EXTEND; "
         "t(t.LAST) := i; END LOOP; END;",
         kItems);
}
void BM_ArrayAppendPostgres(benchmark::State &s) {
  blocks(s, true,
         "DO $$DECLARE a int[] := '{}'; BEGIN FOR i IN 1 .. 1000000 LOOP a[i] := i; END LOOP; END$$", kItems);
}

void BM_TabAppendSumZept(benchmark::State &s) {
  blocks(s, false,
         "DECLARE TYPE nt IS TABLE OF INT; t nt := nt(); x BIGINT := 0; BEGIN FOR i IN 1 .. 1000000 LOOP "
         "t.EXTEND; t(t.LAST) := i; END LOOP; FOR i IN 1 .. 1000000 LOOP x := x + t(i); END LOOP; "
         "IF x <> 500000500000 THEN RAISE_APPLICATION_ERROR(-20001, 'bad sum'); END IF; END;",
         kItems);
}
void BM_ArrayAppendSumPostgres(benchmark::State &s) {
  blocks(s, true,
         "DO $$DECLARE a int[] := '{}'; x bigint := 0; BEGIN FOR i IN 1 .. 1000000 LOOP a[i] := i; END LOOP; "
         "FOR i IN 1 .. 1000000 LOOP x := x + a[i]; END LOOP; "
         "IF x <> 500000500000 THEN RAISE EXCEPTION 'bad sum'; END IF; END$$",
         kItems);
}

const char kGenSpec[] =
    "CREATE OR REPLACE PACKAGE bgen IS TYPE nums IS TABLE OF INT; FUNCTION gen(n INT) RETURN nums PIPELINED; END;";
const char kGenBody[] =
    "CREATE OR REPLACE PACKAGE BODY bgen IS FUNCTION gen(n INT) RETURN nums PIPELINED IS BEGIN "
    "FOR i IN 1 .. n LOOP PIPE ROW(i); END LOOP; RETURN; END; END;";

void BM_PipelinedCountZept(benchmark::State &s) {
  blocks(s, false, "SELECT COUNT(*) FROM TABLE(bgen.gen(1000000))", kItems, {kGenSpec, kGenBody}, "1000000");
}
void BM_ReturnNextCountPostgres(benchmark::State &s) {
  blocks(s, true, "SELECT count(*) FROM gen(1000000)", kItems,
         {"CREATE OR REPLACE FUNCTION gen(n int) RETURNS SETOF int LANGUAGE plpgsql AS $$BEGIN "
          "FOR i IN 1 .. n LOOP RETURN NEXT i; END LOOP; END$$"},
         "1000000");
}

BENCHMARK(BM_Select1Zept)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TabAppendZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ArrayAppendPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_TabAppendSumZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ArrayAppendSumPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PipelinedCountZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReturnNextCountPostgres)->UseRealTime()->MinTime(3);

}  // namespace
