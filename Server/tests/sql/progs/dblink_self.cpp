// End-to-end check of a database link that would point at this very server:
// the address 127.0.0.1 with the server's own listen port is refused (141)
// and leaves no row, while the same host with another port registers. The
// port is the fixture's, so this cannot be a record file.
#include <string>

#include "prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "dblink_self", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  const std::string own = std::to_string(a.port), other = std::to_string(a.port == 1 ? 2 : a.port - 1);
  expect_error(&c, "CREATE DATABASE LINK SELF_L CONNECT TO 'd@127.0.0.1:" + own + "' USER 'u' IDENTIFIED BY 'p'",
               "数据库连接不能连向自身");
  expect_error(&c,
               "CREATE PUBLIC DATABASE LINK SELF_L CONNECT TO 'd@127.0.0.1:" + own + "' USER 'u' IDENTIFIED BY 'p'",
               "数据库连接不能连向自身");
  ZcReply r;
  if (run(&c, "SELECT COUNT(*) FROM SYS_DBLINKS WHERE DBLK_NAME = 'SELF_L'", &r))
    expect(!r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 1 && zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) == "0",
           "a refused link leaves no row");
  expect_ok(&c, "CREATE DATABASE LINK SELF_L CONNECT TO 'd@127.0.0.1:" + other + "' USER 'u' IDENTIFIED BY 'p'");
  expect_ok(&c, "DROP DATABASE LINK SELF_L");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
