// The parallel B-tree build beside the serial one and beside PostgreSQL 15's
// CREATE INDEX, over a table of ZP_BENCH_ROWS rows (10,000,000):
// bx(i BIGINT, v INT, s VARCHAR(24)), row i: v = (i * 7919) mod 1000003,
// s = 'name' || (i * 48271) mod 2147483647. Both servers run in temporary
// directories on free loopback ports (pair_env); this server doubles the
// table by INSERT ... SELECT, PostgreSQL fills it from generate_series.
// Timed, best of ZP_BENCH_REPS (3), the index dropped between runs:
//   here      CREATE INDEX ... PARALLEL 1, 1 and PARALLEL 4, 4
//   PostgreSQL CREATE INDEX with max_parallel_maintenance_workers 0 and 4
//             (its other settings default, maintenance_work_mem included)
// over v (an integer key) and over s (a text key). The table gives the
// times, the speed-up of degree 4 over degree 1 here (goal: at least 3x)
// and the rate against PostgreSQL at the same number of workers (goal: at
// least 1.0x). Run by hand; never by the tests.
#include <algorithm>
#include <cstdio>
#include <string>

#include "par_bench.h"

namespace {

const char kZeptSettings[] =
    "data_buff_mem=2048,swap_buff_mem=128,system_sga_mem=128,max_trans_modify=0,max_parallel=8,max_task_mem=4096,"
    "def_data_space_size=2048,def_temp_space_size=512,def_undo_space_size=512,def_redo_file_size=256";

bool load_zept(pair_env::Client &c, long rows) {
  if (!c.exec("CREATE TABLE bx (i BIGINT, v INT, s VARCHAR(24))") ||
      !c.exec("INSERT INTO bx VALUES (1, 7919, 'name48271')"))
    return false;
  for (long have = 1; have < rows;) {
    const long add = std::min(have, rows - have);
    const std::string k = "(i + " + std::to_string(have) + ")";
    if (!c.exec("INSERT INTO bx SELECT " + k + ", MOD(" + k + " * 7919, 1000003), 'name' || MOD(" + k +
                " * 48271, 2147483647) FROM bx WHERE i <= " + std::to_string(add)))
      return false;
    have += add;
  }
  return c.exec("CHECKPOINT");
}

bool load_pg(pair_env::Client &c, long rows) {
  return c.exec("CREATE TABLE bx (i BIGINT, v INT, s VARCHAR(24))") &&
         c.exec("INSERT INTO bx SELECT i, (i * 7919) % 1000003, 'name' || (i * 48271) % 2147483647 "
                "FROM generate_series(1::bigint, " + std::to_string(rows) + ") i") &&
         c.exec("VACUUM ANALYZE bx") && c.exec("CHECKPOINT");
}

// The best of reps builds of index bx_x over col (dropped after each); a
// negative time when a statement failed.
double best_build(pair_env::Client &c, bool pg, const std::string &col, int degree, int reps) {
  double best = -1;
  for (int r = 0; r < reps; r++) {
    std::string sql = "CREATE INDEX bx_x ON bx (" + col + ")";
    if (pg) {
      if (!c.exec("SET max_parallel_maintenance_workers = " + std::to_string(degree > 1 ? degree : 0))) return -1;
    } else {
      sql += " PARALLEL " + std::to_string(degree) + ", " + std::to_string(degree);
    }
    const double t0 = par_bench::now_s();
    if (!c.exec(sql)) return -1;
    const double t = par_bench::now_s() - t0;
    if (!c.exec(pg ? "DROP INDEX bx_x" : "DROP INDEX bx.bx_x")) return -1;
    best = best < 0 ? t : std::min(best, t);
  }
  return best;
}

}  // namespace

int main() {
  const long rows = par_bench::env_long("ZP_BENCH_ROWS", 10000000);
  const int reps = static_cast<int>(par_bench::env_long("ZP_BENCH_REPS", 3));
  static pair_env::Pair pair;  // stopped at exit, after main
  pair_env::start_pair(pair, "pidx", "Bench#Pidx1", kZeptSettings, "-c max_worker_processes=16 -c max_parallel_workers=16");
  if (!pair.zept_ok) {
    std::fprintf(stderr, "this server did not start: %s\n", zp_env::read_text(pair.zept->root + "/run.out").c_str());
    return 1;
  }
  pair_env::Client z, pg;
  if (!z.open(false, pair.pg, pair.zept, "Bench#Pidx1")) {
    std::fprintf(stderr, "%s\n", z.why.c_str());
    return 1;
  }
  const bool have_pg = pair.pg_ok && pg.open(true, pair.pg, pair.zept, "Bench#Pidx1");
  double t0 = par_bench::now_s();
  if (!load_zept(z, rows)) {
    std::fprintf(stderr, "load: %s\n", z.why.c_str());
    return 1;
  }
  std::printf("this server loaded %ld rows in %.1f s\n", rows, par_bench::now_s() - t0);
  if (have_pg) {
    t0 = par_bench::now_s();
    if (!load_pg(pg, rows)) std::fprintf(stderr, "PostgreSQL load: %s\n", pg.why.c_str());
    std::printf("PostgreSQL loaded %ld rows in %.1f s\n", rows, par_bench::now_s() - t0);
  }
  std::printf("\n%-8s %6s %10s %10s %9s %9s\n", "key", "degree", "zept s", "pg s", "speedup", "pg/zept");
  for (const char *col : {"v", "s"}) {
    double serial = -1;
    for (int d : {1, 4}) {
      const double zt = best_build(z, false, col, d, reps);
      if (zt < 0) std::fprintf(stderr, "%s: %s\n", col, z.why.c_str());
      const double pt = have_pg ? best_build(pg, true, col, d, reps) : -1;
      if (d == 1) serial = zt;
      char sp[16] = "-", ra[16] = "-";
      if (zt > 0 && serial > 0) std::snprintf(sp, sizeof sp, "%.2fx", serial / zt);
      if (zt > 0 && pt > 0) std::snprintf(ra, sizeof ra, "%.2fx", pt / zt);
      std::printf("%-8s %6d %10.2f %10.2f %9s %9s\n", col, d, zt, pt, sp, ra);
      std::fflush(stdout);
    }
  }
  return 0;
}
