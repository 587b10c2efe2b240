// A catalog row written by a package call inside a reading command (a PL
// assignment) under STRICT_COMMIT ON is on disk once the call is
// acknowledged: each cycle adds one row-level policy as the last statement
// before SIGKILL, and after the restart every acknowledged policy is there.
// Run by zsql_e2e, which starts the server again after each kill; several
// cycles, so that a loss that depends on the moment of the kill shows.
#include <unistd.h>

#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kCycles = 3;

std::string policy_count(ZcConn *c) {
  return scalar(c, "SELECT COUNT(*) FROM SYS_VPD_POLICIES WHERE POLICY_NAME LIKE 'RWK%'");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "reading_write_kill", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE SCHEMA RWK");
    expect_ok(&c, "CREATE TABLE RWK.T (ID INT)");
    expect_ok(&c, "CREATE OR REPLACE FUNCTION RWK.PF RETURN VARCHAR AS BEGIN RETURN 'ID > 1'; END;");
    zc_close(&c);
  }
  for (int cycle = 1; cycle <= kCycles && failures() == 0; cycle++) {
    ZcConn c;
    if (!connect_retry(&c, a, 180)) return 1;
    expect_ok(&c, "SET STRICT_COMMIT ON");
    const std::string call = "DECLARE b BOOLEAN; BEGIN b := ZP_POLICY.ADD_POLICY('RWK', 'T', 'RWK" +
                             std::to_string(cycle) + "', 'RWK', 'PF', 'SELECT'); END;";
    expect_ok(&c, call);
    // Killed at once after the acknowledgement.
    const size_t ends = exit_count(a);
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail("no server process id in the server's output");
      break;
    }
    kill(pid, SIGKILL);
    zc_close(&c);
    const std::string st = wait_exit(a, ends + 1, 120);
    if (st != "signal 9") {
      fail("the server ended with \"" + st + "\", expected signal 9");
      break;
    }
    ZcConn v;
    if (!connect_retry(&v, a, 180)) return 1;
    const std::string n = policy_count(&v);
    expect(n == std::to_string(cycle), "cycle " + std::to_string(cycle) + ": " + n + " acknowledged policies after the restart");
    zc_close(&v);
  }
  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
