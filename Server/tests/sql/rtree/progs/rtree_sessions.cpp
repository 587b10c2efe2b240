// Two sessions insert 10,000 boxes each into one R-tree indexed table
// while a third searches it: run by zsql_e2e. The inserts split the lets
// while the searches read them; afterwards the index finds every row and,
// window by window, what the sequential scan finds.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 2;
constexpr int kRowsEach = 10000;
// Must divide kRowsEach evenly: fill always sends whole batches, so a remainder would run into the
// next session's keys.
constexpr int kBatch = 500;

// Row k is a 2 by 2 box whose lower corner repeats every 2,000 keys, so 20,000 rows put ten equal
// boxes at each corner used. Key 100 gives (1700,1100) to (1702,1102).
std::string box_of(long k) {
  long x = (k * 37) % 2000, y = (k * 91) % 2000;
  return "BOX('(" + std::to_string(x + 2) + "," + std::to_string(y + 2) + "),(" + std::to_string(x) + "," +
         std::to_string(y) + ")')";
}

// Each session has its own key range, so the primary key never collides: session 1, i = 500, k = 3
// gives 10503. A failed batch ends the session early, which leaves the final row count short.
void fill(ZcConn *c, int session) {
  for (int i = 0; i < kRowsEach; i += kBatch) {
    std::string sql = "INSERT INTO rs VALUES ";
    for (int k = 0; k < kBatch; k++) {
      const long id = static_cast<long>(session) * kRowsEach + i + k;
      if (k) sql += ", ";
      sql += "(" + std::to_string(id) + ", " + box_of(id) + ")";
    }
    if (!ok(c, sql) || !ok(c, "COMMIT")) return;
  }
}

std::string window(int i) {
  const int x = i * 131 % 1900, y = i * 71 % 1900;
  return "BOX('(" + std::to_string(x + 100) + "," + std::to_string(y + 100) + "),(" + std::to_string(x) + "," +
         std::to_string(y) + ")')";
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "rtree_sessions", &a)) return 2;
  ZcConn admin;
  if (!open_session(&admin, a)) return 1;
  if (!ok(&admin, "CREATE TABLE rs (k INT PRIMARY KEY, b BOX)") || !ok(&admin, "CREATE INDEX rsb ON rs (b)") ||
      !ok(&admin, "COMMIT"))
    return 1;
  // Sized once before the threads start, since each one keeps a pointer to its element.
  std::vector<ZcConn> conns(kSessions);
  for (auto &c : conns)
    if (!open_session(&c, a)) return 1;
  ZcConn reader;
  if (!open_session(&reader, a)) return 1;
  std::atomic<bool> done{false};
  std::atomic<long> searches{0};
  // A plain string is enough: the reader thread alone writes it, and main reads it after the join.
  std::string reader_error;
  std::thread rt([&] {
    for (int i = 0; !done.load(); i++) {
      ZcReply r;
      if (!zc_query(&reader, "SELECT COUNT(*) FROM rs WHERE b && " + window(i), &r) || r.failed) {
        reader_error = r.error.empty() ? reader.last_error : r.error;
        return;
      }
      searches++;
    }
  });
  std::vector<std::thread> ts;
  // s is captured by value because the loop changes it while the threads run.
  for (int s = 0; s < kSessions; s++) ts.emplace_back([&, s] { fill(&conns[static_cast<size_t>(s)], s); });
  for (auto &t : ts) t.join();
  // Set only after the writers are joined, so searches span all the inserts; without it the
  // reader's join would not return.
  done.store(true);
  rt.join();
  for (auto &c : conns) zc_close(&c);
  zc_close(&reader);
  expect(reader_error.empty(), "the searches during the inserts: " + reader_error);
  expect(searches.load() > 0, "the reader searched while the sessions inserted");
  const std::string all = std::to_string(kSessions * kRowsEach);
  expect(scalar(&admin, "SELECT COUNT(*) FROM rs") == all, "all rows inserted");
  // Box coordinates run from 0 to 2001, so this window overlaps every row.
  expect(scalar(&admin, "SELECT COUNT(*) FROM rs WHERE b && BOX('(3000,3000),(-1,-1)')") == all,
         "the index finds every row");
  for (int i = 0; i < 20; i++) {
    const std::string by_index = scalar(&admin, "SELECT COUNT(*) FROM rs WHERE b && " + window(i));
    const std::string by_scan = scalar(&admin, "SELECT /*+ FULL(rs) */ COUNT(*) FROM rs WHERE b && " + window(i));
    expect(by_index == by_scan, "window " + window(i) + ": index " + by_index + ", scan " + by_scan);
  }
  ok(&admin, "DROP TABLE rs");
  ok(&admin, "COMMIT");
  zc_close(&admin);
  return failures() == 0 ? 0 : 1;
}
