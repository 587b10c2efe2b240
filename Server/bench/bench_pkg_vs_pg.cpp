// The cryptography and RAW packages over a table of 100,000 binary values
// of 1 KiB, this server beside PostgreSQL 15 with pgcrypto (both in
// temporary directories on free loopback ports, the same bytes):
// - ZP_CRYPTO.ENCRYPT with AES-128, CBC and PKCS5 padding (type 4358)
//   beside encrypt_iv(..., 'aes-cbc') under the same key and IV;
// - ZP_CRYPTO.HASH(..., SHA256) beside digest(..., 'sha256');
// - ZP_CRYPTO.MAC(..., HMAC_SHA1) beside hmac(..., 'sha1');
// - ZP_RAW.SUBSTR beside substring, ZP_RAW.CONCAT beside ||;
// - and, as the floor of them all, the lengths of the values themselves.
// Every query sums the lengths of its results, so no row goes to the client
// and both sides answer one number.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (15, the two sides alternating). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Pkg143";
constexpr long kRows = 100000;
constexpr int kBatch = 100;
constexpr int kValueBytes = 1024;
// Runs of each query, the two sides alternating: a query takes 50 to 300
// ms, and the machine's load moves single runs by more than the margins
// measured here.
constexpr int kRuns = 15;

bool load_side(bool pg_side, std::string *why);

#define KEY_HEX "2b7e151628aed2a6abf7158809cf4f3c"
#define IV_HEX "000102030405060708090a0b0c0d0e0f"

// The 1 KiB value of row i in hexadecimal, the same on both sides.
std::string value_hex(long i) {
  static const char hx[] = "0123456789abcdef";
  std::mt19937 rng(static_cast<uint32_t>(i) * 2654435761u + 1);
  std::string s(2 * kValueBytes, '0');
  for (int k = 0; k < kValueBytes; k++) {
    const unsigned b = rng() & 0xFF;
    s[2 * k] = hx[b >> 4];
    s[2 * k + 1] = hx[b & 15];
  }
  return s;
}

std::string zept_row(long i) { return "(" + std::to_string(i) + ", HEXTORAW('" + value_hex(i) + "'))"; }
std::string pg_row(long i) { return "(" + std::to_string(i) + ", '\\x" + value_hex(i) + "'::bytea)"; }

const pair_queries::Case kCases[] = {
    {"ENCRYPT AES128 CBC PKCS5",
     "SUM(LENGTH(ZP_CRYPTO.ENCRYPT(b, 4358, HEXTORAW('" KEY_HEX "'), HEXTORAW('" IV_HEX "')))) FROM pk_t",
     "sum(length(encrypt_iv(b, '\\x" KEY_HEX "'::bytea, '\\x" IV_HEX "'::bytea, 'aes-cbc'))) FROM pk_t"},
    {"HASH SHA256", "SUM(LENGTH(ZP_CRYPTO.HASH(b, 5))) FROM pk_t", "sum(length(digest(b, 'sha256'))) FROM pk_t"},
    {"MAC HMAC_SHA1", "SUM(LENGTH(ZP_CRYPTO.MAC(b, 2, HEXTORAW('" KEY_HEX "')))) FROM pk_t",
     "sum(length(hmac(b, '\\x" KEY_HEX "'::bytea, 'sha1'))) FROM pk_t"},
    {"RAW SUBSTR(b, 100, 500)", "SUM(LENGTH(ZP_RAW.SUBSTR(b, 100, 500))) FROM pk_t",
     "sum(length(substring(b from 100 for 500))) FROM pk_t"},
    {"RAW CONCAT(b, b)", "SUM(LENGTH(ZP_RAW.CONCAT(b, b))) FROM pk_t", "sum(length(b || b)) FROM pk_t"},
    // What reading the values costs each side without a function.
    {"(floor) SUM(LENGTH(b))", "SUM(LENGTH(b)) FROM pk_t", "sum(length(b)) FROM pk_t"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "pkg", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "function", load_side, kRuns, true});

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = !pg_side || c.exec("CREATE EXTENSION IF NOT EXISTS pgcrypto");
  ok = ok && c.exec(pg_side ? "CREATE TABLE pk_t (id INT, b bytea)" : "CREATE TABLE pk_t (id INT, b RAW(1024))");
  const auto t0 = std::chrono::steady_clock::now();
  ok = pg_side ? pair_env::insert_seed(c, "pk_t", kRows, kBatch, pg_row, ok)
               : pair_env::insert_seed(c, "pk_t", kRows, kBatch, zept_row, ok);
  if (ok) std::printf("load %s: %.3g rows/s\n", pg_side ? "PostgreSQL 15" : "this server", kRows / since(t0));
  std::fflush(stdout);
  return pair_env::finish_table(c, pg_side, "pk_t", kRows, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
