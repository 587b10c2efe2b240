// Grouping sets and PIVOT over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows and the same statements where the dialects agree):
// - the table: id, a (0 to 9), b (0 to 9), c (0 to 99), every one of the
//   10,000 key combinations 100 times, and x (0 to 999);
// - ROLLUP(a, b, c), CUBE(a, b, c) and GROUPING SETS ((a), (b), (c)) with
//   SUM(x) and COUNT(*), each wrapped in SELECT COUNT(*), SUM(s) FROM (...)
//   so that one row comes back; the plain GROUP BY a, b, c shows the
//   grouping alone;
// - PIVOT (SUM(x) FOR a IN (0, ..., 9)) grouped by c, against PostgreSQL
//   running the same SUM(CASE WHEN a = 0 THEN x END) ... GROUP BY c form, and
//   that CASE form on this server beside it (the rewrite should cost nothing
//   at run time);
// - each query's rows per second (rows / time of the query, the best of the
//   runs), by the wall time and by the CPU time of the serving process, and
//   the ratio of this server's rows per second to PostgreSQL's; answers that
//   differ are printed.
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

const char kPassword[] = "Bench#Grps1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 10000;  // every (a, b, c) once
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

#define GB_WRAP(by) "COUNT(*), SUM(s) FROM (SELECT a, b, c, SUM(x) AS s, COUNT(*) AS n FROM bgs_t GROUP BY " by ") q"
#define GB_CASE(v) "SUM(CASE WHEN a = " #v " THEN x END) AS s" #v
#define GB_CASES                                                                                              \
  GB_CASE(0) ", " GB_CASE(1) ", " GB_CASE(2) ", " GB_CASE(3) ", " GB_CASE(4) ", " GB_CASE(5) ", " GB_CASE(6) \
             ", " GB_CASE(7) ", " GB_CASE(8) ", " GB_CASE(9)
#define GB_CASE_FORM "COUNT(*), SUM(s5) FROM (SELECT c, " GB_CASES " FROM bgs_t GROUP BY c) q"

const pair_queries::Case kCases[] = {
    {"(base) GROUP BY a, b, c", GB_WRAP("a, b, c"), GB_WRAP("a, b, c")},
    {"ROLLUP(a, b, c)", GB_WRAP("ROLLUP(a, b, c)"), GB_WRAP("ROLLUP(a, b, c)")},
    {"CUBE(a, b, c)", GB_WRAP("CUBE(a, b, c)"), GB_WRAP("CUBE(a, b, c)")},
    {"GROUPING SETS (a), (b), (c)", GB_WRAP("GROUPING SETS ((a), (b), (c))"), GB_WRAP("GROUPING SETS ((a), (b), (c))")},
    {"PIVOT vs CASE form",
     "COUNT(*), SUM(\"5\") FROM (SELECT c, a, x FROM bgs_t) PIVOT (SUM(x) FOR a IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9)) p",
     GB_CASE_FORM},
    {"CASE form", GB_CASE_FORM, GB_CASE_FORM},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "grouping sets",
                                                 kPassword, pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c work_mem=256MB "
                                                 "-c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bgs_t (id INT, a INT, b INT, c INT, x INT)");
  ok = pair_env::insert_seed(
      c, "bgs_t", kSeedRows, kBatch,
      [](long r) {
        return "(" + std::to_string(r) + ", " + std::to_string(r % 10) + ", " + std::to_string((r / 10) % 10) + ", " +
               std::to_string(r / 100) + ", " + std::to_string((r * 7919) % 1000) + ")";
      },
      ok);
  // Copies double the table to 640,000 rows; the first 360,000 ids once
  // more make 1,000,000, every key combination 100 times.
  const char *grow[] = {
      "INSERT INTO bgs_t SELECT id + 10000, a, b, c, (x + 1) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 20000, a, b, c, (x + 3) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 40000, a, b, c, (x + 7) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 80000, a, b, c, (x + 11) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 160000, a, b, c, (x + 13) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 320000, a, b, c, (x + 17) % 1000 FROM bgs_t",
      "INSERT INTO bgs_t SELECT id + 640000, a, b, c, (x + 19) % 1000 FROM bgs_t WHERE id < 360000",
  };
  for (const char *g : grow)
    if (ok) ok = c.exec(g);
  return pair_env::finish_table(c, pg_side, "bgs_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
