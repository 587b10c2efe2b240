// DISASSEMBLE on the wire: one result set of one column DISASSEMBLE of
// type 30 (CHAR) and one row, the listing of the routine: the header
// "\r\nProcedure DW_F \r\nVarriables:\r\n", its parameter's description,
// "Codes:\r\n" and one "\t<address>\t<line>\r\n" per instruction, the call of
// another routine by its name and no server address anywhere; a package's
// listing is its members' listings one after the other (the initialisation
// unit not shown).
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
  if (exec(&c, "CREATE PACKAGE dw_pk IS x INT := dw_g(1); FUNCTION one RETURN INT; PROCEDURE nop; END;") &&
      exec(&c, "CREATE PACKAGE BODY dw_pk IS FUNCTION one RETURN INT IS BEGIN RETURN 1; END; "
               "PROCEDURE nop IS BEGIN NULL; END; END;")) {
    ZcReply p;
    if (!zc_query(&c, "DISASSEMBLE dw_pk", &p) || p.failed || p.sets.size() != 1 || p.sets[0].rows.size() != 1) {
      fail("DISASSEMBLE of a package: " + p.error + c.last_error);
    } else {
      const std::string text = p.sets[0].rows[0][0].bytes;
      size_t heads = 0;
      for (size_t at = text.find("\r\nProcedure "); at != std::string::npos; at = text.find("\r\nProcedure ", at + 1))
        heads++;
      expect(heads == 2, "two members listed: " + text);
      expect(text.find("\r\nProcedure ONE \r\n") != std::string::npos, "member ONE: " + text);
      expect(text.find("\r\nProcedure NOP \r\n") != std::string::npos, "member NOP: " + text);
      expect(text.find("$INIT") == std::string::npos, "no initialisation unit: " + text);
    }
  }
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
