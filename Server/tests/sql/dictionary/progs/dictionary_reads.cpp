// End-to-end: what a user without any grant reads of the dictionary; run by
// zsql_e2e (arguments there).
//
// - DUAL answers every user: SELECT without FROM, SELECT ... FROM DUAL in
//   either letter case, and a prepared statement over it.
// - Every built-in view (SYS_SYSTEM_VIEWS) answers both the administrator
//   and the new user; the session views show the new user its own sessions
//   only, the administrator all of them.
// - USER_TABLES shows each user its own tables; the system tables stay
//   closed to a user without a grant.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

const char kUser[] = "DICT_U1";
const char kPassword[] = "Dict_pw_1234";

std::vector<std::string> column_of(ZcConn *c, const std::string &sql) {
  std::vector<std::string> out;
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return out;
  for (const auto &row : r.sets.back().rows) out.push_back(zc_value_text(r.sets.back().cols[0].type_id, row[0]));
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "dictionary_reads", &a)) return 2;
  ZcConn dba;
  if (!connect_retry(&dba, a, test_ms(60000) / 1000.0)) return 1;
  expect_ok(&dba, std::string("CREATE USER ") + kUser + " IDENTIFIED BY '" + kPassword + "'");
  expect_ok(&dba, std::string("GRANT CREATE TABLE TO ") + kUser);
  expect_ok(&dba, "CREATE TABLE dict_dba_t (k INT)");
  ZcConn u;
  if (!login_user(&u, a, kUser, kPassword)) return 1;

  expect(scalar(&u, "SELECT 1") == "1", "SELECT without FROM");
  expect(scalar(&u, "SELECT ID FROM DUAL") == "1", "SELECT FROM DUAL");
  expect(scalar(&u, "select 2 from dual") == "2", "select from dual");
  expect_ok(&u, "PREPARE dict_p AS SELECT 3 FROM DUAL");
  expect(scalar(&u, "? dict_p") == "3", "a prepared SELECT over DUAL");
  // Nothing else of the system tables is open without a grant.
  expect_error(&u, "SELECT COUNT(*) FROM SYS_USERS", "[E18012]");
  expect_error(&u, "SELECT COUNT(*) FROM SYS_SESSIONS", "[E18012]");

  const std::vector<std::string> views = column_of(&dba, "SELECT VIEW_NAME FROM SYS_SYSTEM_VIEWS ORDER BY 1");
  expect(views.size() == 109, "the built-in views: " + std::to_string(views.size()));
  for (const std::string &v : views) {
    ZcReply r;
    for (ZcConn *c : {&dba, &u})
      expect(run(c, "SELECT COUNT(*) FROM " + v, &r) && !r.failed,
             v + " as " + (c == &dba ? "SYSDBA" : kUser) + ": " + r.error);
  }

  // The user's own tables, and its own sessions only.
  expect_ok(&u, "CREATE TABLE dict_u_t (k INT)");
  expect(column_of(&u, "SELECT TABLE_NAME FROM USER_TABLES") == std::vector<std::string>{"DICT_U_T"},
         "USER_TABLES shows the user's own tables");
  expect(scalar(&dba, "SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME = 'DICT_U_T'") == "0",
         "USER_TABLES of SYSDBA leaves out the user's table");
  const std::string uid = scalar(&u, "SELECT CURRENT_USERID");
  expect(scalar(&u, "SELECT COUNT(*) FROM USER_SESSIONS") == "1", "USER_SESSIONS shows the user's session");
  expect(scalar(&u, "SELECT COUNT(*) FROM DBA_SESSIONS WHERE USER_ID <> " + uid) == "0",
         "a plain user sees no other user's session");
  expect(scalar(&dba, "SELECT COUNT(*) FROM DBA_SESSIONS WHERE USER_ID = " + uid) == "1",
         "the administrator sees the user's session");
  zc_close(&u);
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
