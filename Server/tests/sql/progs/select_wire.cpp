// End-to-end bytes of result sets, read through the test client library:
// run by zsql_e2e (arguments there).
//
// 1. SELECT 1: one 'A' with count 1, one 'R' with the 4-byte integer, 'K'.
// 2. A NULL goes out as a zero length (00 00 00 00).
// 3. A NUMERIC without precision is described with modifier 0x00260006.
// 4. RESULT = CHAR describes every column as CHAR (30) and sends its text.
// 5. Protocol 303: four u16-prefixed names (schema empty unless
//    RETURN_SCHEMA is on, the label a column reference's alias); protocol
//    201: one i32-prefixed composite name table.column%label.
// 6. A query over a table created by CREATE TABLE AS gets its rows.
// 7. Cancel, over 1000 rows: a request followed at once by '.' gets 200
//    rows; any other byte there is consumed and all 1000 rows arrive; the
//    connection stays in step either way.
#include <cctype>
#include <string>

#include "prog_util.h"

namespace {

// The local run below expects success and can keep the raw bytes, so
// prog::run is not brought in.
using prog::Args;
using prog::connect_as;
using prog::expect_ok;
using prog::fail;
using prog::hex_bytes;

// Runs sql; false (with a failure noted) when it fails.
bool run(ZcConn *c, const std::string &sql, ZcReply *r, std::string *raw = nullptr) {
  if (!zc_query_raw(c, sql, "", r, raw)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  if (r->failed) {
    fail(sql + ": " + r->error);
    return false;
  }
  return true;
}

std::string be32(uint32_t x) {
  return std::string{static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
                     static_cast<char>(x)};
}

bool ieq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void check_select_one(ZcConn *c) {
  ZcReply r;
  std::string raw;
  if (!run(c, "SELECT 1", &r, &raw)) return;
  if (r.sets.size() != 1 || r.sets[0].cols.size() != 1 || r.sets[0].rows.size() != 1)
    return fail("SELECT 1: expected one header with one column and one row, got " + hex_bytes(raw));
  if (raw.compare(0, 5, "A" + be32(1)) != 0) fail("SELECT 1: header does not start with 'A' and count 1: " + hex_bytes(raw));
  // The literal 1 is a TINYINT: one byte.
  const std::string tail = "R" + be32(1) + "\x01K";
  if (raw.size() < tail.size() || raw.compare(raw.size() - tail.size(), tail.size(), tail) != 0)
    fail("SELECT 1: row and end are not R 00000001 01 K: " + hex_bytes(raw));
  if (r.sets[0].cols[0].type_id != 3) fail("SELECT 1: type " + std::to_string(r.sets[0].cols[0].type_id));
}

void check_null(ZcConn *c) {
  ZcReply r;
  std::string raw;
  if (!run(c, "SELECT NULL", &r, &raw)) return;
  const std::string tail = "R" + be32(0) + "K";
  if (raw.size() < tail.size() || raw.compare(raw.size() - tail.size(), tail.size(), tail) != 0)
    fail("SELECT NULL: the row is not R 00000000 K: " + hex_bytes(raw));
}

void check_numeric_modifier(ZcConn *c) {
  ZcReply r;
  if (!run(c, "SELECT 1.5, CAST(1.5 AS NUMERIC(5,2))", &r)) return;
  if (r.sets.size() != 1 || r.sets[0].cols.size() != 2) return fail("NUMERIC: no header");
  const ZcCol &free_col = r.sets[0].cols[0], &fixed = r.sets[0].cols[1];
  if (free_col.type_id != 7 || free_col.modifier != 0x00260006)
    fail("NUMERIC without precision: type " + std::to_string(free_col.type_id) + " modifier " +
         std::to_string(free_col.modifier));
  if (fixed.modifier != (5 << 16 | 2)) fail("NUMERIC(5,2): modifier " + std::to_string(fixed.modifier));
}

void check_result_char(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "SET RESULT TO 'CHAR'");
  ZcReply r;
  if (run(&c, "SELECT 1, NULL, 'ab'", &r)) {
    if (r.sets.size() != 1 || r.sets[0].cols.size() != 3 || r.sets[0].rows.size() != 1) {
      fail("RESULT = CHAR: expected one row of three columns");
    } else {
      for (const ZcCol &col : r.sets[0].cols)
        if (col.type_id != 30) fail("RESULT = CHAR: a column of type " + std::to_string(col.type_id));
      const auto &row = r.sets[0].rows[0];
      if (row[0].null || row[0].bytes != "1") fail("RESULT = CHAR: the integer is not the text 1");
      if (!row[1].null) fail("RESULT = CHAR: NULL is not a zero length");
    }
  }
  zc_close(&c);
}

void check_names(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "CREATE TABLE wire_t AS SELECT 7 AS id, 'x' AS name");
  ZcReply r;
  if (run(&c, "SELECT id AS k, name FROM wire_t", &r)) {
    if (r.sets.size() != 1 || r.sets[0].cols.size() != 2 || r.sets[0].rows.size() != 1) {
      fail("303 names: expected one row of two columns");
    } else {
      const ZcCol &k = r.sets[0].cols[0];
      if (!k.names[0].empty()) fail("303 names: a schema name without RETURN_SCHEMA: " + k.names[0]);
      if (!ieq(k.names[1], "WIRE_T") || !ieq(k.names[2], "ID") || !ieq(k.names[3], "K"))
        fail("303 names: got " + k.names[1] + "/" + k.names[2] + "/" + k.names[3]);
      if (!r.sets[0].cols[1].names[3].empty()) fail("303 names: a label without an alias");
      if (zc_value_text(k.type_id, r.sets[0].rows[0][0]) != "7") fail("CREATE TABLE AS: the row is not 7");
    }
  }
  expect_ok(&c, "SET RETURN_SCHEMA ON");
  if (run(&c, "SELECT id FROM wire_t", &r) && r.sets.size() == 1 && !r.sets[0].cols.empty() &&
      r.sets[0].cols[0].names[0].empty())
    fail("303 names: RETURN_SCHEMA on sends no schema name");
  zc_close(&c);

  ZcConn old;
  if (!connect_as(&old, a, 201)) return;
  std::string raw;
  if (run(&old, "SELECT id AS k FROM wire_t", &r, &raw)) {
    if (r.sets.size() != 1 || r.sets[0].cols.size() != 1)
      fail("201 name: no header");
    else if (!ieq(r.sets[0].cols[0].name, "WIRE_T.ID%K"))
      fail("201 name: got " + r.sets[0].cols[0].name);
    // 'A', the count, then the name's 32-bit length.
    else if (raw.compare(5, 4, be32(static_cast<uint32_t>(r.sets[0].cols[0].name.size()))) != 0)
      fail("201 name: the length is not a 32-bit integer: " + hex_bytes(raw));
  }
  zc_close(&old);
}

// The rows of one request sent with `after` right behind it; -1 (with a
// failure noted) when it fails.
long rows_with(ZcConn *c, const std::string &sql, const std::string &after) {
  ZcReply r;
  std::string raw;
  if (!zc_query_raw(c, sql, after, &r, &raw)) {
    fail(sql + " followed by '" + after + "': connection failed: " + c->last_error);
    return -1;
  }
  if (r.failed || r.sets.size() != 1) {
    fail(sql + " followed by '" + after + "': " + r.error);
    return -1;
  }
  return static_cast<long>(r.sets[0].rows.size());
}

// The connection answers a fresh request with its own result.
void expect_in_step(ZcConn *c, const std::string &after) {
  ZcReply r;
  if (!run(c, "SELECT 42", &r)) return;
  if (r.sets.size() != 1 || r.sets[0].rows.size() != 1 ||
      zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) != "42")
    fail("after a stream followed by '" + after + "' the next request does not get its own row");
}

void check_cancel(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "CREATE TABLE wire_cancel (a INT, b VARCHAR(20))");
  for (int base = 0; base < 1000; base += 250) {
    std::string sql = "INSERT INTO wire_cancel VALUES ";
    for (int i = base; i < base + 250; i++)
      sql += (i > base ? ", (" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
    expect_ok(&c, sql);
  }
  const std::string q = "SELECT a, b FROM wire_cancel";
  const long all = rows_with(&c, q, "");
  if (all != 1000) fail("the table has " + std::to_string(all) + " rows, not 1000");
  long got = rows_with(&c, q, ".");
  if (got != 200) fail("'.' after the request: " + std::to_string(got) + " rows, not 200");
  expect_in_step(&c, ".");
  got = rows_with(&c, q, "x");
  if (got != 1000) fail("another byte after the request: " + std::to_string(got) + " rows, not 1000");
  expect_in_step(&c, "x");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "select_wire", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  check_select_one(&c);
  check_null(&c);
  check_numeric_modifier(&c);
  zc_close(&c);
  check_result_char(a);
  check_names(a);
  check_cancel(a);
  return prog::failures() == 0 ? 0 : 1;
}
