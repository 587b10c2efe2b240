// Database links to a second server: this program, run by the fixture on
// the first server, starts the fixture once more (zsql_e2e) for a second
// server in a home of its own on a free port, with itself as that run's
// program; the inner run finds the first server in DBLINK_MAIN and checks
// every read through the link against the second server's own answers:
// the rows of a table of many kinds of column (NULLs and '中文' among them)
// in a UTF-8 and a GBK session, a join with a local table, a WHERE on a
// text column, ROWID, an empty table; the errors of an unknown table or
// link, another user's private link (a public one works), a wrong password,
// remote DML; the link's password in no log or plan; a remote scan waiting
// for a stopped (SIGSTOP) second server ends at ABORT SESSION within
// seconds; the second server killed during a remote scan: error 19001, and
// the session goes on; this server killed during one: the peer ends the
// link's session.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kRows = 1000;

std::string cell_text(const ZcResultSet &s, size_t row, size_t col) {
  return zc_value_text(s.cols[col].type_id, s.rows[row][col]);
}

// Every row of a result as one text, columns and rows in order.
std::string dump(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return "?";
  std::string out;
  const ZcResultSet &s = r.sets.back();
  for (size_t i = 0; i < s.rows.size(); i++) {
    for (size_t j = 0; j < s.cols.size(); j++) out += cell_text(s, i, j) + "|";
    out += "\n";
  }
  return out;
}

bool session(ZcConn *c, const Args &a, const std::string &charset) {
  ZcLogin l = login_of(a);
  l.version = 303;
  l.charset = charset;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect (" + charset + "): " + c->last_error);
  return false;
}

void fill_peer(ZcConn *p) {
  ok(p, "CREATE TABLE T1 (ID INT PRIMARY KEY, V VARCHAR(20), D DATETIME, N NUMERIC(10,2), F DOUBLE, B BLOB)");
  ok(p, "CREATE TABLE EMPTY_T (ID INT)");
  for (int base = 1; base <= kRows; base += 100) {
    std::string sql = "INSERT INTO T1 VALUES ";
    for (int id = base; id < base + 100; id++) {
      char row[256];
      std::snprintf(row, sizeof row, "%s(%d, %s, %s, %s, %s, %s)", id == base ? "" : ",", id,
                    id % 7 == 0 ? "NULL" : ("'v" + std::to_string(id % 97) + "中文'").c_str(),
                    id % 5 == 0 ? "NULL"
                                : ("'2020-0" + std::to_string(1 + id % 9) + "-1" + std::to_string(id % 10) + " 10:" +
                                   std::to_string(10 + id % 50) + ":05.125'")
                                      .c_str(),
                    id % 3 == 0 ? "NULL" : (std::to_string(id) + "." + std::to_string(id % 100)).c_str(),
                    id % 4 == 0 ? "NULL" : (std::to_string(id) + ".25").c_str(), id % 2 == 0 ? "NULL" : "'0aff'");
      sql += row;
    }
    ok(p, sql);
  }
}

void inner(const Args &peer, const Args &main_args) {
  ZcConn p, m;
  if (!open_session(&p, peer) || !open_session(&m, main_args)) return;
  fill_peer(&p);
  const std::string addr = "'SYSTEM@127.0.0.1:" + std::to_string(peer.port) + "'";
  ok(&m, "CREATE DATABASE LINK LP CONNECT TO " + addr + " USER 'SYSDBA' IDENTIFIED BY '" + peer.password + "'");
  ok(&m, "CREATE PUBLIC DATABASE LINK LPUB CONNECT TO " + addr + " USER 'SYSDBA' IDENTIFIED BY '" + peer.password +
             "'");
  ok(&m, "CREATE DATABASE LINK LBAD CONNECT TO " + addr + " USER 'SYSDBA' IDENTIFIED BY 'not-the-password'");

  // The same answers through the link as on the peer, in both sets.
  const char *aggr = "SELECT COUNT(*), SUM(ID), MIN(V), SUM(N), MAX(D), SUM(F) FROM ";
  for (const char *cs : {"UTF8", "GBK"}) {
    ZcConn pc, mc;
    if (!session(&pc, peer, cs) || !session(&mc, main_args, cs)) return;
    const std::string want = dump(&pc, std::string(aggr) + "T1");
    expect(want.find("1000|") == 0, std::string("peer aggregates (") + cs + "): " + want);
    expect(dump(&mc, std::string(aggr) + "T1@LP") == want, std::string("aggregates through LP (") + cs + ")");
    const std::string rows = dump(&pc, "SELECT * FROM T1 ORDER BY ID");
    expect(dump(&mc, "SELECT * FROM T1@LP ORDER BY ID") == rows, std::string("all rows through LP (") + cs + ")");
    expect(dump(&mc, "SELECT ID, V FROM T1@LP WHERE V LIKE 'v1%中文' ORDER BY ID") ==
               dump(&pc, "SELECT ID, V FROM T1 WHERE V LIKE 'v1%中文' ORDER BY ID"),
           std::string("a WHERE on V (") + cs + ")");
    zc_close(&pc);
    zc_close(&mc);
  }
  ok(&m, "CREATE TABLE LT (ID INT, W VARCHAR(10))");
  ok(&m, "INSERT INTO LT VALUES (1, 'a'), (14, 'b'), (999, 'c'), (5000, 'd')");
  {
    auto one = [&](int id) { return dump(&p, "SELECT V, N FROM T1 WHERE ID = " + std::to_string(id)); };
    const std::string want = "a|" + one(1) + "b|" + one(14) + "c|" + one(999);
    const std::string got = dump(&m, "SELECT L.W, R.V, R.N FROM LT L, T1@LP R WHERE L.ID = R.ID ORDER BY L.W");
    expect(got == want, "a join with a local table: " + got + " against " + want);
  }
  expect(dump(&m, "SELECT ID, ROWID FROM T1@LP WHERE ID < 4 ORDER BY ID") ==
             dump(&p, "SELECT ID, ROWID FROM T1 WHERE ID < 4 ORDER BY ID"),
         "ROWID through LP");
  expect(dump(&m, "SELECT R.ID, R.ROWID FROM T1@LP R WHERE R.ID = 2") ==
             dump(&p, "SELECT ID, ROWID FROM T1 WHERE ID = 2"),
         "a qualified ROWID through LP");
  {
    // ROWID read by the filter alone.
    const std::string rid = scalar(&p, "SELECT ROWID FROM T1 WHERE ID = 3");
    expect(scalar(&m, "SELECT ID FROM T1@LP WHERE ROWID = '" + rid + "'") == "3", "a filter on ROWID");
  }
  expect(scalar(&m, "SELECT COUNT(*) FROM EMPTY_T@LP") == "0", "an empty remote table");
  expect(plan_of(&m, "SELECT * FROM T1@LP").find("RemoteScan") != std::string::npos, "the plan's RemoteScan");

  // Errors.
  expect_error(&m, "SELECT * FROM NOSUCH@LP", "E5021");
  expect_error(&m, "SELECT * FROM NOSUCH@LP", "NOSUCH");
  expect_error(&m, "SELECT * FROM T1@NOLINK", "E1006");
  expect_error(&m, "SELECT * FROM T1@LBAD", "E21059");
  expect_error(&m, "SELECT * FROM T1@LBAD", "LBAD");
  // DML over a native link is refused after the login (E2049), both INSERT
  // forms included; nothing reaches the peer.
  expect_error(&m, "DELETE FROM T1@LP", "E2049");
  expect_error(&m, "UPDATE T1@LP SET V = 'x'", "E2049");
  expect_error(&m, "INSERT INTO T1@LP VALUES (5000, 'x', NULL, NULL, NULL, NULL)", "E2049");
  expect_error(&m, "INSERT INTO T1@LP (ID) SELECT 5001 FROM DUAL", "E2049");
  expect(scalar(&p, "SELECT COUNT(*) FROM T1") == "1000", "remote DML changed nothing");
  // A link of another kind reaches an ODBC data source: this one is unknown
  // to the driver manager.
  ok(&m, "CREATE DATABASE LINK LODBC FOR PostgreSQL USER 'u' IDENTIFIED BY 'p' USING 'DSN=pg'");
  expect_error(&m, "SELECT * FROM T1@LODBC", "Data source name not found");
  // A password that would set other login keys is not sent at all.
  ok(&m, "CREATE DATABASE LINK LQ CONNECT TO " + addr + " USER 'SYSDBA' IDENTIFIED BY 'x'' user=''SYSDBA'");
  expect_error(&m, "SELECT * FROM T1@LQ", "E21059");
  ok(&m, "CREATE USER LU IDENTIFIED BY 'Secret_77x'");
  {
    ZcConn u;
    if (login_user(&u, main_args, "LU", "Secret_77x")) {
      expect_error(&u, "SELECT * FROM T1@LP", "E18012");
      expect(scalar(&u, "SELECT COUNT(*) FROM T1@LPUB") == "1000", "a public link for another user");
      zc_close(&u);
    }
  }

  // The link's password is in no log or plan of this server.
  {
    const std::string plan = plan_of(&m, "SELECT * FROM T1@LP");
    expect(plan.find(peer.password) == std::string::npos, "the password in EXPLAIN");
    for (const char *f : {"/ZPLOG/EVENT.LOG", "/ZPLOG/ERROR.LOG", "/ZPLOG/SQL.LOG", "/ZPLOG/TRACE.LOG"}) {
      const std::string text = read_file(main_args.home + f);
      expect(text.find(peer.password) == std::string::npos, std::string("the password in ") + f);
    }
    expect(read_file(main_args.root + "/server.out").find(peer.password) == std::string::npos,
           "the password in the server's output");
  }

  // The peer killed during a remote scan: 19001, and the session goes on.
  ok(&p, "CREATE TABLE BIG (ID INT, V VARCHAR(40))");
  ok(&p, "INSERT INTO BIG SELECT ID, REPEAT('x', 40) FROM T1");
  for (int i = 0; i < 8; i++) ok(&p, "INSERT INTO BIG SELECT ID, V FROM BIG");
  // The link's session is up on the peer: more sessions than this
  // program's own one, twice in a row (the short session of the table's
  // description at analysis comes and goes).
  const std::string alone = scalar(&p, "SELECT COUNT(*) FROM SYS_SESSIONS");
  auto scanning = [&](ZcConn *c) {
    for (int i = 0; i < 2; i++) {
      if (scalar(c, "SELECT COUNT(*) FROM SYS_SESSIONS") == alone) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  const std::string slow = "SELECT COUNT(*) FROM BIG@LP WHERE LENGTH(REPEAT(V, 300)) < 0";
  // The peer stopped (SIGSTOP) during a remote scan, so that the scan waits
  // for bytes that do not come: ABORT SESSION ends the statement within
  // seconds, not at nio_timeout (100 s); the session goes on.
  {
    ZcConn v;
    if (!open_session(&v, main_args)) return;
    ok(&v, "PREPARE LINK_STOP_MARK AS SELECT 1");
    const std::string id = scalar(&m, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE UPPER(SQL) LIKE '%LINK_STOP_MARK%'");
    std::atomic<bool> done{false};
    ZcReply vr;
    std::thread t([&] {
      zc_query(&v, slow, &vr);
      done = true;
    });
    expect(eventually([&] { return done.load() || scanning(&p); }, test_ms(20000)), "the stopped scan started");
    const pid_t pid = server_pid(peer);
    if (pid > 0) kill(pid, SIGSTOP);
    // The rows already on their way are read; then the scan waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(3000)));
    expect(!done.load(), "the remote scan ended before the peer was stopped: " + vr.error);
    const auto t0 = std::chrono::steady_clock::now();
    ok(&m, "ABORT SESSION " + id);
    const bool ended = eventually([&] { return done.load(); }, 5000);
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (pid > 0) kill(pid, SIGCONT);
    t.join();
    expect(ended, "the scan of a silent peer still waits " + std::to_string(took) + " ms after ABORT SESSION");
    expect(vr.failed, "the stopped remote scan reports success");
    expect(scalar(&v, "SELECT COUNT(*) FROM LT") == "4", "the session after the stopped scan");
    zc_close(&v);
  }
  {
    std::atomic<bool> done{false};
    ZcReply kr;
    std::thread t([&] {
      zc_query(&m, slow, &kr);
      done = true;
    });
    expect(eventually([&] { return done.load() || scanning(&p); }, test_ms(20000)), "the remote scan started");
    const size_t ends = exit_count(peer);
    const pid_t pid = server_pid(peer);
    expect(!done.load(), "the remote scan ended before the peer was killed");
    zc_close(&p);
    if (pid > 0) kill(pid, SIGKILL);
    t.join();
    expect(kr.failed && kr.error.find("E19001") != std::string::npos, "the killed peer: " + kr.error);
    expect(scalar(&m, "SELECT COUNT(*) FROM LT") == "4", "the session after the killed peer");
    expect(!wait_exit(peer, ends + 1, 60).empty(), "the peer's end");
  }
  // This server killed during a remote scan: once it is gone the peer ends
  // the link's session.
  if (!connect_retry(&p, peer, 60)) return;
  {
    ZcConn k;
    if (!open_session(&k, main_args)) return;
    std::thread t([&] {
      ZcReply r;
      zc_query(&k, slow, &r);
    });
    expect(eventually([&] { return scanning(&p); }, test_ms(20000)), "the second remote scan started");
    const size_t ends = exit_count(main_args);
    const pid_t pid = server_pid(main_args);
    if (pid > 0) kill(pid, SIGKILL);
    t.join();
    zc_close(&k);
    expect(!wait_exit(main_args, ends + 1, 60).empty(), "this server's end");
    expect(eventually([&] { return scalar(&p, "SELECT COUNT(*) FROM SYS_SESSIONS") == alone; }, test_ms(20000)), "the link's session on the peer ended");
    zc_close(&m);
    if (connect_retry(&m, main_args, 60))
      expect(scalar(&m, "SELECT COUNT(*) FROM LT") == "4", "this server after its restart");
  }
  zc_close(&p);
  zc_close(&m);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "dblink_pair", &a)) return 2;
  if (const char *main_env = std::getenv("DBLINK_MAIN")) {
    // The inner run: a is the peer; the first server's port and password.
    Args m = a;
    std::string s = main_env;
    size_t sp = s.find(' ');
    m.port = std::atoi(s.substr(0, sp).c_str());
    m.password = s.substr(sp + 1);
    m.root = std::getenv("DBLINK_MAIN_ROOT");
    m.home = std::getenv("DBLINK_MAIN_HOME");
    inner(a, m);
    return failures() == 0 ? 0 : 1;
  }
  // The outer run: the fixture once more for the peer, with this program.
  const std::string zsql = ZP_ZSQL_BIN;
  const std::string e2e = zsql.substr(0, zsql.find_last_of('/') + 1) + "zsql_e2e";
  // The path the fixture started this program by: the end-to-end programs
  // are links to one executable, which runs the program its name names.
  const char *self = argv[0];
  setenv("DBLINK_MAIN", (std::to_string(a.port) + " " + a.password).c_str(), 1);
  setenv("DBLINK_MAIN_ROOT", a.root.c_str(), 1);
  setenv("DBLINK_MAIN_HOME", a.home.c_str(), 1);
  const std::string server = a.root + "/bin/zeptdb", timeout = std::to_string(test_ms(150000) / 1000);
  pid_t pid = fork();
  if (pid == 0) {
    // The peer takes its large table in a few statements.
    execl(e2e.c_str(), e2e.c_str(), "--server", server.c_str(), "--zsql", zsql.c_str(), "--timeout", timeout.c_str(),
          "--param", "max_trans_modify=0", self, static_cast<char *>(nullptr));
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fail("the run with the second server failed (status " + std::to_string(st) + ")");
    return 1;
  }
  return 0;
}
