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
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pair_env.h"

namespace {

const char kPassword[] = "Bench#Join1";
const char kZeptSettings[] =
    "data_buff_mem=1536,swap_buff_mem=128,system_sga_mem=128,max_trans_modify=0,max_parallel=8,max_task_mem=4096,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

long env_long(const char *name, long def) {
  const char *v = std::getenv(name);
  return v != nullptr && *v ? std::atol(v) : def;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

struct Query {
  const char *name;
  const char *sql;
  bool first_fixed;
};
const Query kQueries[] = {
    {"J0 scan_l", "SELECT COUNT(*) FROM l WHERE q >= 0", true},
    {"J1 count", "SELECT COUNT(*) FROM l, o WHERE l.lk = o.ok", true},
    {"J2 sums", "SELECT SUM(l.p), SUM(o.t) FROM l, o WHERE l.lk = o.ok AND o.c < 50", true},
};

// The best of reps runs after one warming run; the answer of the last run.
double best_time(pair_env::Client &c, const std::string &sql, int reps, long *rows, std::string *first) {
  if (!c.exec(sql, rows, nullptr, first)) return -1;
  double best = 1e30;
  for (int i = 0; i < reps; i++) {
    const double t0 = now_s();
    if (!c.exec(sql, rows, nullptr, first)) return -1;
    best = std::min(best, now_s() - t0);
  }
  return best;
}

// A first row in one spelling: NUMERIC without trailing zeros.
std::string norm(std::string s) {
  for (auto &ch : s)
    if (ch == '|') ch = ' ';
  std::string out, word;
  auto flush = [&] {
    if (word.find('.') != std::string::npos) {
      while (!word.empty() && word.back() == '0') word.pop_back();
      if (!word.empty() && word.back() == '.') word.pop_back();
    }
    out += (out.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char ch : s) {
    if (ch == ' ') flush();
    else word += ch;
  }
  flush();
  return out;
}

}  // namespace

int main() {
  const long rows = env_long("ZP_BENCH_ROWS", 6000000);
  const int reps = static_cast<int>(env_long("ZP_BENCH_REPS", 3));
  static pair_env::Pair pair;  // stopped at exit, after main
  pair_env::start_pair(pair, "pjoin", kPassword, kZeptSettings, "-c max_worker_processes=16 -c max_parallel_workers=16");
  if (!pair.zept_ok) {
    std::fprintf(stderr, "this server did not start: %s\n",
                 zp_env::read_text(pair.zept->root + "/run.out").c_str());
    return 1;
  }
  pair_env::Client z, pg;
  if (!z.open(false, pair.pg, pair.zept, kPassword)) {
    std::fprintf(stderr, "%s\n", z.why.c_str());
    return 1;
  }
  const bool have_pg = pair.pg_ok && pg.open(true, pair.pg, pair.zept, kPassword);
  double t0 = now_s();
  if (!load_zept(z, rows)) {
    std::fprintf(stderr, "load: %s\n", z.why.c_str());
    return 1;
  }
  std::printf("this server loaded %ld rows in %.1f s\n", rows, now_s() - t0);
  if (have_pg) {
    t0 = now_s();
    if (!load_pg(pg, rows)) std::fprintf(stderr, "PostgreSQL load: %s\n", pg.why.c_str());
    std::printf("PostgreSQL loaded %ld rows in %.1f s\n", rows, now_s() - t0);
  }
  const int degrees[] = {1, 4, 8};
  std::printf("\n%-14s %6s %12s %12s %9s %12s %9s\n", "query", "degree", "zept s", "pg s", "speedup", "rows",
              "zept/pg");
  for (const Query &q : kQueries) {
    double serial = 0;
    long ref_rows = -1;
    std::string ref_first;
    for (int d : degrees) {
      z.exec("SET para_eje_seqscan_num TO " + std::to_string(d > 1 ? d : 2));
      const std::string zsql = std::string(q.sql) + (d > 1 ? " PARALLEL " + std::to_string(d) : " NOPARALLEL");
      long zr = 0, pr = -1;
      std::string zf, pf;
      const double zt = best_time(z, zsql, reps, &zr, &zf);
      double pt = -1;
      if (have_pg) {
        pg.exec("SET max_parallel_workers_per_gather = " + std::to_string(d > 1 ? d : 0));
        pt = best_time(pg, q.sql, reps, &pr, &pf);
      }
      if (zt < 0) {
        std::printf("%-14s %6d failed: %s\n", q.name, d, z.why.c_str());
        continue;
      }
      if (ref_rows < 0) {
        ref_rows = zr;
        ref_first = norm(zf);
      }
      const bool same = zr == ref_rows && (!q.first_fixed || norm(zf) == ref_first) &&
                        (pt < 0 || (pr == zr && (!q.first_fixed || norm(pf) == norm(zf))));
      if (!same) {
        std::printf("%-14s %6d answers differ: this server %ld rows (%s), PostgreSQL %ld rows (%s)\n", q.name, d, zr,
                    zf.c_str(), pr, pf.c_str());
        continue;
      }
      if (d == 1) serial = zt;
      std::printf("%-14s %6d %12.3f %12.3f %8.2fx %12ld %8.2fx\n", q.name, d, zt, pt, serial / zt, zr,
                  pt > 0 ? pt / zt : 0.0);
    }
  }
  return 0;
}
