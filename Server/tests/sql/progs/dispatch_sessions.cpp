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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zclient.h"

namespace {

struct Args {
  std::string host, user, password, root, home;
  int port = 0;
};

int g_failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL dispatch_sessions: %s\n", what.c_str());
  g_failures++;
}

std::string read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

ZcLogin login_of(const Args &a) {
  ZcLogin l;
  l.host = a.host;
  l.port = a.port;
  l.user = a.user;
  l.password = a.password;
  l.timeout_s = 60;
  return l;
}

// Connects, retrying while the server (re)starts, up to `seconds`.
bool connect_retry(ZcConn *c, const Args &a, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    *c = ZcConn{};
    if (zc_connect(c, login_of(a))) return true;
    if (std::chrono::steady_clock::now() > end) {
      fail("cannot connect: " + c->last_error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool run(ZcConn *c, const std::string &sql, ZcReply *r) {
  *r = ZcReply{};
  if (!zc_query(c, sql, r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  return true;
}

void expect_ok(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (run(c, sql, &r) && r.failed) fail(sql + ": expected success, got " + r.error);
}

void expect_error(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  if (!r.failed)
    fail(sql + ": expected an error containing " + text);
  else if (r.error.find(text) == std::string::npos)
    fail(sql + ": expected an error containing " + text + ", got " + r.error);
}

void expect_notice(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  if (r.failed) return fail(sql + ": expected success with a notice, got " + r.error);
  for (const std::string &w : r.warnings)
    if (w.find(text) != std::string::npos) return;
  fail(sql + ": no warning containing " + text);
}

// Waits until server.exits has `n` lines; the n-th line, or "" on time-out.
std::string wait_exit(const Args &a, size_t n, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::vector<std::string> l = lines_of(read_file(a.root + "/server.exits"));
    if (l.size() >= n) return l[n - 1];
    if (std::chrono::steady_clock::now() > end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") a.host = v;
    else if (k == "--port") a.port = std::atoi(v.c_str());
    else if (k == "--user") a.user = v;
    else if (k == "--password") a.password = v;
    else if (k == "--root") a.root = v;
    else if (k == "--home") a.home = v;
  }
  if (a.host.empty() || a.port <= 0 || a.root.empty() || a.home.empty()) {
    std::fprintf(stderr, "usage: dispatch_sessions --host H --port P --user U --password PW --root R --home D\n");
    return 2;
  }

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
  std::string st = wait_exit(a, 1, 120);
  if (st != "exit 3") fail("SHUTDOWN IMMEDIATE: server ended with \"" + st + "\", expected exit 3");
  if (!event_log_has(a, "Recv SHUTDOWN IMMEDIATE.")) fail("EVENT.LOG lacks \"Recv SHUTDOWN IMMEDIATE.\"");
  zc_close(&busy);
  zc_close(&admin);

  // The fixture started the server again; alone, SHUTDOWN RESTART.
  ZcConn alone;
  if (!connect_retry(&alone, a, 120)) return 1;
  send_shutdown(&alone, "SHUTDOWN RESTART");
  st = wait_exit(a, 2, 120);
  if (st != "exit 1") fail("SHUTDOWN RESTART: server ended with \"" + st + "\", expected exit 1");
  if (!event_log_has(a, "Recv SHUTDOWN .")) fail("EVENT.LOG lacks \"Recv SHUTDOWN .\"");
  zc_close(&alone);

  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 120)) return 1;
  zc_close(&last);
  return g_failures == 0 ? 0 : 1;
}
