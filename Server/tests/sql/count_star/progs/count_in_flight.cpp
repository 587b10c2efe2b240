// COUNT(*) of a whole table is answered from the stores' row counts, which
// a commit raises before its rows become visible to other sessions. One
// session commits single-statement inserts into three tables (a heap
// table, an index-organised table, and a two-partition table that takes
// one row in each partition per statement) while another alternates, per
// table, SELECT COUNT(*) with SELECT COUNT(column), which reads the rows.
// With inserts only, each read sees a committed state at least as new as
// the one before it, so per table
//   COUNT(column) before <= COUNT(*) <= COUNT(column) after,
// and the partitioned table's COUNT(*) is even (no commit is counted by
// half). At the end both counts equal the rows inserted; then the server
// is killed while the inserts go on, and after the restart both counts
// agree again.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

struct Target {
  const char *name;
  const char *col;
  bool pairs;  // each commit inserts two rows
};

constexpr Target kTables[] = {
    {"cf_heap", "id", false},
    {"cf_iot", "k", false},
    {"cf_part", "id", true},
};

int64_t count_of(ZcConn *c, const std::string &sql, bool *bad) {
  const std::string v = scalar(c, sql);
  if (v == "?") {
    *bad = true;
    return -1;
  }
  return std::strtoll(v.c_str(), nullptr, 10);
}

// The server is killed (SIGKILL) while w goes on committing (each commit
// on disk before its reply) from row `from` on. Once it is back, each
// table's COUNT(*) equals its COUNT(column): the recovered counts hold the
// commits that survived, every acknowledged one and at most the one in
// doubt, and the partitioned table's no half of one.
void kill_while_committing(const Args &a, ZcConn *w, int64_t from) {
  if (!ok(w, "SET STRICT_COMMIT ON")) return;
  std::atomic<int64_t> acked{from};
  std::thread writer([&] {
    for (int64_t i = from + 1;; i++) {
      const std::string n = std::to_string(i);
      for (const std::string &sql : {"INSERT INTO cf_heap VALUES (" + n + ")", "INSERT INTO cf_iot VALUES (" + n + ", " + n + ")",
                                     "INSERT INTO cf_part VALUES (" + n + "), (" + std::to_string(1000000 + i) + ")"}) {
        ZcReply rep;
        if (!zc_query(w, sql, &rep)) return;  // the kill
        if (rep.failed) return fail(sql + ": " + rep.error);
      }
      acked.store(i);
    }
  });
  const auto last = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(20000));
  while (acked.load() < from + 30 && std::chrono::steady_clock::now() < last)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) fail("no server process id in the server's output");
  else kill(pid, SIGKILL);
  writer.join();
  if (pid <= 0) return;
  const std::string st = wait_exit(a, ends + 1, 120);
  if (st != "signal 9") return fail("the server ended with \"" + st + "\", expected signal 9");
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return;
  const int64_t n = acked.load();
  for (const Target &t : kTables) {
    bool bad = false;
    const int64_t star = count_of(&c, std::string("SELECT COUNT(*) FROM ") + t.name, &bad);
    const int64_t col = count_of(&c, std::string("SELECT COUNT(") + t.col + ") FROM " + t.name, &bad);
    const int64_t per = t.pairs ? 2 : 1;
    expect(!bad && star == col && star >= per * n && star <= per * (n + 1) && star % per == 0,
           std::string(t.name) + " after the kill: COUNT(*) " + std::to_string(star) + ", COUNT(col) " +
               std::to_string(col) + ", acknowledged " + std::to_string(per * n));
  }
  std::fprintf(stderr, "count_in_flight: killed after %lld commits per table\n", static_cast<long long>(n));
  for (const char *t : {"cf_heap", "cf_iot", "cf_part"}) ok(&c, std::string("DROP TABLE ") + t);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "count_in_flight", &a)) return 2;
  ZcConn w, r;
  if (!open_session(&w, a) || !open_session(&r, a)) return 1;
  for (const char *sql : {"CREATE TABLE cf_heap (id INT)", "CREATE TABLE cf_iot (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX",
                          "CREATE TABLE cf_part (id INT) PARTITION BY RANGE (id) PARTITIONS "
                          "(P1 VALUES LESS THAN (1000000), P2 VALUES LESS THAN (MAXVALUES))"})
    if (!ok(&w, sql)) return 1;
  // The shortcut is what is under test: the plan of COUNT(*) reads no rows.
  for (const Target &t : kTables) {
    const std::string plan = plan_of(&r, std::string("SELECT COUNT(*) FROM ") + t.name);
    expect(plan.find("Scan") == std::string::npos, std::string("COUNT(*) of ") + t.name + " scans: " + plan);
  }

  std::atomic<bool> stop{false};
  std::atomic<int64_t> inserted{0};
  std::thread writer([&] {
    for (int64_t i = 1; !stop.load(); i++) {
      const std::string n = std::to_string(i);
      if (!ok(&w, "INSERT INTO cf_heap VALUES (" + n + ")") ||
          !ok(&w, "INSERT INTO cf_iot VALUES (" + n + ", " + n + ")") ||
          !ok(&w, "INSERT INTO cf_part VALUES (" + n + "), (" + std::to_string(1000000 + i) + ")"))
        break;
      inserted.store(i);
    }
    stop.store(true);
  });

  // Bounded by time, and longer on a loaded machine until the writer has
  // committed enough for the reads to overlap its commits.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(test_ms(1500));
  const auto last = start + std::chrono::milliseconds(test_ms(20000));
  int64_t before[3] = {0, 0, 0};
  int pairs = 0, wrong = 0;
  bool bad = false;
  while (!stop.load() && !bad) {
    const auto now = std::chrono::steady_clock::now();
    if (now > last || (now > end && inserted.load() >= 200)) break;
    for (int k = 0; k < 3 && !bad; k++) {
      const Target &t = kTables[k];
      const int64_t star = count_of(&r, std::string("SELECT COUNT(*) FROM ") + t.name, &bad);
      const int64_t col = count_of(&r, std::string("SELECT COUNT(") + t.col + ") FROM " + t.name, &bad);
      if (bad) break;
      pairs++;
      const bool right = before[k] <= star && star <= col && (!t.pairs || star % 2 == 0);
      if (!right && wrong++ < 5)
        fail(std::string(t.name) + ": COUNT(col) " + std::to_string(before[k]) + ", then COUNT(*) " +
             std::to_string(star) + ", then COUNT(col) " + std::to_string(col));
      before[k] = col;
    }
  }
  stop.store(true);
  writer.join();
  expect(!bad, "a count failed");
  if (wrong > 0) fail(std::to_string(wrong) + " of " + std::to_string(pairs) + " COUNT(*) reads disagree");
  const int64_t n = inserted.load();
  for (const Target &t : kTables) {
    const int64_t rows = t.pairs ? 2 * n : n;
    const std::string star = scalar(&r, std::string("SELECT COUNT(*) FROM ") + t.name);
    const std::string col = scalar(&r, std::string("SELECT COUNT(") + t.col + ") FROM " + t.name);
    expect(star == std::to_string(rows) && col == star,
           std::string(t.name) + " at the end: COUNT(*) " + star + ", COUNT(col) " + col + ", inserted " +
               std::to_string(rows));
  }
  std::fprintf(stderr, "count_in_flight: %d pairs, %lld commits per table\n", pairs, static_cast<long long>(n));
  zc_close(&r);
  if (failures() == 0) kill_while_committing(a, &w, n);
  zc_close(&w);
  return failures() == 0 ? 0 : 1;
}
