// Window functions over a table of 1,000,000 rows in 1,000 partitions of
// 100 distinct ordering keys each, this server beside PostgreSQL 15 (both in
// temporary directories on free loopback ports, the same rows and the same
// statements):
// - the table: id, p (the partition, 0 to 999), k (the ordering key, 0 to
//   99 in every partition, ten rows each) and x (0 to 999);
// - the queries, each wrapped in SELECT SUM(v) FROM (...) so that one row
//   comes back: ROW_NUMBER, RANK and SUM(x) OVER (PARTITION BY p ORDER BY
//   k), and SUM(x) with ROWS UNBOUNDED PRECEDING, RANGE UNBOUNDED
//   PRECEDING, ROWS BETWEEN 2 PRECEDING AND CURRENT ROW and RANGE BETWEEN 5
//   PRECEDING AND CURRENT ROW; the base COUNT(*) shows the scan alone;
// - each query's rows per second (rows / time of the query, the best of the
//   runs), by the wall time and by the CPU time of the serving process, and
//   the ratio of this server's rows per second to PostgreSQL's. The answers
//   are printed when they differ: ROW_NUMBER and the ROWS frames number the
//   ten rows of equal keys in an order each server picks, so their sums may
//   differ; the others must not.
// A query that this server answers with an error is left out, its error
// printed. PostgreSQL runs without parallel workers, as this server does.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Wind1";
constexpr long kRows = 1000000;
// 25,000 rows loaded as VALUES (keys 0 to 24), then keys 25 to 49 and 50 to
// 99 added, then copies up to 1,000,000.
constexpr long kSeedRows = 25000;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

#define WB_WRAP(fn) "SUM(v) FROM (SELECT " fn " AS v FROM bwn_t) s"
#define WB_OVER "OVER (PARTITION BY p ORDER BY k"

const pair_queries::Case kCases[] = {
    {"(base) COUNT(*)", "COUNT(*) FROM bwn_t", "COUNT(*) FROM bwn_t"},
    {"ROW_NUMBER()", WB_WRAP("ROW_NUMBER() " WB_OVER ")"), WB_WRAP("ROW_NUMBER() " WB_OVER ")")},
    {"RANK()", WB_WRAP("RANK() " WB_OVER ")"), WB_WRAP("RANK() " WB_OVER ")")},
    {"SUM(x) running", WB_WRAP("SUM(x) " WB_OVER ")"), WB_WRAP("SUM(x) " WB_OVER ")")},
    {"SUM ROWS UNB PREC", WB_WRAP("SUM(x) " WB_OVER " ROWS UNBOUNDED PRECEDING)"),
     WB_WRAP("SUM(x) " WB_OVER " ROWS UNBOUNDED PRECEDING)")},
    {"SUM RANGE UNB PREC", WB_WRAP("SUM(x) " WB_OVER " RANGE UNBOUNDED PRECEDING)"),
     WB_WRAP("SUM(x) " WB_OVER " RANGE UNBOUNDED PRECEDING)")},
    {"SUM ROWS 2 PREC", WB_WRAP("SUM(x) " WB_OVER " ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)"),
     WB_WRAP("SUM(x) " WB_OVER " ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)")},
    {"SUM RANGE 5 PREC", WB_WRAP("SUM(x) " WB_OVER " RANGE BETWEEN 5 PRECEDING AND CURRENT ROW)"),
     WB_WRAP("SUM(x) " WB_OVER " RANGE BETWEEN 5 PRECEDING AND CURRENT ROW)")},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "window", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c work_mem=256MB "
                                                 "-c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bwn_t (id INT, p INT, k INT, x INT)");
  ok = pair_env::insert_seed(
      c, "bwn_t", kSeedRows, kBatch,
      [](long r) {
        return "(" + std::to_string(r) + ", " + std::to_string(r % 1000) + ", " + std::to_string(r / 1000) + ", " +
               std::to_string((r * 7919) % 1000) + ")";
      },
      ok);
  const char *grow[] = {
      "INSERT INTO bwn_t SELECT id + 25000, p, k + 25, x FROM bwn_t",
      "INSERT INTO bwn_t SELECT id + 50000, p, k + 50, x FROM bwn_t",
      "INSERT INTO bwn_t SELECT id + 100000, p, k, x + 1 FROM bwn_t",
      "INSERT INTO bwn_t SELECT id + 200000, p, k, x + 2 FROM bwn_t",
      "INSERT INTO bwn_t SELECT id + 400000, p, k, x + 3 FROM bwn_t",
      "INSERT INTO bwn_t SELECT id + 800000, p, k, x + 4 FROM bwn_t WHERE id < 200000",
  };
  for (const char *g : grow)
    if (ok) ok = c.exec(g);
  return pair_env::finish_table(c, pg_side, "bwn_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
