// Dynamic SQL of a GBK session over the UTF-8 database, run by zsql_e2e:
// the text EXECUTE IMMEDIATE runs (a literal, then a USING value) stores a
// Chinese character intact, as a UTF-8 session reads it back.
//
// 中 is D6D0 in GBK and E4B8AD in UTF-8 (Python's codecs).
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "gbk_dynamic", &a)) return 2;
  ZcConn u, g;
  if (!open_session(&u, a)) return 1;
  ZcLogin l = login_of(a);
  l.charset = "GBK";
  l.timeout_s = test_ms(60000) / 1000;
  if (!zc_connect(&g, l)) {
    fail("cannot connect with GBK: " + g.last_error);
    return 1;
  }
  const std::string zhong_gbk = "\xD6\xD0", zhong_utf8 = "\xE4\xB8\xAD";
  expect_ok(&u, "CREATE TABLE GBD_T (a INT, s VARCHAR(10))");
  expect_ok(&g, "BEGIN EXECUTE IMMEDIATE 'INSERT INTO GBD_T VALUES (1, ''" + zhong_gbk + "'')'; END;");
  expect_ok(&g, "BEGIN EXECUTE IMMEDIATE 'INSERT INTO GBD_T VALUES (2, :1)' USING '" + zhong_gbk + "'; END;");
  for (int k : {1, 2}) {
    const std::string v = scalar(&u, "SELECT s FROM GBD_T WHERE a = " + std::to_string(k));
    expect(v == zhong_utf8, "row " + std::to_string(k) + " holds " + hex_bytes(v));
  }
  zc_close(&g);
  zc_close(&u);
  return failures() == 0 ? 0 : 1;
}
