// Snapshot refresh queries through the test client library: run by
// zsql_e2e (arguments there).
//
// 1. The row-state flag arrives as the two bytes '+' (or '-') and 0, and a
//    NULL column as a NULL value.
// 2. AFTER m, with m the MAX_TRANS_ID of SYS_MONITORS read just before
//    k = 4 is inserted, gives that row only: the rows written and deleted
//    before are older than m (the clause takes a constant, so the value is
//    read first and written into the statement).
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

struct SnapRow {
  std::string flag, k, c;
  bool c_null = false;
};

bool snapshot_rows(ZcConn *c, const std::string &sql, std::vector<SnapRow> *out) {
  ZcReply r;
  if (!ok(c, sql, &r)) return false;
  if (r.sets.size() != 1 || r.sets[0].cols.size() != 3) {
    fail(sql + ": not one result of three columns");
    return false;
  }
  const ZcResultSet &s = r.sets[0];
  for (const auto &row : s.rows) {
    SnapRow x;
    x.flag = row[0].bytes;
    x.k = zc_value_text(s.cols[1].type_id, row[1]);
    x.c_null = row[2].null;
    x.c = row[2].null ? "" : zc_value_text(s.cols[2].type_id, row[2]);
    out->push_back(x);
  }
  return true;
}

void check(ZcConn *c) {
  if (!ok(c, "CREATE TABLE ts (k INT, c VARCHAR(20))") || !ok(c, "INSERT INTO ts VALUES (1, 'a'), (2, 'b'), (3, NULL)"))
    return;
  std::vector<SnapRow> rows;
  if (!snapshot_rows(c, "SELECT k, c FROM ts WHERE k = 3 FOR SNAPSHOT OF 1 AFTER 0 START AT 0", &rows)) return;
  if (rows.size() != 1) return fail("WHERE k = 3: " + std::to_string(rows.size()) + " rows");
  expect(rows[0].flag == std::string("+\0", 2), "live flag bytes " + hex_bytes(rows[0].flag));
  expect(rows[0].k == "3" && rows[0].c_null, "k = 3 with a NULL c");

  if (!ok(c, "DELETE FROM ts WHERE k = 2")) return;
  const std::string m = scalar(c, "SELECT CAST(TARG_VALUE AS BIGINT) FROM SYS_MONITORS WHERE TARG_NAME = 'MAX_TRANS_ID'");
  if (m == "?" || m.empty() || m.find_first_not_of("0123456789") != std::string::npos)
    return fail("MAX_TRANS_ID: " + m);
  if (!ok(c, "INSERT INTO ts VALUES (4, 'd')")) return;

  rows.clear();
  if (!snapshot_rows(c, "SELECT k, c FROM ts FOR SNAPSHOT OF 1 AFTER " + m + " START AT 0", &rows)) return;
  if (rows.size() != 1) return fail("AFTER " + m + ": " + std::to_string(rows.size()) + " rows, not only k = 4");
  expect(rows[0].flag == std::string("+\0", 2) && rows[0].k == "4" && rows[0].c == "d", "AFTER m: the row k = 4");

  rows.clear();
  if (!snapshot_rows(c, "SELECT k, c FROM ts WHERE k = 2 FOR SNAPSHOT OF 1 AFTER 0 START AT 0", &rows)) return;
  if (rows.size() != 1) return fail("deleted k = 2: " + std::to_string(rows.size()) + " rows");
  expect(rows[0].flag == std::string("-\0", 2), "deleted flag bytes " + hex_bytes(rows[0].flag));
  expect(rows[0].k == "2" && rows[0].c == "b", "the deleted row's values");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "snapshot_after", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  check(&c);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
