// The notice of an aggregate that skips NULL arguments (964) reaches the
// client once per statement as a warning, however many NULL rows it met,
// also when the same session runs the statement again; a statement that
// meets no NULL carries none.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

const std::string kSkipped = "统计函数忽略了部分空值";

int count_notices(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!run(c, sql, &r)) return -1;
  if (r.failed) {
    fail(sql + ": " + r.error);
    return -1;
  }
  int n = 0;
  for (const std::string &w : r.warnings)
    if (w.find(kSkipped) != std::string::npos) n++;
  return n;
}

void expect_notices(ZcConn *c, const std::string &sql, int want) {
  const int n = count_notices(c, sql);
  if (n >= 0 && n != want)
    fail(sql + ": " + std::to_string(n) + " notices 964, expected " + std::to_string(want));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "aggr_null_notice", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE TABLE an (k INT, v INT)");
  expect_ok(&c, "INSERT INTO an VALUES (1, NULL), (2, NULL), (3, 5), (4, NULL)");
  const std::string many =
      "SELECT SUM(CASE WHEN x.l > 0 THEN NULL ELSE 1 END) FROM (SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 300) x, "
      "(SELECT LEVEL l FROM DUAL CONNECT BY LEVEL <= 300) y";
  for (const std::string &sql : {std::string("SELECT SUM(v) FROM an"), std::string("SELECT SUM(v) FROM an"),
                                 std::string("SELECT COUNT(v), MAX(v) FROM an"), many, many})
    expect_notices(&c, sql, 1);
  expect_notices(&c, "SELECT SUM(v) FROM an WHERE v IS NOT NULL", 0);
  expect_notices(&c, "SELECT SUM(v) FROM an", 1);
  expect_ok(&c, "DROP TABLE an");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
