// End-to-end: label-security policies as the security officer SYSSSO and
// audit definitions and records as the auditor SYSAUDITOR, on a server
// started with enable_audit on (the directory's e2e_params); run by
// zsql_e2e after the directory's .test files.
//
// - Policy items apply in order and a failing item takes the whole
//   statement back; a policy on a table with rows keeps them, each with
//   the default label; a table under a policy is not queried yet (245).
// - AUDIT ALL ON an object records the kind's actions; masks that do not
//   fit the object are refused (861); BY checks the users (158) and
//   NOAUDIT may not name the auditor itself (168).
// - Audit records: U1's audited SELECT writes one row; a refused SELECT
//   audited on failure writes one that survives the statement's rollback,
//   and the statement text is stored with its secrets masked; audited
//   logins write a row each (ACTION 44), refused ones too; a statement
//   audit BY a user writes a row for each of its reads and inserts of any
//   table.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

bool login(ZcConn *c, const std::string &user, const std::string &password) {
  return login_user(c, g_args, user, password);
}

void expect_scalar(ZcConn *c, const std::string &sql, const std::string &want) {
  const std::string got = scalar(c, sql);
  expect(got == want, sql + ": expected " + want + ", got " + got);
}

void policies(ZcConn *dba, ZcConn *sso) {
  // Level numbers: 0 to 30000 (the grammar takes no negative one).
  expect_error(sso, "CREATE POLICY PX ADD LEVEL L1 AS 30001", "[E30859]");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_POLICIES WHERE POLICY_NAME = 'PX'", "0");
  expect_ok(sso, "CREATE POLICY P1 ADD LEVEL LOW AS 0, ADD LEVEL HIGH AS 30000, ADD CATEGORY C1");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_LEVELS l, SYS_POLICIES p WHERE l.PID = p.POLICY_ID AND "
                     "p.POLICY_NAME = 'P1'", "2");
  expect_error(sso, "CREATE POLICY P1", "[E30296]");
  expect_error(sso, "ALTER POLICY P1 ADD LEVEL LOW AS 5", "[E30298]");
  expect_error(sso, "ALTER POLICY P1 ADD LEVEL MID AS 0", "[E30863]");
  expect_error(sso, "ALTER POLICY P1 ADD CATEGORY C1", "[E30300]");
  expect_error(sso, "ALTER POLICY NOPE ADD CATEGORY C2", "[E30297]");

  // A user carrying the policy: a level drop fails and the level added by
  // the same statement goes with it.
  expect_ok(dba, "CREATE USER PU1 IDENTIFIED BY 'Ppw_1234ab'");
  expect_error(sso, "ALTER USER POLICY P1 ADD PU1 LEVEL NOPE", "[E30299]");
  expect_error(sso, "ALTER USER POLICY P1 ADD PU1 LEVEL LOW CATEGORY NOPE", "[E30351]");
  expect_ok(sso, "ALTER USER POLICY P1 ADD PU1 LEVEL HIGH CATEGORY C1");
  expect_scalar(dba, "SELECT ZLS_LID FROM SYS_USERS WHERE USER_NAME = 'PU1'", "30000");
  expect_error(sso, "ALTER POLICY P1 ADD LEVEL MID AS 100, DROP LEVEL LOW", "[E30302]");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_LEVELS WHERE NAME = 'MID'", "0");
  expect_error(sso, "ALTER POLICY P1 DROP CATEGORY C1", "[E30314]");
  expect_error(sso, "DROP POLICY P1", "[E30302]");
  expect_ok(sso, "ALTER USER POLICY P1 DROP PU1");
  expect_ok(sso, "ALTER POLICY P1 ADD LEVEL MID AS 100, DROP LEVEL LOW");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_LEVELS WHERE NAME IN ('MID', 'LOW')", "1");

  // A policy on a table with rows: the rows stay, each with the default
  // label; the table then answers no query until labels restrict rows.
  expect_ok(dba, "CREATE TABLE TP (A INT)");
  expect_ok(dba, "INSERT INTO TP VALUES (1), (2), (3)");
  expect_error(sso, "ALTER TABLE POLICY SYSDBA.TP ADD P1 COLUMN LAB LABEL 'NOPE'", "[E30299]");
  expect_error(sso, "ALTER TABLE POLICY SYSDBA.TP ADD P1 COLUMN A LABEL 'MID'", "[E30221]");
  expect_error(sso, "ALTER TABLE POLICY NOTAB ADD P1 COLUMN LAB LABEL 'MID'", "[E5021]");
  expect_ok(sso, "ALTER TABLE POLICY SYSDBA.TP ADD P1 COLUMN LAB LABEL 'MID:C1'");
  expect_error(sso, "ALTER TABLE POLICY SYSDBA.TP ADD P1 COLUMN LAB2 LABEL 'MID'", "[E31157]");
  expect_error(dba, "SELECT COUNT(*) FROM TP", "[E19067]");
  expect_error(sso, "DROP POLICY P1", "[E30302]");
  expect_error(dba, "DROP POLICY P1", "[E18012]");
  expect_error(sso, "DROP POLICY NOPE", "[E30297]");
  // A policy nobody carries goes with its levels and categories.
  expect_ok(sso, "CREATE POLICY P2 ADD LEVEL L2 AS 2, ADD CATEGORY C2");
  const std::string p2 = scalar(dba, "SELECT POLICY_ID FROM SYS_POLICIES WHERE POLICY_NAME = 'P2'");
  expect_ok(sso, "DROP POLICY P2");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_POLICIES WHERE POLICY_NAME = 'P2'", "0");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_LEVELS WHERE PID = " + p2, "0");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_CATEGORIES WHERE PID = " + p2, "0");
}

void audit_defs(ZcConn *dba, ZcConn *aud) {
  expect_ok(dba, "CREATE TABLE AT1 (A INT)");
  expect_ok(dba, "CREATE SEQUENCE AS1");
  expect_ok(dba, "CREATE INDEX AI1 ON AT1 (A)");
  expect_ok(aud, "AUDIT ALL ON SYSDBA.AT1");
  // Two bits per action: actions 16 to 19 under both modes.
  expect_scalar(dba, "SELECT AUDIT_MASK FROM SYS_AUDIT_DEFS WHERE OBJ_ID = (SELECT OBJ_ID FROM SYS_OBJECTS "
                     "WHERE OBJ_NAME = 'AT1')", std::to_string(0xFFull << 32));
  expect_ok(aud, "AUDIT ALL ON SYSDBA.AS1");
  expect_scalar(dba, "SELECT AUDIT_MASK FROM SYS_AUDIT_DEFS WHERE OBJ_ID = (SELECT OBJ_ID FROM SYS_OBJECTS "
                     "WHERE OBJ_NAME = 'AS1')", std::to_string((3ull << 34) | (3ull << 38)));
  expect_error(aud, "AUDIT EXECUTE ON SYSDBA.AT1", "[E30861]");
  expect_error(aud, "AUDIT ALL ON SYSDBA.AI1", "[E30861]");
  expect_error(aud, "AUDIT SELECT ON NOSCH.AT1", "[E30280]");
  expect_error(aud, "AUDIT SELECT ON SYSDBA.NOPE", "[E30438]");
  expect_error(aud, "AUDIT SELECT TABLE BY NOSUCH", "[E30158]");
  expect_ok(aud, "AUDIT SELECT TABLE BY SYSAUDITOR");
  expect_error(aud, "NOAUDIT SELECT TABLE BY SYSAUDITOR", "[E18012]");
  expect_ok(aud, "NOAUDIT ALL ON SYSDBA.AS1");
  expect_scalar(dba, "SELECT COUNT(*) FROM SYS_AUDIT_DEFS WHERE OBJ_ID = (SELECT OBJ_ID FROM SYS_OBJECTS "
                     "WHERE OBJ_NAME = 'AS1')", "0");
}

void audit_records(ZcConn *dba, ZcConn *aud) {
  expect_ok(dba, "CREATE USER AU1 IDENTIFIED BY 'Apw_1234ab'");
  expect_ok(dba, "CREATE TABLE AT2 (A INT PRIMARY KEY, B VARCHAR(20))");
  expect_ok(dba, "INSERT INTO AT2 VALUES (1, 'x')");
  expect_ok(dba, "GRANT SELECT ON AT2 TO AU1");
  expect_ok(aud, "AUDIT SELECT ON SYSDBA.AT2 WHENEVER SUCCESSFUL");
  expect_ok(dba, "CREATE TABLE AT3 (A INT)");
  expect_ok(aud, "AUDIT SELECT ON SYSDBA.AT3 WHENEVER NO SUCCESSFUL");
  ZcConn u1;
  if (!login(&u1, "AU1", "Apw_1234ab")) return;
  const std::string uid = scalar(dba, "SELECT USER_ID FROM SYS_USERS WHERE USER_NAME = 'AU1'");
  const std::string t2 = scalar(dba, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'AT2'");
  const std::string t3 = scalar(dba, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'AT3'");
  expect_scalar(&u1, "SELECT B FROM SYSDBA.AT2 WHERE A = 1", "x");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = " + uid + " AND OBJ_ID = " +
                         t2 + " AND ACTION = 19 AND SUCCESS", "1");
  // Refused (no grant): the failure row outlives the statement's rollback,
  // also inside the user's open transaction that is rolled back later.
  expect_ok(&u1, "BEGIN");
  expect_error(&u1, "SELECT A FROM SYSDBA.AT3 WHERE 'Secret_pw_1' IS NOT NULL", "[E18012]");
  expect_ok(&u1, "ROLLBACK");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = " + uid + " AND OBJ_ID = " +
                         t3 + " AND ACTION = 19 AND NOT SUCCESS", "1");
  // An audited success of the other table is not written on failure only.
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_ID = " + t3 + " AND SUCCESS", "0");
  // The record names a quoted name with its '.'.
  expect_ok(dba, "CREATE TABLE \"AT.4\" (A INT)");
  expect_ok(dba, "GRANT SELECT ON \"AT.4\" TO AU1");
  expect_ok(aud, "AUDIT SELECT ON SYSDBA.\"AT.4\"");
  expect_ok(&u1, "SELECT A FROM SYSDBA.\"AT.4\"");
  const std::string dotted = scalar(dba, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'AT.4'");
  expect_scalar(aud, "SELECT OBJ_NAME FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_ID = " + dotted + " AND SUCCESS",
                "AT.4");
  // The statement text as the logs mask it: a password never lands there.
  expect_ok(aud, "AUDIT USER");
  expect_ok(dba, "CREATE USER AU2 IDENTIFIED BY 'Hidden_pw_77'");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ACTION = 3", "1");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE SQL_TEXT LIKE '%Hidden_pw_77%'", "0");
  zc_close(&u1);
  // Logins: audited for AU1 only, a good and a wrong password.
  expect_ok(aud, "AUDIT LOGIN BY AU1");
  ZcConn again;
  if (login(&again, "AU1", "Apw_1234ab")) zc_close(&again);
  ZcLogin bad = login_of(g_args);
  bad.user = "AU1";
  bad.password = "Wrong_pw_1";
  bad.timeout_s = test_ms(60000) / 1000;
  ZcConn refused{};
  expect(!zc_connect(&refused, bad), "a wrong password logs in");
  zc_close(&refused);
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ACTION = 44 AND USER_ID = " + uid +
                         " AND SUCCESS", "1");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ACTION = 44 AND USER_ID = " + uid +
                         " AND NOT SUCCESS", "1");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ACTION = 44 AND USER_ID <> " + uid, "0");

  // Statement audits (no object): AU1's reads and inserts of any table are
  // written, another user's are not.
  expect_ok(dba, "CREATE TABLE AT4 (A INT)");
  expect_ok(dba, "GRANT SELECT, INSERT ON AT4 TO AU1");
  expect_ok(dba, "GRANT SELECT ON AT4 TO AU2");
  expect_ok(aud, "AUDIT SELECT TABLE, INSERT TABLE BY AU1");
  const std::string t4 = scalar(dba, "SELECT OBJ_ID FROM SYS_OBJECTS WHERE OBJ_NAME = 'AT4'");
  const std::string uid2 = scalar(dba, "SELECT USER_ID FROM SYS_USERS WHERE USER_NAME = 'AU2'");
  ZcConn s1, s2;
  if (!login(&s1, "AU1", "Apw_1234ab") || !login(&s2, "AU2", "Hidden_pw_77")) return;
  expect_ok(&s1, "INSERT INTO SYSDBA.AT4 VALUES (4)");
  expect_scalar(&s1, "SELECT A FROM SYSDBA.AT4", "4");
  expect_scalar(&s2, "SELECT A FROM SYSDBA.AT4", "4");
  for (const char *action : {"16", "19"})
    expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = " + uid + " AND OBJ_ID = " +
                           t4 + " AND ACTION = " + action + " AND SUCCESS", "1");
  expect_scalar(aud, "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = " + uid2 + " AND OBJ_ID = " + t4,
                "0");
  zc_close(&s1);
  zc_close(&s2);
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "policy_audit", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  expect_ok(&dba, "ALTER USER SYSSSO IDENTIFIED BY 'Sso_1234ab'");
  expect_ok(&dba, "ALTER USER SYSAUDITOR IDENTIFIED BY 'Aud_1234ab'");
  ZcConn sso, aud;
  if (login(&sso, "SYSSSO", "Sso_1234ab")) {
    policies(&dba, &sso);
    zc_close(&sso);
  }
  if (login(&aud, "SYSAUDITOR", "Aud_1234ab")) {
    audit_defs(&dba, &aud);
    audit_records(&dba, &aud);
    zc_close(&aud);
  }
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
