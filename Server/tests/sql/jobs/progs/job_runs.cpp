// Scheduled runs of jobs against a real server: run by zsql_e2e (arguments
// there). Every wait is for a condition with a deadline.
//
// A one-second job inserts into runs: it is created IDLE with the latest
// end time, and its rows grow once a second (never more runs than seconds
// passed, plus the first at once); DISABLE_JOB stops it, measured against a
// second job that keeps running. A job on a missing table ends IDLE with
// LAST_RUN_T set and a JOB_ERR trace line with the job id; a job whose
// owner holds only CREATE ANY JOB inserts nothing into SYSDBA's table
// (errno 168 traced) until INSERT is granted.
#include <chrono>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

std::string create(const std::string &name, const std::string &type, const std::string &action) {
  return "CALL ZP_JOB.CREATE_JOB('" + name + "', '" + type + "', '" + action +
         "', 0, TIMESTAMP '2020-01-01 00:00:00', 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, TRUE, FALSE, NULL)";
}

int count(ZcConn *c, const std::string &table) { return std::atoi(scalar(c, "SELECT COUNT(*) FROM " + table).c_str()); }

// The rows of table whose column col is set, counted by reading them. A
// wait that is followed by reading a run's row waits on this, not on
// COUNT(*): COUNT(*) answers from the stores' row counts, which take a
// commit's rows in before its commit record is on disk and so may count a
// row that no statement can read yet.
int readable(ZcConn *c, const std::string &table, const std::string &col) {
  return std::atoi(scalar(c, "SELECT COUNT(" + col + ") FROM " + table).c_str());
}

bool wait_for(const std::function<bool()> &pred, int ms) { return eventually(pred, ms); }

std::string job_field(ZcConn *c, const std::string &name, const std::string &col) {
  return scalar(c, "SELECT " + col + " FROM SYS_JOBS WHERE JOB_NAME = '" + name + "'");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "job_runs", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE TABLE runs (n INT)");
  expect_ok(&c, "CREATE TABLE ticks (n INT)");
  expect_ok(&c, "CREATE SEQUENCE s");

  // The one-second job.
  const auto t0 = Clock::now();
  expect_ok(&c, create("J1", "PLSQL_BLOCK", "BEGIN INSERT INTO runs VALUES (s.NEXTVAL); END;"));
  {
    // Its first run may already have begun.
    const std::string st = job_field(&c, "J1", "TRIM(STATE)");
    expect(st == "IDLE" || st == "RUNNING", "J1 is created IDLE: " + st);
  }
  expect(job_field(&c, "J1", "END_T").rfind("9999-12-31 23:59:59.999", 0) == 0, "J1 ends at the latest time: " +
                                                                           job_field(&c, "J1", "END_T"));
  expect(wait_for([&] { return count(&c, "runs") >= 3; }, 10000), "J1 ran three times");
  {
    const int n = count(&c, "runs");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    expect(n <= static_cast<int>(secs) + 2, "J1 ran " + std::to_string(n) + " times in " + std::to_string(secs) + " s");
  }

  // DISABLE_JOB stops J1; J2 keeps the time.
  expect_ok(&c, create("J2", "PLSQL_COMMAND", "INSERT INTO ticks VALUES (1)"));
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('J1')");
  expect(wait_for([&] { return job_field(&c, "J1", "TRIM(STATE)") == "IDLE"; }, 5000), "J1's last run ended");
  const int stopped = count(&c, "runs");
  const int ticks = count(&c, "ticks");
  expect(wait_for([&] { return count(&c, "ticks") >= ticks + 2; }, 10000), "J2 ran twice more");
  expect(count(&c, "runs") == stopped, "J1 ran after DISABLE_JOB");
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('J2')");

  // A run that fails: IDLE, LAST_RUN_T set, the error traced.
  expect_ok(&c, create("JBAD", "PLSQL_COMMAND", "INSERT INTO no_such_table VALUES (1)"));
  const std::string bad_id = job_field(&c, "JBAD", "JOB_ID");
  const std::string want = "JOB(ID=" + bad_id + ")执行失败,errno=";
  auto traced = [&](const std::string &w) {
    // Any line of the trace holding w.
    for (const std::string &line : lines_of(read_file(a.home + "/ZPLOG/TRACE.LOG")))
      if (line.find(w) != std::string::npos) return true;
    return false;
  };
  expect(wait_for([&] { return traced(want); }, 10000), "the failed run is traced: " + want);
  expect(wait_for([&] { return job_field(&c, "JBAD", "TRIM(STATE)") == "IDLE"; }, 5000), "JBAD ends IDLE");
  expect(job_field(&c, "JBAD", "LAST_RUN_T") != "1970-01-01 00:00:00", "JBAD's LAST_RUN_T is set");
  expect_ok(&c, "CALL ZP_JOB.DROP_JOB('JBAD')");
  // An enabled job dropped: its row goes when it next comes due.
  expect(wait_for([&] { return scalar(&c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JBAD'") == "0"; }, 10000),
         "JBAD's row goes at its next due time");

  // RUN_JOB inside the session raises the action's error.
  expect_ok(&c, "CREATE TABLE pt (a INT, b VARCHAR(10))");
  expect_ok(&c, "CREATE PROCEDURE p (a INT, b VARCHAR(10) DEFAULT 'x') AS BEGIN INSERT INTO pt VALUES (a, b); END;");
  expect_ok(&c, "CALL ZP_JOB.CREATE_JOB('JP', 'STORED_PROCEDURE', 'P', 2, TIMESTAMP '2020-01-01 00:00:00', "
                "'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, FALSE, FALSE, NULL)");
  expect_error(&c, "CALL ZP_JOB.RUN_JOB('JP', TRUE)", "E31107");
  // The first argument set, the second from its default.
  expect_ok(&c, "CALL ZP_JOB.SET_I4_ARG_BY_ORD('JP', 1, 7)");
  expect_ok(&c, "CALL ZP_JOB.ENABLE_JOB('JP')");
  expect(wait_for([&] { return readable(&c, "pt", "a") >= 1; }, 10000), "JP ran");
  {
    const std::string got = scalar(&c, "SELECT a || b FROM pt WHERE ROWNUM = 1");
    expect(got == "7x", "JP ran p(7, 'x'), not: " + got);
  }
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('JP')");

  // An INTEGER stored for a parameter that became BIGINT is converted at
  // the run; a dropped procedure is traced.
  expect_ok(&c, "CREATE TABLE qt (a BIGINT)");
  expect_ok(&c, "CREATE PROCEDURE q (a INT) AS BEGIN INSERT INTO qt VALUES (a); END;");
  expect_ok(&c, "CALL ZP_JOB.CREATE_JOB('JQ', 'STORED_PROCEDURE', 'Q', 1, TIMESTAMP '2020-01-01 00:00:00', "
                "'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, FALSE, FALSE, NULL)");
  expect_ok(&c, "CALL ZP_JOB.SET_I4_ARG_BY_ORD('JQ', 1, 5000000)");
  expect_ok(&c, "CREATE OR REPLACE PROCEDURE q (a BIGINT) AS BEGIN INSERT INTO qt VALUES (a * 1000); END;");
  expect_ok(&c, "CALL ZP_JOB.ENABLE_JOB('JQ')");
  expect(wait_for([&] { return readable(&c, "qt", "a") >= 1; }, 10000), "JQ ran");
  expect(scalar(&c, "SELECT a FROM qt WHERE ROWNUM = 1") == "5000000000", "JQ ran q(5000000) as BIGINT");
  expect_ok(&c, "DROP PROCEDURE q");
  expect(wait_for([&] { return traced("Procedure(Q)打开失败"); }, 10000), "the dropped procedure is traced");
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('JQ')");

  // The owner's rights: U1 holds only CREATE ANY JOB.
  expect_ok(&c, "CREATE TABLE ot (n INT)");
  expect_ok(&c, "CREATE USER JU1 IDENTIFIED BY 'Jpw_1234ab'");
  expect_ok(&c, "CREATE USER JU2 IDENTIFIED BY 'Jpw_1234ab'");
  expect_ok(&c, "GRANT CREATE ANY JOB TO JU1");
  ZcConn u1, u2;
  if (login_user(&u1, a, "JU1", "Jpw_1234ab") && login_user(&u2, a, "JU2", "Jpw_1234ab")) {
    expect_ok(&u1, "CALL ZP_JOB.CREATE_JOB('JU', 'PLSQL_COMMAND', 'INSERT INTO SYSDBA.ot VALUES (1)', 0, "
                   "TIMESTAMP '2020-01-01 00:00:00', 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, TRUE, FALSE, NULL)");
    const std::string ju = job_field(&c, "JU", "JOB_ID");
    expect(wait_for([&] { return traced("JOB(ID=" + ju + ")执行失败,errno=168"); }, 10000),
           "JU's insert is refused with 168");
    expect(count(&c, "ot") == 0, "JU inserted without the right");
    // Another user may not change, run, enable or drop it.
    expect_error(&u2, "CALL ZP_JOB.SET_STR_ATTRIBUTE('JU', 'JOB_ACTION', 'DROP TABLE SYSDBA.ot')", "E18012");
    expect_error(&u2, "CALL ZP_JOB.RUN_JOB('JU', TRUE)", "E18012");
    expect_error(&u2, "CALL ZP_JOB.ENABLE_JOB('JU')", "E18012");
    expect_error(&u2, "CALL ZP_JOB.DROP_JOB('JU')", "E18012");
    expect_ok(&c, "GRANT INSERT ON ot TO JU1");
    expect(wait_for([&] { return count(&c, "ot") >= 1; }, 10000), "JU inserts once granted");
    // A locked owner runs nothing (158 traced).
    zc_close(&u1);
    expect_ok(&c, "ALTER USER JU1 ACCOUNT LOCK");
    expect(wait_for([&] { return traced("JOB(ID=" + ju + ")执行失败,errno=158"); }, 10000),
           "the locked owner's run is refused with 158");
    const int locked_rows = count(&c, "ot");
    const int t0 = count(&c, "ticks");
    expect_ok(&c, "CALL ZP_JOB.ENABLE_JOB('J2')");
    expect(wait_for([&] { return count(&c, "ticks") >= t0 + 2; }, 10000), "J2 ran twice more");
    expect(count(&c, "ot") == locked_rows, "JU ran for a locked owner");
    expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('J2')");
    expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('JU')");
    zc_close(&u2);
  }

  // Overlap: a run that waits for a row lock is not started again while
  // the job comes due twice more.
  expect_ok(&c, "CREATE TABLE lk (n INT)");
  expect_ok(&c, "INSERT INTO lk VALUES (0)");
  expect_ok(&c, "CREATE TABLE starts (n INT)");
  ZcConn holder;
  if (open_session(&holder, a)) {
    expect_ok(&holder, "BEGIN");
    expect_ok(&holder, "UPDATE lk SET n = n + 1");
    expect_ok(&c, create("JO", "PLSQL_BLOCK",
                         "BEGIN INSERT INTO starts VALUES (1); COMMIT; UPDATE lk SET n = n + 100; END;"));
    expect(wait_for([&] { return count(&c, "starts") >= 1; }, 10000), "JO started");
    const int t_before = count(&c, "ticks");
    expect_ok(&c, "CALL ZP_JOB.ENABLE_JOB('J2')");
    expect(wait_for([&] { return count(&c, "ticks") >= t_before + 3; }, 10000), "J2 ran thrice meanwhile");
    expect(count(&c, "starts") == 1, "JO started a second run while its first waited");
    expect_ok(&holder, "ROLLBACK");
    expect(wait_for([&] { return count(&c, "starts") >= 2; }, 10000), "JO runs again once its run ended");
    expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('JO')");
    expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('J2')");
    zc_close(&holder);
  }

  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
