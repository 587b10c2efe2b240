// Backup plans across a SIGKILL of the server: a plan and its item whose
// transaction committed are there after the restart, with their values; a
// plan, an item and a state change made after that in a transaction that
// was still open at the kill are not. Run by zsql_e2e, which starts the
// server again after the kill.
#include <signal.h>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "plan_kill", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "SET AUTO_COMMIT OFF");
  ok(&c, "CALL ZP_BACKUP.CREATE_PLAN('KEPT', 'EXP', '/BACKUP/K', '2026-03-01 00:00:00', 120)");
  ok(&c, "CALL ZP_BACKUP.ADD_EXPORT_ITEM('KEPT', 'SYSTEM', 'DATABASE', 'k.exp', 30)");
  ok(&c, "COMMIT");
  ok(&c, "CALL ZP_BACKUP.CREATE_PLAN('LOST', 'EXP', '/BACKUP/K', '2026-03-01 00:00:00', 120)");
  ok(&c, "CALL ZP_BACKUP.ADD_EXPORT_ITEM('KEPT', 'SYSTEM', 'DATABASE', 'lost.exp', 40)");
  ok(&c, "CALL ZP_BACKUP.SET_PLAN_STATE('KEPT', TRUE)");
  // The open transaction's rows are seen by itself before the kill.
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME = 'KEPT'") == "2",
         "the open transaction sees its item");
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id");
    return 1;
  }
  kill(pid, SIGKILL);
  zc_close(&c);
  expect(!wait_exit(a, ends + 1, 120).empty(), "the killed server ends");
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_BACKUP_PLANS WHERE PLAN_NAME = 'LOST'") == "0",
         "the uncommitted plan is gone");
  expect(scalar(&c, "SELECT PTYPE || ' ' || ENABLE || ' ' || PATH || ' ' || CURR_ITEM FROM SYS_BACKUP_PLANS WHERE "
                    "PLAN_NAME = 'KEPT'") == "EXP false /BACKUP/K 1",
         "the committed plan, not enabled");
  expect(scalar(&c, "SELECT COUNT(*) || ' ' || MAX(FILE_NAME) || ' ' || MAX(NEXT_RUN_T) FROM SYS_BACKUP_ITEMS WHERE "
                    "PLAN_NAME = 'KEPT'") == "1 k.exp 2026-03-01 00:30:00",
         "the committed item alone");
  ok(&c, "CALL ZP_BACKUP.DROP_PLAN('KEPT')");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
