// The harness the parallel-plan benches share: both servers in temporary
// directories on free loopback ports (pair_env), the bench's tables loaded
// into each, then every query of the bench run by this server serially
// (NOPARALLEL) and with PARALLEL 4 and 8 (para_eje_seqscan_num = the
// degree), by PostgreSQL with max_parallel_workers_per_gather 0, 4 and 8.
// The answers of every form are compared first (the row count, and the
// first row or the row of a check query where the query names one); a
// differing answer is printed and the case left out. Each form runs once to
// warm the caches, then ZP_BENCH_REPS times (3); the table gives the best
// time of each, the speed-up over this server's serial form and the ratio
// to PostgreSQL at the same number of workers. ZP_BENCH_ROWS changes the
// row count.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_env.h"

namespace par_bench {

// The settings of this server's home that every parallel bench uses.
inline constexpr char kZeptSettings[] =
    "data_buff_mem=1536,swap_buff_mem=128,system_sga_mem=128,max_trans_modify=0,max_parallel=8,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

struct Query {
  const char *name;
  const char *sql;
  // The first row is the same in every correct answer (compared).
  bool first_fixed;
  // A query whose one row is compared instead of the first row (null: none).
  const char *check = nullptr;
};

struct Setup {
  const char *tag;            // the pair's directory tag
  const char *password;
  const char *zept_settings;  // this server's home settings
  long default_rows;
  bool (*load_zept)(pair_env::Client &c, long rows);
  bool (*load_pg)(pair_env::Client &c, long rows);
};

inline long env_long(const char *name, long def) {
  const char *v = std::getenv(name);
  return v != nullptr && *v ? std::atol(v) : def;
}

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// p(a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2)), row i: a = i,
// b = i mod 100, c = 'v' || (7i mod 1000), n = (i mod 1000) * 1.25; this
// server doubles it by INSERT ... SELECT, PostgreSQL from generate_series.
inline bool load_p_zept(pair_env::Client &c, long rows) {
  if (!c.exec("CREATE TABLE p (a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2))")) return false;
  if (!c.exec("INSERT INTO p VALUES (1, 1, 'v7', 1.25)")) return false;
  long have = 1;
  while (have < rows) {
    const long add = std::min(have, rows - have);
    const std::string k = std::to_string(have);
    if (!c.exec("INSERT INTO p SELECT a + " + k + ", MOD(a + " + k + ", 100), 'v' || MOD((a + " + k +
                ") * 7, 1000), MOD(a + " + k + ", 1000) * 1.25 FROM p WHERE a <= " + std::to_string(add)))
      return false;
    have += add;
  }
  return c.exec("CHECKPOINT");
}

inline bool load_p_pg(pair_env::Client &c, long rows) {
  return c.exec("CREATE TABLE p (a BIGINT, b INT, c VARCHAR(40), n NUMERIC(12,2))") &&
         c.exec("INSERT INTO p SELECT i, i % 100, 'v' || (7 * i % 1000), (i % 1000) * 1.25 FROM generate_series(1, " +
                std::to_string(rows) + ") i") &&
         c.exec("VACUUM ANALYZE p");
}

// The best of reps runs after one warming run; the answer of the last run.
inline double best_time(pair_env::Client &c, const std::string &sql, int reps, long *rows, std::string *first) {
  if (!c.exec(sql, rows, nullptr, first)) return -1;
  double best = 1e30;
  for (int i = 0; i < reps; i++) {
    const double t0 = now_s();
    if (!c.exec(sql, rows, nullptr, first)) return -1;
    best = std::min(best, now_s() - t0);
  }
  return best;
}

// A row in one spelling: NUMERIC without trailing zeros, fields apart by
// one blank.
inline std::string norm(std::string s) {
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

// Runs the bench (see the file's head); the process's exit status.
inline int run(const Setup &s, const Query *queries, int query_num) {
  const long rows = env_long("ZP_BENCH_ROWS", s.default_rows);
  const int reps = static_cast<int>(env_long("ZP_BENCH_REPS", 3));
  static pair_env::Pair pair;  // stopped at exit, after main
  pair_env::start_pair(pair, s.tag, s.password, s.zept_settings, "-c max_worker_processes=16 -c max_parallel_workers=16");
  if (!pair.zept_ok) {
    std::fprintf(stderr, "this server did not start: %s\n", zp_env::read_text(pair.zept->root + "/run.out").c_str());
    return 1;
  }
  pair_env::Client z, pg;
  if (!z.open(false, pair.pg, pair.zept, s.password)) {
    std::fprintf(stderr, "%s\n", z.why.c_str());
    return 1;
  }
  const bool have_pg = pair.pg_ok && pg.open(true, pair.pg, pair.zept, s.password);
  double t0 = now_s();
  if (!s.load_zept(z, rows)) {
    std::fprintf(stderr, "load: %s\n", z.why.c_str());
    return 1;
  }
  std::printf("this server loaded %ld rows in %.1f s\n", rows, now_s() - t0);
  if (have_pg) {
    t0 = now_s();
    if (!s.load_pg(pg, rows)) std::fprintf(stderr, "PostgreSQL load: %s\n", pg.why.c_str());
    std::printf("PostgreSQL loaded %ld rows in %.1f s\n", rows, now_s() - t0);
  }
  const int degrees[] = {1, 4, 8};
  std::printf("\n%-14s %6s %12s %12s %9s %12s %9s\n", "query", "degree", "zept s", "pg s", "speedup", "rows",
              "zept/pg");
  for (int qi = 0; qi < query_num; qi++) {
    const Query &q = queries[qi];
    const bool compared = q.first_fixed || q.check != nullptr;
    double serial = 0;
    long ref_rows = -1;
    std::string ref_first;
    for (int d : degrees) {
      z.exec("SET para_eje_seqscan_num TO " + std::to_string(d > 1 ? d : 2));
      const std::string hint = d > 1 ? " PARALLEL " + std::to_string(d) : " NOPARALLEL";
      long zr = 0, pr = -1, skip = 0;
      std::string zf, pf;
      const double zt = best_time(z, std::string(q.sql) + hint, reps, &zr, q.check ? nullptr : &zf);
      if (zt >= 0 && q.check != nullptr) z.exec(std::string(q.check) + hint, &skip, nullptr, &zf);
      double pt = -1;
      if (have_pg) {
        pg.exec("SET max_parallel_workers_per_gather = " + std::to_string(d > 1 ? d : 0));
        pt = best_time(pg, q.sql, reps, &pr, q.check ? nullptr : &pf);
        if (pt >= 0 && q.check != nullptr) pg.exec(q.check, &skip, nullptr, &pf);
      }
      if (zt < 0) {
        std::printf("%-14s %6d failed: %s\n", q.name, d, z.why.c_str());
        continue;
      }
      if (ref_rows < 0) {
        ref_rows = zr;
        ref_first = norm(zf);
      }
      const bool same = zr == ref_rows && (!compared || norm(zf) == ref_first) &&
                        (pt < 0 || (pr == zr && (!compared || norm(pf) == norm(zf))));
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

}  // namespace par_bench
