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
// - loops over expressions, each block against the same DO block (passes
//   per second): 10,000,000 additions s := s + i into a BIGINT (FOR i IN
//   1..10000000, and FOR i IN 1..n with n a variable), 20,000
//   concatenations s := s || 'abcdefghij', 1,000,000 of t := 'k' || i, and
//   1,000,000 assignments x := i into INTEGER and NUMERIC(12,2) and
//   v := 'abc' into VARCHAR(10) (max_loop_num 0 here, so no loop limit);
// - a block of 1,000 lines of IF, FOR loops and arithmetic compiled and
//   run per request, against the first call of a PL/pgSQL function with
//   the same body in a fresh session (blocks/s).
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
    "def_undo_space_size=128,def_redo_file_size=64,function_stack_size=4096,max_loop_num=0";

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

// A body of about `lines` lines of control flow and arithmetic that reads
// the same in both dialects: one declaration and 21 lines per group (an
// IF / ELSIF / ELSE over two variables, a short FOR loop, assignments and a
// WHILE loops that keep the values within -100..100).
std::string ctl_decls(int lines) {
  std::string s;
  for (int i = 0; i < lines / 22; i++) s += "  a" + std::to_string(i) + " INT := " + std::to_string(i) + ";\n";
  return s;
}
std::string ctl_stmts(int lines) {
  std::string s;
  const int groups = lines / 22;
  for (int i = 0; i < groups; i++) {
    const std::string a = "a" + std::to_string(i), b = "a" + std::to_string((i + 1) % groups);
    s += "  IF " + a + " > " + b + " THEN\n";
    s += "    " + a + " := " + a + " - " + b + " * 2;\n";
    s += "  ELSIF " + a + " = " + b + " + 1 THEN\n";
    s += "    " + a + " := " + a + " + 3;\n";
    s += "  ELSE\n";
    s += "    " + b + " := " + b + " + " + a + " - 7;\n";
    s += "  END IF;\n";
    s += "  FOR k IN 1..3 LOOP\n";
    s += "    " + a + " := " + a + " + k;\n";
    s += "    IF " + a + " > 1000 THEN\n";
    s += "      " + a + " := 0;\n";
    s += "    END IF;\n";
    s += "  END LOOP;\n";
    s += "  " + b + " := " + b + " + 3 - " + a + ";\n";
    s += "  " + a + " := (" + a + " + " + b + ") * 2 - 1;\n";
    s += "  WHILE " + a + " > 100 LOOP\n";
    s += "    " + a + " := " + a + " - 100;\n";
    s += "  END LOOP;\n";
    s += "  WHILE " + a + " < -100 LOOP\n";
    s += "    " + a + " := " + a + " + 100;\n";
    s += "  END LOOP;\n";
  }
  return s;
}
std::string zept_ctl_block(int lines) {
  return "DECLARE\n" + ctl_decls(lines) + "BEGIN\n" + ctl_stmts(lines) + "END;";
}

// The loop blocks: this server's text, PostgreSQL's DO block, the passes
// one block makes.
struct LoopBlock {
  const char *zept;
  const char *pg;
  long passes;
};
const LoopBlock kSum10M = {
    "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..10000000 LOOP s := s + i; END LOOP; END;",
    "DO $$DECLARE s bigint := 0; BEGIN FOR i IN 1..10000000 LOOP s := s + i; END LOOP; END$$", 10000000};
// The same sum with an end bound that is a variable: the loop also tests
// for the end before each step of its counter (the guard against stepping
// past the type's limit), which should cost within 5% of the constant form.
const LoopBlock kSum10MVarEnd = {
    "DECLARE s BIGINT := 0; n INT := 10000000; BEGIN FOR i IN 1..n LOOP s := s + i; END LOOP; END;",
    "DO $$DECLARE s bigint := 0; n int := 10000000; BEGIN FOR i IN 1..n LOOP s := s + i; END LOOP; END$$",
    10000000};
const LoopBlock kConcat20K = {
    "DECLARE s VARCHAR := 'x'; BEGIN FOR i IN 1..20000 LOOP s := s || 'abcdefghij'; END LOOP; END;",
    "DO $$DECLARE s varchar := 'x'; BEGIN FOR i IN 1..20000 LOOP s := s || 'abcdefghij'; END LOOP; END$$",
    20000};
const LoopBlock kConcatInt1M = {
    "DECLARE t VARCHAR(20); BEGIN FOR i IN 1..1000000 LOOP t := 'k' || i; END LOOP; END;",
    "DO $$DECLARE t varchar(20); BEGIN FOR i IN 1..1000000 LOOP t := 'k' || i; END LOOP; END$$", 1000000};
const LoopBlock kAssignInt1M = {
    "DECLARE x INT; BEGIN FOR i IN 1..1000000 LOOP x := i; END LOOP; END;",
    "DO $$DECLARE x int; BEGIN FOR i IN 1..1000000 LOOP x := i; END LOOP; END$$", 1000000};
const LoopBlock kAssignNum1M = {
    "DECLARE x NUMERIC(12,2); BEGIN FOR i IN 1..1000000 LOOP x := i; END LOOP; END;",
    "DO $$DECLARE x numeric(12,2); BEGIN FOR i IN 1..1000000 LOOP x := i; END LOOP; END$$", 1000000};
const LoopBlock kAssignStr1M = {
    "DECLARE v VARCHAR(10); BEGIN FOR i IN 1..1000000 LOOP v := 'abc'; END LOOP; END;",
    "DO $$DECLARE v varchar(10); BEGIN FOR i IN 1..1000000 LOOP v := 'abc'; END LOOP; END$$", 1000000};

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
    const std::string ctl = "CREATE FUNCTION bpl_ctl_1000() RETURNS void LANGUAGE plpgsql AS $$DECLARE\n" +
                            ctl_decls(1000) + "BEGIN\n" + ctl_stmts(1000) + "END$$";
    if (!c.exec(ctl)) {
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

// One loop block repeated on one session; the items are its loop passes.
void loop_block(benchmark::State &state, bool pg_side, const LoopBlock &b) {
  repeated(state, pg_side, pg_side ? b.pg : b.zept);
  state.SetItemsProcessed(state.iterations() * b.passes);
}
void BM_Sum10MZept(benchmark::State &s) { loop_block(s, false, kSum10M); }
void BM_Sum10MPostgres(benchmark::State &s) { loop_block(s, true, kSum10M); }
void BM_Sum10MVarEndZept(benchmark::State &s) { loop_block(s, false, kSum10MVarEnd); }
void BM_Sum10MVarEndPostgres(benchmark::State &s) { loop_block(s, true, kSum10MVarEnd); }
void BM_Concat20KZept(benchmark::State &s) { loop_block(s, false, kConcat20K); }
void BM_Concat20KPostgres(benchmark::State &s) { loop_block(s, true, kConcat20K); }
void BM_ConcatInt1MZept(benchmark::State &s) { loop_block(s, false, kConcatInt1M); }
void BM_ConcatInt1MPostgres(benchmark::State &s) { loop_block(s, true, kConcatInt1M); }
void BM_AssignInt1MZept(benchmark::State &s) { loop_block(s, false, kAssignInt1M); }
void BM_AssignInt1MPostgres(benchmark::State &s) { loop_block(s, true, kAssignInt1M); }
void BM_AssignNum1MZept(benchmark::State &s) { loop_block(s, false, kAssignNum1M); }
void BM_AssignNum1MPostgres(benchmark::State &s) { loop_block(s, true, kAssignNum1M); }
void BM_AssignStr1MZept(benchmark::State &s) { loop_block(s, false, kAssignStr1M); }
void BM_AssignStr1MPostgres(benchmark::State &s) { loop_block(s, true, kAssignStr1M); }

void BM_Ctl1000Zept(benchmark::State &s) { repeated(s, false, zept_ctl_block(1000)); }

// The first call of the function in a fresh session: only the call is timed.
void first_call(benchmark::State &state, const char *call) {
  if (!ready(state, true)) return;
  for (auto _ : state) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = c.exec(call);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Ctl1000PostgresFirstCall(benchmark::State &s) { first_call(s, "SELECT bpl_ctl_1000()"); }

void BM_Block1000PostgresFirstCall(benchmark::State &s) { first_call(s, "SELECT bpl_1000()"); }

BENCHMARK(BM_Select1Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NullBlockZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NullBlockPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Block1000Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Block1000PostgresFirstCall)->UseManualTime()->MinTime(3);
BENCHMARK(BM_Block4000Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sum10MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sum10MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sum10MVarEndZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sum10MVarEndPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Concat20KZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Concat20KPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ConcatInt1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ConcatInt1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignInt1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignInt1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignNum1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignNum1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignStr1MZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AssignStr1MPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Ctl1000Zept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Ctl1000PostgresFirstCall)->UseManualTime()->MinTime(3);

}  // namespace
