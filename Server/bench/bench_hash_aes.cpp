// Digests and AES of texts:
// - over a table of 1,000,000 rows of 64-byte texts, this server beside
//   PostgreSQL 15 (both in temporary directories on free loopback ports):
//   SELECT SUM(LENGTH(SHA2(s, 256))) against PostgreSQL's
//   SUM(LENGTH(encode(sha256(s::bytea), 'hex'))), each set against the base
//   SELECT SUM(LENGTH(s)) run just before it; the per-row cost is (time of
//   the query - time of the base) / rows, best of the runs, by the CPU time
//   of the serving process and by wall time;
// - in process, over the same 64 bytes: the hash slot (kind 5, SHA-256)
//   against the library's EVP_Digest, and AES_ENCRYPT(s, key,
//   'AES-128-CBC', iv) against a loop that makes, keys, runs and frees an
//   EVP cipher context per call.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "frame/memctx.h"
#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "types/string/char_digest.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

using pair_queries::proc_cpu;
using pair_queries::runs;

const char kPassword[] = "Bench#Hash1";
constexpr long kRows = 1000000;
// The three constants belong together: 15625 << 6 = 1,000,000 has to equal kRows, which is both
// the count passed to finish_table and the divisor of the per-row cost.
constexpr long kSeedRows = 15625;  // loaded as VALUES, then doubled six times
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

pair_env::Pair g_pair;
// Index 0 is this server and index 1 is PostgreSQL, here and in side_why, kQuery and results. A
// side that is not ok has its reason in side_why.
bool side_ok[2];
std::string side_why[2];

// Row i's text: 64 letters and digits.
std::string row_text(long i) {
  static const char a[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(64, 'x');
  // The generator is seeded from the row number alone, so both servers are loaded with the same
  // texts and repeated runs hash the same bytes.
  unsigned long x = static_cast<unsigned long>(i) * 2654435761ul + 12345;
  for (char &c : s) {
    x = x * 6364136223846793005ul + 1442695040888963407ul;
    // The character is picked from the upper bits, because the low bits of a generator modulo a
    // power of two repeat after short periods.
    c = a[(x >> 33) % 62];
  }
  return s;
}

// Creates and fills the table on one side. Each step depends on ok, so after a failure the
// doubling is skipped, and finish_table receives ok together with the place for the reason.
bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bha_t (id INT, s VARCHAR(64))");
  ok = pair_env::insert_seed(c, "bha_t", kSeedRows, kBatch,
                             [](long r) { return "(" + std::to_string(r) + ", '" + row_text(r) + "')"; }, ok);
  // Each pass copies the whole table with ids shifted by its present row count, so the copies get
  // new ids: the first pass adds 15,625 and the sixth adds 500,000. The texts are copied
  // unchanged, so each seed row's text ends up in 64 rows.
  for (int d = 0; ok && d < kDoublings; ++d)
    ok = c.exec("INSERT INTO bha_t SELECT id + " + std::to_string(kSeedRows << d) + ", s FROM bha_t");
  return pair_env::finish_table(c, pg_side, "bha_t", kRows, ok, why);
}

// Runs as the Setup of both server benchmarks, so it is called more than once. When start_pair
// returns false, nothing is loaded and side_ok and side_why keep what they held.
void start_servers() {
  if (!pair_env::start_pair(g_pair, "hash", kPassword, kZeptSettings,
                            "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0"))
    return;
  side_ok[0] = g_pair.zept_ok;
  side_why[0] = g_pair.zept_ok ? "" : "the server did not start";
  side_ok[1] = g_pair.pg_ok;
  side_why[1] = g_pair.pg_ok ? "" : "PostgreSQL 15 did not start";
  // Only a side that started is loaded; a failed load then turns it off, so run_side skips it.
  for (int side = 0; side < 2; ++side)
    if (side_ok[side]) side_ok[side] = load_side(side == 1, &side_why[side]);
}

// The base scans the same rows and sums a length without a digest, so subtracting its time leaves
// mainly the digest and its hex text. A SHA-256 in hex has 64 characters, so the digest query
// should sum to 64,000,000 over the full table.
const char kBase[] = "SELECT SUM(LENGTH(s)) FROM bha_t";
const char *const kQuery[2] = {"SELECT SUM(LENGTH(SHA2(s, 256))) FROM bha_t",
                               "SELECT SUM(LENGTH(encode(sha256(s::bytea), 'hex'))) FROM bha_t"};

// Best [0] wall and [1] CPU seconds of the query and of the base, per side.
struct Result {
  bool have = false;
  double secs[2] = {}, base[2] = {};
  std::string sum, failed;
} results[2];

void run_side(benchmark::State &state, int side) {
  Result &r = results[side];
  if (!side_ok[side]) {
    // The reason is kept in results as well, because print_table shows it in place of the numbers.
    r.failed = side_why[side];
    return state.SkipWithError(r.failed.c_str());
  }
  pair_env::Client c;
  if (!c.open(side == 1, g_pair.pg, g_pair.zept, kPassword)) {
    r.failed = c.why;
    return state.SkipWithError(r.failed.c_str());
  }
  long pid = g_pair.zept->pid;
  if (side == 1) {
    std::string v;
    // PostgreSQL serves each connection from its own backend process, so the pid is asked for over
    // the same connection that runs the queries.
    if (c.exec("SELECT pg_backend_pid()", nullptr, &v)) pid = std::atol(v.c_str());
  }
  // Runs one query and stores its wall time in t[0] and the serving process's CPU time in t[1]. On
  // failure t is left untouched and the reason is in c.why.
  auto timed = [&](const std::string &q, std::string *sum, double t[2]) {
    const double c0 = proc_cpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(q, nullptr, sum)) return false;
    t[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t[1] = proc_cpu(pid) - c0;
    return true;
  };
  for (auto _ : state) {
    std::string sum, bsum;
    double t[2] = {}, bt[2] = {};
    if (!timed(kBase, &bsum, bt) || !timed(kQuery[side], &sum, t)) {
      r.failed = c.why;
      // A failure in a later iteration also withdraws the bests of the earlier ones, so the table
      // shows the error and no partial result.
      r.have = false;
      return state.SkipWithError(r.failed.c_str());
    }
    for (int k = 0; k < 2; ++k) {
      // The four minimums are kept independently, so the best query and the best base may come
      // from different iterations. While have is false the first values are taken as they are; it
      // is set only after both the wall and CPU entries are filled.
      if (!r.have || t[k] < r.secs[k]) r.secs[k] = t[k];
      if (!r.have || bt[k] < r.base[k]) r.base[k] = bt[k];
    }
    r.have = true;
    r.sum = sum;
  }
}

// ---- in process --------------------------------------------------------------

typedef int (*fn_EVP_Digest)(const void *data, size_t n, unsigned char *md, unsigned int *len, const void *type,
                             void *engine);
// These types use plain void pointers for the library's objects. The compiler cannot check them
// against the loaded functions, so a change here must follow the library's own signatures.
typedef const void *(*fn_obj)();
typedef void *(*fn_ctx_new)();
typedef void (*fn_ctx_free)(void *);
typedef int (*fn_init_ex)(void *, const void *, void *, const unsigned char *, const unsigned char *);
typedef int (*fn_update)(void *, unsigned char *, int *, const unsigned char *, int);
typedef int (*fn_final)(void *, unsigned char *, int *);

std::string in_process_failed;

bool boot_provider() {
  // The static initialiser runs the loading once per process; later calls return the same outcome,
  // and a failure is not retried.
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
  // Looks the name up in the loaded crypto library, so boot_provider has to succeed first, as each
  // caller makes sure.
  return reinterpret_cast<T>(dlsym(handle_crypto, name));
}

const std::string &bytes64() {
  // One fixed row text shared by the four in-process benchmarks, so each pair works on identical
  // input.
  static const std::string s = row_text(7);
  return s;
}

void BM_HashSlot(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  uint8_t out[32];
  const std::string &s = bytes64();
  for (auto _ : state) {
    zp_alg.hash(reinterpret_cast<const uint8_t *>(s.data()), s.size(), out, 5);
    benchmark::DoNotOptimize(out);
  }
}

void BM_EvpDigest(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  auto digest = sym<fn_EVP_Digest>("EVP_Digest");
  auto sha256 = sym<fn_obj>("EVP_sha256");
  uint8_t out[32];
  unsigned int n = 0;
  const std::string &s = bytes64();
  for (auto _ : state) {
    digest(s.data(), s.size(), out, &n, sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
}

// AES-128 takes a 16-byte key and CBC a 16-byte IV. The terminating zero of each array is not part
// of it: the length 16 is passed explicitly or implied by the cipher.
const char kKey[] = "sixteen byte key";
const char kIv[] = "0123456789abcdef";

void BM_AesEncryptCbc(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  const std::string &s = bytes64();
  // The cells hold the arguments in call order: text, key, mode, IV. They are set once outside the
  // loop and released after it, as is the result cell that all iterations share.
  ZPVar cells[4] = {};
  var_set_bytes(&cells[0], s.data(), 64);
  var_set_bytes(&cells[1], kKey, 16);
  var_set_bytes(&cells[2], "AES-128-CBC", 11);
  var_set_bytes(&cells[3], kIv, 16);
  TypeID types[4] = {};
  SysFuncArgs a{4, types, cells};
  ZPVar r{};
  for (auto _ : state) {
    aes_encrypt(&a, &r);
    benchmark::DoNotOptimize(r);
  }
  // The text fills exactly four 16-byte blocks, so the padding adds a whole fifth one: 64 + 16 =
  // 80. Another length does not stop the benchmark but is printed below the table.
  if (r.len != 80) in_process_failed = "AES_ENCRYPT gave " + std::to_string(r.len) + " bytes";
  var_free(&r);
  for (ZPVar &c : cells) var_free(&c);
}

void BM_EvpAesCbc(benchmark::State &state) {
  if (!boot_provider()) return state.SkipWithError(in_process_failed.c_str());
  auto ctx_new = sym<fn_ctx_new>("EVP_CIPHER_CTX_new");
  auto ctx_free = sym<fn_ctx_free>("EVP_CIPHER_CTX_free");
  auto init = sym<fn_init_ex>("EVP_EncryptInit_ex");
  auto update = sym<fn_update>("EVP_EncryptUpdate");
  auto final = sym<fn_final>("EVP_EncryptFinal_ex");
  auto cipher = sym<fn_obj>("EVP_aes_128_cbc");
  const std::string &s = bytes64();
  uint8_t out[96];
  for (auto _ : state) {
    void *ctx = ctx_new();
    int n = 0, m = 0;
    init(ctx, cipher(), nullptr, reinterpret_cast<const uint8_t *>(kKey), reinterpret_cast<const uint8_t *>(kIv));
    update(ctx, out, &n, reinterpret_cast<const uint8_t *>(s.data()), 64);
    // The last block goes after the n bytes already written. Here update yields 64 and final adds
    // 16, which fits in the 96 bytes of out.
    final(ctx, out + n, &m);
    ctx_free(ctx);
    benchmark::DoNotOptimize(out);
  }
}

double ns_of[4];  // hash slot, EVP_Digest, AES_ENCRYPT, EVP loop
// Serves both as the registered names and as the keys by which the reporter fills ns_of, so the
// order must match that array.
const char *const kInProcess[4] = {"BM_HashSlot", "BM_EvpDigest", "BM_AesEncryptCbc", "BM_EvpAesCbc"};

void print_table() {
  for (int k = 1; k >= 0; --k) {
    std::printf("\nSHA2(s, 256) per row by %s over %ld rows of 64 bytes (query - SUM(LENGTH(s)) before it), best of %d\n",
                k ? "CPU time of the serving process" : "wall time", kRows, runs());
    const Result &z = results[0], &p = results[1];
    // Seconds per table become nanoseconds per row: a query of 0.5 s over a base of 0.1 s gives
    // 0.4 / 1,000,000 * 1e9 = 400 ns.
    double zn = z.have ? (z.secs[k] - z.base[k]) / kRows * 1e9 : 0, pn = p.have ? (p.secs[k] - p.base[k]) / kRows * 1e9 : 0;
    std::printf("  this server: %s   PostgreSQL 15 encode(sha256()): %s", z.have ? "" : z.failed.c_str(),
                p.have ? "" : p.failed.c_str());
    if (z.have) std::printf("%.1f ns (query %.3f s)", zn, z.secs[k]);
    if (p.have) std::printf(" / %.1f ns (query %.3f s)", pn, p.secs[k]);
    // Above 1 means PostgreSQL spent more per row. Noise can bring the difference to zero or
    // below, and then no ratio is printed.
    if (z.have && p.have && zn > 0) std::printf("   PG/this %.2fx", pn / zn);
    if (z.have && p.have && z.sum != p.sum) std::printf("   sums differ: %s / %s", z.sum.c_str(), p.sum.c_str());
    std::printf("\n");
  }
  if (!in_process_failed.empty()) std::printf("\nin process: %s\n", in_process_failed.c_str());
  // An entry stays 0 when its benchmark was filtered out or failed, so a comparison is printed
  // only if both halves ran.
  if (ns_of[0] > 0 && ns_of[1] > 0)
    std::printf("\nhash slot SHA-256 of 64 bytes: %.0f ns, EVP_Digest %.0f ns, %.2fx EVP_Digest\n", ns_of[0], ns_of[1],
                ns_of[0] / ns_of[1]);
  if (ns_of[2] > 0 && ns_of[3] > 0)
    std::printf("AES_ENCRYPT AES-128-CBC of 64 bytes: %.0f ns, EVP loop (a context per call) %.0f ns, %.2fx\n",
                ns_of[2], ns_of[3], ns_of[2] / ns_of[3]);
  std::fflush(stdout);
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &r : reports) {
      if (r.error_occurred || r.iterations == 0) continue;
      // The function name is compared, not the full run name, which carries suffixes such as the
      // real-time mark. The time comes in the run's unit, nanoseconds for these four as they set
      // no other; with several reports the last one stays.
      for (int i = 0; i < 4; ++i)
        if (r.run_name.function_name == kInProcess[i]) ns_of[i] = r.GetAdjustedRealTime();
    }
  }
  // Called once the benchmarks are done, so the summary follows the usual console lines.
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_table();
  }
};

void setup(const benchmark::State &) { start_servers(); }

// Registration happens while this variable is initialised, before main, so the benchmarks are
// known when main runs them.
bool registered = [] {
  // The side is captured by value, because the lambda is called long after this loop has ended.
  for (int side = 0; side < 2; ++side)
    benchmark::RegisterBenchmark(side ? "SHA2 over s/pg" : "SHA2 over s/zept",
                                 [side](benchmark::State &s) { run_side(s, side); })
        ->Setup(setup)
        ->Iterations(runs())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kInProcess[0], BM_HashSlot)->UseRealTime();
  benchmark::RegisterBenchmark(kInProcess[1], BM_EvpDigest)->UseRealTime();
  benchmark::RegisterBenchmark(kInProcess[2], BM_AesEncryptCbc)->UseRealTime();
  benchmark::RegisterBenchmark(kInProcess[3], BM_EvpAesCbc)->UseRealTime();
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
