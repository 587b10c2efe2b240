// Geometric columns over a table of ZP_BENCH_GEO_ROWS rows (1,000,000 by
// default), this server beside PostgreSQL 15 (both in temporary directories
// on free loopback ports, the same values and statements, sequential scans
// on both sides):
// - the table: k INT, p POINT, b BOX, c CIRCLE, pg POLYGON of 8 points,
//   the points spread over a 10000 x 10000 square, loaded by INSERTs of
//   1,000 rows; the load's rows per second of each side is printed;
// - an integer test over the same scan (what the scan costs);
// - all four columns to the client;
// - COUNT(*) under b && box, p <@ box, p <@ polygon, c @> point and
//   p <-> point < r;
// - ORDER BY p <-> POINT(5000,5000) LIMIT 10.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Geo151";
constexpr int kBatch = 1000;

long rows_wanted() {
  const char *e = std::getenv("ZP_BENCH_GEO_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}
const long kRows = rows_wanted();

bool load_side(bool pg_side, std::string *why);

// Row i: a point from a fixed pseudo-random walk, a box and a circle around
// it, and an octagon of radius 3 around it.
std::string row_values(long i) {
  const unsigned long h = static_cast<unsigned long>(i) * 2654435761ul;
  const double x = static_cast<double>(h % 100000) / 10.0, y = static_cast<double>((h / 100000) % 100000) / 10.0;
  const double w = 1 + static_cast<double>(i % 7), r = 1 + static_cast<double>(i % 5);
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "(%ld, '(%g,%g)', '(%g,%g),(%g,%g)', '<(%g,%g),%g>', '(", i, x, y, x + w,
                        y + w, x, y, x, y, r);
  for (int k = 0; k < 8; k++) {
    const double a = k * 0.7853981633974483;
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s(%.3f,%.3f)", k ? "," : "",
                       x + 3 * std::cos(a), y + 3 * std::sin(a));
  }
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ")')");
  return buf;
}

const pair_queries::Case kCases[] = {
    // The same scan with an integer test: what the scan itself costs.
    {"k < 0 (no geometry)", "COUNT(*) FROM bg_t WHERE k < 0", "COUNT(*) FROM bg_t WHERE k < 0"},
    {"all four columns", "p, b, c, pg FROM bg_t", "p, b, c, pg FROM bg_t"},
    {"b && box", "COUNT(*) FROM bg_t WHERE b && BOX('(2000,2000),(1000,1000)')",
     "COUNT(*) FROM bg_t WHERE b && box '(2000,2000),(1000,1000)'"},
    {"p <@ box", "COUNT(*) FROM bg_t WHERE p <@ BOX('(2000,2000),(1000,1000)')",
     "COUNT(*) FROM bg_t WHERE p <@ box '(2000,2000),(1000,1000)'"},
    {"p <@ polygon", "COUNT(*) FROM bg_t WHERE p <@ POLYGON('((1000,1000),(1000,3000),(2000,2500),(3000,3000),(3000,1000))')",
     "COUNT(*) FROM bg_t WHERE p <@ polygon '((1000,1000),(1000,3000),(2000,2500),(3000,3000),(3000,1000))'"},
    {"c @> point", "COUNT(*) FROM bg_t WHERE c @> POINT(5000,5000)",
     "COUNT(*) FROM bg_t WHERE c @> point '(5000,5000)'"},
    {"p <-> point < r", "COUNT(*) FROM bg_t WHERE p <-> POINT(5000,5000) < 1000",
     "COUNT(*) FROM bg_t WHERE p <-> point '(5000,5000)' < 1000"},
    {"ORDER BY p <-> LIMIT 10", "k FROM bg_t ORDER BY p <-> POINT(5000,5000) LIMIT 10",
     "k FROM bg_t ORDER BY p <-> point '(5000,5000)' LIMIT 10"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "geometry",
                                                 kPassword, pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  const char *side = pg_side ? "PostgreSQL 15" : "this server";
  bool ok = c.exec("CREATE TABLE bg_t (k INT, p POINT, b BOX, c CIRCLE, pg POLYGON)");
  const auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "bg_t", kRows, kBatch, row_values, ok);
  if (ok) std::printf("load %s: %.3g rows/s\n", side, kRows / since(t0));
  std::fflush(stdout);
  return pair_env::finish_table(c, pg_side, "bg_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
