// A server killed (SIGKILL) while a session commits batches of boxes into
// an R-tree indexed table keeps every acknowledged batch: run by zsql_e2e,
// which starts the server again after the kill.
//
// Each cycle the session commits batches of 1,000 boxes (STRICT_COMMIT ON)
// until the kill. Once the server is back, the table holds 1,000 rows per
// acknowledged batch (plus the batch in doubt, whole or not at all), and
// for 20 windows the index finds what the sequential scan finds.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kBatch = 1000;
constexpr int kCycles = 2;

// Row k: a box of side 1 + k % 5 at ((k * 37) % 1000, (k * 91) % 1000).
std::string box_of(long k) {
  long x = (k * 37) % 1000, y = (k * 91) % 1000, s = 1 + k % 5;
  return "BOX('(" + std::to_string(x + s) + "," + std::to_string(y + s) + "),(" + std::to_string(x) + "," +
         std::to_string(y) + ")')";
}

struct Work {
  long next = 0;      // first key of the next batch
  long acked = 0;     // acknowledged batches
  bool in_doubt = false;
  std::string error;
};

void fill(const Args &a, Work *w, std::atomic<bool> *started) {
  ZcConn c;
  if (!zc_connect(&c, login_of(a))) {
    w->error = "cannot connect: " + c.last_error;
    started->store(true);
    return;
  }
  ZcReply r;
  if (!zc_query(&c, "SET STRICT_COMMIT ON", &r) || r.failed) {
    w->error = "SET STRICT_COMMIT ON: " + r.error;
    started->store(true);
    zc_close(&c);
    return;
  }
  for (;;) {
    std::string sql = "INSERT INTO rk VALUES ";
    for (int i = 0; i < kBatch; i++) {
      long k = w->next + i;
      if (i) sql += ", ";
      sql += "(" + std::to_string(k) + ", " + box_of(k) + ")";
    }
    r = ZcReply{};
    if (!zc_query(&c, "BEGIN", &r)) break;
    r = ZcReply{};
    if (!zc_query(&c, sql, &r)) break;
    if (r.failed) {
      w->error = "INSERT: " + r.error;
      break;
    }
    r = ZcReply{};
    if (!zc_query(&c, "COMMIT", &r)) {
      w->in_doubt = true;
      break;
    }
    if (r.failed) {
      w->error = "COMMIT: " + r.error;
      break;
    }
    w->acked++;
    w->next += kBatch;
    started->store(true);
  }
  started->store(true);
  zc_close(&c);
}

void verify(const Args &a, const Work &w, int cycle) {
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return;
  const std::string tag = "cycle " + std::to_string(cycle) + ": ";
  const long total = std::atol(scalar(&c, "SELECT COUNT(*) FROM rk").c_str());
  const long want = w.next;
  if (total != want && !(w.in_doubt && total == want + kBatch))
    fail(tag + std::to_string(total) + " rows, " + std::to_string(want) + " acknowledged" +
         (w.in_doubt ? " (one batch in doubt)" : ""));
  const std::string plan = plan_of(&c, "SELECT k FROM rk WHERE b && BOX('(10,10),(0,0)')");
  expect(plan.find("RtdxScan") != std::string::npos, tag + "the search goes through the index: " + plan);
  for (int i = 0; i < 20; i++) {
    const int x = i * 47 % 950, y = i * 83 % 950;
    const std::string win =
        "BOX('(" + std::to_string(x + 50) + "," + std::to_string(y + 50) + "),(" + std::to_string(x) + "," +
        std::to_string(y) + ")')";
    const std::string by_index = scalar(&c, "SELECT COUNT(*) FROM rk WHERE b && " + win);
    const std::string by_scan = scalar(&c, "SELECT /*+ FULL(rk) */ COUNT(*) FROM rk WHERE b && " + win);
    expect(by_index == by_scan, tag + "window " + win + ": index " + by_index + ", scan " + by_scan);
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "rtree_kill", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE rk (k INT PRIMARY KEY, b BOX)");
    expect_ok(&c, "CREATE INDEX rkb ON rk (b)");
    zc_close(&c);
  }
  std::mt19937 rng(20261229);
  Work w;
  for (int cycle = 0; cycle < kCycles && failures() == 0; cycle++) {
    std::atomic<bool> started{false};
    w.in_doubt = false;
    std::thread t(fill, std::cref(a), &w, &started);
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + rng() % 1200));
    const size_t ends = exit_count(a);
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail("no server process id in the server's output");
    } else {
      kill(pid, SIGKILL);
    }
    t.join();
    if (!w.error.empty()) fail("session: " + w.error);
    if (pid <= 0) break;
    std::string st = wait_exit(a, ends + 1, 120);
    if (st != "signal 9") {
      fail("the server ended with \"" + st + "\", expected signal 9");
      break;
    }
    if (w.acked == 0) fail("no batch was acknowledged before the kill");
    verify(a, w, cycle);
    // A batch in doubt that made it in moves the next keys on.
    if (w.in_doubt) {
      ZcConn c;
      if (connect_retry(&c, a, 60)) {
        w.next = std::atol(scalar(&c, "SELECT COUNT(*) FROM rk").c_str());
        zc_close(&c);
      }
    }
  }
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  expect_ok(&last, "DROP TABLE rk");
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
