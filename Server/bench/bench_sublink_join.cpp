// WHERE sub-links side by side with PostgreSQL 15 on the same machine, both
// servers in temporary directories on free loopback ports, loaded with the
// same two tables and driven with the same statements:
//
//   SELECT COUNT(*) FROM t WHERE x IN (SELECT y FROM u)
//   SELECT COUNT(*) FROM t WHERE x NOT IN (SELECT y FROM u)
//   SELECT COUNT(*) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = t.k)
//   SELECT COUNT(*) FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.k = t.k)
//
// t(k, x BIGINT) holds 100,000 rows, k = x = i for i in [0, 100000);
// u(k, y BIGINT) 1,000,000 rows, k = y = 50000 + j for j in [0, 1000000).
// No NULLs; half of t's keys (50,000..99,999) are in u, so every count is
// 50,000, worked out by hand.
//
// Each statement runs in the join form above (this server decides the
// sub-link as one hash or index join) and in the filter form
//   ... WHERE CASE WHEN <sub-link> THEN 1 ELSE 0 END = 1
// which stays a per-row test here. PostgreSQL runs with work_mem 256MB, so
// that its NOT IN is a hashed sub-plan (with the default it reads u again
// for every row of t). The whole set runs first without indexes, then with
// indexes on u(y) and u(k) (this server may then probe them: IndexLink).
// PostgreSQL's filter form of a correlated sub-link without an index reads u
// once per row of t; it is stopped after 60 s (statement_timeout) and shown
// as failed.
//
// The figure is input rows read per second (1,100,000 a query); a table at
// the end gives both servers' figures, the ratio this server / PostgreSQL,
// and the top line of this server's plan for the statement. A case that
// fails on either side is printed with its error and the run goes on.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#SubLink1";
constexpr long kOuterRows = 100000;
constexpr long kSubRows = 1000000;
constexpr long kSubFirst = 50000;
constexpr int kLoadBatch = 1000;
const char kCount[] = "50000";

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=256,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=1024,def_undo_space_size=512,def_redo_file_size=128";

zp_env::ZeptServer *zept = nullptr;
pg_env::PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;
bool indexed[2] = {false, false};
std::string zept_why, pg_why;

struct Client : pair_env::Client {
  bool open(bool pg_side) { return pair_env::Client::open(pg_side, pg, zept, kPassword); }
};

// ---- figures ----------------------------------------------------------------

struct Figure {
  double rate = 0;
  bool have = false;
  std::string failed;
};
std::map<std::string, Figure[2]> figures;  // [0] this server, [1] PostgreSQL
std::map<std::string, std::string> plans;  // this server's top plan line
std::vector<std::string> case_order;

Figure &figure(const std::string &key, bool pg_side) {
  if (!figures.count(key)) case_order.push_back(key);
  return figures[key][pg_side ? 1 : 0];
}

void print_table() {
  std::printf("\n%-34s %14s %14s %8s  %s\n", "case (input rows/s)", "this server", "PostgreSQL 15", "ratio",
              "this server's plan");
  for (const std::string &k : case_order) {
    const Figure *f = figures[k];
    auto cell = [](const Figure &x) {
      char b[32];
      std::snprintf(b, sizeof b, x.have ? "%.0f/s" : "failed", x.rate);
      return std::string(b);
    };
    char ratio[32] = "-";
    if (f[0].have && f[1].have && f[1].rate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", f[0].rate / f[1].rate);
    std::printf("%-34s %14s %14s %8s  %s\n", k.c_str(), cell(f[0]).c_str(), cell(f[1]).c_str(), ratio,
                plans[k].c_str());
    for (int i = 0; i < 2; i++)
      if (!f[i].have && !f[i].failed.empty())
        std::printf("    %s failed: %s\n", i == 0 ? "this server" : "PostgreSQL", f[i].failed.c_str());
  }
  std::fflush(stdout);
}

// ---- data -------------------------------------------------------------------

// Rows [from, from + n) of a table whose keys start at first: k = value.
std::string rows_sql(const char *table, long first, long from, long n) {
  std::string s = std::string("INSERT INTO ") + table + " VALUES ";
  for (long j = 0; j < n; j++) {
    const std::string v = std::to_string(first + from + j);
    s += (j ? ", (" : "(") + v + ", " + v + ")";
  }
  return s;
}

bool load_side(bool pg_side, std::string *why) {
  Client c;
  if (!c.open(pg_side)) {
    *why = c.why;
    return false;
  }
  struct T {
    const char *name, *cols;
    long first, rows;
  };
  for (const T &t : {T{"t", "(k BIGINT, x BIGINT)", 0, kOuterRows}, T{"u", "(k BIGINT, y BIGINT)", kSubFirst, kSubRows}}) {
    if (!c.exec(std::string("CREATE TABLE ") + t.name + " " + t.cols)) {
      *why = c.why;
      return false;
    }
    for (long i = 0; i < t.rows; i += kLoadBatch)
      if (!c.exec(rows_sql(t.name, t.first, i, kLoadBatch))) {
        *why = c.why;
        return false;
      }
  }
  if (pg_side && !c.exec("VACUUM ANALYZE")) {
    *why = c.why;
    return false;
  }
  return true;
}

// Each side starts and loads at the first case that needs it, and gets its
// indexes at the first case that asks for them.
void start_side(bool pg_side, bool with_index) {
  static bool started[2] = {false, false};
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit([] {
      print_table();
      delete zept;
      delete pg;
    });
  }
  if (!started[pg_side]) {
    started[pg_side] = true;
    if (pg_side) {
      pg = new pg_env::PgServer;
      pg_ok = pg->start(kPassword, "-c shared_buffers=1GB -c max_wal_size=4GB -c work_mem=256MB");
      if (!pg_ok) pg_why = "PostgreSQL 15 did not start";
      if (pg_ok) pg_ok = load_side(true, &pg_why);
    } else {
      zept = new zp_env::ZeptServer;
      zept_ok = zept->start("sublink", kPassword, kZeptSettings);
      if (!zept_ok) zept_why = "the server did not start";
      if (zept_ok) zept_ok = load_side(false, &zept_why);
    }
  }
  bool &ok = pg_side ? pg_ok : zept_ok;
  if (with_index && ok && !indexed[pg_side]) {
    indexed[pg_side] = true;
    Client c;
    ok = c.open(pg_side) && c.exec("CREATE INDEX u_y ON u (y)") && c.exec("CREATE INDEX u_k ON u (k)") &&
         (!pg_side || c.exec("ANALYZE u"));
    if (!ok) (pg_side ? pg_why : zept_why) = "index creation: " + c.why;
  }
}

// ---- cases ------------------------------------------------------------------

struct Link {
  const char *name;
  const char *sublink;
};
const Link kLinks[] = {
    {"IN", "x IN (SELECT y FROM u)"},
    {"NOT IN", "x NOT IN (SELECT y FROM u)"},
    {"EXISTS", "EXISTS (SELECT 1 FROM u WHERE u.k = t.k)"},
    {"NOT EXISTS", "NOT EXISTS (SELECT 1 FROM u WHERE u.k = t.k)"},
};

std::string statement(const Link &l, bool filter_form) {
  const std::string cond = filter_form ? std::string("CASE WHEN ") + l.sublink + " THEN 1 ELSE 0 END = 1" : l.sublink;
  return "SELECT COUNT(*) FROM t WHERE " + cond;
}

// The line of this server's plan of sql just below the COUNT (the
// operator that decides the sub-link, or the scan that tests it per row),
// without its level prefix.
std::string top_plan_line(Client &c, const std::string &sql) {
  std::string text;
  long rows = 0;
  if (!c.exec("EXPLAIN " + sql, &rows, &text)) return "(no plan: " + c.why + ")";
  size_t from = text.find("\r\n");
  if (from == std::string::npos) return text;
  from = text.find_first_not_of("0123456789 ", from + 2);
  if (from == std::string::npos) return text;
  const size_t cut = text.find("\r\n", from);
  return text.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
}

// One query per iteration; the figure is the input rows over the wall time
// of the iterations.
void link_query(benchmark::State &state, bool pg_side, bool with_index, bool filter_form) {
  const Link &l = kLinks[state.range(0)];
  const std::string key = std::string(l.name) + (filter_form ? ", filter form" : ", join form") +
                          (with_index ? ", indexed" : "");
  Figure &f = figure(key, pg_side);
  start_side(pg_side, with_index);
  if (!(pg_side ? pg_ok : zept_ok)) {
    f.failed = pg_side ? pg_why : zept_why;
    state.SkipWithError(f.failed.c_str());
    return;
  }
  Client c;
  if (!c.open(pg_side) || (pg_side && !c.exec("SET statement_timeout = '60s'"))) {
    f.failed = c.why;
    state.SkipWithError(f.failed.c_str());
    return;
  }
  const std::string sql = statement(l, filter_form);
  if (!pg_side) plans[key] = top_plan_line(c, sql);
  long items = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    long rows = 0;
    std::string first;
    if (!c.exec(sql, &rows, &first) || rows != 1 || first != kCount) {
      f.failed = c.why.empty() ? "wrong answer: " + std::to_string(rows) + " rows, count " + first : c.why;
      state.SkipWithError(f.failed.c_str());
      return;
    }
    items += kOuterRows + kSubRows;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (secs > 0) {
    f.rate = static_cast<double>(items) / secs;
    f.have = true;
  }
}

void join_zept(benchmark::State &s) { link_query(s, false, false, false); }
void join_pg(benchmark::State &s) { link_query(s, true, false, false); }
void filter_zept(benchmark::State &s) { link_query(s, false, false, true); }
void filter_pg(benchmark::State &s) { link_query(s, true, false, true); }
void join_indexed_zept(benchmark::State &s) { link_query(s, false, true, false); }
void join_indexed_pg(benchmark::State &s) { link_query(s, true, true, false); }
void filter_indexed_zept(benchmark::State &s) { link_query(s, false, true, true); }
void filter_indexed_pg(benchmark::State &s) { link_query(s, true, true, true); }

// Registered in this order on purpose: the indexes come after every case
// that runs without them.
BENCHMARK(join_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(join_pg)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(filter_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(filter_pg)->DenseRange(0, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(join_indexed_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(join_indexed_pg)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(filter_indexed_zept)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(filter_indexed_pg)->DenseRange(0, 3)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
