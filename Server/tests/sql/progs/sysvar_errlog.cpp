// End-to-end: SET EXCLUDE_ERRNO keeps an error number out of ERROR.LOG and
// SET EXCLUDE_ERRNO of its negative lets it in again; run by zsql_e2e
// (arguments there).
//
// Error 1274 (a node that does not exist) is raised by a parameter SET
// naming node 7 while muted and node 8 once un-muted; each ERROR.LOG row
// carries the statement, so the node number tells the two apart.
#include <string>

#include "prog_util.h"

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "sysvar_errlog", &a)) return 2;
  ZcConn c;
  if (!prog::connect_as(&c, a, 303)) return 1;
  prog::expect_ok(&c, "SET EXCLUDE_ERRNO TO 1274");
  prog::expect_error(&c, "SET max_cursor_num TO 1 ON NODE 7", "7");
  prog::expect_ok(&c, "SET EXCLUDE_ERRNO TO -1274");
  prog::expect_error(&c, "SET max_cursor_num TO 1 ON NODE 8", "8");
  zc_close(&c);
  // The rows are written before the reply is sent.
  const std::string log = prog::read_file(a.home + "/ZPLOG/ERROR.LOG");
  prog::expect(log.find("ON NODE 7") == std::string::npos, "a muted 1274 reached ERROR.LOG");
  prog::expect(log.find("ON NODE 8") != std::string::npos, "ERROR.LOG lacks the 1274 raised after un-muting");
  return prog::failures() == 0 ? 0 : 1;
}
