// CREATE INDEX while four sessions keep updating the table (run by
// zsql_e2e). Each run builds a B-tree index on k (as a plain build, which
// waits for the writers' table locks, and ONLINE, which reads the table
// while they write), a bitmap index on g and a full-text index on body
// while the writers change those columns of random rows (single
// statements and transactions of several updates).
// Then the writers stop between transactions and the index must give
// exactly the rows a full scan gives: every row once, none missing, none
// extra. A build may fail with 565 (a row version it needed was gone);
// then the index must not exist. The index is dropped and the next build
// starts with the writers running again.
//
// The number of runs per kind is ZP_IDX_WRITER_RUNS (default 6).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kRows = 1500;
constexpr int kWriters = 4;
constexpr int kKeys = 200;  // k in [0, 200)
constexpr int kGroups = 8;  // g in [0, 8)
// No word is part of another, so LIKE '%w%' over the text finds exactly the
// rows that hold the word.
const char *const kWords[] = {"alpha", "bravo", "delta", "echo", "golf", "hotel", "india", "kilo"};
constexpr int kWordNum = 8;

std::string body_of(int a, int b) { return std::string(kWords[a]) + " " + kWords[b]; }

// The rows of a query, values joined by " " and rows ended by ";"; "?"
// after a reported failure.
std::string rows_text(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return "?";
  std::string s;
  for (const auto &row : r.sets.back().rows) {
    for (size_t i = 0; i < row.size(); i++)
      s += (i > 0 ? " " : "") + zc_value_text(r.sets.back().cols[i].type_id, row[i]);
    s += ";";
  }
  return s;
}

size_t row_count(const std::string &text) {
  size_t n = 0;
  for (char ch : text) n += ch == ';';
  return n;
}

// The writers: each updates random rows until stopped; while paused it
// waits outside any transaction and counts itself as parked.
class Writers {
 public:
  explicit Writers(const Args &a) : a_(a) {}
  void start() {
    for (int i = 0; i < kWriters; i++) th_.emplace_back([this, i] { loop(i); });
  }
  void pause() {
    paused_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(120000));
    while (parked_ < live_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    expect(parked_ >= live_, "the writers did not stop between transactions");
  }
  void resume() { paused_ = false; }
  void stop() {
    stop_ = true;
    paused_ = false;
    for (auto &t : th_) t.join();
  }
  long updates() const { return updates_; }

 private:
  void loop(int n) {
    ZcConn c;
    if (!open_session(&c, a_)) {
      fail("a writer could not connect");
      return;
    }
    live_++;
    std::mt19937 rng(static_cast<uint32_t>(1000 + n));
    auto one = [&] {
      const int id = 1 + static_cast<int>(rng() % kRows);
      const int k = static_cast<int>(rng() % kKeys), g = static_cast<int>(rng() % kGroups);
      const std::string b = body_of(static_cast<int>(rng() % kWordNum), static_cast<int>(rng() % kWordNum));
      ZcReply r;
      if (!run(&c, "UPDATE iw_t SET k = " + std::to_string(k) + ", g = " + std::to_string(g) + ", body = '" + b +
                       "' WHERE id = " + std::to_string(id),
               &r))
        return false;
      if (!r.failed) updates_++;
      return true;
    };
    while (!stop_) {
      if (paused_) {
        parked_++;
        while (paused_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        parked_--;
        continue;
      }
      bool alive = true;
      if (rng() % 3 == 0) {
        // A transaction of several updates: the build may meet its rows
        // while it is open.
        ZcReply r;
        alive = run(&c, "BEGIN", &r);
        for (int i = 0; alive && i < 4; i++) alive = one();
        if (alive) alive = run(&c, "COMMIT", &r);
        if (alive && r.failed) alive = run(&c, "ROLLBACK", &r);
      } else {
        alive = one();
      }
      if (!alive) break;
    }
    live_--;
    zc_close(&c);
  }

  const Args &a_;
  std::vector<std::thread> th_;
  std::atomic<bool> stop_{false}, paused_{false};
  std::atomic<int> parked_{0}, live_{0};
  std::atomic<long> updates_{0};
};

struct Kind {
  const char *name;
  const char *create;
  const char *reader;  // the operator that reads the index
};

const Kind kKinds[] = {
    {"IW_K", "CREATE INDEX iw_k ON iw_t (k)", "IdxScan"},
    {"IW_O", "CREATE INDEX iw_o ON iw_t (k) ONLINE", "IdxScan"},
    {"IW_G", "CREATE INDEX iw_g ON iw_t (g) INDEXTYPE IS BITMAP", "BitmapScan"},
    {"IW_B", "CREATE INDEX iw_b ON iw_t (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE", "FTIdxScan"},
};

constexpr int kKindNum = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

// The index's answer and the full scan's, row for row. With check_plans
// the plans are checked first: each index query reads the index, each
// full-scan query reads the table.
void compare(ZcConn *c, int kind, const std::string &tag, bool check_plans) {
  std::vector<std::pair<std::string, std::string>> qs;
  const std::string name = kKinds[kind].name;
  if (name == "IW_K" || name == "IW_O") {
    qs.emplace_back("SELECT /*+ INDEX(iw_t " + name + ") */ id, k FROM iw_t WHERE k >= 0 ORDER BY id",
                    "SELECT /*+ FULL(iw_t) */ id, k FROM iw_t WHERE k >= 0 ORDER BY id");
  } else if (name == "IW_G") {
    for (int g = 0; g < kGroups; g += 2) {
      // A hint does not keep a bitmap path off; an expression over the
      // column does.
      const std::string a = std::to_string(g), b = std::to_string(g + 1);
      qs.emplace_back("SELECT /*+ INDEX(iw_t iw_g) */ id, g FROM iw_t WHERE g = " + a + " OR g = " + b + " ORDER BY id",
                      "SELECT /*+ FULL(iw_t) */ id, g FROM iw_t WHERE g + 0 = " + a + " OR g + 0 = " + b +
                          " ORDER BY id");
    }
  } else {
    for (const char *w : kWords)
      qs.emplace_back(std::string("SELECT id FROM iw_t WHERE CONTAINS(body, '") + w + "') ORDER BY id",
                      std::string("SELECT /*+ FULL(iw_t) */ id FROM iw_t WHERE body LIKE '%") + w + "%' ORDER BY id");
  }
  size_t rows = 0;
  for (const auto &q : qs) {
    if (check_plans) {
      const std::string by_index = plan_of(c, q.first), by_scan = plan_of(c, q.second);
      expect(by_index.find(kKinds[kind].reader) != std::string::npos, tag + ": reads no index: " + by_index);
      expect(by_scan.find("SeqScan") != std::string::npos && by_scan.find(kKinds[kind].reader) == std::string::npos,
             tag + ": the full scan is no full scan: " + by_scan);
    }
    const std::string got = rows_text(c, q.first), want = rows_text(c, q.second);
    rows += row_count(want);
    if (got != want) {
      fail(tag + ": the index gives " + std::to_string(row_count(got)) + " rows, the full scan " +
           std::to_string(row_count(want)) + ": " + q.first);
    }
  }
  // Every row falls under exactly one query of the B-tree and bitmap
  // kinds; the check would prove nothing over an empty table.
  if (name != "IW_B") expect(rows == static_cast<size_t>(kRows), tag + ": the full scans give " + std::to_string(rows));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "build_under_writes", &a)) return 2;
  int runs = 6;
  if (const char *e = std::getenv("ZP_IDX_WRITER_RUNS")) runs = std::atoi(e);
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  expect_ok(&c, "CREATE TABLE iw_d (n INT)");
  expect_ok(&c, "INSERT INTO iw_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  expect_ok(&c, "CREATE TABLE iw_t (id INT PRIMARY KEY, k INT, g INT, body VARCHAR(40))");
  expect_ok(&c, "INSERT INTO iw_t SELECT i, MOD(i * 7, 200), MOD(i, 8), 'alpha bravo' FROM (SELECT 1 + a.n + 10 * b.n "
                "+ 100 * c.n + 1000 * d.n AS i FROM iw_d a, iw_d b, iw_d c, iw_d d) q WHERE i <= " +
                    std::to_string(kRows));
  expect(scalar(&c, "SELECT COUNT(*) FROM iw_t") == std::to_string(kRows), "the table's rows");

  Writers w(a);
  w.start();
  int lost = 0, built = 0;
  for (int round = 0; round < runs && failures() == 0; round++) {
    for (int kind = 0; kind < kKindNum && failures() == 0; kind++) {
      const Kind &k = kKinds[kind];
      const std::string tag = std::string(k.name) + " run " + std::to_string(round);
      w.resume();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ZcReply r;
      if (!run(&c, k.create, &r)) break;
      w.pause();
      if (r.failed) {
        if (r.error.find("565") == std::string::npos) {
          fail(tag + ": CREATE INDEX failed: " + r.error);
          continue;
        }
        expect(scalar(&c, std::string("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = '") + k.name + "'") == "0",
               tag + ": the index of a failed build stays");
        lost++;
        continue;
      }
      built++;
      compare(&c, kind, tag, round == 0);
      expect_ok(&c, std::string("DROP INDEX iw_t.") + k.name);
    }
  }
  w.stop();
  expect(w.updates() > 0, "the writers changed no row");
  std::printf("build_under_writes: %d builds, %d failed with 565, %ld updates\n", built, lost, w.updates());
  expect_ok(&c, "DROP TABLE iw_t");
  expect_ok(&c, "DROP TABLE iw_d");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
