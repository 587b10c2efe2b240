// DISASSEMBLE on the wire: one result set of one column DISASSEMBLE of
// type 30 (CHAR) and one row, the listing of the routine: the header
// "\r\nProcedure DW_F \r\nVarriables:\r\n", its parameter's description,
// "Codes:\r\n" and one "\t<address>\t<line>\r\n" per instruction, the call of
// another routine by its name and no server address anywhere.
#include <cstdio>
#include <string>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

bool exec(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!zc_query(c, sql, &r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  if (r.failed) {
    fail(sql + ": " + r.error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "disasm_wire", &a)) return 2;
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return 1;

  if (!exec(&c, "CREATE FUNCTION dw_g(y INT) RETURN INT AS BEGIN RETURN y * 2; END;")) return 1;
  if (!exec(&c, "CREATE FUNCTION dw_f(x INT) RETURN INT AS BEGIN IF x > 3 THEN RETURN dw_g(x); END IF; "
                "RETURN 0; END;"))
    return 1;
  ZcReply r;
  if (!zc_query(&c, "DISASSEMBLE dw_f", &r)) {
    fail("DISASSEMBLE: connection failed: " + c.last_error);
    return 1;
  }
  if (r.failed) {
    fail("DISASSEMBLE failed: " + r.error);
    return 1;
  }
  if (r.sets.size() != 1) {
    fail("DISASSEMBLE: expected one result set, got " + std::to_string(r.sets.size()));
    return 1;
  }
  const ZcResultSet &s = r.sets[0];
  expect(s.cols.size() == 1, "one column");
  if (!s.cols.empty()) {
    expect(s.cols[0].name == "DISASSEMBLE", "column name DISASSEMBLE, got " + s.cols[0].name);
    expect(s.cols[0].type_id == 30, "column type 30, got " + std::to_string(s.cols[0].type_id));
  }
  expect(s.rows.size() == 1, "one row, got " + std::to_string(s.rows.size()));
  if (s.rows.size() == 1 && s.rows[0].size() == 1) {
    const std::string text = s.rows[0][0].bytes;
    const std::string head = "\r\nProcedure DW_F \r\nVarriables:\r\n";
    expect(text.compare(0, head.size(), head) == 0, "listing header, got: " + text.substr(0, 60));
    expect(text.find("name:[X]\r\n") != std::string::npos, "the parameter's description: " + text);
    expect(text.find("Codes:\r\n\t2\tADJ_SP LVAR_NUM(") != std::string::npos, "ADJ_SP first: " + text);
    expect(text.find("\tCALL  DW_G\r\n") != std::string::npos, "the call by name: " + text);
    expect(text.find("CMPJGI") != std::string::npos, "the comparison: " + text);
    expect(text.find("\tEND_CODE_SEGMENT\r\n") != std::string::npos, "the end: " + text);
    expect(text.find("0x") == std::string::npos, "no address: " + text);
  }
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
