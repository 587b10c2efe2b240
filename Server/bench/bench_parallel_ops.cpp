// Parallel grouping on one node beside PostgreSQL 15's parallel plans: both
// servers in temporary directories on free loopback ports hold
// p(a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2)) with the same
// 10,000,000 rows (row i: a = i, b = i mod 100, c = 'v' || (7i mod 1000),
// n = (i mod 1000) * 1.25), warm, and run
//   G1 SELECT b, COUNT(*), SUM(n) FROM p GROUP BY b            (100 groups)
//   G2 SELECT MOD(a, 1000000), COUNT(*) FROM p GROUP BY MOD(a, 1000000)
//   G3 SELECT b, MOD(a, 10), COUNT(*), SUM(n) FROM p GROUP BY ROLLUP(b, MOD(a, 10))
//   I1 SELECT COUNT(*), SUM(n) FROM p WHERE a BETWEEN 2000001 AND 3000000
//      (10% of the rows, through the B-tree index p_a on a: this server is
//      told to by a hint, which PostgreSQL reads as a comment)
// this server serially (NOPARALLEL) and with PARALLEL 4 and 8
// (para_eje_seqscan_num = the degree), PostgreSQL with
// max_parallel_workers_per_gather 0, 4 and 8. The answers are compared
// first: the row count of each form, and the one row of a check query per
// grouping (the same query with a HAVING that keeps one group); a
// differing answer is printed and the case left out. Each form runs once to
// warm the caches, then ZP_BENCH_REPS times (3); the table gives the best
// time of each, the speed-up over this server's serial form and the ratio
// to PostgreSQL at the same number of workers. ZP_BENCH_ROWS changes the
// row count. Run by hand (taskset -c ... bench_parallel_ops); never by the
// tests.

#include "par_bench.h"

namespace {

const par_bench::Query kQueries[] = {
    {"G1 group_b", "SELECT b, COUNT(*), SUM(n) FROM p GROUP BY b", false,
     "SELECT b, COUNT(*), SUM(n) FROM p GROUP BY b HAVING b = 7"},
    {"G2 group_mod", "SELECT MOD(a, 1000000), COUNT(*) FROM p GROUP BY MOD(a, 1000000)", false,
     "SELECT MOD(a, 1000000), COUNT(*) FROM p GROUP BY MOD(a, 1000000) HAVING MOD(a, 1000000) = 12345"},
    {"G3 rollup", "SELECT b, MOD(a, 10), COUNT(*), SUM(n) FROM p GROUP BY ROLLUP(b, MOD(a, 10))", false,
     "SELECT b, MOD(a, 10), COUNT(*), SUM(n) FROM p GROUP BY ROLLUP(b, MOD(a, 10)) "
     "HAVING b = 7 AND MAX(MOD(a, 10)) > MIN(MOD(a, 10))"},
    {"I1 btree_10pct", "SELECT /*+ INDEX(p p_a) */ COUNT(*), SUM(n) FROM p WHERE a BETWEEN 2000001 AND 3000000", true},
};

// The table, then the index of the range case.
bool load_zept(pair_env::Client &c, long rows) {
  return par_bench::load_p_zept(c, rows) && c.exec("CREATE INDEX p_a ON p (a)") && c.exec("CHECKPOINT");
}

bool load_pg(pair_env::Client &c, long rows) {
  return par_bench::load_p_pg(c, rows) && c.exec("CREATE INDEX p_a ON p (a)") && c.exec("VACUUM ANALYZE p");
}

}  // namespace

int main() {
  const par_bench::Setup s{"pops", "Bench#Par1", par_bench::kZeptSettings, 10000000, load_zept, load_pg};
  return par_bench::run(s, kQueries, static_cast<int>(sizeof kQueries / sizeof kQueries[0]));
}
