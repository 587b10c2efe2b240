// The parallel hash join on one node beside PostgreSQL 15's parallel hash
// join: both servers in temporary directories on free loopback ports hold
// o(ok BIGINT, c INT, t NUMERIC(12,2)) with ZP_BENCH_ROWS / 4 rows (row i:
// ok = i, c = i mod 100, t = (i mod 1000) * 1.25) and l(lk BIGINT, q INT,
// p NUMERIC(12,2)) with ZP_BENCH_ROWS rows (row i: lk = (i * 7) mod
// |o| + 1, q = i mod 50, p = (i mod 997) * 0.5), warm, and run
//   J0 SELECT COUNT(*) FROM l WHERE q >= 0   (the probe side's scan alone)
//   J1 SELECT COUNT(*) FROM l, o WHERE l.lk = o.ok
//   J2 SELECT SUM(l.p), SUM(o.t) FROM l, o WHERE l.lk = o.ok AND o.c < 50
// this server serially (NOPARALLEL) and with PARALLEL 4 and 8
// (para_eje_seqscan_num = the degree), PostgreSQL with
// max_parallel_workers_per_gather 0, 4 and 8. The answers are compared
// first; a differing answer is printed and the case left out. Each form
// runs once to warm the caches, then ZP_BENCH_REPS times (3); the table
// gives the best time of each, the speed-up over this server's serial form
// and the ratio to PostgreSQL at the same number of workers. ZP_BENCH_ROWS
// (6,000,000) is l's row count.
// Run by hand (taskset -c ... bench_parallel_join); never by the tests.

#include <algorithm>
#include <string>

#include "par_bench.h"

namespace {

const char kZeptSettings[] =
    "data_buff_mem=1536,swap_buff_mem=128,system_sga_mem=128,max_trans_modify=0,max_parallel=8,max_task_mem=4096,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

// Doubles table t (first row given) up to rows rows; cols is the SELECT list
// of the rows k + have, written with K for that offset.
bool grow_zept(pair_env::Client &c, const char *t, const char *key, const std::string &cols, long rows) {
  long have = 1;
  while (have < rows) {
    const long add = std::min(have, rows - have);
    std::string sel = cols;
    const std::string off = "(" + std::string(key) + " + " + std::to_string(have) + ")";
    for (size_t p; (p = sel.find('K')) != std::string::npos;) sel.replace(p, 1, off);
    if (!c.exec("INSERT INTO " + std::string(t) + " SELECT " + sel + " FROM " + t + " WHERE " + key +
                " <= " + std::to_string(add)))
      return false;
    have += add;
  }
  return true;
}

bool load_zept(pair_env::Client &c, long rows) {
  const long orows = rows / 4;
  const std::string on = std::to_string(orows);
  // l's rows are made from a sequence column first, then their key.
  return c.exec("CREATE TABLE o (ok BIGINT, c INT, t NUMERIC(12,2))") &&
         c.exec("INSERT INTO o VALUES (1, 1, 1.25)") &&
         grow_zept(c, "o", "ok", "K, MOD(K, 100), MOD(K, 1000) * 1.25", orows) &&
         c.exec("CREATE TABLE l (i BIGINT, lk BIGINT, q INT, p NUMERIC(12,2))") &&
         c.exec("INSERT INTO l VALUES (1, 8, 1, 0.5)") &&
         grow_zept(c, "l", "i", "K, MOD(K * 7, " + on + ") + 1, MOD(K, 50), MOD(K, 997) * 0.5", rows) &&
         c.exec("CHECKPOINT");
}

bool load_pg(pair_env::Client &c, long rows) {
  const std::string on = std::to_string(rows / 4);
  return c.exec("CREATE TABLE o (ok BIGINT, c INT, t NUMERIC(12,2))") &&
         c.exec("INSERT INTO o SELECT i, i % 100, (i % 1000) * 1.25 FROM generate_series(1, " + on + ") i") &&
         c.exec("CREATE TABLE l (i BIGINT, lk BIGINT, q INT, p NUMERIC(12,2))") &&
         c.exec("INSERT INTO l SELECT i, (i * 7) % " + on + " + 1, i % 50, (i % 997) * 0.5 FROM generate_series(1, " +
                std::to_string(rows) + ") i") &&
         c.exec("VACUUM ANALYZE o") && c.exec("VACUUM ANALYZE l");
}

const par_bench::Query kQueries[] = {
    {"J0 scan_l", "SELECT COUNT(*) FROM l WHERE q >= 0", true},
    {"J1 count", "SELECT COUNT(*) FROM l, o WHERE l.lk = o.ok", true},
    {"J2 sums", "SELECT SUM(l.p), SUM(o.t) FROM l, o WHERE l.lk = o.ok AND o.c < 50", true},
};

}  // namespace

int main() {
  const par_bench::Setup s{"pjoin", "Bench#Join1", kZeptSettings, 6000000, load_zept, load_pg};
  return par_bench::run(s, kQueries, static_cast<int>(sizeof kQueries / sizeof kQueries[0]));
}
