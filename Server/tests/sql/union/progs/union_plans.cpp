// The plans of OR conditions over a table with B-tree indexes on k and on g
// (run by zsql_e2e): disjuncts each served by an index read the union of
// their ranges (BtUniScan), also under a partition clause and with a
// parameter as bound; a disjunct no index serves, and a bound taken from
// an outer row, keep other scans. Only the operator names are checked: the
// costs are the planner's estimates. The counts come from the table's
// definition (g = k mod 10, k = 1 .. 100,000).
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

const char *kDigits =
    "(SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n AS i "
    "FROM up_d a, up_d b, up_d c, up_d d, up_d e) q";

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "union_plans", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  expect_ok(&c, "CREATE TABLE up_d (n INT)");
  expect_ok(&c, "INSERT INTO up_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  expect_ok(&c, "CREATE TABLE up_big (k INT PRIMARY KEY, g INT)");
  expect_ok(&c, std::string("INSERT INTO up_big SELECT i, MOD(i, 10) FROM ") + kDigits);
  expect_ok(&c, "CREATE INDEX up_big_g ON up_big (g)");
  expect_ok(&c, "CREATE TABLE up_p (k INT, g INT) PARTITION BY RANGE (k) "
                "PARTITIONS (P1 VALUES LESS THAN (50001), P2 VALUES LESS THAN (MAXVALUES))");
  expect_ok(&c, std::string("INSERT INTO up_p SELECT i, MOD(i, 10) FROM ") + kDigits);
  expect_ok(&c, "CREATE INDEX up_p_k ON up_p (k)");
  expect_ok(&c, "CREATE INDEX up_p_g ON up_p (g)");

  struct Case {
    const char *sql;
    bool union_scan;  // BtUniScan expected, else none anywhere in the plan
    const char *table;
  } cases[] = {
      {"SELECT COUNT(*) FROM up_big WHERE k = 5 OR g = 3", true, "(table=UP_BIG)"},
      {"SELECT k FROM up_big WHERE k IN (10, 20) OR g = 3 AND k + 0 < 40", true, "(table=UP_BIG)"},
      {"SELECT k FROM up_big WHERE (k = 45 OR g = 9) AND k + 0 > 40", true, "(table=UP_BIG)"},
      {"SELECT COUNT(*) FROM up_p PARTITION (P1) WHERE k = 60000 OR g = 3", true, "(table=UP_P)"},
      {"SELECT COUNT(*) FROM up_big WHERE k = 5 OR g + 0 = 3", false, "(table=UP_BIG)"},
      {"SELECT n, (SELECT COUNT(*) FROM up_big WHERE up_big.k = d.n + 100 OR up_big.g = 3) FROM up_d d", false,
       "(table=UP_D)"},
  };
  for (const Case &k : cases) {
    const std::string p = plan_of(&c, k.sql);
    const bool has = p.find("BtUniScan") != std::string::npos;
    expect(has == k.union_scan && p.find(k.table) != std::string::npos,
           std::string(k.sql) + (k.union_scan ? ": expected BtUniScan of " : ": expected no BtUniScan, ") + k.table +
               ", got " + p);
  }

  // A parameter is a bound the union scan evaluates itself.
  std::string v;
  if (params_scalar(&c, "SELECT COUNT(*) FROM up_big WHERE k = ? OR g = ?", {zc_int_param(5), zc_int_param(3)}, &v))
    expect(v == "10001", "k = 5 OR g = 3 as parameters: expected 10001, got " + v);
  const std::string n = scalar(&c, "SELECT COUNT(*) FROM up_p PARTITION (P1) WHERE k = 60000 OR g = 3");
  expect(n == "5000", "the partition clause: expected 5000 rows of P1, got " + n);

  expect_ok(&c, "DROP TABLE up_big");
  expect_ok(&c, "DROP TABLE up_p");
  expect_ok(&c, "DROP TABLE up_d");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
