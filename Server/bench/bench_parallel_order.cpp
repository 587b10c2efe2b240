// Parallel ORDER BY and window functions on one node beside PostgreSQL 15's
// parallel plans: both servers in temporary directories on free loopback
// ports hold p(a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2)) with the
// same 10,000,000 rows (row i: a = i, b = i mod 100, c = 'v' || (7i mod
// 1000), n = (i mod 1000) * 1.25), warm, and run
//   O1 SELECT c FROM p ORDER BY c LIMIT 100
//   O2 SELECT a, n FROM p WHERE b < 10 ORDER BY n, a   (1,000,000 rows to the client)
//   O3 SELECT SUM(r) FROM (SELECT ROW_NUMBER() OVER (PARTITION BY b ORDER BY a) AS r FROM p) x
//   O4 SELECT a, ROW_NUMBER() OVER (PARTITION BY b ORDER BY a) FROM p WHERE b < 10
// this server serially (NOPARALLEL) and with PARALLEL 4 and 8
// (para_eje_seqscan_num = the degree), PostgreSQL with
// max_parallel_workers_per_gather 0, 4 and 8. The answers (row counts and,
// where the order fixes it, the first row) of every form are compared
// first; a differing answer is printed and the case left out. The window
// operator buffers its whole input, so this server's task memory bound is
// raised to 4 GiB for O3 over 10,000,000 rows. Each form runs once to warm the caches,
// then ZP_BENCH_REPS times (3); the table gives the best time of each, the
// speed-up over this server's serial form and the ratio to PostgreSQL at
// the same number of workers. ZP_BENCH_ROWS changes the row count.
// Run by hand (taskset -c ... bench_parallel); never by the tests.

#include "par_bench.h"

namespace {

const par_bench::Query kQueries[] = {
    {"O1 top100", "SELECT c FROM p ORDER BY c LIMIT 100", true},
    {"O2 sort_1m", "SELECT a, n FROM p WHERE b < 10 ORDER BY n, a", true},
    {"O3 sum_rownum", "SELECT SUM(r) FROM (SELECT ROW_NUMBER() OVER (PARTITION BY b ORDER BY a) AS r FROM p) x", true},
    {"O4 rownum_1m", "SELECT a, ROW_NUMBER() OVER (PARTITION BY b ORDER BY a) FROM p WHERE b < 10", false},
};

}  // namespace

int main() {
  const par_bench::Setup s{"pord", "Bench#Par1", par_bench::kZeptSettings, 10000000, par_bench::load_p_zept,
                           par_bench::load_p_pg};
  return par_bench::run(s, kQueries, static_cast<int>(sizeof kQueries / sizeof kQueries[0]));
}
