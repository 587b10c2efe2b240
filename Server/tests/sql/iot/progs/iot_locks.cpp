// Row locks of an index-organised table between sessions, through the test
// client library (run by zsql_e2e):
//
// 1. Session 1 updates k = 5 and holds its transaction: session 2's UPDATE
//    of k = 5 waits, and once session 1 commits it works on the new value.
//    A row session 1 does not hold is changed at once meanwhile.
// 2. The same under REPEATABLE READ, session 2 having read the row before:
//    once session 1 commits, session 2's UPDATE fails with 372.
// 3. Two sessions insert one new key: the second waits for the first; it
//    gets 12 when the first commits, and stores its row when the first
//    rolls back.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

// A statement run on its own thread, so that the caller can see it wait.
struct Pending {
  ZcReply reply;
  bool sent = false;
  std::atomic<bool> done{false};
  std::thread t;

  Pending(ZcConn *c, const std::string &sql) {
    t = std::thread([this, c, sql] {
      sent = run(c, sql, &reply);
      done = true;
    });
  }
  ~Pending() {
    if (t.joinable()) t.join();
  }
  // Still waiting after a while: the server holds it on a lock.
  bool waits() {
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(1500)));
    return !done;
  }
  // Waits for the reply (the client's own time-out bounds it).
  const ZcReply &finish() {
    t.join();
    return reply;
  }
};

void update_waits(const Args &a) {
  ZcConn s1, s2;
  if (!open_session(&s1, a) || !open_session(&s2, a)) return;
  ok(&s1, "BEGIN");
  ok(&s1, "UPDATE il_t SET v = 500 WHERE k = 5");
  {
    Pending p(&s2, "UPDATE il_t SET v = v + 1 WHERE k = 5");
    expect(p.waits(), "session 2's UPDATE of a held row waits");
    ZcConn s3;
    if (open_session(&s3, a)) {
      ok(&s3, "UPDATE il_t SET v = v + 1 WHERE k = 6");
      zc_close(&s3);
    }
    ok(&s1, "COMMIT");
    const ZcReply &r = p.finish();
    expect(p.sent && !r.failed, "session 2's UPDATE after the commit: " + r.error);
  }
  expect(scalar(&s1, "SELECT v FROM il_t WHERE k = 5") == "501", "session 2 added to the committed 500, got " +
                                                                      scalar(&s1, "SELECT v FROM il_t WHERE k = 5"));
  expect(scalar(&s1, "SELECT v FROM il_t WHERE k = 6") == "7", "the other row changed once");
  zc_close(&s1);
  zc_close(&s2);
}

void snapshot_conflict(const Args &a) {
  ZcConn s1, s2;
  if (!open_session(&s1, a) || !open_session(&s2, a)) return;
  ok(&s2, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  ok(&s2, "BEGIN");
  expect(scalar(&s2, "SELECT v FROM il_t WHERE k = 5") == "501", "session 2's snapshot");
  ok(&s1, "BEGIN");
  ok(&s1, "UPDATE il_t SET v = 600 WHERE k = 5");
  {
    Pending p(&s2, "UPDATE il_t SET v = v + 1 WHERE k = 5");
    expect(p.waits(), "the REPEATABLE READ UPDATE waits for the holder");
    ok(&s1, "COMMIT");
    const ZcReply &r = p.finish();
    expect(p.sent && r.failed && r.error.find("[E30372]") != std::string::npos,
           "372 once the holder committed a change the snapshot cannot see: " + (r.failed ? r.error : "success"));
  }
  ok(&s2, "ROLLBACK");
  expect(scalar(&s1, "SELECT v FROM il_t WHERE k = 5") == "600", "the committed value stays");
  zc_close(&s1);
  zc_close(&s2);
}

void insert_same_key(const Args &a) {
  ZcConn s1, s2;
  if (!open_session(&s1, a) || !open_session(&s2, a)) return;
  // The first inserter commits: the second gets 12 and stores nothing.
  ok(&s1, "BEGIN");
  ok(&s1, "INSERT INTO il_t VALUES (50, 1)");
  {
    Pending p(&s2, "INSERT INTO il_t VALUES (50, 2)");
    expect(p.waits(), "the second INSERT of key 50 waits for the first");
    ok(&s1, "COMMIT");
    const ZcReply &r = p.finish();
    expect(p.sent && r.failed && r.error.find("[E13001]") != std::string::npos,
           "12 after the first inserter committed: " + (r.failed ? r.error : "success"));
  }
  expect(scalar(&s1, "SELECT COUNT(*) FROM il_t WHERE k = 50") == "1", "one row of key 50");
  expect(scalar(&s1, "SELECT v FROM il_t WHERE k = 50") == "1", "the first inserter's row");
  // The first inserter rolls back: the second stores its row.
  ok(&s1, "BEGIN");
  ok(&s1, "INSERT INTO il_t VALUES (60, 1)");
  {
    Pending p(&s2, "INSERT INTO il_t VALUES (60, 2)");
    expect(p.waits(), "the second INSERT of key 60 waits for the first");
    ok(&s1, "ROLLBACK");
    const ZcReply &r = p.finish();
    expect(p.sent && !r.failed, "the INSERT after the first inserter rolled back: " + r.error);
  }
  expect(scalar(&s1, "SELECT COUNT(*) FROM il_t WHERE k = 60") == "1", "one row of key 60");
  expect(scalar(&s1, "SELECT v FROM il_t WHERE k = 60") == "2", "the second inserter's row");
  zc_close(&s1);
  zc_close(&s2);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "iot_locks", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  if (!ok(&c, "CREATE TABLE il_t (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX")) return 1;
  ok(&c, "INSERT INTO il_t VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 7), (8, 8), (9, 9), (10, 10)");
  update_waits(a);
  snapshot_conflict(a);
  insert_same_key(a);
  ok(&c, "DROP TABLE il_t");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
