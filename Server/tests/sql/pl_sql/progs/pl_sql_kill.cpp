// What a server killed (SIGKILL) around PL statements keeps, run by
// zsql_e2e, which starts the server again after each kill:
// - a procedure that inserts 1,000 rows and commits, killed right after
//   the CALL's reply: all 1,000 rows are there after the restart;
// - a FORALL of 200,000 rows whose iteration 150,000 fails and whose block
//   handles the error and commits, killed right after the reply: the
//   149,999 rows before the failure are there after the restart, none of
//   the failed iteration's or after it, and the stores count exactly the
//   rows that stayed;
// - a block inside a FORALL of 1,000,000 rows, killed before the block's
//   commit: none of its rows is there.
#include <unistd.h>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// Kills the running server and waits for the fixture to record its end
// and to start it again; false after a reported failure.
bool kill_and_wait(const Args &a) {
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id in the server's output");
    return false;
  }
  kill(pid, SIGKILL);
  const std::string st = wait_exit(a, ends + 1, test_ms(120000) / 1000.0);
  if (st != "signal 9") {
    fail("the server ended with \"" + st + "\", expected signal 9");
    return false;
  }
  return true;
}

std::string count_after_restart(const Args &a, const std::string &where) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return "?";
  std::string n = scalar(&c, "SELECT COUNT(*) FROM PSK_T WHERE " + where);
  zc_close(&c);
  return n;
}

// The live rows PSK_T's stores count, as they came back after the restart.
std::string stored_count_after_restart(const Args &a) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return "?";
  std::string n = scalar(&c,
                         "SELECT SUM(s.ROW_NUM) FROM SYS_STORES s, SYS_GSTORES g, SYS_TABLES t WHERE "
                         "t.TABLE_NAME = 'PSK_T' AND g.OBJ_ID = t.TABLE_ID AND g.DB_ID = t.DB_ID AND "
                         "s.GSTO_NO = g.GSTO_NO");
  zc_close(&c);
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pl_sql_kill", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE PSK_T (a INT PRIMARY KEY, b INT)");
    expect_ok(&c,
              "CREATE PROCEDURE PSK_P AS i INT := 1; BEGIN "
              "WHILE i <= 1000 LOOP INSERT INTO PSK_T VALUES (i, 1); i := i + 1; END LOOP; COMMIT; END;");
    ZcReply r;
    if (ok(&c, "CALL PSK_P()", &r) && kill_and_wait(a)) {
      const std::string n = count_after_restart(a, "b = 1");
      expect(n == "1000", "committed rows after the kill: " + n);
    }
    zc_close(&c);
  }
  if (failures() != 0) return 1;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "INSERT INTO PSK_T VALUES (2150000, 4)");
    ZcReply r;
    if (ok(&c,
           "BEGIN BEGIN FORALL i IN 1 .. 200000 INSERT INTO PSK_T VALUES (i + 2000000, 3); "
           "EXCEPTION WHEN OTHERS THEN NULL; END; COMMIT; END;",
           &r) &&
        kill_and_wait(a)) {
      const std::string n = count_after_restart(a, "b = 3");
      expect(n == "149999", "rows before the failed iteration after the kill: " + n);
      const std::string m = count_after_restart(a, "a > 2150000 AND a <= 2200000");
      expect(m == "0", "rows from the failed iteration on after the kill: " + m);
      // 1,000 of the procedure, the key row and the 149,999 before the failure.
      const std::string k = stored_count_after_restart(a);
      expect(k == "151000", "rows the stores count after the kill: " + k);
    }
    zc_close(&c);
  }
  if (failures() != 0) return 1;

  // The FORALL runs on its own session; the kill comes while its reply is
  // still due.
  ZcConn w;
  if (!connect_retry(&w, a, 60)) return 1;
  std::atomic<bool> replied{false};
  std::thread t([&] {
    ZcReply r;
    zc_query(&w, "BEGIN FORALL i IN 1 .. 1000000 INSERT INTO PSK_T VALUES (i + 100000, 2); END;", &r);
    replied = true;
  });
  // Long enough for the block to be well into its rows, far from its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(1500)));
  const bool early = replied.load();
  const bool killed = kill_and_wait(a);
  t.join();
  zc_close(&w);
  if (early) fail("the FORALL ended before the kill: the check proves nothing");
  if (killed) {
    const std::string n = count_after_restart(a, "b = 2");
    expect(n == "0", "rows of the killed FORALL after the restart: " + n);
    const std::string m = count_after_restart(a, "b = 1");
    expect(m == "1000", "the committed rows stay: " + m);
  }
  return failures() == 0 ? 0 : 1;
}
