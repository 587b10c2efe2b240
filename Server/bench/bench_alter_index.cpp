// Index maintenance over the wire, against PostgreSQL 15 in the same run, on
// t(k INT, v INT) with an index on v and 1,000,000 rows on both servers:
// - REINDEX t.t_v against PostgreSQL's REINDEX INDEX t_v (goal: at least
//   1.0x its rate), and against this server's CREATE INDEX of the same key
//   (DROP INDEX beforehand, not timed; goal: REINDEX at most 1.2x its time).
// - ALTER INDEX ... RENAME TO and its reverse, 100 pairs (statements/s),
//   against PostgreSQL's ALTER INDEX ... RENAME TO (goal: at least 1.0x).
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

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Index1";
constexpr long kRows = 1000000;
constexpr int kBatch = 1000;
constexpr int kRenames = 100;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,size_per_chunk=1,"
    "def_data_space_size=2048,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=512";

pair_env::Pair g_pair;

struct Results {
  double z_reindex = -1, z_create = -1, pg_reindex = -1;  // seconds
  double z_rename = -1, pg_rename = -1;                     // statements/s
  std::string notes;
  ~Results() {
    std::printf("\n%-66s %12s %12s %8s\n", "case", "this server", "anchor", "ratio");
    auto row = [](const char *name, double a, double b) {
      char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
      if (a >= 0) std::snprintf(ra, sizeof ra, "%.2f", a);
      if (b >= 0) std::snprintf(rb, sizeof rb, "%.2f", b);
      if (a > 0 && b > 0) std::snprintf(rr, sizeof rr, "%.2fx", b / a);
      std::printf("%-66s %12s %12s %8s\n", name, ra, rb, rr);
    };
    row("REINDEX INT index, 1M rows, vs PostgreSQL REINDEX INDEX (s; >= 1x)", z_reindex, pg_reindex);
    row("REINDEX vs CREATE INDEX of the same key here (s; goal >= 0.83x)", z_reindex, z_create);
    char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
    if (z_rename >= 0) std::snprintf(ra, sizeof ra, "%.1f", z_rename);
    if (pg_rename >= 0) std::snprintf(rb, sizeof rb, "%.1f", pg_rename);
    if (z_rename > 0 && pg_rename > 0) std::snprintf(rr, sizeof rr, "%.2fx", z_rename / pg_rename);
    std::printf("%-66s %12s %12s %8s\n", "ALTER INDEX RENAME and back vs PostgreSQL (stmt/s; >= 1x)", ra, rb, rr);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

struct Client : pair_env::Client {
  bool open(bool pg) { return pair_env::Client::open(pg, g_pair.pg, g_pair.zept, kPassword); }
};

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string row_of(long r) { return "(" + std::to_string(r) + ", " + std::to_string((r * 7919) % 100000) + ")"; }

bool load(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS t") && c.exec("CREATE TABLE t (k INT, v INT)");
  ok = pair_env::insert_seed(c, "t", kRows, kBatch, row_of, ok);
  ok = ok && c.exec("CREATE INDEX t_v ON t (v)");
  return pair_env::finish_table(c, pg, "t", kRows, ok, why);
}

bool start() {
  if (pair_env::start_pair(g_pair, "alter_index", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) results.notes += "this server did not start\n";
    if (!g_pair.pg_ok) results.notes += "PostgreSQL 15 did not start\n";
  }
  return g_pair.zept_ok;
}

double timed(Client &c, const std::string &sql) {
  const auto t0 = std::chrono::steady_clock::now();
  return c.exec(sql) ? secs_since(t0) : -1;
}

void reindex(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  std::string why;
  if (!load(c, pg, &why)) return state.SkipWithError(why.c_str());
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
void rename(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    if (!c.exec("DROP TABLE IF EXISTS rn") || !c.exec("CREATE TABLE rn (k INT, v INT)") ||
        !pair_env::insert_seed(c, "rn", 1000, kBatch, row_of) || !c.exec("CREATE INDEX rn_a ON rn (v)"))
      return state.SkipWithError(c.why.c_str());
    const std::string from = pg ? "ALTER INDEX rn_a RENAME TO rn_b" : "ALTER INDEX rn.rn_a RENAME TO rn_b";
    const std::string back = pg ? "ALTER INDEX rn_b RENAME TO rn_a" : "ALTER INDEX rn.rn_b RENAME TO rn_a";
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRenames; i++)
      if (!c.exec(from) || !c.exec(back)) return state.SkipWithError(c.why.c_str());
    const double s = secs_since(t0);
    (pg ? results.pg_rename : results.z_rename) = 2 * kRenames / s;
    state.SetIterationTime(s);
  }
  c.exec("DROP TABLE rn");
}

BENCHMARK(reindex)->Name("reindex/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(reindex)->Name("reindex/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(rename)->Name("rename/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(rename)->Name("rename/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
