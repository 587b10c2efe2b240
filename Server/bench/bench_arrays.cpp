// Array columns over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows and statements):
// - the table: k INT, a INT[] of 10 items, s VARCHAR(20)[] of 5 words
//   (PostgreSQL: int[], text[]), loaded from text literals in batches of
//   1,000 (62,500 rows, then doubled four times);
// - the rate of that INSERT of text literals on each side;
// - reading k, a, s to the client, COUNT(*) WHERE a = '{...}', ORDER BY a
//   LIMIT 10 and SUM(CARDINALITY(a));
// - each query's rows per second (the best of the runs) and the ratio of
//   this server's rate to PostgreSQL's.
// In the same program, without a server: `array_compare` of two stored
// 10-item INTEGER[] keys against a hand loop over the same ints.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "pair_queries.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

const char kPassword[] = "Bench#Arrays1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 62500;
constexpr int kDoublings = 4;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

std::string ints_text(long i) {
  std::string s = "{";
  for (int j = 0; j < 10; j++) s += (j ? "," : "") + std::to_string((i * 7 + j * 13) % 1000);
  return s + "}";
}

std::string row_values(long i) {
  static const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
  std::string s = "{";
  for (int j = 0; j < 5; j++) s += std::string(j ? "," : "") + words[(i + j) % 7];
  return "(" + std::to_string(i) + ", '" + ints_text(i) + "', '" + s + "}')";
}

const pair_queries::Case kCases[] = {
    {"SELECT k, a, s", "k, a, s FROM ba_t", "k, a, s FROM ba_t"},
    {"a = '{...}'", "COUNT(*) FROM ba_t WHERE a = '{7,20,33,46,59,72,85,98,111,124}'",
     "COUNT(*) FROM ba_t WHERE a = '{7,20,33,46,59,72,85,98,111,124}'"},
    {"ORDER BY a LIMIT 10", "k FROM ba_t ORDER BY a LIMIT 10", "k FROM ba_t ORDER BY a LIMIT 10"},
    {"SUM(CARDINALITY(a))", "SUM(CARDINALITY(a)) FROM ba_t", "SUM(CARDINALITY(a)) FROM ba_t"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "arrays", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE ba_t (k INT, a int[], s text[])"
                           : "CREATE TABLE ba_t (k INT, a INT[], s VARCHAR(20)[])");
  // The seed rows go in as text literals, 1,000 to a statement: their rate
  // is the INSERT figure (printed once both sides are loaded).
  static double seed_rate[2] = {0, 0};
  const auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "ba_t", kSeedRows, kBatch, row_values, ok);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (ok && secs > 0) seed_rate[pg_side ? 1 : 0] = kSeedRows / secs;
  if (seed_rate[0] > 0 && seed_rate[1] > 0)
    std::printf("INSERT of text literals (%ld rows, %d a statement): this %.3g rows/s, PG %.3g rows/s, %.2fx\n",
                kSeedRows, kBatch, seed_rate[0], seed_rate[1], seed_rate[0] / seed_rate[1]);
  for (int k = 0; ok && k < kDoublings; ++k)
    ok = c.exec("INSERT INTO ba_t SELECT k + " + std::to_string(kSeedRows << k) + ", a, s FROM ba_t");
  return pair_env::finish_table(c, pg_side, "ba_t", kRows, ok, why);
}

// ---- loops without a server --------------------------------------------------------

constexpr int kPairs = 1024;

struct Keys {
  char *rec[kPairs];
  Blob desc[kPairs];
  int32_t ints[kPairs][10];
  Keys() {
    init_mem_mgr();
    init_dtype_tab();
    for (int i = 0; i < kPairs; i++) {
      ZPVar v[10] = {};
      for (int j = 0; j < 10; j++) {
        ints[i][j] = j < 8 ? j : (i * 31 + j) % 97;  // equal leading items
        var_set_bytes(&v[j], &ints[i][j], 4);
      }
      int32_t dims[1] = {10}, lbs[1] = {1};
      rec[i] = construct_md_array(v, nullptr, 1, dims, lbs, TID_I4);
      desc[i] = *blob_new_borrowed(curr_mem(), rec[i], static_cast<uint32_t>(arr_total(rec[i])) + 16);
    }
  }
};
const Keys &keys() {
  static Keys k;
  return k;
}

void BM_array_compare(benchmark::State &state) {
  const Keys &k = keys();
  int acc = 0;
  for (auto _ : state)
    for (int i = 0; i + 1 < kPairs; ++i)
      acc += array_compare(reinterpret_cast<const char *>(&k.desc[i]), 16,
                           reinterpret_cast<const char *>(&k.desc[i + 1]), 16) > 0;
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * (kPairs - 1));
}
void BM_hand_loop(benchmark::State &state) {
  const Keys &k = keys();
  int acc = 0;
  for (auto _ : state)
    for (int i = 0; i + 1 < kPairs; ++i) {
      const int32_t *a = k.ints[i], *b = k.ints[i + 1];
      benchmark::DoNotOptimize(a);
      int c = 0;
      for (int j = 0; j < 10 && c == 0; j++) c = a[j] < b[j] ? -1 : (a[j] > b[j] ? 1 : 0);
      acc += c > 0;
    }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * (kPairs - 1));
}
BENCHMARK(BM_array_compare);
BENCHMARK(BM_hand_loop);

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
