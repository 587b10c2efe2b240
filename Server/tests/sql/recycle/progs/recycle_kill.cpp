// The recycle bin across SIGKILL: a table dropped into the bin just before
// the kill comes back with its rows and index through FLASHBACK after the
// restart; a table purged just before the kill stays gone, bin row and
// all. The session's strict commit makes each acknowledged DDL durable, so
// whatever the kill interrupts lies after the reply. (This directory's
// server runs with enable_recycle on.)
#include <signal.h>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kRows = 200;

// Kills the server and waits for its restart; false after a reported
// failure.
bool kill_server(const Args &a, ZcConn *c) {
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id");
    return false;
  }
  kill(pid, SIGKILL);
  if (wait_exit(a, ends + 1, 60).empty()) {
    fail("the server did not end after SIGKILL");
    return false;
  }
  zc_close(c);
  return connect_retry(c, a, 180);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "recycle_kill", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "SET STRICT_COMMIT ON");
  expect_ok(&c, "CREATE TABLE RK_T (id INT PRIMARY KEY, v VARCHAR(20))");
  expect_ok(&c, "CREATE INDEX RK_V ON RK_T (v)");
  for (int i = 1; i <= kRows; i++)
    expect_ok(&c, "INSERT INTO RK_T VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
  expect_ok(&c, "DROP TABLE RK_T");
  if (!kill_server(a, &c)) return 1;

  // The drop survived: the name is free, the bin holds the table.
  expect_error(&c, "SELECT COUNT(*) FROM RK_T", "E5021");
  const std::string bin = scalar(&c, "SELECT RECYCLE_NAME FROM USER_RECYCLEBIN WHERE OBJECT_NAME = 'RK_T' AND OBJECT_TYPE = 5");
  expect(bin.rfind("BIN$", 0) == 0, "the dropped table has a bin row after the restart, got " + bin);
  expect(scalar(&c, "SELECT COUNT(*) FROM \"" + bin + "\"") == std::to_string(kRows), "the bin table reads its rows");
  expect_error(&c, "DELETE FROM \"" + bin + "\"", "E31318");
  expect_ok(&c, "FLASHBACK TABLE RK_T TO BEFORE DROP");
  expect(scalar(&c, "SELECT COUNT(*) FROM RK_T") == std::to_string(kRows), "FLASHBACK returns every row");
  expect(scalar(&c, "SELECT id FROM RK_T WHERE v = 'v77'") == "77", "the index finds a row after FLASHBACK");
  expect_error(&c, "INSERT INTO RK_T VALUES (5, 'again')", "违反唯一性约束");
  expect(scalar(&c, "SELECT COUNT(*) FROM USER_RECYCLEBIN WHERE OBJECT_NAME = 'RK_T'") == "0",
         "FLASHBACK empties the table's bin rows");

  // Purged, then killed: nothing of the table is left.
  expect_ok(&c, "DROP TABLE RK_T");
  const std::string bin2 = scalar(&c, "SELECT RECYCLE_NAME FROM USER_RECYCLEBIN WHERE OBJECT_NAME = 'RK_T' AND OBJECT_TYPE = 5");
  expect_ok(&c, "PURGE TABLE RK_T");
  if (!kill_server(a, &c)) return 1;
  expect(scalar(&c, "SELECT COUNT(*) FROM USER_RECYCLEBIN WHERE OBJECT_NAME IN ('RK_T', 'RK_V')") == "0",
         "PURGE's removal of the table's and its index's bin rows survives the kill");
  expect_error(&c, "SELECT COUNT(*) FROM \"" + bin2 + "\"", "E5021");
  expect_error(&c, "FLASHBACK TABLE RK_T TO BEFORE DROP", "E5021");
  // The name is free for a new table.
  expect_ok(&c, "CREATE TABLE RK_T (id INT)");
  expect(scalar(&c, "SELECT COUNT(*) FROM RK_T") == "0", "a new table of the name starts empty");
  expect_ok(&c, "DROP TABLE RK_T PURGE");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
