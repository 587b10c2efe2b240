// End-to-end PIVOT and UNPIVOT results that a .test file cannot show: run
// by zsql_e2e (arguments there).
//
// 1. The column names PIVOT generates from its IN values and aliases, and
//    those of UNPIVOT, as the client receives them (protocol 303 labels).
// 2. A PIVOT whose source reads a "?" keeps that parameter (PREPARE
//    describes it): the aggregate's own analysis does not take it away.
// 3. A "?" inside the pivoted aggregate's argument holds one value for
//    every generated column.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::Args;
using prog::connect_as;
using prog::expect;
using prog::expect_ok;
using prog::fail;

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += "[" + x + "]";
  return s;
}

std::vector<std::string> names_of(const ZcReply &r) {
  std::vector<std::string> v;
  if (r.sets.size() != 1) return v;
  for (const ZcCol &col : r.sets[0].cols) v.push_back(col.names[3].empty() ? col.names[2] : col.names[3]);
  return v;
}

// The rows as text (RESULT = CHAR), one "a b c" line each, NULL for NULL.
std::vector<std::string> rows_of(const ZcReply &r) {
  std::vector<std::string> v;
  if (r.sets.size() != 1) return v;
  for (const auto &row : r.sets[0].rows) {
    std::string line;
    for (const ZcValue &x : row) line += (line.empty() ? "" : " ") + (x.null ? std::string("NULL") : x.bytes);
    v.push_back(line);
  }
  return v;
}

void check_names(ZcConn *c, const std::string &sql, const std::vector<std::string> &want) {
  ZcReply r;
  if (!prog::run(c, sql, &r)) return;
  if (r.failed) {
    fail(sql + ": " + r.error);
    return;
  }
  const std::vector<std::string> got = names_of(r);
  expect(got == want, sql + ": names " + joined(got) + ", expected " + joined(want));
}

void check_params(ZcConn *c, const std::string &sql, int32_t value, const std::vector<std::string> &want) {
  ZcReply r;
  if (!zc_query_params(c, sql, {{zc_int_param(value)}}, &r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return;
  }
  if (r.failed) {
    fail(sql + " with " + std::to_string(value) + ": " + r.error);
    return;
  }
  const std::vector<std::string> got = rows_of(r);
  expect(got == want, sql + " with " + std::to_string(value) + ": rows " + joined(got) + ", expected " + joined(want));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "pivot_wire", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  expect_ok(&c, "CREATE TABLE pw_emp (deptno INTEGER, job VARCHAR(8), sal INTEGER)");
  expect_ok(&c,
            "INSERT INTO pw_emp VALUES (10, 'CLERK', 100), (10, 'CLERK', 150), (20, 'CLERK', 200), (10, 'MGR', 300), "
            "(30, 'MGR', 400), (NULL, 'MGR', 500)");
  expect_ok(&c, "SET RESULT TO 'CHAR'");

  check_names(&c, "SELECT * FROM pw_emp PIVOT (SUM(sal) FOR deptno IN (10, 20))", {"JOB", "10", "20"});
  check_names(&c, "SELECT * FROM pw_emp PIVOT (SUM(sal) AS s, COUNT(sal) AS c FOR deptno IN (10, 20))",
              {"JOB", "10_S", "10_C", "20_S", "20_C"});
  check_names(&c, "SELECT * FROM pw_emp PIVOT (SUM(sal) s FOR deptno IN (10 AS ten, -20, NULL))",
              {"JOB", "TEN_S", "-20_S", "NULL_S"});
  check_names(&c, "SELECT * FROM pw_emp PIVOT (SUM(sal) FOR (deptno, job) IN ((10, 'CLERK'), (20, 'MGR') AS x))",
              {"10_'CLERK'", "X"});
  check_names(&c, "SELECT * FROM pw_emp UNPIVOT (v FOR k IN (deptno, sal))", {"JOB", "K", "V"});
  check_names(&c, "SELECT * FROM pw_emp UNPIVOT INCLUDE NULLS ((v, w) FOR (k1, k2) IN ((deptno, sal) AS ('d', 's')))",
              {"JOB", "K1", "K2", "V", "W"});

  const std::string by_sal =
      "SELECT * FROM (SELECT * FROM pw_emp WHERE sal > ?) PIVOT (SUM(sal) FOR deptno IN (10, 20)) ORDER BY job";
  check_params(&c, by_sal, 120, {"CLERK 150 200", "MGR 300 NULL"});
  {
    ZcReply r;
    if (prog::run(&c, "PREPARE pw0 AS " + by_sal, &r))
      expect(r.prep.size() == 1, "PREPARE pw0: parameters described: " + std::to_string(r.prep.size()));
  }
  expect_ok(&c,
            "PREPARE pw1 AS SELECT * FROM (SELECT * FROM pw_emp WHERE sal > ?) PIVOT (SUM(sal) FOR deptno IN (10, 20)) "
            "ORDER BY job");
  check_params(&c, "? pw1", 120, {"CLERK 150 200", "MGR 300 NULL"});
  check_params(&c, "? pw1", 0, {"CLERK 250 200", "MGR 300 NULL"});
  expect_ok(&c, "PREPARE pw2 AS SELECT * FROM pw_emp PIVOT (SUM(sal + ?) FOR deptno IN (10, 20)) ORDER BY job");
  check_params(&c, "? pw2", 1, {"CLERK 252 201", "MGR 301 NULL"});

  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
