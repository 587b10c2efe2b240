// Date-time arithmetic with intervals and the interval aggregates over a
// table of 1,000,000 rows, this server beside PostgreSQL 15 (both in
// temporary directories on free loopback ports, the same rows and the same
// statements in each one's spelling):
// - the table: id, ts DATETIME (PostgreSQL: TIMESTAMP) spread over 1990 to
//   2040 with microseconds, iv INTERVAL DAY TO SECOND (PostgreSQL:
//   INTERVAL) of 0 to 9 days and a time of day with microseconds, and s,
//   the text of iv ('D HH:MI:SS.FFFFFF', which both read alike);
// - the queries: MAX(ts + iv); COUNT(*) WHERE ts + INTERVAL '1' DAY > a
//   constant; SUM(iv); AVG(iv); MAX(CAST(s AS INTERVAL DAY TO SECOND))
//   (PostgreSQL: CAST(s AS interval)); and the bases MAX(ts) and COUNT(*),
//   which show what the scan and the aggregate alone cost;
// - each query's rows per second (rows / time of the query, the best of the
//   runs), by the wall time and by the CPU time of the serving process (all
//   threads of this server, the connection's backend of PostgreSQL), and
//   the ratio of this server's rows per second to PostgreSQL's. The two
//   answers are printed when their texts differ (the two servers write
//   intervals differently, so a difference is a hint, not an error).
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
#include <cstring>
#include <string>
#include <vector>

#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Ival1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

// ---- rows -----------------------------------------------------------------------

// Row i's values: the DATETIME seconds spread over 1990 to 2040 by a
// multiplicative step, microseconds from i; the interval 0 to 9 days and a
// time of day from other steps. Ten days at most keep the sum of a million
// rows below the largest INTERVAL DAY TO SECOND (9999999 days).
std::string row_values(long i, bool pg_side) {
  const long long span = 50LL * 365 * 86400;
  const long long secs = (static_cast<long long>(i) * 2654435761LL) % span;
  const long long base = 631152000;  // 1990-01-01 00:00:00 UTC
  char ts[96], iv[64];
  time_t t = static_cast<time_t>(base + secs);
  struct tm g;
  gmtime_r(&t, &g);
  std::snprintf(ts, sizeof ts, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
                g.tm_hour, g.tm_min, g.tm_sec, (i * 7919) % 1000000);
  const long isecs = (i * 40503L) % 86400;
  std::snprintf(iv, sizeof iv, "%ld %02ld:%02ld:%02ld.%06ld", i % 10, isecs / 3600, isecs / 60 % 60, isecs % 60,
                (i * 104729L) % 1000000);
  const std::string ivlit = pg_side ? std::string("INTERVAL '") + iv + "'"
                                    : std::string("INTERVAL '") + iv + "' DAY TO SECOND";
  return "(" + std::to_string(i) + ", TIMESTAMP '" + ts + "', " + ivlit + ", '" + iv + "')";
}

// ---- queries -------------------------------------------------------------------

const pair_queries::Case kCases[] = {
    {"(base) MAX(ts)", "MAX(ts) FROM biv_t", "MAX(ts) FROM biv_t"},
    {"(base) COUNT(*)", "COUNT(*) FROM biv_t", "COUNT(*) FROM biv_t"},
    {"MAX(ts + iv)", "MAX(ts + iv) FROM biv_t", "MAX(ts + iv) FROM biv_t"},
    {"COUNT(*) ts + 1 day > c",
     "COUNT(*) FROM biv_t WHERE ts + INTERVAL '1' DAY > TIMESTAMP '2015-06-30 12:00:00'",
     "COUNT(*) FROM biv_t WHERE ts + INTERVAL '1 day' > TIMESTAMP '2015-06-30 12:00:00'"},
    {"SUM(iv)", "SUM(iv) FROM biv_t", "SUM(iv) FROM biv_t"},
    {"AVG(iv)", "AVG(iv) FROM biv_t", "AVG(iv) FROM biv_t"},
    {"MAX(CAST(s AS interval))", "MAX(CAST(s AS INTERVAL DAY TO SECOND)) FROM biv_t",
     "MAX(CAST(s AS interval)) FROM biv_t"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "ivals", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE biv_t (id INT, ts TIMESTAMP, iv INTERVAL, s VARCHAR(40))"
                           : "CREATE TABLE biv_t (id INT, ts DATETIME, iv INTERVAL DAY TO SECOND, s VARCHAR(40))");
  ok = pair_env::insert_seed(c, "biv_t", kSeedRows, kBatch, [&](long k) { return row_values(k, pg_side); }, ok);
  for (int k = 0; ok && k < kDoublings; ++k)
    ok = c.exec("INSERT INTO biv_t SELECT id + " + std::to_string(kSeedRows << k) + ", ts, iv, s FROM biv_t");
  return pair_env::finish_table(c, pg_side, "biv_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
