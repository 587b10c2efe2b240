// Eight sessions insert rows that need the same new partition of an
// interval table at once: run by zsql_e2e (arguments there).
//
// Each round the eight sessions, connected beforehand, wait at a common
// start and insert one row each: all eight with the same date past the last
// bound, or in a gap below an added partition, or eight dates of one month
// in different days. Every round ends with exactly one new partition,
// named after its bound and holding the eight rows, and the table's
// partition count one higher; nothing fails. Each row carries a LOB, which
// must live in its own partition's LOB store: after the partitions are
// dropped one by one, every row left reads its LOB whole.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 8;

struct Round {
  std::vector<std::string> dates;  // one per session
  const char *partition;           // the partition they all go to
};

std::string parti_count(ZcConn *c) {
  return scalar(c, "SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                   "TABLE_NAME = 'IVX_T')");
}

void race(const Args &a) {
  ZcConn admin;
  if (!open_session(&admin, a)) return;
  if (!ok(&admin, "CREATE TABLE ivx_t (d DATE, s INT, c CLOB) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS "
                  "(P1 VALUES LESS THAN ('2024-01-01'))") ||
      !ok(&admin, "CREATE INDEX ivx_t_d ON ivx_t (d) LOCAL"))
    return;
  std::vector<ZcConn> conns(kSessions);
  for (auto &c : conns)
    if (!open_session(&c, a)) return;
  // Day numbers since 1970-01-01 of the bounds, from Python:
  // (datetime.date(2024, 7, 1) - datetime.date(1970, 1, 1)).days = 19905,
  // 2024-03-01: 19783, 2024-11-01: 20028, 2024-04-01: 19814.
  const std::vector<Round> rounds = {
      {std::vector<std::string>(kSessions, "2024-06-15"), "EXT_PART_19905"},
      {std::vector<std::string>(kSessions, "2024-02-10"), "EXT_PART_19783"},
      {{"2024-10-01", "2024-10-04", "2024-10-09", "2024-10-13", "2024-10-18", "2024-10-22", "2024-10-27",
        "2024-10-31"},
       "EXT_PART_20028"},
      {{"2024-03-01", "2024-03-31", "2024-03-02", "2024-03-30", "2024-03-15", "2024-03-16", "2024-03-03",
        "2024-03-29"},
       "EXT_PART_19814"},
  };
  int partitions = 1;
  for (const Round &r : rounds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < kSessions; i++) {
      ts.emplace_back([&, i] {
        ready++;
        while (!go.load()) std::this_thread::yield();
        const std::string s = std::to_string(i);
        expect_ok(&conns[static_cast<size_t>(i)], "INSERT INTO ivx_t VALUES ('" + r.dates[static_cast<size_t>(i)] +
                                                      "', " + s + ", REPEAT('" + s + "', 20000))");
      });
    }
    while (ready.load() < kSessions) std::this_thread::yield();
    go = true;
    for (auto &t : ts) t.join();
    partitions++;
    const std::string tag = std::string(" after the round of ") + r.partition;
    expect(parti_count(&admin) == std::to_string(partitions), "one new partition" + tag + ", count " +
                                                                   parti_count(&admin));
    expect(scalar(&admin, "SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IVX_T'") == std::to_string(partitions),
           "PARTI_NUM" + tag);
    expect(scalar(&admin, std::string("SELECT COUNT(*) FROM ivx_t PARTITION (") + r.partition + ")") == "8",
           "eight rows in the new partition" + tag);
    expect(scalar(&admin, "SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID = (SELECT INDEX_ID FROM SYS_INDEXES "
                          "WHERE INDEX_NAME = 'IVX_T_D')") == std::to_string(partitions),
           "one index partition per table partition" + tag);
  }
  // Every row is found through the index of its partition.
  expect(scalar(&admin, "SELECT /*+ INDEX(ivx_t ivx_t_d) */ COUNT(*) FROM ivx_t WHERE d = '2024-06-15'") == "8",
         "the index finds the first round's rows");
  expect(scalar(&admin, "SELECT /*+ INDEX(ivx_t ivx_t_d) */ COUNT(*) FROM ivx_t WHERE d >= '2024-01-01'") == "32",
         "the index finds every row");
  // A LOB in a neighbouring partition's store would go with that
  // partition's drop.
  auto whole_lobs = [&] {
    return scalar(&admin, "SELECT COUNT(*) FROM ivx_t WHERE LENGTH(c) = 20000 AND SUBSTR(c, 19998, 3) = "
                          "REPEAT(CAST(s AS VARCHAR(1)), 3)");
  };
  expect(whole_lobs() == "32", "every row reads its LOB, " + whole_lobs());
  int rows = 32;
  for (size_t k = 0; k + 1 < rounds.size(); k++) {
    if (!ok(&admin, std::string("ALTER TABLE ivx_t DROP PARTITION ") + rounds[k].partition)) break;
    rows -= kSessions;
    expect(whole_lobs() == std::to_string(rows),
           std::string("the LOBs left whole after dropping ") + rounds[k].partition + ", " + whole_lobs());
  }
  for (auto &c : conns) zc_close(&c);
  ok(&admin, "DROP TABLE ivx_t");
  zc_close(&admin);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "interval_race", &a)) return 2;
  race(a);
  return failures() == 0 ? 0 : 1;
}
