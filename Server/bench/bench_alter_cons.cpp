// ALTER TABLE ... ENABLE CONSTRAINT of a CHECK over 1,000,000 rows over the
// wire, against PostgreSQL 15 in the same run. On t(k INT PRIMARY KEY, v
// INT CONSTRAINT ck CHECK (v >= 0)) with 1,000,000 rows on both servers,
// the constraint is switched off and on again; the timed statement is the
// one that reads every stored row to prove the condition:
// - here: DISABLE CONSTRAINT ck, then (timed) ENABLE CONSTRAINT ck;
// - PostgreSQL: DROP CONSTRAINT ck, ADD CONSTRAINT ck CHECK (v >= 0) NOT
//   VALID, then (timed) VALIDATE CONSTRAINT ck.
// Goal: at least 1.0x PostgreSQL's rate (best of kRounds). A table of the
// figures is printed at the end.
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

const char kPassword[] = "Bench#Cons1";
constexpr long kRows = 1000000;
constexpr int kBatch = 1000;
constexpr int kRounds = 3;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,size_per_chunk=1,"
    "def_data_space_size=2048,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=512";

pair_env::Pair g_pair;

struct Results {
  double z_enable = -1, pg_validate = -1;  // seconds, best round
  double z_disable = -1;                    // seconds, best round: the statement without the scan
  std::string notes;
  ~Results() {
    std::printf("\n%-66s %12s %12s %8s\n", "case", "this server", "PostgreSQL", "ratio");
    char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
    if (z_enable >= 0) std::snprintf(ra, sizeof ra, "%.3f", z_enable);
    if (pg_validate >= 0) std::snprintf(rb, sizeof rb, "%.3f", pg_validate);
    if (z_enable > 0 && pg_validate > 0) std::snprintf(rr, sizeof rr, "%.2fx", pg_validate / z_enable);
    std::printf("%-66s %12s %12s %8s\n", "ENABLE CHECK, 1,000,000 rows vs VALIDATE CONSTRAINT (s; >= 1x)", ra, rb, rr);
    if (z_disable >= 0)
      std::printf("%-66s %12.3f %12s %8s\n", "DISABLE CHECK here, no rows read (s; reported)", z_disable, "-", "-");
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
  bool ok = c.exec("DROP TABLE IF EXISTS t") &&
            c.exec("CREATE TABLE t (k INT PRIMARY KEY, v INT CONSTRAINT ck CHECK (v >= 0))");
  ok = pair_env::insert_seed(c, "t", kRows, kBatch, row_of, ok);
  return pair_env::finish_table(c, pg, "t", kRows, ok, why);
}

bool start() {
  if (pair_env::start_pair(g_pair, "alter_cons", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) results.notes += "this server did not start\n";
    if (!g_pair.pg_ok) results.notes += "PostgreSQL 15 did not start\n";
  }
  return g_pair.zept_ok;
}

void enable_check(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  std::string why;
  if (!load(c, pg, &why)) return state.SkipWithError(why.c_str());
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

BENCHMARK(enable_check)->Name("enable_check/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(enable_check)->Name("enable_check/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
