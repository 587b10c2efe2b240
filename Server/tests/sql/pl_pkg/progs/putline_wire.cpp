// ZP_PRINT.LINE on the wire: each call sends one 'M' message, the text's
// length as 4 bytes big-endian and the text: 'abc' gives 'M' 00000003 "abc",
// '' gives 'M' 00000000, NULL gives 'M' 00000004 "NULL"; the messages come
// in call order before the request's end, in another database as well
// (the system packages of database 1 serve every database). ZP_META.GET_DDL
// gives a table's CREATE TABLE text.
#include <string>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

void check_lines(ZcConn *c, const char *where) {
  ZcReply r;
  std::string raw;
  const std::string sql = "BEGIN ZP_PRINT.LINE('abc'); ZP_PRINT.LINE(''); ZP_PRINT.LINE(NULL); END;";
  if (!zc_query_raw(c, sql, "", &r, &raw)) return fail(std::string(where) + ": " + c->last_error);
  if (r.failed) return fail(std::string(where) + ": the block failed: " + r.error);
  const std::string want = std::string("M") + prog::be32(3) + "abc" + "M" + prog::be32(0) + "M" + prog::be32(4) + "NULL";
  const size_t at = raw.find(want);
  expect(at != std::string::npos, std::string(where) + ": the three 'M' messages are not in the reply: " +
                                      prog::hex_bytes(raw));
  expect(r.messages.size() == 3, std::string(where) + ": expected three messages, got " +
                                     std::to_string(r.messages.size()));
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "putline_wire", &a)) return 2;
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return 1;
  check_lines(&c, "database SYSTEM");

  prog::expect_ok(&c, "CREATE TABLE ddl_t (a INT, b VARCHAR(8))");
  const std::string ddl = prog::scalar(&c, "SELECT ZP_META.GET_DDL('DDL_T')");
  expect(ddl.find("CREATE TABLE") != std::string::npos && ddl.find("DDL_T") != std::string::npos,
         "GET_DDL('DDL_T') gave " + ddl);

  // Another database reaches the same package.
  prog::expect_ok(&c, "CREATE DATABASE pkdb2");
  prog::expect_ok(&c, "USE pkdb2");
  check_lines(&c, "database PKDB2");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
