// Polling across a kill -9: eight sessions commit one-row transactions on
// a captured table while the server is killed. Once it is back, a poll of
// every partition returns each transaction whose COMMIT was acknowledged
// exactly once, and nothing of a transaction that is not committed after
// the recovery (every polled key is in the table); a commit made after the
// restart comes out of a further poll from the saved position.
#include <map>
#include <set>

#include "../../progs/prog_util.h"
#include "kill_writers.h"

using namespace prog;

namespace {

constexpr int kSessions = 8;
constexpr int kParts = 8;

using kill_writers::Session;

void work(const Args &a, Session *w, std::atomic<bool> *started) { kill_writers::work(a, "QS.QT", w, started); }

// The keys of the inserts polled from every partition (saving the
// position), each as often as it came.
std::map<int, int> poll_keys(ZcConn *c, const std::string &tab) {
  std::map<int, int> keys;
  const std::string prefix = "INSERT INTO QS.QT ( ID,V ) VALUES (";
  for (int p = 0; p < kParts; p++) {
    ZcReply r;
    const std::string sql = "CALL ZP_CAPTURE.POLL_MODIFY_DATA('SUBK', " + std::to_string(p) +
                            ", 'ACTION = 1 AND OBJ_ID = " + tab + "', 1000000000, 1, NULL, NULL, 1)";
    if (!zc_query(c, sql, &r) || r.failed) {
      fail("poll of partition " + std::to_string(p) + ": " + r.error + c->last_error);
      continue;
    }
    for (const auto &s : r.sets)
      for (const auto &v : s.rows) {
        if (v.size() != 15 || v[13].bytes.compare(0, prefix.size(), prefix) != 0) {
          fail("an unexpected poll row");
          continue;
        }
        keys[std::atoi(v[13].bytes.c_str() + prefix.size())]++;
      }
  }
  return keys;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "poll_kill", &a)) return 2;
  std::string tab;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE SCHEMA QS");
    expect_ok(&c, "CREATE TABLE QS.QT (ID INT PRIMARY KEY, V VARCHAR(10))");
    expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('QS', 'QT')");
    expect_ok(&c, "CALL ZP_CAPTURE.CREATE_SUBSCRIBER('SUBK', 'SYSDBA')");
    tab = scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'QT'");
    zc_close(&c);
  }
  std::mt19937 rng(20261230);
  std::vector<Session> ws(kSessions);
  std::vector<std::atomic<bool>> started(kSessions);
  std::vector<std::thread> threads;
  const size_t ends_before = exit_count(a);
  for (int k = 0; k < kSessions; k++) {
    ws[k].s = k + 1;
    threads.emplace_back(work, std::cref(a), &ws[k], &started[k]);
  }
  for (auto &s : started)
    while (!s.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 700));
  size_t ends = 0;
  const pid_t pid = kill_writers::pid_for_kill(a, ends_before, ws, threads, &ends);
  if (pid <= 0) return 1;
  kill(pid, SIGKILL);
  for (auto &t : threads) t.join();
  for (const Session &w : ws)
    if (!w.error.empty()) fail("session " + std::to_string(w.s) + ": " + w.error);
  const std::string st = wait_exit(a, ends + 1, 120);
  if (st != "signal 9") return fail("the server ended with \"" + st + "\", expected signal 9"), 1;
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return 1;

  std::map<int, int> polled = poll_keys(&c, tab);
  size_t acked = 0;
  for (const Session &w : ws) {
    acked += w.acked.size();
    for (int k : w.acked) {
      const auto it = polled.find(k);
      const int n = it == polled.end() ? 0 : it->second;
      expect(n == 1, "acknowledged key " + std::to_string(k) + " polled " + std::to_string(n) + " times");
    }
  }
  if (acked == 0) fail("no transaction was acknowledged before the kill");
  // Whatever is polled is committed: it is in the table, once.
  std::set<int> in_table;
  {
    ZcReply r;
    if (!zc_query(&c, "SELECT ID FROM QS.QT", &r) || r.failed || r.sets.empty()) fail("reading the table");
    else
      for (const auto &v : r.sets[0].rows) {
        // The INTEGER value as sent: four big-endian bytes.
        const auto *u = reinterpret_cast<const unsigned char *>(v[0].bytes.data());
        if (v[0].bytes.size() == 4)
          in_table.insert(static_cast<int>((uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3]));
      }
  }
  for (const auto &[k, n] : polled) {
    expect(n == 1, "key " + std::to_string(k) + " polled " + std::to_string(n) + " times");
    expect(in_table.count(k) == 1, "polled key " + std::to_string(k) + " is not committed after the recovery");
  }
  std::fprintf(stderr, "poll_kill: %zu commits acknowledged, %zu polled, %zu in the table\n", acked, polled.size(),
               in_table.size());
  // New work after the restart comes out from the saved position, alone.
  expect_ok(&c, "INSERT INTO QS.QT VALUES (99000001, 'n')");
  std::map<int, int> more = poll_keys(&c, tab);
  expect(more.size() == 1 && more.count(99000001) == 1, "the poll after the restart gave " +
                                                            std::to_string(more.size()) + " keys, expected the new one");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
