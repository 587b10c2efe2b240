// End-to-end login refusals and the forbidden-address cache: a wrong
// password and a built-in user without a password are both refused with
// "Illegal user.", and each refusal counts against the client's address in
// SYS_FORBIDDEN_IPS. Two refusals stay below conn_fail_cnt (3), so the
// address is not forbidden and the programs after this one still log in.
#include <string>

#include "prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "login_refusals", &a)) return 2;
  struct {
    const char *user;
    std::string password;
    const char *why;
  } refused[] = {
      {"SYSDBA", a.password + "x", "a wrong password"},
      {"SYSSSO", a.password, "SYSSSO has no password"},
  };
  for (auto &r : refused) {
    ZcLogin l = login_of(a);
    l.user = r.user;
    l.password = r.password;
    ZcConn c;
    bool ok = zc_connect(&c, l);
    expect(!ok, std::string(r.why) + ": the login was let in");
    if (!ok) expect(c.last_error.find("Illegal user.") != std::string::npos, std::string(r.why) + ": " + c.last_error);
    zc_close(&c);
  }
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  ZcReply r;
  if (run(&c, "SELECT CURR_FAILED_CNT, IS_FORBIDDEN FROM SYS_FORBIDDEN_IPS WHERE FORBIDDEN_IP = '127.0.0.1'", &r)) {
    bool one = !r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 1;
    expect(one, "one row for 127.0.0.1: " + r.error);
    if (one) {
      auto &row = r.sets[0].rows[0];
      long n = std::atol(zc_value_text(r.sets[0].cols[0].type_id, row[0]).c_str());
      expect(n >= 2, "at least the two refusals counted, got " + std::to_string(n));
      expect(zc_value_text(r.sets[0].cols[1].type_id, row[1]) == "false", "the address is not forbidden");
    }
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
