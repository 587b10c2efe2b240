// The date functions over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows and the same statements in each one's spelling):
// - the table: id, d DATE, ts DATETIME (PostgreSQL: TIMESTAMP), values
//   spread over 1990 to 2040 with microseconds;
// - one aggregate query per function: SUM(EXTRACT(YEAR FROM ts)),
//   MAX(DATE_TRUNC('month', ts)), MAX(TO_CHAR(ts, 'YYYY-MM-DD HH24:MI:SS')),
//   SUM(DATE_PART('doy', d)) and MAX(ADD_MONTHS(d, 1)) (PostgreSQL:
//   MAX(d + interval '1 month')), and the bases MAX(ts) and MAX(d), which
//   show what the scan and the aggregate alone cost;
// - each query's rows per second (rows / time of the query, the best of the
//   runs), by the wall time and by the CPU time of the serving process (all
//   threads of this server, the connection's backend of PostgreSQL), and
//   the ratio of this server's rows per second to PostgreSQL's. The two
//   answers are printed when their texts differ (the two servers write
//   dates differently, so a difference is a hint, not an error).
// A function that this server answers with an error is left out, its error
// printed. PostgreSQL runs without parallel workers, as this server does.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Date1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

// ---- rows -----------------------------------------------------------------------

// Row i's DATETIME text: seconds spread over 1990 to 2040 by a
// multiplicative step, microseconds from i; the DATE is another day of the
// same span.
std::string row_values(long i) {
  const long long span = 50LL * 365 * 86400;
  const long long secs = (static_cast<long long>(i) * 2654435761LL) % span;
  const long long days = (static_cast<long long>(i) * 40503LL) % (50LL * 365);
  const long long base = 631152000;  // 1990-01-01 00:00:00 UTC
  char ts[96], d[48];
  time_t t = static_cast<time_t>(base + secs);
  struct tm g;
  gmtime_r(&t, &g);
  std::snprintf(ts, sizeof ts, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
                g.tm_hour, g.tm_min, g.tm_sec, (i * 7919) % 1000000);
  t = static_cast<time_t>(base + days * 86400);
  gmtime_r(&t, &g);
  std::snprintf(d, sizeof d, "%04d-%02d-%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
  return "(" + std::to_string(i) + ", DATE '" + d + "', TIMESTAMP '" + ts + "')";
}

// ---- queries -------------------------------------------------------------------

// Each case: this server's statement after SELECT, then PostgreSQL's.
const pair_queries::Case kCases[] = {
    {"(base) MAX(ts)", "MAX(ts) FROM bdf_t", "MAX(ts) FROM bdf_t"},
    {"(base) MAX(d)", "MAX(d) FROM bdf_t", "MAX(d) FROM bdf_t"},
    {"EXTRACT(YEAR FROM ts)", "SUM(EXTRACT(YEAR FROM ts)) FROM bdf_t", "SUM(EXTRACT(YEAR FROM ts)) FROM bdf_t"},
    {"DATE_TRUNC('month', ts)", "MAX(DATE_TRUNC('month', ts)) FROM bdf_t", "MAX(date_trunc('month', ts)) FROM bdf_t"},
    {"TO_CHAR(ts, mask)", "MAX(TO_CHAR(ts, 'YYYY-MM-DD HH24:MI:SS')) FROM bdf_t", "MAX(to_char(ts, 'YYYY-MM-DD HH24:MI:SS')) FROM bdf_t"},
    {"DATE_PART('doy', d)", "SUM(DATE_PART('doy', d)) FROM bdf_t", "SUM(date_part('doy', d)) FROM bdf_t"},
    {"ADD_MONTHS(d, 1)", "MAX(ADD_MONTHS(d, 1)) FROM bdf_t", "MAX(d + interval '1 month') FROM bdf_t"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "datef", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "function", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE bdf_t (id INT, d DATE, ts TIMESTAMP)"
                           : "CREATE TABLE bdf_t (id INT, d DATE, ts DATETIME)");
  ok = pair_env::insert_seed(c, "bdf_t", kSeedRows, kBatch, row_values, ok);
  for (int k = 0; ok && k < kDoublings; ++k)
    ok = c.exec("INSERT INTO bdf_t SELECT id + " + std::to_string(kSeedRows << k) + ", d, ts FROM bdf_t");
  return pair_env::finish_table(c, pg_side, "bdf_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
