// End-to-end replies of prepared statements, read through the test client
// library: run by zsql_e2e (arguments there).
//
// 1. PREPARE of a SELECT with '?': 'A' (its columns), then '$' with the
//    count and per parameter name length 1 and one zero byte, position 0,
//    type id and modifier.
// 2. PREPARE of an UPDATE with parameters: only '$'; of DDL: neither.
// 3. "? s" with a parameter group runs the stored plan with those values;
//    a prepared INSERT takes its values from the group.
// 4. A prepared CREATE TABLE executed with parameters: 1218.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "zclient.h"

namespace {

int g_failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL prepare_wire: %s\n", what.c_str());
  g_failures++;
}

std::string be32(uint32_t x) {
  return std::string{static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
                     static_cast<char>(x)};
}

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

bool run_params(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row, ZcReply *r) {
  if (!zc_query_params(c, sql, {row}, r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  return true;
}

int32_t int_of(const ZcValue &v) {
  if (v.null || v.bytes.size() != 4) return -1;
  const auto *b = reinterpret_cast<const unsigned char *>(v.bytes.data());
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

void check(ZcConn *c) {
  ZcReply r;
  std::string raw;
  run(c, "CREATE TABLE pw_t (id INT, a INT)", &r);
  r = ZcReply();
  run(c, "INSERT INTO pw_t VALUES (1, 10), (2, 20)", &r);

  r = ZcReply();
  if (run(c, "PREPARE w1 AS SELECT id, a FROM pw_t WHERE id = ?", &r, &raw)) {
    if (raw.empty() || raw[0] != 'A') fail("PREPARE SELECT: the reply does not start with 'A'");
    if (r.sets.size() != 1 || r.sets[0].cols.size() != 2 || !r.sets[0].rows.empty())
      fail("PREPARE SELECT: expected a header of two columns and no row");
    const size_t d = raw.find('$');
    if (d == std::string::npos || raw.compare(d, 10, "$" + be32(1) + be32(1) + std::string(1, '\0')) != 0 ||
        raw.compare(d + 10, 4, be32(0)) != 0)
      fail("PREPARE SELECT: no '$' with count 1, a nameless parameter at position 0");
    if (r.prep.size() != 1 || r.prep[0].position != 0 || r.prep[0].type_id != 5)
      fail("PREPARE SELECT: parameter description");
  }
  r = ZcReply();
  raw.clear();
  if (run(c, "PREPARE w2 AS UPDATE pw_t SET a = ? WHERE id = 1", &r, &raw)) {
    if (raw.empty() || raw[0] != '$' || !r.sets.empty() || r.prep.size() != 1)
      fail("PREPARE UPDATE: expected only '$' with one parameter");
  }
  r = ZcReply();
  raw.clear();
  if (run(c, "PREPARE w3 AS CREATE TABLE pw_c (x INT)", &r, &raw)) {
    if (raw != "K" || !r.sets.empty() || !r.prep.empty()) fail("PREPARE DDL: expected neither 'A' nor '$'");
  }

  r = ZcReply();
  if (run_params(c, "? w1", {zc_int_param(2)}, &r)) {
    if (r.failed) fail("? w1: " + r.error);
    else if (r.sets.size() != 1 || r.sets[0].rows.size() != 1 || int_of(r.sets[0].rows[0][1]) != 20)
      fail("? w1 with 2: expected the row (2, 20)");
  }
  r = ZcReply();
  run(c, "PREPARE w4 AS INSERT INTO pw_t VALUES (?, ?)", &r);
  r = ZcReply();
  if (run_params(c, "? w4", {zc_int_param(5), zc_int_param(50)}, &r) && r.failed) fail("? w4: " + r.error);
  r = ZcReply();
  if (run_params(c, "? w1", {zc_int_param(5)}, &r)) {
    if (r.failed || r.sets.size() != 1 || r.sets[0].rows.size() != 1 || int_of(r.sets[0].rows[0][1]) != 50)
      fail("? w1 with 5 after the prepared INSERT: expected the row (5, 50), got " +
           (r.failed ? "error " + r.error
                     : std::to_string(r.sets.empty() ? 0 : r.sets[0].rows.size()) + " rows" +
                           (r.sets.empty() || r.sets[0].rows.empty()
                                ? std::string()
                                : ", the first (" + std::to_string(int_of(r.sets[0].rows[0][0])) + ", " +
                                      std::to_string(int_of(r.sets[0].rows[0][1])) + ")")));
  }
  // A plan prepared again during an EXECUTE (its table was dropped and
  // made anew) does not keep that EXECUTE's values: the next EXECUTE reads
  // its own.
  r = ZcReply();
  run(c, "CREATE TABLE pw_s (id INT, a INT)", &r);
  r = ZcReply();
  run(c, "PREPARE w5 AS SELECT id, a FROM pw_s WHERE id = ?", &r);
  for (const char *sql : {"DROP TABLE pw_s", "CREATE TABLE pw_s (id INT, a INT)", "INSERT INTO pw_s VALUES (1, 10), (2, 20)"}) {
    r = ZcReply();
    if (run(c, sql, &r) && r.failed) fail(std::string(sql) + ": " + r.error);
  }
  for (int k : {2, 1}) {
    // The catalog's change times are compared at a clock's tick: the pause
    // lets the second EXECUTE find the re-prepared plan current.
    if (k == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    r = ZcReply();
    if (run_params(c, "? w5", {zc_int_param(k)}, &r) &&
        (r.failed || r.sets.size() != 1 || r.sets[0].rows.size() != 1 || int_of(r.sets[0].rows[0][0]) != k))
      fail("? w5 with " + std::to_string(k) + " after re-preparation: expected the row of id " + std::to_string(k) +
           (r.failed ? ", got " + r.error : std::string()));
  }
  r = ZcReply();
  if (run_params(c, "? w3", {zc_int_param(1)}, &r)) {
    if (!r.failed || r.error.find("不支持DDL带参数执行") == std::string::npos)
      fail("? w3 with a parameter: expected 1218, got " + (r.failed ? r.error : std::string("success")));
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string host, user, password;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") host = v;
    else if (k == "--port") port = std::atoi(v.c_str());
    else if (k == "--user") user = v;
    else if (k == "--password") password = v;
  }
  if (host.empty() || port <= 0) {
    std::fprintf(stderr, "usage: prepare_wire --host H --port P --user U --password PW ...\n");
    return 2;
  }
  ZcConn c;
  ZcLogin l;
  l.host = host;
  l.port = port;
  l.user = user;
  l.password = password;
  if (!zc_connect(&c, l)) {
    fail("cannot connect: " + c.last_error);
    return 1;
  }
  check(&c);
  zc_close(&c);
  return g_failures == 0 ? 0 : 1;
}
