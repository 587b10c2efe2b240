// The plans of reads of an index-organised table (run by zsql_e2e): a key
// range and a key lookup read by the key (IotIdxScan), a condition on
// another column reads the whole table (IotSeqScan), and EXPLAIN names the
// table. Only the operator names are checked: the costs are the planner's
// estimates.
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "iot_plans", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  expect_ok(&c, "CREATE TABLE ip_t (k INT PRIMARY KEY, v VARCHAR(50)) ORGANIZATION INDEX");
  std::string values;
  for (int i = 1; i <= 1000; i++) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
  expect_ok(&c, "INSERT INTO ip_t VALUES " + values);
  struct Case {
    const char *sql, *scan;
  } cases[] = {
      {"SELECT k, v FROM ip_t WHERE k BETWEEN 10 AND 20", "IotIdxScan"},
      {"SELECT v FROM ip_t WHERE k = 500", "IotIdxScan"},
      {"SELECT k FROM ip_t WHERE v = 'v7'", "IotSeqScan"},
  };
  for (const Case &k : cases) {
    const std::string p = plan_of(&c, k.sql);
    expect(p.find(k.scan) != std::string::npos && p.find("(table=IP_T)") != std::string::npos,
           std::string(k.sql) + ": expected " + k.scan + " of IP_T, got " + p);
  }
  expect_ok(&c, "DROP TABLE ip_t");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
