// RESTORE SYSTEM ... UNTIL TIME and UNTIL TRANSACTION in the same home: the
// backup's files come back, the node's own redo after the backup is rolled
// forward to the point and no further, and a transaction begun before the
// point that committed after it is rolled back. Commits before the point
// are there, commits after it are not. An offline backup restored to a
// time; an online one to a transaction, with the start that applies it
// killed (SIGKILL) as soon as its roll-forward is done and the stage gone.
// A backup of a redo history the node has since left (an earlier restore)
// cannot go past its own end: 31448, nothing touched. Run by zsql_e2e,
// which starts the server again after each end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../../progs/prog_util.h"
#include "point_in_time.h"
#include "restart_cut.h"

using namespace prog;

namespace {

bool has_message(const ZcReply &r, const std::string &m) {
  for (const std::string &x : r.messages)
    if (x == m) return true;
  return false;
}

// One committed row of its own transaction.
void commit_row(ZcConn *c, int n) {
  ok(c, "INSERT INTO UT VALUES (" + std::to_string(n) + ", 'r" + std::to_string(n) + "')");
  ok(c, "COMMIT");
}

// The row numbers in UT, in order.
std::string rows_of(ZcConn *c) { return scalar(c, "SELECT LISTAGG(N, ',') WITHIN GROUP (ORDER BY N) FROM UT"); }

void expect_rows(ZcConn *c, const std::string &want, const std::string &what) {
  const std::string got = rows_of(c);
  expect(got == want, what + ": " + got);
}

// Runs the restore and waits for the server's end with status 1. With
// kill_after_stage the next start is held, then let go and killed with
// SIGKILL the moment its stage is gone (its roll-forward done, the
// rollback under way or just over); the start after that finishes by
// crash recovery alone.
void restore_and_restart(const Args &a, ZcConn *c, const std::string &sql, bool kill_after_stage) {
  const size_t ends = exit_count(a);
  const std::string hold = a.root + "/server.hold";
  const std::string stage = a.home + "/ZHOME/CATA/RESTORE.STAGE";
  if (kill_after_stage) std::ofstream(hold).close();
  ZcReply r;
  if (!ok(c, sql, &r)) {
    unlink(hold.c_str());
    return;
  }
  expect(has_message(r, "restore system success,system will be shutdown"), "the restore's message");
  zc_close(c);
  expect(wait_exit(a, ends + 1, 120) == "exit 1", "the server ends with status 1 after the restore");
  if (kill_after_stage) kill_start_after_roll_forward(a, stage, hold, ends, "the killed start ends");
  connect_retry(c, a, test_ms(30000) / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "sys_until", &a)) return 2;
  ZcConn c, x;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE UT (N INT PRIMARY KEY, W VARCHAR(20))");
  ok(&c, "CREATE INDEX UT_W ON UT (W)");
  ok(&c, "INSERT INTO UT SELECT LEVEL, 'r' || LEVEL FROM DUAL CONNECT BY LEVEL <= 3");
  ok(&c, "COMMIT");

  // Offline backup, then commits before the point; X begins before it and
  // commits after it, as do two more transactions.
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/ut_off'");
  commit_row(&c, 10);
  commit_row(&c, 11);
  if (!open_session(&x, a)) return 1;
  ok(&x, "SET AUTO_COMMIT OFF");
  ok(&x, "INSERT INTO UT VALUES (500, 'x')");
  const std::string t = point_in_time(&c);
  commit_row(&c, 20);
  ok(&x, "INSERT INTO UT VALUES (501, 'x')");
  ok(&x, "COMMIT");
  zc_close(&x);
  commit_row(&c, 21);
  expect_rows(&c, "1,2,3,10,11,20,21,500,501", "every row before the restore");

  restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/ut_off' UNTIL TIME '" + t + "'", false);
  expect_rows(&c, "1,2,3,10,11", "the rows committed before the time, X rolled back");
  expect(scalar(&c, "SELECT COUNT(*) FROM UT WHERE W = 'r11'") == "1", "the index finds a rolled-forward row");
  expect(scalar(&c, "SELECT COUNT(*) FROM UT WHERE W = 'x'") == "0", "the index holds no row of X");
  commit_row(&c, 12);

  // The node's redo now goes on from the point: the backup's future is
  // gone, and the restore is refused before anything is touched.
  expect_error(&c, "RESTORE SYSTEM FROM '/BACKUP/ut_off' UNTIL CURRENT TIME", "E31448");
  expect_rows(&c, "1,2,3,10,11,12", "the node serves on after the refusal");

  // Online backup while Y has written and not committed: the backup does
  // not wait for it, its range holds Y's undo. The point is the
  // transaction of row 31 (its id read inside it); Y commits after it.
  ZcConn y;
  if (!open_session(&y, a)) return 1;
  ok(&y, "SET AUTO_COMMIT OFF");
  ok(&y, "INSERT INTO UT VALUES (600, 'y')");
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/ut_on' ONLINE");
  commit_row(&c, 30);
  ok(&c, "SET AUTO_COMMIT OFF");
  ok(&c, "INSERT INTO UT VALUES (31, 'r31')");
  const std::string tid = scalar(&c, "SELECT DBTS()");
  ok(&c, "COMMIT");
  ok(&c, "SET AUTO_COMMIT ON");
  expect(!tid.empty() && tid != "NULL", "the transaction id of row 31: " + tid);
  commit_row(&c, 40);
  ok(&y, "UPDATE UT SET W = 'y2' WHERE N = 12");
  ok(&y, "COMMIT");
  zc_close(&y);
  commit_row(&c, 41);

  restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/ut_on' UNTIL TRANSACTION " + tid, true);
  expect_rows(&c, "1,2,3,10,11,12,30,31", "the rows committed up to the transaction, Y rolled back");
  expect(scalar(&c, "SELECT W FROM UT WHERE N = 12") == "r12", "Y's update is undone");
  expect(scalar(&c, "SELECT COUNT(*) FROM UT WHERE W = 'r31'") == "1", "the index finds the row of the point");
  commit_row(&c, 50);
  expect_rows(&c, "1,2,3,10,11,12,30,31,50", "a new transaction commits after the restore");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
