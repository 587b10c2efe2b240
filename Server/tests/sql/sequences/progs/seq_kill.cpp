// Values drawn from a sequence survive a crash: sessions draw values (in
// autocommitted SELECTs that change no row, and in explicit transactions
// that commit without a row change), the server is killed (SIGKILL) while
// they draw, and after the restart every NEXTVAL exceeds every value a
// session was given before. Run by zsql_e2e, which starts the server again after
// the kill. Three cycles, with CACHE 1 (one reservation per value) and
// CACHE 7.
#include <signal.h>

#include <atomic>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 4;

struct Drawn {
  long long max = 0;
  int count = 0;
  std::string error;
};

long long value_of(const ZcReply &r) {
  return std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str());
}

// Draws until the kill breaks the connection; started is set at the first
// value.
void draw(const Args &a, const std::string &seq, int k, Drawn *d, std::atomic<bool> *started) {
  ZcConn c;
  if (!connect_retry(&c, a, 60)) {
    d->error = "cannot connect";
    return;
  }
  // A value counts once the session has it: in a transaction, once its
  // COMMIT is acknowledged (a value of a transaction whose commit got no
  // reply was never handed out for good).
  for (int i = 0;; i++) {
    const bool txn = (i + k) % 3 == 0;
    ZcReply r;
    if (txn && (!zc_query(&c, "BEGIN", &r) || r.failed)) break;
    r = ZcReply{};
    if (!zc_query(&c, "SELECT " + seq + ".NEXTVAL FROM DUAL", &r)) break;
    if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
      d->error = "NEXTVAL: " + r.error;
      break;
    }
    long long v = value_of(r);
    if (txn) {
      ZcReply cr;
      if (!zc_query(&c, "COMMIT", &cr)) break;
      if (cr.failed) {
        d->error = "COMMIT: " + cr.error;
        break;
      }
    }
    d->max = std::max(d->max, v);
    d->count++;
    started->store(true);
  }
  started->store(true);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_kill", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE SEQUENCE SQK_1 CACHE 1");
    expect_ok(&c, "CREATE SEQUENCE SQK_7 CACHE 7");
    zc_close(&c);
  }
  const char *seqs[] = {"SQK_1", "SQK_7", "SQK_1"};
  for (int cycle = 0; cycle < 3 && failures() == 0; cycle++) {
    const std::string seq = seqs[cycle];
    std::vector<Drawn> ds(kSessions);
    std::vector<std::atomic<bool>> started(kSessions);
    const size_t ends = exit_count(a);
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail("no server process id in the server's output");
      break;
    }
    std::vector<std::thread> ts;
    for (int k = 0; k < kSessions; k++) ts.emplace_back(draw, std::cref(a), seq, k, &ds[k], &started[k]);
    for (auto &s : started)
      while (!s.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 200 * cycle));
    // The sessions are still drawing: the last replies they got are a
    // moment old, younger than the redo writer's own pace.
    kill(pid, SIGKILL);
    for (auto &t : ts) t.join();
    long long max = 0;
    int count = 0;
    for (const Drawn &d : ds) {
      if (!d.error.empty()) fail(d.error);
      max = std::max(max, d.max);
      count += d.count;
    }
    std::string st = wait_exit(a, ends + 1, 120);
    if (st != "signal 9") {
      fail("the server ended with \"" + st + "\", expected signal 9");
      break;
    }
    expect(count > 0, "cycle " + std::to_string(cycle) + ": no value was drawn");
    ZcConn c;
    if (!connect_retry(&c, a, 180)) return 1;
    for (int i = 0; i < 3; i++) {
      std::string v = scalar(&c, "SELECT " + seq + ".NEXTVAL FROM DUAL");
      expect(std::atoll(v.c_str()) > max, "cycle " + std::to_string(cycle) + ": " + seq + ".NEXTVAL after the restart is " +
                                               v + ", not above " + std::to_string(max) + " drawn before the kill");
    }
    zc_close(&c);
  }
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
