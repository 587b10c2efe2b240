// End-to-end column names of unnamed select-list items: run by zsql_e2e
// (arguments there).
//
// In the MYSQL compatibility mode an item that is not a column and has no
// alias is named after its text as written (a string literal after its
// value, NULL after "NULL"); a column keeps its own name and an alias
// wins. Other modes leave such items to the numbered names.
#include <cctype>
#include <string>
#include <vector>

#include "prog_util.h"

namespace {

using prog::Args;
using prog::connect_as;
using prog::expect;
using prog::expect_ok;
using prog::fail;

// The column names (protocol 303: the column part) of one query's header.
std::vector<std::string> names_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!prog::run(c, sql, &r)) return {};
  if (r.failed || r.sets.size() != 1) {
    fail(sql + ": " + r.error);
    return {};
  }
  std::vector<std::string> v;
  for (const ZcCol &col : r.sets[0].cols) v.push_back(col.names[3].empty() ? col.names[2] : col.names[3]);
  return v;
}

bool ieq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += "[" + x + "]";
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "target_names", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  expect_ok(&c, "CREATE TABLE tn_t (a INTEGER)");
  expect_ok(&c, "INSERT INTO tn_t VALUES (1)");
  const std::string sql = "SELECT a  +  1, 'ab', NULL, 5, a, a AS z FROM tn_t";
  const std::vector<std::string> plain = names_of(&c, sql);
  expect(plain.size() == 6 && plain[0] != "a  +  1", "NONE mode: " + joined(plain));
  expect_ok(&c, "SET COMPATIBLE_MODE TO 'MYSQL'");
  const std::vector<std::string> got = names_of(&c, sql);
  const std::vector<std::string> want = {"a  +  1", "ab", "NULL", "5", "A", "Z"};
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = ieq(got[i], want[i]);
  expect(same, "MYSQL mode: got " + joined(got) + ", want " + joined(want));
  expect_ok(&c, "SET COMPATIBLE_MODE TO 'NONE'");
  expect_ok(&c, "DROP TABLE tn_t");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
