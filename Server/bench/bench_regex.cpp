// The regular-expression functions and the string aggregates over a table
// of 1,000,000 rows, this server beside PostgreSQL 15 (both in temporary
// directories on free loopback ports, the same rows and the same
// statements):
// - the table: id, g = id mod 1,000 (the groups), s VARCHAR(64) of 64-byte
//   texts of lower-case letters, digits and '-' (one row in ten holds
//   "123-abc" and "ab"), c VARCHAR(8) of 3 to 8 letters;
// - REGEXP_LIKE(s, '[0-9]{3}-[a-z]+', 'c') in WHERE against regexp_like,
//   REGEXP_REPLACE(s, 'a(b)', 'x\1') against regexp_replace(..., 'g') (every
//   match replaced on both sides), GROUP_CONCAT(c), LISTAGG(c, ',') and
//   WM_CONCAT(c) over the 1,000 groups against string_agg(c, ','), MIN(s)
//   and MAX(s), over the table and per group, against
//   min and max (PostgreSQL's database has the C collation);
// - each query runs with a base query just before it (the same scan
//   without the function); the figures are the whole query's time and the
//   per-row cost, (time of the query - time of the base) / rows, each the
//   best of the runs, by the CPU time of the serving process (all threads of
//   this server, the connection's backend of PostgreSQL) and by wall time.
//   The two servers' results are compared too: a difference is printed.
// - in process: the REGEXP_LIKE handler on a 64-byte text with a constant
//   pattern against a bare pcre_exec loop over the same bytes with the
//   pattern compiled once (not studied, no match record).
// PostgreSQL runs its queries without parallel workers, as this server
// does. The server program is found beside the bench directory (<build>/
// Server/zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of
// each query (3). Never run by the tests.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <pcre.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/char_regex.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

using pair_queries::proc_cpu;
using pair_queries::runs;

const char kPassword[] = "Bench#Rx1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;
constexpr int kGroups = 1000;

// group_concat_max_len holds a group's 1,000 joined codes.
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,group_concat_max_len=60000,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

pair_env::Pair g_pair;
bool side_ok[2];
std::string side_why[2];

// ---- rows -----------------------------------------------------------------------

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789-";

// Row i's texts: s of 64 bytes, c of 3 to 8 letters.
void make_row(long i, std::string *s, std::string *c) {
  std::mt19937 rng(static_cast<unsigned>(i) * 2654435761u + 29);
  s->clear();
  for (int k = 0; k < 64; ++k) *s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  if (i % 10 == 0) s->replace(rng() % 50, 10, "x123-abc-y");
  c->clear();
  const int n = 3 + static_cast<int>(rng() % 6);
  for (int k = 0; k < n; ++k) *c += static_cast<char>('a' + rng() % 26);
}

std::string row_values(long i) {
  std::string s, c;
  make_row(i, &s, &c);
  return "(" + std::to_string(i) + ", " + std::to_string(i % kGroups) + ", '" + s + "', '" + c + "')";
}

// Creates and fills the table on one side; PostgreSQL's rows go into a new
// UTF-8 database with the C collation, which its connections then use.
bool load_side(bool pg_side, std::string *why) {
  if (pg_side) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword) ||
        !c.exec("CREATE DATABASE brx ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")) {
      *why = c.why;
      return false;
    }
    std::string &ci = g_pair.pg->conninfo;
    ci.replace(ci.find("dbname=postgres"), std::strlen("dbname=postgres"), "dbname=brx");
  }
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE br_t (id INT, g INT, s VARCHAR(64), c VARCHAR(8))");
  ok = pair_env::insert_seed(c, "br_t", kSeedRows, kBatch, row_values, ok);
  for (int d = 0; ok && d < kDoublings; ++d) {
    const std::string n = std::to_string(kSeedRows << d);
    ok = c.exec("INSERT INTO br_t SELECT id + " + n + ", MOD(id + " + n + ", " + std::to_string(kGroups) +
                "), s, c FROM br_t");
  }
  return pair_env::finish_table(c, pg_side, "br_t", kRows, ok, why);
}

void start_servers() {
  if (!pair_env::start_pair(g_pair, "regex", kPassword, kZeptSettings,
                            "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0 -c work_mem=256MB"))
    return;
  side_ok[0] = g_pair.zept_ok;
  side_why[0] = g_pair.zept_ok ? "" : "the server did not start";
  side_ok[1] = g_pair.pg_ok;
  side_why[1] = g_pair.pg_ok ? "" : "PostgreSQL 15 did not start";
  for (int side = 0; side < 2; ++side)
    if (side_ok[side]) side_ok[side] = load_side(side == 1, &side_why[side]);
}

// ---- queries -------------------------------------------------------------------

struct QCase {
  const char *label;
  const char *zept, *pg;            // the query on each side
  const char *zept_base, *pg_base;  // the same scan without the function
};
const QCase kCases[] = {
    {"REGEXP_LIKE in WHERE", "SELECT COUNT(*) FROM br_t WHERE REGEXP_LIKE(s, '[0-9]{3}-[a-z]+', 'c')",
     "SELECT COUNT(*) FROM br_t WHERE regexp_like(s, '[0-9]{3}-[a-z]+', 'c')",
     "SELECT COUNT(*) FROM br_t WHERE s IS NOT NULL", "SELECT COUNT(*) FROM br_t WHERE s IS NOT NULL"},
    {"REGEXP_REPLACE", "SELECT SUM(LENGTH(REGEXP_REPLACE(s, 'a(b)', 'x\\1'))) FROM br_t",
     "SELECT SUM(LENGTH(regexp_replace(s, 'a(b)', 'x\\1', 'g'))) FROM br_t", "SELECT SUM(LENGTH(s)) FROM br_t",
     "SELECT SUM(LENGTH(s)) FROM br_t"},
    {"GROUP_CONCAT, 1,000 groups",
     "SELECT SUM(LENGTH(x)) FROM (SELECT g, GROUP_CONCAT(c) AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(LENGTH(x)) FROM (SELECT g, string_agg(c, ',') AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q"},
    {"LISTAGG, 1,000 groups", "SELECT SUM(LENGTH(x)) FROM (SELECT g, LISTAGG(c, ',') AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(LENGTH(x)) FROM (SELECT g, string_agg(c, ',') AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q"},
    // WM_CONCAT joins with ',' as string_agg(c, ','), and has no extra
    // argument: beside GROUP_CONCAT and LISTAGG it shows what the grouping's
    // handling of an aggregate's extra argument costs.
    {"WM_CONCAT, 1,000 groups", "SELECT SUM(LENGTH(x)) FROM (SELECT g, WM_CONCAT(c) AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(LENGTH(x)) FROM (SELECT g, string_agg(c, ',') AS x FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(c) AS n FROM br_t GROUP BY g) q"},
    {"MIN(s), MAX(s)", "SELECT MIN(s), MAX(s) FROM br_t", "SELECT min(s), max(s) FROM br_t",
     "SELECT COUNT(s) FROM br_t", "SELECT COUNT(s) FROM br_t"},
    {"MIN, MAX, 1,000 groups",
     "SELECT SUM(LENGTH(a) + LENGTH(b)) FROM (SELECT g, MIN(s) AS a, MAX(s) AS b FROM br_t GROUP BY g) q",
     "SELECT SUM(LENGTH(a) + LENGTH(b)) FROM (SELECT g, min(s) AS a, max(s) AS b FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(s) AS n FROM br_t GROUP BY g) q",
     "SELECT SUM(n) FROM (SELECT g, COUNT(s) AS n FROM br_t GROUP BY g) q"},
};
constexpr size_t kCaseNum = sizeof kCases / sizeof kCases[0];

// Best runs of one query and of its base: [0] wall time, [1] CPU time of
// the serving process.
struct Result {
  bool have = false;
  double secs[2] = {}, base_secs[2] = {};
  std::string row, failed;
};
Result results[kCaseNum][2];

void run_query(benchmark::State &state, size_t qi, int side) {
  Result &r = results[qi][side];
  if (!side_ok[side]) {
    r.failed = side_why[side];
    state.SkipWithError(r.failed.c_str());
    return;
  }
  pair_env::Client c;
  if (!c.open(side == 1, g_pair.pg, g_pair.zept, kPassword)) {
    r.failed = c.why;
    state.SkipWithError(r.failed.c_str());
    return;
  }
  long pid = 0;
  if (side == 0) {
    pid = g_pair.zept->pid;
  } else {
    std::string v;
    if (c.exec("SELECT pg_backend_pid()", nullptr, &v)) pid = std::atol(v.c_str());
  }
  const QCase &q = kCases[qi];
  const std::string sql = side ? q.pg : q.zept, base = side ? q.pg_base : q.zept_base;
  auto timed = [&](const std::string &s, std::string *row, double t[2]) {
    const double c0 = proc_cpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(s, nullptr, nullptr, row)) return false;
    t[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t[1] = proc_cpu(pid) - c0;
    return true;
  };
  for (auto _ : state) {
    std::string row, base_row;
    double t[2] = {}, bt[2] = {};
    if (!timed(base, &base_row, bt) || !timed(sql, &row, t)) {
      r.failed = c.why;
      r.have = false;
      state.SkipWithError(r.failed.c_str());
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (!r.have || t[k] < r.secs[k]) r.secs[k] = t[k];
      if (!r.have || bt[k] < r.base_secs[k]) r.base_secs[k] = bt[k];
    }
    r.have = true;
    r.row = row;
  }
}

// ---- REGEXP_LIKE against pcre_exec, in process ------------------------------------

const char kPattern[] = "[0-9]{3}-[a-z]+";
double like_ns[2];  // [0] the handler, [1] pcre_exec: ns per call, filed by the reporter
std::string like_failed;

// 64-byte texts, one in two with a match.
std::vector<std::string> texts() {
  std::vector<std::string> v;
  for (long i = 0; i < 64; ++i) {
    std::string s, c;
    make_row(i * 5, &s, &c);
    v.push_back(s);
  }
  return v;
}

void BM_RegexpLikeHandler(benchmark::State &state) {
  static bool booted = [] {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    return true;
  }();
  (void)booted;
  const std::vector<std::string> v = texts();
  std::vector<ZPVar> src(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    src[i] = ZPVar{};
    SetData(&src[i], v[i].data(), static_cast<int>(v[i].size()));
  }
  ZPVar cells[3] = {};
  SetData(&cells[1], kPattern, static_cast<int>(std::strlen(kPattern)));
  SetData(&cells[2], "c", 1);
  TypeID types[3] = {TID_CHAR, TID_CHAR, TID_CHAR};
  SysFuncArgs a{3, types, cells};
  ZPVar r{};
  long hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    cells[0] = src[i];
    regexp_like3(&a, &r);
    hits += var_data(&r)[0];
    i = (i + 1) % src.size();
  }
  benchmark::DoNotOptimize(hits);
  cells[0] = ZPVar{};
  for (ZPVar &x : src) var_free(&x);
  var_free(&cells[1]);
  var_free(&cells[2]);
}

void BM_PcreExec(benchmark::State &state) {
  const std::vector<std::string> v = texts();
  const char *err = nullptr;
  int off = 0;
  pcre *re = pcre_compile(kPattern, PCRE_UTF8, &err, &off, nullptr);
  if (!re) {
    like_failed = "the pattern does not compile";
    return state.SkipWithError(like_failed.c_str());
  }
  int ov[90];
  long hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    const std::string &s = v[i];
    hits += pcre_exec(re, nullptr, s.data(), static_cast<int>(s.size()), 0, 0, ov, 90) >= 0;
    i = (i + 1) % v.size();
  }
  benchmark::DoNotOptimize(hits);
  pcre_free(re);
}

// ---- the table of figures --------------------------------------------------------

double per_row_ns(const Result &f, int k) { return (f.secs[k] - f.base_secs[k]) / kRows * 1e9; }

void print_table() {
  for (int k = 1; k >= 0; --k) {
    std::printf("\n%s, best of %d runs; per row: (query - base query) / %ld rows\n",
                k ? "CPU time of the serving process" : "wall time", runs(), kRows);
    std::printf("%-28s %11s %11s %8s %12s %12s %8s  %s\n", "query", "this", "PG 15", "PG/this", "this/row",
                "PG 15/row", "PG/this", "note");
    for (size_t qi = 0; qi < kCaseNum; ++qi) {
      const Result &z = results[qi][0], &p = results[qi][1];
      char zw[32] = "-", pw[32] = "-", rw[32] = "-", zr[32] = "-", pr[32] = "-", rr[32] = "-";
      if (z.have) std::snprintf(zw, sizeof zw, "%.0f ms", z.secs[k] * 1e3);
      if (p.have) std::snprintf(pw, sizeof pw, "%.0f ms", p.secs[k] * 1e3);
      if (z.have && p.have && z.secs[k] > 0) std::snprintf(rw, sizeof rw, "%.2fx", p.secs[k] / z.secs[k]);
      if (z.have) std::snprintf(zr, sizeof zr, "%.1f ns", per_row_ns(z, k));
      if (p.have) std::snprintf(pr, sizeof pr, "%.1f ns", per_row_ns(p, k));
      if (z.have && p.have && per_row_ns(z, k) > 0)
        std::snprintf(rr, sizeof rr, "%.2fx", per_row_ns(p, k) / per_row_ns(z, k));
      std::string note;
      if (z.have && p.have && z.row != p.row) note = "results differ: " + z.row + " / " + p.row;
      std::printf("%-28s %11s %11s %8s %12s %12s %8s  %s\n", kCases[qi].label, zw, pw, rw, zr, pr, rr, note.c_str());
      if (k == 1 && !z.have && !z.failed.empty()) std::printf("    this server failed: %s\n", z.failed.c_str());
      if (k == 1 && !p.have && !p.failed.empty()) std::printf("    PostgreSQL failed: %s\n", p.failed.c_str());
    }
  }
  if (!like_failed.empty()) std::printf("\nREGEXP_LIKE in process: %s\n", like_failed.c_str());
  std::fflush(stdout);
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &r : reports) {
      if (r.error_occurred || r.iterations == 0) continue;
      const double ns = r.GetAdjustedRealTime();
      if (r.run_name.function_name == "BM_RegexpLikeHandler") like_ns[0] = ns;
      if (r.run_name.function_name == "BM_PcreExec") like_ns[1] = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_table();
    if (like_ns[0] > 0 && like_ns[1] > 0)
      std::printf("\nREGEXP_LIKE(64 bytes, '%s', 'c'): handler %.0f ns, bare pcre_exec %.0f ns, %.2fx pcre_exec\n",
                  kPattern, like_ns[0], like_ns[1], like_ns[0] / like_ns[1]);
  }
};

void setup(const benchmark::State &) { start_servers(); }

bool registered = [] {
  benchmark::RegisterBenchmark("BM_RegexpLikeHandler", BM_RegexpLikeHandler)->UseRealTime();
  benchmark::RegisterBenchmark("BM_PcreExec", BM_PcreExec)->UseRealTime();
  for (size_t qi = 0; qi < kCaseNum; ++qi)
    for (int side = 0; side < 2; ++side) {
      const std::string name = std::string(kCases[qi].label) + (side ? "/pg" : "/zept");
      benchmark::RegisterBenchmark(name.c_str(), [qi, side](benchmark::State &s) { run_query(s, qi, side); })
          ->Setup(setup)
          ->Iterations(runs())
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
