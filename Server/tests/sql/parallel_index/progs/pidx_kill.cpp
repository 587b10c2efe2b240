// A parallel index build across a kill -9 (run by zsql_e2e): a build of a
// 3,000,000-row table's index with PARALLEL 4, 4 is killed once the stores
// of its further lets appear, while its lets are being written. Once the server is
// back the index is either absent, and a new CREATE INDEX of the same name
// succeeds, or whole: valid, its key ranges counting every row. Either way,
// once it is dropped, the table's global stores are those from before the
// builds: no store of the killed build is left.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr long kRows = 3000000;

// v = 7k mod 1000 over k = 1 .. kRows: every value kRows / 1000 times.
void check_whole(ZcConn *c) {
  expect(scalar(c, "SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'KI_V'") == "1", "KI_V is not valid");
  expect(scalar(c, "SELECT /*+ INDEX(ki ki_v) */ COUNT(*) FROM ki WHERE v >= 0") == std::to_string(kRows),
         "KI_V does not count every row");
  expect(scalar(c, "SELECT /*+ INDEX(ki ki_v) */ COUNT(*) FROM ki WHERE v BETWEEN 100 AND 199") ==
             std::to_string(kRows / 10),
         "a range of KI_V does not count its rows");
  expect(scalar(c, "SELECT /*+ INDEX(ki ki_v) */ COUNT(*) FROM ki WHERE v = 999 AND k > 2999000") == "1",
         "the last key of KI_V is not found");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pidx_kill", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE TABLE ki (k BIGINT, v INT)");
  expect_ok(&c, "INSERT INTO ki VALUES (1, 7)");
  for (long have = 1; have < kRows;) {
    const long add = std::min(have, kRows - have);
    expect_ok(&c, "INSERT INTO ki SELECT k + " + std::to_string(have) + ", MOD(7 * (k + " + std::to_string(have) +
                      "), 1000) FROM ki WHERE k <= " + std::to_string(add));
    have += add;
  }
  expect(scalar(&c, "SELECT COUNT(*) FROM ki") == std::to_string(kRows), "the table does not hold its rows");
  const std::string before = scalar(&c, "SELECT COUNT(*) FROM SYS_GSTORES");
  if (failures() != 0) return 1;
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) return fail("no server process id in the server's output"), 1;
  std::atomic<bool> answered{false};
  std::thread builder([&] {
    ZcConn b;
    if (!connect_retry(&b, a, 60)) return;
    // The kill ends the statement with the connection.
    ZcReply r;
    if (zc_query(&b, "CREATE INDEX ki_v ON ki (v) PARALLEL 4, 4", &r)) answered = true;
    zc_close(&b);
  });
  // The build's first let is the index's own store; the stores of further
  // lets join SYS_GSTORES as they open: the build is writing lets. The kill
  // comes 0 to 200 ms later.
  const long base = std::atol(before.c_str());
  bool writing = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(120000));
  while (!writing && !answered && std::chrono::steady_clock::now() < end) {
    writing = std::atol(scalar(&c, "SELECT COUNT(*) FROM SYS_GSTORES").c_str()) > base + 1;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  expect(writing, "the build's further lets were never seen before it ended");
  std::mt19937 rng(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int after = static_cast<int>(rng() % 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(after));
  std::fprintf(stderr, "pidx_kill: killed %d ms after the lets were seen\n", after);
  kill(pid, SIGKILL);
  builder.join();
  zc_close(&c);
  const std::string st = wait_exit(a, ends + 1, 120);
  if (st != "signal 9") return fail("the server ended with \"" + st + "\", expected signal 9"), 1;
  if (!connect_retry(&c, a, 180)) return 1;

  const std::string have = scalar(&c, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'KI_V'");
  std::fprintf(stderr, "pidx_kill: after the restart the index is %s\n", have == "1" ? "whole" : "absent");
  if (have == "0") {
    expect_ok(&c, "CREATE INDEX ki_v ON ki (v) PARALLEL 4, 4");
  } else if (have != "1") {
    fail("SYS_INDEXES holds KI_V " + have + " times");
  }
  check_whole(&c);
  expect_ok(&c, "DROP INDEX ki.ki_v");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_GSTORES") == before,
         "global stores of the builds are left (before: " + before + ")");
  expect_ok(&c, "DROP TABLE ki");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
