// Bitmap indexes over 1,000,000 rows t(id, a, b, c, pad CHAR(100)) with
// a = id mod 4, b = id mod 10, c = id mod 100, on this server and on
// PostgreSQL 15 in the same run:
// - the build of three indexes on a, b and c (bitmap indexes here, B-trees
//   there: PostgreSQL's bitmap heap scans read B-trees) in rows indexed/s;
// - COUNT(*) and SUM(id) for a = 1 AND b = 3, a = 1 OR b = 3 and
//   a IN (1, 2) AND c = 7 in queries/s. The start checks with EXPLAIN that
//   this server answers them with its bitmap scan and PostgreSQL with a
//   bitmap heap scan (sequential and plain index scans switched off there;
//   its planner may still read one index and filter the other column
//   rather than combine two with BitmapAnd: each case's label names the
//   plan's combining node when there is one), and refuses to run a side
//   otherwise;
// - the position-list operations of the scan on two lists of 500,000
//   sorted positions (every 2nd and every 3rd of 0..1,500,000) against
//   std::set_intersection and std::set_union on sorted vectors, in
//   positions out/s.
// The figures to compare are the rate counters of the two sides of a case.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL cases are skipped when
// PostgreSQL 15 is not installed. ZP_BENCH_SECS sets the seconds of each
// timed case (3). Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "storage/rowpos.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Bmp1";
constexpr long kRows = 1000000;
constexpr int kLoadBatch = 1000;
constexpr long kListLen = 500000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=256";

enum Side { kZept = 0, kPg = 1 };
const char *const kSideName[] = {"this server", "PostgreSQL"};

pair_env::Pair g_pair;
bool g_loaded[2] = {false, false};
bool g_pg_combines[3] = {false, false, false};  // PostgreSQL's plan of each query shows its node
std::string g_why[2];
double g_build_rate[2] = {0, 0};

struct Client : pair_env::Client {
  bool open(Side s) { return pair_env::Client::open(s == kPg, g_pair.pg, g_pair.zept, kPassword); }
};

struct Query {
  const char *name;
  const char *cond;
  const char *pg_node;  // the combining node PostgreSQL's plan may show
};
const Query kQueries[] = {
    {"a=1 AND b=3", "a = 1 AND b = 3", "BitmapAnd"},
    {"a=1 OR b=3", "a = 1 OR b = 3", "BitmapOr"},
    {"a IN (1,2) AND c=7", "a IN (1, 2) AND c = 7", "BitmapAnd"},
};

// The whole text of a plan, lines joined.
bool plan_text(Client &c, const std::string &sql, std::string *out) {
  if (c.is_pg) {
    PGresult *r = PQexec(c.p, ("EXPLAIN " + sql).c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    out->clear();
    for (int i = 0; ok && i < PQntuples(r); i++) *out += std::string(PQgetvalue(r, i, 0)) + " / ";
    if (!ok) c.why = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  }
  return c.exec("EXPLAIN " + sql, nullptr, out);
}

// Session settings that make PostgreSQL answer through its bitmap scans.
bool pg_session(Client &c) {
  return c.exec("SET enable_seqscan = off") && c.exec("SET enable_indexscan = off") &&
         c.exec("SET enable_indexonlyscan = off");
}

// Creates and loads one side's table, builds the three indexes (timed) and
// checks the plans of the queries.
bool load(Side s, std::string *why) {
  Client c;
  if (!c.open(s)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bb_t (id INT PRIMARY KEY, a INT, b INT, c INT, pad CHAR(100))");
  for (long i = 0; ok && i < kRows; i += kLoadBatch) {
    std::string sql = "INSERT INTO bb_t VALUES ";
    for (long id = i + 1; id <= i + kLoadBatch; id++)
      sql += (id > i + 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 4) + ", " +
             std::to_string(id % 10) + ", " + std::to_string(id % 100) + ", 'p')";
    ok = c.exec(sql);
  }
  ok = pair_env::finish_table(c, s == kPg, "bb_t", kRows, ok, why);
  if (!ok) return false;
  const auto t0 = std::chrono::steady_clock::now();
  for (const char *col : {"a", "b", "c"}) {
    std::string sql = std::string("CREATE INDEX bb_") + col + " ON bb_t (" + col + ")";
    if (s == kZept) sql += " INDEXTYPE IS BITMAP";
    if (ok) ok = c.exec(sql);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (ok && secs > 0) g_build_rate[s] = 3.0 * kRows / secs;
  if (ok && s == kPg) ok = c.exec("VACUUM ANALYZE bb_t") && pg_session(c);
  for (const Query &q : kQueries) {
    const auto qi = static_cast<size_t>(&q - kQueries);
    std::string plan;
    if (!ok || !plan_text(c, std::string("SELECT COUNT(*), SUM(id) FROM bb_t WHERE ") + q.cond, &plan)) {
      ok = false;
      break;
    }
    const char *want = s == kPg ? "Bitmap Heap Scan" : "BitmapScan";
    if (plan.find(want) == std::string::npos) {
      *why = std::string(q.name) + ": the plan is not a bitmap plan: " + plan;
      return false;
    }
    if (s == kPg) g_pg_combines[qi] = plan.find(q.pg_node) != std::string::npos;
  }
  if (!ok && why->empty()) *why = c.why;
  return ok;
}

void start(Side s) {
  if (pair_env::start_pair(g_pair, "bitmap", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) g_why[kZept] = "the server did not start";
    if (!g_pair.pg_ok) g_why[kPg] = "PostgreSQL 15 did not start";
  }
  pair_env::load_side_once(s == kPg ? g_pair.pg_ok : g_pair.zept_ok, g_loaded[s], g_why[s], kSideName[s],
                           [s](std::string *why) { return load(s, why); });
}

void setup_zept(const benchmark::State &) { start(kZept); }
void setup_pg(const benchmark::State &) { start(kPg); }

// range(0): the side; the build rate measured at the load.
void index_build(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  for (auto _ : state) benchmark::DoNotOptimize(g_build_rate[s]);
  state.counters["rows_indexed_per_s"] = g_build_rate[s];
}

// range(0): the side, range(1): the query. The answers of the two sides
// are compared with the rows' own counts.
void bitmap_query(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  const Query &q = kQueries[state.range(1)];
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  Client c;
  if (!c.open(s) || (s == kPg && !pg_session(c))) return state.SkipWithError(c.why.c_str());
  long want = 0;
  for (long id = 1; id <= kRows; id++) {
    const long a = id % 4, b = id % 10, cc = id % 100;
    if (state.range(1) == 0 ? (a == 1 && b == 3) : state.range(1) == 1 ? (a == 1 || b == 3) : ((a == 1 || a == 2) && cc == 7))
      want++;
  }
  const std::string sql = std::string("SELECT COUNT(*), SUM(id) FROM bb_t WHERE ") + q.cond;
  long n = 0;
  for (auto _ : state) {
    std::string first;
    if (!c.exec(sql, nullptr, &first) || first != std::to_string(want)) {
      state.SkipWithError((c.why.empty() ? "count " + first + ", want " + std::to_string(want) : c.why).c_str());
      break;
    }
    n++;
  }
  std::string label = q.name;
  if (s == kPg) label += g_pg_combines[state.range(1)] ? std::string(" (") + q.pg_node + ")" : " (one index, filter)";
  state.SetLabel(label);
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// Two sorted lists: every 2nd and every 3rd position from 0.
void fill_lists(XVector1K<long long> &x, XVector1K<long long> &y) {
  for (long i = 0; i < kListLen; i++) x.add(2 * i);
  for (long i = 0; i < kListLen; i++) y.add(3 * i);
}

// range(0): 0 intersection, 1 union.
void rowpos_tab(benchmark::State &state) {
  long out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    XVector1K<long long> x, y;
    fill_lists(x, y);
    state.ResumeTiming();
    XVector1K<long long> r = state.range(0) == 0 ? intersect_rowpos_tab(x, y) : merge_rowpos_tab(x, y);
    out += r.count;
    r.clear();
  }
  state.counters["positions_per_s"] = benchmark::Counter(static_cast<double>(out), benchmark::Counter::kIsRate);
}

void std_sorted(benchmark::State &state) {
  std::vector<long long> x(kListLen), y(kListLen);
  for (long i = 0; i < kListLen; i++) {
    x[static_cast<size_t>(i)] = 2 * i;
    y[static_cast<size_t>(i)] = 3 * i;
  }
  long out = 0;
  for (auto _ : state) {
    std::vector<long long> r;
    r.reserve(2 * kListLen);
    if (state.range(0) == 0)
      std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(r));
    else
      std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(r));
    out += static_cast<long>(r.size());
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["positions_per_s"] = benchmark::Counter(static_cast<double>(out), benchmark::Counter::kIsRate);
}

double timed_secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 3;
}

BENCHMARK(rowpos_tab)->Name("rowpos/intersect_rowpos_tab")->Arg(0);
BENCHMARK(std_sorted)->Name("rowpos/std_set_intersection")->Arg(0);
BENCHMARK(rowpos_tab)->Name("rowpos/merge_rowpos_tab")->Arg(1);
BENCHMARK(std_sorted)->Name("rowpos/std_set_union")->Arg(1);
BENCHMARK(index_build)->Name("index_build/zept")->Arg(kZept)->Setup(setup_zept)->Iterations(1);
BENCHMARK(index_build)->Name("index_build/pg")->Arg(kPg)->Setup(setup_pg)->Iterations(1);
BENCHMARK(bitmap_query)
    ->Name("bitmap_query/zept")
    ->Args({kZept, 0})
    ->Args({kZept, 1})
    ->Args({kZept, 2})
    ->Setup(setup_zept)
    ->UseRealTime()
    ->MinTime(timed_secs());
BENCHMARK(bitmap_query)
    ->Name("bitmap_query/pg")
    ->Args({kPg, 0})
    ->Args({kPg, 1})
    ->Args({kPg, 2})
    ->Setup(setup_pg)
    ->UseRealTime()
    ->MinTime(timed_secs());

}  // namespace
