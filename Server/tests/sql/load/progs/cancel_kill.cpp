// kill -9 of the server while a cancelled LOAD REPLACE is being undone: the
// stores the load appended are cut off its chains and dropped, the fresh
// stores of the replacement dropped, the old definition rolled back. The
// kill comes at several moments after the cancel, and once as soon as the
// dropped list has grown (between the drops of the cut). After each
// restart the table has exactly its old 1,000 rows, found through its key;
// there are as many gstores and stores in use as before the load; every
// store number is on at most one of the lists (in use, free, dropped), and
// the free and dropped lists hold stores of their state only.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOld = 1000;
const char *const kLoad =
    "LOAD REPLACE TABLE CK_T FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ','";

std::string row_of(int64_t id) { return std::to_string(id) + "," + std::to_string(id % 97) + ","; }

struct Counts {
  std::string gstores, stores;
};

Counts counts(ZcConn *c) {
  return {scalar(c, "SELECT COUNT(*) FROM SYS_GSTORES"), scalar(c, "SELECT COUNT(*) FROM SYS_STORES")};
}

// The cancel, a second into the stream (the wait hook, as zsql's Ctrl-C).
struct Canceller {
  Clock::time_point first{};
  std::atomic<bool> started{false}, cancelled{false};
  static bool hook(ZcConn *c, void *arg) {
    auto *self = static_cast<Canceller *>(arg);
    if (self->started.load() && !self->cancelled.load() && Clock::now() - self->first >= std::chrono::seconds(1)) {
      self->cancelled = true;
      return zc_send_cancel(c);
    }
    return true;
  }
};

// Streams LOAD REPLACE until the cancel; the server is killed delay_ms after
// the cancel, or (delay_ms < 0) once a watcher sees the dropped list longer
// than before the stream.
void cancel_and_kill(const Args &a, int delay_ms, const std::string &what) {
  ZcConn c, w;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0) || !connect_retry(&w, a, test_ms(60000) / 1000.0)) {
    fail(what + ": no session");
    return;
  }
  const pid_t pid = wait_server_pid(a, 10);
  const std::string dropped_sql = "SELECT COUNT(*) FROM SYS_DROPPED_STORES";
  const std::string dropped_before = scalar(&w, dropped_sql);
  Canceller cc;
  std::atomic<bool> killed{false}, done{false};
  std::thread killer([&] {
    while (!cc.cancelled.load() && !done.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!cc.cancelled.load()) return;
    if (delay_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    } else {
      const auto end = Clock::now() + std::chrono::milliseconds(test_ms(10000));
      while (!done.load() && Clock::now() < end) {
        const std::string now = scalar(&w, dropped_sql);
        if (now.empty() || now != dropped_before) break;
      }
      if (done.load()) return;  // the statement ended first: nothing to interrupt
    }
    killed = true;
    kill_and_wait(a, pid, what);
  });
  c.on_wait = Canceller::hook;
  c.on_wait_arg = &cc;
  ZcReply r;
  ZcStreamCalls calls;
  int64_t next = 1000001;
  const bool sent = zc_load_stream(&c, kLoad, 0,
                 [&](std::string *piece, int32_t *n) {
                   if (!cc.started.load()) {
                     cc.first = Clock::now();
                     cc.started = true;
                   }
                   piece->clear();
                   for (*n = 0; *n < 2000; ++*n) {
                     const std::string row = row_of(next++);
                     *piece += be32(static_cast<uint32_t>(row.size())) + row;
                   }
                   return true;
                 },
                 calls, &r);
  c.on_wait = nullptr;
  done = true;
  killer.join();
  expect(cc.cancelled.load(), what + ": the stream was not cancelled");
  const bool replied = sent && r.error.find("19001") != std::string::npos;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), replied ? "the cancel's reply came first" : "killed before the reply");
  if (!killed.load()) {
    // The statement ended before the kill moment came (a watcher that saw
    // no drop): the server is killed after the reply.
    expect(r.failed, what + ": the cancelled load did not fail");
    kill_and_wait(a, pid, what + " (after the reply)");
  }
  zc_close(&w);
  zc_close(&c);
}

void check_after_restart(const Args &a, const Counts &before, const std::string &what) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) {
    fail(what + ": no session after the restart");
    return;
  }
  expect(scalar(&c, "SELECT COUNT(*) FROM CK_T") == std::to_string(kOld), what + ": row count");
  expect(scalar(&c, "SELECT SUM(v) FROM CK_T") == "47025", what + ": sum of v");
  expect(scalar(&c, "SELECT v FROM CK_T WHERE id = 500") == "15", what + ": a lookup by key");
  const Counts now = counts(&c);
  expect(now.gstores == before.gstores, what + ": gstores " + before.gstores + " before, " + now.gstores + " after");
  expect(now.stores == before.stores, what + ": stores in use " + before.stores + " before, " + now.stores + " after");
  expect(scalar(&c,
                "SELECT COUNT(*) - COUNT(DISTINCT STORE_NO) FROM (SELECT STORE_NO FROM SYS_STORES UNION ALL "
                "SELECT STORE_NO FROM SYS_FREE_STORES UNION ALL SELECT STORE_NO FROM SYS_DROPPED_STORES) x") == "0",
         what + ": a store number on two lists, or twice on one");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_FREE_STORES WHERE STORE_STA <> 0") == "0",
         what + ": a store in use on the free list");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_DROPPED_STORES WHERE STORE_STA <> 3") == "0",
         what + ": a store not dropped on the dropped list");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "cancel_kill", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 30)) return 1;
  // The counts are taken after a restart, as they are compared: a start
  // drops the delayed stores and frees the dropped ones.
  kill_and_wait(a, wait_server_pid(a, 10), "the first restart");
  zc_close(&c);
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return 1;
  const Counts base = counts(&c);
  expect_ok(&c, "CREATE TABLE CK_T (id INT PRIMARY KEY, v INT)");
  std::string ins = "INSERT INTO CK_T VALUES ";
  for (int i = 1; i <= kOld; i++) ins += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 97) + ")";
  expect_ok(&c, ins);
  expect_ok(&c, "COMMIT");
  zc_close(&c);
  kill_and_wait(a, wait_server_pid(a, 10), "the restart after the table was made");
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return 1;
  const Counts before = counts(&c);
  zc_close(&c);
  // Kill moments after the cancel (ms; -1: the first drop seen).
  for (int delay : {-1, 0, 3, 8, 20, 60}) {
    const std::string what = "LOAD REPLACE killed " + (delay < 0 ? std::string("at the first drop") :
                                                                  std::to_string(delay) + " ms after its cancel");
    cancel_and_kill(a, delay, what);
    check_after_restart(a, before, what);
  }
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "DROP TABLE CK_T");
  const Counts after = counts(&c);
  expect(after.gstores == base.gstores && after.stores == base.stores,
         "the drop of CK_T freed its stores (" + base.gstores + "/" + base.stores + " without it, " + after.gstores +
             "/" + after.stores + " after)");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
