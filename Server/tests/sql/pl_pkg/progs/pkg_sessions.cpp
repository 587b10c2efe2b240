// Package state per session: pk.next() increments the package variable x
// (INT := 0); each session has its own x (con1 thrice gives 1, 2, 3 while
// con2 starts at 1), and a new body or ALTER PACKAGE ... RECOMPILE drops every
// session's state, so con1 starts again at 1. A session that ends gives its
// state back: a new session starts at 1 too. A package's cursor is the
// session's as well: open in one session, not in another, and closed when
// a new body drops the states.
#include <string>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;

void expect_next(ZcConn *c, const char *who, const std::string &want) {
  const std::string got = prog::scalar(c, "SELECT pk.next()");
  expect(got == want, std::string(who) + ": pk.next() gave " + got + ", expected " + want);
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "pkg_sessions", &a)) return 2;
  ZcConn c1, c2;
  if (!prog::connect_retry(&c1, a, 60) || !prog::connect_retry(&c2, a, 60)) return 1;
  prog::expect_ok(&c1, "CREATE OR REPLACE PACKAGE pk IS x INT := 0; FUNCTION next RETURN INT; END;");
  const std::string body =
      "CREATE OR REPLACE PACKAGE BODY pk IS FUNCTION next RETURN INT IS BEGIN x := x + 1; RETURN x; END; END;";
  prog::expect_ok(&c1, body);

  expect_next(&c1, "con1", "1");
  expect_next(&c1, "con1", "2");
  expect_next(&c1, "con1", "3");
  expect_next(&c2, "con2", "1");
  expect_next(&c1, "con1", "4");

  // A new body: every session starts again.
  prog::expect_ok(&c2, body);
  expect_next(&c1, "con1 after OR REPLACE BODY", "1");
  expect_next(&c2, "con2 after OR REPLACE BODY", "1");

  // ALTER PACKAGE ... RECOMPILE does the same.
  expect_next(&c1, "con1", "2");
  prog::expect_ok(&c2, "ALTER PACKAGE pk RECOMPILE");
  expect_next(&c1, "con1 after RECOMPILE", "1");

  // A new specification does the same.
  prog::expect_ok(&c2, "CREATE OR REPLACE PACKAGE pk IS x INT := 100; FUNCTION next RETURN INT; END;");
  expect_next(&c1, "con1 after OR REPLACE PACKAGE", "101");

  // A session's end gives its state back; a new one starts afresh.
  zc_close(&c2);
  ZcConn c3;
  if (!prog::connect_retry(&c3, a, 60)) return 1;
  expect_next(&c3, "con3", "101");
  expect_next(&c1, "con1", "102");

  prog::expect_ok(&c1, "CREATE TABLE pks_t (a INT)");
  prog::expect_ok(&c1, "INSERT INTO pks_t VALUES (1), (2), (3)");
  prog::expect_ok(&c1, "CREATE OR REPLACE PACKAGE pkc IS CURSOR c IS SELECT a FROM pks_t ORDER BY a; "
                       "PROCEDURE op; FUNCTION nx RETURN INT; END;");
  const std::string cbody =
      "CREATE OR REPLACE PACKAGE BODY pkc IS PROCEDURE op IS BEGIN OPEN c; END; "
      "FUNCTION nx RETURN INT IS v INT; BEGIN IF NOT c%ISOPEN THEN RETURN 0; END IF; "
      "FETCH c INTO v; IF c%NOTFOUND THEN RETURN -1; END IF; RETURN v; END; END;";
  prog::expect_ok(&c1, cbody);
  prog::expect_ok(&c1, "CALL pkc.op()");
  auto nx = [](ZcConn *c, const char *who, const std::string &want) {
    const std::string got = prog::scalar(c, "SELECT pkc.nx()");
    expect(got == want, std::string(who) + ": pkc.nx() gave " + got + ", expected " + want);
  };
  nx(&c1, "con1", "1");
  nx(&c3, "con3 (cursor not opened there)", "0");
  nx(&c1, "con1", "2");
  prog::expect_ok(&c3, cbody);
  nx(&c1, "con1 after a new body", "0");
  zc_close(&c3);
  zc_close(&c1);
  return prog::failures() == 0 ? 0 : 1;
}
