// A GBK session over the UTF-8 database: the server's text is judged in the
// database's character set, never in the client's.
//
// 中 is D6D0 in GBK and E4B8AD in UTF-8 (Python's codecs).
// - The row-length limit of CREATE TABLE (918) counts characters at the
//   width of the database's set, in a GBK session as in a UTF-8 one.
// - The MYSQL-mode name of an unnamed literal target is the literal (its
//   value is already in the database's set, not in the client's).
#include <string>

#include "prog_util.h"

using namespace prog;

namespace {

const std::string kZhongGbk = "\xD6\xD0";

bool gbk_session(const Args &a, ZcConn *g) {
  ZcLogin l = login_of(a);
  l.charset = "GBK";
  l.timeout_s = test_ms(60000) / 1000;
  *g = ZcConn{};
  if (zc_connect(g, l)) return true;
  fail("cannot connect with GBK: " + g->last_error);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "gbk_stored_text", &a)) return 2;
  ZcConn u, g;
  if (!open_session(&u, a)) return 1;
  if (!gbk_session(a, &g)) return 1;
  expect_ok(&u, "SET RESULT TO 'CHAR'");
  expect_ok(&g, "SET RESULT TO 'CHAR'");

  // The row-length limit: 20000 characters of up to 3 bytes each are over
  // it in every session.
  for (ZcConn *c : {&u, &g}) expect_error(c, "CREATE TABLE GS_W (c CHAR(20000))", "[E30918]");

  // Unnamed targets in MYSQL mode: a literal is named by its value, an
  // expression by its text in the statement (names go out in the
  // session's set).
  expect_ok(&g, "SET COMPATIBLE_MODE TO 'MYSQL'");
  const struct {
    std::string target, name;
  } names[] = {
      {"'" + kZhongGbk + "'", kZhongGbk},
      {"'" + kZhongGbk + "' || 'a'", "'" + kZhongGbk + "' || 'a'"},
  };
  for (const auto &n : names) {
    ZcReply r;
    if (ok(&g, "SELECT " + n.target, &r) && !r.sets.empty() && !r.sets.back().cols.empty())
      expect(r.sets.back().cols[0].name == n.name,
             "the MYSQL-mode name of " + n.target + ": " + hex_bytes(r.sets.back().cols[0].name));
  }
  expect_ok(&g, "SET COMPATIBLE_MODE TO 'NONE'");

  zc_close(&g);
  zc_close(&u);
  return failures() == 0 ? 0 : 1;
}
