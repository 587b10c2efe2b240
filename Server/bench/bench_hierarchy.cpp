// Hierarchy walks and materialised WITH items over 1,000,000 rows, this
// server beside PostgreSQL 15 (both in temporary directories on free
// loopback ports, the same rows in each):
// - tree(id BIGINT, pid BIGINT, name VARCHAR(20)): a complete 10-ary tree
//   numbered breadth first (the root 1 without parent, pid = (id - 2) / 10
//   + 1 below it), seven levels; the walk from the root counts the rows and
//   their deepest level: this server's START WITH pid IS NULL CONNECT BY
//   PRIOR id = pid against PostgreSQL's WITH RECURSIVE computing the same;
// - big(k BIGINT, v VARCHAR(20)) with k unique: a WITH item read twice and
//   joined with itself on k, against PostgreSQL's AS MATERIALIZED form (so
//   that PostgreSQL too keeps the item's rows once instead of reading the
//   table twice);
// - each query's rows per second (1,000,000 / time of the query, the best
//   of the runs), by the wall time and by the CPU time of the serving
//   process, and the ratio of this server's rows per second to
//   PostgreSQL's. Both sides must answer the known counts (1000000 rows at
//   7 levels, 1000000 joined pairs); a side that answers otherwise is left
//   out with its answer printed.
// PostgreSQL runs without parallel workers, as this server does, and with
// work memory enough to keep its hash tables in memory.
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

const char kPassword[] = "Bench#Hier1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

const pair_queries::Case kCases[] = {
    {"CONNECT BY, 7 levels", "COUNT(*), MAX(LEVEL) FROM tree START WITH pid IS NULL CONNECT BY PRIOR id = pid",
     "COUNT(*), MAX(lvl) FROM (WITH RECURSIVE r(id, lvl) AS (SELECT id, 1 FROM tree WHERE pid IS NULL "
     "UNION ALL SELECT t.id, r.lvl + 1 FROM tree t JOIN r ON t.pid = r.id) SELECT id, lvl FROM r) s",
     "1000000|7"},
    {"WITH item joined twice", "WITH w AS (SELECT k, v FROM big) SELECT COUNT(*) FROM w a, w b WHERE a.k = b.k",
     "WITH w AS MATERIALIZED (SELECT k, v FROM big) SELECT COUNT(*) FROM w a, w b WHERE a.k = b.k", "1000000"},
};
pair_queries::Bench g_bench(pair_queries::Config{
    kCases, sizeof kCases / sizeof kCases[0], kRows, "hier", kPassword, pair_queries::kBigTableSettings,
    "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0 -c work_mem=512MB", "query", load_side});

// The parent of node id of the breadth-first 10-ary tree (0: the root's
// NULL).
long parent_of(long id) { return id == 1 ? 0 : (id - 2) / 10 + 1; }

// The sum of the parents of nodes 1 to n, the check of a loaded tree.
long long parent_sum(long n) {
  long long s = 0;
  for (long id = 1; id <= n; ++id) s += parent_of(id);
  return s;
}

bool run_all(pair_env::Client &c, bool ok, const std::string &sql) { return ok && c.exec(sql); }

// Checks that sql answers want; *why says what it answered.
bool answers(pair_env::Client &c, const std::string &sql, const std::string &want, std::string *why) {
  std::string got;
  if (!c.exec(sql, nullptr, nullptr, &got)) {
    *why = c.why;
    return false;
  }
  if (got != want) {
    *why = sql.substr(0, 60) + " answered " + got + ", not " + want;
    return false;
  }
  return true;
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE tree (id BIGINT, pid BIGINT, name VARCHAR(20))");
  ok = run_all(c, ok, "CREATE TABLE big (k BIGINT, v VARCHAR(20))");
  for (long i = 1; ok && i <= kSeedRows; i += kBatch) {
    std::string tree = "INSERT INTO tree VALUES ", big = "INSERT INTO big VALUES ";
    for (long k = i; k < std::min<long>(i + kBatch, kSeedRows + 1); ++k) {
      const std::string id = std::to_string(k), sep = k > i ? ", " : "";
      const long p = parent_of(k);
      tree += sep + "(" + id + ", " + (p ? std::to_string(p) : "NULL") + ", 'node" + id + "')";
      big += sep + "(" + id + ", 'value" + id + "')";
    }
    ok = run_all(c, ok, tree);
    ok = run_all(c, ok, big);
  }
  // Every doubled row lies below the root (id 2 and up), where the
  // parent's formula holds; FLOOR keeps it the same whether "/" of whole
  // numbers truncates or not.
  for (int k = 0; ok && k < kDoublings; ++k) {
    const std::string off = std::to_string(kSeedRows << k);
    ok = run_all(c, ok,
                 "INSERT INTO tree SELECT id + " + off + ", FLOOR((id + " + off + " - 2) / 10) + 1, name FROM tree");
    ok = run_all(c, ok, "INSERT INTO big SELECT k + " + off + ", v FROM big");
  }
  if (ok && pg_side) ok = c.exec("VACUUM ANALYZE tree") && c.exec("VACUUM ANALYZE big");
  if (!ok) {
    *why = c.why;
    return false;
  }
  const std::string n = std::to_string(kRows);
  return answers(c, "SELECT COUNT(*), COUNT(pid), SUM(pid), MAX(id) FROM tree",
                 n + "|" + std::to_string(kRows - 1) + "|" + std::to_string(parent_sum(kRows)) + "|" + n, why) &&
         answers(c, "SELECT COUNT(*), COUNT(DISTINCT k) FROM big", n + "|" + n, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
