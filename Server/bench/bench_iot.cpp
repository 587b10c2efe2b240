// Reads by key from an index-organised table, against a heap table with a
// primary key on this server and against PostgreSQL 15 in the same run,
// each over 1,000,000 rows (k INTEGER key, v VARCHAR(100)), the pool warmed
// by a full read first:
// - point SELECT v WHERE k = ?, 1 and 8 clients (queries/s);
// - SELECT k, v over 1,000 consecutive keys, 1 and 8 clients (rows/s).
// PostgreSQL's table has a primary key on k INCLUDE (v) and is vacuumed, so
// that both reads are index-only scans; the start checks that with EXPLAIN
// and refuses to run the PostgreSQL cases otherwise.
// The figures to compare are the rate counters of the three sides of one
// case and client count: iot / heap and iot / pg.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL cases are skipped when
// PostgreSQL 15 is not installed. ZP_BENCH_SECS sets the seconds of each
// case (3). Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Iot1";
constexpr long kRows = 1000000;
constexpr long kRange = 1000;
constexpr int kLoadBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=128,def_undo_space_size=512,def_redo_file_size=256";

enum Side { kIot = 0, kHeap = 1, kPg = 2 };
const char *const kTable[] = {"bi_iot", "bi_heap", "bi_pg"};

pair_env::Pair g_pair;
bool g_loaded[3] = {false, false, false};
std::string g_why[3];

struct Client : pair_env::Client {
  bool open(Side s) { return pair_env::Client::open(s == kPg, g_pair.pg, g_pair.zept, kPassword); }
};

// Row r: key r and a 100-character value that starts with the key.
std::string row_of(long r) {
  std::string v = std::to_string(r) + "-";
  while (v.size() < 100) v += "abcdefghij";
  v.resize(100);
  return "(" + std::to_string(r) + ", '" + v + "')";
}

// Creates and loads one side's table, warms the pool with a full read and,
// for PostgreSQL, checks that both reads are index-only scans.
bool load(Side s, std::string *why) {
  Client c;
  if (!c.open(s)) {
    *why = c.why;
    return false;
  }
  const std::string t = kTable[s];
  bool ok = true;
  if (s == kIot)
    ok = c.exec("CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, v VARCHAR(100)) ORGANIZATION INDEX");
  else if (s == kHeap)
    ok = c.exec("CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, v VARCHAR(100))");
  else
    ok = c.exec("CREATE TABLE " + t + " (k INTEGER NOT NULL, v VARCHAR(100))");
  // Keys go in in a shuffled order of batches, so that the tables are not
  // built by appending alone.
  std::vector<long> starts;
  for (long i = 0; i < kRows; i += kLoadBatch) starts.push_back(i);
  std::shuffle(starts.begin(), starts.end(), std::mt19937(42));
  for (size_t b = 0; ok && b < starts.size(); b++) {
    std::string sql = "INSERT INTO " + t + " VALUES ";
    for (long r = starts[b]; r < starts[b] + kLoadBatch; r++) sql += (r > starts[b] ? ", " : "") + row_of(r);
    ok = c.exec(sql);
  }
  if (ok && s == kPg) ok = c.exec("ALTER TABLE " + t + " ADD PRIMARY KEY (k) INCLUDE (v)");
  ok = pair_env::finish_table(c, s == kPg, t, kRows, ok, why);
  if (!ok) return false;
  std::string first;
  if (ok) ok = c.exec("SELECT SUM(LENGTH(v)) FROM " + t, nullptr, &first);
  if (ok && s == kPg) {
    std::string plan1, plan2;
    ok = c.exec("EXPLAIN SELECT v FROM " + t + " WHERE k = 5", nullptr, &plan1) &&
         c.exec("EXPLAIN SELECT k, v FROM " + t + " WHERE k BETWEEN 5 AND 1004", nullptr, &plan2);
    if (ok && (plan1.find("Index Only Scan") == std::string::npos || plan2.find("Index Only Scan") == std::string::npos)) {
      *why = "PostgreSQL does not read by index only: " + plan1 + " / " + plan2;
      return false;
    }
  }
  if (!ok && why->empty()) *why = c.why;
  return ok;
}

void start(Side s) {
  if (pair_env::start_pair(g_pair, "iot", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) g_why[kIot] = g_why[kHeap] = "the server did not start";
    if (!g_pair.pg_ok) g_why[kPg] = "PostgreSQL 15 did not start";
  }
  pair_env::load_side_once(s == kPg ? g_pair.pg_ok : g_pair.zept_ok, g_loaded[s], g_why[s], kTable[s],
                           [s](std::string *why) { return load(s, why); });
}

void setup_iot(const benchmark::State &) { start(kIot); }
void setup_heap(const benchmark::State &) { start(kHeap); }
void setup_pg(const benchmark::State &) { start(kPg); }

// range(0): the side. Each thread has its own client and key sequence.
void point_select(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  Client c;
  if (!c.open(s)) return state.SkipWithError(c.why.c_str());
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
  std::uniform_int_distribution<long> pick(0, kRows - 1);
  const std::string head = std::string("SELECT v FROM ") + kTable[s] + " WHERE k = ";
  long n = 0;
  for (auto _ : state) {
    long rows = 0;
    if (!c.exec(head + std::to_string(pick(rng)), &rows) || rows != 1) {
      state.SkipWithError((c.why.empty() ? std::string("not one row") : c.why).c_str());
      break;
    }
    n++;
  }
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

void range_select(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  Client c;
  if (!c.open(s)) return state.SkipWithError(c.why.c_str());
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 104729 + 3));
  std::uniform_int_distribution<long> pick(0, kRows - kRange);
  const std::string head = std::string("SELECT k, v FROM ") + kTable[s] + " WHERE k BETWEEN ";
  long n = 0;
  for (auto _ : state) {
    const long lo = pick(rng);
    long rows = 0;
    if (!c.exec(head + std::to_string(lo) + " AND " + std::to_string(lo + kRange - 1), &rows) || rows != kRange) {
      state.SkipWithError((c.why.empty() ? std::string("not 1,000 rows") : c.why).c_str());
      break;
    }
    n += rows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

double timed_secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 3;
}

#define CASES(fn)                                                                                              \
  BENCHMARK(fn)->Name(#fn "/iot")->Arg(kIot)->Setup(setup_iot)->Threads(1)->Threads(8)->UseRealTime()->MinTime(timed_secs()); \
  BENCHMARK(fn)->Name(#fn "/heap")->Arg(kHeap)->Setup(setup_heap)->Threads(1)->Threads(8)->UseRealTime()->MinTime(timed_secs()); \
  BENCHMARK(fn)->Name(#fn "/pg")->Arg(kPg)->Setup(setup_pg)->Threads(1)->Threads(8)->UseRealTime()->MinTime(timed_secs());

CASES(point_select)
CASES(range_select)

}  // namespace
