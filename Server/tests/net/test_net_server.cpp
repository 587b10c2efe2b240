// The server program over real sockets: login answers, refusals, trust rules,
// the enciphered login, request chunk handling and the dead-login sweep.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/mpi.h"
#include "crypto/turing.h"

#include "../frame/test_startup_util.h"
#include "net_sock_util.h"

namespace net_server_test {

// Reads until EOF, or until the peer stays silent for idle_ms after its
// first bytes (first_ms before them); the bytes received.
std::string read_all(int s, int idle_ms = 1000, int first_ms = test_ms(15000)) {
  std::string out;
  char b[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, out.empty() ? first_ms : idle_ms) <= 0) break;
    ssize_t r = recv(s, b, sizeof b, 0);
    if (r <= 0) break;
    out.append(b, (size_t)r);
  }
  return out;
}

// True when the peer closed the connection (EOF) within the time.
bool sees_eof(int s, int ms = test_ms(5000)) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(s, &c, 1, 0) == 0;
}


std::string login_text(const std::string &extra, const std::string &pw = kPassword) {
  return "LOGIN USER=SYSDBA PASSWORD='" + pw + "' DATABASE=SYSTEM CHAR_SET=UTF8 " + extra;
}

class NetServer : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(exists(root_ + "/SETUP/datafile.ini"));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 30000);
    }
    ServerInstall::TearDown();
  }
  void write_trust(const std::string &text) {
    std::ofstream f(root_ + "/SETUP/trust.ini", std::ios::binary);
    f << text;
  }
  void boot(const std::string &extra_ini = "") {
    port_ = free_port();
    setenv("ZEPT_INIT_PASSWORD", kPassword, 1);
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                      std::to_string(port_) + kSmallDbIni + extra_ini;
    pid_ = start({"--child", ini});
    unsetenv("ZEPT_INIT_PASSWORD");
    ASSERT_TRUE(wait_for_text(root_ + "/run.out", "Listening at port")) << read_file(root_ + "/run.err");
  }
  // Sends one login packet and returns every byte the server sends back.
  // The sending side is shut down after the packet: the server ends the
  // session when it reads the end, so its whole answer is read up to the
  // end of the stream, without waiting for a silence after it.
  std::string exchange(const std::string &packet, const char *src = "127.0.0.1") {
    int s = connect_from(port_, src);
    EXPECT_GE(s, 0);
    send(s, packet.data(), packet.size(), MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    std::string r = read_all(s);
    close(s);
    return r;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(NetServer, LoginAnswersByVersionAndRefusals) {
  boot();
  const std::string ok303("N\0\0\0\0K", 6);
  EXPECT_EQ(exchange(login_text("VERSION=303")), ok303);
  EXPECT_EQ(exchange(login_text("")), "K");
  struct {
    int version;
    bool n_first;
  } versions[] = {{100, false}, {200, false}, {201, false}, {301, true}, {302, true}, {303, true}};
  for (auto &v : versions) {
    std::string r = exchange(login_text("VERSION=" + std::to_string(v.version)));
    EXPECT_EQ(r, v.n_first ? ok303 : std::string("K")) << v.version;
  }
  EXPECT_EQ(exchange(login_text("VERSION=999")), std::string("F\0\0\0\x14Unsupported protocol", 25));
  EXPECT_EQ(exchange(login_text("VERSION=303 DATABASE=NODB")), std::string("F\0\0\0\x19", 5) + "Cann't open database:NODB");

  // Until schemas exist, a login may name only the user's own default schema.
  EXPECT_EQ(exchange(login_text("SCHEMA=DEFAULT")), "K");
  EXPECT_EQ(exchange(login_text("SCHEMA=sysdba")), "K");
  EXPECT_EQ(exchange(login_text("SCHEMA=OTHER")), std::string("F\0\0\0\x14", 5) + "Unknown schema:OTHER");

  // Failed logins count per user and address: three of an unknown user bar
  // no one else from that address; three wrong passwords of SYSDBA bar it,
  // yet its correct login from this host still gets through. The password
  // never reaches the key file in clear.
  const std::string illegal("F\0\0\0\x0DIllegal user.", 18);
  const std::string nobody = "LOGIN USER=NOBODY PASSWORD='" + std::string(kPassword) + "' DATABASE=SYSTEM CHAR_SET=UTF8 ";
  for (int i = 0; i < 3; i++) EXPECT_EQ(exchange(nobody, "127.0.0.7"), illegal) << i;
  EXPECT_EQ(exchange(login_text(""), "127.0.0.7"), "K");
  for (int i = 0; i < 4; i++) EXPECT_EQ(exchange(login_text("", "wrong"), "127.0.0.5"), illegal) << i;
  EXPECT_EQ(exchange(login_text(""), "127.0.0.5"), "K");
  EXPECT_EQ(exchange(login_text(""), "127.0.0.6"), "K");
  EXPECT_EQ(read_file(root_ + "/SETUP/sysusers.key").find(kPassword), std::string::npos);
  EXPECT_EQ(read_file(root_ + "/run.out").find("initial password"), std::string::npos);
}

TEST_F(NetServer, MissingTrustFileIsWrittenAndPasswordGenerated) {
  port_ = free_port();
  std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                    std::to_string(port_) + kSmallDbIni;
  unsetenv("ZEPT_INIT_PASSWORD");
  pid_ = start({"--child", ini});
  ASSERT_TRUE(wait_for_text(root_ + "/run.out", "Listening at port")) << read_file(root_ + "/run.err");
  EXPECT_EQ(read_file(root_ + "/SETUP/trust.ini"),
            "#Trusted db user ip setup:\r\n"
            "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
            "  trust everydb everyone from anywhere\r\n");
  std::string out = read_file(root_ + "/run.out");
  size_t at = out.find("SYSDBA initial password: ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string pw = out.substr(at + 25, out.find('\r', at) - at - 25);
  EXPECT_EQ(pw.size(), 16u);
  EXPECT_EQ(exchange(login_text("", pw)), "K");
}

TEST_F(NetServer, UntrustRuleRefusesOneAddressSilently) {
  write_trust("# rules\r\n untrust everydb everyone from 127.0.0.2\r\n trust everydb everyone from anywhere\r\n");
  boot();
  EXPECT_EQ(exchange(login_text(""), "127.0.0.2"), "");
  EXPECT_EQ(exchange(login_text(""), "127.0.0.3"), "K");
}

// A trust line for 127.0.0.1 admits IPv4 clients of that address and no
// native IPv6 client: over ::1 another user is refused by the trust rules
// (closed without a word) while over IPv4 it gets as far as the user check.
// ::1 is this host all the same: SYSDBA's login to SYSTEM passes the trust
// check, and its correct login gets through after wrong passwords.
TEST_F(NetServer, Ipv6LoopbackIsNoIpv4AddressForTrustRules) {
  write_trust(" trust everydb everyone from 127.0.0.1\r\n");
  boot();
  auto over_ipv6 = [&](const std::string &packet) {
    int s = connect_ipv6_loopback(port_);
    if (s < 0) return std::string("no IPv6");
    send(s, packet.data(), packet.size(), MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    std::string r = read_all(s);
    close(s);
    return r;
  };
  if (over_ipv6("") == "no IPv6") GTEST_SKIP() << "no IPv6 loopback";
  const std::string illegal("F\0\0\0\x0DIllegal user.", 18);
  const std::string nobody = "LOGIN USER=NOBODY PASSWORD='x' DATABASE=SYSTEM CHAR_SET=UTF8 ";
  EXPECT_EQ(exchange(nobody), illegal) << "127.0.0.1 is trusted";
  EXPECT_EQ(exchange(login_text("")), "K");
  EXPECT_EQ(over_ipv6(nobody), "") << "::1 is not 127.0.0.1";
  EXPECT_EQ(over_ipv6(login_text("")), "K") << "the local administrator over ::1";
  for (int i = 0; i < 4; i++) EXPECT_EQ(over_ipv6(login_text("", "wrong")), illegal) << i;
  EXPECT_EQ(over_ipv6(login_text("")), "K");
}

TEST_F(NetServer, MalformedTrustFileStopsStartUp) {
  write_trust(" trust everydb everyone from anywhere\r\n trust everydb\r\n");
  ProcResult r = run({"--child", "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
}

TEST_F(NetServer, EncipheredLoginWithRsaAndTuring) {
  boot();
  int s = connect_from(port_);
  ASSERT_GE(s, 0);
  send(s, "~SSL~", 5, MSG_NOSIGNAL);
  std::string key = read_n(s, 64);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.substr(0, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_TRUE((uint8_t)key[63] & 0x80);
  uint32_t e[8], n[8];
  for (int i = 0; i < 8; i++) {
    e[i] = n[i] = 0;
    for (int k = 0; k < 4; k++) {
      e[i] |= (uint32_t)(uint8_t)key[4 * i + k] << (8 * k);
      n[i] |= (uint32_t)(uint8_t)key[32 + 4 * i + k] << (8 * k);
    }
  }
  uint8_t session_key[32];
  for (int i = 0; i < 32; i++) session_key[i] = (uint8_t)(i * 7 + 3);
  session_key[31] = 0x11;  // below the modulus
  std::string text = login_text("VERSION=303");
  text.push_back('\0');
  std::string plain((const char *)session_key, 32);
  for (size_t off = 0; off < text.size(); off += 30) {
    std::string piece = text.substr(off, 30);
    piece.resize(32, '\0');
    plain += piece;
  }
  std::string packet;
  for (size_t off = 0; off < plain.size(); off += 32) {
    uint32_t m[8], c[8];
    for (int i = 0; i < 8; i++) {
      m[i] = 0;
      for (int k = 0; k < 4; k++) m[i] |= (uint32_t)(uint8_t)plain[off + 4 * i + k] << (8 * k);
    }
    mpModExp(c, m, e, n, 8);
    for (int i = 0; i < 8; i++)
      for (int k = 0; k < 4; k++) packet.push_back((char)(uint8_t)(c[i] >> (8 * k)));
  }
  send(s, packet.data(), packet.size(), MSG_NOSIGNAL);
  std::string reply = read_n(s, 6);
  ASSERT_EQ(reply.size(), 6u);
  TuringCtx rx;
  std::memset(&rx, 0, sizeof rx);
  turing_stream_init(&rx, session_key, 32);
  turing_stream_xor(&rx, reinterpret_cast<uint8_t *>(reply.data()), reply.size());
  EXPECT_EQ(reply, std::string("N\0\0\0\0K", 6));
  close(s);
}

TEST_F(NetServer, TlsProbeAnswersGoAhead) {
  boot();
  int s = connect_from(port_);
  ASSERT_GE(s, 0);
  send(s, "~tls~", 5, MSG_NOSIGNAL);
  EXPECT_EQ(read_n(s, 1), "K");
  close(s);
}

TEST_F(NetServer, RequestChunksSkipBytesAndFormatErrors) {
  boot();
  int s = connect_from(port_);
  ASSERT_GE(s, 0);
  std::string lt = login_text("VERSION=303");
  send(s, lt.data(), lt.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_n(s, 6), std::string("N\0\0\0\0K", 6));
  send(s, "..", 2, MSG_NOSIGNAL);
  EXPECT_FALSE(sees_eof(s, 300));  // skip bytes alone keep the session
  send(s, "X", 1, MSG_NOSIGNAL);
  EXPECT_TRUE(sees_eof(s));
  close(s);
  // A peer that hangs up leaves no session behind: a new login still works.
  EXPECT_EQ(exchange(login_text("")), "K");
}

// ---- hostile, stalled and idle clients ---------------------------------------

std::string be32s(uint32_t v) {
  char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  return std::string(b, 4);
}

std::string request(const std::string &text) { return "?" + be32s((uint32_t)text.size()) + text + std::string(5, '\0'); }

// Resident memory of a process in KiB.
long rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Logs in; the socket, or -1.
int login_socket(int port, const char *src = "127.0.0.1") {
  int s = connect_from(port, src, 20);
  if (s < 0) return -1;
  std::string lt = login_text("VERSION=303");
  send(s, lt.data(), lt.size(), MSG_NOSIGNAL);
  if (read_n(s, 6, 20000) != std::string("N\0\0\0\0K", 6)) {
    close(s);
    return -1;
  }
  return s;
}

// Sends a request and reads its answer up to the closing 'K'; the time taken
// in ms, or -1 when no answer came.
int64_t timed_request(int s, const std::string &text) {
  int64_t t0 = now_ms();
  std::string r = request(text);
  if (send(s, r.data(), r.size(), MSG_NOSIGNAL) != (ssize_t)r.size()) return -1;
  std::string got;
  char b[4096];
  while (got.empty() || got.back() != 'K') {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return -1;
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n <= 0) return -1;
    got.append(b, (size_t)n);
  }
  return now_ms() - t0;
}

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int s : fds)
      if (s >= 0) close(s);
  }
};

TEST_F(NetServer, ParameterCountsAllocateNothingAheadOfTheirBytes) {
  boot();
  Sockets ss;
  for (int i = 0; i < 32; i++) {
    ss.fds.push_back(login_socket(port_));
    ASSERT_GE(ss.fds.back(), 0);
  }
  long idle = rss_kb(pid_);
  // 18 bytes: a text, a count word of 48 groups of 65535 parameters, and
  // the start of the first description; then nothing more.
  std::string attack = "?" + be32s(1) + std::string("x\0", 2) + be32s(0x0030FFFF) + std::string(7, '\0');
  ASSERT_EQ(attack.size(), 18u);
  for (int s : ss.fds) ASSERT_EQ(send(s, attack.data(), attack.size(), MSG_NOSIGNAL), 18);
  int s = login_socket(port_);
  ASSERT_GE(s, 0);
  EXPECT_GE(timed_request(s, "select 1"), 0);  // served meanwhile
  EXPECT_LT(rss_kb(pid_) - idle, 100 * 1024) << "idle " << idle << " KiB";
  close(s);
}

// The bytes of one answer, up to and with its closing 'K' (sent alone or
// with the end of a row), read within ms (20 s); "" when none came.
std::string answer(int s, int ms = 20000) {
  std::string got;
  char b[4096];
  const int64_t end = now_ms() + ms;
  while (got.empty() || got.back() != 'K') {
    pollfd p{s, POLLIN, 0};
    const int64_t left = end - now_ms();
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) return "";
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n <= 0) return "";
    got.append(b, (size_t)n);
  }
  return got;
}

// The worker that answered a request waits a moment for the session's next
// request itself: whatever the client sends at once (or a little later) is
// taken as the receive thread takes it from an idle session. Each case
// sends right after an answer, and the bytes that come back must be the
// answers a session gets when it sends the same requests 100 ms after its
// last answer; a session that closes at once leaves the session list.
TEST_F(NetServer, NextRequestTakenByTheWorkerAsByAnIdleSession) {
  boot();
  const std::string q = "SELECT 2, 'two' FROM DUAL";
  int ref = login_socket(port_);
  ASSERT_GE(ref, 0);
  std::string r = request(q);
  ASSERT_EQ(send(ref, r.data(), r.size(), MSG_NOSIGNAL), (ssize_t)r.size());
  const std::string want = answer(ref);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(want[0], 'A') << "no result set";
  const std::string one = request("SELECT 1 FROM DUAL");
  ASSERT_EQ(send(ref, one.data(), one.size(), MSG_NOSIGNAL), (ssize_t)one.size());
  const std::string want_one = answer(ref);
  ASSERT_FALSE(want_one.empty());
  const std::string count_sql = "SELECT COUNT(*) FROM SYS_SESSIONS";
  r = request(count_sql);
  ASSERT_EQ(send(ref, r.data(), r.size(), MSG_NOSIGNAL), (ssize_t)r.size());
  const std::string sessions_before = answer(ref);
  struct Case {
    const char *name;
    std::vector<std::pair<int, std::string>> sends;  // ms to wait, then bytes
    std::string answers;                              // all that comes back
  } cases[] = {
      {"next request at once", {{0, request(q)}}, want},
      {"a '.' at once, then the request", {{0, "."}, {0, request(q)}}, want},
      {"two requests in one send", {{0, one + request(q)}}, want_one + want},
      {"half a request at once, the rest 50 ms later", {{0, request(q).substr(0, 9)}, {50, request(q).substr(9)}},
       want},
      {"the request 50 ms later", {{50, request(q)}}, want},
  };
  for (const Case &c : cases) {
    int s = login_socket(port_);
    ASSERT_GE(s, 0) << c.name;
    for (int round = 0; round < 20; round++) {
      ASSERT_EQ(send(s, one.data(), one.size(), MSG_NOSIGNAL), (ssize_t)one.size()) << c.name;
      ASSERT_EQ(read_n(s, want_one.size(), 20000), want_one) << c.name;
      for (const auto &[ms, bytes] : c.sends) {
        if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()) << c.name;
      }
      ASSERT_EQ(read_n(s, c.answers.size(), 20000), c.answers) << c.name << ", round " << round;
    }
    close(s);
  }
  // Sessions that close right after an answer are gone from the list.
  for (int i = 0; i < 10; i++) {
    int s = login_socket(port_);
    ASSERT_GE(s, 0);
    r = request("SELECT 1 FROM DUAL");
    ASSERT_EQ(send(s, r.data(), r.size(), MSG_NOSIGNAL), (ssize_t)r.size());
    ASSERT_FALSE(answer(s).empty());
    close(s);
  }
  std::string sessions;
  for (int64_t end = now_ms() + test_ms(10000); now_ms() < end;) {
    r = request(count_sql);
    ASSERT_EQ(send(ref, r.data(), r.size(), MSG_NOSIGNAL), (ssize_t)r.size());
    sessions = answer(ref);
    if (sessions == sessions_before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(sessions, sessions_before) << "closed sessions stayed in the list";
  close(ref);
}

// A request's socket is watched only from a few milliseconds after the
// request started, and a request the worker waiting for it took starts so
// too: a long request is still stopped by the client's '.' and by a closed
// connection, whether the receive thread handed it to a worker (the
// session's first request) or the worker of the last answer took it (a
// request sent right after one). The '.' goes in the same send as the frame
// (it then comes in the frame's own read and waits in the input buffer), at
// once after it, or 300 ms later.
TEST_F(NetServer, LongRequestsAreStoppedWhicheverWayTheyStarted) {
  boot();
  const std::string one = request("SELECT 1 FROM DUAL");
  const std::string count_sql = request("SELECT COUNT(*) FROM SYS_SESSIONS");
  // 10^9 rows to join and one row at the end: nothing reads or writes the
  // socket meanwhile but the receive thread.
  const std::string rows = "(SELECT LEVEL x FROM DUAL CONNECT BY LEVEL <= 1000)";
  const std::string runaway =
      request("SELECT COUNT(*) FROM " + rows + " a, " + rows + " b, " + rows + " c WHERE a.x + b.x <> c.x - 9");
  int ref = login_socket(port_);
  ASSERT_GE(ref, 0);
  ASSERT_EQ(send(ref, count_sql.data(), count_sql.size(), MSG_NOSIGNAL), (ssize_t)count_sql.size());
  const std::string sessions_before = answer(ref);
  ASSERT_FALSE(sessions_before.empty());
  struct Case {
    const char *name;
    bool after_answers;  // sent right after short requests' answers
    // When the '.' goes; -1: the socket closes instead; -2: the '.' goes in
    // the request's own send.
    int cancel_ms;
  } cases[] = {
      {"first request, '.' with the frame", false, -2},
      {"first request, '.' at once", false, 0},
      {"first request, '.' after 300 ms", false, 300},
      {"first request, closed after 300 ms", false, -1},
      {"after answers, '.' with the frame", true, -2},
      {"after answers, '.' at once", true, 0},
      {"after answers, '.' after 300 ms", true, 300},
      {"after answers, closed after 300 ms", true, -1},
  };
  const std::string runaway_dot = runaway + ".";
  for (const Case &c : cases) {
    int s = login_socket(port_);
    ASSERT_GE(s, 0) << c.name;
    if (c.after_answers) {
      for (int i = 0; i < 5; i++) {
        ASSERT_EQ(send(s, one.data(), one.size(), MSG_NOSIGNAL), (ssize_t)one.size()) << c.name;
        ASSERT_FALSE(answer(s).empty()) << c.name;
      }
    }
    const std::string &sent = c.cancel_ms == -2 ? runaway_dot : runaway;
    ASSERT_EQ(send(s, sent.data(), sent.size(), MSG_NOSIGNAL), (ssize_t)sent.size()) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_ms > 0 ? c.cancel_ms : c.cancel_ms == -1 ? 300 : 0));
    const int64_t t0 = now_ms();
    if (c.cancel_ms != -1) {
      if (c.cancel_ms >= 0) {
        ASSERT_EQ(send(s, ".", 1, MSG_NOSIGNAL), 1) << c.name;
      }
      const std::string got = answer(s, test_ms(3000));
      ASSERT_FALSE(got.empty()) << c.name << ": the request was not stopped";
      // The column header, then the error the stop gives.
      EXPECT_NE(got.find("[E"), std::string::npos) << c.name << ": the request ended otherwise";
      // The session goes on.
      ASSERT_EQ(send(s, one.data(), one.size(), MSG_NOSIGNAL), (ssize_t)one.size()) << c.name;
      EXPECT_EQ(answer(s).substr(0, 1), "A") << c.name;
      close(s);
    } else {
      close(s);
    }
    // Once its request stopped, the session is gone (a closed one at once,
    // the others after their close).
    std::string sessions;
    while (now_ms() - t0 < test_ms(5000)) {
      ASSERT_EQ(send(ref, count_sql.data(), count_sql.size(), MSG_NOSIGNAL), (ssize_t)count_sql.size());
      sessions = answer(ref);
      if (sessions == sessions_before) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sessions, sessions_before) << c.name << ": the session's request was not stopped";
  }
  close(ref);
}

TEST_F(NetServer, StalledSendersHoldNoWorker) {
  boot();
  Sockets ss;
  for (int i = 0; i < 60; i++) {
    ss.fds.push_back(login_socket(port_));
    ASSERT_GE(ss.fds.back(), 0);
    ASSERT_EQ(send(ss.fds.back(), "?\0\0", 3, MSG_NOSIGNAL), 3);
  }
  int s = login_socket(port_);
  ASSERT_GE(s, 0);
  int64_t ms = timed_request(s, "select 1");
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  close(s);
}

// nio_timeout is in seconds: a request not received whole within it ends
// the session, and one whose pieces come within it is served.
TEST_F(NetServer, PartialRequestOutlivesNioTimeoutInSeconds) {
  boot(",nio_timeout=10");
  Sockets ss;
  int s = login_socket(port_);
  ASSERT_GE(s, 0);
  ss.fds.push_back(s);
  std::string r = request("select 1");
  ASSERT_EQ(send(s, r.data(), 6, MSG_NOSIGNAL), 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(send(s, r.data() + 6, r.size() - 6, MSG_NOSIGNAL), (ssize_t)(r.size() - 6));
  EXPECT_EQ(read_n(s, 1, test_ms(5000)).size(), 1u);  // answered
  int t = login_socket(port_);
  ASSERT_GE(t, 0);
  ss.fds.push_back(t);
  ASSERT_EQ(send(t, r.data(), 6, MSG_NOSIGNAL), 6);
  int64_t t0 = now_ms();
  EXPECT_TRUE(sees_eof(t, test_ms(40000)));
  EXPECT_GE(now_ms() - t0, 9000);  // 10 ms if it were milliseconds
}

TEST_F(NetServer, TricklingClientsDoNotHoldShutdown) {
  boot();
  Sockets ss;
  for (int i = 0; i < 10; i++) {
    ss.fds.push_back(login_socket(port_));
    ASSERT_GE(ss.fds.back(), 0);
  }
  // Each client sends a request header announcing a long text and then one
  // byte of it at a time, until the server goes.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int s : ss.fds) send(s, ("?" + be32s(100000)).data(), 5, MSG_NOSIGNAL);
    while (!stop) {
      for (int s : ss.fds) send(s, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int64_t t0 = now_ms();
  kill(pid_, SIGTERM);
  int st = wait_exit(pid_, 30000);
  int64_t took = now_ms() - t0;
  pid_ = -1;
  stop = true;
  trickle.join();
  EXPECT_GE(st, 0);  // ended by itself
  EXPECT_LT(took, 10000);
  EXPECT_NE(read_file(root_ + "/run.out").find("System terminated."), std::string::npos) << read_file(root_ + "/run.out");
}

TEST_F(NetServer, IdleSocketsNeitherDelayRefusalsNorOutliveTheLoginTimeout) {
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 1400) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  if (rl.rlim_cur < 1400) GTEST_SKIP() << "too few descriptors";
  boot(",login_timeout=10");
  Sockets ss;
  int64_t opened = now_ms();
  for (int i = 0; i < 1100; i++) ss.fds.push_back(connect_from(port_, "127.0.0.1", 20));
  // Past the limits a socket is refused at once with the usual answer.
  int s = connect_from(port_);
  ASSERT_GE(s, 0);
  int64_t t0 = now_ms();
  EXPECT_EQ(read_n(s, 22, 5000), std::string("F\0\0\0\x11", 5) + "Connect exceeding");
  EXPECT_LT(now_ms() - t0, 1000);
  close(s);
  // Once the login timeout has passed, the silent sockets are gone and a
  // login is answered at once.
  int64_t wait = opened + 11000 - now_ms();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  t0 = now_ms();
  s = login_socket(port_);
  EXPECT_GE(s, 0);
  EXPECT_LT(now_ms() - t0, 1000);
  if (s >= 0) close(s);
}

TEST_F(NetServer, LoginFieldsMustBeTextInTheirCharacterSet) {
  boot();
  const std::string illegal("F\0\0\0\x0DIllegal user.", 18);
  // Dropping the stray byte would give the right password, or SYSDBA.
  EXPECT_EQ(exchange(login_text("", "Secret#42\xc3pw"), "127.0.0.7"), illegal);
  EXPECT_EQ(exchange("LOGIN USER=SYS\xff" "DBA PASSWORD='" + std::string(kPassword) + "' DATABASE=SYSTEM", "127.0.0.8"),
            illegal);
  EXPECT_EQ(exchange(login_text(""), "127.0.0.9"), "K");
}

// A zero byte inside the login text is refused whole, wherever it stands: the
// tokenizer would end the value there (a password cut to its right prefix
// would pass, a user name cut to SYSDBA would log in as it). Zero bytes that
// only end the text are no part of it.
TEST_F(NetServer, LoginTextWithAZeroByteIsRefused) {
  boot();
  const std::string zero("F\0\0\0\x1DLogin text holds a zero byte.", 34);
  const std::string pw(kPassword);
  const std::string nul(1, '\0');
  const struct {
    std::string packet;
    const char *why;
  } refused[] = {
      {login_text("", pw + nul + "tail"), "inside the quoted password"},
      {"LOGIN USER=SYSDBA PASSWORD=" + pw + nul + "x DATABASE=SYSTEM", "after an unquoted password"},
      {"LOGIN USER=SYSDBA" + nul + "X PASSWORD='" + pw + "' DATABASE=SYSTEM", "inside the user name"},
      {"LOGIN USER='SYS" + nul + "DBA' PASSWORD='" + pw + "' DATABASE=SYSTEM", "inside a quoted user name"},
      {"LOGIN USER=SYSDBA PASSWORD='" + pw + "'" + nul + " DATABASE=SYSTEM", "between two pairs"},
  };
  for (const auto &c : refused) EXPECT_EQ(exchange(c.packet, "127.0.0.10"), zero) << c.why;
  EXPECT_EQ(exchange(login_text("") + nul + nul, "127.0.0.10"), "K") << "ending zero bytes";
}

// 10,000 logins: after the first 2,000 (caches and pools warm) the server's
// memory stays flat; a few hundred bytes kept per login would show as more
// than a megabyte. Each login ends with a half-close and waits for the
// server to close its end, which it does after giving back the session's
// memory: otherwise on a busy machine sessions still being torn down pile up
// and the resident size grows by the pages they touch, though nothing is
// kept.
TEST_F(NetServer, LoginsKeepNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed blocks back, so the resident size
  // says nothing about what the server keeps; its leak check covers this.
  GTEST_SKIP() << "resident-size check only without the address sanitizer";
#endif
  boot();
  std::string lt = login_text("VERSION=303");
  auto logins = [&](int n) {
    for (int i = 0; i < n; i++) {
      int s = connect_from(port_, "127.0.0.1", 20);
      ASSERT_GE(s, 0);
      send(s, lt.data(), lt.size(), MSG_NOSIGNAL);
      ASSERT_EQ(read_n(s, 6, 20000), std::string("N\0\0\0\0K", 6)) << i;
      shutdown(s, SHUT_WR);
      ASSERT_TRUE(sees_eof(s, 20000)) << i;
      close(s);
    }
  };
  logins(2000);
  long warm = rss_kb(pid_);
  logins(8000);
  EXPECT_LT(rss_kb(pid_) - warm, 512) << "KiB after 8,000 more logins";
}

// The sweep runs every second here (ZEPT_DBC_SWEEP_SECS) instead of every
// 30: a socket without a login is closed once login_timeout has passed, and
// not before.
TEST_F(NetServer, SocketThatNeverLogsInIsSwept) {
  setenv("ZEPT_DBC_SWEEP_SECS", "1", 1);
  boot(",login_timeout=10");
  unsetenv("ZEPT_DBC_SWEEP_SECS");
  auto t0 = std::chrono::steady_clock::now();
  int s = connect_from(port_);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(sees_eof(s, test_ms(30000)));
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(secs, 9) << "swept before the login time-out";
  close(s);
}

}  // namespace net_server_test
