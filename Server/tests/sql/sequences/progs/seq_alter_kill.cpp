// A sequence value is handed out once, whatever ALTER SEQUENCE, rollback or
// crash comes between: eight sessions draw 1,000 values each from one
// sequence (autocommitted, and in transactions some of which commit and
// some of which roll back), while another session keeps altering its
// increment and cache (also inside a transaction that it then rolls back),
// and the server is killed (SIGKILL) three times on the way, so that some
// kills find an ALTER not yet committed. At the end every value is
// distinct, and every value drawn after a kill lies above every value
// handed out before it. A value counts as handed out once its autocommitted
// SELECT or its transaction's COMMIT has been answered; a rolled-back
// transaction's values are never handed out again all the same. Run by
// zsql_e2e, which starts the server again after each kill. First, without a
// kill: a range reserved by a session whose snapshot predates an ALTER goes
// in the ALTER's new step.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 8;
constexpr int kDraws = 1000;
constexpr int kKills = 3;

struct Session {
  std::vector<long long> values;  // handed out, in the order drawn
  std::vector<int> phase_of;      // the phase (kills before) of each value
  std::string error;
};

long long value_of(const ZcReply &r) {
  return std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str());
}

// Draws until the session has kDraws values or the kill breaks the
// connection. Every fifth draw is a transaction of two values: it commits,
// or every third such transaction rolls back (its values are kept too: a
// rolled-back value must not come again either).
void draw(const Args &a, int phase, int k, Session *s) {
  ZcConn c;
  if (!connect_retry(&c, a, 120)) {
    s->error = "cannot connect";
    return;
  }
  for (int i = 0; s->values.size() < static_cast<size_t>(kDraws); i++) {
    const bool txn = (i + k) % 5 == 0;
    const bool rollback = txn && (i / 5 + k) % 3 == 0;
    ZcReply r;
    if (txn && (!zc_query(&c, "BEGIN", &r) || r.failed)) break;
    std::vector<long long> got;
    bool broken = false;
    for (int n = 0; n < (txn ? 2 : 1); n++) {
      r = ZcReply{};
      if (!zc_query(&c, "SELECT SQAK.NEXTVAL FROM DUAL", &r)) {
        broken = true;
        break;
      }
      if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
        s->error = "NEXTVAL: " + r.error;
        broken = true;
        break;
      }
      got.push_back(value_of(r));
    }
    if (broken) break;
    if (txn) {
      ZcReply cr;
      if (!zc_query(&c, rollback ? "ROLLBACK" : "COMMIT", &cr)) break;
      if (cr.failed) {
        s->error = std::string(rollback ? "ROLLBACK: " : "COMMIT: ") + cr.error;
        break;
      }
    }
    for (long long v : got) {
      if (s->values.size() >= static_cast<size_t>(kDraws)) break;
      s->values.push_back(v);
      s->phase_of.push_back(phase);
    }
  }
  zc_close(&c);
}

// Alters the increment (1 to 3) and the cache (1 or 4) until stop is set or
// the connection breaks; every third ALTER runs inside a transaction that
// is rolled back afterwards.
void alter_loop(const Args &a, std::atomic<bool> *stop, std::string *error) {
  ZcConn c;
  if (!connect_retry(&c, a, 120)) {
    *error = "alter: cannot connect";
    return;
  }
  for (int i = 0; !stop->load(); i++) {
    const bool in_txn = i % 3 == 2;
    ZcReply r;
    if (in_txn && (!zc_query(&c, "BEGIN", &r) || r.failed)) break;
    const std::string sql = "ALTER SEQUENCE SQAK INCREMENT BY " + std::to_string(1 + i % 3) +
                            " CACHE " + std::to_string(i % 2 == 0 ? 4 : 1);
    r = ZcReply{};
    if (!zc_query(&c, sql, &r)) break;
    if (r.failed) {
      *error = sql + ": " + r.error;
      break;
    }
    if (in_txn) {
      r = ZcReply{};
      if (!zc_query(&c, "ROLLBACK", &r)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  zc_close(&c);
}

// A session whose snapshot predates an ALTER draws the first value after
// it: the range it reserves in the altered row is handed out in the new
// step, also to the other sessions. INCREMENT BY 10 CACHE 10 reserves 1 to
// 91 and stores 101; INCREMENT BY 1 CACHE 1 moves that to 92.
void snapshot_draw(const Args &a) {
  ZcConn c, rr;
  if (!connect_retry(&c, a, 60) || !connect_retry(&rr, a, 60)) return fail("snapshot: cannot connect");
  expect_ok(&c, "CREATE SEQUENCE SQSN INCREMENT BY 10 CACHE 10");
  expect(scalar(&c, "SELECT SQSN.NEXTVAL FROM DUAL") == "1", "snapshot: the first value is not 1");
  expect_ok(&rr, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  expect_ok(&rr, "BEGIN");
  expect(scalar(&rr, "SELECT STEP_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME = 'SQSN'") == "10",
         "snapshot: the step before the ALTER is not 10");
  expect_ok(&c, "ALTER SEQUENCE SQSN INCREMENT BY 1 CACHE 1");
  expect(scalar(&rr, "SELECT SQSN.NEXTVAL FROM DUAL") == "92", "snapshot: the first value after the ALTER is not 92");
  for (const char *want : {"93", "94", "95"}) {
    const std::string v = scalar(&c, "SELECT SQSN.NEXTVAL FROM DUAL");
    expect(v == want, std::string("snapshot: after 92 came ") + v + ", not " + want);
  }
  expect_ok(&rr, "COMMIT");
  zc_close(&rr);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_alter_kill", &a)) return 2;
  snapshot_draw(a);
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE SEQUENCE SQAK CACHE 4");
    zc_close(&c);
  }
  std::vector<Session> ss(kSessions);
  for (int phase = 0; phase <= kKills && failures() == 0; phase++) {
    const bool kill_now = phase < kKills;
    const size_t ends = exit_count(a);
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail("no server process id in the server's output");
      break;
    }
    std::atomic<bool> stop{false};
    std::string alter_error;
    std::thread alterer(alter_loop, std::cref(a), &stop, &alter_error);
    std::vector<std::thread> ts;
    for (int k = 0; k < kSessions; k++) ts.emplace_back(draw, std::cref(a), phase, k, &ss[k]);
    if (kill_now) {
      // Kill once every session has drawn its share of this phase (a fifth
      // of its values), or after a while on a slow machine; the rest is
      // drawn after the last restart.
      const size_t want = static_cast<size_t>(kDraws) * (phase + 1) / (kKills + 2);
      for (int w = 0; w < 2000; w++) {
        size_t least = kDraws;
        for (const Session &s : ss) least = std::min(least, s.values.size());
        if (least >= want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid, SIGKILL);
    }
    for (auto &t : ts) t.join();
    stop.store(true);
    alterer.join();
    for (const Session &s : ss)
      if (!s.error.empty()) fail("phase " + std::to_string(phase) + ": " + s.error);
    if (!alter_error.empty()) fail(alter_error);
    if (kill_now) {
      std::string st = wait_exit(a, ends + 1, 120);
      if (st != "signal 9") {
        fail("the server ended with \"" + st + "\", expected signal 9");
        break;
      }
      // Back once the restarted server takes sessions.
      ZcConn c;
      if (!connect_retry(&c, a, 180)) return 1;
      zc_close(&c);
    }
  }
  // Distinct, and after each kill above everything before it.
  std::set<long long> all;
  size_t n = 0;
  std::vector<long long> max_of(kKills + 1, 0), min_of(kKills + 1, -1);
  for (const Session &s : ss) {
    for (size_t i = 0; i < s.values.size(); i++) {
      const long long v = s.values[i];
      const int p = s.phase_of[i];
      all.insert(v);
      n++;
      max_of[p] = std::max(max_of[p], v);
      if (min_of[p] < 0 || v < min_of[p]) min_of[p] = v;
    }
  }
  if (failures() == 0) expect(n == static_cast<size_t>(kSessions) * kDraws, "values drawn: " + std::to_string(n));
  expect(all.size() == n, std::to_string(n - all.size()) + " values were handed out twice");
  long long before = 0;
  for (int p = 0; p <= kKills; p++) {
    if (min_of[p] < 0) continue;
    expect(min_of[p] > before, "after kill " + std::to_string(p) + " a value " + std::to_string(min_of[p]) +
                                   " is not above " + std::to_string(before) + " handed out before it");
    before = std::max(before, max_of[p]);
  }
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
