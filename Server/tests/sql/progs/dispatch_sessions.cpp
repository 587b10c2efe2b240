// End-to-end checks of the statement dispatcher that need several sessions,
// the notices of a reply, the server's exit status or its EVENT.LOG: run by
// zsql_e2e (arguments and the restart of a stopped server there).
//
// 1. SHUTDOWN while another session holds an open transaction: 46.
// 2. The notices of IF EXISTS (181, 191) arrive as warnings of a successful
//    statement.
// 3. SHUTDOWN IMMEDIATE with that transaction still open ends the server with
//    status 3 and EVENT.LOG holds "Recv SHUTDOWN IMMEDIATE.".
// 4. Alone, SHUTDOWN RESTART ends it with status 1 ("Recv SHUTDOWN .").
#include <string>

#include "prog_util.h"

using namespace prog;

namespace {

void expect_notice(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  if (r.failed) return fail(sql + ": expected success with a notice, got " + r.error);
  for (const std::string &w : r.warnings)
    if (w.find(text) != std::string::npos) return;
  fail(sql + ": no warning containing " + text);
}

bool event_log_has(const Args &a, const std::string &text) {
  return read_file(a.home + "/ZPLOG/EVENT.LOG").find(text) != std::string::npos;
}

// A SHUTDOWN whose reply may be cut off by the server's exit: the request
// is sent and whatever comes back is ignored.
void send_shutdown(ZcConn *c, const std::string &sql) {
  ZcReply r;
  (void)zc_query(c, sql, &r);
  if (r.failed) fail(sql + ": refused: " + r.error);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "dispatch_sessions", &a)) return 2;
  // Other programs may have stopped the server before: its ends are
  // counted from here.
  const size_t ends = exit_count(a);

  ZcConn busy, admin;
  if (!connect_retry(&busy, a, 60) || !connect_retry(&admin, a, 60)) return 1;
  expect_ok(&busy, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  expect_ok(&busy, "BEGIN");
  expect_error(&admin, "SHUTDOWN", "系统正在访问中,不能关闭");
  expect_error(&admin, "SHUTDOWN RESTART", "系统正在访问中,不能关闭");

  expect_notice(&admin, "DROP DATABASE IF EXISTS nosuch", "数据库NOSUCH不存在");
  expect_notice(&admin, "DROP TABLE IF EXISTS nosuch", "表或视图NOSUCH不存在");

  // IMMEDIATE does not wait for the other session.
  send_shutdown(&admin, "SHUTDOWN IMMEDIATE");
  std::string st = wait_exit(a, ends + 1, 120);
  if (st != "exit 3") fail("SHUTDOWN IMMEDIATE: server ended with \"" + st + "\", expected exit 3");
  if (!event_log_has(a, "Recv SHUTDOWN IMMEDIATE.")) fail("EVENT.LOG lacks \"Recv SHUTDOWN IMMEDIATE.\"");
  zc_close(&busy);
  zc_close(&admin);

  // The fixture started the server again; alone, SHUTDOWN RESTART.
  ZcConn alone;
  if (!connect_retry(&alone, a, 120)) return 1;
  send_shutdown(&alone, "SHUTDOWN RESTART");
  st = wait_exit(a, ends + 2, 120);
  if (st != "exit 1") fail("SHUTDOWN RESTART: server ended with \"" + st + "\", expected exit 1");
  if (!event_log_has(a, "Recv SHUTDOWN .")) fail("EVENT.LOG lacks \"Recv SHUTDOWN .\"");
  zc_close(&alone);

  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 120)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
