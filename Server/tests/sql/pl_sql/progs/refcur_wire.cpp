// A function's REF CURSOR result over the client protocol, run by
// zsql_e2e: the function opens a cursor FOR SELECT a FROM t ORDER BY a and
// returns it.
// - RETURN_CURSOR_ID OFF: CALL brings the rows 1, 2, 3 as a result set and
//   the cursor is gone afterwards (no cursor of that session is listed);
// - RETURN_CURSOR_ID ON: CALL brings 'O' with type 1008 and the cursor's
//   name (its zero byte included on the wire), the cursor stays open, and
//   FETCH 2 FROM it reads 1, 2.
#include "../../progs/prog_util.h"

using namespace prog;

namespace {

int32_t int_of(const ZcValue &v) {
  if (v.null || v.bytes.size() != 4) return -1;
  const auto *b = reinterpret_cast<const unsigned char *>(v.bytes.data());
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

std::string rows_of(const ZcReply &r) {
  std::string s;
  for (const ZcResultSet &set : r.sets)
    for (const auto &row : set.rows) s += std::to_string(int_of(row[0])) + " ";
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "refcur_wire", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE TABLE RCW_T (a INT)");
  expect_ok(&c, "INSERT INTO RCW_T VALUES (3), (1), (2)");
  expect_ok(&c,
            "CREATE FUNCTION RCW_F RETURN SYS_REFCURSOR AS c SYS_REFCURSOR; "
            "BEGIN OPEN c FOR SELECT a FROM RCW_T ORDER BY a; RETURN c; END;");

  expect_ok(&c, "SET RETURN_CURSOR_ID OFF");
  c.return_cursor_id = false;
  ZcReply r;
  if (ok(&c, "CALL RCW_F()", &r)) {
    expect(rows_of(r) == "1 2 3 ", "rows of the returned cursor: " + rows_of(r));
    expect(r.outs.empty(), "no 'O' message when the rows are sent");
  }
  ZcReply cur;
  if (ok(&c, "SHOW CURSORS", &cur))
    expect(cur.sets.empty() || cur.sets[0].rows.empty(), "the streamed cursor is closed");

  expect_ok(&c, "SET RETURN_CURSOR_ID ON");
  c.return_cursor_id = true;
  std::string raw;
  ZcReply named;
  if (!zc_query_raw(&c, "CALL RCW_F()", "", &named, &raw)) {
    fail("CALL: connection failed: " + c.last_error);
  } else if (named.failed) {
    fail("CALL: " + named.error);
  } else if (named.outs.size() != 1 || named.outs[0].letter != 'O' || named.outs[0].type_id != 1008) {
    fail("CALL: expected one 'O' of type 1008");
  } else {
    const std::string name = named.outs[0].value.bytes;
    expect(!name.empty(), "the cursor has a name");
    // On the wire: 'O', 1008, the name's length + 1, the name, its zero.
    const std::string wire = std::string("O") + be32(1008) + be32(static_cast<uint32_t>(name.size() + 1)) + name +
                             std::string(1, '\0');
    expect(raw.find(wire) != std::string::npos, "the 'O' message carries the name with its zero byte");
    ZcReply f;
    if (ok(&c, "FETCH 2 FROM \"" + name + "\"", &f)) expect(rows_of(f) == "1 2 ", "FETCH 2: " + rows_of(f));
    ZcReply open;
    if (ok(&c, "SHOW CURSORS", &open))
      expect(!open.sets.empty() && open.sets[0].rows.size() == 1, "the named cursor stays open");
    expect_ok(&c, "CLOSE \"" + name + "\"");
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
