// Parallel plans on one node beside PostgreSQL 15's parallel plans: both
// servers in temporary directories on free loopback ports hold
// p(a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2)) with the same
// 10,000,000 rows (row i: a = i, b = i mod 100, c = 'v' || (7i mod 1000),
// n = (i mod 1000) * 1.25), warm, and run
//   Q1 SELECT COUNT(*), SUM(n) FROM p WHERE b < 50
//   Q2 SELECT a, c FROM p WHERE MOD(a, 1000) = 7
//   Q3 SELECT DISTINCT b FROM p
// this server serially (NOPARALLEL) and with PARALLEL 4 and 8
// (para_eje_seqscan_num = the degree), PostgreSQL with
// max_parallel_workers_per_gather 0, 4 and 8. The answers (row counts and
// the first row of Q1) of every form are compared first; a differing answer
// is printed and the case left out. Each form runs once to warm the caches,
// then ZP_BENCH_REPS times (3); the table gives the best time of each, the
// speed-up over this server's serial form and the ratio to PostgreSQL at
// the same number of workers. ZP_BENCH_ROWS changes the row count.
// Run by hand (taskset -c ... bench_parallel); never by the tests.

#include "par_bench.h"

namespace {

const par_bench::Query kQueries[] = {
    {"Q1 count_sum", "SELECT COUNT(*), SUM(n) FROM p WHERE b < 50", true},
    {"Q2 mod_filter", "SELECT a, c FROM p WHERE MOD(a, 1000) = 7", false},
    {"Q3 distinct", "SELECT DISTINCT b FROM p", false},
};

}  // namespace

int main() {
  const par_bench::Setup s{"par", "Bench#Par1", par_bench::kZeptSettings, 10000000, par_bench::load_p_zept,
                           par_bench::load_p_pg};
  return par_bench::run(s, kQueries, static_cast<int>(sizeof kQueries / sizeof kQueries[0]));
}
