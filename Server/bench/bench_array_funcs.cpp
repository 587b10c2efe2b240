// The array functions over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows and statements):
// - the table: k INT, a INT[] of 10 items (PostgreSQL: int[]), loaded from
//   text literals in batches of 1,000 (62,500 rows, then doubled four
//   times);
// - COUNT(*) WHERE a @> '{7}' and WHERE a && '{7,8}' (both servers scan the
//   table; PostgreSQL has no index on it), SUM(ARRAY_POSITION(a, 7)),
//   ARRAY_REMOVE and TRIM_ARRAY, and the slice a[2:5], to the client, and
//   UPDATE ... SET a = ARRAY_APPEND(a, k), with UPDATE ... SET a = a as its
//   reference;
// - each query's rows per second (the best of the runs) and the ratio of
//   this server's rate to PostgreSQL's, the two sides' runs alternating so
//   that a change of the machine's speed falls on both alike.
// In the same program, without a server: COMPRESS_FLOATS and
// UNCOMPRESS_FLOATS of 100 floats against a hand-written packer and reader
// of the same format (precision 2, the baseline search with its sort
// included).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "pair_queries.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/string/float_pack.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

const char kPassword[] = "Bench#ArrFuncs1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 62500;
constexpr int kDoublings = 4;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

std::string row_values(long i) {
  std::string s = "{";
  for (int j = 0; j < 10; j++) s += (j ? "," : "") + std::to_string((i * 7 + j * 13) % 100);
  return "(" + std::to_string(i) + ", '" + s + "}')";
}

const pair_queries::Case kCases[] = {
    {"a @> '{7}'", "COUNT(*) FROM bf_t WHERE a @> '{7}'", "COUNT(*) FROM bf_t WHERE a @> '{7}'"},
    {"a && '{7,8}'", "COUNT(*) FROM bf_t WHERE a && '{7,8}'", "COUNT(*) FROM bf_t WHERE a && '{7,8}'"},
    {"SUM(ARRAY_POSITION(a, 7))", "SUM(ARRAY_POSITION(a, 7)) FROM bf_t", "SUM(ARRAY_POSITION(a, 7)) FROM bf_t"},
    {"ARRAY_REMOVE, TRIM_ARRAY", "ARRAY_REMOVE(a, 7), TRIM_ARRAY(a, 2) FROM bf_t",
     "ARRAY_REMOVE(a, 7), TRIM_ARRAY(a, 2) FROM bf_t"},
    {"a[2:5]", "a[2:5] FROM bf_t", "a[2:5] FROM bf_t"},
    {"UPDATE ARRAY_APPEND", "UPDATE bf_t SET a = ARRAY_APPEND(a, k)", "UPDATE bf_t SET a = ARRAY_APPEND(a, k)"},
    // The update of every row's array without a function: the part of the
    // case above outside ARRAY_APPEND.
    {"ref: UPDATE SET a = a", "UPDATE bf_t SET a = a", "UPDATE bf_t SET a = a"},
};
// The big-table settings with two redo files of 512 MB: the 1 GB of redo
// between checkpoints that PostgreSQL's max_wal_size gives its WAL, since
// each UPDATE of the million rows writes some 300 MB of redo and undo.
constexpr char kSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=512";
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "arrfuncs",
                                                 kPassword, kSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side, 0, true});

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec(pg_side ? "CREATE TABLE bf_t (k INT, a int[])" : "CREATE TABLE bf_t (k INT, a INT[])");
  ok = pair_env::insert_seed(c, "bf_t", kSeedRows, kBatch, row_values, ok);
  for (int k = 0; ok && k < kDoublings; ++k)
    ok = c.exec("INSERT INTO bf_t SELECT k + " + std::to_string(kSeedRows << k) + ", a FROM bf_t");
  return pair_env::finish_table(c, pg_side, "bf_t", kRows, ok, why);
}

// ---- packing without a server --------------------------------------------------------

constexpr int kFloats = 100;

struct Floats {
  float v[kFloats];
  ZPVar arr{}, prec{}, packed{};
  Floats() {
    init_mem_mgr();
    init_dtype_tab();
    ZPVar cells[kFloats] = {};
    for (int i = 0; i < kFloats; i++) {
      v[i] = 1000.0f + static_cast<float>((i * 37) % 200) / 4.0f;
      var_set_bytes(&cells[i], &v[i], 4);
    }
    int32_t dims[1] = {kFloats}, lbs[1] = {1};
    set_arraytype_to_blob(construct_md_array(cells, nullptr, 1, dims, lbs, TID_R4), &arr);
    const int32_t p = 2;
    var_set_bytes(&prec, &p, 4);
    ZPVar args[2] = {};
    var_copy(&args[0], &arr);
    var_copy(&args[1], &prec);
    SysFuncArgs sa{2, nullptr, args};
    compress_floats(&sa, &packed);
  }
};
const Floats &floats() {
  static Floats f;
  return f;
}

// The same format by hand: sorted copy, baseline window, 2- or 3-byte codes.
int hand_pack(const float *in, int n, unsigned char *out) {
  float s[kFloats];
  std::memcpy(s, in, sizeof(float) * static_cast<size_t>(n));
  std::sort(s, s + n);
  int32_t base = 0;
  if (!(std::fabs(s[0]) < 163.83 && std::fabs(s[n - 1]) < 163.83)) {
    int e = 1, small = 0, bs = 0, be = 1, best = 0;
    for (int j = 0; j < n; j++) {
      if (std::fabs(s[j]) < 163.83) {
        small++;
        continue;
      }
      if (e <= j) e = j + 1;
      if (e == n) break;
      if (s[e] - s[j] < 327.66f) {
        while (e < n && s[e] - s[j] < 327.66f) e++;
        if (e - j >= best) bs = j, be = e, best = e - j;
        if (e == n) break;
      }
    }
    const float y = s[be - 1];
    if (!(std::fabs(y) < 163.83) && be - bs >= small) base = static_cast<int32_t>(std::trunc(y - 163.83));
  }
  int len = 0;
  out[len++] = 2;
  for (int i = 3; i >= 0; i--) out[len++] = static_cast<unsigned char>(static_cast<uint32_t>(base) >> (8 * i));
  for (int i = 0; i < n; i++) {
    const int64_t d = static_cast<int64_t>(std::trunc(in[i] * 100.0f)) - 100 * static_cast<int64_t>(base);
    const uint32_t m = static_cast<uint32_t>(d < 0 ? -d : d), sg = d < 0 ? 1 : 0;
    const uint32_t code = m <= 0x3fff ? 4 * m + sg : 4 * (m & 0x3fffff) + 2 + sg;
    out[len++] = static_cast<unsigned char>(code);
    out[len++] = static_cast<unsigned char>(code >> 8);
    if (m > 0x3fff) out[len++] = static_cast<unsigned char>(code >> 16);
  }
  return len;
}

int hand_unpack(const unsigned char *b, int len, float *out) {
  const int32_t base = static_cast<int32_t>((static_cast<uint32_t>(b[1]) << 24) | (b[2] << 16) | (b[3] << 8) | b[4]);
  int n = 0;
  for (int pos = 5; pos + 2 <= len;) {
    const bool wide = b[pos] & 2;
    const uint32_t m = wide ? ((b[pos] & ~3u) + b[pos + 1] * 256u + b[pos + 2] * 65536u) / 4
                            : (b[pos] + b[pos + 1] * 256u) / 4;
    const float x = static_cast<float>(m) / 100.0f;
    out[n++] = static_cast<float>(base) + ((b[pos] & 1) ? -x : x);
    pos += wide ? 3 : 2;
  }
  return n;
}

void BM_compress_floats(benchmark::State &state) {
  const Floats &f = floats();
  for (auto _ : state) {
    ZPVar args[2] = {f.arr, f.prec}, r{};
    SysFuncArgs sa{2, nullptr, args};
    compress_floats(&sa, &r);
    benchmark::DoNotOptimize(r.len);
    var_free(&r);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_hand_pack(benchmark::State &state) {
  const Floats &f = floats();
  unsigned char out[5 + 3 * kFloats];
  for (auto _ : state) {
    const int n = hand_pack(f.v, kFloats, out);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_uncompress_floats(benchmark::State &state) {
  const Floats &f = floats();
  for (auto _ : state) {
    ZPVar args[1] = {f.packed}, r{};
    SysFuncArgs sa{1, nullptr, args};
    uncompress_floats(&sa, &r);
    benchmark::DoNotOptimize(r.len);
    char *rec = const_cast<char *>(blob_bytes(var_blob(&r)));
    var_free(&r);
    mc_free(rec);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_hand_unpack(benchmark::State &state) {
  const Floats &f = floats();
  float out[kFloats];
  const auto *b = reinterpret_cast<const unsigned char *>(var_data(&f.packed));
  for (auto _ : state) {
    const int n = hand_unpack(b, static_cast<int>(f.packed.len), out);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_compress_floats);
BENCHMARK(BM_hand_pack);
BENCHMARK(BM_uncompress_floats);
BENCHMARK(BM_hand_unpack);

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
