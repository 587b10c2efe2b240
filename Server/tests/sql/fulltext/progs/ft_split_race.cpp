// Two sessions fill one full-text index at once: run by zsql_e2e
// (arguments there).
//
// Each session inserts 2,000 rows in small committed batches into a table
// whose index keeps its words in lets of one-MiB chunks (the fixture's
// size_per_chunk), so the lets fill and split while both sessions insert.
// Every row holds one word of its own; afterwards each such word finds its
// row exactly once through the index, and a word of every row finds all
// 4,000.
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 2;
constexpr int kRowsEach = 2000;
constexpr int kBatch = 10;

// Three letters naming id (ids below 26^3), so that a row's words are
// letters only and of one length: no word is a prefix of another row's.
std::string code(int id) {
  std::string s(3, 'a');
  for (int i = 2; i >= 0; i--) {
    s[static_cast<size_t>(i)] = static_cast<char>('a' + id % 26);
    id /= 26;
  }
  return s;
}

// The row's own word z<code>z, then 24 words of the row that fill the
// lets, then the word of every row.
std::string body(int id) {
  const std::string c = code(id);
  std::string b = "z" + c + "z";
  for (char l = 'a'; l < 'a' + 24; l++) b += std::string(" ") + l + c + "w";
  return b + " common";
}

std::string gstore_count(ZcConn *c) { return scalar(c, "SELECT COUNT(*) FROM SYS_GSTORES"); }

void fill(ZcConn *c, int session) {
  for (int i = 0; i < kRowsEach; i += kBatch) {
    std::string sql = "INSERT INTO ftr VALUES ";
    for (int k = 0; k < kBatch; k++) {
      const int id = session * kRowsEach + i + k;
      if (k) sql += ", ";
      sql += "(" + std::to_string(id) + ", '" + body(id) + "')";
    }
    ZcReply r;
    if (!ok(c, sql, &r) || !ok(c, "COMMIT")) return;
  }
}

void race(const Args &a) {
  ZcConn admin;
  if (!open_session(&admin, a)) return;
  if (!ok(&admin, "CREATE TABLE ftr (id INT PRIMARY KEY, body VARCHAR(400))") ||
      !ok(&admin, "CREATE INDEX ftrx ON ftr (body) INDEXTYPE IS FULLTEXT FOR EVERY 1 VOCABLE") ||
      !ok(&admin, "COMMIT"))
    return;
  const long before = std::atol(gstore_count(&admin).c_str());
  std::vector<ZcConn> conns(kSessions);
  for (auto &c : conns)
    if (!open_session(&c, a)) return;
  std::vector<std::thread> ts;
  for (int s = 0; s < kSessions; s++) ts.emplace_back([&, s] { fill(&conns[static_cast<size_t>(s)], s); });
  for (auto &t : ts) t.join();
  for (auto &c : conns) zc_close(&c);
  if (failures() != 0) return;

  // The lets did split: the index holds more global stores than its first.
  const long after = std::atol(gstore_count(&admin).c_str());
  expect(after > before + 1, "the lets split: global stores " + std::to_string(before) + " -> " +
                                 std::to_string(after));
  const std::string plan = plan_of(&admin, "SELECT id FROM ftr WHERE CONTAINS(body, 'zaaaz')");
  expect(plan.find("FTIdxScan") != std::string::npos, "the search goes through the index: " + plan);
  expect(scalar(&admin, "SELECT COUNT(*) FROM ftr") == std::to_string(kSessions * kRowsEach), "all rows inserted");
  expect(scalar(&admin, "SELECT COUNT(*) FROM ftr WHERE CONTAINS(body, 'common')") ==
             std::to_string(kSessions * kRowsEach),
         "the word of every row finds every row");
  int wrong = 0;
  for (int id = 0; id < kSessions * kRowsEach && wrong < 10; id++) {
    ZcReply r;
    if (!ok(&admin, "SELECT id FROM ftr WHERE CONTAINS(body, 'z" + code(id) + "z')", &r)) return;
    const bool once = !r.sets.empty() && r.sets.back().rows.size() == 1 &&
                      zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]) == std::to_string(id);
    if (!once) {
      wrong++;
      fail("row " + std::to_string(id) + " is not found exactly once by its word");
    }
  }
  ok(&admin, "DROP TABLE ftr");
  ok(&admin, "COMMIT");
  zc_close(&admin);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "ft_split_race", &a)) return 2;
  race(a);
  return failures() == 0 ? 0 : 1;
}
