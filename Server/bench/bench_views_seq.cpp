// Views and sequences over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows, the same statements in each dialect), at 1 and at 8 clients:
// - t(k INT PRIMARY KEY, v INT) with v = k * 7919 mod 1000, and the view
//   bvs_v AS SELECT k, v FROM bvs_t;
// - a point query by key through the view beside the same query written
//   out over the table; a GROUP BY of all rows through the view beside the
//   written-out one; CREATE OR REPLACE VIEW (each client its own view);
// - SELECT s.NEXTVAL FROM DUAL on a sequence of CACHE 32 (and, reported,
//   one of CACHE 1) beside SELECT nextval('s') on PostgreSQL's sequence,
//   which writes its log once per 32 values;
// - INSERT INTO bvs_t2 SELECT s.NEXTVAL, v FROM bvs_t (one client; the
//   target is emptied before each run, untimed).
// Printed per case and client count: statements per second on each side
// (all clients' statements / wall time, best of the runs), the ratio of
// this server's to PostgreSQL's, and for the view cases the ratio of the
// view query to its written-out form on this server. A statement a side
// answers with an error leaves that case out on that side, its error
// printed. PostgreSQL runs without parallel workers, as this server does.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs (3). Never
// run by the tests.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#ViewSeq1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 15625;  // doubled six times: 1,000,000
constexpr int kBatch = 1000;

// One measured statement: %d in a text is the client's number, %k a key
// that changes with every statement.
struct VsCase {
  const char *label;
  const char *zept;
  const char *pg;
  int per_client;   // statements each client runs in one run
  bool multi;       // also run at 8 clients
  int written_out;  // index of the written-out form of a view case, or -1
};

const VsCase kVsCases[] = {
    {"point by key, written out", "SELECT v FROM bvs_t WHERE k = %k", "SELECT v FROM bvs_t WHERE k = %k", 2000, true,
     -1},
    {"point by key, view", "SELECT v FROM bvs_v WHERE k = %k", "SELECT v FROM bvs_v WHERE k = %k", 2000, true, 0},
    {"GROUP BY all, written out", "SELECT v, COUNT(*) FROM bvs_t GROUP BY v",
     "SELECT v, COUNT(*) FROM bvs_t GROUP BY v", 3, true, -1},
    {"GROUP BY all, view", "SELECT v, COUNT(*) FROM bvs_v GROUP BY v", "SELECT v, COUNT(*) FROM bvs_v GROUP BY v", 3,
     true, 2},
    {"CREATE OR REPLACE VIEW", "CREATE OR REPLACE VIEW bvs_r%d AS SELECT k, v FROM bvs_t WHERE k > %k",
     "CREATE OR REPLACE VIEW bvs_r%d AS SELECT k, v FROM bvs_t WHERE k > %k", 200, true, -1},
    {"NEXTVAL, CACHE 32", "SELECT bvs_s32.NEXTVAL FROM DUAL", "SELECT nextval('bvs_s32')", 5000, true, -1},
    {"NEXTVAL, CACHE 1", "SELECT bvs_s1.NEXTVAL FROM DUAL", "SELECT nextval('bvs_s1')", 2000, true, -1},
    {"INSERT ... SELECT NEXTVAL", "INSERT INTO bvs_t2 SELECT bvs_s32.NEXTVAL, v FROM bvs_t",
     "INSERT INTO bvs_t2 SELECT nextval('bvs_s32'), v FROM bvs_t", 1, false, -1},
};
constexpr size_t kCaseNum = sizeof kVsCases / sizeof kVsCases[0];
constexpr int kInsertCase = 7;

pair_env::Pair g_pair;
bool g_side_ok[2] = {false, false};

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bvs_t (k INT PRIMARY KEY, v INT)");
  ok = pair_env::insert_seed(
      c, "bvs_t", kSeedRows, kBatch,
      [](long r) { return "(" + std::to_string(r) + ", " + std::to_string(r * 7919 % 1000) + ")"; }, ok);
  for (long n = kSeedRows; ok && n < kRows; n *= 2)
    ok = c.exec("INSERT INTO bvs_t SELECT k + " + std::to_string(n) + ", (k + " + std::to_string(n) +
                ") % 1000 * 7919 % 1000 FROM bvs_t");
  if (ok) ok = c.exec("CREATE TABLE bvs_t2 (k BIGINT, v INT)");
  if (ok) ok = c.exec("CREATE VIEW bvs_v AS SELECT k, v FROM bvs_t");
  if (ok) ok = c.exec(pg_side ? "CREATE SEQUENCE bvs_s32" : "CREATE SEQUENCE bvs_s32 CACHE 32");
  if (ok) ok = c.exec(pg_side ? "CREATE SEQUENCE bvs_s1" : "CREATE SEQUENCE bvs_s1 CACHE 1");
  if (!ok) {
    *why = c.why;
    return false;
  }
  return pair_env::finish_table(c, pg_side, "bvs_t", kRows, ok, why);
}

std::string fill(const char *text, int client, long key) {
  std::string s;
  for (const char *p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      s += std::to_string(client);
      ++p;
    } else if (p[0] == '%' && p[1] == 'k') {
      s += std::to_string(key);
      ++p;
    } else {
      s += *p;
    }
  }
  return s;
}

// One run of a case at `clients` clients: statements per second, or 0 with
// *why set on a failure.
double run_case(const VsCase &q, int side, int clients, std::string *why) {
  std::vector<pair_env::Client> conns(static_cast<size_t>(clients));
  for (auto &c : conns)
    if (!c.open(side == 1, g_pair.pg, g_pair.zept, kPassword)) {
      *why = c.why;
      return 0;
    }
  if (&q == &kVsCases[kInsertCase] && !conns[0].exec("TRUNCATE TABLE bvs_t2")) {
    *why = conns[0].why;
    return 0;
  }
  std::atomic<bool> failed{false};
  std::vector<std::string> errs(static_cast<size_t>(clients));
  std::vector<std::thread> ts;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i)
    ts.emplace_back([&, i] {
      long key = 7919L * (i + 1);
      for (int n = 0; n < q.per_client && !failed.load(); ++n) {
        key = (key * 48271 + 11) % kRows;
        if (!conns[static_cast<size_t>(i)].exec(fill(side ? q.pg : q.zept, i, key))) {
          errs[static_cast<size_t>(i)] = conns[static_cast<size_t>(i)].why;
          failed.store(true);
        }
      }
    });
  for (auto &t : ts) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const auto &e : errs)
    if (!e.empty()) {
      *why = e;
      return 0;
    }
  return secs > 0 ? static_cast<double>(q.per_client) * clients / secs : 0;
}

}  // namespace

int main() {
  std::string why[2];
  pair_env::start_pair(g_pair, "views_seq", kPassword, pair_queries::kBigTableSettings,
                       "-c shared_buffers=1GB -c work_mem=256MB -c max_parallel_workers_per_gather=0");
  g_side_ok[0] = g_pair.zept_ok;
  g_side_ok[1] = g_pair.pg_ok;
  if (!g_side_ok[0]) why[0] = "the server did not start";
  if (!g_side_ok[1]) why[1] = "PostgreSQL 15 did not start";
  for (int side = 0; side < 2; ++side)
    if (g_side_ok[side]) g_side_ok[side] = load_side(side == 1, &why[side]);
  for (int side = 0; side < 2; ++side)
    if (!g_side_ok[side]) std::printf("%s: %s\n", side ? "PostgreSQL" : "this server", why[side].c_str());
  const int runs = pair_queries::runs();
  // best[case][clients 1 / 8][side]
  std::vector<std::array<std::array<double, 2>, 2>> best(kCaseNum);
  std::printf("\nstatements per second (all clients' statements / wall time, best of %d runs)\n", runs);
  std::printf("%-28s %7s %14s %14s %10s %14s\n", "case", "clients", "this server", "PostgreSQL 15", "this/PG",
              "view/written");
  for (size_t ci = 0; ci < kCaseNum; ++ci) {
    const VsCase &q = kVsCases[ci];
    for (int m = 0; m < (q.multi ? 2 : 1); ++m) {
      const int clients = m ? 8 : 1;
      for (int side = 0; side < 2; ++side) {
        best[ci][m][side] = 0;
        if (!g_side_ok[side]) continue;
        std::string err;
        for (int r = 0; r < runs && err.empty(); ++r)
          best[ci][m][side] = std::max(best[ci][m][side], run_case(q, side, clients, &err));
        if (!err.empty()) {
          best[ci][m][side] = 0;
          std::printf("    %s, %s, %d clients: %s\n", q.label, side ? "PostgreSQL" : "this server", clients,
                      err.c_str());
        }
      }
      const double z = best[ci][m][0], p = best[ci][m][1];
      char zc[32] = "-", pc[32] = "-", ratio[32] = "-", vw[32] = "";
      if (z > 0) std::snprintf(zc, sizeof zc, "%.4g", z);
      if (p > 0) std::snprintf(pc, sizeof pc, "%.4g", p);
      if (z > 0 && p > 0) std::snprintf(ratio, sizeof ratio, "%.2f", z / p);
      if (q.written_out >= 0 && z > 0 && best[static_cast<size_t>(q.written_out)][m][0] > 0)
        std::snprintf(vw, sizeof vw, "%.2f", z / best[static_cast<size_t>(q.written_out)][m][0]);
      std::printf("%-28s %7d %14s %14s %10s %14s\n", q.label, clients, zc, pc, ratio, vw);
      std::fflush(stdout);
    }
  }
  delete g_pair.zept;
  delete g_pair.pg;
  g_pair.zept = nullptr;
  g_pair.pg = nullptr;
  return 0;
}
