// A server killed (SIGKILL) while sessions commit over the client protocol
// keeps every acknowledged transaction, whole, and nothing of the ones it
// rolled back. Run by zsql_e2e, which starts the server again after the
// kill.
//
// Each cycle, four sessions run transactions of three rows (s, 3i .. 3i+2)
// under a primary key; one in five rolls back. After a seeded pause the
// server is killed. Once it is back:
// - with the sessions' default settings (the first cycles) and with
//   STRICT_COMMIT ON every acknowledged transaction has its three rows;
//   with it OFF (the last cycle) the transactions found are a prefix of the
//   session's commits: a later one never survives an earlier one;
// - no rolled-back transaction has any row;
// - a transaction whose COMMIT got no reply has all its rows or none, and
//   it is the last one the session sent;
// - the key index finds what the table scan finds.
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <set>

#include "prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 4;

// What each cycle's sessions set before they work: nothing (the defaults,
// which must commit durably), STRICT_COMMIT ON, STRICT_COMMIT OFF.
enum Mode { kDefault, kOn, kOff };
constexpr Mode kModes[] = {kDefault, kDefault, kOn, kOff};
constexpr int kCycles = static_cast<int>(sizeof kModes / sizeof kModes[0]);

struct Session {
  int s = 0;               // the session's key in the table
  std::set<int> acked;     // committed and acknowledged
  std::set<int> rolled;    // rolled back
  int in_doubt = -1;       // COMMIT sent, no reply
  std::string error;       // an unexpected refusal
};

// Runs transactions until the connection breaks (the kill).
void work(const Args &a, Mode mode, Session *w, std::atomic<bool> *started) {
  ZcConn c;
  if (!zc_connect(&c, login_of(a))) {
    w->error = "cannot connect: " + c.last_error;
    started->store(true);
    return;
  }
  ZcReply r;
  const std::string set = mode == kOn ? "SET STRICT_COMMIT ON" : "SET STRICT_COMMIT OFF";
  if (mode != kDefault && (!zc_query(&c, set, &r) || r.failed)) {
    w->error = set + ": " + r.error;
    started->store(true);
    zc_close(&c);
    return;
  }
  // The session counts as started at its first acknowledged commit, so
  // that the pause before the kill is time spent committing.
  for (int i = 0;; i++) {
    r = ZcReply{};
    if (!zc_query(&c, "BEGIN", &r)) break;
    const std::string s = std::to_string(w->s);
    std::string ins = "INSERT INTO SCK_T VALUES (" + s + ", " + std::to_string(3 * i) + "), (" + s + ", " +
                      std::to_string(3 * i + 1) + "), (" + s + ", " + std::to_string(3 * i + 2) + ")";
    r = ZcReply{};
    if (!zc_query(&c, ins, &r)) break;
    if (r.failed) {
      w->error = ins + ": " + r.error;
      break;
    }
    const bool rollback = i % 5 == 4;
    r = ZcReply{};
    if (!zc_query(&c, rollback ? "ROLLBACK" : "COMMIT", &r)) {
      if (!rollback) w->in_doubt = i;
      else w->rolled.insert(i);  // never committed, whatever the reply
      break;
    }
    if (r.failed) {
      w->error = std::string(rollback ? "ROLLBACK" : "COMMIT") + ": " + r.error;
      break;
    }
    (rollback ? w->rolled : w->acked).insert(i);
    if (!rollback) started->store(true);
  }
  started->store(true);
  zc_close(&c);
}

void verify(const Args &a, const std::vector<Session> &ws, int cycle, bool strict) {
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return;
  ZcReply r;
  if (!run(&c, "SELECT s, q FROM SCK_T", &r)) return;
  if (r.failed || r.sets.empty()) return fail("scan after the kill: " + r.error);
  std::map<int, std::map<int, int>> found;  // s -> transaction -> rows
  for (const auto &row : r.sets[0].rows) {
    int s = std::atoi(zc_value_text(r.sets[0].cols[0].type_id, row[0]).c_str());
    int q = std::atoi(zc_value_text(r.sets[0].cols[1].type_id, row[1]).c_str());
    found[s][q / 3]++;
  }
  const std::string tag = "cycle " + std::to_string(cycle) + ", session ";
  for (const Session &w : ws) {
    const auto &txns = found[w.s];
    for (int i : w.acked)
      if (!strict) {
        // Without strict commits a lost transaction is never followed by
        // a surviving one of the same session.
        if (txns.count(i) == 0 && !txns.empty() && txns.rbegin()->first > i)
          fail(tag + std::to_string(w.s) + ": acknowledged transaction " + std::to_string(i) +
               " is lost while the later " + std::to_string(txns.rbegin()->first) + " survived");
      } else if (txns.count(i) == 0 || txns.at(i) != 3)
        fail(tag + std::to_string(w.s) + ": acknowledged transaction " + std::to_string(i) + " has " +
             std::to_string(txns.count(i) ? txns.at(i) : 0) + " of 3 rows (last acknowledged " +
             std::to_string(*w.acked.rbegin()) + ", in doubt " + std::to_string(w.in_doubt) + ", " +
             std::to_string(txns.size()) + " found)");
    for (const auto &[i, n] : txns) {
      if (w.rolled.count(i)) fail(tag + std::to_string(w.s) + ": rolled-back transaction " + std::to_string(i) + " is there");
      else if (n != 3) fail(tag + std::to_string(w.s) + ": transaction " + std::to_string(i) + " has " + std::to_string(n) + " of 3 rows");
      else if (w.acked.count(i) == 0 && i != w.in_doubt)
        fail(tag + std::to_string(w.s) + ": transaction " + std::to_string(i) + " is there, never committed");
    }
    // The key index agrees with the scan on the last rows found.
    if (!txns.empty()) {
      int last = txns.rbegin()->first;
      ZcReply k;
      std::string q = "SELECT q FROM SCK_T WHERE s = " + std::to_string(w.s) + " AND q = " + std::to_string(3 * last + 2);
      if (run(&c, q, &k) && (k.failed || k.sets.empty() || k.sets[0].rows.size() != 1))
        fail(tag + std::to_string(w.s) + ": " + q + " does not find the row" + (k.failed ? ": " + k.error : ""));
    }
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "strict_commit_kill", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE SCK_T (s INT, q INT, PRIMARY KEY (s, q))");
    zc_close(&c);
  }
  std::mt19937 rng(20261214);
  for (int cycle = 0; cycle < kCycles && failures() == 0; cycle++) {
    const Mode mode = kModes[cycle];
    const bool strict = mode != kOff;
    std::vector<Session> ws(kSessions);
    std::vector<std::atomic<bool>> started(kSessions);
    std::vector<std::thread> threads;
    for (int k = 0; k < kSessions; k++) {
      ws[k].s = cycle * 10 + k;
      threads.emplace_back(work, std::cref(a), mode, &ws[k], &started[k]);
    }
    for (auto &s : started)
      while (!s.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 1200));
    const size_t ends = exit_count(a);
    const pid_t pid = server_pid(a);
    if (pid <= 0) {
      fail("no server process id in the server's output");
    } else {
      kill(pid, SIGKILL);
    }
    for (auto &t : threads) t.join();
    for (const Session &w : ws)
      if (!w.error.empty()) fail("session " + std::to_string(w.s) + ": " + w.error);
    if (pid <= 0) break;
    std::string st = wait_exit(a, ends + 1, 120);
    if (st != "signal 9") {
      fail("the server ended with \"" + st + "\", expected signal 9");
      break;
    }
    size_t acked = 0;
    for (const Session &w : ws) acked += w.acked.size();
    if (acked == 0) fail("cycle " + std::to_string(cycle) + ": no transaction was acknowledged before the kill");
    verify(a, ws, cycle, strict);
  }
  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
