// Three sessions and the thread and lock views (run by zsql_e2e).
//
// A begins a transaction, inserts a row and changes another: SYS_LOWNERS
// shows A's own lock (class 8, the low 24 bits of A's transaction id, X,
// A's session). B's UPDATE of the changed row waits for A: SYS_LWAITERS shows B's transaction and
// thread waiting in X on A's lock. C's SYS_THD_SESSION lists B's statement
// and C's own query; C's SHOW SESSION_CMDSTR lists B's statement but not
// its own. After A's COMMIT, B completes and no hold or wait of A or B is
// left.
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

// The rows of the last result set as texts.
std::vector<std::vector<std::string>> rows(ZcConn *c, const std::string &sql) {
  std::vector<std::vector<std::string>> out;
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return out;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) {
    std::vector<std::string> t;
    for (size_t i = 0; i < row.size(); i++) t.push_back(zc_value_text(s.cols[i].type_id, row[i]));
    out.push_back(t);
  }
  return out;
}

std::string one(ZcConn *c, const std::string &sql) {
  auto r = rows(c, sql);
  return r.size() == 1 && !r[0].empty() ? r[0][0] : "?";
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!parse_args(argc, argv, "thd_lock_sessions", &args)) return 2;
  ZcConn a, b, c;
  if (!open_session(&a, args) || !open_session(&b, args) || !open_session(&c, args)) return 1;
  ok(&c, "CREATE TABLE tls_t (id INT, v INT)");
  ok(&c, "INSERT INTO tls_t VALUES (1, 0)");

  ok(&a, "BEGIN");
  ok(&a, "INSERT INTO tls_t VALUES (2, 0)");
  ok(&a, "UPDATE tls_t SET v = 5 WHERE id = 1");
  // A's session and transaction, as its own worker reports them.
  auto mine = rows(&a, "SELECT SESSION_ID, CURR_TID FROM SYS_THD_SESSION WHERE SQL LIKE '%tls_marker_a%'");
  if (mine.size() != 1) {
    fail("A finds its own worker in SYS_THD_SESSION once, got " + std::to_string(mine.size()) + " rows");
    ok(&a, "ROLLBACK");
    return 1;
  }
  const std::string a_sid = mine[0][0];
  const long long a_tid = std::atoll(mine[0][1].c_str());
  expect(a_tid > 0, "A runs in a transaction: CURR_TID " + mine[0][1]);
  const std::string a_lock = std::to_string(a_tid & 0xFFFFFF);

  auto owners = rows(&c, "SELECT LOCK_ID, LOCK_LEVEL, OWNER_SID FROM SYS_LOWNERS WHERE LOCK_TYPE = 8 AND OWNER_TID = " +
                             std::to_string(a_tid));
  expect(owners.size() == 1, "one hold of A's own lock, got " + std::to_string(owners.size()));
  if (owners.size() == 1) {
    expect(owners[0][0] == a_lock, "LOCK_ID is A's id & 0xFFFFFF (" + a_lock + "), got " + owners[0][0]);
    expect(owners[0][1] == "X", "A holds its lock in X, got " + owners[0][1]);
    expect(owners[0][2] == a_sid, "OWNER_SID is A's session " + a_sid + ", got " + owners[0][2]);
  }

  std::atomic<bool> b_done{false};
  ZcReply rb;
  bool b_net = true;
  std::thread tb([&] {
    b_net = run(&b, "UPDATE tls_t SET v = v + 1 WHERE id = 1", &rb);
    b_done = true;
  });
  const std::string waiters_sql =
      "SELECT WAIT_TID, WAIT_THD, WAIT_LEVEL FROM SYS_LWAITERS WHERE LOCK_TYPE = 8 AND LOCK_ID = " + a_lock;
  std::vector<std::vector<std::string>> waiters;
  const bool waits = eventually(
      [&] {
        waiters = rows(&c, waiters_sql);
        return !waiters.empty() || b_done;
      },
      30000);
  expect(waits && !b_done, "B waits for A's lock");
  if (waits && !b_done) {
    auto bs = rows(&c, "SELECT CURR_TID, THD_ID, SQL FROM SYS_THD_SESSION WHERE SQL LIKE 'UPDATE tls_t%'");
    expect(bs.size() == 1, "C's SYS_THD_SESSION lists B's UPDATE once, got " + std::to_string(bs.size()));
    expect(waiters.size() == 1, "one waiter, got " + std::to_string(waiters.size()));
    if (bs.size() == 1 && waiters.size() == 1) {
      expect(waiters[0][0] == bs[0][0], "WAIT_TID is B's transaction " + bs[0][0] + ", got " + waiters[0][0]);
      expect(waiters[0][1] == bs[0][1], "WAIT_THD is B's worker " + bs[0][1] + ", got " + waiters[0][1]);
      expect(waiters[0][2] == "X", "B waits in X, got " + waiters[0][2]);
      expect(bs[0][2] == "UPDATE tls_t SET v = v + 1 WHERE id = 1", "B's statement as sent: " + bs[0][2]);
    }
    expect(one(&c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE SQL LIKE '%tls_marker_c%'") == "1",
           "C's query lists itself");
    // A worker shows its request until it has finished with it, a moment
    // after the reply.
    expect(eventually([&] { return one(&c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE SESSION_ID = " + a_sid) == "0"; },
                      30000),
           "A runs no statement: its session is not listed");

    // SHOW SESSION_CMDSTR: the other workers' statements, not the asking one's.
    ZcReply sr;
    if (run(&c, "SHOW SESSION_CMDSTR", &sr)) {
      if (sr.failed || sr.sets.empty()) {
        fail("SHOW SESSION_CMDSTR: " + sr.error);
      } else {
        const ZcResultSet &s = sr.sets.back();
        bool has_b = false, has_own = false;
        for (const auto &row : s.rows) {
          const std::string sql = zc_value_text(s.cols[6].type_id, row[6]);
          if (sql == "UPDATE tls_t SET v = v + 1 WHERE id = 1") has_b = true;
          if (sql.find("SESSION_CMDSTR") != std::string::npos) has_own = true;
        }
        expect(s.cols.size() == 7 && s.cols[6].name == "SQL", "SHOW SESSION_CMDSTR has 7 columns ending in SQL");
        expect(has_b, "SHOW SESSION_CMDSTR lists B's statement");
        expect(!has_own, "SHOW SESSION_CMDSTR leaves out the asking session");
      }
    }
  }

  // SHOW THD_STATUS: one row per server thread, the same threads as
  // SYS_THD_STATUS (the counts may differ by a thread starting or ending).
  ZcReply tr;
  if (run(&c, "SHOW THD_STATUS", &tr)) {
    expect(!tr.failed && !tr.sets.empty() && tr.sets.back().rows.size() >= 3, "SHOW THD_STATUS lists threads: " + tr.error);
  }

  ok(&a, "COMMIT");
  expect(eventually([&] { return b_done.load(); }, 30000), "B's UPDATE completes after A's COMMIT");
  if (!b_done) ::shutdown(b.fd, SHUT_RDWR);
  tb.join();
  expect(b_net && !rb.failed, "B's UPDATE succeeds: " + rb.error);
  expect(one(&c, "SELECT v FROM tls_t WHERE id = 1") == "6", "B changed the row A committed");
  expect(one(&c, "SELECT COUNT(*) FROM SYS_LOWNERS WHERE LOCK_TYPE = 8 AND LOCK_ID = " + a_lock) == "0",
         "no hold of A's lock is left");
  expect(one(&c, "SELECT COUNT(*) FROM SYS_LWAITERS WHERE LOCK_TYPE = 8 AND LOCK_ID = " + a_lock) == "0",
         "no waiter on A's lock is left");
  ok(&c, "DROP TABLE tls_t");
  zc_close(&a);
  zc_close(&b);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
