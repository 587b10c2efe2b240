// End-to-end login refusals and the failed-login cache: a wrong password
// and a built-in user without a password are both refused with "Illegal
// user.", and each refusal counts in SYS_FORBIDDEN_IPS against the user
// name and the client's address together. conn_fail_cnt (3) failures of one
// user from one address bar that user there (even with the right password)
// and no one else: failures of an unknown user bar nobody real, and
// SYSDBA's correct login from this host always gets through, so the
// programs after this one still log in.
#include <string>

#include "prog_util.h"

using namespace prog;

namespace {

// Logs in as user with password; whether it was let in. A refusal must
// say "Illegal user.".
bool try_login(const Args &a, const std::string &user, const std::string &password, const std::string &why) {
  ZcLogin l = login_of(a);
  l.user = user;
  l.password = password;
  ZcConn c;
  const bool in = zc_connect(&c, l);
  if (!in) expect(c.last_error.find("Illegal user.") != std::string::npos, why + ": " + c.last_error);
  zc_close(&c);
  return in;
}

// The failures counted for 127.0.0.1 (all user names) and how many of its
// entries are barred, as "failures/barred".
std::string local_counts(ZcConn *c) {
  return scalar(c, "SELECT SUM(CURR_FAILED_CNT) || '/' || SUM(CASE WHEN IS_FORBIDDEN THEN 1 ELSE 0 END) "
                   "FROM SYS_FORBIDDEN_IPS WHERE FORBIDDEN_IP = '127.0.0.1'");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "login_refusals", &a)) return 2;
  expect(!try_login(a, "SYSDBA", a.password + "x", "a wrong password"), "a wrong password: the login was let in");
  expect(!try_login(a, "SYSSSO", a.password, "SYSSSO has no password"), "SYSSSO has no password: let in");
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  expect(local_counts(&c) == "2/0", "two refusals counted, none barred: " + local_counts(&c));
  expect_ok(&c, "CREATE USER LR_U IDENTIFIED BY 'Lr_pw_12345'");

  // Three failures of an unknown user bar that name only.
  for (int i = 0; i < 3; i++) expect(!try_login(a, "LR_NOBODY", "Lr_pw_12345", "an unknown user"), "unknown user let in");
  expect(try_login(a, "LR_U", "Lr_pw_12345", "LR_U after an unknown user's failures"),
         "LR_U refused after three failures of an unknown user from its address");
  expect(try_login(a, "SYSDBA", a.password, "SYSDBA after an unknown user's failures"),
         "SYSDBA refused after three failures of an unknown user from its address");

  // Three wrong passwords of LR_U bar LR_U, the right password included.
  for (int i = 0; i < 3; i++) expect(!try_login(a, "LR_U", "Lr_pw_1234x", "LR_U, a wrong password"), "LR_U let in");
  expect(!try_login(a, "lr_u", "Lr_pw_12345", "LR_U barred"), "LR_U let in after three failures");
  expect(local_counts(&c) == "8/2", "failures and barred entries: " + local_counts(&c));

  // SYSDBA from this host: barred by its own failures, yet its correct
  // login gets through.
  for (int i = 0; i < 3; i++) expect(!try_login(a, "SYSDBA", a.password + "y", "SYSDBA, a wrong password"), "let in");
  expect(try_login(a, "SYSDBA", a.password, "SYSDBA from this host"), "SYSDBA's correct local login refused");
  expect(local_counts(&c) == "11/3", "failures and barred entries: " + local_counts(&c));
  expect_ok(&c, "DROP USER LR_U");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
