// ZP_IMPORT.FROM_TEXT loads the rows the client streams after the call,
// row by row: APPEND adds them, REPLACE puts them in place of the old ones;
// a row that does not convert is rejected with a warning while the others
// are kept; the function answers the number of rows loaded.
#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// Streams rows through a block that calls the function (args its
// arguments) and keeps its value in IP_N; the value ("?" on failure) and
// the warnings counted.
std::string import_rows(ZcConn *c, const std::string &args, const std::vector<std::string> &rows, int *warnings) {
  expect_ok(c, "DELETE FROM IP_N");
  const std::string sql = "DECLARE n BIGINT; BEGIN n := ZP_IMPORT.FROM_TEXT(" + args + "); INSERT INTO IP_N VALUES (n); END;";
  size_t next = 0;
  ZcStreamCalls calls;
  *warnings = 0;
  calls.on_warning = [&](const std::string &, const std::string &) { ++*warnings; };
  ZcReply r;
  if (!zc_import_stream(
          c, sql, 0,
          [&](std::string *row) {
            if (next == rows.size()) return false;
            *row = rows[next++];
            return true;
          },
          calls, &r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return "?";
  }
  if (r.failed) {
    fail(sql + ": " + r.error);
    return "?";
  }
  return scalar(c, "SELECT N FROM IP_N");
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!parse_args(argc, argv, "import_pkg", &args)) return 2;
  ZcConn a;
  if (!open_session(&a, args)) return 1;
  expect_ok(&a, "CREATE TABLE IP_T (ID INT, V INT, S VARCHAR(20))");
  expect_ok(&a, "INSERT INTO IP_T VALUES (9, 90, 'old')");
  expect_ok(&a, "CREATE TABLE IP_N (N BIGINT)");

  int warnings = 0;
  const std::string n = import_rows(&a, "'IP_T', 1, ','",
                                    {"1,10,one,", "2,x,bad,", "3,30,three,"}, &warnings);
  expect(n == "2", "APPEND loads the two good rows: " + n);
  expect(warnings == 1, "the row that does not convert is rejected with a warning: " + std::to_string(warnings));
  expect(scalar(&a, "SELECT COUNT(*) || ':' || SUM(ID) || ':' || SUM(V) FROM IP_T") == "3:13:130",
         "APPEND keeps the old row beside the loaded ones");

  const std::string m = import_rows(&a, "'IP_T', 2, '|'", {"7|70|seven|"}, &warnings);
  expect(m == "1", "REPLACE loads one row: " + m);
  expect(scalar(&a, "SELECT ID || ':' || V || ':' || S FROM IP_T") == "7:70:seven",
         "REPLACE leaves the loaded row only, split at the given separator");

  expect_ok(&a, "DROP TABLE IP_T");
  expect_ok(&a, "DROP TABLE IP_N");
  zc_close(&a);
  return failures() == 0 ? 0 : 1;
}
