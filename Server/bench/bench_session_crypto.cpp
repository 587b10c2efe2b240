// Session variables in a query and the SM cryptographic functions:
// - over a table of 1,000,000 INT rows, this server beside PostgreSQL 15
//   (both in temporary directories on free loopback ports):
//   SELECT SUM(k + @x) and SELECT SUM(k + GET_IVAR('x')) against
//   PostgreSQL's SUM(k + current_setting('zp.x')::int), the variable set
//   on the query's own connection first; each query is timed beside the
//   base SELECT SUM(k) run just before it, best of the runs, by the CPU
//   time of the serving process and by wall time;
// - in process, on the same bytes: the SM3_DIGEST handler against the
//   library's EVP_Digest with SM3, and SM4_CBC_ENCRYPT against a loop that
//   makes, keys, runs and frees an EVP SM4-CBC context per call, each at
//   64 bytes and 4 KiB; RANDOM_BYTES(32) against RAND_bytes.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "frame/memctx.h"
#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "types/string/char_sm.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

using pair_queries::proc_cpu;
using pair_queries::runs;

const char kPassword[] = "Bench#Sess1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 15625;  // loaded as VALUES, then doubled six times
// The seed size shifted by this count must equal kRows: 15,625 << 6 is 1,000,000. kWant rests on
// the same rows, so a change to one of these constants changes them all.
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

// Shared by the cases: start_servers fills it, and run_case reads both the connections' targets
// and this server's process id from it.
pair_env::Pair g_pair;
// Index 0 is this server and 1 is PostgreSQL. An entry ends up true only when that side both
// started and loaded; otherwise side_why holds the text that run_case reports.
bool side_ok[2];
std::string side_why[2];

// k runs from 1 to kRows.
bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bsv_t (k INT)");
  ok = pair_env::insert_seed(c, "bsv_t", kSeedRows, kBatch, [](long r) { return "(" + std::to_string(r + 1) + ")"; },
                             ok);
  // Each pass copies the table shifted by its present row count, so k stays free of gaps and
  // duplicates. With d = 0 the keys 1..15,625 give 15,626..31,250; with d = 5 the shift is 500,000
  // and the last key is 1,000,000.
  for (int d = 0; ok && d < kDoublings; ++d)
    ok = c.exec("INSERT INTO bsv_t SELECT k + " + std::to_string(kSeedRows << d) + " FROM bsv_t");
  return pair_env::finish_table(c, pg_side, "bsv_t", kRows, ok, why);
}

void start_servers() {
  // This runs as the setup of several cases. When start_pair returns false, the flags and reasons
  // keep what they held, so the result of an earlier load is not overwritten.
  if (!pair_env::start_pair(g_pair, "sessvar", kPassword, pair_queries::kBigTableSettings,
                            "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0"))
    return;
  side_ok[0] = g_pair.zept_ok;
  side_why[0] = g_pair.zept_ok ? "" : "the server did not start";
  side_ok[1] = g_pair.pg_ok;
  side_why[1] = g_pair.pg_ok ? "" : "PostgreSQL 15 did not start";
  // A failed load turns off its own side alone, so the other side's cases can still run and be
  // printed.
  for (int side = 0; side < 2; ++side)
    if (side_ok[side]) side_ok[side] = load_side(side == 1, &side_why[side]);
}

// One query case: the statements that set the variable on the connection,
// then the query; pg marks PostgreSQL's side.
struct Case {
  const char *label;
  bool pg;
  const char *set;
  const char *query;
};
// PostgreSQL's case has to stay last: print_table takes the last entry of results as the one the
// others are compared with. The entries of results follow the same order.
const Case kCases[] = {
    {"SUM(k + @x)", false, "SET @x = 5", "SELECT SUM(k + @x) FROM bsv_t"},
    {"SUM(k + GET_IVAR('x'))", false, "SELECT SET_IVAR('x', 5)", "SELECT SUM(k + GET_IVAR('x')) FROM bsv_t"},
    {"SUM(k + current_setting)", true, "SET zp.x = '5'", "SELECT SUM(k + current_setting('zp.x')::int) FROM bsv_t"},
};
constexpr int kCaseNum = sizeof kCases / sizeof kCases[0];
const char kBase[] = "SELECT SUM(k) FROM bsv_t";
const char kWant[] = "500005500000";  // sum of 1 .. 1,000,000 plus 5 per row

// Best [0] wall and [1] CPU seconds of the query and of the base.
struct Result {
  // True once a run's times are stored. While it is false, print_table prints the text in failed
  // in place of figures.
  bool have = false;
  double secs[2] = {}, base[2] = {};
  std::string failed;
} results[kCaseNum];

// Runs the base and the query in turn on one connection, checks the query's sum and keeps the
// lowest times in results[ci]. A failure is stored there as well as given to the benchmark
// library, because the closing table is printed from results.
void run_case(benchmark::State &state, int ci) {
  const Case &q = kCases[ci];
  Result &r = results[ci];
  const int side = q.pg ? 1 : 0;
  if (!side_ok[side]) {
    r.failed = side_why[side];
    return state.SkipWithError(r.failed.c_str());
  }
  pair_env::Client c;
  // The set statement goes through the same client as the timed queries, since a session variable
  // is visible only on the connection that set it.
  if (!c.open(q.pg, g_pair.pg, g_pair.zept, kPassword) || !c.exec(q.set)) {
    r.failed = c.why;
    return state.SkipWithError(r.failed.c_str());
  }
  long pid = g_pair.zept->pid;
  // PostgreSQL serves a connection from a backend process of its own, so CPU time has to be read
  // for that backend, whose id it gives itself.
  if (q.pg) {
    std::string v;
    if (c.exec("SELECT pg_backend_pid()", nullptr, &v)) pid = std::atol(v.c_str());
  }
  // Fills t[0] with wall and t[1] with CPU seconds, the index order that Result and print_table
  // share. The CPU clock is read before the wall clock at the start and after it at the end, which
  // keeps the cost of reading it out of the wall time.
  auto timed = [&](const std::string &sql, std::string *sum, double t[2]) {
    const double c0 = proc_cpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(sql, nullptr, sum)) return false;
    t[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t[1] = proc_cpu(pid) - c0;
    return true;
  };
  for (auto _ : state) {
    std::string sum, bsum;
    double t[2] = {}, bt[2] = {};
    if (!timed(kBase, &bsum, bt) || !timed(q.query, &sum, t)) {
      r.failed = c.why;
      // Dropping the flag also discards the runs that went well before, so the table shows the
      // error and not a best of fewer runs.
      r.have = false;
      return state.SkipWithError(r.failed.c_str());
    }
    // The sum is compared as text. A query that ignored the variable would answer 500000500000 and
    // be rejected here, so a fast but wrong answer never gets into the figures.
    if (sum != kWant) {
      r.failed = "answered " + sum + ", not " + kWant;
      r.have = false;
      return state.SkipWithError(r.failed.c_str());
    }
    // The four minima are kept independently: the best wall time and the best CPU time may come
    // from different runs, and so may the query's and the base's.
    for (int k = 0; k < 2; ++k) {
      if (!r.have || t[k] < r.secs[k]) r.secs[k] = t[k];
      if (!r.have || bt[k] < r.base[k]) r.base[k] = bt[k];
    }
    r.have = true;
  }
}

// ---- in process --------------------------------------------------------------

typedef int (*fn_EVP_Digest)(const void *data, size_t n, unsigned char *md, unsigned int *len, const void *type,
                             void *engine);
// The library's own types for digests, ciphers and contexts appear as void pointers in these
// signatures; the functions are reached through sym and not by linking.
typedef const void *(*fn_obj)();
typedef void *(*fn_ctx_new)();
typedef void (*fn_ctx_free)(void *);
typedef int (*fn_init_ex)(void *, const void *, void *, const unsigned char *, const unsigned char *);
typedef int (*fn_update)(void *, unsigned char *, int *, const unsigned char *, int);
typedef int (*fn_final)(void *, unsigned char *, int *);
typedef int (*fn_rand)(unsigned char *, int);

// Holds one message for all in-process benchmarks, so a later one replaces an earlier one;
// print_table prints it ahead of the ratios.
std::string in_process_failed;

// The static initializer does the work on the first call, and later calls return the stored
// answer, so a failed load is not tried again. An exception from loading becomes false, which
// skips the in-process cases but leaves the SQL cases unaffected.
bool boot_provider() {
  static bool ok = [] {
    init_mem_mgr();
    try {
      load_dl_func();
      load_crypto_alg();
      init_ossl_provider();
    } catch (...) {
      return false;
    }
    return true;
  }();
  if (!ok) in_process_failed = "the crypto library did not load";
  return ok;
}

template <class T>
T sym(const char *name) {
  // dlsym gives null for a name that is not found. handle_crypto must be set before this is
  // called, so callers go through boot_provider first.
  return reinterpret_cast<T>(dlsym(handle_crypto, name));
}

// n bytes of fixed text, the same for both sides of a pair.
std::string data_of(size_t n) {
  std::string s(n, 'x');
  unsigned long x = 12345;
  for (char &c : s) {
    // A linear congruential step that relies on unsigned wraparound. The low bits of such a
    // generator repeat after short cycles, which is why the letter is taken from the bits above
    // the 33rd.
    x = x * 6364136223846793005ul + 1442695040888963407ul;
    c = static_cast<char>('a' + (x >> 33) % 26);
  }
  return s;
}

// SM4 takes a 16-byte key, and CBC a 16-byte initial vector. With the terminator these arrays are
// 17 bytes long, so callers pass 16 and not sizeof.
const char kKey[] = "sixteen byte key";
const char kIv[] = "0123456789abcdef";

void BM_Sm3Digest(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  const std::string s = data_of(static_cast<size_t>(state.range(0)));
  ZPVar cell{};
  var_set_bytes(&cell, s.data(), static_cast<uint32_t>(s.size()));
  TypeID types[1] = {};
  SysFuncArgs a{1, types, &cell};
  ZPVar r{};
  for (auto _ : state) {
    sm3_digest(&a, &r);
    benchmark::DoNotOptimize(r);
  }
  // An SM3 digest is 32 bytes long. The length is tested once, after the loop, to keep the test
  // out of the timing; a mismatch is reported in the closing table, and the measured time still
  // stands.
  if (r.len != 32) in_process_failed = "SM3_DIGEST gave " + std::to_string(r.len) + " bytes";
  var_free(&r);
  var_free(&cell);
}

void BM_EvpSm3(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  auto digest = sym<fn_EVP_Digest>("EVP_Digest");
  auto sm3 = sym<fn_obj>("EVP_sm3");
  if (!digest || !sm3 || !sm3()) return state.SkipWithError("the library has no EVP_sm3");
  const std::string s = data_of(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    // sm3() is called again for each digest, so its cost is part of the library's time.
    digest(s.data(), s.size(), out, &n, sm3(), nullptr);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Sm4CbcEncrypt(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  const std::string s = data_of(static_cast<size_t>(state.range(0)));
  ZPVar cells[3] = {};
  var_set_bytes(&cells[0], kKey, 16);
  var_set_bytes(&cells[1], kIv, 16);
  var_set_bytes(&cells[2], s.data(), static_cast<uint32_t>(s.size()));
  TypeID types[3] = {};
  SysFuncArgs a{3, types, cells};
  ZPVar r{};
  for (auto _ : state) {
    sm4_cbc_encrypt(&a, &r);
    benchmark::DoNotOptimize(r);
  }
  // Padding always adds 1 to 16 bytes, and a whole block when the text already fills its blocks:
  // 64 bytes give 80, and 4,096 give 4,112.
  if (r.len != s.size() + 16) in_process_failed = "SM4_CBC_ENCRYPT gave " + std::to_string(r.len) + " bytes";
  var_free(&r);
  for (ZPVar &c : cells) var_free(&c);
}

void BM_EvpSm4Cbc(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  auto ctx_new = sym<fn_ctx_new>("EVP_CIPHER_CTX_new");
  auto ctx_free = sym<fn_ctx_free>("EVP_CIPHER_CTX_free");
  auto init = sym<fn_init_ex>("EVP_EncryptInit_ex");
  auto update = sym<fn_update>("EVP_EncryptUpdate");
  auto final = sym<fn_final>("EVP_EncryptFinal_ex");
  auto cipher = sym<fn_obj>("EVP_sm4_cbc");
  if (!cipher || !cipher()) return state.SkipWithError("the library has no EVP_sm4_cbc");
  const std::string s = data_of(static_cast<size_t>(state.range(0)));
  // The update and final calls together write at most 16 bytes more than the text, so 32 spare
  // bytes are enough: 64 bytes of text use 80 of 96.
  std::vector<uint8_t> out(s.size() + 32);
  for (auto _ : state) {
    void *ctx = ctx_new();
    int n = 0, m = 0;
    init(ctx, cipher(), nullptr, reinterpret_cast<const uint8_t *>(kKey), reinterpret_cast<const uint8_t *>(kIv));
    update(ctx, out.data(), &n, reinterpret_cast<const uint8_t *>(s.data()), static_cast<int>(s.size()));
    // The final call writes the padded last block, so it must start right after the n bytes that
    // the update wrote.
    final(ctx, out.data() + n, &m);
    ctx_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_RandomBytes(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  ZPVar cell{};
  const int64_t n = 32;
  // The count argument is handed over as the raw eight bytes of an int64_t, so the variable's type
  // matters as much as its value.
  var_set_bytes(&cell, &n, sizeof n);
  TypeID types[1] = {};
  SysFuncArgs a{1, types, &cell};
  ZPVar r{};
  for (auto _ : state) {
    random_bytes(&a, &r);
    benchmark::DoNotOptimize(r);
  }
  if (r.len != 32) in_process_failed = "RANDOM_BYTES gave " + std::to_string(r.len) + " bytes";
  var_free(&r);
  var_free(&cell);
}

void BM_RandBytes(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  auto rand = sym<fn_rand>("RAND_bytes");
  uint8_t out[32];
  for (auto _ : state) {
    rand(out, 32);
    benchmark::DoNotOptimize(out);
  }
}

// Handler / library pairs: names, and the goal of each ratio.
struct Pairing {
  // The first two must equal the names that ReportRuns builds, including the argument after the
  // slash; a size changed in the registration has to be changed here too.
  const char *ours, *theirs, *what;
  long bytes;
  double goal;
  // Nanoseconds per call, [0] for the handler and [1] for the library. Zero means no time was
  // recorded.
  double ns[2];
} pairs[] = {
    {"BM_Sm3Digest/64", "BM_EvpSm3/64", "SM3_DIGEST vs EVP_Digest(sm3), 64 B", 64, 3.0, {}},
    {"BM_Sm3Digest/4096", "BM_EvpSm3/4096", "SM3_DIGEST vs EVP_Digest(sm3), 4 KiB", 4096, 1.5, {}},
    {"BM_Sm4CbcEncrypt/64", "BM_EvpSm4Cbc/64", "SM4_CBC_ENCRYPT vs EVP loop, 64 B", 64, 3.0, {}},
    {"BM_Sm4CbcEncrypt/4096", "BM_EvpSm4Cbc/4096", "SM4_CBC_ENCRYPT vs EVP loop, 4 KiB", 4096, 1.5, {}},
    {"BM_RandomBytes", "BM_RandBytes", "RANDOM_BYTES(32) vs RAND_bytes(32)", 32, 2.0, {}},
};

void print_table() {
  // Index 1 is CPU time and 0 is wall time, so the CPU table comes first.
  for (int k = 1; k >= 0; --k) {
    std::printf("\nper row by %s over %ld rows (query - SUM(k) before it; query time), best of %d\n",
                k ? "CPU time of the serving process" : "wall time", kRows, runs());
    const Result &p = results[kCaseNum - 1];
    for (int ci = 0; ci < kCaseNum; ++ci) {
      const Result &z = results[ci];
      if (!z.have) {
        std::printf("  %-26s %s\n", kCases[ci].label, z.failed.c_str());
        continue;
      }
      // Added cost of the variable per row: a query of 0.150 s over a base of 0.100 s gives 0.050
      // / 1,000,000 * 1e9 = 50 ns.
      const double zn = (z.secs[k] - z.base[k]) / kRows * 1e9;
      std::printf("  %-26s %7.1f ns/row  (query %.3f s, base %.3f s)", kCases[ci].label, zn, z.secs[k], z.base[k]);
      // The added cost has no ratio when the query ran faster than its base.
      if (!kCases[ci].pg && p.have && z.secs[k] > 0) {
        // PostgreSQL's time is on top, so a figure above 1 means this server was faster. The pairs
        // further down divide the other way round, and lower is better there.
        std::printf("   PG/this: query %.2fx", p.secs[k] / z.secs[k]);
        if (zn > 0) std::printf(", added cost %.2fx", (p.secs[k] - p.base[k]) / kRows * 1e9 / zn);
      }
      std::printf("\n");
    }
  }
  if (!in_process_failed.empty()) std::printf("\nin process: %s\n", in_process_failed.c_str());
  std::printf("\n");
  // A pair with one half filtered out or failed keeps a zero, and is left out rather than divided
  // by it.
  for (const Pairing &q : pairs)
    if (q.ns[0] > 0 && q.ns[1] > 0)
      std::printf("%-40s %9.0f ns / %9.0f ns  %.2fx (goal <= %.1fx)%s\n", q.what, q.ns[0], q.ns[1], q.ns[0] / q.ns[1],
                  q.goal, q.ns[0] / q.ns[1] <= q.goal ? "" : "  MISSED");
  std::fflush(stdout);
}

// Keeps the usual console output and, on the way, picks out the times that the paired ratios need.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &r : reports) {
      if (r.error_occurred || r.iterations == 0) continue;
      // Built from the function name and arguments alone, because the full run name also carries a
      // suffix for real time that the names in pairs do not have.
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      for (Pairing &q : pairs) {
        // The adjusted time is per iteration in the benchmark's own unit. The paired benchmarks
        // set no unit, so it is in nanoseconds, the library's default.
        if (name == q.ours) q.ns[0] = r.GetAdjustedRealTime();
        if (name == q.theirs) q.ns[1] = r.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_table();
  }
};

// Tied to the SQL cases alone, so a run filtered to the in-process benchmarks starts no server,
// and starting and loading stay outside the timed loop.
void setup(const benchmark::State &) { start_servers(); }

// Initializing this variable registers the benchmarks before main runs. The SQL cases are
// registered in a loop so that their names and number follow kCases.
bool registered = [] {
  for (int ci = 0; ci < kCaseNum; ++ci)
    benchmark::RegisterBenchmark((std::string(kCases[ci].label) + (kCases[ci].pg ? "/pg" : "/zept")).c_str(),
                                 [ci](benchmark::State &s) { run_case(s, ci); })
        ->Setup(setup)
        ->Iterations(runs())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Sm3Digest", BM_Sm3Digest)->Arg(64)->Arg(4096)->UseRealTime();
  benchmark::RegisterBenchmark("BM_EvpSm3", BM_EvpSm3)->Arg(64)->Arg(4096)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Sm4CbcEncrypt", BM_Sm4CbcEncrypt)->Arg(64)->Arg(4096)->UseRealTime();
  benchmark::RegisterBenchmark("BM_EvpSm4Cbc", BM_EvpSm4Cbc)->Arg(64)->Arg(4096)->UseRealTime();
  benchmark::RegisterBenchmark("BM_RandomBytes", BM_RandomBytes)->UseRealTime();
  benchmark::RegisterBenchmark("BM_RandBytes", BM_RandBytes)->UseRealTime();
  return true;
}();

}  // namespace

// A main of its own is needed to pass in the Reporter. Initialize comes first because it reads the
// command-line flags, such as the filter, that the run obeys.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
