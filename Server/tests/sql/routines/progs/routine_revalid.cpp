// A routine marked invalid by a change of a routine it calls is compiled
// again at its next open: when it compiles it runs and its VALID turns true
// (written by a task in a transaction of its own, so the program waits for
// it); when it does not, the call is refused (E8013) and VALID stays false.
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

std::string valid_of(ZcConn *c, const std::string &name) {
  return scalar(c, "SELECT VALID FROM SYS_PROCEDURES WHERE PROC_NAME = '" + name + "'");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "routine_revalid", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE FUNCTION rv_1(a INT) RETURN INT AS BEGIN RETURN a * 3; END;");
  expect_ok(&c, "CREATE FUNCTION rv_2(a INT) RETURN INT AS BEGIN RETURN rv_1(a) + 1; END;");
  expect(scalar(&c, "SELECT rv_2(2)") == "7", "rv_2(2) is not 7");

  // A signature rv_2's call does not fit: invalid, refused, still invalid.
  expect_ok(&c, "CREATE OR REPLACE FUNCTION rv_1(a INT, b INT) RETURN INT AS BEGIN RETURN a * b; END;");
  expect(valid_of(&c, "RV_2") == "false", "rv_2 is not invalid after rv_1 changed");
  expect_error(&c, "SELECT rv_2(1)", "E8013");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  expect(valid_of(&c, "RV_2") == "false", "rv_2 turned valid though it does not compile");

  // A signature it fits again: it runs and turns valid.
  expect_ok(&c, "CREATE OR REPLACE FUNCTION rv_1(a INT, b INT DEFAULT 0) RETURN INT AS BEGIN RETURN a * 3 + b; END;");
  expect(scalar(&c, "SELECT rv_2(1)") == "4", "rv_2(1) is not 4");
  expect(eventually([&] { return valid_of(&c, "RV_2") == "true"; }, 60000), "rv_2 did not turn valid");
  expect(scalar(&c, "SELECT rv_2(2)") == "7", "rv_2(2) is not 7 once valid");

  expect_ok(&c, "DROP FUNCTION rv_2");
  expect_ok(&c, "DROP FUNCTION rv_1");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
