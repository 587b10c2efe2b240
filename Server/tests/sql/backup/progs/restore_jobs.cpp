// A job restored with its database runs there at once: a one-second job of
// RJ1 inserts into runs; RJ1 is backed up and restored into the empty RJ2,
// whose restored job must keep adding rows to RJ2's own runs table without
// a restart. Run by zsql_e2e (arguments there); every wait is for a
// condition with a deadline.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

int count(ZcConn *c, const std::string &table) {
  return std::atoi(scalar(c, "SELECT COUNT(N) FROM " + table).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "restore_jobs", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE DATABASE RJ1 CHARACTER SET 'UTF8'");
  expect_ok(&c, "CREATE DATABASE RJ2 CHARACTER SET 'UTF8'");
  expect_ok(&c, "USE RJ1");
  expect_ok(&c, "CREATE TABLE runs (n INT)");
  expect_ok(&c, "CALL ZP_JOB.CREATE_JOB('RJ', 'PLSQL_COMMAND', 'INSERT INTO runs VALUES (1)', 0, "
                "TIMESTAMP '2020-01-01 00:00:00', 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, TRUE, FALSE, NULL)");
  expect(eventually([&] { return count(&c, "runs") >= 1; }, 20000), "the job runs in RJ1");
  expect_ok(&c, "BACKUP DATABASE TO '/BACKUP/rj1'");
  expect_ok(&c, "USE RJ2");
  expect_ok(&c, "RESTORE DATABASE RJ2 FROM '/BACKUP/rj1'");
  const int restored = count(&c, "runs");
  expect(eventually([&] { return count(&c, "runs") >= restored + 2; }, 20000),
         "the restored job runs in RJ2 (rows stayed at " + std::to_string(count(&c, "runs")) + ")");
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('RJ')");
  expect_ok(&c, "USE RJ1");
  expect_ok(&c, "CALL ZP_JOB.DISABLE_JOB('RJ')");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
