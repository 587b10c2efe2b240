// Snapshot refresh queries while another session's transaction is open:
// run by zsql_e2e (arguments there).
//
// Session B updates k = 1, inserts k = 2 and deletes k = 3 without
// committing; session C commits k = 4 meanwhile. The refresh of session A
// reads the committed view: k = 1 as it was, k = 3 live, k = 4, nothing
// of k = 2. A takes its next lower bound (AFTER) from the oldest active
// transaction (MIN_TRANS_ID) before it reads; after B commits, the refresh
// from that bound brings all three changes of B. The last id handed out
// at the first refresh (MAX_TRANS_ID) lies above B's id, so a refresh from
// it would have lost them: the check of that premise comes last.
#include <map>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// k -> flag ('+' or '-') and c, of one snapshot query over tu.
using SnapRows = std::map<std::string, std::string>;

bool snapshot_rows(ZcConn *c, const std::string &after, SnapRows *out) {
  const std::string sql = "SELECT k, c FROM tu FOR SNAPSHOT OF 1 AFTER " + after + " START AT 0";
  ZcReply r;
  if (!ok(c, sql, &r)) return false;
  if (r.sets.size() != 1 || r.sets[0].cols.size() != 3) {
    fail(sql + ": not one result of three columns");
    return false;
  }
  const ZcResultSet &s = r.sets[0];
  for (const auto &row : s.rows) {
    const std::string k = zc_value_text(s.cols[1].type_id, row[1]);
    const std::string flag = row[0].bytes.substr(0, 1);
    const std::string v = row[2].null ? "NULL" : zc_value_text(s.cols[2].type_id, row[2]);
    if (out->count(k) != 0) fail(sql + ": k = " + k + " twice");
    (*out)[k] = flag + v;
  }
  return true;
}

std::string show(const SnapRows &rows) {
  std::string t;
  for (const auto &[k, v] : rows) t += " " + k + ":" + v;
  return t.empty() ? " (none)" : t;
}

std::string trans_id(ZcConn *c, const char *name) {
  const std::string v =
      scalar(c, std::string("SELECT CAST(TARG_VALUE AS BIGINT) FROM SYS_MONITORS WHERE TARG_NAME = '") + name + "'");
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) fail(std::string(name) + ": " + v);
  return v;
}

void check(ZcConn *a, ZcConn *b, ZcConn *c) {
  if (!ok(a, "CREATE TABLE tu (k INT, c VARCHAR(20))") || !ok(a, "INSERT INTO tu VALUES (1, 'a'), (3, 'c')")) return;
  if (!ok(b, "BEGIN") || !ok(b, "UPDATE tu SET c = 'a2' WHERE k = 1") || !ok(b, "INSERT INTO tu VALUES (2, 'b')") ||
      !ok(b, "DELETE FROM tu WHERE k = 3"))
    return;
  if (!ok(c, "INSERT INTO tu VALUES (4, 'd')")) return;

  const std::string next_after = trans_id(a, "MIN_TRANS_ID");
  const std::string last_id = trans_id(a, "MAX_TRANS_ID");
  SnapRows first;
  if (!snapshot_rows(a, "0", &first)) return;
  const SnapRows committed{{"1", "+a"}, {"3", "+c"}, {"4", "+d"}};
  expect(first == committed, "first refresh while B is open:" + show(first) + ", expected" + show(committed));

  if (!ok(b, "COMMIT")) return;
  SnapRows second;
  if (!snapshot_rows(a, next_after, &second)) return;
  second.erase("4");  // C's row may come again: it committed after the bound
  const SnapRows of_b{{"1", "+a2"}, {"2", "+b"}, {"3", "-c"}};
  expect(second == of_b, "refresh AFTER " + next_after + " once B committed:" + show(second) + ", expected" + show(of_b));

  SnapRows late;
  if (!snapshot_rows(a, last_id, &late)) return;
  expect(late.count("1") == 0 && late.count("2") == 0 && late.count("3") == 0,
         "B's changes lie below MAX_TRANS_ID " + last_id + " of the first refresh:" + show(late));
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!prog::parse_args(argc, argv, "snapshot_open_writer", &args)) return 2;
  ZcConn a, b, c;
  if (!open_session(&a, args) || !open_session(&b, args) || !open_session(&c, args)) return 1;
  check(&a, &b, &c);
  zc_close(&c);
  zc_close(&b);
  zc_close(&a);
  return prog::failures() == 0 ? 0 : 1;
}
