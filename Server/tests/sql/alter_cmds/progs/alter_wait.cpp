// ALTER TABLE against a table another session's open transaction has read:
// run by zsql_e2e (arguments there).
//
// Session A begins a transaction and reads the table. Session B's ALTER
// TABLE ... WAIT 300 gives up with 874 ("资源忙(加锁超时)") no sooner than
// 300 ms later, and A's transaction is untouched; once A commits, the same
// ALTER succeeds and its change is visible to A.
#include <chrono>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "alter_wait", &a)) return 2;
  ZcConn ca, cb;
  if (!open_session(&ca, a) || !open_session(&cb, a)) return 1;
  expect_ok(&cb, "CREATE TABLE aw_t (id INT, v INT)");
  expect_ok(&cb, "INSERT INTO aw_t VALUES (1, 10), (2, 20)");

  expect_ok(&ca, "BEGIN");
  expect(scalar(&ca, "SELECT COUNT(*) FROM aw_t") == "2", "A reads both rows");

  auto t0 = std::chrono::steady_clock::now();
  expect_error(&cb, "ALTER TABLE aw_t DISABLE DELETE WAIT 300", "资源忙(加锁超时)");
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  expect(waited.count() >= 300, "ALTER gave up after " + std::to_string(waited.count()) + " ms, before its WAIT 300");
  expect(scalar(&cb, "SELECT ACL_MASK FROM SYS_TABLES WHERE TABLE_NAME = 'AW_T'") == "15",
         "the refused ALTER changed the mask");

  // A's transaction goes on as before.
  expect(scalar(&ca, "SELECT SUM(v) FROM aw_t") == "30", "A reads after the refused ALTER");
  expect_ok(&ca, "COMMIT");

  expect_ok(&cb, "ALTER TABLE aw_t DISABLE DELETE WAIT 300");
  expect(scalar(&ca, "SELECT ACL_MASK FROM SYS_TABLES WHERE TABLE_NAME = 'AW_T'") == "7",
         "the ALTER after A's commit cleared DELETE");
  zc_close(&ca);
  zc_close(&cb);
  return failures() == 0 ? 0 : 1;
}
