// End-to-end: a '.' inside a double-quoted name is part of the name, and the
// names a client reads show it; run by zsql_e2e (arguments there).
//
// - The column labels of a result (protocol 303 names and the joined label
//   of older clients) carry the '.' of the table, column and alias names.
// - An error message names the object with its '.'.
// - "a.b" and "ab" are two names.
// - A quoted name holding the byte a '.' is stored as is refused (it would
//   name the object "a.b"), and a name given as a parameter finds the
//   object through a dictionary view.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += "[" + x + "]";
  return s;
}

// Name i (1 table, 2 column, 3 alias, else the column) of every column.
std::vector<std::string> labels(ZcConn *c, const std::string &sql, int i) {
  std::vector<std::string> v;
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.size() != 1) return v;
  for (const ZcCol &col : r.sets[0].cols) v.push_back(i == 3 && col.names[3].empty() ? col.names[2] : col.names[i]);
  return v;
}

void expect_labels(ZcConn *c, const std::string &sql, int i, const std::vector<std::string> &want) {
  const std::vector<std::string> got = labels(c, sql, i);
  expect(got == want, sql + ": names " + joined(got) + ", expected " + joined(want));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "quoted_dots", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  expect_ok(&c, "CREATE TABLE \"qd.t\" (\"c.d\" INTEGER, e INTEGER)");
  expect_ok(&c, "INSERT INTO \"qd.t\" VALUES (1, 2)");
  expect_ok(&c, "CREATE TABLE \"qdt\" (f INTEGER)");
  expect_ok(&c, "INSERT INTO \"qdt\" VALUES (7)");

  expect_labels(&c, "SELECT * FROM \"qd.t\"", 2, {"c.d", "E"});
  expect_labels(&c, "SELECT * FROM \"qd.t\"", 1, {"qd.t", "qd.t"});
  expect_labels(&c, "SELECT e AS \"x.y\", 1 \"p.q\" FROM \"qd.t\"", 3, {"x.y", "p.q"});
  expect(scalar(&c, "SELECT f FROM \"qdt\"") == "7", "\"qdt\" is a table of its own");
  expect(scalar(&c, "SELECT \"c.d\" FROM \"qd.t\"") == "1", "the column \"c.d\" is found");

  expect_error(&c, "SELECT * FROM \"no.such\"", "no.such");
  expect_error(&c, "SELECT \"z.z\" FROM \"qd.t\"", "z.z");
  expect_error(&c, "CREATE TABLE \"qd.t\" (a INTEGER)", "qd.t");

  expect_error(&c, "CREATE TABLE \"qd\x01t\" (a INTEGER)", "[E30584");
  expect_error(&c, "SELECT * FROM \"qd\x01t\"", "[E30584");
  expect(scalar(&c, "SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME LIKE 'qd%'") == "2",
         "no table was made of the refused name");
  std::string v;
  if (params_scalar(&c, "SELECT TABLE_NAME FROM USER_TABLES WHERE TABLE_NAME = ?", {zc_text_param("qd.t")}, &v))
    expect(v == "qd.t", "a parameter finds \"qd.t\" in USER_TABLES: " + hex_bytes(v));
  if (params_scalar(&c,
                    "SELECT COUNT(*) FROM SYS_COLUMNS WHERE COL_NAME = ? AND TABLE_ID = "
                    "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'qd.t')",
                    {zc_text_param("c.d")}, &v))
    expect(v == "1", "a parameter finds the column \"c.d\": " + v);

  ZcConn old;
  if (connect_as(&old, a, 302)) {
    ZcReply r;
    if (ok(&old, "SELECT \"c.d\" AS \"x.y\" FROM \"qd.t\"", &r) && r.sets.size() == 1 && !r.sets[0].cols.empty()) {
      const std::string &label = r.sets[0].cols[0].name;
      expect(label.find('\x01') == std::string::npos && label.find("qd.t") != std::string::npos &&
                 label.find("c.d") != std::string::npos && label.find("x.y") != std::string::npos,
             "protocol 302 label: " + hex_bytes(label));
    }
    zc_close(&old);
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
