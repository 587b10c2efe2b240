// End-to-end bytes of bit strings, read through the test client library:
// run by zsql_e2e (arguments there).
//
// 1. SELECT B'101': the 'A' header names type 62 and the 'R' value is
//    00 00 00 05 00 00 00 03 05 (byte length, bit count, bits).
// 2. A bit parameter (type 62) arrives as the value it carries; one whose
//    bit count disagrees with its bytes, or with a padding bit set, is
//    refused with the data format error instead of being used.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

void check_select_literal(ZcConn *c) {
  ZcReply r;
  std::string raw;
  if (!zc_query_raw(c, "SELECT B'101'", "", &r, &raw)) return fail("SELECT B'101': " + c->last_error);
  if (r.failed) return fail("SELECT B'101': " + r.error);
  if (r.sets.size() != 1 || r.sets[0].cols.size() != 1 || r.sets[0].rows.size() != 1)
    return fail("SELECT B'101': not one column and one row: " + hex_bytes(raw));
  expect(r.sets[0].cols[0].type_id == 62, "SELECT B'101': header type " + std::to_string(r.sets[0].cols[0].type_id));
  const std::string row = "R" + be32(5) + be32(3) + "\x05";
  expect(raw.find(row) != std::string::npos, "SELECT B'101': no R 00000005 00000003 05 in " + hex_bytes(raw));
}

ZcParam bit_param(const std::string &bytes) {
  ZcParam p;
  p.type_id = 62;
  p.bytes = bytes;
  return p;
}

void check_params(ZcConn *c) {
  std::string v;
  if (params_scalar(c, "SELECT CAST(? AS VARBIT)", {bit_param(be32(9) + "\x01\x55")}, &v))
    expect(v == "101010101", "bit parameter 00000009 0155: got " + v);
  const std::string bad[] = {be32(3) + "\x0D", be32(3), be32(0x7FFFFFFF) + "\x01", std::string("\x00\x01", 2)};
  for (const std::string &b : bad)
    if (params_scalar(c, "SELECT CAST(? AS VARBIT)", {bit_param(b)}, &v))
      expect(v.find("E17003") != std::string::npos, "bad bit parameter " + hex_bytes(b) + ": got " + v);
  // The connection is still in step.
  expect(scalar(c, "SELECT 1") == "1", "after the refused parameters");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "bit_wire", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  check_select_literal(&c);
  check_params(&c);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
