// End-to-end refusal of values the server cannot keep as sent: run by
// zsql_e2e (arguments there).
//
// 1. Text that does not decode in the session's character set is refused
//    with "字符不完整" wherever it comes in: the statement text (a literal of
//    an INSERT or a SELECT, a comment), a CHAR parameter, a CLOB parameter.
//    Nothing is stored, and the connection serves the next request.
// 2. Valid text comes back byte for byte, in a UTF-8 and in a GBK session;
//    a GBK session finds its text through an index, = and LIKE (a column
//    was once read into the session's set and converted again on its way
//    out, so every non-ASCII text of such a session came back empty).
// 3. Binary DATE, TIME, DATETIME parameters outside the values the server
//    can print (years up to 9999, times of day 0 to 23:59:59.999) raise
//    "数值超界"; the last printable values are stored and read back.
#include <string>
#include <vector>

#include "prog_util.h"

using namespace prog;

namespace {

ZcParam param(int16_t type, const std::string &bytes) {
  ZcParam p;
  p.type_id = type;
  p.bytes = bytes;
  return p;
}

// The request with one row of parameters; its error text ("" on success).
std::string params_error(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row) {
  ZcReply r;
  if (!zc_query_params(c, sql, {row}, &r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return "connection failed";
  }
  return r.failed ? r.error : "";
}

// The single value of a one-row, one-column result, or "<none>".
std::string one_value(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!run(c, sql, &r)) return "<none>";
  if (r.failed || r.sets.size() != 1 || r.sets[0].rows.size() != 1 || r.sets[0].rows[0].size() != 1) {
    fail(sql + ": expected one value, got " + (r.failed ? r.error : "another shape"));
    return "<none>";
  }
  const ZcValue &v = r.sets[0].rows[0][0];
  return v.null ? "NULL" : v.bytes;
}

void bad_text(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "CREATE TABLE bv_ms (id INT, s VARCHAR(50))");
  expect_ok(&c, "CREATE INDEX bv_ms_s ON bv_ms (s)");
  expect_ok(&c, "SET RESULT TO 'CHAR'");
  const char *statements[] = {
      "INSERT INTO bv_ms VALUES (1, '\xFF\xFE\x80" "abc')",  // was stored as 'abc'
      "SELECT '\xFF\xFE\x80" "abc'",                         // was sent back raw
      "SELECT 'ab\xE4\xB8'",                                 // a character cut at its end
      "INSERT INTO bv_ms VALUES (1, 'x') -- \xC3",           // in a comment
      "SELECT \xD6\xD0 FROM DUAL",                           // GBK bytes in a UTF-8 session
  };
  for (const char *sql : statements) {
    expect_error(&c, sql, "字符不完整");
    expect(one_value(&c, "SELECT 1") == "1", std::string("the session serves on after: ") + sql);
  }
  expect(params_error(&c, "INSERT INTO bv_ms VALUES (?, ?)", {zc_int_param(3), zc_text_param("\xFF\xFE\x80")})
             .find("字符不完整") != std::string::npos,
         "a CHAR parameter FF FE 80 is refused");
  expect(params_error(&c, "SELECT ?", {param(32, std::string(100, '\xFF'))})
             .find("字符不完整") != std::string::npos,
         "a CLOB parameter of 100 x FF is refused");
  expect(one_value(&c, "SELECT COUNT(*) FROM bv_ms") == "0", "no refused row is stored");

  // Valid text keeps every byte: two-, three- and four-byte characters.
  const std::string good = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  expect_ok(&c, "INSERT INTO bv_ms VALUES (5, '" + good + "')");
  expect(params_error(&c, "INSERT INTO bv_ms VALUES (?, ?)", {zc_int_param(6), zc_text_param(good)}).empty(),
         "a valid CHAR parameter is stored");
  expect(one_value(&c, "SELECT s FROM bv_ms WHERE id = 5") == good, "a literal keeps its bytes");
  expect(one_value(&c, "SELECT s FROM bv_ms WHERE id = 6") == good, "a CHAR parameter keeps its bytes");
  {
    ZcReply r;
    if (!zc_query_params(&c, "SELECT ?", {{param(32, good)}}, &r))
      fail("SELECT ? with a CLOB: connection failed");
    else
      expect(!r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 1 && r.sets[0].rows[0][0].bytes == good,
             "a CLOB parameter keeps its bytes");
  }
  expect(one_value(&c, "SELECT '" + good + "'") == good, "a selected literal keeps its bytes");
  zc_close(&c);

  // A GBK session: its own text passes and comes back as sent; UTF-8 bytes
  // whose last byte starts a GBK character without its second byte do not.
  // 中文 is D6D0 CEC4 in GBK and E4B8AD E69687 in UTF-8 (Python's codecs).
  ZcLogin l = login_of(a);
  l.charset = "GBK";
  ZcConn g;
  if (!zc_connect(&g, l)) {
    fail("cannot connect with GBK: " + g.last_error);
    return;
  }
  expect_ok(&g, "SET RESULT TO 'CHAR'");
  expect_ok(&g, "INSERT INTO bv_ms VALUES (8, '\xD6\xD0\xCE\xC4')");
  expect(one_value(&g, "SELECT s FROM bv_ms WHERE id = 8") == "\xD6\xD0\xCE\xC4", "GBK text comes back as sent");
  expect(one_value(&g, "SELECT id FROM bv_ms WHERE s = '\xD6\xD0\xCE\xC4'") == "8", "GBK text found by =");
  expect(one_value(&g, "SELECT id FROM bv_ms WHERE s LIKE '\xD6\xD0%'") == "8", "GBK text found by LIKE");
  expect(one_value(&g, "SELECT s || '\xCE\xC4' FROM bv_ms WHERE id = 8") == "\xD6\xD0\xCE\xC4\xCE\xC4",
         "a column joined to a GBK literal");
  expect(params_error(&g, "INSERT INTO bv_ms VALUES (?, ?)", {zc_int_param(9), zc_text_param("\xCE\xC4")}).empty(),
         "a GBK CHAR parameter is stored");
  expect(one_value(&g, "SELECT s FROM bv_ms WHERE id = 9") == "\xCE\xC4", "a GBK parameter comes back as sent");
  // The message comes in the session's set: 字符不完整 in GBK.
  expect_error(&g, "SELECT '\xE4\xB8\xAD'", "\xD7\xD6\xB7\xFB\xB2\xBB\xCD\xEA\xD5\xFB");
  zc_close(&g);
  ZcConn u;
  if (!connect_as(&u, a, 303)) return;
  expect_ok(&u, "SET RESULT TO 'CHAR'");
  expect(one_value(&u, "SELECT s FROM bv_ms WHERE id = 8") == "\xE4\xB8\xAD\xE6\x96\x87",
         "the GBK session's text is stored as UTF-8");
  zc_close(&u);
}

void bad_dates(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "CREATE TABLE bvp_dt (id INT, d DATE, t TIME, dt DATETIME)");
  expect_ok(&c, "SET RESULT TO 'CHAR'");
  // 9999-12-31 is day 2932896 after 1970-01-01 (Python's datetime).
  const int64_t last_dt = (2932896LL + 1) * 86400000000LL - 1;
  const struct {
    const char *what;
    int16_t type;
    std::string bytes;
  } refused[] = {
      {"DATE 0x7FFFFFFF", 10, be32(0x7FFFFFFF)},
      {"DATE 10000-01-01", 10, be32(2932897)},
      {"TIME -1", 11, be32(0xFFFFFFFF)},
      {"TIME 24:00:00", 11, be32(86400000)},
      {"DATETIME -2^63", 13, be64(0x8000000000000000ULL)},
      {"DATETIME 2^63-1", 13, be64(0x7FFFFFFFFFFFFFFFULL)},
      {"DATETIME 10000-01-01 00:00:00", 13, be64(static_cast<uint64_t>(last_dt + 1))},
  };
  for (const auto &r : refused) {
    const int col = r.type == 10 ? 1 : r.type == 11 ? 2 : 3;
    std::vector<ZcParam> row{zc_int_param(1), param(10, be32(0)), param(11, be32(0)), param(13, be64(0))};
    row[col] = param(r.type, r.bytes);
    expect(params_error(&c, "INSERT INTO bvp_dt VALUES (?, ?, ?, ?)", row).find("数值超界") != std::string::npos,
           std::string("a parameter ") + r.what + " is refused");
  }
  expect(one_value(&c, "SELECT COUNT(*) FROM bvp_dt") == "0", "no refused date row is stored");
  expect(params_error(&c, "INSERT INTO bvp_dt VALUES (?, ?, ?, ?)",
                      {zc_int_param(2), param(10, be32(2932896)), param(11, be32(86399999)),
                       param(13, be64(static_cast<uint64_t>(last_dt)))})
             .empty(),
         "the last printable values are stored");
  expect(one_value(&c, "SELECT d FROM bvp_dt WHERE id = 2") == "9999-12-31",
         "DATE 9999-12-31 reads back");
  expect(one_value(&c, "SELECT t FROM bvp_dt WHERE id = 2") == "23:59:59.999", "TIME 23:59:59.999 reads back");
  expect(one_value(&c, "SELECT dt FROM bvp_dt WHERE id = 2").rfind("9999-12-31 23:59:59.", 0) == 0,
         "DATETIME 9999-12-31 23:59:59.999999 reads back");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "bad_values", &a)) return 2;
  bad_text(a);
  bad_dates(a);
  return failures() == 0 ? 0 : 1;
}
