// End-to-end: the separation of duties in GRANT and REVOKE, with the
// security officer SYSSSO logged in itself once SYSDBA set its password;
// run by zsql_e2e (arguments there) after the directory's .test files.
//
// - Only the security officer hands out and takes back SSO; with it a
//   user may not also hold the administrator's privileges (913), nor the
//   other way round.
// - The officer's exemption from the grant privilege covers only
//   statements whose every item carries its bit (168 for SSO together with
//   CREATE TABLE); the auditor's bit is the auditor's (503).
// - SYS_ENCRYPTORS answers the officer only: the administrator gets 168,
//   also for a view over it.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

void expect_error(ZcConn *c, const std::string &sql, const std::string &code) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  expect(r.failed && r.error.find(code) != std::string::npos,
         sql + ": expected " + code + ", got " + (r.failed ? r.error : "success"));
}

bool login(ZcConn *c, const std::string &user, const std::string &password) {
  return login_user(c, g_args, user, password);
}

// The encryptors' keys are the security officer's: SYS_ENCRYPTORS answers
// the officer (as SHOW ENCRYPTORS does) and refuses the administrator and
// an ordinary user granted SELECT on it.
void encryptor_keys(ZcConn *dba, ZcConn *sso) {
  expect_ok(sso, "CREATE ENCRYPTOR 'DU_ENC' BY 'Enc_key_1234'");
  expect(scalar(sso, "SELECT COUNT(*) FROM SYS_ENCRYPTORS WHERE NAME = 'DU_ENC'") == "1",
         "the security officer reads SYS_ENCRYPTORS");
  expect_error(dba, "SELECT COUNT(*) FROM SYS_ENCRYPTORS", "[E18012]");
  expect_error(dba, "SELECT NAME FROM SYS_ENCRYPTORS", "[E18012]");
  expect_error(dba, "SHOW ENCRYPTORS", "[E18012]");
  // A view of the administrator over it does not hand the rows on.
  expect_error(dba, "CREATE VIEW DU_ENC_V AS SELECT NAME FROM SYS_ENCRYPTORS", "[E18012]");
}

void duties(ZcConn *dba) {
  expect_ok(dba, "CREATE USER DU1 IDENTIFIED BY 'Dpw_1234ab'");
  expect_ok(dba, "CREATE USER DU2 IDENTIFIED BY 'Dpw_2234ab'");
  expect_error(dba, "GRANT SSO TO DU1", "[E30502]");
  expect_ok(dba, "ALTER USER SYSSSO IDENTIFIED BY 'Sso_1234ab'");
  ZcConn sso;
  if (!login(&sso, "SYSSSO", "Sso_1234ab")) return;

  expect_ok(&sso, "GRANT SSO TO DU1");
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_ACLS a, SYS_USERS u WHERE u.USER_NAME = 'DU1' AND "
                     "a.GRANTEE_ID = u.USER_ID AND a.AUTHORITY = 1073741824 AND a.OBJECT_ID = 0") == "1",
         "DU1 holds the SSO bit at object 0");
  expect_error(dba, "GRANT DBA TO DU1", "[E30913]");
  expect_error(&sso, "GRANT AUDITOR TO DU2", "[E30503]");
  expect_error(&sso, "GRANT SSO, CREATE TABLE TO DU2", "[E18012]");
  expect_error(dba, "REVOKE SSO FROM DU1", "[E30507]");
  expect_ok(&sso, "REVOKE SSO FROM DU1");
  expect_ok(dba, "GRANT DBA TO DU1");
  expect_error(&sso, "GRANT SSO TO DU1", "[E30913]");
  expect_ok(dba, "REVOKE DBA FROM DU1");
  expect_ok(&sso, "GRANT SSO TO DU1");
  encryptor_keys(dba, &sso);
  zc_close(&sso);
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "grant_duties", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  duties(&dba);
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
