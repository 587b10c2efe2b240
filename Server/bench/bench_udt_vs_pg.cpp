// Object-type columns, this server beside PostgreSQL 15's composite types
// (both in temporary directories on free loopback ports, the same rows and
// statements): a table t(id INT, p pt) of 1,000,000 rows (ZP_UDT_ROWS)
// whose pt is (x INT, y INT, name VARCHAR(20)):
// - the load by INSERTs of 1,000 rows written with constructors
//   (pt(i, i + 1, 'n' || i) beside ROW(...)::pt); each side's rows per
//   second is printed as it ends;
// - SUM(p.x) beside SUM((p).x);
// - COUNT(*) WHERE p = pt(5, 6, 'n5') beside p = ROW(5, 6, 'n5')::pt;
// - SELECT p of every tenth row (100,000 rows to the client) in the text
//   form of each side, with MOD and with %, and of the first 100,000 rows
//   behind an integer comparison.
// Rows per second count the table's rows each query reads.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Udt141";
constexpr int kBatch = 1000;

long rows() {
  const char *e = std::getenv("ZP_UDT_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}
const long kRows = rows();

bool load_side(bool pg_side, std::string *why);

std::string zept_row(long i) {
  return "(" + std::to_string(i) + ", pt(" + std::to_string(i) + ", " + std::to_string(i + 1) + ", 'n" +
         std::to_string(i) + "'))";
}
std::string pg_row(long i) {
  return "(" + std::to_string(i) + ", ROW(" + std::to_string(i) + ", " + std::to_string(i + 1) + ", 'n" +
         std::to_string(i) + "')::pt)";
}

const pair_queries::Case kCases[] = {
    {"SUM(p.x)", "SUM(p.x) FROM bu_t", "sum((p).x) FROM bu_t"},
    {"p = pt(5, 6, 'n5')", "COUNT(*) FROM bu_t WHERE p = pt(5, 6, 'n5')",
     "count(*) FROM bu_t WHERE p = ROW(5, 6, 'n5')::pt", "1"},
    {"SELECT p, 1 row in 10", "p FROM bu_t WHERE MOD(id, 10) = 0", "p FROM bu_t WHERE id % 10 = 0"},
    // The same 100,000 values behind the integer operator % on both sides
    // (MOD above is a NUMERIC function here, which costs more than the
    // values' output), and the first 100,000 rows behind a comparison.
    {"SELECT p, id % 10 = 0", "p FROM bu_t WHERE id % 10 = 0", "p FROM bu_t WHERE id % 10 = 0"},
    {"SELECT p, id < 100000", "p FROM bu_t WHERE id < 100000", "p FROM bu_t WHERE id < 100000"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "udt", kPassword,
                                                 pair_queries::kBigTableSettings,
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
  bool ok = c.exec(pg_side ? "CREATE TYPE pt AS (x INT, y INT, name VARCHAR(20))"
                           : "CREATE TYPE pt AS OBJECT (x INT, y INT, name VARCHAR(20))");
  ok = ok && c.exec("CREATE TABLE bu_t (id INT, p pt)");
  auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "bu_t", kRows, kBatch, pg_side ? pg_row : zept_row, ok);
  if (ok) std::printf("load %s: %.3g rows/s\n", side, kRows / since(t0));
  std::fflush(stdout);
  return pair_env::finish_table(c, pg_side, "bu_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
