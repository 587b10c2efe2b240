// kill -9 of the server right after the reply of CREATE FUNCTION, of
// CREATE OR REPLACE FUNCTION and of DROP FUNCTION: after each restart the
// routine is as the statement replied (created, replaced, gone), its
// SYS_PROCEDURES and SYS_OBJECTS rows are there both or neither, and a
// call runs the replied definition.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

// Runs sql to its reply in a session of its own, then kills the server and
// waits for the fixture to see the end.
bool run_then_kill(const Args &a, const std::string &sql) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return false;
  const pid_t pid = wait_server_pid(a, 10);
  if (pid <= 0) {
    fail(sql + ": no server process");
    return false;
  }
  expect_ok(&c, "SET STRICT_COMMIT ON");
  ZcReply r;
  if (!run(&c, sql, &r)) return false;
  if (r.failed) {
    fail(sql + ": " + r.error);
    return false;
  }
  const size_t ends = exit_count(a);
  kill(pid, SIGKILL);
  zc_close(&c);
  const std::string st = wait_exit(a, ends + 1, test_ms(120000) / 1000.0);
  if (st != "signal 9") {
    fail(sql + ": the server ended with \"" + st + "\", expected signal 9");
    return false;
  }
  return true;
}

// After the restart: both catalog rows present (want_rows) or both gone,
// and RK_F(1) gives want_value (or fails when the routine is gone).
void check(const Args &a, const std::string &what, bool want_rows, const std::string &want_value) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return;
  const std::string n = want_rows ? "1" : "0";
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_PROCEDURES WHERE PROC_NAME = 'RK_F'") == n,
         what + ": SYS_PROCEDURES rows are not " + n);
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_TYPE = 7 AND OBJ_NAME = 'RK_F'") == n,
         what + ": SYS_OBJECTS rows are not " + n);
  if (want_rows)
    expect(scalar(&c, "SELECT rk_f(1)") == want_value, what + ": rk_f(1) is not " + want_value);
  else
    expect_error(&c, "SELECT rk_f(1)", "E30624");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "routine_kill", &a)) return 2;
  if (run_then_kill(a, "CREATE FUNCTION rk_f(a INT) RETURN INT AS BEGIN RETURN a + 1; END;"))
    check(a, "after CREATE", true, "2");
  if (run_then_kill(a, "CREATE OR REPLACE FUNCTION rk_f(a INT) RETURN INT AS BEGIN RETURN a + 2; END;"))
    check(a, "after OR REPLACE", true, "3");
  if (run_then_kill(a, "DROP FUNCTION rk_f")) check(a, "after DROP", false, "");
  return failures() == 0 ? 0 : 1;
}
