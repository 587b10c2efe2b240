// Six sessions move money between 20 accounts in two-row transfers (one
// transaction each: take from one account, add to another, commit) while
// reader sessions sum the balances with SELECT COUNT(*), SUM(bal) at each
// isolation level. Every statement reads one committed state, so each read
// finds 20 accounts holding 20,000 in total, whatever transfers commit
// while it runs:
// - READ COMMITTED, one SELECT per transaction (autocommit);
// - READ COMMITTED, several SELECTs in one explicit transaction (each of
//   them reads a state of its own, the one committed when it began);
// - REPEATABLE READ and SERIALIZABLE, one SELECT per transaction.
// The run lasts 12 s (ZP_SNAPSHOT_SECONDS sets another length), longer on
// a loaded machine until 50 transfers have committed; the wrong sums and
// reads of each kind of reader go to standard error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kWriters = 6;
constexpr int kAccounts = 20;
constexpr int64_t kStart = 1000;
constexpr int kGap = 200;
// Transfers a run needs for its read checks to mean something.
constexpr int kMinTransfers = 50;

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// A refusal the transfers may meet: deadlock (32), lock conflict (33),
// serialisation failure (372).
bool is_refusal(const std::string &err) {
  return has(err, "死锁") || has(err, "锁冲突或超时") || has(err, "序列化失败");
}

int64_t num(const ZcResultSet &s, size_t row, size_t col) {
  return std::strtoll(zc_value_text(s.cols[col].type_id, s.rows[row][col]).c_str(), nullptr, 10);
}

void transfer(const Args &a, int w, double seconds, std::atomic<bool> *stop, std::atomic<int> *done,
              std::atomic<int> *refused) {
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return stop->store(true);
  std::mt19937 rng(104729u * static_cast<unsigned>(w + 1));
  // The run lasts `seconds`, and longer on a loaded machine until the
  // transfers the checks need have committed (at most a scaled minute).
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  const auto last = start + std::chrono::milliseconds(test_ms(60000));
  auto running = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now < end || (done->load() < kMinTransfers && now < last);
  };
  while (running() && !stop->load()) {
    const int src = 1 + static_cast<int>(rng() % kAccounts);
    int dst = 1 + static_cast<int>(rng() % kAccounts);
    if (dst == src) dst = dst % kAccounts + 1;
    const std::string amt = std::to_string(1 + rng() % 100);
    // One request: the transfer's statements run in order and the first
    // refusal ends the request with the transaction still open.
    const std::string sql = "BEGIN; UPDATE SS_ACC SET bal = bal - " + amt + " WHERE id = " + std::to_string(src) +
                            "; UPDATE SS_ACC SET bal = bal + " + amt + " WHERE id = " + std::to_string(dst) +
                            "; COMMIT";
    ZcReply r;
    if (!run(&c, sql, &r)) return stop->store(true);
    const bool ok = !r.failed;
    if (!ok) {
      if (!is_refusal(r.error)) {
        fail("writer " + std::to_string(w) + ": " + sql + ": " + r.error);
        stop->store(true);
      }
      ZcReply rb;
      if (!run(&c, "ROLLBACK", &rb)) return stop->store(true);
    } else if (r.counts.size() != 2 || r.counts[0] != 1 || r.counts[1] != 1) {
      fail("writer " + std::to_string(w) + ": a transfer did not change exactly two rows");
      stop->store(true);
    }
    (ok ? *done : *refused)++;
  }
  zc_close(&c);
}

struct Reader {
  const char *name;
  const char *level;  // SET SESSION TRANSACTION ISOLATION LEVEL ...
  int per_trans;      // SELECTs in one explicit transaction; 0: autocommit
  int pause_us;       // between transactions
  std::atomic<int> reads{0}, wrong{0};
};

void read_sums(const Args &a, Reader *rd, std::atomic<bool> *stop) {
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return;
  expect_ok(&c, std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") + rd->level);
  while (!stop->load()) {
    ZcReply e;
    if (rd->per_trans > 0 && (!run(&c, "BEGIN", &e) || e.failed)) return fail(std::string(rd->name) + ": BEGIN " + e.error);
    for (int i = 0; i < (rd->per_trans > 0 ? rd->per_trans : 1); i++) {
      ZcReply r;
      if (!run(&c, "SELECT COUNT(*), SUM(bal) FROM SS_ACC", &r)) return;
      if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) return fail(std::string(rd->name) + ": " + r.error);
      const int64_t n = num(r.sets[0], 0, 0), sum = num(r.sets[0], 0, 1);
      rd->reads++;
      if (n != kAccounts || sum != kStart * kAccounts) {
        if (rd->wrong++ < 3)
          std::fprintf(stderr, "%s read %lld accounts holding %lld\n", rd->name, (long long)n, (long long)sum);
      }
    }
    if (rd->per_trans > 0 && (!run(&c, "COMMIT", &e) || e.failed)) return fail(std::string(rd->name) + ": COMMIT " + e.error);
    // A pause leaves the server to the transfers (a reading transaction
    // above READ COMMITTED registers its begin and commit, which costs the
    // writers more).
    std::this_thread::sleep_for(std::chrono::microseconds(rd->pause_us));
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "snapshot_sums", &a)) return 2;
  double seconds = 12;
  if (const char *e = std::getenv("ZP_SNAPSHOT_SECONDS")) seconds = std::max(1.0, std::atof(e));
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return 1;
  expect_ok(&c, "CREATE TABLE SS_ACC (id INT PRIMARY KEY, bal BIGINT)");
  // Each account is followed by rows deleted again before the run: a scan
  // passes over them between two accounts, which widens the time in which
  // a transfer may commit halfway through a read.
  for (int i = 1; i <= kAccounts; i++) {
    std::string vals = "(" + std::to_string(i) + ", " + std::to_string(kStart) + ")";
    for (int k = 0; k < kGap; k++) vals += ", (" + std::to_string(1000000 + i * kGap + k) + ", 7)";
    expect_ok(&c, "INSERT INTO SS_ACC VALUES " + vals);
  }
  expect_ok(&c, "DELETE FROM SS_ACC WHERE id > " + std::to_string(kAccounts));
  if (failures()) return 1;

  Reader readers[] = {{"READ COMMITTED", "READ COMMITTED", 0, 500},
                      {"READ COMMITTED (4 per transaction)", "READ COMMITTED", 4, 500},
                      {"REPEATABLE READ", "REPEATABLE READ", 0, 50000},
                      {"SERIALIZABLE", "SERIALIZABLE", 0, 50000}};
  std::atomic<bool> stop{false}, readers_stop{false};
  std::atomic<int> transfers{0}, refused{0};
  std::vector<std::thread> rs, ws;
  for (Reader &rd : readers) rs.emplace_back(read_sums, std::cref(a), &rd, &readers_stop);
  for (int w = 0; w < kWriters; w++) ws.emplace_back(transfer, std::cref(a), w, seconds, &stop, &transfers, &refused);
  for (auto &t : ws) t.join();
  readers_stop = true;
  for (auto &t : rs) t.join();

  std::fprintf(stderr, "snapshot_sums: %d transfers committed, %d refused\n", transfers.load(), refused.load());
  for (Reader &rd : readers) {
    std::fprintf(stderr, "snapshot_sums: %s: %d wrong sums in %d reads\n", rd.name, rd.wrong.load(), rd.reads.load());
    expect(rd.wrong == 0, std::string(rd.name) + ": " + std::to_string(rd.wrong.load()) + " reads saw a total that never existed");
    expect(rd.reads > 0, std::string(rd.name) + ": no read finished");
  }
  expect(transfers >= kMinTransfers, "at least " + std::to_string(kMinTransfers) + " transfers committed, " +
                                         std::to_string(transfers.load()) + " did");
  // The transfers kept the total.
  ZcReply r;
  if (run(&c, "SELECT COUNT(*), SUM(bal) FROM SS_ACC", &r) && !r.failed && !r.sets.empty())
    expect(num(r.sets[0], 0, 0) == kAccounts && num(r.sets[0], 0, 1) == kStart * kAccounts, "the total at the end");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
