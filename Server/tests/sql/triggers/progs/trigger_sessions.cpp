// Triggers and other sessions, run by zsql_e2e (which starts the server
// again after a kill):
// - while session 2 holds an uncommitted INSERT on the table, session 1's
//   CREATE TRIGGER waits about 2 s for the table, fails and creates
//   nothing;
// - once it is created, session 2's next INSERT (the table already cached
//   in its session's server) fires it;
// - CREATE TRIGGER IF NOT EXISTS of an existing name and DROP TRIGGER IF
//   EXISTS of an unknown one succeed with their notice (203, 204) and
//   change nothing;
// - a statement whose trigger wrote a row and that is cut by SIGKILL before
//   its commit leaves neither row; committed ones stay.
#include <unistd.h>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// The statement succeeds and its reply carries a notice containing text.
void expect_notice(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  const bool sent = zc_query(c, sql, &r);
  std::string notes;
  for (const std::string &w : r.warnings) notes += w + "\n";
  for (const std::string &m : r.messages) notes += m + "\n";
  expect(sent && !r.failed, sql + ": expected success, got " + r.error);
  expect(notes.find(text) != std::string::npos,
         sql + ": expected a notice with \"" + text + "\", got \"" + notes + "\"");
}

}  // namespace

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

  const std::string id = scalar(&s1, "SELECT TRIG_ID FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TS_TR'");
  expect_notice(&s1, "CREATE TRIGGER IF NOT EXISTS TS_TR AFTER DELETE ON TS_T BEGIN NULL; END;",
                "触发器TS_TR已存在");
  expect(scalar(&s1, "SELECT TRIG_ID || ':' || TRIG_EVENT FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TS_TR'") == id + ":1",
         "CREATE TRIGGER IF NOT EXISTS changed the existing trigger");
  expect_notice(&s1, "DROP TRIGGER IF EXISTS TS_NOSUCH", "触发器TS_NOSUCH不存在");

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
