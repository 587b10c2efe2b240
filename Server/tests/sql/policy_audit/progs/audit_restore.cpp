// The audit definitions of a restored database hold there at once: the
// auditor audits SELECT on a table of AR1; AR1 is backed up and restored
// into the empty AR2 (whose definitions were already looked up by the
// statements run there before); a SELECT of the restored table in AR2 is
// recorded. Run by zsql_e2e (arguments there).
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// The auditor's session in database db (each database has its own).
bool auditor_in(ZcConn *c, const Args &a, const std::string &db) {
  ZcLogin l = login_of(a);
  l.user = "SYSAUDITOR";
  l.password = "Aud_5678cd";
  l.database = db;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("auditor login to " + db + ": " + c->last_error);
  return false;
}

void expect_scalar(ZcConn *c, const std::string &sql, const std::string &want) {
  const std::string got = scalar(c, sql);
  expect(got == want, sql + ": expected " + want + ", got " + got);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "audit_restore", &a)) return 2;
  ZcConn dba;
  if (!open_session(&dba, a)) return 1;
  expect_ok(&dba, "CREATE DATABASE AR1 CHARACTER SET 'UTF8'");
  expect_ok(&dba, "CREATE DATABASE AR2 CHARACTER SET 'UTF8'");
  expect_ok(&dba, "USE AR1");
  expect_ok(&dba, "ALTER USER SYSAUDITOR IDENTIFIED BY 'Aud_5678cd'");
  expect_ok(&dba, "CREATE TABLE RT (A INT)");
  expect_ok(&dba, "INSERT INTO RT VALUES (1)");
  ZcConn aud;
  if (!auditor_in(&aud, a, "AR1")) return 1;
  expect_ok(&aud, "AUDIT SELECT ON SYSDBA.RT");
  expect_ok(&dba, "BACKUP DATABASE TO '/BACKUP/ar1'");
  expect_ok(&dba, "USE AR2");
  expect_ok(&dba, "CREATE TABLE X (A INT)");
  expect_scalar(&dba, "SELECT COUNT(*) FROM X", "0");
  expect_ok(&dba, "DROP TABLE X");
  expect_ok(&dba, "RESTORE DATABASE AR2 FROM '/BACKUP/ar1'");
  expect_scalar(&dba, "SELECT A FROM RT", "1");
  zc_close(&aud);
  expect_ok(&dba, "ALTER USER SYSAUDITOR IDENTIFIED BY 'Aud_5678cd'");
  if (!auditor_in(&aud, a, "AR2")) return 1;
  expect_scalar(&aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME = 'RT' AND ACTION = 19", "1");
  zc_close(&aud);
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
