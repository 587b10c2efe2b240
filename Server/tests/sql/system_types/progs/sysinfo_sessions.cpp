// What a record file cannot show of the system information functions: a
// session's SQLCODE and SQLERRM tell its own last error, never another
// session's; a prepared statement of the session and clock functions gives
// fresh values at each run; TRANSACTION_TIMESTAMP keeps the transaction's
// begin (whole seconds) while STATEMENT_TIMESTAMP follows each statement.
#include <chrono>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// The values of the one row of sql, as text ({} after a reported failure).
std::vector<std::string> row_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty() || r.sets.back().rows.size() != 1) {
    fail(sql + ": not one row");
    return {};
  }
  const ZcResultSet &s = r.sets.back();
  std::vector<std::string> out;
  for (size_t i = 0; i < s.cols.size(); i++) out.push_back(zc_value_text(s.cols[i].type_id, s.rows[0][i]));
  return out;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(ms))); }

// The digits after the seconds' point of a time text such as
// "2026-12-28 14:53:17.000+08:00" ("" when none).
std::string fraction_of(const std::string &t) {
  const size_t space = t.find(' ');
  const size_t dot = space == std::string::npos ? space : t.find('.', space);
  if (dot == std::string::npos) return "";
  size_t end = dot + 1;
  while (end < t.size() && t[end] >= '0' && t[end] <= '9') end++;
  return t.substr(dot + 1, end - dot - 1);
}


}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "sysinfo_sessions", &a)) return 2;
  ZcConn con1, con2;
  if (!connect_retry(&con1, a, 60) || !connect_retry(&con2, a, 60)) return 1;

  // con1's failed INSERT is con1's alone (13001: unique constraint).
  expect_ok(&con1, "CREATE TABLE si_keys (id INT PRIMARY KEY)");
  expect_ok(&con1, "INSERT INTO si_keys VALUES (1)");
  expect_error(&con1, "INSERT INTO si_keys VALUES (1)", "[E13001");
  std::vector<std::string> r2 = row_of(&con2, "SELECT SQLCODE, SQLERRM IS NULL, SQLERRM(0) FROM DUAL");
  expect(r2 == std::vector<std::string>{"0", "true", "ERR-00000: "}, "con2 sees an error after con1's failure");
  std::vector<std::string> r1 = row_of(&con1, "SELECT SQLCODE, SQLERRM, SQLERRM(0) FROM DUAL");
  // (the message names the key after the table's text: " [NAME (ID)=(1)]")
  expect(r1.size() == 3 && r1[0] == "13001" && r1[1].rfind("违反唯一性约束 [", 0) == 0 &&
             r1[1].find(" (ID)=(1)]") != std::string::npos && r1[2] == "ERR-13001: " + r1[1],
         "con1 does not see its own error: " + (r1.size() == 3 ? r1[0] + " " + r1[1] + " " + r1[2] : std::string("?")));
  // A request that succeeded is the last outcome now.
  expect(scalar(&con1, "SELECT SQLCODE FROM DUAL") == "0", "a successful request kept the older error");

  // A prepared statement reads the session and the clock at each run.
  expect_ok(&con1, "PREPARE si_p AS SELECT CURRENT_TIMESTAMP, SQLCODE, SQLERRM(0), USERENV('SID') FROM DUAL");
  std::vector<std::string> p1 = row_of(&con1, "? si_p");
  pause_ms(50);
  expect_error(&con1, "SELECT USERENV('TERMINAL') FROM DUAL", "[E31223");
  std::vector<std::string> p2 = row_of(&con1, "? si_p");
  if (p1.size() == 4 && p2.size() == 4) {
    expect(p1[0] != p2[0], "the prepared CURRENT_TIMESTAMP repeats " + p1[0]);
    expect(p1[1] == "0" && p2[1] == "31223", "the prepared SQLCODE: " + p1[1] + ", " + p2[1]);
    expect(p2[2] == "ERR-31223: 无效的 USERENV 参数", "the prepared SQLERRM(0): " + p2[2]);
    expect(p1[3] == p2[3] && p1[3] == scalar(&con1, "SELECT USERENV('SESSIONID') FROM DUAL"),
           "the prepared USERENV('SID') is not the session's");
  }
  // The same statement text prepared in con2 gives con2's session.
  expect_ok(&con2, "PREPARE si_p AS SELECT USERENV('SID') FROM DUAL");
  expect(scalar(&con2, "? si_p") == scalar(&con2, "SELECT USERENV('SESSIONID') FROM DUAL") &&
             scalar(&con2, "? si_p") != (p2.size() == 4 ? p2[3] : ""),
         "con2's prepared USERENV('SID') is not con2's");

  // One transaction over two statements a second and more apart.
  expect_ok(&con1, "BEGIN");
  std::vector<std::string> t1 = row_of(&con1, "SELECT TRANSACTION_TIMESTAMP, STATEMENT_TIMESTAMP FROM DUAL");
  pause_ms(1300);
  std::vector<std::string> t2 = row_of(&con1, "SELECT TRANSACTION_TIMESTAMP, STATEMENT_TIMESTAMP FROM DUAL");
  expect_ok(&con1, "COMMIT");
  if (t1.size() == 2 && t2.size() == 2) {
    expect(t1[0] == t2[0], "TRANSACTION_TIMESTAMP moved: " + t1[0] + " / " + t2[0]);
    expect(t1[1] != t2[1], "STATEMENT_TIMESTAMP stood still: " + t1[1]);
    const std::string f = fraction_of(t1[0]);
    expect(!f.empty() && f.find_first_not_of('0') == std::string::npos,
           "TRANSACTION_TIMESTAMP has a sub-second part: " + t1[0]);
  }

  // ISDBA: SYSDBA, a plain user, then that user holding the administrator
  // role; the user's own names.
  expect(scalar(&con1, "SELECT USERENV('ISDBA') FROM DUAL") == "TRUE", "SYSDBA is no DBA");
  expect_ok(&con1, "CREATE USER SIU IDENTIFIED BY 'Sipw_1234ab'");
  // Every query reads DUAL, a table of SYSDBA's.
  expect_ok(&con1, "GRANT SELECT ON DUAL TO SIU");
  ZcConn plain;
  if (login_user(&plain, a, "SIU", "Sipw_1234ab")) {
    std::vector<std::string> u =
        row_of(&plain, "SELECT USERENV('ISDBA'), USERENV('CURRENT_USER'), CURRENT_USER, UID = 1 FROM DUAL");
    expect(u == std::vector<std::string>{"FALSE", "SIU", "SIU", "false"}, "the plain user's facts");
    zc_close(&plain);
  }
  expect_ok(&con1, "GRANT ROLE DB_ADMIN TO SIU");
  ZcConn admin;
  if (login_user(&admin, a, "SIU", "Sipw_1234ab")) {
    expect(scalar(&admin, "SELECT USERENV('ISDBA') FROM DUAL") == "TRUE", "a DB_ADMIN member is no DBA");
    zc_close(&admin);
  }
  zc_close(&con2);
  zc_close(&con1);
  return failures() == 0 ? 0 : 1;
}
