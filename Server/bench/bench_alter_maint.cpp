// Table and index maintenance statements over the wire, against PostgreSQL 15
// in the same run; one server pair for every case and one table of the
// figures printed at the end. Each statement commits on its own.
//
// Constraint state, on t(k INT PRIMARY KEY, v INT CONSTRAINT ck CHECK
// (v >= 0)) with 1,000,000 rows on both servers: the constraint is switched
// off and on again; the timed statement is the one that reads every stored
// row to prove the condition:
// - here: DISABLE CONSTRAINT ck, then (timed) ENABLE CONSTRAINT ck;
// - PostgreSQL: DROP CONSTRAINT ck, ADD CONSTRAINT ck CHECK (v >= 0) NOT
//   VALID, then (timed) VALIDATE CONSTRAINT ck.
// Goal: at least 1.0x PostgreSQL's rate (best of kRounds). The DISABLE
// (no rows read) is reported.
//
// Partition maintenance:
// - ADD PARTITION plus DROP PARTITION on a 100-partition RANGE table with a
//   local index, 50 pairs, against PostgreSQL's CREATE TABLE ... PARTITION
//   OF plus DROP TABLE on a table of the same bounds with an index on the
//   partitioned table (pairs/s). Goal: at least 1.0x.
// - TRUNCATE PARTITION of a partition holding 100,000 rows (local index
//   and one global index: the global one is marked invalid) against
//   PostgreSQL's TRUNCATE of that partition (seconds, the load untimed, best
//   of three). Goal: at least 1.0x its rate.
// - Reported beside the first case: ALTER TABLE ... REOPEN on the same
//   100-partition table, the cost of the ALTER TABLE statement around the
//   partition work (the bracket, the locks, the reload of the definition).
//
// Index maintenance, on t(k INT, v INT) with an index on v and 1,000,000
// rows on both servers:
// - REINDEX t.t_v against PostgreSQL's REINDEX INDEX t_v (goal: at least
//   1.0x its rate), and against this server's CREATE INDEX of the same key
//   (DROP INDEX beforehand, not timed; goal: REINDEX at most 1.2x its time).
// - ALTER INDEX ... RENAME TO and its reverse, 100 pairs (statements/s),
//   against PostgreSQL's ALTER INDEX ... RENAME TO (goal: at least 1.0x).
//
// RENAME COLUMN: a column renamed and renamed back, kRenamePairs times, on
// rc(k INT PRIMARY KEY, v INT CHECK (v >= 0), s VARCHAR(20)) with an index
// on v, a table cc whose foreign key refers to rc(k) and 10,000 rows. cc
// depends on rc, so this server renames with CASCADE (any dependent object
// refuses a plain RENAME). Two cases per side: the indexed, checked column
// v (its index key text and check text are rewritten), and the referenced
// key column k (its primary key and the child's foreign-key text). Goal: at
// least 1.0x PostgreSQL's rate (statements/s).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL side is skipped when
// PostgreSQL 15 is not installed. Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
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
constexpr int kRounds = 3;
constexpr int kPartis = 100;
constexpr int kSpan = 1000;  // keys per partition
constexpr int kPairs = 50;
constexpr long kTruncRows = 100000;
constexpr int kTruncPasses = 3;
constexpr int kRenames = 100;
constexpr long kRenameRows = 10000;
constexpr int kRenamePairs = 200;

struct Results {
  double z_enable = -1, pg_validate = -1;  // seconds, best round
  double z_disable = -1;                    // seconds, best round: the statement without the scan
  double z_pairs = -1, pg_pairs = -1;       // pairs/s
  double z_reopen = -1;                     // statements/s
  double z_trunc = -1, pg_trunc = -1;       // seconds
  double z_reindex = -1, z_create = -1, pg_reindex = -1;  // seconds
  double z_idx_rename = -1, pg_idx_rename = -1;           // statements/s
  double z_col = -1, pg_col = -1, z_key = -1, pg_key = -1;  // statements/s
  alter_bench::Bench bench{{},
                           "alter_maint",
                           "Bench#Maint1",
                           "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
                           "size_per_chunk=1,def_data_space_size=2048,def_temp_space_size=256,"
                           "def_undo_space_size=1024,def_redo_file_size=512",
                           {}};
  ~Results() {
    using namespace alter_bench;
    print_head("anchor");
    print_time("ENABLE CHECK, 1,000,000 rows vs VALIDATE CONSTRAINT (s; >= 1x)", z_enable, pg_validate, "%.3f");
    if (z_disable >= 0) print_alone("DISABLE CHECK here, no rows read (s; reported)", z_disable, "%.3f");
    print_rate("ADD + DROP PARTITION, 100 partitions, local index (pairs/s; >= 1x)", z_pairs, pg_pairs);
    print_alone("ALTER TABLE ... REOPEN, same table (stmt/s; reported)", z_reopen, "%.1f");
    print_time("TRUNCATE PARTITION of 100,000 rows (s; rate ratio >= 1x)", z_trunc, pg_trunc, "%.4f");
    print_time("REINDEX INT index, 1M rows, vs PostgreSQL REINDEX INDEX (s; >= 1x)", z_reindex, pg_reindex);
    print_time("REINDEX vs CREATE INDEX of the same key here (s; goal >= 0.83x)", z_reindex, z_create);
    print_rate("ALTER INDEX RENAME and back vs PostgreSQL (stmt/s; >= 1x)", z_idx_rename, pg_idx_rename);
    print_rate("RENAME COLUMN v and back, index + check (stmt/s; >= 1x)", z_col, pg_col);
    print_rate("RENAME COLUMN k and back, primary + referring key (stmt/s; >= 1x)", z_key, pg_key);
    if (!bench.notes.empty()) std::printf("%s", bench.notes.c_str());
  }
} results;

// ---- constraint state ----

bool load_checked(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS t") &&
            c.exec("CREATE TABLE t (k INT PRIMARY KEY, v INT CONSTRAINT ck CHECK (v >= 0))");
  ok = pair_env::insert_seed(c, "t", kRows, kBatch, alter_bench::row_kv, ok);
  return pair_env::finish_table(c, pg, "t", kRows, ok, why);
}

void enable_check(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  std::string why;
  if (!load_checked(c, pg, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    double best = -1;
    for (int i = 0; i < kRounds; i++) {
      auto t0 = std::chrono::steady_clock::now();
      bool ok = pg ? c.exec("ALTER TABLE t DROP CONSTRAINT ck") &&
                         c.exec("ALTER TABLE t ADD CONSTRAINT ck CHECK (v >= 0) NOT VALID")
                   : c.exec("ALTER TABLE t DISABLE CONSTRAINT ck");
      if (!ok) return state.SkipWithError(c.why.c_str());
      if (!pg) {
        const double d = secs_since(t0);
        results.z_disable = results.z_disable < 0 ? d : std::min(results.z_disable, d);
      }
      t0 = std::chrono::steady_clock::now();
      ok = c.exec(pg ? "ALTER TABLE t VALIDATE CONSTRAINT ck" : "ALTER TABLE t ENABLE CONSTRAINT ck");
      const double s = secs_since(t0);
      if (!ok) return state.SkipWithError(c.why.c_str());
      best = best < 0 ? s : std::min(best, s);
    }
    (pg ? results.pg_validate : results.z_enable) = best;
    state.SetIterationTime(best);
  }
  c.exec("DROP TABLE t");
}

// ---- partition maintenance ----

// name(k INT, v INT) range-partitioned into kPartis partitions of kSpan keys
// (P0 .. P99), with the index name_v on v: LOCAL here, on the partitioned
// table in PostgreSQL (one index per partition, as LOCAL).
bool create_ranged(Client &c, bool pg, const std::string &name) {
  if (!c.exec("DROP TABLE IF EXISTS " + name)) return false;
  if (pg) {
    if (!c.exec("CREATE TABLE " + name + " (k INT, v INT) PARTITION BY RANGE (k)")) return false;
    for (int i = 0; i < kPartis; i++)
      if (!c.exec("CREATE TABLE " + name + "_p" + std::to_string(i) + " PARTITION OF " + name + " FOR VALUES FROM (" +
                  std::to_string(i * kSpan) + ") TO (" + std::to_string((i + 1) * kSpan) + ")"))
        return false;
    return c.exec("CREATE INDEX " + name + "_v ON " + name + " (v)");
  }
  std::string sql = "CREATE TABLE " + name + " (k INT, v INT) PARTITION BY RANGE (k) PARTITIONS (";
  for (int i = 0; i < kPartis; i++)
    sql += (i ? ", P" : "P") + std::to_string(i) + " VALUES LESS THAN (" + std::to_string((i + 1) * kSpan) + ")";
  sql += ")";
  return c.exec(sql) && c.exec("CREATE INDEX " + name + "_v ON " + name + " (v) LOCAL");
}

void add_drop(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  if (!create_ranged(c, pg, "am_r")) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; i++) {
      // Each new partition lies above every bound, as a range ADD must.
      const int lo = (kPartis + i) * kSpan, hi = lo + kSpan;
      const std::string p = "am_x" + std::to_string(i);
      const bool ok = pg ? c.exec("CREATE TABLE " + p + " PARTITION OF am_r FOR VALUES FROM (" + std::to_string(lo) +
                                  ") TO (" + std::to_string(hi) + ")") &&
                               c.exec("DROP TABLE " + p)
                         : c.exec("ALTER TABLE am_r ADD PARTITION " + p + " VALUES LESS THAN (" + std::to_string(hi) +
                                  ")") &&
                               c.exec("ALTER TABLE am_r DROP PARTITION " + p);
      if (!ok) return state.SkipWithError(c.why.c_str());
    }
    const double s = secs_since(t0);
    (pg ? results.pg_pairs : results.z_pairs) = kPairs / s;
    state.SetIterationTime(s);
    if (!pg) {
      const auto r0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPairs; i++)
        if (!c.exec("ALTER TABLE am_r REOPEN")) return state.SkipWithError(c.why.c_str());
      results.z_reopen = kPairs / secs_since(r0);
    }
  }
  c.exec("DROP TABLE am_r");
}

std::string trunc_row(long r) { return "(" + std::to_string(r % kSpan) + ", " + std::to_string(r) + ")"; }

void trunc_parti(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  if (!create_ranged(c, pg, "am_t")) return state.SkipWithError(c.why.c_str());
  if (!c.exec(pg ? "CREATE INDEX am_t_k ON am_t (k)" : "CREATE INDEX am_t_k ON am_t (k) GLOBAL"))
    return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    double best = -1;
    for (int pass = 0; pass < kTruncPasses; pass++) {
      // All rows in the first partition (keys 0 .. kSpan - 1).
      if (!pair_env::insert_seed(c, "am_t", kTruncRows, kBatch, trunc_row)) return state.SkipWithError(c.why.c_str());
      const auto t0 = std::chrono::steady_clock::now();
      if (!c.exec(pg ? "TRUNCATE am_t_p0" : "ALTER TABLE am_t TRUNCATE PARTITION P0"))
        return state.SkipWithError(c.why.c_str());
      const double s = secs_since(t0);
      best = best < 0 ? s : std::min(best, s);
      std::string n;
      long rows = 0;
      if (!c.exec("SELECT COUNT(*) FROM am_t", &rows, &n) || n != "0") return state.SkipWithError("rows left");
    }
    (pg ? results.pg_trunc : results.z_trunc) = best;
    state.SetIterationTime(best);
  }
  c.exec("DROP TABLE am_t");
}

// ---- index maintenance ----

bool load_indexed(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS t") && c.exec("CREATE TABLE t (k INT, v INT)");
  ok = pair_env::insert_seed(c, "t", kRows, kBatch, alter_bench::row_kv, ok);
  ok = ok && c.exec("CREATE INDEX t_v ON t (v)");
  return pair_env::finish_table(c, pg, "t", kRows, ok, why);
}

void reindex(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  std::string why;
  if (!load_indexed(c, pg, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    double total = 0;
    if (!pg) {
      results.z_reindex = timed(c, "REINDEX t.t_v");
      if (results.z_reindex < 0 || !c.exec("DROP INDEX t.t_v")) return state.SkipWithError(c.why.c_str());
      results.z_create = timed(c, "CREATE INDEX t_v ON t (v)");
      if (results.z_create < 0) return state.SkipWithError(c.why.c_str());
      total = results.z_reindex;
    } else {
      results.pg_reindex = timed(c, "REINDEX INDEX t_v");
      if (results.pg_reindex < 0) return state.SkipWithError(c.why.c_str());
      total = results.pg_reindex;
    }
    state.SetIterationTime(total);
  }
  c.exec("DROP TABLE t");
}

// kRenames renames of an index and back on a small table.
void rename_index(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  for (auto _ : state) {
    if (!c.exec("DROP TABLE IF EXISTS rn") || !c.exec("CREATE TABLE rn (k INT, v INT)") ||
        !pair_env::insert_seed(c, "rn", 1000, kBatch, alter_bench::row_kv) || !c.exec("CREATE INDEX rn_a ON rn (v)"))
      return state.SkipWithError(c.why.c_str());
    const std::string from = pg ? "ALTER INDEX rn_a RENAME TO rn_b" : "ALTER INDEX rn.rn_a RENAME TO rn_b";
    const std::string back = pg ? "ALTER INDEX rn_b RENAME TO rn_a" : "ALTER INDEX rn.rn_b RENAME TO rn_a";
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRenames; i++)
      if (!c.exec(from) || !c.exec(back)) return state.SkipWithError(c.why.c_str());
    const double s = secs_since(t0);
    (pg ? results.pg_idx_rename : results.z_idx_rename) = 2 * kRenames / s;
    state.SetIterationTime(s);
  }
  c.exec("DROP TABLE rn");
}

// ---- RENAME COLUMN ----

bool load_renamed(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS cc") && c.exec("DROP TABLE IF EXISTS rc") &&
            c.exec("CREATE TABLE rc (k INT PRIMARY KEY, v INT CHECK (v >= 0), s VARCHAR(20))");
  ok = pair_env::insert_seed(c, "rc", kRenameRows, kBatch, alter_bench::row_kvs, ok);
  ok = ok && c.exec("CREATE INDEX rc_v ON rc (v)") && c.exec("CREATE TABLE cc (x INT, y INT REFERENCES rc(k))") &&
       c.exec("INSERT INTO cc VALUES (1, 1), (2, 2)");
  return pair_env::finish_table(c, pg, "rc", kRenameRows, ok, why);
}

// kRenamePairs renames of column a to b and back; the rate in
// statements/s, or a negative rate when a statement failed.
double rename_pairs(Client &c, const char *a, const char *b, const char *tail) {
  const std::string to = std::string("ALTER TABLE rc RENAME COLUMN ") + a + " TO " + b + tail;
  const std::string back = std::string("ALTER TABLE rc RENAME COLUMN ") + b + " TO " + a + tail;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRenamePairs; i++)
    if (!c.exec(to) || !c.exec(back)) return -1;
  return 2 * kRenamePairs / secs_since(t0);
}

void rename_column(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  Client c;
  if (!alter_bench::open_side(state, results.bench, c, pg)) return;
  std::string why;
  if (!load_renamed(c, pg, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    const double col = rename_pairs(c, "v", "w", pg ? "" : " CASCADE");
    const double key = rename_pairs(c, "k", "k2", pg ? "" : " CASCADE");
    (pg ? results.pg_col : results.z_col) = col;
    (pg ? results.pg_key : results.z_key) = key;
    if (col < 0 || key < 0) return state.SkipWithError(c.why.c_str());
    state.SetIterationTime(2 * kRenamePairs / col + 2 * kRenamePairs / key);
  }
  c.exec("DROP TABLE cc");
  c.exec("DROP TABLE rc");
}

BENCHMARK(enable_check)->Name("enable_check/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(enable_check)->Name("enable_check/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(add_drop)->Name("add_drop/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(add_drop)->Name("add_drop/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(trunc_parti)->Name("trunc_parti/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(trunc_parti)->Name("trunc_parti/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(reindex)->Name("reindex/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(reindex)->Name("reindex/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(rename_index)->Name("rename_index/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(rename_index)->Name("rename_index/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(rename_column)->Name("rename_column/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(rename_column)->Name("rename_column/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
