// Cycles of SIGKILL and restart under committed INSERT, UPDATE and DELETE
// transactions with STRICT_COMMIT ON. Run by zsql_e2e, which starts the
// server again on the same home after each kill.
//
// Four sessions own disjoint keys (s, k) of one table with a primary key
// and keep a model of their rows. Each transaction runs one to three
// statements — a multi-row INSERT (new keys, or keys deleted before), an
// UPDATE of one row or of a key range, a DELETE of one row or a range —
// and commits; one in six rolls back. Every reply's row count must match
// the model. After a seeded pause the server is killed; in every fourth
// cycle the restarted server is killed again a moment later (during its
// recovery or just after). Once it is back each session's rows must be
// exactly its acknowledged state: every acknowledged commit with its latest
// values, deleted rows gone, nothing of a rolled-back transaction. A
// transaction whose COMMIT got no reply is there whole or not at all. The
// rows found are the next cycle's start, so later cycles change rows
// that earlier restarts recovered. A lookup by key and a count over the
// key range agree with the scan.
//
// 20 cycles; ZP_KILL_CYCLES sets another number for a longer run and
// ZP_KILL_SEED another seed for the pauses and statements. A failed check
// prints every statement of the session that named the differing key, with
// its reply.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 4;
using Rows = std::map<int, int>;  // k -> v

// One statement sent, for the history printed when a check fails: the
// keys it names (an INSERT's keys, or the range lo..hi of an UPDATE or a
// DELETE) and what came back.
struct Sent {
  int seq = 0, cycle = 0;
  std::string sql, reply;
  std::vector<int> keys;
  int lo = 0, hi = -1;
};

struct Session {
  int s = 0;
  Rows committed;        // the state the acknowledged commits leave
  Rows in_doubt;         // the state if the COMMIT without reply took
  bool doubt = false;
  int next_key = 0;      // keys below it were used
  std::set<int> gone;    // keys deleted, free to insert again
  int seq = 0;           // transactions begun, over all cycles
  int acked = 0, rolled = 0;
  std::string error;     // an unexpected reply
  int cycle = 0;
  std::vector<Sent> sent;  // every statement of every cycle
};

// Counts the acknowledged commits of all sessions, for the wait before a
// kill.
std::atomic<int> g_acks{0};

// The statements of `x` that name key `k`, with the COMMIT or ROLLBACK of
// their transactions, as lines for a failure report.
std::string history_of(const Session &x, int k) {
  std::set<int> seqs;
  for (const Sent &t : x.sent)
    if ((t.lo <= k && k <= t.hi) || std::find(t.keys.begin(), t.keys.end(), k) != t.keys.end()) seqs.insert(t.seq);
  std::string h;
  for (const Sent &t : x.sent)
    if (seqs.count(t.seq))
      h += "\n  cycle " + std::to_string(t.cycle) + " txn " + std::to_string(t.seq) + ": " + t.sql + " -> " + t.reply;
  return h.empty() ? " (no statement names it)" : h;
}

// The first key where two row sets differ, or -1.
int diff_key(const Rows &got, const Rows &want) {
  for (const auto &[k, v] : want) {
    auto it = got.find(k);
    if (it == got.end() || it->second != v) return k;
  }
  for (const auto &[k, v] : got)
    if (!want.count(k)) return k;
  return -1;
}

std::string row_text(const Rows &m, size_t limit = 12) {
  std::string t;
  size_t i = 0;
  for (const auto &[k, v] : m) {
    if (i++ == limit) return t + " ...";
    t += " " + std::to_string(k) + "=" + std::to_string(v);
  }
  return t.empty() ? " (none)" : t;
}

// The first difference of two row sets, as text.
std::string diff_text(const Rows &got, const Rows &want) {
  for (const auto &[k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) return "key " + std::to_string(k) + " is missing (want v=" + std::to_string(v) + ")";
    if (it->second != v)
      return "key " + std::to_string(k) + " has v=" + std::to_string(it->second) + ", want " + std::to_string(v);
  }
  for (const auto &[k, v] : got)
    if (!want.count(k)) return "key " + std::to_string(k) + " (v=" + std::to_string(v) + ") should not be there";
  return "";
}

// One statement of a transaction against the working copy `w`: its SQL and
// the row count its reply must carry.
struct Stmt {
  std::string sql;
  int64_t count = 0;
};

Stmt make_stmt(Session *x, Rows *w, std::mt19937 *rng, Sent *log) {
  const std::string s = std::to_string(x->s), v = std::to_string(x->seq);
  const unsigned pick = (*rng)() % 10;
  if (w->size() < 8 || pick < 4) {
    // Insert one to three rows, a deleted key now and then.
    Stmt st{"INSERT INTO DK_T VALUES ", 0};
    const int n = 1 + static_cast<int>((*rng)() % 3);
    for (int i = 0; i < n; i++) {
      int k;
      if (!x->gone.empty() && (*rng)() % 3 == 0) {
        auto it = x->gone.begin();
        std::advance(it, (*rng)() % x->gone.size());
        k = *it;
        x->gone.erase(it);
      } else {
        k = x->next_key++;
      }
      st.sql += std::string(i ? ", (" : "(") + s + ", " + std::to_string(k) + ", " + v + ")";
      (*w)[k] = x->seq;
      log->keys.push_back(k);
      st.count++;
    }
    return st;
  }
  auto it = w->begin();
  std::advance(it, (*rng)() % w->size());
  const int k = it->first;
  const int hi = k + static_cast<int>((*rng)() % 6);
  const std::string key = "s = " + s + " AND k = " + std::to_string(k);
  const std::string range = "s = " + s + " AND k BETWEEN " + std::to_string(k) + " AND " + std::to_string(hi);
  Stmt st;
  log->lo = k;
  log->hi = pick == 6 || pick == 7 || pick == 9 ? hi : k;
  if (pick < 6) {
    st = {"UPDATE DK_T SET v = " + v + " WHERE " + key, 1};
    (*w)[k] = x->seq;
  } else if (pick < 8) {
    st.sql = "UPDATE DK_T SET v = " + v + " WHERE " + range;
    for (auto j = w->lower_bound(k); j != w->end() && j->first <= hi; ++j, st.count++) j->second = x->seq;
  } else if (pick < 9) {
    st = {"DELETE FROM DK_T WHERE " + key, 1};
    w->erase(k);
    x->gone.insert(k);
  } else {
    st.sql = "DELETE FROM DK_T WHERE " + range;
    for (auto j = w->lower_bound(k); j != w->end() && j->first <= hi; st.count++) {
      x->gone.insert(j->first);
      j = w->erase(j);
    }
  }
  return st;
}

// Runs transactions until the connection breaks (the kill).
void work(const Args &a, Session *x, unsigned seed, std::atomic<bool> *started) {
  ZcConn c;
  ZcReply r;
  if (!zc_connect(&c, login_of(a))) {
    x->error = "cannot connect: " + c.last_error;
    started->store(true);
    return;
  }
  if (!zc_query(&c, "SET STRICT_COMMIT ON", &r) || r.failed) {
    x->error = "SET STRICT_COMMIT ON: " + r.error;
    started->store(true);
    zc_close(&c);
    return;
  }
  started->store(true);
  std::mt19937 rng(seed);
  for (;;) {
    x->seq++;
    Rows w = x->committed;
    const std::set<int> gone_before = x->gone;
    // Records a statement sent and its reply.
    auto note = [&](Sent t, const std::string &sql, bool answered) {
      t.seq = x->seq;
      t.cycle = x->cycle;
      t.sql = sql;
      t.reply = !answered ? "no reply" : r.failed ? "error: " + r.error : "ok";
      if (answered && !r.failed && !r.counts.empty()) t.reply += " count " + std::to_string(r.counts[0]);
      if (answered && !r.failed && !r.keys.empty()) t.reply += " rows " + std::to_string(r.keys.size());
      x->sent.push_back(std::move(t));
    };
    r = ZcReply{};
    if (!zc_query(&c, "BEGIN", &r)) break;
    const int n = 1 + static_cast<int>(rng() % 3);
    bool broke = false;
    for (int i = 0; i < n && !broke; i++) {
      Sent log;
      Stmt st = make_stmt(x, &w, &rng, &log);
      r = ZcReply{};
      const bool answered = zc_query(&c, st.sql, &r);
      note(log, st.sql, answered);
      if (!answered) {
        broke = true;
      } else if (r.failed) {
        x->error = st.sql + ": " + r.error;
      } else if (st.sql[0] == 'I' ? static_cast<int64_t>(r.keys.size()) != st.count
                                   : r.counts.size() != 1 || r.counts[0] != st.count) {
        // An INSERT answers with one 'I' per row, UPDATE and DELETE with
        // the count.
        const int64_t got = st.sql[0] == 'I' ? static_cast<int64_t>(r.keys.size()) : r.counts.empty() ? -1 : r.counts[0];
        x->error = st.sql + ": the reply counts " + std::to_string(got) + " rows, the model " + std::to_string(st.count);
      }
      if (!x->error.empty()) break;
    }
    const bool rollback = rng() % 6 == 0;
    if (broke || !x->error.empty() || rollback) {
      // Nothing of this transaction may stay.
      x->gone = gone_before;
      if (broke || !x->error.empty()) break;
      r = ZcReply{};
      const bool answered = zc_query(&c, "ROLLBACK", &r);
      note(Sent{}, "ROLLBACK", answered);
      if (!answered) break;
      if (r.failed) {
        x->error = "ROLLBACK: " + r.error;
        break;
      }
      x->rolled++;
      continue;
    }
    r = ZcReply{};
    const bool answered = zc_query(&c, "COMMIT", &r);
    note(Sent{}, "COMMIT", answered);
    if (!answered) {
      x->in_doubt = w;
      x->doubt = true;
      break;
    }
    if (r.failed) {
      x->error = "COMMIT: " + r.error;
      break;
    }
    x->committed = w;
    x->acked++;
    g_acks++;
  }
  zc_close(&c);
}

int64_t num(const ZcResultSet &s, size_t row, size_t col) {
  return std::strtoll(zc_value_text(s.cols[col].type_id, s.rows[row][col]).c_str(), nullptr, 10);
}

// Compares each session's rows with its model and takes what was found as
// the next start.
bool verify(const Args &a, std::vector<Session> *ws, int cycle) {
  ZcConn c;
  const double limit_s = test_ms(180000) / 1000.0;
  if (!connect_retry(&c, a, limit_s)) {
    fail("cycle " + std::to_string(cycle) + ": the restarted server took no connection within " +
         std::to_string(static_cast<int>(limit_s)) + " s (start " + std::to_string(exit_count(a) + 1) +
         ", its output is in the fixture's report)");
    return false;
  }
  ZcReply r;
  if (!run(&c, "SELECT s, k, v FROM DK_T", &r)) return false;
  if (r.failed || r.sets.empty()) {
    fail("scan after the kill: " + r.error);
    return false;
  }
  std::map<int, Rows> found;
  for (size_t i = 0; i < r.sets[0].rows.size(); i++)
    found[static_cast<int>(num(r.sets[0], i, 0))][static_cast<int>(num(r.sets[0], i, 1))] =
        static_cast<int>(num(r.sets[0], i, 2));
  const std::string tag = "cycle " + std::to_string(cycle) + ", session ";
  bool ok = true;
  for (Session &x : *ws) {
    const Rows &got = found[x.s];
    const std::string d = diff_text(got, x.committed);
    if (!d.empty() && !(x.doubt && got == x.in_doubt)) {
      std::string msg = tag + std::to_string(x.s) + ": " + d + " (acknowledged state" + row_text(x.committed) + ")";
      if (x.doubt) msg += "; the transaction in doubt would leave: " + diff_text(got, x.in_doubt);
      const int k = diff_key(got, x.committed);
      msg += "; the statements naming key " + std::to_string(k) + ":" + history_of(x, k);
      fail(msg);
      ok = false;
    }
    // What was found (the transaction in doubt taken or not) is the next
    // start; every used key not there may be inserted again.
    if (x.doubt && got == x.in_doubt) x.committed = got;
    x.gone.clear();
    for (int key = 0; key < x.next_key; key++)
      if (!x.committed.count(key)) x.gone.insert(key);
    x.doubt = false;
    x.in_doubt.clear();
    x.cycle = cycle + 1;
    // The key index agrees with the scan.
    const std::string s = std::to_string(x.s);
    ZcReply k;
    if (run(&c, "SELECT COUNT(*) FROM DK_T WHERE s = " + s + " AND k >= 0", &k) &&
        (k.failed || k.sets.empty() || k.sets[0].rows.size() != 1 || num(k.sets[0], 0, 0) != (int64_t)got.size())) {
      fail(tag + s + ": the count over the key range differs from the scan's " + std::to_string(got.size()) + " " + k.error);
      ok = false;
    }
    if (!got.empty()) {
      const auto &[key, v] = *std::prev(got.end());
      const std::string q = "SELECT v FROM DK_T WHERE s = " + s + " AND k = " + std::to_string(key);
      if (run(&c, q, &k) && (k.failed || k.sets.empty() || k.sets[0].rows.size() != 1 || num(k.sets[0], 0, 0) != v)) {
        fail(tag + s + ": " + q + " does not find v=" + std::to_string(v) + " " + k.error);
        ok = false;
      }
    }
  }
  zc_close(&c);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "kill_cycles", &a)) return 2;
  int cycles = 20;
  if (const char *e = std::getenv("ZP_KILL_CYCLES")) cycles = std::max(1, std::atoi(e));
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE DK_T (s INT, k INT, v INT, PRIMARY KEY (s, k))");
    zc_close(&c);
  }
  if (failures()) return 1;
  // ZP_KILL_SEED varies the pauses and the statements of a run.
  unsigned seed = 20261215;
  if (const char *e = std::getenv("ZP_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
  std::mt19937 rng(seed);
  std::vector<Session> ws(kSessions);
  for (int k = 0; k < kSessions; k++) ws[k].s = k;
  int acked = 0, rolled = 0, doubts = 0, double_kills = 0, done = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double back_s = 0;  // from the kills to the verified restarts
  double longest_s = 0;  // the longest of them, in cycle longest_cycle
  int longest_cycle = -1;
  for (int cycle = 0; cycle < cycles && failures() == 0; cycle++) {
    std::vector<std::atomic<bool>> started(kSessions);
    std::vector<std::thread> threads;
    std::vector<int> acked_before;
    for (int k = 0; k < kSessions; k++) {
      acked_before.push_back(ws[k].acked);
      threads.emplace_back(work, std::cref(a), &ws[k], static_cast<unsigned>(rng()), &started[k]);
    }
    for (auto &s : started)
      while (!s.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int acks_before = g_acks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 1000));
    // On a loaded machine the pause may end before any commit came back
    // (each one waits for its redo to reach the disk): wait for one, so
    // that every cycle checks an acknowledged commit.
    const auto ack_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
    while (g_acks.load() == acks_before && std::chrono::steady_clock::now() < ack_end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t pid = server_pid(a);
    const auto kill_time = std::chrono::steady_clock::now();
    bool killed = pid > 0 && kill_and_wait(a, pid, "cycle " + std::to_string(cycle));
    if (pid <= 0) fail("no server process id in the server's output");
    for (auto &t : threads) t.join();
    for (const Session &x : ws)
      if (!x.error.empty()) fail("cycle " + std::to_string(cycle) + ", session " + std::to_string(x.s) + ": " + x.error);
    if (!killed) break;
    int n = 0;
    for (int k = 0; k < kSessions; k++) {
      n += ws[k].acked - acked_before[k];
      doubts += ws[k].doubt;
    }
    acked += n;
    expect(n > 0, "cycle " + std::to_string(cycle) + ": no transaction was acknowledged before the kill");
    if (cycle % 4 == 3) {
      // Kill the restarted server again, while it recovers or just after.
      const pid_t again = wait_server_pid(a, test_ms(60000) / 1000.0);
      if (again <= 0) {
        fail("cycle " + std::to_string(cycle) + ": the restarted server printed no process id");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
      if (!kill_and_wait(a, again, "cycle " + std::to_string(cycle) + ", during the restart")) break;
      double_kills++;
    }
    if (!verify(a, &ws, cycle)) break;
    const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - kill_time).count();
    back_s += back;
    if (back > longest_s) {
      longest_s = back;
      longest_cycle = cycle;
    }
    done++;
  }
  for (const Session &x : ws) rolled += x.rolled;
  // The cycles counted are those checked after their restart; a failed
  // cycle's wait is in the total only.
  std::fprintf(stderr, "kill_cycles: %d of %d cycles (%d killed again at the restart) in %.1f s, %.1f s of it from the "
               "kills to the checks (longest %.1f s, cycle %d): %d commits acknowledged, %d rolled back, %d in doubt\n",
               done, cycles, double_kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
               back_s, longest_s, longest_cycle, acked, rolled, doubts);
  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, test_ms(180000) / 1000.0)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
