// Directory statements over the wire against the file-system calls they
// stand for:
// - CREATE DIR '/BACKUP/bd_<n>' followed by DROP DIR of the same path, pairs
//   per second from one client (2000 pairs, or as many as 30 s hold);
// - mkdir and rmdir of the very same directories (<home>/BACKUP/bd_<n>) in
//   the same run.
// Goal: a pair through the server costs at most 20x the two calls.
//
// The server runs in a temporary directory on a free loopback port; its
// program is found beside the bench directory (<build>/Server/zeptdb) or
// through ZP_SERVER_BIN. A table of the figures and the ratio is printed at
// the end. Never run by the tests.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Dirs1";
constexpr int kPairs = 2000;            // at most, per side
constexpr double kPairLimitMs = 30000;  // or as many as fit in 30 s

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Results {
  double server_us = -1;  // one CREATE DIR + DROP DIR pair
  double fs_us = -1;      // one mkdir + rmdir pair
  std::string notes;
  ~Results() {
    std::printf("\n%-52s %14s %14s %8s\n", "case (microseconds per pair)", "this server", "mkdir+rmdir", "ratio");
    char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
    if (server_us >= 0) std::snprintf(ra, sizeof ra, "%.1f", server_us);
    if (fs_us >= 0) std::snprintf(rb, sizeof rb, "%.1f", fs_us);
    if (server_us > 0 && fs_us > 0) std::snprintf(rr, sizeof rr, "%.1fx", server_us / fs_us);
    std::printf("%-52s %14s %14s %8s\n", "CREATE DIR + DROP DIR vs mkdir + rmdir", ra, rb, rr);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

// Started at the first use, stopped and removed at exit.
zp_env::ZeptServer *server() {
  static zp_env::ZeptServer s;
  static bool tried = false, ok = false;
  if (!tried) {
    tried = true;
    ok = s.start("dirs", kPassword, zp_env::kSmallSystem);
    if (!ok) results.notes += "this server did not start\n";
  }
  return ok ? &s : nullptr;
}

bool zexec(ZcConn &c, const std::string &sql, std::string &why) {
  ZcReply r;
  if (!zc_query(&c, sql, &r)) {
    why = sql + ": " + c.last_error;
    return false;
  }
  if (r.failed) {
    why = sql + ": " + r.error;
    return false;
  }
  return true;
}

void BM_CreateDropDirServer(benchmark::State &state) {
  zp_env::ZeptServer *s = server();
  if (s == nullptr) return state.SkipWithError("no server");
  ZcConn c;
  ZcLogin login = zp_env::admin_login(*s, kPassword);
  if (!zc_connect(&c, login)) return state.SkipWithError(("login: " + c.last_error).c_str());
  std::string why;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kPairs && ms_since(t0) < kPairLimitMs; done++) {
      const std::string p = "'/BACKUP/bd_" + std::to_string(done) + "'";
      if (!zexec(c, "CREATE DIR " + p, why) || !zexec(c, "DROP DIR " + p, why)) {
        zc_close(&c);
        return state.SkipWithError(why.c_str());
      }
    }
    results.server_us = ms_since(t0) * 1000 / done;
  }
  zc_close(&c);
}

void BM_MkdirRmdir(benchmark::State &state) {
  zp_env::ZeptServer *s = server();
  if (s == nullptr) return state.SkipWithError("no server");
  const std::string base = s->root + "/BACKUP/bd_";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kPairs && ms_since(t0) < kPairLimitMs; done++) {
      const std::string p = base + std::to_string(done);
      if (mkdir(p.c_str(), 0770) != 0 || rmdir(p.c_str()) != 0) return state.SkipWithError(("mkdir " + p).c_str());
    }
    results.fs_us = ms_since(t0) * 1000 / done;
  }
}

BENCHMARK(BM_CreateDropDirServer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MkdirRmdir)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
