// Partition maintenance over the wire, against PostgreSQL 15 in the same
// run:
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
// Each statement commits on its own. A table of the figures is printed at
// the end.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL side is skipped when
// PostgreSQL 15 is not installed. Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Maint1";
constexpr int kPartis = 100;
constexpr int kSpan = 1000;  // keys per partition
constexpr int kPairs = 50;
constexpr long kTruncRows = 100000;
constexpr int kBatch = 1000;
constexpr int kTruncPasses = 3;

const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,size_per_chunk=1,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=256";

pair_env::Pair g_pair;

struct Results {
  double z_pairs = -1, pg_pairs = -1;  // pairs/s
  double z_reopen = -1;                // statements/s
  double z_trunc = -1, pg_trunc = -1;  // seconds
  std::string notes;
  ~Results() {
    std::printf("\n%-66s %12s %12s %8s\n", "case", "this server", "PostgreSQL", "ratio");
    auto cell = [](double v, const char *fmt, char *out, size_t n) {
      if (v >= 0)
        std::snprintf(out, n, fmt, v);
      else
        std::snprintf(out, n, "failed");
    };
    char a[32], b[32], r[32] = "-";
    cell(z_pairs, "%.1f", a, sizeof a);
    cell(pg_pairs, "%.1f", b, sizeof b);
    if (z_pairs > 0 && pg_pairs > 0) std::snprintf(r, sizeof r, "%.2fx", z_pairs / pg_pairs);
    std::printf("%-66s %12s %12s %8s\n", "ADD + DROP PARTITION, 100 partitions, local index (pairs/s; >= 1x)", a, b, r);
    cell(z_reopen, "%.1f", a, sizeof a);
    std::printf("%-66s %12s %12s %8s\n", "ALTER TABLE ... REOPEN, same table (stmt/s; reported)", a, "-", "-");
    std::snprintf(r, sizeof r, "-");
    cell(z_trunc, "%.4f", a, sizeof a);
    cell(pg_trunc, "%.4f", b, sizeof b);
    if (z_trunc > 0 && pg_trunc > 0) std::snprintf(r, sizeof r, "%.2fx", pg_trunc / z_trunc);
    std::printf("%-66s %12s %12s %8s\n", "TRUNCATE PARTITION of 100,000 rows (s; rate ratio >= 1x)", a, b, r);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

struct Client : pair_env::Client {
  bool open(bool pg) { return pair_env::Client::open(pg, g_pair.pg, g_pair.zept, kPassword); }
};

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool start() {
  if (pair_env::start_pair(g_pair, "alter_maint_parti", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) results.notes += "this server did not start\n";
    if (!g_pair.pg_ok) results.notes += "PostgreSQL 15 did not start\n";
  }
  return g_pair.zept_ok;
}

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
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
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
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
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

BENCHMARK(add_drop)->Name("add_drop/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(add_drop)->Name("add_drop/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(trunc_parti)->Name("trunc_parti/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(trunc_parti)->Name("trunc_parti/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
