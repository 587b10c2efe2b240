// End-to-end: a long statement can be stopped from outside, and what it held
// is free at once.
//
// 1. A cross join that would run for minutes, in a transaction that holds a
//    row lock, is stopped in each of three ways: the client's cancel byte
//    '.', DROP SESSION and ABORT SESSION from another session. Within 1 s
//    (scaled) the statement has failed, another session takes the row lock,
//    and the transaction's update is rolled back; after a cancel or ABORT
//    SESSION the session answers its next request, after DROP SESSION it is
//    gone. The same holds for statements whose time goes into one
//    operator's own loop over rows already read: a hash join of one key, a
//    hierarchy (CONNECT BY) and a wide window frame; for a pipelined
//    function read through TABLE() (its rows go to the scan, so the '.'
//    stops the statement rather than ending the function's rows early);
//    and for ANALYZE (its sampling scan and sorts), which as DDL commits the
//    transaction's work before it runs.
// 2. ABORT SESSION of an idle session whose transaction holds the row
//    lock: within 1 s another session takes it and the update is rolled
//    back; the session's next request reports the stop, the one after runs.
// 3. A client that closes its socket while its GROUP BY runs: within 1 s
//    the row lock its transaction held is free, its update rolled back and
//    its session gone.
// 4. SHUTDOWN IMMEDIATE while a runaway query runs: the server has ended
//    within 2 s.
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

// 2000^3 rows: far beyond any wait below on every build.
const char *kLongJoin = "SELECT COUNT(*) FROM sw_rows a, sw_rows b, sw_rows c WHERE a.x + b.x <> c.x - 5000";
const char *kLongGroup =
    "SELECT MOD(a.x, 7), COUNT(*) FROM sw_rows a, sw_rows b, sw_rows c WHERE a.x + b.x <> c.x - 5000 "
    "GROUP BY MOD(a.x, 7)";

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

void make_tables(ZcConn *dba) {
  expect_ok(dba, "CREATE TABLE sw_rows (x INT)");
  for (int base = 0; base < 2000; base += 500) {
    std::string sql = "INSERT INTO sw_rows VALUES ";
    for (int i = base; i < base + 500; i++) sql += (i > base ? ",(" : "(") + std::to_string(i) + ")";
    expect_ok(dba, sql);
  }
  // 40,000 rows of one key.
  expect_ok(dba, "CREATE TABLE sw_big (x INT, k INT)");
  for (int from = 0; from < 20; from += 4)
    expect_ok(dba, "INSERT INTO sw_big SELECT a.x * 20 + b.x, 0 FROM sw_rows a, sw_rows b WHERE b.x >= " +
                       std::to_string(from) + " AND b.x < " + std::to_string(from + 4));
  // 20,000 long values sharing a prefix of 500 two-byte characters, in four
  // columns: the comparisons of ANALYZE's sorts decode every character of
  // it (an ASCII prefix is walked eight bytes at a time). One column's sort
  // takes about 0.3 s on an idle machine, and a column's sample may not be
  // larger (a larger one is not kept), so the four columns make the
  // statement run for about a second.
  expect_ok(dba, "CREATE TABLE sw_wide (x INT, s1 VARCHAR(1200), s2 VARCHAR(1200), s3 VARCHAR(1200), s4 VARCHAR(1200))");
  const std::string wide = "RPAD('\xC3\xA9', 500, '\xC3\xA9') || (a.x * 10 + b.x)";
  for (int from = 0; from < 10; from += 5)
    expect_ok(dba, "INSERT INTO sw_wide SELECT a.x * 10 + b.x, " + wide + ", " + wide + ", " + wide + ", " + wide +
                       " FROM sw_rows a, sw_rows b WHERE b.x >= " + std::to_string(from) + " AND b.x < " +
                       std::to_string(from + 5));
  // A pipelined function whose every row first scans sw_big: read through
  // TABLE(), its rows go to the scan, not to the client, while it runs.
  expect_ok(dba, "CREATE PACKAGE sw_pipe IS TYPE nums IS TABLE OF INT; FUNCTION gen(n INT) RETURN nums PIPELINED; END;");
  expect_ok(dba,
            "CREATE PACKAGE BODY sw_pipe IS FUNCTION gen(n INT) RETURN nums PIPELINED IS c INT; BEGIN "
            "FOR i IN 1 .. n LOOP SELECT COUNT(*) INTO c FROM sw_big WHERE x < 0; PIPE ROW(i); END LOOP; RETURN; END; END;");
  expect_ok(dba, "CREATE TABLE sw_lock (id INT PRIMARY KEY, v INT)");
  expect_ok(dba, "INSERT INTO sw_lock VALUES (1, 0)");
  // The tables' blocks are written now, not by the timed SHUTDOWN below.
  expect_ok(dba, "CHECKPOINT");
}

// The id of the session that prepared a statement named `mark`.
std::string session_of(ZcConn *dba, ZcConn *c, const std::string &mark) {
  expect_ok(c, "PREPARE " + mark + " AS SELECT 1");
  return scalar(dba, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE UPPER(SQL) LIKE '%" + mark + "%'");
}

// Whether the session of that id runs a request now (busy: state 4).
bool busy(ZcConn *dba, const std::string &id) {
  std::string st = scalar(dba, "SELECT MOD(STATUS, 10) FROM SYS_SESSIONS WHERE SESSION_ID = " + id);
  return st == "4";
}

// A victim session in a transaction holding the lock row, its long
// statement running in a thread of its own.
struct Victim {
  ZcConn c;
  std::string id;
  std::thread runner;
  std::atomic<bool> done{false};
  ZcReply reply;
  bool sent = false;

  bool start(const Args &a, ZcConn *dba, const std::string &mark, const char *sql) {
    if (!open_session(&c, a)) return false;
    id = session_of(dba, &c, mark);
    expect_ok(&c, "BEGIN");
    expect_ok(&c, "UPDATE sw_lock SET v = v + 1 WHERE id = 1");
    runner = std::thread([this, sql] {
      sent = zc_query(&c, sql, &reply);
      done = true;
    });
    if (!eventually([&] { return busy(dba, id) || done; }, 10000) || done) {
      fail(mark + ": the long statement did not start (" + reply.error + ")");
      return false;
    }
    // Well inside the join's loops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  void join() {
    if (runner.joinable()) runner.join();
  }
};

// Takes the lock row in the session other (logged in before the stop);
// true when that ended within the deadline from t0 (the update then waited
// for no one).
bool lock_free(ZcConn *other, Clock::time_point t0, int deadline_ms, const std::string &what) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    ZcReply r;
    if (zc_query(other, "UPDATE sw_lock SET v = v WHERE id = 1", &r) && !r.failed) got = true;
  });
  bool in_time = eventually([&] { return got.load() || ms_since(t0) > test_ms(deadline_ms); }, deadline_ms) &&
                 got.load() && ms_since(t0) <= test_ms(deadline_ms);
  if (!in_time) fail(what + ": the row lock is not free " + std::to_string(ms_since(t0)) + " ms after the stop");
  t.join();
  zc_close(other);
  return in_time;
}

void check_rolled_back(ZcConn *dba, const std::string &what) {
  std::string v = scalar(dba, "SELECT v FROM sw_lock WHERE id = 1");
  expect(v == "0", what + ": the stopped transaction's update is kept: v = " + v);
}

enum Way { CANCEL, DROP, ABORT };

// Stops sql (a statement that would run for minutes) the given way; label
// names the case and marks its session. A DDL statement (ddl) commits the
// transaction's work before it runs: the update is then kept, and undone
// here for the next case.
void stop_one_way(const Args &a, ZcConn *dba, Way way, const std::string &label, const char *sql, bool ddl = false) {
  const char *names[] = {"the client's cancel", "DROP SESSION", "ABORT SESSION"};
  const std::string what = label + ", " + names[way];
  Victim v;
  ZcConn other;
  if (!open_session(&other, a) || !v.start(a, dba, "SW_MARK_" + label, sql)) {
    v.join();
    return;
  }
  Clock::time_point t0 = Clock::now();
  if (way == CANCEL) {
    expect(send(v.c.fd, ".", 1, MSG_NOSIGNAL) == 1, what + ": the cancel byte was not sent");
  } else {
    expect_ok(dba, std::string(way == DROP ? "DROP" : "ABORT") + " SESSION " + v.id);
  }
  bool ended = eventually([&] { return v.done.load(); }, 1000);
  if (!ended)
    fail(what + ": the statement still runs " + std::to_string(ms_since(t0)) + " ms after the stop; its plan:\n" +
         plan_of(dba, sql));
  if (ended && way != DROP) expect(v.sent && v.reply.failed, what + ": the stopped statement reports success");
  lock_free(&other, t0, 1000, what);
  if (way == DROP) {
    // The session goes with its statement.
    if (!ended) shutdown(v.c.fd, SHUT_RDWR);
    v.join();
    expect(scalar(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + v.id) == "0",
           what + ": the session is still listed");
  } else {
    if (!ended) shutdown(v.c.fd, SHUT_RDWR);
    v.join();
    if (ended) {
      // The session goes on, outside any transaction: a COMMIT keeps nothing.
      expect(scalar(&v.c, "SELECT 7") == "7", what + ": the session does not answer after the stop");
      expect_ok(&v.c, "COMMIT");
    }
  }
  if (ddl) {
    expect(scalar(dba, "SELECT v FROM sw_lock WHERE id = 1") == "1", what + ": the work before the DDL is not committed");
    expect_ok(dba, "UPDATE sw_lock SET v = 0 WHERE id = 1");
  } else {
    check_rolled_back(dba, what);
  }
  zc_close(&v.c);
}

// ABORT SESSION of an idle session in a transaction that holds the lock
// row: its transaction is rolled back at once, not at its next request.
void idle_abort(const Args &a, ZcConn *dba) {
  const std::string what = "ABORT SESSION of an idle session";
  ZcConn c, other;
  if (!open_session(&c, a) || !open_session(&other, a)) return;
  const std::string id = session_of(dba, &c, "SW_MARK_IDLE");
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "UPDATE sw_lock SET v = v + 1 WHERE id = 1");
  Clock::time_point t0 = Clock::now();
  expect_ok(dba, "ABORT SESSION " + id);
  lock_free(&other, t0, 1000, what);
  check_rolled_back(dba, what);
  ZcReply r;
  expect(zc_query(&c, "SELECT 7", &r) && r.failed, what + ": the next request does not report the stop");
  expect(scalar(&c, "SELECT 7") == "7", what + ": the session does not answer after the stop");
  zc_close(&c);
}

void closed_client(const Args &a, ZcConn *dba) {
  const std::string what = "a closed client's GROUP BY";
  Victim v;
  ZcConn other;
  if (!open_session(&other, a) || !v.start(a, dba, "SW_MARK_CLOSED", kLongGroup)) {
    v.join();
    return;
  }
  Clock::time_point t0 = Clock::now();
  shutdown(v.c.fd, SHUT_RDWR);
  v.join();
  lock_free(&other, t0, 1000, what);
  check_rolled_back(dba, what);
  expect(eventually([&] { return scalar(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + v.id) == "0"; },
                    1000),
         what + ": the session is still listed");
  zc_close(&v.c);
}

void stop_server(const Args &a, ZcConn *dba) {
  const size_t ends = exit_count(a);
  ZcConn c;
  if (!open_session(&c, a)) return;
  const std::string id = session_of(dba, &c, "SW_MARK_STOP");
  std::thread runner([&] {
    ZcReply r;
    (void)zc_query(&c, kLongJoin, &r);
  });
  if (!eventually([&] { return busy(dba, id); }, 10000)) fail("the runaway query did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Clock::time_point t0 = Clock::now();
  ZcReply r;
  (void)zc_query(dba, "SHUTDOWN IMMEDIATE", &r);
  if (r.failed) fail("SHUTDOWN IMMEDIATE: refused: " + r.error);
  std::string st = wait_exit(a, ends + 1, 120);
  long took = ms_since(t0);
  if (st != "exit 3") fail("SHUTDOWN IMMEDIATE: server ended with \"" + st + "\", expected exit 3");
  if (took > test_ms(2000)) fail("SHUTDOWN IMMEDIATE during a runaway query took " + std::to_string(took) + " ms");
  shutdown(c.fd, SHUT_RDWR);
  runner.join();
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "stop_work", &a)) return 2;
  ZcConn dba;
  if (!connect_retry(&dba, a, 60)) return 1;
  make_tables(&dba);
  for (Way w : {CANCEL, DROP, ABORT}) stop_one_way(a, &dba, w, "SCAN" + std::to_string(w), kLongJoin);
  // Statements whose time goes into one operator's own loop, over few rows
  // read: the operator stops as the scans do.
  const struct {
    const char *label, *sql;
    Way way;
    bool ddl;
  } ops[] = {
      {"HASHJOIN", "SELECT COUNT(*) FROM sw_big a, sw_big b WHERE a.k = b.k AND a.x + b.x < 0", ABORT, false},
      // Every row a root with one child a level, each level testing every
      // row: about 4,000,000 conditions a level, for 1,000 levels.
      {"CONNECTBY", "SELECT COUNT(*) FROM sw_rows CONNECT BY PRIOR x < x AND x <= PRIOR x + 1", CANCEL, false},
      // A frame of 40,001 rows over 40,000: it moves with every row, so each
      // row's maximum is taken over its frame anew (about 1.2e9 steps). A
      // frame as wide as the table would be the same for every row and the
      // statement would end in milliseconds, before the stop.
      {"WINDOW",
       "SELECT COUNT(m) FROM (SELECT MAX(x) OVER (ORDER BY x ROWS BETWEEN 20000 PRECEDING AND 20000 FOLLOWING) m "
       "FROM sw_big)",
       DROP, false},
      // A table-function scan over a pipelined function (1,000,000 rows of
      // a 40,000-row scan each).
      {"PIPELINED", "SELECT COUNT(*) FROM TABLE(sw_pipe.gen(1000000))", CANCEL, false},
      // The sampling scan and the sorts of the statistics.
      {"ANALYZE", "ANALYZE TABLE sw_wide COMPUTE STATISTICS FOR ALL COLUMNS", ABORT, true},
  };
  for (const auto &o : ops) stop_one_way(a, &dba, o.way, o.label, o.sql, o.ddl);
  // The long values are not kept for the timed SHUTDOWN below to write.
  expect_ok(&dba, "DROP TABLE sw_wide");
  expect_ok(&dba, "CHECKPOINT");
  idle_abort(a, &dba);
  closed_client(a, &dba);
  stop_server(a, &dba);
  zc_close(&dba);
  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 120)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
