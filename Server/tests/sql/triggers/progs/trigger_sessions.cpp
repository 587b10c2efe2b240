// Triggers and other sessions, run by zsql_e2e (which starts the server
// again after a kill):
// - while session 2 holds an uncommitted INSERT on the table, session 1's
//   CREATE TRIGGER waits about 2 s for the table, fails and creates
//   nothing;
// - once it is created, session 2's next INSERT (the table already cached
//   in its session's server) fires it;
// - a statement whose trigger wrote a row and that is cut by SIGKILL before
//   its commit leaves neither row; committed ones stay.
#include <unistd.h>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "trigger_sessions", &a)) return 2;
  ZcConn s1, s2;
  if (!connect_retry(&s1, a, 60) || !connect_retry(&s2, a, 60)) return 1;
  expect_ok(&s1, "CREATE TABLE TS_T (id INT PRIMARY KEY, v INT)");
  expect_ok(&s1, "CREATE TABLE TS_LG (ev VARCHAR(20))");
  expect_ok(&s2, "INSERT INTO TS_T VALUES (1, 1)");  // the table is cached and used by session 2

  expect_ok(&s2, "BEGIN");
  expect_ok(&s2, "INSERT INTO TS_T VALUES (2, 2)");
  const auto t0 = std::chrono::steady_clock::now();
  expect_error(&s1, "CREATE TRIGGER TS_TR AFTER INSERT ON TS_T FOR EACH ROW BEGIN INSERT INTO TS_LG VALUES ('r' || :NEW.id); END;",
               "[E");
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  expect(waited >= 1.5 && waited < test_ms(30000) / 1000.0,
         "CREATE TRIGGER against the busy table failed after " + std::to_string(waited) + " s, expected about 2 s");
  expect(scalar(&s1, "SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TS_TR'") == "0",
         "a failed CREATE TRIGGER left a SYS_TRIGGERS row");
  expect(scalar(&s1, "SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'TS_TR'") == "0",
         "a failed CREATE TRIGGER left a SYS_OBJECTS row");
  expect_ok(&s2, "COMMIT");

  expect_ok(&s1, "CREATE TRIGGER TS_TR AFTER INSERT ON TS_T FOR EACH ROW BEGIN INSERT INTO TS_LG VALUES ('r' || :NEW.id); END;");
  expect_ok(&s2, "INSERT INTO TS_T VALUES (3, 3)");
  expect(scalar(&s1, "SELECT COUNT(*) FROM TS_LG WHERE ev = 'r3'") == "1", "session 2's INSERT did not fire the new trigger");

  // A trigger's row of a statement that never commits is gone after a kill.
  expect_ok(&s2, "BEGIN");
  expect_ok(&s2, "INSERT INTO TS_T VALUES (4, 4)");
  zc_close(&s1);
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id in the server's output");
    return 1;
  }
  kill(pid, SIGKILL);
  const std::string st = wait_exit(a, ends + 1, test_ms(120000) / 1000.0);
  zc_close(&s2);
  expect(st == "signal 9", "the server ended with \"" + st + "\", expected signal 9");
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return 1;
  expect(scalar(&c, "SELECT COUNT(*) FROM TS_T") == "3", "rows of TS_T after the kill: expected ids 1 to 3");
  expect(scalar(&c, "SELECT COUNT(*) FROM TS_LG") == "1", "the trigger's rows after the kill: expected r3 only");
  expect_ok(&c, "INSERT INTO TS_T VALUES (5, 5)");
  expect(scalar(&c, "SELECT COUNT(*) FROM TS_LG WHERE ev = 'r5'") == "1", "the trigger does not fire after the restart");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
