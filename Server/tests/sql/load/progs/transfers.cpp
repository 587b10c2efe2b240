// Eight sessions move money between 100 accounts in random transfers for
// 30 s (ZP_TRANSFER_SECONDS sets another length). Each transfer is one
// transaction: take the amount from one account, add it to another, and log
// (session, number, from, to, amount) in a second table. A transfer whose
// statement or COMMIT is refused (deadlock, lock conflict, serialisation
// failure) is rolled back and counted as not done; any other refusal is a
// failure. A ninth session reads the total all the while, each read in a
// REPEATABLE READ transaction: its snapshot holds a transfer whole or not
// at all (snapshot_sums.cpp reads single statements at every level).
//
// Afterwards:
// - the total never changed, in any read while the transfers ran and at
//   the end;
// - the log holds exactly the transfers whose COMMIT was acknowledged, each
//   with the accounts and amount its session sent (none lost, none doubled,
//   none of the refused ones);
// - every account's balance is its start plus what the logged transfers
//   moved in and out of it, and a lookup by key finds the balance the scan
//   finds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 8;
constexpr int kAccounts = 100;
constexpr int64_t kStart = 1000;

struct Transfer {
  int src = 0, dst = 0, amt = 0;
};

struct Session {
  int s = 0;
  std::map<int, Transfer> acked;   // number -> transfer, COMMIT acknowledged
  std::map<int, Transfer> refused;  // rolled back after a refusal
  int deadlocks = 0, conflicts = 0, serial = 0;
};

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Sorts a refusal the workload may meet; false for any other error.
bool count_refusal(Session *w, const std::string &err) {
  if (has(err, "死锁")) w->deadlocks++;            // 32
  else if (has(err, "锁冲突或超时")) w->conflicts++;  // 33
  else if (has(err, "序列化失败")) w->serial++;     // 372
  else return false;
  return true;
}

int64_t num(const ZcResultSet &s, size_t row, size_t col) {
  return std::strtoll(zc_value_text(s.cols[col].type_id, s.rows[row][col]).c_str(), nullptr, 10);
}

void work(const Args &a, Session *w, double seconds, std::atomic<bool> *stop) {
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return;
  std::mt19937 rng(7919u * static_cast<unsigned>(w->s + 1));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string s = std::to_string(w->s);
  for (int q = 0; std::chrono::steady_clock::now() < end && !stop->load(); q++) {
    Transfer t;
    t.src = 1 + static_cast<int>(rng() % kAccounts);
    do t.dst = 1 + static_cast<int>(rng() % kAccounts);
    while (t.dst == t.src);
    t.amt = 1 + static_cast<int>(rng() % 50);
    const std::string amt = std::to_string(t.amt);
    const std::string stmts[] = {
        "BEGIN",
        "UPDATE TR_ACC SET bal = bal - " + amt + " WHERE id = " + std::to_string(t.src),
        "UPDATE TR_ACC SET bal = bal + " + amt + " WHERE id = " + std::to_string(t.dst),
        "INSERT INTO TR_LOG VALUES (" + s + ", " + std::to_string(q) + ", " + std::to_string(t.src) + ", " +
            std::to_string(t.dst) + ", " + amt + ")",
        "COMMIT"};
    bool done = true;
    for (int k = 0; k < 5 && done; k++) {
      ZcReply r;
      if (!run(&c, stmts[k], &r)) {
        stop->store(true);
        return;
      }
      if (r.failed) {
        done = false;
        if (!count_refusal(w, r.error)) {
          fail("session " + s + " transfer " + std::to_string(q) + ": " + stmts[k] + ": " + r.error);
          stop->store(true);
        }
        ZcReply rb;
        if (!run(&c, "ROLLBACK", &rb)) return;
        if (rb.failed) fail("session " + s + ": ROLLBACK after a refusal: " + rb.error);
      } else if ((k == 1 || k == 2) && !(r.counts.size() == 1 && r.counts[0] == 1)) {
        fail("session " + s + ": " + stmts[k] + " did not change exactly one row");
        stop->store(true);
      }
    }
    (done ? w->acked : w->refused)[q] = t;
  }
  zc_close(&c);
}

// Reads the total until the transfers end; every read must see it whole.
void audit(const Args &a, std::atomic<bool> *stop, int *reads) {
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return;
  const int64_t total = kStart * kAccounts;
  expect_ok(&c, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  while (!stop->load()) {
    ZcReply r, e;
    if (!run(&c, "BEGIN", &e) || !run(&c, "SELECT SUM(bal), COUNT(*) FROM TR_ACC", &r) || !run(&c, "COMMIT", &e)) return;
    if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
      fail("total during the transfers: " + r.error);
      break;
    }
    const int64_t sum = num(r.sets[0], 0, 0), n = num(r.sets[0], 0, 1);
    if (sum != total || n != kAccounts) {
      fail("a read during the transfers saw the total " + std::to_string(sum) + " over " + std::to_string(n) +
           " accounts");
      break;
    }
    (*reads)++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  zc_close(&c);
}

void verify(ZcConn *c, const std::vector<Session> &ws) {
  // What the acknowledged transfers must have left.
  std::map<int, int64_t> want;
  for (int i = 1; i <= kAccounts; i++) want[i] = kStart;
  size_t acked = 0;
  for (const Session &w : ws)
    for (const auto &[q, t] : w.acked) {
      want[t.src] -= t.amt;
      want[t.dst] += t.amt;
      acked++;
    }
  ZcReply r;
  if (!run(c, "SELECT id, bal FROM TR_ACC", &r)) return;
  if (r.failed || r.sets.empty()) return fail("reading the accounts: " + r.error);
  std::map<int, int64_t> bal;
  int64_t total = 0;
  for (size_t i = 0; i < r.sets[0].rows.size(); i++) {
    bal[static_cast<int>(num(r.sets[0], i, 0))] = num(r.sets[0], i, 1);
    total += num(r.sets[0], i, 1);
  }
  expect(r.sets[0].rows.size() == kAccounts && bal.size() == kAccounts,
         "100 accounts, found " + std::to_string(r.sets[0].rows.size()));
  expect(total == kStart * kAccounts, "the total is unchanged: " + std::to_string(total));
  int wrong = 0;
  for (const auto &[id, b] : want)
    if (bal.count(id) == 0 || bal[id] != b) {
      if (wrong++ < 5)
        fail("account " + std::to_string(id) + " holds " + (bal.count(id) ? std::to_string(bal[id]) : "nothing") +
             ", the acknowledged transfers leave " + std::to_string(b));
    }

  if (!run(c, "SELECT s, q, src, dst, amt FROM TR_LOG", &r)) return;
  if (r.failed || r.sets.empty()) return fail("reading the log: " + r.error);
  const ZcResultSet &log = r.sets[0];
  expect(log.rows.size() == acked, "the log holds " + std::to_string(log.rows.size()) + " transfers, " +
                                       std::to_string(acked) + " were acknowledged");
  std::map<std::pair<int, int>, int> seen;
  std::map<int, int64_t> from_log;
  int bad = 0;
  for (size_t i = 0; i < log.rows.size(); i++) {
    const int s = static_cast<int>(num(log, i, 0)), q = static_cast<int>(num(log, i, 1));
    Transfer t{static_cast<int>(num(log, i, 2)), static_cast<int>(num(log, i, 3)), static_cast<int>(num(log, i, 4))};
    from_log[t.src] -= t.amt;
    from_log[t.dst] += t.amt;
    const std::string tag = "logged transfer " + std::to_string(s) + "/" + std::to_string(q);
    if (seen[{s, q}]++ && bad++ < 5) fail(tag + " is there twice");
    if (s < 0 || s >= kSessions) {
      if (bad++ < 5) fail(tag + ": no such session");
      continue;
    }
    const Session &w = ws[s];
    auto it = w.acked.find(q);
    if (it == w.acked.end()) {
      if (bad++ < 5) fail(tag + (w.refused.count(q) ? " was refused and rolled back" : " was never committed"));
    } else if (it->second.src != t.src || it->second.dst != t.dst || it->second.amt != t.amt) {
      if (bad++ < 5) fail(tag + " differs from what its session sent");
    }
  }
  for (const Session &w : ws)
    for (const auto &[q, t] : w.acked)
      if (seen.count({w.s, q}) == 0 && bad++ < 5)
        fail("acknowledged transfer " + std::to_string(w.s) + "/" + std::to_string(q) + " is not in the log");
  for (const auto &[id, b] : bal)
    if (b != kStart + from_log[id] && wrong++ < 5)
      fail("account " + std::to_string(id) + " holds " + std::to_string(b) + ", its logged transfers leave " +
           std::to_string(kStart + from_log[id]));
  // Lookups by key agree with the scan.
  for (int id : {1, 37, 64, 100}) {
    ZcReply k;
    const std::string sql = "SELECT bal FROM TR_ACC WHERE id = " + std::to_string(id);
    if (run(c, sql, &k) && (k.failed || k.sets.empty() || k.sets[0].rows.size() != 1 || num(k.sets[0], 0, 0) != bal[id]))
      fail(sql + " does not find the balance the scan found " + k.error);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "transfers", &a)) return 2;
  double seconds = 30;
  if (const char *e = std::getenv("ZP_TRANSFER_SECONDS")) seconds = std::max(1.0, std::atof(e));
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return 1;
  expect_ok(&c, "CREATE TABLE TR_ACC (id INT PRIMARY KEY, bal BIGINT)");
  expect_ok(&c, "CREATE TABLE TR_LOG (s INT, q INT, src INT, dst INT, amt INT, PRIMARY KEY (s, q))");
  std::string vals;
  for (int i = 1; i <= kAccounts; i++) vals += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(kStart) + ")";
  expect_ok(&c, "INSERT INTO TR_ACC VALUES " + vals);
  if (failures()) return 1;

  std::vector<Session> ws(kSessions);
  std::atomic<bool> stop{false}, audit_stop{false};
  int reads = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread auditor(audit, std::cref(a), &audit_stop, &reads);
  std::vector<std::thread> ts;
  for (int k = 0; k < kSessions; k++) {
    ws[k].s = k;
    ts.emplace_back(work, std::cref(a), &ws[k], seconds, &stop);
  }
  for (auto &t : ts) t.join();
  audit_stop = true;
  auditor.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  size_t acked = 0, refused = 0;
  int dl = 0, cf = 0, se = 0;
  for (const Session &w : ws) {
    acked += w.acked.size();
    refused += w.refused.size();
    dl += w.deadlocks;
    cf += w.conflicts;
    se += w.serial;
  }
  std::fprintf(stderr,
               "transfers: %zu committed, %zu refused (%d deadlocks, %d lock conflicts, %d serialisation) in %.1f s; "
               "%d total reads\n",
               acked, refused, dl, cf, se, secs, reads);
  expect(acked >= 100, "at least 100 transfers committed, " + std::to_string(acked) + " did");
  expect(reads > 0, "the total was read while the transfers ran");
  verify(&c, ws);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
