// What the end-to-end test programs share: their arguments (given by
// zsql_e2e), failure reporting, connecting while the server (re)starts,
// statements with expected outcomes, and the server's exit statuses and
// process id as the fixture records them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "zclient.h"
#include "zp_test_util.h"

namespace prog {

struct Args {
  std::string host, user, password, root, home;
  int port = 0;
};

inline const char *&prog_name() {
  static const char *name = "program";
  return name;
}
// Counted atomically: programs report failures from several threads.
inline std::atomic<int> &failures() {
  static std::atomic<int> n{0};
  return n;
}

inline void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL %s: %s\n", prog_name(), what.c_str());
  failures()++;
}

inline void expect(bool ok, const std::string &what) {
  if (!ok) fail(what);
}

// Reads the fixture's arguments; false (with the usage printed) when one
// is missing.
inline bool parse_args(int argc, char **argv, const char *name, Args *a) {
  prog_name() = name;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") a->host = v;
    else if (k == "--port") a->port = std::atoi(v.c_str());
    else if (k == "--user") a->user = v;
    else if (k == "--password") a->password = v;
    else if (k == "--root") a->root = v;
    else if (k == "--home") a->home = v;
  }
  if (a->host.empty() || a->port <= 0 || a->root.empty() || a->home.empty()) {
    std::fprintf(stderr, "usage: %s --host H --port P --user U --password PW --root R --home D\n", name);
    return false;
  }
  return true;
}

inline std::string read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The bytes of b as upper-case hexadecimal pairs, each followed by a space.
inline std::string hex_bytes(const std::string &b) {
  static const char hx[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    s += hx[c >> 4];
    s += hx[c & 15];
    s += ' ';
  }
  return s;
}

inline std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

inline ZcLogin login_of(const Args &a) {
  ZcLogin l;
  l.host = a.host;
  l.port = a.port;
  l.user = a.user;
  l.password = a.password;
  l.timeout_s = 60;
  return l;
}

// Connects once announcing protocol `version`; a refusal is a failure.
inline bool connect_as(ZcConn *c, const Args &a, int version, int timeout_s = 60) {
  ZcLogin l = login_of(a);
  l.version = version;
  l.timeout_s = timeout_s;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect with protocol " + std::to_string(version) + ": " + c->last_error);
  return false;
}

// Connects, retrying while the server (re)starts, up to `seconds`.
inline bool connect_retry(ZcConn *c, const Args &a, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    *c = ZcConn{};
    if (zc_connect(c, login_of(a))) return true;
    if (std::chrono::steady_clock::now() > end) {
      fail("cannot connect: " + c->last_error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// A session of user (not the fixture's administrator) on the fixture's
// server; a refused login is a failure.
inline bool login_user(ZcConn *c, const Args &a, const std::string &user, const std::string &password) {
  ZcLogin l = login_of(a);
  l.user = user;
  l.password = password;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("login of " + user + ": " + c->last_error);
  zc_close(c);
  return false;
}

inline bool run(ZcConn *c, const std::string &sql, ZcReply *r) {
  *r = ZcReply{};
  if (!zc_query(c, sql, r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  return true;
}

// A session with protocol `version` whose reply limit follows the build's
// deadline factor (the sanitizer build is slower).
inline bool open_session(ZcConn *c, const Args &a, int version = 303) {
  return connect_as(c, a, version, test_ms(60000) / 1000);
}

// Runs sql and expects success; false (and a failure noted) otherwise.
inline bool ok(ZcConn *c, const std::string &sql, ZcReply *r) {
  if (!run(c, sql, r)) return false;
  if (r->failed) fail(sql + ": " + r->error);
  return !r->failed;
}

inline bool ok(ZcConn *c, const std::string &sql) {
  ZcReply r;
  return ok(c, sql, &r);
}

// The single value of a one-row, one-column result as text ("?" otherwise).
inline std::string scalar(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty() || r.sets.back().rows.size() != 1) return "?";
  const ZcResultSet &s = r.sets.back();
  return zc_value_text(s.cols[0].type_id, s.rows[0][0]);
}

// Waits (up to 10 s) until no session of user is listed: the server ends
// a session once it sees its connection closed, which a client's close
// does not wait for, so a DROP USER right after it may still find it.
inline void wait_sessions_gone(ZcConn *c, const std::string &user) {
  for (int i = 0; i < 1000 && scalar(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = '" + user + "'") != "0"; i++)
    usleep(10000);
}

// The plan text of EXPLAIN sql, or "" after a reported failure.
inline std::string plan_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!run(c, "EXPLAIN " + sql, &r)) return "";
  if (r.failed || r.sets.empty() || r.sets.back().rows.size() != 1) {
    fail("EXPLAIN " + sql + ": " + (r.failed ? r.error : "not one row"));
    return "";
  }
  const ZcResultSet &s = r.sets.back();
  return zc_value_text(s.cols[0].type_id, s.rows[0][0]);
}

// Runs sql once with params: false (reported) when it could not be sent;
// otherwise *v is the single value of its one row, or the error text when
// it failed or gave no single row.
inline bool params_scalar(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &params, std::string *v) {
  ZcReply r;
  if (!zc_query_params(c, sql, {params}, &r)) {
    fail(std::string("parameters: ") + c->last_error);
    return false;
  }
  const bool one = !r.failed && !r.sets.empty() && r.sets.back().rows.size() == 1;
  *v = one ? zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]) : r.error;
  return true;
}

// The count of rows sql reports changed: -1 when it failed (reported), -2
// when it reported no count.
inline int64_t changed_rows(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r)) return -1;
  return r.counts.empty() ? -2 : r.counts.back();
}

inline void expect_ok(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (run(c, sql, &r) && r.failed) fail(sql + ": expected success, got " + r.error);
}

// Big-endian parameter bytes.
inline std::string be32(uint32_t x) {
  return std::string{static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
                     static_cast<char>(x)};
}
inline std::string be64(uint64_t x) { return be32(static_cast<uint32_t>(x >> 32)) + be32(static_cast<uint32_t>(x)); }

// n pseudo-random bytes, the same for the same seed.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

// A statement with one row of parameters that must succeed.
inline void expect_params_ok(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row) {
  ZcReply r;
  if (!zc_query_params(c, sql, {row}, &r)) return fail(sql + ": " + c->last_error);
  if (r.failed) fail(sql + ": " + r.error);
}

inline void expect_error(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  if (!run(c, sql, &r)) return;
  if (!r.failed)
    fail(sql + ": expected an error containing " + text);
  else if (r.error.find(text) == std::string::npos)
    fail(sql + ": expected an error containing " + text + ", got " + r.error);
}

// The number of server ends the fixture has recorded so far.
inline size_t exit_count(const Args &a) { return lines_of(read_file(a.root + "/server.exits")).size(); }

// Waits until server.exits has `n` lines; the n-th line, or "" on time-out.
inline std::string wait_exit(const Args &a, size_t n, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::vector<std::string> l = lines_of(read_file(a.root + "/server.exits"));
    if (l.size() >= n) return l[n - 1];
    if (std::chrono::steady_clock::now() > end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The process id the running server printed at its start (its output file
// is numbered by the ends recorded before it), or -1.
inline pid_t server_pid(const Args &a) {
  size_t n = exit_count(a);
  std::string out = a.root + "/server" + (n ? "." + std::to_string(n) : std::string()) + ".out";
  const std::string key = "database server PID=";
  std::string text = read_file(out);
  size_t p = text.rfind(key);
  if (p == std::string::npos) return -1;
  return static_cast<pid_t>(std::atol(text.c_str() + p + key.size()));
}

}  // namespace prog
