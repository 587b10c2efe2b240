// CALL of stored routines on the wire:
// 1. a function's value comes back as 'O', its type id and the value
//    (CALL wf(3) of f(a, b DEFAULT 10) RETURN a * b: 'O' 5 and 30);
// 2. OUT and IN OUT parameters bound to request parameters come back as
//    'P', the parameter's index, the formal's type id and the value:
//    CALL wp(1, ?, ?) of p(a IN INT, b OUT INT, c IN OUT VARCHAR(10)) gives
//    'P' 0 5 2 and 'P' 1 30 "abx" for 'ab';
// 3. a request parameter of another type bound to the OUT parameter comes
//    back with the formal's type (5), and an OUT value that stays NULL as a
//    zero length;
// 4. the IN parameters and the function's value are not sent for a
//    procedure; refused calls (an unknown request parameter name, a
//    position beyond the request's parameters: E10020, E10021) send no 'P'
//    at all.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

bool call(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row, ZcReply *r) {
  *r = ZcReply();
  if (row.empty() ? zc_query(c, sql, r) : zc_query_params(c, sql, {row}, r)) return true;
  fail(sql + ": connection failed: " + c->last_error);
  return false;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void check_function_value(ZcConn *c) {
  ZcReply r;
  if (!call(c, "CALL wf(3)", {}, &r)) return;
  if (r.failed) return fail("CALL wf(3) failed: " + r.error);
  if (r.outs.size() != 1) return fail("CALL wf(3): expected one 'O', got " + std::to_string(r.outs.size()));
  const ZcOutParam &o = r.outs[0];
  expect(o.letter == 'O' && o.type_id == 5, "CALL wf(3): not 'O' 5");
  expect(o.has_value && !o.value.null && o.value.bytes == prog::be32(30),
         "CALL wf(3): value is not 30: " + prog::hex_bytes(o.value.bytes));
}

void check_out_params(ZcConn *c) {
  ZcReply r;
  if (!call(c, "CALL wp(1, ?, ?)", {zc_int_param(0), zc_text_param("ab")}, &r)) return;
  if (r.failed) return fail("CALL wp(1, ?, ?) failed: " + r.error);
  if (r.outs.size() != 2) return fail("CALL wp(1, ?, ?): expected two 'P', got " + std::to_string(r.outs.size()));
  const ZcOutParam &b = r.outs[0], &cc = r.outs[1];
  expect(b.letter == 'P' && b.index == 0 && b.type_id == 5, "b is not 'P' 0 5");
  expect(b.has_value && b.value.bytes == prog::be32(2), "b is not 2: " + prog::hex_bytes(b.value.bytes));
  expect(cc.letter == 'P' && cc.index == 1 && cc.type_id == 30, "c is not 'P' 1 30");
  expect(cc.has_value && trimmed(cc.value.bytes) == "abx", "c is not 'abx': " + cc.value.bytes);
}

void check_retyped_out(ZcConn *c) {
  ZcReply r;
  // b bound to a CHAR parameter: it comes back typed as the formal.
  if (!call(c, "CALL wp(4, ?, ?)", {zc_text_param("zz"), zc_text_param("q")}, &r)) return;
  if (r.failed) return fail("CALL wp(4, ?, ?) with a CHAR b failed: " + r.error);
  if (r.outs.size() != 2) return fail("CALL wp(4, ?, ?): expected two 'P'");
  expect(r.outs[0].type_id == 5 && r.outs[0].value.bytes == prog::be32(5),
         "a CHAR b does not come back as INTEGER 5: type " + std::to_string(r.outs[0].type_id));
  expect(trimmed(r.outs[1].value.bytes) == "qx", "c is not 'qx'");

  // An OUT value the procedure leaves NULL is a zero length.
  if (!call(c, "CALL wpnull(?)", {zc_int_param(9)}, &r)) return;
  if (r.failed) return fail("CALL wpnull(?) failed: " + r.error);
  if (r.outs.size() != 1) return fail("CALL wpnull(?): expected one 'P'");
  expect(r.outs[0].type_id == 5 && r.outs[0].has_value && r.outs[0].value.null, "pnull's OUT value is not NULL");
}

void expect_refused(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row, const std::string &code) {
  ZcReply r;
  if (!call(c, sql, row, &r)) return;
  if (!r.failed) return fail(sql + ": expected " + code + ", the call succeeded");
  expect(r.error.find(code) != std::string::npos, sql + ": expected " + code + ", got " + r.error);
  expect(r.outs.empty(), sql + ": a refused call sent values");
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "call_wire", &a)) return 2;
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return 1;
  prog::expect_ok(&c, "CREATE OR REPLACE FUNCTION wf(a INT, b INT DEFAULT 10) RETURN INT AS BEGIN RETURN a * b; END;");
  prog::expect_ok(&c,
                  "CREATE OR REPLACE PROCEDURE wp(a IN INT, b OUT INT, c IN OUT VARCHAR(10)) AS "
                  "BEGIN b := a + 1; c := c || 'x'; END;");
  prog::expect_ok(&c, "CREATE OR REPLACE PROCEDURE wpnull(b OUT INT) AS BEGIN NULL; END;");

  check_function_value(&c);
  check_out_params(&c);
  check_retyped_out(&c);
  expect_refused(&c, "CALL wp(1, :nosuch, ?)", {zc_int_param(0), zc_text_param("ab")}, "E10020");
  expect_refused(&c, "CALL wp(1, ?, ?)", {zc_int_param(0)}, "E10021");
  // The session goes on after refused calls.
  check_out_params(&c);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
