// Bit strings over a table of 1,000,000 rows, this server beside PostgreSQL
// 15 (both in temporary directories on free loopback ports, the same rows
// and statements):
// - the table: k INT, v VARBIT(64) (PostgreSQL: bit varying(64)), every
//   value 64 bits spread by a multiplicative step;
// - a mask test (COUNT(*) WHERE v & m = m), BIT_OR and BIT_XOR over all
//   rows, and the ten smallest values by ORDER BY v LIMIT 10;
// - each query's rows per second (rows / time of the query, the best of the
//   runs) by wall time and by the CPU time of the serving process, and the
//   ratio of this server's rows per second to PostgreSQL's.
// In the same program, two loops without a server: `bit_cmp` against
// `memcmp` of the same 12-byte values, and `zp_bit_type_and` of two 64-bit
// values against the same AND done by hand on the bytes.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "pair_queries.h"
#include "types/bits/bit_func.h"
#include "types/bits/bit_type.h"
#include "types/zpvar.h"

namespace {

const char kPassword[] = "Bench#Bits1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

// Row i's 64 bits, from a multiplicative step over i.
uint64_t row_bits(long i) { return static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ULL; }

std::string bit_text(uint64_t x) {
  std::string s(64, '0');
  for (int b = 0; b < 64; ++b)
    if (x >> (63 - b) & 1) s[b] = '1';
  return s;
}

std::string row_values(long i) { return "(" + std::to_string(i) + ", B'" + bit_text(row_bits(i)) + "')"; }

// The mask of the first query: bits 0, 9 and 63.
#define ZP_BITS_MASK "B'1000000000000000000000000000000000000000000000000000001000000001'"

const pair_queries::Case kCases[] = {
    {"v & m = m", "COUNT(*) FROM bb_t WHERE v & " ZP_BITS_MASK " = " ZP_BITS_MASK,
     "COUNT(*) FROM bb_t WHERE v & " ZP_BITS_MASK " = " ZP_BITS_MASK},
    {"BIT_OR, BIT_XOR", "BIT_OR(v), BIT_XOR(v) FROM bb_t", "bit_or(v), bit_xor(v) FROM bb_t"},
    {"ORDER BY v LIMIT 10", "v FROM bb_t ORDER BY v LIMIT 10", "v FROM bb_t ORDER BY v LIMIT 10"},
};
#undef ZP_BITS_MASK
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "bits", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE bb_t (k INT, v bit varying(64))" : "CREATE TABLE bb_t (k INT, v VARBIT(64))");
  ok = pair_env::insert_seed(c, "bb_t", kSeedRows, kBatch, row_values, ok);
  // Each doubling shifts the copies' bits by one place, so values stay spread.
  for (int k = 0; ok && k < kDoublings; ++k)
    ok = c.exec("INSERT INTO bb_t SELECT k + " + std::to_string(kSeedRows << k) + ", v >> 1 FROM bb_t");
  return pair_env::finish_table(c, pg_side, "bb_t", kRows, ok, why);
}

// ---- loops without a server --------------------------------------------------------

// 64-bit values as their 12 stored bytes.
std::string value64(uint64_t x) {
  std::string v(12, '\0');
  v[3] = 64;
  for (int b = 0; b < 8; ++b) v[4 + b] = static_cast<char>(x >> (56 - 8 * b));
  return v;
}

constexpr int kPairs = 1024;

struct Values {
  std::string v[kPairs];
  Values() {
    for (int i = 0; i < kPairs; ++i) v[i] = value64(row_bits(i) & ~0xFFULL);  // equal leading bytes often
  }
};
const Values &values() {
  static Values v;
  return v;
}

void BM_bit_cmp(benchmark::State &state) {
  const Values &vs = values();
  int acc = 0;
  for (auto _ : state)
    for (int i = 0; i + 1 < kPairs; ++i) acc += bit_cmp(vs.v[i].data(), 12, vs.v[i + 1].data(), 12) > 0;
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * (kPairs - 1));
}
void BM_memcmp(benchmark::State &state) {
  const Values &vs = values();
  int acc = 0;
  for (auto _ : state)
    for (int i = 0; i + 1 < kPairs; ++i) {
      const char *a = vs.v[i].data(), *b = vs.v[i + 1].data();
      benchmark::DoNotOptimize(a);
      acc += std::memcmp(a, b, 12) > 0;
    }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * (kPairs - 1));
}

ZPVar cell_of(const std::string &v) {
  ZPVar c{};
  var_set_bytes(&c, v.data(), static_cast<uint32_t>(v.size()));
  c.flags |= VAR_NOTNULL;
  return c;
}

void BM_bit_and(benchmark::State &state) {
  init_mem_mgr();
  const Values &vs = values();
  ZPVar args[2] = {cell_of(vs.v[1]), cell_of(vs.v[2])}, r{};
  SysFuncArgs sa{2, nullptr, args};
  for (auto _ : state)
    for (int i = 0; i < kPairs; ++i) {
      zp_bit_type_and(&sa, &r);
      benchmark::DoNotOptimize(r.val.ptr);
    }
  state.SetItemsProcessed(state.iterations() * kPairs);
  var_free(&args[0]);
  var_free(&args[1]);
  var_free(&r);
}
void BM_hand_and(benchmark::State &state) {
  const Values &vs = values();
  const char *a = vs.v[1].data(), *b = vs.v[2].data();
  char out[13] = {};
  for (auto _ : state)
    for (int i = 0; i < kPairs; ++i) {
      benchmark::DoNotOptimize(a);
      std::memcpy(out, a, 4);
      for (int k = 4; k < 12; ++k) out[k] = static_cast<char>(a[k] & b[k]);
      benchmark::DoNotOptimize(out);
    }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_bit_cmp);
BENCHMARK(BM_memcmp);
BENCHMARK(BM_bit_and);
BENCHMARK(BM_hand_and);

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
