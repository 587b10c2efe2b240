// ANALYZE of a table of 1,000,000 rows and 10 columns (integers, NUMERIC,
// DOUBLE, VARCHAR(32), DATE, DATETIME, BOOLEAN), this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports):
// ANALYZE TABLE ... COMPUTE STATISTICS here against PostgreSQL's ANALYZE of
// the same rows, as rows per second (rows / time of the statement, the best
// of the runs) by wall time and by the CPU time of the serving process.
// PostgreSQL samples a fixed number of rows; this server reads every fourth
// block of a table this size (its size rule), so the ratio also shows the
// price of the larger sample. ZP_STATS.ANALYZE_TABLE runs the same analysis
// (all columns, the size rule, the same buckets) from a PL block: its rate
// beside the statement's shows what the package's call adds.
//
// After the runs both systems plan the skewed queries of a second table
// (sk: 20,000 rows, k = 0 on 18,000 of them, k = id on every tenth row,
// index on k) once analysed, and the plans are printed side by side with
// whether both chose a scan of the same kind (sequential or by the index).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs (3), whose
// best and median are printed. Never run by the tests.
#include <libpq-fe.h>

#include <cstdio>
#include <string>

#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Stats1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 10000;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

// The skewed plans need the histograms on (10 buckets).
constexpr char kSettings[] = ZP_BIG_TABLE_SETTINGS ",enable_histogram=true,histogram_bucket=10";

// The scan of every row shows what reading the table costs each side: this
// server's size rule samples every fourth row of a table this size and so
// reads all of its blocks, PostgreSQL reads a fixed sample of them.
const pair_queries::Case kCases[] = {
    {"ANALYZE (10 columns)", "ANALYZE TABLE bst_t COMPUTE STATISTICS", "ANALYZE bst_t"},
    // The same analysis through the statistics package (all columns, the
    // size rule's sampling, the buckets of the settings below): its time
    // beside the statement's, PostgreSQL's ANALYZE again as the anchor.
    {"ZP_STATS.ANALYZE_TABLE", "BEGIN ZP_STATS.ANALYZE_TABLE('SYSDBA.BST_T', 'ALL COLUMNS', 10, 10); END;",
     "ANALYZE bst_t"},
    {"(floor) scan of all rows", "COUNT(*), SUM(c) FROM bst_t", "COUNT(*), SUM(c) FROM bst_t"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "stats analyze",
                                                 kPassword, kSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "statement", load_side});

std::string seed_row(long r) {
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "(%ld, %ld, %ld, %ld.%02ld, %ld.25, 'name %05ld', DATE '2020-01-01' + %ld, "
                "TIMESTAMP '2021-06-01 08:00:00', %s, %ld)",
                r, r % 1000, r * 7919 % 100003, r % 9973, r % 100, r % 4099, r % 5003, r % 3650,
                r % 3 ? "TRUE" : "FALSE", r % 17);
  return buf;
}

// The skewed table, made from the big one once that is loaded.
bool make_skewed(pair_env::Client &c, bool pg_side) {
  bool ok = c.exec("CREATE TABLE bst_sk (id INT PRIMARY KEY, k INT)");
  // The first 20,000 ids of the big table, both dialects alike.
  if (ok)
    ok = c.exec("INSERT INTO bst_sk SELECT id + 1, CASE WHEN MOD(id + 1, 10) = 0 THEN id + 1 ELSE 0 END "
                "FROM bst_t WHERE id < 20000");
  if (ok) ok = c.exec("CREATE INDEX bst_sk_k ON bst_sk (k)");
  if (ok) ok = c.exec(pg_side ? "ANALYZE bst_sk" : "ANALYZE TABLE bst_sk COMPUTE STATISTICS");
  return ok;
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE bst_t (id INT, a INT, b BIGINT, n NUMERIC(12, 2), d DOUBLE PRECISION, "
                             "s VARCHAR(32), dt DATE, ts TIMESTAMP, f BOOLEAN, c INT)"
                           : "CREATE TABLE bst_t (id INT, a INT, b BIGINT, n NUMERIC(12, 2), d DOUBLE, "
                             "s VARCHAR(32), dt DATE, ts DATETIME, f BOOLEAN, c INT)");
  ok = pair_env::insert_seed(c, "bst_t", kSeedRows, kBatch, seed_row, ok);
  // Doublings to 640,000 rows, then 360,000 more: 1,000,000.
  long have = kSeedRows;
  while (ok && have * 2 <= 640000) {
    ok = c.exec("INSERT INTO bst_t SELECT id + " + std::to_string(have) + ", a, (b + " + std::to_string(have) +
                ") % 100003, n, d, s, dt, ts, f, c FROM bst_t");
    have *= 2;
  }
  if (ok)
    ok = c.exec("INSERT INTO bst_t SELECT id + 640000, a, b, n, d, s, dt, ts, f, c FROM bst_t WHERE id < 360000");
  if (ok) ok = make_skewed(c, pg_side);
  return pair_env::finish_table(c, pg_side, "bst_t", kRows, ok, why);
}

// Both systems' plans of the skewed queries, with whether their scans are
// of the same kind.
void print_plans() {
  if (!g_bench.side_ok[0] || !g_bench.side_ok[1]) return;
  pair_env::Client z, p;
  if (!z.open(false, g_bench.pair.pg, g_bench.pair.zept, kPassword) ||
      !p.open(true, g_bench.pair.pg, g_bench.pair.zept, kPassword))
    return;
  const char *conds[] = {"k = 0", "k = 5000", "k > 19900", "k >= 0"};
  std::printf("\nplans of the skewed table after ANALYZE\n");
  for (const char *cond : conds) {
    const std::string q = std::string("EXPLAIN SELECT id FROM bst_sk WHERE ") + cond;
    std::string zp, pp;
    z.exec(q, nullptr, &zp);
    p.exec(q, nullptr, &pp);
    const bool zseq = zp.find("SeqScan") != std::string::npos;
    const bool pseq = pp.find("Seq Scan") != std::string::npos;
    std::printf("%-10s %-6s this server: %s\n%-17s PostgreSQL: %s\n", cond, zseq == pseq ? "same" : "DIFFER",
                zp.c_str(), "", pp.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const int rc = pair_queries::run_main(g_bench, argc, argv);
  print_plans();
  return rc;
}
