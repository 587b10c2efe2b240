// Client parameters of anonymous blocks, on the wire:
// 1. :1 := 42 and :2 := 'abc' with an INT and a CHAR parameter come back as
//    'P' 0 5 (four bytes, 42) and 'P' 1 30 'abc';
// 2. :1 := NULL comes back as type 5 without a value;
// 3. :2 with one parameter is refused (755), 'x' into the INT parameter
//    fails (71);
// 4. after a failed block the session's next block returns its value.
#include <cstdio>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

bool run(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row, ZcReply *r) {
  *r = ZcReply();
  if (zc_query_params(c, sql, {row}, r)) return true;
  fail(sql + ": connection failed: " + c->last_error);
  return false;
}

std::string be_int(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
}

// The block of case 1 and its expected output parameters.
void check_int_and_text(ZcConn *c, const std::string &when) {
  ZcReply r;
  if (!run(c, "BEGIN :1 := 42; :2 := 'abc'; END;", {zc_int_param(0), zc_text_param("")}, &r)) return;
  if (r.failed) return fail(when + ": the block failed: " + r.error);
  if (r.outs.size() != 2) return fail(when + ": expected two output parameters, got " + std::to_string(r.outs.size()));
  const ZcOutParam &a = r.outs[0], &b = r.outs[1];
  expect(a.letter == 'P' && a.index == 0 && a.type_id == 5, when + ": first output is not 'P' 0 5");
  expect(a.has_value && !a.value.null && a.value.bytes == be_int(42), when + ": first output is not 42");
  expect(b.letter == 'P' && b.index == 1 && b.type_id == 30, when + ": second output is not 'P' 1 30");
  std::string text = b.value.bytes;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  expect(b.has_value && text == "abc", when + ": second output is not 'abc': " + text);
}

void expect_error(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row, const std::string &code) {
  ZcReply r;
  if (!run(c, sql, row, &r)) return;
  if (!r.failed) return fail(sql + ": expected " + code + ", the block succeeded");
  expect(r.error.find(code) != std::string::npos, sql + ": expected " + code + ", got " + r.error);
  expect(r.outs.empty(), sql + ": a failed block sent output parameters");
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "pl_params", &a)) return 2;
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return 1;

  check_int_and_text(&c, "first block");

  ZcReply r;
  if (run(&c, "BEGIN :1 := NULL; END;", {zc_int_param(7)}, &r)) {
    if (r.failed) {
      fail(":1 := NULL failed: " + r.error);
    } else if (r.outs.size() != 1) {
      fail(":1 := NULL: expected one output parameter");
    } else {
      expect(r.outs[0].type_id == 5, ":1 := NULL: type is not 5");
      expect(r.outs[0].has_value && r.outs[0].value.null, ":1 := NULL: the value is not NULL");
    }
  }

  expect_error(&c, "BEGIN :2 := 1; END;", {zc_int_param(0)}, "E30755");
  expect_error(&c, "BEGIN :1 := 'x'; END;", {zc_int_param(0)}, "E17003");

  check_int_and_text(&c, "after a failed block");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
