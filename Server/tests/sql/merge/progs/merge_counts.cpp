// End-to-end checks of MERGE's count message through the test client
// library: run by zsql_e2e (arguments and the restart of a stopped server
// there).
//
// 1. 'U' counts updated source rows and inserted rows together: the
//    example of both branches 4, with branch conditions 2, 3 updates and 2
//    inserts 5, only WHEN MATCHED 3, only WHEN NOT MATCHED 2, a WHEN
//    MATCHED condition that excludes every row 0; a client below protocol
//    200 gets the count too.
// 2. A MERGE that fails (1214) sends no count, only the error.
// 3. A MERGE sent as a batch request with parameter rows fails with 1276
//    before any row is read: the target is unchanged and no count is sent.
#include <cstdio>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

std::string counts_text(const ZcReply &r) {
  std::string s;
  for (int64_t n : r.counts) s += " " + std::to_string(n);
  return "[" + s + " ]";
}

const char kReset[] = "DELETE FROM mc_t";
const char kStart[] = "INSERT INTO mc_t VALUES (1, 10), (2, 20), (3, 30)";

void counts(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE mc_t (k INT, v INT)") || !ok(&c, "CREATE TABLE mc_s (k INT, v INT)") ||
      !ok(&c, "CREATE TABLE mc_5 (k INT, v INT)"))
    return;
  ok(&c, "INSERT INTO mc_s VALUES (2, 200), (3, 300), (4, 400), (NULL, 999)");
  ok(&c, "INSERT INTO mc_5 VALUES (1, 1), (2, 2), (3, 3), (7, 7), (8, 8)");
  struct Case {
    const char *sql;
    int64_t count;
  };
  const Case cases[] = {
      {"MERGE INTO mc_t USING mc_s ON (mc_t.k = mc_s.k) WHEN MATCHED THEN UPDATE SET v = mc_s.v "
       "WHEN NOT MATCHED THEN INSERT VALUES (mc_s.k, mc_s.v)",
       4},
      {"MERGE INTO mc_t USING mc_s ON (mc_t.k = mc_s.k) WHEN MATCHED THEN UPDATE SET v = mc_s.v WHERE mc_s.v > 250 "
       "WHEN NOT MATCHED THEN INSERT VALUES (mc_s.k, mc_s.v) WHERE mc_s.k > 3",
       2},
      {"MERGE INTO mc_t USING mc_5 ON (mc_t.k = mc_5.k) WHEN MATCHED THEN UPDATE SET v = mc_5.v "
       "WHEN NOT MATCHED THEN INSERT VALUES (mc_5.k, mc_5.v)",
       5},
      {"MERGE INTO mc_t USING mc_5 ON (mc_t.k = mc_5.k) WHEN MATCHED THEN UPDATE SET v = 0", 3},
      {"MERGE INTO mc_t USING mc_5 ON (mc_t.k = mc_5.k) WHEN NOT MATCHED THEN INSERT VALUES (mc_5.k, 0)", 2},
      {"MERGE INTO mc_t USING mc_5 ON (mc_t.k = mc_5.k) WHEN MATCHED THEN UPDATE SET v = 0 WHERE mc_5.v > 100", 0},
  };
  for (const Case &k : cases) {
    ok(&c, kReset);
    ok(&c, kStart);
    ZcReply r;
    if (ok(&c, k.sql, &r))
      expect(r.counts.size() == 1 && r.counts[0] == k.count,
             std::string(k.sql).substr(0, 90) + ": 'U' " + std::to_string(k.count) + ", got " + counts_text(r));
  }
  zc_close(&c);
  ZcConn old;
  if (!open_session(&old, a, 100)) return;
  ok(&old, kReset);
  ok(&old, kStart);
  ZcReply r;
  if (ok(&old, cases[0].sql, &r)) expect(r.counts.size() == 1 && r.counts[0] == 4, "protocol 100: 'U' 4, got " + counts_text(r));
  zc_close(&old);
}

void failures_send_no_count(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  ok(&c, kReset);
  ok(&c, kStart);
  ok(&c, "CREATE TABLE mc_d (k INT, v INT)");
  ok(&c, "INSERT INTO mc_d VALUES (2, 1), (3, 3), (2, 2)");
  ZcReply r;
  if (!run(&c, "MERGE INTO mc_t USING mc_d ON (mc_t.k = mc_d.k) WHEN MATCHED THEN UPDATE SET v = mc_d.v", &r))
    return fail("duplicate source: " + c.last_error);
  expect(r.failed && r.error.find("MERGE INTO 更新时源表匹配到多行") != std::string::npos, "1214, got " + r.error);
  expect(r.counts.empty(), "no count before the error, got " + counts_text(r));
  expect(scalar(&c, "SELECT SUM(v) FROM mc_t") == "60", "the target unchanged");

  // A batch request: two parameter rows.
  std::vector<std::vector<ZcParam>> rows = {{zc_int_param(500)}, {zc_int_param(600)}};
  if (!zc_query_params(&c, "MERGE INTO mc_t USING mc_s ON (mc_t.k = mc_s.k) WHEN MATCHED THEN UPDATE SET v = ?", rows,
                       &r))
    return fail("batch request: " + c.last_error);
  expect(r.failed && r.error.find("不支持批量参数化执行") != std::string::npos, "1276, got " + r.error);
  expect(r.counts.empty(), "batch: no count, got " + counts_text(r));
  expect(scalar(&c, "SELECT SUM(v) FROM mc_t") == "60", "batch: the target unchanged");
  // One parameter row is no batch: the statement runs.
  rows.pop_back();
  if (!zc_query_params(&c, "MERGE INTO mc_t USING mc_s ON (mc_t.k = mc_s.k) WHEN MATCHED THEN UPDATE SET v = ?", rows,
                       &r))
    return fail("one parameter row: " + c.last_error);
  expect(!r.failed && r.counts.size() == 1 && r.counts[0] == 2, "one parameter row: 'U' 2, got " + counts_text(r) + " " + r.error);
  expect(scalar(&c, "SELECT SUM(v) FROM mc_t") == "1010", "one parameter row: 2 and 3 set to 500");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "merge_counts", &a)) return 2;
  counts(a);
  failures_send_no_count(a);
  return failures() == 0 ? 0 : 1;
}
