// A batch INSERT against another session's uncommitted batch of the same
// key, and the table and its key index across SIGKILL (run by zsql_e2e).
//
// A inserts ids 1..500 in one transaction and does not commit. B's batch
// 500..999 meets A's key 500 and waits for A (SYS_LWAITERS shows it on
// A's transaction lock); A commits and B fails with the duplicate, leaving
// none of its rows. Again with A's batch 1001..1500 and B's 1500..1999: A
// rolls back and B's whole batch goes in. Then the server is killed with
// batches committed, one failed and one left open: after the restart the
// committed rows are there and findable by key, the others are not, and
// the freed keys take new rows.
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

// VALUES rows (id, v) for ids from..to with v = id * mult.
std::string batch(int from, int to, int mult) {
  std::string s = "INSERT INTO uw_t VALUES ";
  for (int i = from; i <= to; i++) {
    if (i > from) s += ", ";
    s += "(" + std::to_string(i) + ", " + std::to_string(i * mult) + ")";
  }
  return s;
}

// The primary key's index, named in the plan of a lookup by id; set once
// the table exists.
std::string g_index;

// The count of ids lo..hi read from the table and through the key's index
// (a hinted range scan; both plans are checked), as "table/index".
std::string counts(ZcConn *c, int lo, int hi) {
  const std::string range = std::to_string(lo) + " AND " + std::to_string(hi);
  const std::string by_table = "SELECT COUNT(*) FROM uw_t WHERE id + 0 BETWEEN " + range;
  const std::string by_index = "SELECT /*+ INDEX(uw_t " + g_index + ") */ COUNT(*) FROM uw_t WHERE id BETWEEN " + range;
  expect(plan_of(c, by_table).find("SeqScan") != std::string::npos, "the table count scans the table");
  expect(plan_of(c, by_index).find("BtIdxScan") != std::string::npos, "the index count scans the index");
  return scalar(c, by_table) + "/" + scalar(c, by_index);
}

// The index named in the plan of a lookup by id.
std::string key_index(ZcConn *c) {
  const std::string plan = plan_of(c, "SELECT v FROM uw_t WHERE id = 1");
  const size_t at = plan.find("(index=");
  if (at == std::string::npos) return "";
  const size_t from = at + 7, to = plan.find(')', from);
  return to == std::string::npos ? "" : plan.substr(from, to - from);
}

// B's batch while A holds an uncommitted batch with one of its keys: B
// waits on A's transaction lock until A ends with `end`; B's reply is
// returned in *rb.
void race(ZcConn *a, ZcConn *b, ZcConn *c, const std::string &a_batch, const std::string &b_batch,
          const std::string &end, ZcReply *rb) {
  expect_ok(a, "BEGIN");
  expect_ok(a, a_batch);
  const std::string tid = scalar(a, "SELECT CURR_TID FROM SYS_THD_SESSION WHERE SQL LIKE '%uw_marker%'");
  const std::string lock = std::to_string(std::atoll(tid.c_str()) & 0xFFFFFF);
  std::atomic<bool> done{false};
  std::thread tb([&] {
    run(b, b_batch, rb);
    done = true;
  });
  const bool waits = eventually(
      [&] {
        return done || scalar(c, "SELECT COUNT(*) FROM SYS_LWAITERS WHERE LOCK_TYPE = 8 AND LOCK_ID = " + lock) == "1";
      },
      30000);
  expect(waits && !done, "B's batch waits for A's transaction (A's tid " + tid + ")");
  expect_ok(a, end);
  tb.join();
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!parse_args(argc, argv, "unique_waits", &args)) return 2;
  ZcConn a, b, c;
  if (!open_session(&a, args) || !open_session(&b, args) || !open_session(&c, args)) return 1;
  expect_ok(&c, "CREATE TABLE uw_t (id INT PRIMARY KEY, v INT)");
  g_index = key_index(&c);
  if (g_index.empty()) {
    fail("no index in the plan of a lookup by id");
    return 1;
  }

  // A commits: B's batch meets a committed duplicate.
  ZcReply rb;
  race(&a, &b, &c, batch(1, 500, 2), batch(500, 999, 3), "COMMIT", &rb);
  expect(rb.failed && rb.error.find("违反唯一性约束") != std::string::npos,
         "B fails on A's committed key 500: " + (rb.failed ? rb.error : std::string("no error")));
  expect(counts(&c, 1, 999) == "500/500", "A's rows only, table/index: " + counts(&c, 1, 999));

  // A rolls back: B's batch goes in whole.
  rb = ZcReply{};
  race(&a, &b, &c, batch(1001, 1500, 2), batch(1500, 1999, 3), "ROLLBACK", &rb);
  expect(!rb.failed, "B's batch after A's rollback: " + rb.error);
  expect(counts(&c, 1001, 1999) == "500/500", "B's rows only, table/index: " + counts(&c, 1001, 1999));
  expect(scalar(&c, "SELECT v FROM uw_t WHERE id = 1500") == "4500", "key 1500 holds B's row");

  // Across SIGKILL: 2001..2500 committed, a failed batch, 2501..3000 open.
  expect_ok(&c, batch(2001, 2500, 2));
  expect_error(&c, batch(2400, 2410, 3), "违反唯一性约束");
  expect_ok(&a, "BEGIN");
  expect_ok(&a, batch(2501, 3000, 2));
  const size_t ends = exit_count(args);
  const pid_t pid = server_pid(args);
  if (pid <= 0) {
    fail("no server process id");
    return 1;
  }
  kill(pid, SIGKILL);
  if (wait_exit(args, ends + 1, 60).empty()) {
    fail("the server did not end after SIGKILL");
    return 1;
  }
  zc_close(&a);
  zc_close(&b);
  zc_close(&c);
  if (!connect_retry(&c, args, 180)) return 1;
  expect(counts(&c, 1, 999) == "500/500", "after the restart, ids 1..999: " + counts(&c, 1, 999));
  expect(counts(&c, 1001, 1999) == "500/500", "after the restart, ids 1001..1999: " + counts(&c, 1001, 1999));
  expect(counts(&c, 2001, 3000) == "500/500", "after the restart, ids 2001..3000: " + counts(&c, 2001, 3000));
  expect(scalar(&c, "SELECT v FROM uw_t WHERE id = 2405") == "4810", "key 2405 keeps its committed row");
  // The keys of the open batch are free; the committed ones are not.
  expect_ok(&c, batch(2501, 3000, 5));
  expect_error(&c, batch(2500, 2500, 5), "违反唯一性约束");
  expect(counts(&c, 2001, 3000) == "1000/1000", "ids 2001..3000 after the new batch: " + counts(&c, 2001, 3000));
  expect_ok(&c, "DROP TABLE uw_t");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
