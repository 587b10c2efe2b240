// The reply bytes of SHOW DIR, read through the test client library: run by
// zsql_e2e (arguments there).
//
// 1. SHOW DIR '/' with protocols 302 and 303: 'A', five columns NODEID,
//    DB_PATH, OS_PATH, IS_DIR, IS_SYS of types 5, 30, 30, 2, 2, modifier -1
//    and flags 0, the names in each protocol's form; the first row is the
//    first mount: 'R', 00000004 00000001, the two paths with their lengths,
//    00000001 'T' twice.
// 2. Under RESULT = CHAR every column is announced as CHAR and the node
//    number goes out as the text "1".
// 3. A node number above the cluster's fails before any byte of a result:
//    the reply opens with the error.
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string be16(uint16_t x) { return std::string{static_cast<char>(x >> 8), static_cast<char>(x)}; }

// One column of the header as the protocol writes it.
std::string col(int proto, const std::string &name, uint32_t type) {
  std::string s = proto <= 302 ? be32(static_cast<uint32_t>(name.size())) + name
                               : be16(0) + be16(0) + be16(static_cast<uint16_t>(name.size())) + name + be16(0);
  return s + be32(type) + be32(0xFFFFFFFF) + be32(0);
}

std::string header(int proto, bool all_char) {
  const uint32_t i4 = all_char ? 30 : 5, b = all_char ? 30 : 2;
  return "A" + be32(5) + col(proto, "NODEID", i4) + col(proto, "DB_PATH", 30) + col(proto, "OS_PATH", 30) +
         col(proto, "IS_DIR", b) + col(proto, "IS_SYS", b);
}

std::string text(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }

void check_root(const Args &a, int proto, bool all_char) {
  const std::string what = "SHOW DIR '/' protocol " + std::to_string(proto) + (all_char ? " RESULT CHAR" : "");
  ZcConn c;
  if (!connect_as(&c, a, proto)) return;
  if (all_char) expect_ok(&c, "SET RESULT TO 'CHAR'");
  ZcReply r;
  std::string raw;
  if (!zc_query_raw(&c, "SHOW DIR '/'", "", &r, &raw)) {
    zc_close(&c);
    return fail(what + ": " + c.last_error);
  }
  zc_close(&c);
  if (r.failed) return fail(what + ": " + r.error);
  const std::string head = header(proto, all_char);
  const std::string node = all_char ? text("1") : be32(4) + be32(1);
  const std::string row = "R" + node + text("/ZPLOG") + text("./ZPLOG") + be32(1) + "T" + be32(1) + "T";
  expect(raw.compare(0, head.size() + row.size(), head + row) == 0,
         what + ": expected " + hex_bytes(head + row) + "\ngot " + hex_bytes(raw.substr(0, head.size() + row.size())));
  // The eight standard mounts and /MODI of change capture.
  expect(r.sets.size() == 1 && r.sets[0].rows.size() == 9, what + ": not nine rows");
}

void check_bad_node(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  ZcReply r;
  std::string raw;
  if (!zc_query_raw(&c, "SHOW DIR '/' ON NODE 300", "", &r, &raw)) {
    zc_close(&c);
    return fail("ON NODE 300: " + c.last_error);
  }
  zc_close(&c);
  expect(r.failed && r.error.find("E22008") != std::string::npos, "ON NODE 300: expected E22008, got " + r.error);
  expect(r.sets.empty() && raw.find('A') != 0, "ON NODE 300: result bytes before the error: " + hex_bytes(raw));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "dir_wire", &a)) return 2;
  check_root(a, 302, false);
  check_root(a, 303, false);
  check_root(a, 303, true);
  check_bad_node(a);
  return prog::failures() == 0 ? 0 : 1;
}
