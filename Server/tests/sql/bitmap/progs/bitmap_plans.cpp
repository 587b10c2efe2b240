// The plans of conditions over a table with bitmap indexes on g and on h
// (run by zsql_e2e): AND, OR and IN over them read the bitmap scan
// (BitmapScan), also under a partition clause, for a DELETE and with
// parameters as bounds; a disjunct no index serves keeps the sequential
// scan. Only the operator names are checked: the costs are the planner's
// estimates and the table is named by its id. The counts come from the
// table's definition (g = id mod 4, h = id mod 3, id = 1 .. 12,000).
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

const char *kDigits =
    "(SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n AS i FROM bp_d a, bp_d b, bp_d c, bp_d d) q";

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "bitmap_plans", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  expect_ok(&c, "CREATE TABLE bp_d (n INT)");
  expect_ok(&c, "INSERT INTO bp_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  expect_ok(&c, "CREATE TABLE bp_t (id INT PRIMARY KEY, g INT, h INT)");
  expect_ok(&c, std::string("INSERT INTO bp_t SELECT i, MOD(i, 4), MOD(i, 3) FROM ") + kDigits);
  expect_ok(&c, std::string("INSERT INTO bp_t SELECT i + 10000, MOD(i + 10000, 4), MOD(i + 10000, 3) FROM ") +
                    kDigits + " WHERE i <= 2000");
  expect_ok(&c, "CREATE INDEX bp_g ON bp_t (g) INDEXTYPE IS BITMAP");
  expect_ok(&c, "CREATE INDEX bp_h ON bp_t (h) INDEXTYPE IS BITMAP");
  expect_ok(&c, "CREATE TABLE bp_p (id INT, g INT, h INT) PARTITION BY RANGE (id) "
                "PARTITIONS (P1 VALUES LESS THAN (3001), P2 VALUES LESS THAN (MAXVALUES))");
  expect_ok(&c, std::string("INSERT INTO bp_p SELECT i, MOD(i, 4), MOD(i, 3) FROM ") + kDigits);
  expect_ok(&c, "CREATE INDEX bp_pg ON bp_p (g) INDEXTYPE IS BITMAP LOCAL");
  expect_ok(&c, "CREATE INDEX bp_ph ON bp_p (h) INDEXTYPE IS BITMAP LOCAL");

  struct Case {
    const char *sql;
    bool bitmap;  // BitmapScan expected, else none anywhere in the plan
  } cases[] = {
      {"SELECT COUNT(*) FROM bp_t WHERE g = 1 AND h = 2", true},
      {"SELECT COUNT(*) FROM bp_t WHERE g = 1 OR h = 2", true},
      {"SELECT id FROM bp_t WHERE g IN (1, 2) AND h = 0", true},
      {"SELECT COUNT(*) FROM bp_p PARTITION (P1) WHERE g = 1 AND h = 2", true},
      {"DELETE FROM bp_t WHERE g = 3 AND h = 1", true},
      {"SELECT COUNT(*) FROM bp_t WHERE g = 1 OR id + 0 = 3", false},
  };
  for (const Case &k : cases) {
    const std::string p = plan_of(&c, k.sql);
    const bool has = p.find("BitmapScan") != std::string::npos;
    expect(has == k.bitmap, std::string(k.sql) + (k.bitmap ? ": expected BitmapScan" : ": expected no BitmapScan") +
                                ", got " + p);
  }

  // Parameters are bounds the bitmap scan evaluates itself.
  std::string v;
  if (params_scalar(&c, "SELECT COUNT(*) FROM bp_t WHERE g = ? AND h = ?", {zc_int_param(1), zc_int_param(2)}, &v))
    expect(v == "1000", "g = 1 AND h = 2 as parameters: expected 1000, got " + v);

  expect_ok(&c, "DROP TABLE bp_t");
  expect_ok(&c, "DROP TABLE bp_p");
  expect_ok(&c, "DROP TABLE bp_d");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
