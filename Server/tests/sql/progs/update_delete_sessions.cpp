// End-to-end checks of UPDATE and DELETE through the test client library:
// run by zsql_e2e (arguments and the restart of a stopped server there).
//
// 1. Count messages: an UPDATE of 10,000 rows sends 'U' 10000, a DELETE of
//    three rows 'D' 3, of none 'D' 0; protocol 100 (below 200) gets no count message.
// 2. Four sessions each run 1000 autocommit UPDATEs adding 1 to one row:
//    every reply is 'U' 1 and the row ends at 4000 (no update is lost).
// 3. REPEATABLE READ: a session that read a row before another session's
//    committed update of it gets 372 updating it; retried in a new
//    transaction the update succeeds.
// 4. Deadlock on rows: A updates row 1, B row 2, A row 2, B row 1: exactly
//    one of the two gets 32 in time, the other's UPDATE then completes.
// 5. A batch DELETE whose third parameter row fails (a child row refers to
//    it) sends 'D' 2, then the error; protocol 100 (below 200) gets no 'D'.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

std::string counts_text(const ZcReply &r) {
  std::string s;
  for (int64_t n : r.counts) s += " " + std::to_string(n);
  return "[" + s + " ]";
}

bool one_count(const ZcReply &r, int64_t n) { return r.counts.size() == 1 && r.counts[0] == n; }

void count_messages(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  ZcReply r;
  if (!ok(&c, "CREATE TABLE uds_t (id INT, a INT)")) return;
  std::string vals;
  for (int i = 1; i <= 10; i++) vals += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
  ok(&c, "INSERT INTO uds_t VALUES " + vals);
  int n = 10;
  for (; n * 2 <= 10000; n *= 2)
    ok(&c, "INSERT INTO uds_t SELECT id + " + std::to_string(n) + ", a + " + std::to_string(n) + " FROM uds_t");
  ok(&c, "INSERT INTO uds_t SELECT id + " + std::to_string(n) + ", a + " + std::to_string(n) + " FROM uds_t WHERE id <= " +
             std::to_string(10000 - n));
  if (ok(&c, "UPDATE uds_t SET a = a + 1", &r)) expect(one_count(r, 10000), "UPDATE of every row: 'U' 10000, got " + counts_text(r));
  expect(scalar(&c, "SELECT COUNT(*) FROM uds_t WHERE a <> id + 1") == "0", "every row changed once");
  if (ok(&c, "DELETE FROM uds_t WHERE id IN (7, 70, 700)", &r)) expect(one_count(r, 3), "'D' 3, got " + counts_text(r));
  if (ok(&c, "DELETE FROM uds_t WHERE id IN (7, 70, 700)", &r)) expect(one_count(r, 0), "'D' 0, got " + counts_text(r));
  if (ok(&c, "UPDATE uds_t SET a = 0 WHERE id = -1", &r)) expect(one_count(r, 0), "'U' 0, got " + counts_text(r));
  zc_close(&c);
  ZcConn old;
  if (!open_session(&old, a, 100)) return;
  if (ok(&old, "UPDATE uds_t SET a = a + 1 WHERE id < 5", &r)) expect(r.counts.empty(), "protocol 100: no 'U'");
  if (ok(&old, "DELETE FROM uds_t WHERE id < 3", &r)) expect(r.counts.empty(), "protocol 100: no 'D'");
  zc_close(&old);
}

void concurrent_increments(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE uds_n (id INT, n INT)")) return;
  std::string vals;
  for (int i = 1; i <= 100; i++) vals += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
  ok(&c, "INSERT INTO uds_n VALUES " + vals);
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int s = 0; s < 4; s++) {
    ts.emplace_back([&a, &bad, s] {
      ZcConn w;
      if (!open_session(&w, a)) {
        bad++;
        return;
      }
      for (int i = 0; i < 1000; i++) {
        ZcReply r;
        if (!run(&w, "UPDATE uds_n SET n = n + 1 WHERE id = 1", &r) || r.failed || !one_count(r, 1)) {
          if (bad++ < 3) fail("session " + std::to_string(s) + " update " + std::to_string(i) + ": " + r.error + " " + counts_text(r));
          if (r.failed) continue;
        }
      }
      zc_close(&w);
    });
  }
  for (auto &t : ts) t.join();
  expect(bad == 0, "every reply 'U' 1 (" + std::to_string(bad.load()) + " not)");
  expect(scalar(&c, "SELECT n FROM uds_n WHERE id = 1") == "4000", "n = 4000 after 4 x 1000 updates, got " +
                                                                         scalar(&c, "SELECT n FROM uds_n WHERE id = 1"));
  expect(scalar(&c, "SELECT SUM(n) FROM uds_n") == "4000", "no other row changed");
  zc_close(&c);
}

void repeatable_read(const Args &a) {
  ZcConn rr, w;
  if (!open_session(&rr, a) || !open_session(&w, a)) return;
  if (!ok(&w, "CREATE TABLE uds_rr (id INT, n INT)")) return;
  ok(&w, "INSERT INTO uds_rr VALUES (1, 0), (2, 0)");
  ok(&rr, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  ok(&rr, "BEGIN");
  expect(scalar(&rr, "SELECT n FROM uds_rr WHERE id = 1") == "0", "first read");
  ok(&w, "UPDATE uds_rr SET n = 10 WHERE id = 1");
  ZcReply r;
  if (run(&rr, "UPDATE uds_rr SET n = n + 1 WHERE id = 1", &r))
    expect(r.failed && r.error.find("序列化失败") != std::string::npos, "372 on a row changed after the snapshot: " + r.error);
  // A row nobody else changed is updated in the same transaction.
  if (ok(&rr, "UPDATE uds_rr SET n = n + 1 WHERE id = 2", &r)) expect(one_count(r, 1), "the unchanged row: 'U' 1");
  ok(&rr, "ROLLBACK");
  ok(&rr, "BEGIN");
  if (ok(&rr, "UPDATE uds_rr SET n = n + 1 WHERE id = 1", &r)) expect(one_count(r, 1), "the retry changes the row");
  ok(&rr, "COMMIT");
  expect(scalar(&w, "SELECT n FROM uds_rr WHERE id = 1") == "11", "the retry read the committed value");
  expect(scalar(&w, "SELECT n FROM uds_rr WHERE id = 2") == "0", "the rolled back change is gone");
  zc_close(&rr);
  zc_close(&w);
}

void deadlock(const Args &a) {
  ZcConn ca, cb;
  if (!open_session(&ca, a) || !open_session(&cb, a)) return;
  if (!ok(&ca, "CREATE TABLE uds_dl (id INT, n INT)")) return;
  ok(&ca, "INSERT INTO uds_dl VALUES (1, 0), (2, 0)");
  ok(&ca, "BEGIN");
  ok(&cb, "BEGIN");
  ok(&ca, "UPDATE uds_dl SET n = 1 WHERE id = 1");
  ok(&cb, "UPDATE uds_dl SET n = 2 WHERE id = 2");
  ZcReply ra, rb;
  std::atomic<bool> done_a{false}, done_b{false};
  bool net_a = true, net_b = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread ta([&] {
    net_a = run(&ca, "UPDATE uds_dl SET n = 1 WHERE id = 2", &ra);
    done_a = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread tb([&] {
    net_b = run(&cb, "UPDATE uds_dl SET n = 2 WHERE id = 1", &rb);
    done_b = true;
  });
  // One of the two is chosen; the other waits for its row until the chosen
  // one's transaction is rolled back. The check runs every 3 s and reports
  // a wait older than 6 s, so the victim comes within about 12 s; the
  // deadline leaves room for a loaded machine, and the time is printed.
  const bool one = eventually([&] { return done_a || done_b; }, 30000);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  expect(one, "a deadlock victim within 30 s");
  if (!one) {
    // Unblock whatever waits so that the threads end.
    ::shutdown(ca.fd, SHUT_RDWR);
    ::shutdown(cb.fd, SHUT_RDWR);
  }
  if (one) {
    // The victim's rows are free once it is chosen, so the other UPDATE
    // may answer before the victim's error reply arrives: a success first
    // means waiting for the victim's answer.
    const bool a_first = done_a.load();
    if (!(a_first ? ra : rb).failed) eventually([&] { return done_a && done_b; }, 15000);
    const bool a_victim = done_a && ra.failed, b_victim = done_b && rb.failed;
    expect(a_victim != b_victim, "exactly one of the two is chosen as the deadlock victim");
    if (a_victim || b_victim) {
      ZcReply &victim = a_victim ? ra : rb;
      expect(victim.error.find("死锁") != std::string::npos, "the victim gets 32: " + victim.error);
      // The victim's transaction ends; the other's UPDATE then completes.
      ok(a_victim ? &ca : &cb, "ROLLBACK");
    }
    expect(eventually([&] { return done_a && done_b; }, 15000), "the other UPDATE completes");
  }
  ta.join();
  tb.join();
  if (one) {
    const ZcReply &winner = done_a && ra.failed ? rb : ra;
    expect(net_a && net_b, "both requests answered");
    expect(ra.failed != rb.failed, "exactly one of the two fails");
    expect(!winner.failed && one_count(winner, 1), "the other UPDATE changes its row: " + winner.error);
    std::fprintf(stderr, "update_delete_sessions: deadlock resolved after %.2f s\n", secs);
    ok(ra.failed ? &cb : &ca, "COMMIT");
  }
  zc_close(&ca);
  zc_close(&cb);
}

void batch_delete(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE uds_p (id INT PRIMARY KEY)")) return;
  ok(&c, "CREATE TABLE uds_c (id INT, p INT REFERENCES uds_p (id))");
  ok(&c, "INSERT INTO uds_p VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
  ok(&c, "INSERT INTO uds_c VALUES (1, 3), (2, 7)");
  std::vector<std::vector<ZcParam>> rows;
  for (int id : {1, 2, 3, 4, 5}) rows.push_back({zc_int_param(id)});
  ZcReply r;
  if (!zc_query_params(&c, "DELETE FROM uds_p WHERE id = ?", rows, &r)) return fail("batch request: " + c.last_error);
  expect(r.failed && r.error.find("不能更改或删除") != std::string::npos, "the third row is referenced: " + r.error);
  expect(one_count(r, 2), "'D' 2 before the error, got " + counts_text(r));
  // A batch that succeeds: 'D' with the number of parameter rows, whatever
  // the rows deleted (row 9 does not exist).
  rows = {{zc_int_param(4)}, {zc_int_param(5)}, {zc_int_param(9)}};
  if (!zc_query_params(&c, "DELETE FROM uds_p WHERE id = ?", rows, &r)) return fail("second batch: " + c.last_error);
  expect(!r.failed && one_count(r, 3), "'D' 3 after three parameter rows, got " + counts_text(r) + " " + r.error);
  zc_close(&c);
  ZcConn old;
  if (!open_session(&old, a, 100)) return;
  rows = {{zc_int_param(6)}, {zc_int_param(7)}, {zc_int_param(8)}};
  if (!zc_query_params(&old, "DELETE FROM uds_p WHERE id = ?", rows, &r)) return fail("protocol 100 batch: " + old.last_error);
  expect(r.failed && r.counts.empty(), "protocol 100: the error and no 'D', got " + counts_text(r));
  zc_close(&old);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "update_delete_sessions", &a)) return 2;
  count_messages(a);
  concurrent_increments(a);
  repeatable_read(a);
  deadlock(a);
  batch_delete(a);
  return failures() == 0 ? 0 : 1;
}
