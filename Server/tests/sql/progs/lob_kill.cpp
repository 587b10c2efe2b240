// A server killed (SIGKILL) while a transaction holds uncommitted LOB
// changes: after the restart the committed LOBs have their bytes, the
// transaction's new row is gone and the LOBs it rewrote in place (one
// grown, one cut short) are back to their committed bytes. Another session's
// strict commit just before the kill puts the open transaction's redo on
// disk, so that the restart has its changes to take back.
#include <signal.h>

#include <random>

#include "prog_util.h"

using namespace prog;

namespace {

std::string value_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!run(c, sql, &r)) return "";
  if (r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
    fail(sql + ": " + (r.failed ? r.error : "expected one row"));
    return "";
  }
  return r.sets[0].rows[0][0].bytes;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "lob_kill", &a)) return 2;
  const std::string b1 = random_bytes(200000, 3), b1_long = random_bytes(450000, 4);
  std::string c2(120000, 'k');
  for (size_t i = 0; i < c2.size(); i++) c2[i] = static_cast<char>('a' + i % 23);
  ZcConn w, other;
  if (!connect_retry(&w, a, 60) || !connect_retry(&other, a, 60)) return 1;
  expect_ok(&w, "SET STRICT_COMMIT ON");
  expect_ok(&w, "CREATE TABLE LK_T (id INT PRIMARY KEY, b BLOB, c CLOB)");
  expect_ok(&other, "CREATE TABLE LK_MARK (n INT)");
  expect_params_ok(&w, "INSERT INTO LK_T VALUES (?, ?, ?)", {{5, be32(1)}, {34, b1}, {32, "one"}});
  expect_params_ok(&w, "INSERT INTO LK_T VALUES (?, ?, ?)", {{5, be32(2)}, {34, "x"}, {32, c2}});
  // The open transaction: a new row, row 1's BLOB grown in place, row 2's
  // CLOB cut short.
  expect_ok(&w, "BEGIN");
  expect_params_ok(&w, "INSERT INTO LK_T VALUES (?, ?, ?)", {{5, be32(3)}, {34, random_bytes(300000, 5)}, {32, "new"}});
  expect_params_ok(&w, "UPDATE LK_T SET b = ? WHERE id = 1", {{34, b1_long}});
  expect_ok(&w, "UPDATE LK_T SET c = 'short' WHERE id = 2");
  expect_ok(&other, "SET STRICT_COMMIT ON");
  expect_ok(&other, "INSERT INTO LK_MARK VALUES (1)");
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id");
    return 1;
  }
  kill(pid, SIGKILL);
  if (wait_exit(a, ends + 1, 60).empty()) fail("the server did not end after SIGKILL");
  zc_close(&w);
  zc_close(&other);

  ZcConn c;
  if (!connect_retry(&c, a, 180)) return 1;
  expect(value_of(&c, "SELECT b FROM LK_T WHERE id = 1") == b1, "row 1's BLOB is back to its committed bytes");
  expect(value_of(&c, "SELECT c FROM LK_T WHERE id = 2") == c2, "row 2's CLOB is back to its committed bytes");
  ZcReply r;
  if (run(&c, "SELECT id FROM LK_T ORDER BY id", &r)) {
    expect(!r.failed && !r.sets.empty() && r.sets[0].rows.size() == 2, "the uncommitted row is gone");
  }
  // The store takes new values and changes after the restart.
  expect_params_ok(&c, "UPDATE LK_T SET b = ? WHERE id = 1", {{34, b1_long}});
  expect(value_of(&c, "SELECT b FROM LK_T WHERE id = 1") == b1_long, "row 1 takes a grown value after the restart");
  expect_ok(&c, "DROP TABLE LK_T");
  expect_ok(&c, "DROP TABLE LK_MARK");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
