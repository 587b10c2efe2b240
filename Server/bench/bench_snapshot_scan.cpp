// The snapshot refresh query over every row of a table beside a plain
// SELECT of the same rows, through this server over the wire:
// bss_t(k INT, c VARCHAR(20)) holds ZP_BENCH_ROWS rows (1,000,000), the
// pool warmed by a full read first; each run streams all rows to the
// client, which keeps them in memory (the same on both sides):
// - SELECT k, c FROM bss_t FOR SNAPSHOT OF 1 AFTER 0 START AT 0
// - SELECT * FROM bss_t
// Printed: the best of ZP_BENCH_RUNS runs (3) of each in rows per second,
// and the ratio of the plain SELECT's time to the snapshot query's time
// (the goal: the snapshot query takes at most 1.2 times as long).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_queries.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Snapshot1";
constexpr int kBatch = 1000;

long rows_wanted() {
  const char *e = std::getenv("ZP_BENCH_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}

// Runs sql; *rows gets the rows of its last result set. False with *why set
// on a failure.
bool exec(ZcConn *c, const std::string &sql, long *rows, std::string *why) {
  ZcReply r;
  if (!zc_query(c, sql, &r)) {
    *why = sql.substr(0, 60) + ": " + c->last_error;
    return false;
  }
  if (r.failed) {
    *why = sql.substr(0, 60) + ": " + r.error;
    return false;
  }
  if (rows) *rows = r.sets.empty() ? 0 : static_cast<long>(r.sets.back().rows.size());
  return true;
}

// want rows: a seed of want / 2^n rows (the largest n that leaves at least
// 10,000 whole rows), inserted in batches, then doubled n times, so that
// no row is ever deleted (the snapshot query returns deleted rows too).
bool load(ZcConn *c, long want, std::string *why) {
  if (!exec(c, "CREATE TABLE bss_t (k INT, c VARCHAR(20))", nullptr, why)) return false;
  long seed = want;
  while (seed % 2 == 0 && seed / 2 >= 10000) seed /= 2;
  for (long r = 1; r <= seed;) {
    std::string ins = "INSERT INTO bss_t VALUES ";
    for (int b = 0; b < kBatch && r <= seed; ++b, ++r)
      ins += (b > 0 ? ", (" : "(") + std::to_string(r) + ", 'row " + std::to_string(r) + "')";
    if (!exec(c, ins, nullptr, why)) return false;
  }
  for (long n = seed; n < want; n *= 2)
    if (!exec(c, "INSERT INTO bss_t SELECT k + " + std::to_string(n) + ", c FROM bss_t", nullptr, why)) return false;
  return true;
}

// Seconds of one run of sql; 0 with *why set on a failure or when it does
// not return `want` rows.
double timed(ZcConn *c, const std::string &sql, long want, std::string *why) {
  long rows = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (!exec(c, sql, &rows, why)) return 0;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rows != want) {
    *why = sql.substr(0, 60) + ": " + std::to_string(rows) + " rows, not " + std::to_string(want);
    return 0;
  }
  return s;
}

}  // namespace

int main() {
  const long want = rows_wanted();
  zp_env::ZeptServer server;
  if (!server.start("snapshot", kPassword, pair_queries::kBigTableSettings)) {
    std::printf("the server did not start\n");
    return 1;
  }
  ZcConn c;
  ZcLogin login = zp_env::admin_login(server, kPassword);
  login.timeout_s = 1200;
  if (!zc_connect(&c, login)) {
    std::printf("login: %s\n", c.last_error.c_str());
    return 1;
  }
  std::string why;
  if (!load(&c, want, &why)) {
    std::printf("load: %s\n", why.c_str());
    zc_close(&c);
    return 1;
  }
  long live = 0, changed = 0;
  if (!exec(&c, "SELECT * FROM bss_t", &live, &why) ||
      !exec(&c, "SELECT k, c FROM bss_t FOR SNAPSHOT OF 1 AFTER 0 START AT 0", &changed, &why)) {
    std::printf("warm-up: %s\n", why.c_str());
    zc_close(&c);
    return 1;
  }
  const int runs = pair_queries::runs();
  const std::string snap = "SELECT k, c FROM bss_t FOR SNAPSHOT OF 1 AFTER 0 START AT 0";
  const std::string plain = "SELECT * FROM bss_t";
  double best_snap = 0, best_plain = 0;
  for (int r = 0; r < runs && why.empty(); ++r) {
    const double s = timed(&c, snap, changed, &why);
    if (s > 0) best_snap = best_snap > 0 ? std::min(best_snap, s) : s;
    const double p = timed(&c, plain, live, &why);
    if (p > 0) best_plain = best_plain > 0 ? std::min(best_plain, p) : p;
  }
  zc_close(&c);
  if (!why.empty()) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  std::printf("rows: %ld live, %ld returned by the snapshot query (deleted rows included)\n", live, changed);
  std::printf("best of %d runs:\n", runs);
  std::printf("  %-56s %8.3f s %12.0f rows/s\n", snap.c_str(), best_snap, changed / best_snap);
  std::printf("  %-56s %8.3f s %12.0f rows/s\n", plain.c_str(), best_plain, live / best_plain);
  std::printf("snapshot time / SELECT * time: %.2f (goal: at most 1.20)\n", best_snap / best_plain);
  return 0;
}
