// End-to-end checks of the replies of INSERT through the test client
// library: run by zsql_e2e (arguments and the restart of a stopped server
// there).
//
// 1. One inserted row sends one 'I': the 24-character Base64 text of the
//    16 ROWID bytes, then with protocols 302 and 303 the key column -1
//    (no identity key column); with 301 the text only. Three VALUES rows
//    send three, with three different ROWIDs. No count message.
// 2. A batch of 5 parameter rows whose third breaks the primary key sends
//    'U' 2 and 'I' for rows 1 and 2, then the error. The request undoes the
//    failed statement as a whole (auto-commit), rows 1 and 2 with it: they
//    can be inserted again.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "zclient.h"

namespace {

struct Args {
  std::string host, user, password, root, home;
  int port = 0;
};

int g_failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL insert_replies: %s\n", what.c_str());
  g_failures++;
}

void expect(bool ok, const std::string &what) {
  if (!ok) fail(what);
}

bool connect_as(ZcConn *c, const Args &a, int version) {
  ZcLogin l;
  l.host = a.host;
  l.port = a.port;
  l.user = a.user;
  l.password = a.password;
  l.version = version;
  l.timeout_s = 60;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect with protocol " + std::to_string(version) + ": " + c->last_error);
  return false;
}

bool run(ZcConn *c, const std::string &sql, ZcReply *r) {
  *r = ZcReply{};
  if (!zc_query(c, sql, r)) {
    fail("connection failed on " + sql + ": " + c->last_error);
    return false;
  }
  return true;
}

bool is_b64_rowid(const std::string &t) {
  if (t.size() != 24 || t.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; i++) {
    const char ch = t[i];
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/')) return false;
  }
  return true;
}

void generated_keys(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  ZcReply r;
  if (!run(&c, "CREATE TABLE ir_k (a INT, b VARCHAR(5))", &r)) return;
  expect(!r.failed, "CREATE TABLE ir_k: " + r.error);
  for (int version : {301, 302, 303}) {
    ZcConn v;
    if (!connect_as(&v, a, version)) continue;
    const std::string tag = " (protocol " + std::to_string(version) + ")";
    if (!run(&v, "INSERT INTO ir_k VALUES (1, 'x')", &r)) continue;
    expect(!r.failed, "single INSERT failed" + tag + ": " + r.error);
    expect(r.keys.size() == 1 && is_b64_rowid(r.keys[0]), "one 'I' with a 24-character ROWID text" + tag);
    expect(r.counts.empty(), "a single INSERT sends no count" + tag);
    if (version > 301)
      expect(r.key_cols.size() == 1 && r.key_cols[0] == -1, "key column -1 after the text" + tag);
    else
      expect(r.key_cols.empty(), "protocol 301 sends the text only");
    if (!run(&v, "INSERT INTO ir_k VALUES (2, 'a'), (3, 'b'), (4, NULL)", &r)) continue;
    expect(!r.failed && r.keys.size() == 3, "three rows send three 'I'" + tag);
    expect(std::set<std::string>(r.keys.begin(), r.keys.end()).size() == r.keys.size(), "distinct ROWIDs" + tag);
    zc_close(&v);
  }
  zc_close(&c);
}

void batch_rows(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  ZcReply r;
  if (!run(&c, "CREATE TABLE ir_b (id INT PRIMARY KEY, s VARCHAR(8))", &r)) return;
  expect(!r.failed, "CREATE TABLE ir_b: " + r.error);
  if (!run(&c, "INSERT INTO ir_b VALUES (30, 'old')", &r)) return;
  std::vector<std::vector<ZcParam>> rows;
  for (int id : {10, 20, 30, 40, 50}) rows.push_back({zc_int_param(id), zc_text_param("r" + std::to_string(id))});
  r = ZcReply{};
  if (!zc_query_params(&c, "INSERT INTO ir_b VALUES (?, ?)", rows, &r)) {
    fail("batch request: " + c.last_error);
    return;
  }
  expect(r.failed && r.error.find("违反唯一性约束") != std::string::npos, "the third row breaks the key: " + r.error);
  expect(r.counts.size() == 1 && r.counts[0] == 2, "'U' with 2 before the error");
  expect(r.keys.size() == 2, "'I' for the two rows inserted before");
  // The failed statement left nothing: rows 1, 2 and 4 are not there, the
  // row before the batch is.
  for (int id : {10, 20, 40}) {
    if (!run(&c, "INSERT INTO ir_b VALUES (" + std::to_string(id) + ", 'again')", &r)) return;
    expect(!r.failed, "row " + std::to_string(id) + " was undone with its statement: " + r.error);
  }
  if (!run(&c, "INSERT INTO ir_b VALUES (30, 'again')", &r)) return;
  expect(r.failed, "the row inserted before the batch stays");
  // A batch that succeeds: one 'I' per row, no count message.
  rows = {{zc_int_param(60), zc_text_param("a")}, {zc_int_param(70), zc_text_param("b")}};
  // (a NULL parameter is a NULL value)
  rows.push_back({zc_int_param(75), ZcParam{30, "", true}});
  r = ZcReply{};
  if (!zc_query_params(&c, "INSERT INTO ir_b VALUES (?, ?)", rows, &r)) {
    fail("second batch: " + c.last_error);
    return;
  }
  expect(!r.failed && r.keys.size() == 3 && r.counts.empty(), "a batch of three rows: three 'I' " + r.error);
  // One parameter row runs as a single statement.
  rows = {{zc_int_param(80), zc_text_param("c")}};
  if (!zc_query_params(&c, "INSERT INTO ir_b VALUES (?, ?)", rows, &r)) return fail("one row: " + c.last_error);
  expect(!r.failed && r.keys.size() == 1, "one parameter row: " + r.error);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") a.host = v;
    else if (k == "--port") a.port = std::atoi(v.c_str());
    else if (k == "--user") a.user = v;
    else if (k == "--password") a.password = v;
    else if (k == "--root") a.root = v;
    else if (k == "--home") a.home = v;
  }
  if (a.port == 0) {
    std::fprintf(stderr, "usage: insert_replies --host H --port P --user U --password PW --root R --home D\n");
    return 2;
  }
  generated_keys(a);
  batch_rows(a);
  return g_failures == 0 ? 0 : 1;
}
