// Jobs across a clean stop and a SIGKILL: run by zsql_e2e, which starts the
// server again after each end. Enabled jobs run again after both, disabled
// ones stay off and a dropped one stays gone; a run cut by the kill leaves
// its row "RUNNING" and none of its rows in the table it wrote.
#include <signal.h>

#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string create(const std::string &name, const std::string &action, bool enabled) {
  return "CALL ZP_JOB.CREATE_JOB('" + name + "', 'PLSQL_BLOCK', '" + action +
         "', 0, TIMESTAMP '2020-01-01 00:00:00', 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, " +
         (enabled ? "TRUE" : "FALSE") + ", FALSE, NULL)";
}

int count(ZcConn *c, const std::string &sql) { return std::atoi(scalar(c, sql).c_str()); }

// Stops the server with sig and connects to the one the fixture starts.
bool restart(const Args &a, ZcConn *c, int sig) {
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id in the server's output");
    return false;
  }
  zc_close(c);
  kill(pid, sig);
  const std::string st = wait_exit(a, ends + 1, test_ms(120000) / 1000.0);
  if (sig == SIGKILL) expect(st == "signal 9", "the server ended with \"" + st + "\", expected signal 9");
  if (st.empty()) {
    fail("the server did not end");
    return false;
  }
  return connect_retry(c, a, test_ms(180000) / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "job_kill", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE TABLE kr (n INT)");
  expect_ok(&c, "CREATE TABLE kd (n INT)");
  expect_ok(&c, "CREATE TABLE kg (n INT)");
  expect_ok(&c, "CREATE TABLE kl (n INT)");
  expect_ok(&c, "CREATE TABLE klk (n INT)");
  expect_ok(&c, "INSERT INTO klk VALUES (0)");
  expect_ok(&c, create("KE", "BEGIN INSERT INTO kr VALUES (1); END;", true));
  expect_ok(&c, create("KD", "BEGIN INSERT INTO kd VALUES (1); END;", false));
  // KG is dropped while enabled: its row goes when it next comes due.
  expect_ok(&c, create("KG", "BEGIN INSERT INTO kg VALUES (1); END;", true));
  expect_ok(&c, "CALL ZP_JOB.DROP_JOB('KG')");
  expect(eventually([&] { return count(&c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'KG'") == 0; }, 10000),
         "KG's row went");
  const int kg_runs = count(&c, "SELECT COUNT(*) FROM kg");
  expect(eventually([&] { return count(&c, "SELECT COUNT(*) FROM kr") >= 1; }, 10000), "KE ran");

  for (int sig : {SIGTERM, SIGKILL}) {
    const std::string when = sig == SIGTERM ? "after a clean stop" : "after SIGKILL";
    ZcConn holder;
    if (sig == SIGKILL) {
      // KL's run inserts into kl, then waits for the row another session
      // holds; it is disabled while it waits, and the server is killed.
      if (!open_session(&holder, a)) return 1;
      expect_ok(&holder, "BEGIN");
      expect_ok(&holder, "UPDATE klk SET n = n + 1");
      expect_ok(&c, create("KL", "BEGIN INSERT INTO kl VALUES (1); UPDATE klk SET n = n + 100; END;", true));
      expect(eventually([&] { return scalar(&c, "SELECT TRIM(STATE) FROM SYS_JOBS WHERE JOB_NAME = 'KL'") == "RUNNING"; },
                        10000),
             "KL runs");
      expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('KL')");
    }
    if (!restart(a, &c, sig)) return 1;
    const int before = count(&c, "SELECT COUNT(*) FROM kr");
    expect(eventually([&] { return count(&c, "SELECT COUNT(*) FROM kr") >= before + 2; }, 15000),
           "KE runs " + when);
    expect(count(&c, "SELECT COUNT(*) FROM kd") == 0, "the disabled job ran " + when);
    expect(count(&c, "SELECT COUNT(*) FROM kg") == kg_runs, "the dropped job ran " + when);
    expect(count(&c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME IN ('KD', 'KG')") == 1,
           "KD kept and KG gone " + when);
    if (sig == SIGKILL) {
      expect(scalar(&c, "SELECT TRIM(STATE) FROM SYS_JOBS WHERE JOB_NAME = 'KL'") == "RUNNING",
             "the cut run left KL RUNNING");
      expect(count(&c, "SELECT COUNT(*) FROM kl") == 0, "the cut run's insert survived the kill");
    }
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
