// End-to-end: what CREATE/ALTER USER, GRANT ROLE and DROP SESSION mean for
// real logins; run by zsql_e2e (arguments there). The directory's server
// allows many failed logins (e2e_params), since several are refused here on
// purpose, and logs commands and DDL.
//
// - Logins refused from 127.0.0.1: a locked account, a validity that ended,
//   trusted addresses that leave the client out, a second session past
//   QUOTA 1 ON SESSION (allowed again once the first ends, also across a
//   rename of the user); an old password.
// - A user changes its own password and LOGIN alias without privilege, not
//   its own quotas or lock (168).
// - The security officer, once SYSDBA set its password, grants
//   DB_POLICY_OPER; the duties then exclude each other (914), and built-in
//   users keep their roles (388).
// - DROP and ABORT SESSION: refused to an ordinary user (168); the
//   caller's own id and an unknown id do nothing; SYSDBA ends another
//   session. DROP USER of a user still
//   logged in is 1263, and works once the session is gone.
// - A new password that breaks the rules is refused and the old one stays;
//   the weak-password list beside the program (byte-order mark, CRLF lines,
//   letter case ignored), switched off, and unreadable.
// - Passwords of CREATE and ALTER USER never reach COMMAND.LOG or
//   SYS_SESSIONS.SQL.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

bool login(ZcConn *c, const std::string &user, const std::string &password, std::string *why = nullptr) {
  ZcLogin l = login_of(g_args);
  l.user = user;
  l.password = password;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  bool ok = zc_connect(c, l);
  if (why != nullptr) *why = c->last_error;
  if (!ok) zc_close(c);
  return ok;
}

void expect_login(const std::string &user, const std::string &password, bool want, const std::string &what) {
  ZcConn c;
  std::string why;
  const bool ok = login(&c, user, password, &why);
  expect(ok == want, what + (want ? ": refused: " + why : ": let in"));
  if (ok) zc_close(&c);
}

// Runs sql expecting an error whose text holds code ("[E18012]" ...).
void expect_error(ZcConn *c, const std::string &sql, const std::string &code) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  expect(r.failed && r.error.find(code) != std::string::npos,
         sql + ": expected " + code + ", got " + (r.failed ? r.error : "success"));
}

// The id of the session whose prepared statements (SYS_SESSIONS.SQL) name
// mark, or of the one session of user mark.
std::string session_id_of(ZcConn *c, const std::string &mark) {
  return scalar(c, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE UPPER(SQL) LIKE '%" + mark + "%' OR USER_NAME = '" +
                       mark + "'");
}

void refused_logins(ZcConn *dba) {
  expect_ok(dba, "CREATE USER LK1 IDENTIFIED BY 'Lpw_1234ab' ACCOUNT LOCK");
  expect_ok(dba, "CREATE USER LV1 IDENTIFIED BY 'Lpw_1234ab' VALID UNTIL '2001-01-01 00:00:00'");
  expect_ok(dba, "CREATE USER LT1 IDENTIFIED BY 'Lpw_1234ab' '10.0.0.1'");
  expect_ok(dba, "CREATE USER LT2 IDENTIFIED BY 'Lpw_1234ab' '10.0.0.1,127.0.0.1-127.0.0.2'");
  expect_login("LK1", "Lpw_1234ab", false, "a locked account");
  expect_login("LV1", "Lpw_1234ab", false, "a validity that ended in 2001");
  expect_login("LT1", "Lpw_1234ab", false, "trusted address 10.0.0.1 only");
  expect_login("LT2", "Lpw_1234ab", true, "127.0.0.1 inside the trusted ranges");
  // Unlocked, the same account logs in.
  expect_ok(dba, "ALTER USER LK1 ACCOUNT UNLOCK");
  expect_login("LK1", "Lpw_1234ab", true, "the unlocked account");

  expect_ok(dba, "CREATE USER LQ1 IDENTIFIED BY 'Lpw_1234ab' QUOTA 1 ON SESSION");
  ZcConn first;
  if (!login(&first, "LQ1", "Lpw_1234ab")) {
    fail("LQ1's first session refused");
    return;
  }
  expect_login("LQ1", "Lpw_1234ab", false, "a second session past QUOTA 1 ON SESSION");
  zc_close(&first);
  // The server counts the session off when it sees the connection end.
  bool again = false;
  for (int i = 0; i < 50 && !again; i++) {
    ZcConn c;
    again = login(&c, "LQ1", "Lpw_1234ab");
    if (again)
      zc_close(&c);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(100)));
  }
  expect(again, "LQ1 cannot log in again after its session ended");

  // A rename keeps the count of the user's open sessions: the quota still
  // holds under the new name, and the session's end counts off the new one.
  expect_ok(dba, "CREATE USER LQ2 IDENTIFIED BY 'Lpw_1234ab' QUOTA 1 ON SESSION");
  ZcConn held;
  if (!login(&held, "LQ2", "Lpw_1234ab")) {
    fail("LQ2's first session refused");
    return;
  }
  expect_ok(dba, "ALTER USER LQ2 RENAME TO LQ3");
  expect_login("LQ3", "Lpw_1234ab", false, "a second session past QUOTA 1 ON SESSION after a rename");
  zc_close(&held);
  again = false;
  for (int i = 0; i < 50 && !again; i++) {
    ZcConn c;
    again = login(&c, "LQ3", "Lpw_1234ab");
    if (again)
      zc_close(&c);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(100)));
  }
  expect(again, "LQ3 cannot log in after its renamed session ended");
}

void own_changes(ZcConn *dba) {
  expect_ok(dba, "CREATE USER LU1 IDENTIFIED BY 'Lpw_1234ab'");
  ZcConn u;
  if (!login(&u, "LU1", "Lpw_1234ab")) {
    fail("LU1 cannot log in");
    return;
  }
  // A new password that breaks the rules changes nothing.
  expect_error(&u, "ALTER USER LU1 IDENTIFIED BY 'ab'", "[E31430]");
  expect_login("LU1", "ab", false, "LU1's refused password");
  expect_login("LU1", "Lpw_1234ab", true, "LU1's password after a refused change");
  expect_ok(&u, "ALTER USER LU1 IDENTIFIED BY 'Lpw_5678ab'");
  expect_ok(&u, "ALTER USER LU1 SET LOGIN LU1_ALIAS");
  expect_error(&u, "ALTER USER LU1 QUOTA 5 ON SESSION", "[E18012]");
  expect_error(&u, "ALTER USER LU1 ACCOUNT LOCK", "[E18012]");
  expect_error(&u, "ALTER USER LU1 VALID UNTIL '2099-01-01 00:00:00'", "[E18012]");
  expect_error(&u, "ALTER USER LU1 '127.0.0.1'", "[E18012]");
  expect_error(&u, "ALTER USER LU1 RENAME TO LU9", "[E18012]");
  expect_error(&u, "ALTER USER LT2 IDENTIFIED BY 'Lpw_9999ab'", "[E18012]");
  zc_close(&u);
  expect_login("LU1", "Lpw_1234ab", false, "LU1's old password");
  expect_login("LU1", "Lpw_5678ab", true, "LU1's new password");
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_USERS WHERE USER_NAME = 'LU1' AND LOCKED = FALSE") == "1",
         "LU1 changed more than its password");
}

// The weak-password list beside the program, read at each new password:
// its words in any letter case are refused (1427), after a byte-order mark
// and in CRLF lines; with weak_pass_dictionary off it is not read; a list
// that cannot be read refuses (1426).
void weak_password_list(ZcConn *dba) {
  const std::string list = g_args.root + "/bin/weak_pass_dictionary.txt";
  auto write_file = [](const std::string &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
  };
  if (!write_file(list, "\xEF\xBB\xBFSummer_2024\r\nZept#Db_77\r\n")) return fail("cannot write " + list);
  expect_error(dba, "CREATE USER LW1 IDENTIFIED BY 'sUMMER_2024'", "[E31427]");
  expect_error(dba, "CREATE USER LW1 IDENTIFIED BY 'ZEPT#DB_77'", "[E31427]");
  expect_ok(dba, "CREATE USER LW1 IDENTIFIED BY 'Summer_2025'");
  expect_error(dba, "ALTER USER LW1 IDENTIFIED BY 'zept#db_77'", "[E31427]");
  expect_ok(dba, "SET weak_pass_dictionary TO false");
  expect_ok(dba, "ALTER USER LW1 IDENTIFIED BY 'zept#db_77'");
  expect_ok(dba, "SET weak_pass_dictionary TO true");
  expect_login("LW1", "zept#db_77", true, "LW1's password set while the list was off");
  unlink(list.c_str());
  expect(mkdir(list.c_str(), 0700) == 0, "cannot put a directory in place of the list");
  expect_error(dba, "ALTER USER LW1 IDENTIFIED BY 'Summer_2026'", "[E31426]");
  rmdir(list.c_str());
  expect_ok(dba, "ALTER USER LW1 IDENTIFIED BY 'Summer_2024'");
  wait_sessions_gone(dba, "LW1");
  expect_ok(dba, "DROP USER LW1");
}

void officer_duties(ZcConn *dba) {
  expect_ok(dba, "ALTER USER SYSSSO IDENTIFIED BY 'Sso_pw_1234ab'");
  expect_ok(dba, "CREATE USER LA1 IDENTIFIED BY 'Lpw_1234ab'");
  expect_ok(dba, "GRANT ROLE DB_ADMIN TO LA1");
  expect_ok(dba, "CREATE ROLE LR1");
  // A built-in user keeps its roles.
  expect_error(dba, "GRANT ROLE LR1 TO SYSSSO", "[E30388]");
  ZcConn sso;
  if (!login(&sso, "SYSSSO", "Sso_pw_1234ab")) {
    fail("SYSSSO cannot log in with the password SYSDBA set");
    return;
  }
  // The policy operator role is the officer's to hand out; it needs no
  // right on roles besides.
  expect_ok(dba, "CREATE USER LP1 IDENTIFIED BY 'Lpw_1234ab'");
  expect_ok(&sso, "GRANT ROLE DB_POLICY_OPER TO LP1");
  expect_error(&sso, "CREATE USER LP2 IDENTIFIED BY 'Lpw_1234ab' DEFAULT ROLE DB_ADMIN", "[E30915]");
  // LA1 holds DB_ADMIN: no policy duty on top; LP1 holds DB_POLICY_OPER:
  // no DB_ADMIN on top.
  expect_error(&sso, "GRANT ROLE DB_POLICY_OPER TO LA1", "[E30914]");
  expect_error(dba, "GRANT ROLE DB_ADMIN TO LP1", "[E30914]");
  expect_error(dba, "GRANT ROLE DB_POLICY_OPER TO LA1", "[E30864]");
  expect(scalar(dba,
                "SELECT COUNT(*) FROM SYS_ROLE_MEMBERS m, SYS_USERS u, SYS_USERS r WHERE m.USER_ID = u.USER_ID "
                "AND m.ROLE_ID = r.USER_ID AND u.USER_NAME = 'LP1' AND r.USER_NAME = 'DB_POLICY_OPER'") == "1",
         "LP1 is no member of DB_POLICY_OPER");
  zc_close(&sso);
}

void drop_sessions(ZcConn *dba) {
  expect_ok(dba, "CREATE USER LD1 IDENTIFIED BY 'Lpw_1234ab'");
  ZcConn u;
  if (!login(&u, "LD1", "Lpw_1234ab")) {
    fail("LD1 cannot log in");
    return;
  }
  expect_ok(dba, "PREPARE dba_mark_41 AS SELECT 41");
  const std::string dba_id = session_id_of(dba, "DBA_MARK_41");
  const std::string u_id = session_id_of(dba, "LD1");
  expect(dba_id != "?" && u_id != "?", "session ids not found: " + dba_id + ", " + u_id);
  expect_error(&u, "DROP SESSION " + dba_id, "[E18012]");
  expect_error(&u, "ABORT SESSION " + dba_id, "[E18012]");
  // The caller's own id: nothing happens, the session goes on.
  expect_ok(dba, "DROP SESSION " + dba_id);
  expect(scalar(dba, "SELECT 41") == "41", "SYSDBA's session ended by its own DROP SESSION");
  expect_ok(dba, "ABORT SESSION " + dba_id);
  expect(scalar(dba, "SELECT 42") == "42", "SYSDBA's session stopped by its own ABORT SESSION");
  expect_ok(dba, "DROP SESSION 2147483000");
  expect_ok(dba, "ABORT SESSION 2147483000");
  expect_ok(dba, "CREATE ROLE LDR1");
  expect_ok(dba, "GRANT ROLE LDR1 TO LD1");
  expect_ok(dba, "CREATE TABLE LD1.LDT1 (a INT)");
  expect_error(dba, "DROP USER LD1 CASCADE", "[E1019]");
  expect_ok(dba, "DROP SESSION " + u_id);
  ZcReply r;
  const bool sent = zc_query(&u, "SELECT 1", &r);
  expect(!sent || r.failed, "LD1's session still answers after DROP SESSION");
  zc_close(&u);
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = 'LD1'") == "0", "LD1's session is listed");
  expect_ok(dba, "DROP USER LD1 CASCADE");
  // Nothing of LD1 is left: no user, schema, table or membership.
  expect(scalar(dba, "SELECT (SELECT COUNT(*) FROM SYS_USERS WHERE USER_NAME = 'LD1') + (SELECT COUNT(*) FROM "
                     "SYS_SCHEMAS WHERE SCHEMA_NAME = 'LD1') + (SELECT COUNT(*) FROM SYS_ROLE_MEMBERS m, SYS_USERS r "
                     "WHERE m.ROLE_ID = r.USER_ID AND r.USER_NAME = 'LDR1')") == "0",
         "LD1, its schema or its membership remains");
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'LDT1'") == "0", "LD1's table remains");
}

void secrets(ZcConn *dba) {
  expect_ok(dba, "CREATE USER LS1 IDENTIFIED BY 'Pw-Secret-77'");
  expect_ok(dba, "ALTER USER LS1 IDENTIFIED BY Pw_Secret_78");
  expect_login("LS1", "PW_SECRET_78", true, "LS1 with the identifier password (folded)");
  ZcConn other;
  if (login(&other, "LS1", "PW_SECRET_78")) {
    expect_ok(&other, "PREPARE LS_P1 AS ALTER USER LS1 IDENTIFIED BY 'Pw-Secret-79'");
    ZcReply r;
    if (ok(dba, "SELECT SQL FROM SYS_SESSIONS", &r)) {
      std::string all;
      for (auto &s : r.sets)
        for (auto &row : s.rows) all += zc_value_text(s.cols[0].type_id, row[0]) + "\n";
      for (char &ch : all) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      expect(all.find("LS_P1") != std::string::npos, "SYS_SESSIONS.SQL lacks the prepared statement: " + all);
      for (const char *secret : {"PW-SECRET-77", "PW_SECRET_78", "PW-SECRET-79"})
        expect(all.find(secret) == std::string::npos, std::string(secret) + " is in SYS_SESSIONS.SQL");
    }
    zc_close(&other);
  }
  // The command log is written as the statements end; wait for the last.
  const std::string path = g_args.home + "/ZPLOG/COMMAND.LOG";
  std::string log;
  for (int i = 0; i < 50; i++) {
    log = read_file(path);
    if (log.find("ALTER USER LS1") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(100)));
  }
  expect(log.find("CREATE USER LS1") != std::string::npos, "COMMAND.LOG lacks CREATE USER LS1");
  expect(log.find("ALTER USER LS1") != std::string::npos, "COMMAND.LOG lacks ALTER USER LS1");
  for (const char *secret : {"Pw-Secret-77", "Pw_Secret_78", "PW_SECRET_78"})
    expect(log.find(secret) == std::string::npos, std::string(secret) + " is in COMMAND.LOG");
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "user_logins", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  refused_logins(&dba);
  own_changes(&dba);
  weak_password_list(&dba);
  officer_duties(&dba);
  drop_sessions(&dba);
  secrets(&dba);
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
