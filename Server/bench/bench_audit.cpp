// Audited point queries over the wire against unaudited ones: a SELECT by
// primary key of a table under AUDIT SELECT (each statement writes one
// SYS_AUDIT_RESULTS row in a transaction of its own) beside the same SELECT
// of a twin table without an audit definition, from one client on a server
// started with enable_audit on (4000 statements each, or as many as 30 s
// hold). Goal: audited at least 0.5x the unaudited statements per second.
//
// The server runs in a temporary directory on a free loopback port; its
// program is found beside the bench directory (<build>/Server/zeptdb) or
// through ZP_SERVER_BIN. A table of the figures and the ratio is printed at
// the end. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Audit1";
const char kAuditorPassword[] = "Bench#Auditor1";
constexpr int kStatements = 4000;       // at most, per side
constexpr double kLimitMs = 30000;      // or as many as fit in 30 s

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Results {
  double plain_per_s = -1, audited_per_s = -1;
  std::string notes;
  ~Results() {
    std::printf("\n%-44s %14s %14s %8s\n", "case (statements per second)", "audited", "unaudited", "ratio");
    char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
    if (audited_per_s >= 0) std::snprintf(ra, sizeof ra, "%.0f", audited_per_s);
    if (plain_per_s >= 0) std::snprintf(rb, sizeof rb, "%.0f", plain_per_s);
    if (audited_per_s > 0 && plain_per_s > 0) std::snprintf(rr, sizeof rr, "%.2fx", audited_per_s / plain_per_s);
    std::printf("%-44s %14s %14s %8s\n", "point SELECT by primary key", ra, rb, rr);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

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

// Started and set up at the first use (two tables of 1,000 rows, the
// auditor's definition on the first), stopped and removed at exit.
zp_env::ZeptServer *server() {
  static zp_env::ZeptServer s;
  static bool tried = false, ok = false;
  if (tried) return ok ? &s : nullptr;
  tried = true;
  if (!s.start("audit", kPassword, std::string(zp_env::kSmallSystem) + ",enable_audit=true")) {
    results.notes += "this server did not start\n";
    return nullptr;
  }
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(s, kPassword))) {
    results.notes += "login: " + c.last_error + "\n";
    return nullptr;
  }
  std::string why;
  ok = zexec(c, std::string("ALTER USER SYSAUDITOR IDENTIFIED BY '") + kAuditorPassword + "'", why);
  for (const char *t : {"BA_AUDITED", "BA_PLAIN"}) {
    ok = ok && zexec(c, std::string("CREATE TABLE ") + t + " (ID INT PRIMARY KEY, V VARCHAR(20))", why);
    for (int i = 0; ok && i < 1000; i += 100) {
      std::string sql = std::string("INSERT INTO ") + t + " VALUES ";
      for (int k = i; k < i + 100; k++) sql += (k > i ? ",(" : "(") + std::to_string(k) + ", 'v" + std::to_string(k) + "')";
      ok = zexec(c, sql, why);
    }
  }
  zc_close(&c);
  if (ok) {
    ZcConn a;
    ZcLogin l = zp_env::admin_login(s, kPassword);
    l.user = "SYSAUDITOR";
    l.password = kAuditorPassword;
    ok = zc_connect(&a, l) && zexec(a, "AUDIT SELECT ON SYSDBA.BA_AUDITED WHENEVER SUCCESSFUL", why);
    if (!ok && why.empty()) why = "auditor login: " + a.last_error;
    zc_close(&a);
  }
  if (!ok) results.notes += "setup: " + why + "\n";
  return ok ? &s : nullptr;
}

void point_selects(benchmark::State &state, const char *table, double *out) {
  zp_env::ZeptServer *s = server();
  if (s == nullptr) return state.SkipWithError("no server");
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(*s, kPassword))) return state.SkipWithError(("login: " + c.last_error).c_str());
  std::string why;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kStatements && ms_since(t0) < kLimitMs; done++) {
      if (!zexec(c, std::string("SELECT V FROM ") + table + " WHERE ID = " + std::to_string(done % 1000), why)) {
        zc_close(&c);
        return state.SkipWithError(why.c_str());
      }
    }
    *out = done * 1000.0 / ms_since(t0);
  }
  zc_close(&c);
}

void BM_PointSelectPlain(benchmark::State &state) { point_selects(state, "BA_PLAIN", &results.plain_per_s); }
void BM_PointSelectAudited(benchmark::State &state) { point_selects(state, "BA_AUDITED", &results.audited_per_s); }

BENCHMARK(BM_PointSelectPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSelectAudited)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
