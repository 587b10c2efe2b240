// The price of enciphered tables:
// - a scan (COUNT over a filter every row passes) of a 1,000,000-row table
//   of 100-byte rows enciphered with SYS_ENCRYPTOR, against the same table
//   in clear, once right after a restart (an empty buffer pool, the files
//   in the OS cache: every block is read and deciphered) and once with the
//   blocks in the pool; the figures to compare are the rows/s counters;
// - decrypt_blk over 8 KiB blocks against OpenSSL's EVP AES-128-CTR on the
//   same bytes in the same thread, in bytes/s.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/turing.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pg_env.h"
#include "storage/blkchk.h"
#include "storage/encryptor.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Enc1";
constexpr long kRows = 1000000;
const char kSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=256";

zp_env::ZeptServer g_server;
bool g_ready = false;
std::string g_why;

bool exec(ZcConn *c, const std::string &sql, ZcReply *r = nullptr) {
  ZcReply local;
  ZcReply *out = r ? r : &local;
  if (!zc_query(c, sql, out) || out->failed) {
    g_why = sql + ": " + (out->failed ? out->error : c->last_error);
    return false;
  }
  return true;
}

bool connect(ZcConn *c) {
  ZcLogin l = zp_env::admin_login(g_server, kPassword);
  l.timeout_s = 120;
  *c = ZcConn{};
  if (!zc_connect(c, l)) {
    g_why = "login: " + c->last_error;
    return false;
  }
  return true;
}

// Two tables of kRows (1000 x 1000) rows of 100 bytes (an INTEGER and a 96-byte text),
// one enciphered; a checkpoint writes them to their files.
bool load() {
  if (!g_server.start("enc", kPassword, kSettings)) {
    g_why = "the server did not start";
    return false;
  }
  ZcConn c;
  if (!connect(&c)) return false;
  bool ok = exec(&c, "CREATE TABLE BE_SEED (A INTEGER)") &&
            exec(&c, "INSERT INTO BE_SEED SELECT LEVEL - 1 FROM DUAL CONNECT BY LEVEL <= 1000") &&
            exec(&c, "CREATE TABLE BE_PLAIN (A INTEGER, B CHAR(96))") &&
            exec(&c, "CREATE TABLE BE_ENC (A INTEGER, B CHAR(96)) ENCRYPT BY 'SYS_ENCRYPTOR'");
  for (const char *t : {"BE_PLAIN", "BE_ENC"})
    ok = ok && exec(&c, std::string("INSERT INTO ") + t +
                            " SELECT x.A * 1000 + y.A + 1, RPAD('r', 96, 'x') FROM BE_SEED x, BE_SEED y");
  ok = ok && exec(&c, "CHECKPOINT");
  zc_close(&c);
  return ok;
}

void ensure_loaded() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    g_ready = load();
  }
}

// Bytes the server process wrote through write calls so far ("wchar").
double server_written() {
  std::string io = zp_env::read_text("/proc/" + std::to_string(g_server.pid) + "/io");
  size_t p = io.find("wchar:");
  return p == std::string::npos ? 0 : std::strtod(io.c_str() + p + 6, nullptr);
}

// CPU seconds the server process used so far (user and system).
double server_cpu() {
  std::string st = zp_env::read_text("/proc/" + std::to_string(g_server.pid) + "/stat");
  size_t p = st.rfind(')');
  if (p == std::string::npos) return 0;
  std::istringstream in(st.substr(p + 2));
  std::string f;
  double ut = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> f; i++) {
    if (i == 14) ut = std::strtod(f.c_str(), nullptr);
    if (i == 15) stime = std::strtod(f.c_str(), nullptr);
  }
  return (ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The server's count of blocks read from data files so far.
double disk_reads(ZcConn *c) {
  ZcReply r;
  if (!exec(c, "SELECT TARG_VALUE FROM SYS_MONITORS WHERE TARG_NAME = 'DISK_READ_NUM'", &r) || r.sets.empty() ||
      r.sets[0].rows.empty())
    return 0;
  return std::strtod(r.sets[0].rows[0][0].bytes.c_str(), nullptr);
}

bool scan(ZcConn *c, const char *table) {
  ZcReply r;
  return exec(c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE A > 0", &r);
}

// range(0): 1 enciphered, 0 in clear; range(1): 1 the pool emptied by a
// restart before each scan, 0 the blocks in the pool.
void BM_Scan(benchmark::State &state) {
  ensure_loaded();
  if (!g_ready) return state.SkipWithError(g_why.c_str());
  const char *table = state.range(0) ? "BE_ENC" : "BE_PLAIN";
  const bool cold = state.range(1) != 0;
  ZcConn c;
  if (!cold && (!connect(&c) || !scan(&c, table))) return state.SkipWithError(g_why.c_str());
  double written = 0, cpu = 0, reads = 0;
  for (auto _ : state) {
    if (cold) {
      if (!g_server.restart(kPassword, kSettings) || !connect(&c)) return state.SkipWithError("restart failed");
    }
    const double w0 = server_written(), c0 = server_cpu(), r0 = disk_reads(&c);
    auto t0 = std::chrono::steady_clock::now();
    if (!scan(&c, table)) return state.SkipWithError(g_why.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    written += server_written() - w0;
    cpu += server_cpu() - c0;
    reads += disk_reads(&c) - r0;
    if (cold) zc_close(&c);
  }
  if (!cold) zc_close(&c);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  // Bytes the server wrote during a scan (block write-back, logs).
  state.counters["blocks read/scan"] = reads / static_cast<double>(state.iterations());
  state.counters["server CPU ms/scan"] = cpu * 1000.0 / static_cast<double>(state.iterations());
  state.counters["MiB written/scan"] = written / 1048576.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Scan)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"enciphered", "cold"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- the block operation ------------------------------------------------------------

constexpr int kBlk = 8192, kBlocks = 256;

const char *bench_key(int, int *len) {
  static const char key[] = "Key-Secret-99";
  *len = static_cast<int>(sizeof key - 1);
  return key;
}

std::vector<char> &blocks() {
  static std::vector<char> b;
  if (b.empty()) {
    b.resize(static_cast<size_t>(kBlk) * kBlocks);
    std::mt19937 rng(7);
    for (char &x : b) x = static_cast<char>(rng() % 255 + 1);
    for (int i = 0; i < kBlocks; i++) b[static_cast<size_t>(i) * kBlk + 11] = 1;
  }
  return b;
}

void BM_DecryptBlk(benchmark::State &state) {
  init_mem_mgr();
  set_encryptor_key_source(bench_key);
  std::vector<char> &b = blocks();
  int i = 0;
  for (auto _ : state) {
    char *blk = b.data() + static_cast<size_t>(i) * kBlk;
    benchmark::DoNotOptimize(decrypt_blk(blk, kBlk, 3, i + 100));
    i = (i + 1) % kBlocks;
  }
  set_encryptor_key_source(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlk);
}
BENCHMARK(BM_DecryptBlk);

// The two parts of a block's keystream: keying the cipher with a per-block
// key text, and the 25 keystream blocks of an 8 KiB block.
void BM_TuringKey(benchmark::State &state) {
  TuringCtx ctx;
  char text[] = "Key-Secret-99D12345e678903";
  int i = 0;
  for (auto _ : state) {
    text[14] = static_cast<char>('0' + i % 10);
    turing_key(&ctx, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(sizeof text - 1));
    benchmark::DoNotOptimize(ctx.S3[7]);
    i++;
  }
}
BENCHMARK(BM_TuringKey);

void BM_TuringGen25(benchmark::State &state) {
  TuringCtx ctx;
  turing_key(&ctx, reinterpret_cast<const uint8_t *>("Key-Secret-99D12345e678903"), 26);
  turing_IV(&ctx, nullptr, 0);
  static uint8_t out[25 * TURING_BLOCK];
  for (auto _ : state) {
    for (int b = 0; b < 25; b++) turing_gen(&ctx, out + b * TURING_BLOCK);
    benchmark::DoNotOptimize(out[100]);
  }
}
BENCHMARK(BM_TuringGen25);

// The same bytes through AES-128-CTR, a fresh IV per block (as a block's
// keystream is per block), from byte 12 as decrypt_blk.
void BM_EvpAes128Ctr(benchmark::State &state) {
  std::vector<char> &b = blocks();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char iv[16] = {};
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
  int i = 0;
  for (auto _ : state) {
    auto *blk = reinterpret_cast<unsigned char *>(b.data() + static_cast<size_t>(i) * kBlk);
    std::memcpy(iv, &i, sizeof i);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    int n = 0;
    EVP_DecryptUpdate(ctx, blk + 12, &n, blk + 12, kBlk - 12);
    benchmark::DoNotOptimize(n);
    i = (i + 1) % kBlocks;
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlk);
}
BENCHMARK(BM_EvpAes128Ctr);

}  // namespace
