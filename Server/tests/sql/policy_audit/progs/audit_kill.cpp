// Audit records survive kill -9 once their statement is acknowledged.
//
// The auditor audits SELECT on AK_T when it succeeds and INSERT on AK_T
// when it fails. For each case of the table a strictly committing session
// runs a burst of audited statements, each with a text of its own, and the
// server is killed with SIGKILL the moment the last one is acknowledged.
// Meanwhile another session rewrites a table of 200 wide rows over and
// over, its commits strict too, so the redo writer is mostly inside a write
// and sync pass: a record committed without waiting for the disk is then
// still in memory. After the restart every acknowledged
// statement has its record: an audited read, which writes nothing of its
// own; a refused write, whose record outlives its rollback; a successful
// write, whose own commit precedes its record's.
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

struct Case {
  const char *what;
  // The statement of number i, audited on its outcome; text carries marker.
  std::string (*stmt)(const std::string &marker, int i);
  bool fails;
};

std::string read_stmt(const std::string &m, int) { return "SELECT B FROM SYSDBA.AK_T WHERE A = 1 AND '" + m + "' IS NOT NULL"; }
std::string refused_stmt(const std::string &m, int) { return "INSERT INTO SYSDBA.AK_T VALUES (1, '" + m + "')"; }
std::string write_stmt(const std::string &m, int i) {
  return "INSERT INTO SYSDBA.AK_T VALUES (" + std::to_string(1000 + i) + ", '" + m + "')";
}

bool login_auditor(ZcConn *c) {
  ZcLogin l = login_of(g_args);
  l.user = "SYSAUDITOR";
  l.password = "Akill_12ab";
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("login of SYSAUDITOR: " + c->last_error);
  return false;
}

// Runs the case's burst, kills the server after the last acknowledgement
// and checks the records once it is back.
void run_case(const Case &k, int no) {
  constexpr int kBurst = 60;
  ZcConn s;
  if (!open_session(&s, g_args)) return;
  expect_ok(&s, "SET STRICT_COMMIT ON");
  const std::string prefix = "ak" + std::to_string(no) + "-" + std::to_string(getpid()) + "-";
  // The load ends with the server (its statements then fail to send).
  std::atomic<int> loaded{0};  // 1 once an update ran, 2 when the load ended
  std::thread load([&] {
    ZcConn l;
    if (open_session(&l, g_args)) {
      ZcReply r;
      if (zc_query(&l, "SET STRICT_COMMIT ON", &r))
        while (zc_query(&l, "UPDATE SYSDBA.AK_L SET B = B", &r)) loaded = 1;
      zc_close(&l);
    }
    loaded = 2;
  });
  while (loaded == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (loaded == 2) fail("the load did not run");
  int acked = 0;
  for (int i = 0; i < kBurst; i++) {
    ZcReply r;
    if (!run(&s, k.stmt(prefix + std::to_string(i) + "-end", i), &r)) break;
    if (r.failed != k.fails) {
      fail(std::string(k.what) + ": statement " + std::to_string(i) + (r.failed ? " failed: " + r.error : " succeeded"));
      break;
    }
    acked++;
  }
  const size_t ends = exit_count(g_args);
  const pid_t pid = server_pid(g_args);
  if (pid <= 0) {
    fail("no server process id");
    zc_close(&s);
    return;
  }
  kill(pid, SIGKILL);
  if (wait_exit(g_args, ends + 1, test_ms(120000) / 1000.0) != "signal 9") fail("the server did not end with signal 9");
  load.join();
  zc_close(&s);
  ZcConn aud;
  if (!connect_retry(&aud, g_args, test_ms(180000) / 1000.0)) return;
  zc_close(&aud);
  if (!login_auditor(&aud)) return;
  ZcReply r;
  if (ok(&aud, std::string("SELECT SQL_TEXT FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ") + (k.fails ? "NOT " : "") +
                   "SUCCESS AND SQL_TEXT LIKE '%" + prefix + "%'",
         &r)) {
    std::vector<bool> seen(kBurst, false);
    if (!r.sets.empty())
      for (const auto &row : r.sets.back().rows) {
        const std::string t = row[0].bytes;
        const size_t p = t.find(prefix);
        if (p != std::string::npos) {
          const int i = std::atoi(t.c_str() + p + prefix.size());
          if (i >= 0 && i < kBurst) seen[i] = true;
        }
      }
    int missing = 0, first = -1;
    for (int i = 0; i < acked; i++)
      if (!seen[i] && missing++ == 0) first = i;
    if (missing > 0)
      fail(std::string(k.what) + ": " + std::to_string(missing) + " of " + std::to_string(acked) +
           " acknowledged statements have no audit record after kill -9, the first number " + std::to_string(first));
  }
  zc_close(&aud);
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "audit_kill", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  expect_ok(&dba, "ALTER USER SYSAUDITOR IDENTIFIED BY 'Akill_12ab'");
  expect_ok(&dba, "CREATE TABLE AK_T (A INT PRIMARY KEY, B VARCHAR(60))");
  expect_ok(&dba, "INSERT INTO AK_T VALUES (1, 'x')");
  expect_ok(&dba, "CREATE TABLE AK_L (A INT, B VARCHAR(1000))");
  expect_ok(&dba, "INSERT INTO AK_L SELECT LEVEL, RPAD('w', 900, 'z') FROM DUAL CONNECT BY LEVEL <= 200");
  zc_close(&dba);
  ZcConn aud;
  if (!login_auditor(&aud)) return 1;
  expect_ok(&aud, "AUDIT SELECT ON SYSDBA.AK_T WHENEVER SUCCESSFUL");
  expect_ok(&aud, "AUDIT INSERT ON SYSDBA.AK_T");
  zc_close(&aud);
  const Case cases[] = {
      {"audited read", read_stmt, false},
      {"refused audited write", refused_stmt, true},
      {"audited write", write_stmt, false},
  };
  int no = 0;
  for (const Case &k : cases) run_case(k, no++);
  return failures() == 0 ? 0 : 1;
}
