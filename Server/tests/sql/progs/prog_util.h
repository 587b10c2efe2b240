// What the end-to-end test programs share: their arguments (given by
// zsql_e2e), failure reporting, connecting while the server (re)starts,
// statements with expected outcomes, and the server's exit statuses and
// process id as the fixture records them. The definitions are in
// prog_util.cpp, a library every program links.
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

const char *&prog_name();
// Counted atomically: programs report failures from several threads.
std::atomic<int> &failures();

void fail(const std::string &what);

void expect(bool ok, const std::string &what);

// Reads the fixture's arguments; false (with the usage printed) when one
// is missing.
bool parse_args(int argc, char **argv, const char *name, Args *a);

std::string read_file(const std::string &p);

// Sets every setting `key` of zept.ini text ini whose value is a number
// (where the key starts a word: no letter, digit or "_" before it; blanks
// around the "=") to "key = value", or appends "key = value;" on a line of
// its own when there is none.
std::string ini_with_number(const std::string &ini, const std::string &key, int value);

// Sets `key` = value in the server's zept.ini (see ini_with_number); false
// when the file is missing or empty or cannot be written.
bool set_ini(const Args &a, const std::string &key, int value);

// The bytes of b as upper-case hexadecimal pairs, each followed by a space.
std::string hex_bytes(const std::string &b);

std::vector<std::string> lines_of(const std::string &s);

ZcLogin login_of(const Args &a);

// Connects once announcing protocol `version`; a refusal is a failure.
bool connect_as(ZcConn *c, const Args &a, int version, int timeout_s = 60);

// Connects, retrying while the server (re)starts, up to `seconds`.
bool connect_retry(ZcConn *c, const Args &a, double seconds);

// A session of user (not the fixture's administrator) on the fixture's
// server; a refused login is a failure.
bool login_user(ZcConn *c, const Args &a, const std::string &user, const std::string &password);

bool run(ZcConn *c, const std::string &sql, ZcReply *r);

// A session with protocol `version` whose reply limit follows the build's
// deadline factor (the sanitizer build is slower).
bool open_session(ZcConn *c, const Args &a, int version = 303);

// Runs sql and expects success; false (and a failure noted) otherwise.
bool ok(ZcConn *c, const std::string &sql, ZcReply *r);

bool ok(ZcConn *c, const std::string &sql);

// The single value of a one-row, one-column result as text ("?" otherwise).
std::string scalar(ZcConn *c, const std::string &sql);

// Waits (up to 10 s) until no session of user is listed: the server ends
// a session once it sees its connection closed, which a client's close
// does not wait for, so a DROP USER right after it may still find it.
void wait_sessions_gone(ZcConn *c, const std::string &user);

// The plan text of EXPLAIN sql, or "" after a reported failure.
std::string plan_of(ZcConn *c, const std::string &sql);

// Runs sql once with params: false (reported) when it could not be sent;
// otherwise *v is the single value of its one row, or the error text when
// it failed or gave no single row.
bool params_scalar(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &params, std::string *v);

// The count of rows sql reports changed: -1 when it failed (reported), -2
// when it reported no count.
int64_t changed_rows(ZcConn *c, const std::string &sql);

void expect_ok(ZcConn *c, const std::string &sql);

// Big-endian parameter bytes.
std::string be32(uint32_t x);
std::string be64(uint64_t x);

// n pseudo-random bytes, the same for the same seed.
std::string random_bytes(size_t n, uint32_t seed);

// A statement with one row of parameters that must succeed.
void expect_params_ok(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &row);

void expect_error(ZcConn *c, const std::string &sql, const std::string &text);

// The number of server ends the fixture has recorded so far.
size_t exit_count(const Args &a);

// Waits until server.exits has `n` lines; the n-th line, or "" on time-out.
std::string wait_exit(const Args &a, size_t n, double seconds);

// The process id the running server printed at its start (its output file
// is numbered by the ends recorded before it), or -1.
pid_t server_pid(const Args &a);

// The running server's process id, once it has printed it and is alive;
// -1 after `seconds`.
pid_t wait_server_pid(const Args &a, double seconds);

// Sends SIGKILL to pid and waits for the fixture to record that end;
// false, after a failure naming `what`, when it records another end or
// none in time.
bool kill_and_wait(const Args &a, pid_t pid, const std::string &what);

// Creates <root>/server.hold, so that the fixture keeps an ended server
// down, then sends sig to the running server and waits for the fixture to
// record its end: *ends is the count of ends before it, *end the recorded
// end ("" on time-out). False after a failure, with the hold file removed.
bool hold_and_stop(const Args &a, int sig, size_t *ends, std::string *end);

}  // namespace prog
