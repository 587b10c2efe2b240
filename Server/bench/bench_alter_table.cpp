// ALTER TABLE column changes over the wire, against PostgreSQL 15 in the
// same run, on t(k INT PRIMARY KEY, v INT, s VARCHAR(20)) with an index on
// v and 1,000,000 rows on both servers:
// - ADD COLUMN d INT DEFAULT 0, then DROP COLUMN d: both rebuild the table
//   here (rows copied, indexes rebuilt). Anchors: this server's INSERT INTO
//   an identical empty table SELECT the rows (goal: each ALTER at most 1.5x
//   its time), PostgreSQL's own rewrite of the table (ALTER COLUMN v TYPE
//   BIGINT; goal: at least 1.0x its rate), and PostgreSQL's ADD COLUMN ...
//   DEFAULT, which writes only its catalog (reported).
// - In place: 100 ADD COLUMN without default, then 100 MODIFY s
//   VARCHAR(n + 1) (statements/s). Goal: at least 1.0x PostgreSQL's rate
//   for the same statements.
// Each statement commits on its own. A table of the figures is printed at
// the end.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL side is skipped when
// PostgreSQL 15 is not installed. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "alter_bench.h"

namespace {

using alter_bench::Client;
using alter_bench::secs_since;
using alter_bench::timed;

constexpr long kRows = 1000000;
constexpr int kBatch = 1000;
constexpr int kInPlace = 100;

struct Results {
  // seconds
  double z_add_default = -1, z_drop = -1, z_copy = -1;
  double pg_rewrite = -1, pg_add_default = -1;
  // statements/s
  double z_add_inplace = -1, pg_add_inplace = -1, z_modify = -1, pg_modify = -1;
  alter_bench::Bench bench{{},
                           "alter_table",
                           "Bench#Alter1",
                           "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
                           "size_per_chunk=1,def_data_space_size=2048,def_temp_space_size=256,"
                           "def_undo_space_size=1024,def_redo_file_size=512,tab_rebuild_limit=0",
                           {}};
  ~Results() {
    using namespace alter_bench;
    print_head("anchor");
    print_time("ADD d INT DEFAULT 0 vs INSERT ... SELECT here (s; goal >= 0.67x)", z_add_default, z_copy);
    print_time("DROP COLUMN d vs INSERT ... SELECT here (s; goal >= 0.67x)", z_drop, z_copy);
    print_time("ADD d INT DEFAULT 0 vs PostgreSQL's rewrite, v TYPE BIGINT (s; >= 1x)", z_add_default, pg_rewrite);
    print_time("ADD d INT DEFAULT 0 vs PostgreSQL's ADD ... DEFAULT (s; reported)", z_add_default, pg_add_default);
    print_rate("100 ADD COLUMN, no default, vs PostgreSQL (stmt/s; >= 1x)", z_add_inplace, pg_add_inplace);
    print_rate("100 MODIFY s VARCHAR(n + 1) vs PostgreSQL (stmt/s; >= 1x)", z_modify, pg_modify);
    if (!bench.notes.empty()) std::printf("%s", bench.notes.c_str());
  }
} results;

// t(k, v, s) with the index on v and kRows rows; on this server also the
// empty twin t2 for the INSERT ... SELECT anchor.
bool load(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS t") && c.exec("CREATE TABLE t (k INT PRIMARY KEY, v INT, s VARCHAR(20))");
  ok = pair_env::insert_seed(c, "t", kRows, kBatch, alter_bench::row_kvs, ok);
  ok = ok && c.exec("CREATE INDEX t_v ON t (v)");
  return pair_env::finish_table(c, pg, "t", kRows, ok, why);
}

void rebuild(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  std::string why;
  if (!load(c, pg, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    double total = 0;
    if (!pg) {
      if (!c.exec("DROP TABLE IF EXISTS t2") || !c.exec("CREATE TABLE t2 (k INT PRIMARY KEY, v INT, s VARCHAR(20))") ||
          !c.exec("CREATE INDEX t2_v ON t2 (v)"))
        return state.SkipWithError(c.why.c_str());
      results.z_copy = timed(c, "INSERT INTO t2 SELECT * FROM t");
      results.z_add_default = timed(c, "ALTER TABLE t ADD d INT DEFAULT 0");
      results.z_drop = timed(c, "ALTER TABLE t DROP COLUMN d");
      if (results.z_copy < 0 || results.z_add_default < 0 || results.z_drop < 0)
        return state.SkipWithError(c.why.c_str());
      total = results.z_copy + results.z_add_default + results.z_drop;
      c.exec("DROP TABLE t2");
    } else {
      results.pg_add_default = timed(c, "ALTER TABLE t ADD d INT DEFAULT 0");
      results.pg_rewrite = timed(c, "ALTER TABLE t ALTER COLUMN v TYPE BIGINT");
      if (results.pg_add_default < 0 || results.pg_rewrite < 0 || !c.exec("ALTER TABLE t DROP COLUMN d"))
        return state.SkipWithError(c.why.c_str());
      total = results.pg_add_default + results.pg_rewrite;
    }
    state.SetIterationTime(total);
  }
  c.exec("DROP TABLE t");
}

// kInPlace ADD COLUMN without default, then kInPlace widenings of s, on a
// small table (the statements change only the catalog).
void in_place(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  for (auto _ : state) {
    if (!c.exec("DROP TABLE IF EXISTS ip") || !c.exec("CREATE TABLE ip (k INT PRIMARY KEY, v INT, s VARCHAR(20))") ||
        !pair_env::insert_seed(c, "ip", 1000, kBatch, alter_bench::row_kvs))
      return state.SkipWithError(c.why.c_str());
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kInPlace; i++)
      if (!c.exec("ALTER TABLE ip ADD c" + std::to_string(i) + " INT")) return state.SkipWithError(c.why.c_str());
    const double add = secs_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kInPlace; i++) {
      const std::string n = std::to_string(21 + i);
      const std::string sql =
          pg ? "ALTER TABLE ip ALTER COLUMN s TYPE VARCHAR(" + n + ")" : "ALTER TABLE ip MODIFY s VARCHAR(" + n + ")";
      if (!c.exec(sql)) return state.SkipWithError(c.why.c_str());
    }
    const double modify = secs_since(t0);
    (pg ? results.pg_add_inplace : results.z_add_inplace) = kInPlace / add;
    (pg ? results.pg_modify : results.z_modify) = kInPlace / modify;
    state.SetIterationTime(add + modify);
  }
  c.exec("DROP TABLE ip");
}

BENCHMARK(rebuild)->Name("rebuild/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(rebuild)->Name("rebuild/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(in_place)->Name("in_place/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(in_place)->Name("in_place/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
