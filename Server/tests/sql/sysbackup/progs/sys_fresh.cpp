// RESTORE SYSTEM into a second, fresh home. Here a keyed and indexed table,
// a view, a sequence, a user with a grant and a procedure are made and an
// offline system backup taken; the file goes into the /BACKUP of a new
// home, where a second fixture (zsql_e2e) starts a server and runs this
// program again (SYS_FRESH_EXPECT names the checks): it restores the
// backup there, waits for the server's end with status 1 and its restart,
// and finds what this node held: the same sums, the index used, the view,
// the sequence after its drawn values, the procedure working, the user's
// login (and SYSDBA's password of this node) and the grant. Run by
// zsql_e2e (arguments there).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../progs/fresh_fixture.h"
#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr const char *kUserPw = "Fresh-sys-pw-41";

bool copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && static_cast<bool>(out);
}

bool has_message(const ZcReply &r, const std::string &m) {
  for (const std::string &x : r.messages)
    if (x == m) return true;
  return false;
}

// The checks: a statement and its one-value answer, one pair a line each,
// read here after the backup (so the sequence's value drawn here is the
// one the restored node draws first).
const char *const kChecks[] = {
    "SELECT COUNT(*) || '/' || SUM(A) || '/' || SUM(LENGTH(B)) FROM SF.T",
    "SELECT COUNT(*) FROM SF.T WHERE C = 300",
    "SELECT SUM(A) FROM SF.V",
    "SELECT LISTAGG(INDEX_NAME || ':' || VALID, ',') WITHIN GROUP (ORDER BY INDEX_NAME) FROM SYS_INDEXES WHERE "
    "INDEX_NAME LIKE 'SF%'",
    "SELECT SF.S.NEXTVAL FROM DUAL",
    "SELECT COUNT(*) FROM SYS_USERS WHERE USER_NAME = 'SFU'",
};

// Phase two, in the fresh home: restore, restart, compare.
int restore_here(Args &a, const std::string &expect_path, const std::string &source_pw) {
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const size_t ends = exit_count(a);
  ZcReply r;
  if (!ok(&c, "RESTORE SYSTEM FROM '/BACKUP/fresh_sys'", &r)) return 1;
  expect(has_message(r, "restore system success,system will be shutdown"), "the restore's message");
  zc_close(&c);
  expect(wait_exit(a, ends + 1, test_ms(120000) / 1000.0) == "exit 1", "the server ends with status 1");
  // From now on the node is the source's: its SYSDBA password too.
  a.password = source_pw;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  std::vector<std::string> l = lines_of(read_file(expect_path));
  for (size_t i = 0; i + 1 < l.size(); i += 2) {
    const std::string got = scalar(&c, l[i]);
    expect(got == l[i + 1], l[i] + ": " + got + ", the source gave " + l[i + 1]);
  }
  ok(&c, "CALL SF.P(7)");
  expect(scalar(&c, "SELECT SUM(N) FROM SF.L") == "507", "the procedure runs on the restored table");
  ZcConn u;
  if (login_user(&u, a, "SFU", kUserPw)) {
    expect(scalar(&u, "SELECT COUNT(*) FROM SF.T") == "500", "the grant lets the user read");
    expect_error(&u, "DELETE FROM SF.T", "E18012");
    zc_close(&u);
  } else {
    fail("the restored user cannot log in");
  }
  ok(&c, "INSERT INTO SF.T VALUES (1000, 'new', 1)");
  ok(&c, "COMMIT");
  expect(scalar(&c, "SELECT COUNT(*) FROM SF.T") == "501", "a new transaction commits after the restore");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "sys_fresh", &a)) return 2;
  const char *expect_env = std::getenv("SYS_FRESH_EXPECT");
  const char *pw_env = std::getenv("SYS_FRESH_SOURCE_PW");
  if (expect_env != nullptr && pw_env != nullptr) return restore_here(a, expect_env, pw_env);

  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE SCHEMA SF");
  ok(&c, "CREATE TABLE SF.T (A INT PRIMARY KEY, B VARCHAR(50), C INT)");
  ok(&c, "INSERT INTO SF.T SELECT LEVEL, 'row' || LEVEL, LEVEL * 3 FROM DUAL CONNECT BY LEVEL <= 500");
  ok(&c, "CREATE INDEX SF_C ON SF.T (C)");
  ok(&c, "CREATE VIEW SF.V AS SELECT A FROM SF.T WHERE A <= 10");
  ok(&c, "CREATE SEQUENCE SF.S START WITH 40");
  for (int i = 0; i < 3; i++) scalar(&c, "SELECT SF.S.NEXTVAL FROM DUAL");
  ok(&c, "CREATE TABLE SF.L (N INT)");
  ok(&c, "CREATE PROCEDURE SF.P (x INT) AS BEGIN INSERT INTO SF.L SELECT COUNT(*) + x FROM SF.T; END;");
  ok(&c, std::string("CREATE USER SFU IDENTIFIED BY '") + kUserPw + "'");
  ok(&c, "GRANT SELECT ON SF.T TO SFU");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/fresh_sys'");
  std::string checks;
  for (const char *q : kChecks) checks += std::string(q) + "\n" + scalar(&c, q) + "\n";
  zc_close(&c);

  const std::string dir = a.root + "/fresh";
  const std::string files = dir + "/files";
  mkdir(dir.c_str(), 0750);
  mkdir(files.c_str(), 0750);
  mkdir((files + "/BACKUP").c_str(), 0750);
  if (!copy_file(a.home + "/BACKUP/fresh_sys", files + "/BACKUP/fresh_sys")) {
    fail("cannot copy the backup");
    return 1;
  }
  const std::string expect_path = dir + "/checks.txt";
  {
    std::ofstream t(expect_path);
    t << checks;
  }
  setenv("SYS_FRESH_EXPECT", expect_path.c_str(), 1);
  setenv("SYS_FRESH_SOURCE_PW", a.password.c_str(), 1);
  const std::string exe = self_path();
  if (exe.empty()) {
    fail("cannot name this program");
    return 1;
  }
  const std::string log = dir + "/fixture.out";
  const int st = run_fresh_fixture(a, files, exe, log);
  if (st != 0) fail("the restore into a fresh home failed (status " + std::to_string(st) + "):\n" + read_file(log));
  return prog::failures() == 0 ? 0 : 1;
}
