// SIGKILL right after many tables were dropped, so that the next start
// reclaims their stores (the delayed drops to the dropped list, then every
// dropped store to the free list); in every second cycle the restarted
// server is killed again a moment later, during that reclaim or just after.
// Run by zsql_e2e, which starts the server again on the same home after
// each end.
//
// Each cycle makes 24 tables with a primary key and 50 rows each, checks
// them, drops them and kills the server. Once it is back, a table kept from
// the start still has its rows and finds them by key, and the next cycle's
// tables take stores from the free list the reclaim left: a store handed
// out twice, or one lost, shows as a table with other than its 50 rows.
#include <random>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kTables = 24;

std::string name(int cycle, int t) { return "DKD_" + std::to_string(cycle) + "_" + std::to_string(t); }

// The cycle's tables made, filled and checked (each its own 50 rows, found
// by key), then dropped; false after a failure.
bool make_and_drop(ZcConn *c, int cycle) {
  for (int t = 0; t < kTables; t++) {
    const std::string n = name(cycle, t);
    expect_ok(c, "CREATE TABLE " + n + " (K INT PRIMARY KEY, V VARCHAR(40))");
    expect_ok(c, "INSERT INTO " + n + " SELECT LEVEL, 'v' || LEVEL FROM DUAL CONNECT BY LEVEL <= 50");
  }
  expect_ok(c, "COMMIT");
  for (int t = 0; t < kTables; t++) {
    const std::string n = name(cycle, t);
    expect(scalar(c, "SELECT COUNT(*) || '/' || SUM(K) FROM " + n) == "50/1275", n + ": its own 50 rows");
    expect(scalar(c, "SELECT V FROM " + n + " WHERE K = 37") == "v37", n + ": the key finds its row");
  }
  for (int t = 0; t < kTables; t++) expect_ok(c, "DROP TABLE " + name(cycle, t));
  expect_ok(c, "COMMIT");
  return failures() == 0;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "drop_kill", &a)) return 2;
  constexpr int kCycles = 6;
  std::mt19937 rng(20270101);
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE DKD_KEEP (K INT PRIMARY KEY, V INT)");
    expect_ok(&c, "INSERT INTO DKD_KEEP SELECT LEVEL, LEVEL * 3 FROM DUAL CONNECT BY LEVEL <= 300");
    expect_ok(&c, "COMMIT");
    zc_close(&c);
  }
  for (int cycle = 0; cycle < kCycles && failures() == 0; cycle++) {
    const std::string tag = "cycle " + std::to_string(cycle);
    ZcConn c;
    if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) {
      fail(tag + ": the server took no connection");
      break;
    }
    const bool made = make_and_drop(&c, cycle);
    zc_close(&c);
    if (!made) break;
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail(tag + ": no server process id in the server's output");
      break;
    }
    if (!kill_and_wait(a, pid, tag)) break;
    if (cycle % 2 == 1) {
      const pid_t again = wait_server_pid(a, test_ms(60000) / 1000.0);
      if (again <= 0) {
        fail(tag + ": the restarted server printed no process id");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
      if (!kill_and_wait(a, again, tag + ", during the restart")) break;
    }
    if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) {
      fail(tag + ": the restarted server took no connection");
      break;
    }
    expect(scalar(&c, "SELECT COUNT(*) || '/' || SUM(V) FROM DKD_KEEP") == "300/135450", tag + ": the kept rows");
    expect(scalar(&c, "SELECT V FROM DKD_KEEP WHERE K = 211") == "633", tag + ": the kept key finds its row");
    expect_error(&c, "SELECT COUNT(*) FROM " + name(cycle, 0), "E5021");
    zc_close(&c);
  }
  return failures() ? 1 : 0;
}
