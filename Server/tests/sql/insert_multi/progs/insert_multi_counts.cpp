// The count message of a multi-table INSERT, read through the test client
// library: run by zsql_e2e (arguments there).
//
// 1. 'U' is the number of rows inserted over all INTO tables: INSERT ALL of
//    five source rows into three WHEN/ELSE clauses 7, INSERT FIRST of the
//    same 5, one source row into three tables 3, an empty source 0; a
//    statement that fails sends no 'U'.
// 2. A batch request of two parameter rows is refused (1276) before any row
//    is read; a request of one parameter row runs as a single statement.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string counts_text(const ZcReply &r) {
  std::string s;
  for (int64_t n : r.counts) s += " " + std::to_string(n);
  return "[" + s + " ]";
}

bool one_count(const ZcReply &r, int64_t n) { return r.counts.size() == 1 && r.counts[0] == n; }

void count_messages(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  for (const char *sql : {"CREATE TABLE imc_src (k INT)", "CREATE TABLE imc_a (k INT)", "CREATE TABLE imc_b (k INT)",
                          "CREATE TABLE imc_c (k INT)", "INSERT INTO imc_src VALUES (1), (2), (3), (4), (5)"})
    if (!ok(&c, sql)) return;
  const struct {
    const char *sql;
    int64_t count;
  } cases[] = {
      {"INSERT ALL WHEN k > 2 THEN INTO imc_a VALUES (k) WHEN k > 3 THEN INTO imc_b VALUES (k) "
       "ELSE INTO imc_c VALUES (k) SELECT k FROM imc_src",
       7},
      {"INSERT FIRST WHEN k > 2 THEN INTO imc_a VALUES (k) WHEN k > 3 THEN INTO imc_b VALUES (k) "
       "ELSE INTO imc_c VALUES (k) SELECT k FROM imc_src",
       5},
      {"INSERT ALL INTO imc_a VALUES (k) INTO imc_b VALUES (k) INTO imc_c VALUES (k) SELECT k FROM imc_src WHERE k = 1", 3},
      {"INSERT ALL INTO imc_a VALUES (k) SELECT k FROM imc_src WHERE k > 100", 0},
  };
  for (const auto &t : cases) {
    ZcReply r;
    if (ok(&c, t.sql, &r)) expect(one_count(r, t.count), std::string(t.sql) + ": 'U' " + std::to_string(t.count) + ", got " + counts_text(r));
  }
  expect(scalar(&c, "SELECT COUNT(*) FROM imc_a") == "7", "imc_a holds 3 + 3 + 1 rows");
  ZcReply r;
  if (run(&c, "INSERT ALL INTO imc_a VALUES (k) INTO imc_b VALUES (CASE WHEN k = 3 THEN 'x' ELSE '1' END) SELECT k FROM imc_src",
          &r)) {
    expect(r.failed && r.error.find("字段(col_no:0,col_name:K)值错误") != std::string::npos, "1211: " + r.error);
    expect(r.counts.empty(), "no 'U' for a failed statement, got " + counts_text(r));
  }
  expect(scalar(&c, "SELECT COUNT(*) FROM imc_a") == "7", "the failed statement left no row");
  zc_close(&c);
}

void batch_request(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  const std::string sql = "INSERT ALL INTO imc_a VALUES (k) INTO imc_b VALUES (k) SELECT k FROM imc_src WHERE k = ?";
  const std::string before = scalar(&c, "SELECT COUNT(*) FROM imc_a");
  ZcReply r;
  std::vector<std::vector<ZcParam>> rows = {{zc_int_param(4)}, {zc_int_param(5)}};
  if (!zc_query_params(&c, sql, rows, &r)) return fail("batch request: " + c.last_error);
  expect(r.failed && r.error.find("不支持批量参数化执行") != std::string::npos, "1276 for two parameter rows: " + r.error);
  expect(r.counts.empty(), "no 'U' for the refused batch, got " + counts_text(r));
  expect(scalar(&c, "SELECT COUNT(*) FROM imc_a") == before, "the refused batch inserted nothing");
  rows = {{zc_int_param(4)}};
  if (!zc_query_params(&c, sql, rows, &r)) return fail("one parameter row: " + c.last_error);
  expect(!r.failed && one_count(r, 2), "one parameter row: 'U' 2, got " + counts_text(r) + " " + r.error);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "insert_multi_counts", &a)) return 2;
  count_messages(a);
  batch_request(a);
  return failures() == 0 ? 0 : 1;
}
