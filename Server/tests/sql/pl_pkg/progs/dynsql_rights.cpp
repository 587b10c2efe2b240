// A ZP_DYNSQL handle of a data change keeps its plan between EXECUTEs, yet
// every EXECUTE asks the rights as they stand and sees the table as it
// stands:
// - a REVOKE between two EXECUTEs of one handle refuses the second (168),
//   as it refuses the same change sent plainly, by EXECUTE IMMEDIATE, as
//   a block's own statement and by ZP_DYNSQL.EXEC (the package's routines
//   run with the caller's rights, not its owner's); after a GRANT the next
//   EXECUTE runs, with the value bound last;
// - the table dropped: the next EXECUTE reports it; made again with its
//   columns in other places: the next EXECUTE changes the right column of
//   the new table.
// The handle lives in the user's session; its text is kept in a table
// between the requests.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// One EXECUTE of the session's handle with the value suffix bound to :s.
std::string exec_block(const std::string &suffix) {
  return "DECLARE hv VARCHAR(16); n INT; BEGIN SELECT h INTO hv FROM SYSDBA.DR_HS; "
         "n := ZP_DYNSQL.BIND_BY_NAME(hv, 's', 30, '" + suffix + "'); n := ZP_DYNSQL.EXECUTE(hv); END;";
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "dynsql_rights", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE USER DRU IDENTIFIED BY 'Dpw_1234ab'");
  expect_ok(&c, "CREATE TABLE dr_t (a INT, b VARCHAR(10))");
  expect_ok(&c, "INSERT INTO dr_t VALUES (1, 'x'), (2, 'y')");
  expect_ok(&c, "CREATE TABLE dr_hs (h VARCHAR(16))");
  expect_ok(&c, "GRANT SELECT, INSERT ON dr_hs TO DRU");
  expect_ok(&c, "GRANT SELECT, UPDATE ON dr_t TO DRU");
  ZcConn u;
  if (!login_user(&u, a, "DRU", "Dpw_1234ab")) return 1;
  expect_ok(&u,
            "DECLARE hv VARCHAR(16); n INT; BEGIN "
            "n := ZP_DYNSQL.PARSE('UPDATE SYSDBA.DR_T SET b = :s WHERE a = :k', hv); "
            "n := ZP_DYNSQL.BIND(hv, 2, 5, '1'); INSERT INTO SYSDBA.DR_HS VALUES (hv); END;");
  expect_ok(&u, exec_block("!"));
  expect_ok(&c, "REVOKE UPDATE ON dr_t FROM DRU");
  expect_error(&u, "UPDATE SYSDBA.DR_T SET b = 'plain' WHERE a = 2", "[E18012");
  expect_error(&u, "BEGIN EXECUTE IMMEDIATE 'UPDATE SYSDBA.DR_T SET b = ''imm'' WHERE a = 2'; END;", "[E18012");
  expect_error(&u, "BEGIN UPDATE SYSDBA.DR_T SET b = 'emb' WHERE a = 2; END;", "[E18012");
  expect_error(&u, "BEGIN ZP_DYNSQL.EXEC('UPDATE SYSDBA.DR_T SET b = ''exec'' WHERE a = 2'); END;", "[E18012");
  expect_error(&u, exec_block("?"), "[E18012");
  expect_ok(&c, "GRANT UPDATE ON dr_t TO DRU");
  expect_ok(&u, exec_block("#"));
  std::string b = scalar(&c, "SELECT b FROM dr_t WHERE a = 1");
  expect(b == "#", "after REVOKE and GRANT: b is " + b + ", expected #");

  expect_ok(&c, "DROP TABLE dr_t");
  expect_error(&u, exec_block("%"), "[E");
  expect_ok(&c, "CREATE TABLE dr_t (z INT, b VARCHAR(10), a INT)");
  expect_ok(&c, "INSERT INTO dr_t VALUES (7, 'p', 1), (8, 'q', 2)");
  expect_ok(&c, "GRANT SELECT, UPDATE ON dr_t TO DRU");
  expect_ok(&u, exec_block("&"));
  const std::string rows = scalar(&c, "SELECT LISTAGG(z || b || a, ',') WITHIN GROUP (ORDER BY z) FROM dr_t");
  expect(rows == "7&1,8q2", "after the table was made again: " + rows + ", expected 7&1,8q2");
  zc_close(&u);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
