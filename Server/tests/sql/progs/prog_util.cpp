// The helpers of prog_util.h, compiled once into a library that every
// end-to-end program links: as inline functions of the header, each of the
// hundred-odd programs compiled and generated its own copy of them and of
// the library templates they use, a quarter of a program's compile time.
#include "prog_util.h"

#include <cctype>

namespace prog {

// Returns a reference to the pointer itself, so parse_args can assign the name that fail prints.
// The text is not copied: what is assigned must live as long as the program, as a string literal
// does.
const char *&prog_name() {
  static const char *name = "program";
  return name;
}

// Atomic, so failures reported from several threads at once are all counted. Programs turn the
// count into their exit code.
std::atomic<int> &failures() {
  static std::atomic<int> n{0};
  return n;
}

// Records the failure and carries on; stopping early is up to the caller.
void fail(const std::string &what) {
  std::fprintf(stderr, "FAIL %s: %s\n", prog_name(), what.c_str());
  failures()++;
}

void expect(bool ok, const std::string &what) {
  if (!ok) fail(what);
}

// Options come as name and value pairs. An unknown name is skipped together with its value, and a
// last name without a value is ignored. The user and password may stay unset, but host, port, root
// and home are required; a port that is not a number becomes 0 through atoi and is refused.
bool parse_args(int argc, char **argv, const char *name, Args *a) {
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

std::string read_file(const std::string &p) { return read_whole_file(p); }

// A plain scan, not std::regex, which costs each program that includes it
// seconds of compile time.
std::string ini_with_number(const std::string &ini, const std::string &key, int value) {
  // The cast matters: isalnum is undefined for a negative char, which bytes of UTF-8 text can be.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string line = key + " = " + std::to_string(value);
  std::string out;
  // Text is copied only when a match is replaced, so rejected hits stay in the uncopied stretch
  // and reach out unchanged.
  size_t done = 0;  // ini up to here is in out
  bool found = false;
  for (size_t at = ini.find(key); at != std::string::npos;) {
    size_t p = at + key.size();
    // A hit inside a longer name is no match. With key PORT and value 7, "XPORT = 1;\nPORT=52;"
    // becomes "XPORT = 1;\nPORT = 7;": the hit after X is rejected, the second is replaced up to
    // the end of 52, and its semicolon is kept.
    bool ok = at == 0 || !word(ini[at - 1]);
    if (ok) {
      while (p < ini.size() && blank(ini[p])) p++;
      ok = p < ini.size() && ini[p] == '=';
    }
    if (ok) {
      p++;
      while (p < ini.size() && blank(ini[p])) p++;
      size_t d = p;
      while (p < ini.size() && digit(ini[p])) p++;
      // At least one digit must follow the equals sign, otherwise the setting is left alone.
      ok = p > d;
    }
    if (!ok) {
      at = ini.find(key, at + 1);
      continue;
    }
    out.append(ini, done, at - done).append(line);
    done = p;
    found = true;
    at = ini.find(key, p);
  }
  // A key with no numeric setting is added at the end as a line of its own.
  if (!found) return ini + "\n" + line + ";\n";
  return out.append(ini, done, std::string::npos);
}

bool set_ini(const Args &a, const std::string &key, int value) {
  const std::string path = a.root + "/SETUP/zept.ini";
  std::string ini = read_file(path);
  // Checked before the file is opened for writing, since opening truncates it; a missing file is
  // not created.
  if (ini.empty()) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << ini_with_number(ini, key, value);
  return static_cast<bool>(f);
}

std::string hex_bytes(const std::string &b) {
  static const char hx[] = "0123456789ABCDEF";
  std::string s;
  // Unsigned, so that the shift gives an index from 0 to 15. Byte 0x0A becomes "0A ", with a space
  // after the last byte too.
  for (unsigned char c : b) {
    s += hx[c >> 4];
    s += hx[c & 15];
    s += ' ';
  }
  return s;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

ZcLogin login_of(const Args &a) {
  ZcLogin l;
  l.host = a.host;
  l.port = a.port;
  l.user = a.user;
  l.password = a.password;
  l.timeout_s = 60;
  return l;
}

bool connect_as(ZcConn *c, const Args &a, int version, int timeout_s) {
  ZcLogin l = login_of(a);
  l.version = version;
  l.timeout_s = timeout_s;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect with protocol " + std::to_string(version) + ": " + c->last_error);
  return false;
}

bool connect_retry(ZcConn *c, const Args &a, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    *c = ZcConn{};
    if (zc_connect(c, login_of(a))) return true;
    // The deadline is tested after an attempt, so at least one is made even with zero seconds.
    // Only the last refusal counts as a failure.
    if (std::chrono::steady_clock::now() > end) {
      fail("cannot connect: " + c->last_error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool login_user(ZcConn *c, const Args &a, const std::string &user, const std::string &password) {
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

// False means the connection failed. An error from the server still returns true, with r->failed
// set, so callers must look at both.
bool run(ZcConn *c, const std::string &sql, ZcReply *r) {
  *r = ZcReply{};
  if (!zc_query(c, sql, r)) {
    fail(sql + ": connection failed: " + c->last_error);
    return false;
  }
  return true;
}

bool open_session(ZcConn *c, const Args &a, int version) {
  return connect_as(c, a, version, test_ms(60000) / 1000);
}

bool ok(ZcConn *c, const std::string &sql, ZcReply *r) {
  if (!run(c, sql, r)) return false;
  if (r->failed) fail(sql + ": " + r->error);
  return !r->failed;
}

bool ok(ZcConn *c, const std::string &sql) {
  ZcReply r;
  return ok(c, sql, &r);
}

// Gives "?" when the statement fails or the last result set does not have exactly one row. A wrong
// row count is not recorded as a failure here; the caller's comparison has to catch it.
std::string scalar(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty() || r.sets.back().rows.size() != 1) return "?";
  const ZcResultSet &s = r.sets.back();
  return zc_value_text(s.cols[0].type_id, s.rows[0][0]);
}

void wait_sessions_gone(ZcConn *c, const std::string &user) {
  // Up to 1000 polls with 10 ms between them, about ten seconds plus the queries. Running out of
  // polls is not reported.
  for (int i = 0; i < 1000 && scalar(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = '" + user + "'") != "0"; i++)
    usleep(10000);
}

std::string plan_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!run(c, "EXPLAIN " + sql, &r)) return "";
  if (r.failed || r.sets.empty() || r.sets.back().rows.size() != 1) {
    fail("EXPLAIN " + sql + ": " + (r.failed ? r.error : "not one row"));
    return "";
  }
  const ZcResultSet &s = r.sets.back();
  return zc_value_text(s.cols[0].type_id, s.rows[0][0]);
}

// An error from the server is handed back in *v as text and not counted, so a caller can compare
// it; false is kept for a failed connection.
bool params_scalar(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &params, std::string *v) {
  ZcReply r;
  if (!zc_query_params(c, sql, {params}, &r)) {
    fail(std::string("parameters: ") + c->last_error);
    return false;
  }
  const bool one = !r.failed && !r.sets.empty() && r.sets.back().rows.size() == 1;
  *v = one ? zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]) : r.error;
  return true;
}

// Returns the last count of the reply, -1 when the statement failed (already recorded), or -2 when
// it succeeded without a count.
int64_t changed_rows(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r)) return -1;
  return r.counts.empty() ? -2 : r.counts.back();
}

void expect_ok(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (run(c, sql, &r) && r.failed) fail(sql + ": expected success, got " + r.error);
}

// Most significant byte first: 258 gives the bytes 00 00 01 02.
std::string be32(uint32_t x) {
  return std::string{static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
                     static_cast<char>(x)};
}

std::string be64(uint64_t x) { return be32(static_cast<uint32_t>(x >> 32)) + be32(static_cast<uint32_t>(x)); }

std::string random_bytes(size_t n, uint32_t seed) {
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and
  // platform.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

void expect_params_ok(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row) {
  ZcReply r;
  if (!zc_query_params(c, sql, {row}, &r)) return fail(sql + ": " + c->last_error);
  if (r.failed) fail(sql + ": " + r.error);
}

void expect_error(ZcConn *c, const std::string &sql, const std::string &text) {
  ZcReply r;
  // A lost connection does not pass as the expected error; run has already recorded it.
  if (!run(c, sql, &r)) return;
  if (!r.failed)
    fail(sql + ": expected an error containing " + text);
  else if (r.error.find(text) == std::string::npos)
    fail(sql + ": expected an error containing " + text + ", got " + r.error);
}

size_t exit_count(const Args &a) { return lines_of(read_file(a.root + "/server.exits")).size(); }

// Waits for the n-th exit line, counted from 1, and returns it at once if it is already there. An
// empty result means the time ran out.
std::string wait_exit(const Args &a, size_t n, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::vector<std::string> l = lines_of(read_file(a.root + "/server.exits"));
    if (l.size() >= n) return l[n - 1];
    if (std::chrono::steady_clock::now() > end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

pid_t server_pid(const Args &a) {
  size_t n = exit_count(a);
  // The output file's name follows the number of exits so far: server.out with none, server.2.out
  // after two.
  std::string out = a.root + "/server" + (n ? "." + std::to_string(n) : std::string()) + ".out";
  const std::string key = "database server PID=";
  std::string text = read_file(out);
  // The last mention wins if the file holds several.
  size_t p = text.rfind(key);
  if (p == std::string::npos) return -1;
  return static_cast<pid_t>(std::atol(text.c_str() + p + key.size()));
}

pid_t wait_server_pid(const Args &a, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    pid_t p = server_pid(a);
    // Signal 0 delivers nothing and only tests that the process exists, which rules out the id of
    // a server that has already gone. The test for a positive id comes first because kill gives 0
    // and negative numbers a wider meaning than one process.
    if (p > 0 && kill(p, 0) == 0) return p;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool kill_and_wait(const Args &a, pid_t pid, const std::string &what) {
  // Counted before the signal: taken afterwards, the count could already include this exit, and
  // the wait would be for one more.
  const size_t ends = exit_count(a);
  kill(pid, SIGKILL);
  std::string st = wait_exit(a, ends + 1, test_ms(120000) / 1000.0);
  if (st != "signal 9") {
    fail(what + ": the server ended with \"" + st + "\", expected signal 9");
    return false;
  }
  return true;
}

// On success the hold file stays in place for the caller to remove. True means only that the
// signal step was reached; *end is empty if no exit was seen in time.
bool hold_and_stop(const Args &a, int sig, size_t *ends, std::string *end) {
  const std::string hold = a.root + "/server.hold";
  FILE *hf = std::fopen(hold.c_str(), "w");
  if (!hf) {
    fail("cannot create " + hold);
    return false;
  }
  std::fclose(hf);
  *ends = exit_count(a);
  const pid_t pid = server_pid(a);
  // Without this check, kill with -1 would signal every process the user may signal.
  if (pid <= 0) {
    fail("no server process id");
    unlink(hold.c_str());
    return false;
  }
  kill(pid, sig);
  *end = wait_exit(a, *ends + 1, test_ms(120000) / 1000.0);
  return true;
}

}  // namespace prog
