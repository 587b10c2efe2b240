// The server program over real sockets: a TLS login end to end (the "~tls~"
// probe, a stock TLS handshake against certificate files made with the
// openssl command, then the login over the channel), error texts sent in
// the character set the login named, and the client's cancel between result
// batches over the channel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/crypto.h"
#include "frame/memctx.h"

#include "../frame/test_startup_util.h"
#include "net_sock_util.h"

namespace {

int64_t ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An error reply: 'E', a 4-byte big-endian length, the text and its end
// byte. The text, or "" when the reply is something else.
std::string recv_error(int s) {
  std::string head = read_n(s, 5, 10000);
  if (head.size() != 5 || head[0] != 'E') return "";
  uint32_t len = 0;
  for (int i = 1; i < 5; i++) len = len << 8 | (uint8_t)head[i];
  if (len == 0 || len > 65536) return "";
  std::string body = read_n(s, len, 10000);
  if (body.size() != len) return "";
  body.pop_back();
  return body;
}

std::string request(const std::string &sql) {
  std::string r("?");
  for (int sh = 24; sh >= 0; sh -= 8) r.push_back((char)(uint8_t)(sql.size() >> sh));
  r += sql;
  r.push_back('\0');
  r.append(4, '\0');
  return r;
}

std::string login_as(const std::string &charset) {
  std::string t = std::string("LOGIN USER=SYSDBA PASSWORD='") + kPassword + "' DATABASE=SYSTEM VERSION=303";
  if (!charset.empty()) t += " CHAR_SET=" + charset;
  return t;
}

class NetTls : public ServerInstall {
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
  void boot(const std::string &extra = "") {
    port_ = free_port();
    setenv("ZEPT_INIT_PASSWORD", kPassword, 1);
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                      std::to_string(port_) + kSmallDbIni + extra;
    pid_ = start({"--child", ini});
    unsetenv("ZEPT_INIT_PASSWORD");
    ASSERT_TRUE(wait_for_text(root_ + "/run.out", "Listening at port")) << read_file(root_ + "/run.err");
  }
  // A self-signed server certificate and its key where the server reads
  // them: BIN/tls under its work directory (the parent of its program's).
  void make_server_cert() {
    std::string dir = root_ + "/BIN/tls";
    ASSERT_EQ(mkdir((root_ + "/BIN").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zp-net-test -keyout '" + dir +
                      "/database.key' -out '" + dir + "/database.crt' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(NetTls, ProbeHandshakeAndLoginOverTls) {
  make_server_cert();
  boot();
  // The client side of the channel comes from the same crypto library the
  // server loads, through the provider's SSL slots.
  init_mem_mgr();
  load_dl_func();
  load_crypto_ssl();
  ASSERT_NE(zp_ssl.ssl_connect, nullptr) << "no SSL library to act as the client";
  zp_ssl.ssl_init();
  void *cctx = zp_ssl.ssl_ctx_new(zp_ssl.ssl_method_get_tls_client());
  ASSERT_NE(cctx, nullptr);

  int s = connect_from(port_, "127.0.0.1", 10);
  ASSERT_GE(s, 0);
  ASSERT_EQ(send(s, "~tls~", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(read_n(s, 1, 10000), "K");
  void *ssl = zp_ssl.ssl_new(cctx);
  ASSERT_NE(ssl, nullptr);
  ASSERT_EQ(zp_ssl.ssl_set_fd(ssl, s), 0);
  ASSERT_EQ(zp_ssl.ssl_connect(ssl), 0) << read_file(root_ + "/ZPLOG/EVENT.LOG");
  EXPECT_NE(zp_ssl.get_current_cipher_name(ssl), nullptr);

  std::string lt = login_as("UTF8");
  EXPECT_EQ(zp_ssl.ssl_write(ssl, lt.data(), lt.size()), (int64_t)lt.size());
  std::string reply;
  char buf[64];
  while (reply.size() < 6) {
    int64_t n = zp_ssl.ssl_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, (size_t)n);
  }
  EXPECT_EQ(reply, std::string("N\0\0\0\0K", 6));

  // The logged-in session answers a request over the channel too.
  std::string rq = request("SELECT 1 1");
  EXPECT_EQ(zp_ssl.ssl_write(ssl, rq.data(), rq.size()), (int64_t)rq.size());
  int64_t n = zp_ssl.ssl_read(ssl, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf[0], 'E');

  zp_ssl.ssl_free(ssl);
  close(s);
  zp_ssl.ssl_ctx_free(cctx);
  unload_dl_func();
}

// Error texts leave the server in the session's character set: the one the
// login named, else def_charset (GBK unless zept.ini says otherwise).
TEST_F(NetTls, ErrorTextFollowsLoginCharset) {
  boot();
  const std::string utf8_text = "语法错误";
  const std::string gbk_text = "\xD3\xEF\xB7\xA8\xB4\xED\xCE\xF3";
  struct {
    const char *charset;
    const std::string *want;
    const std::string *not_want;
  } cases[] = {{"UTF8", &utf8_text, &gbk_text}, {"", &gbk_text, &utf8_text}, {"GBK", &gbk_text, &utf8_text}};
  for (auto &c : cases) {
    int s = connect_from(port_, "127.0.0.1", 10);
    ASSERT_GE(s, 0);
    std::string lt = login_as(c.charset);
    send(s, lt.data(), lt.size(), MSG_NOSIGNAL);
    ASSERT_EQ(read_n(s, 6, 10000), std::string("N\0\0\0\0K", 6)) << c.charset;
    std::string rq = request("SELECT 1 1");
    send(s, rq.data(), rq.size(), MSG_NOSIGNAL);
    std::string err = recv_error(s);
    EXPECT_NE(err.find(*c.want), std::string::npos) << c.charset << ": " << err;
    EXPECT_EQ(err.find(*c.not_want), std::string::npos) << c.charset;
    close(s);
  }
}

// Probes that never start their handshake take at most a bounded number of
// handshake threads; the probes past the bound are refused, and a plain
// login is still served.
TEST_F(NetTls, IdleProbesPastTheBoundAreRefused) {
  make_server_cert();
  boot();
  std::vector<int> probes;
  int go = 0, refused = 0;
  const std::string refusal = std::string("F\0\0\0\x11", 5) + "Connect exceeding";
  for (int i = 0; i < 48; i++) {
    int s = connect_from(port_, "127.0.0.1", 10);
    ASSERT_GE(s, 0);
    probes.push_back(s);
    ASSERT_EQ(send(s, "~tls~", 5, MSG_NOSIGNAL), 5);
    std::string r = read_n(s, 1, 10000);
    if (r == "K") go++;
    if (r == "F" && read_n(s, 21, 10000) == refusal.substr(1)) refused++;
  }
  EXPECT_LE(go, 32);
  EXPECT_EQ(go + refused, 48);
  int s = connect_from(port_, "127.0.0.1", 10);
  ASSERT_GE(s, 0);
  std::string lt = "LOGIN USER=SYSDBA PASSWORD='" + std::string(kPassword) + "' DATABASE=SYSTEM";
  send(s, lt.data(), lt.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_n(s, 1, 10000), "K");
  close(s);
  for (int p : probes) close(p);
}

// A TLS client of the server under test, through the provider's SSL slots.
struct TlsClient {
  void *ssl = nullptr;
  int sock = -1;
  ~TlsClient() { drop(); }
  void drop() {
    if (ssl) zp_ssl.ssl_free(ssl);
    if (sock >= 0) close(sock);
    ssl = nullptr;
    sock = -1;
  }
  // Probe, handshake and login; false at the first step that fails.
  bool open(void *cctx, int port) {
    sock = connect_from(port, "127.0.0.1", 10);
    if (sock < 0 || send(sock, "~tls~", 5, MSG_NOSIGNAL) != 5 || read_n(sock, 1, 10000) != "K") return false;
    ssl = zp_ssl.ssl_new(cctx);
    if (!ssl || zp_ssl.ssl_set_fd(ssl, sock) != 0 || zp_ssl.ssl_connect(ssl) != 0) return false;
    std::string lt = login_as("UTF8");
    if (zp_ssl.ssl_write(ssl, lt.data(), lt.size()) != (int64_t)lt.size()) return false;
    return read(6) == std::string("N\0\0\0\0K", 6);
  }
  // Reads n plain bytes (fewer when the channel ends or times out).
  std::string read(size_t n) {
    std::string out;
    char b[256];
    while (out.size() < n) {
      int64_t r = zp_ssl.ssl_read(ssl, b, std::min(sizeof b, n - out.size()));
      if (r <= 0) break;
      out.append(b, (size_t)r);
    }
    return out;
  }
  // One error reply's text, or "" when something else comes.
  std::string read_error() {
    std::string head = read(5);
    if (head.size() != 5 || head[0] != 'E') return "";
    uint32_t len = 0;
    for (int i = 1; i < 5; i++) len = len << 8 | (uint8_t)head[i];
    return len > 0 && len <= 65536 ? read(len) : "";
  }
  // The bytes the channel puts on the wire for a write, captured through a
  // socket pair instead of the server connection.
  std::string sealed(const std::string &plain) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) return "";
    std::string wire;
    if (zp_ssl.ssl_set_fd(ssl, sp[0]) == 0 && zp_ssl.ssl_write(ssl, plain.data(), plain.size()) == (int64_t)plain.size()) {
      char b[4096];
      pollfd p{sp[1], POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        ssize_t r = recv(sp[1], b, sizeof b, 0);
        if (r <= 0) break;
        wire.append(b, (size_t)r);
      }
    }
    if (zp_ssl.ssl_set_fd(ssl, sock) != 0) wire.clear();
    close(sp[0]);
    close(sp[1]);
    return wire;
  }
};

// A TLS client that sends part of a record and stalls holds up neither its
// receive thread (the only one) nor the sessions it serves: another TLS
// session logs in and is answered, and so is a plain one. The stalled
// session goes on once the rest of its record comes; stalled again and then
// closed, it leaves the server stopping in order.
TEST_F(NetTls, StalledPartialRecordBlocksNoOtherSession) {
  make_server_cert();
  boot(",tcp_thd_num=1");
  init_mem_mgr();
  load_dl_func();
  load_crypto_ssl();
  ASSERT_NE(zp_ssl.ssl_connect, nullptr) << "no SSL library to act as the client";
  zp_ssl.ssl_init();
  void *cctx = zp_ssl.ssl_ctx_new(zp_ssl.ssl_method_get_tls_client());
  ASSERT_NE(cctx, nullptr);
  {
    TlsClient stalled, other;
    ASSERT_TRUE(stalled.open(cctx, port_)) << read_file(root_ + "/ZPLOG/EVENT.LOG");
    // Two requests in one record: the second is read from the bytes the
    // first left over, not from the socket.
    std::string rq = request("SELECT 1 1");
    std::string wire = stalled.sealed(rq + rq);
    ASSERT_GT(wire.size(), 16u);
    ASSERT_EQ(wire[0], '\x17');  // one application-data record
    // The record header and three bytes of its body, then nothing.
    ASSERT_EQ(send(stalled.sock, wire.data(), 8, MSG_NOSIGNAL), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(300)));

    ASSERT_TRUE(other.open(cctx, port_));
    int64_t t0 = ms_now();
    ASSERT_EQ(zp_ssl.ssl_write(other.ssl, rq.data(), rq.size()), (int64_t)rq.size());
    EXPECT_NE(other.read_error(), "");
    EXPECT_LT(ms_now() - t0, test_ms(1000));

    int p = connect_from(port_, "127.0.0.1", 10);
    ASSERT_GE(p, 0);
    std::string lt = login_as("UTF8");
    t0 = ms_now();
    send(p, lt.data(), lt.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_n(p, 6, 10000), std::string("N\0\0\0\0K", 6));
    send(p, rq.data(), rq.size(), MSG_NOSIGNAL);
    EXPECT_NE(recv_error(p), "");
    EXPECT_LT(ms_now() - t0, test_ms(1000));
    close(p);

    // The rest of the record: both requests are answered.
    ASSERT_EQ(send(stalled.sock, wire.data() + 8, wire.size() - 8, MSG_NOSIGNAL), (ssize_t)(wire.size() - 8));
    for (int k = 0; k < 2; k++) {
      EXPECT_NE(stalled.read_error(), "") << k;
      EXPECT_EQ(stalled.read(1), "K") << k;  // the end of the reply
    }

    // Stalled again, then gone; the server still stops in order.
    std::string part = stalled.sealed(rq);
    ASSERT_EQ(send(stalled.sock, part.data(), 8, MSG_NOSIGNAL), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(200)));
    stalled.drop();
  }
  zp_ssl.ssl_ctx_free(cctx);
  unload_dl_func();
  int64_t t0 = ms_now();
  kill(pid_, SIGTERM);
  int st = wait_exit(pid_, 30000);
  pid_ = -1;
  EXPECT_GE(st, 0);
  EXPECT_LT(ms_now() - t0, test_ms(10000));
  EXPECT_NE(read_file(root_ + "/run.out").find("System terminated."), std::string::npos);
}

// The client's '.' between result batches reaches a TLS session: the reply
// writer reads it through the channel after its first 200 rows and ends the
// stream there, and the session answers its next request in full. (A '.'
// sent while a request computes is watched for by the receive thread on
// plain sockets only: it cannot read the channel while the request writes
// to it.)
TEST_F(NetTls, CancelByteBetweenBatchesReachesTlsSessions) {
  make_server_cert();
  boot();
  init_mem_mgr();
  load_dl_func();
  load_crypto_ssl();
  ASSERT_NE(zp_ssl.ssl_connect, nullptr) << "no SSL library to act as the client";
  zp_ssl.ssl_init();
  void *cctx = zp_ssl.ssl_ctx_new(zp_ssl.ssl_method_get_tls_client());
  ASSERT_NE(cctx, nullptr);
  int s = connect_from(port_, "127.0.0.1", 10);
  ASSERT_GE(s, 0);
  ASSERT_EQ(send(s, "~tls~", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(read_n(s, 1, 10000), "K");
  void *ssl = zp_ssl.ssl_new(cctx);
  ASSERT_NE(ssl, nullptr);
  ASSERT_EQ(zp_ssl.ssl_set_fd(ssl, s), 0);
  ASSERT_EQ(zp_ssl.ssl_connect(ssl), 0) << read_file(root_ + "/ZPLOG/EVENT.LOG");
  // Every reply byte until the channel stays quiet.
  std::vector<char> buf(65536);
  auto replies = [&](const std::string &bytes) {
    EXPECT_EQ(zp_ssl.ssl_write(ssl, bytes.data(), bytes.size()), (int64_t)bytes.size());
    std::string got;
    for (;;) {
      pollfd p{s, POLLIN, 0};
      if (zp_ssl_pending(ssl) <= 0 && poll(&p, 1, got.empty() ? test_ms(15000) : test_ms(1000)) <= 0) break;
      int64_t n = zp_ssl.ssl_read(ssl, buf.data(), buf.size());
      if (n <= 0) break;
      got.append(buf.data(), (size_t)n);
    }
    return got;
  };
  EXPECT_EQ(replies(login_as("UTF8")), std::string("N\0\0\0\0K", 6));
  const std::string rows = request("SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000");
  const std::string full = replies(rows);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full[0], 'A');
  EXPECT_EQ(full.back(), 'K');
  const std::string cut = replies(rows + ".");
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.back(), 'K');
  // 200 rows of 1000, give or take the header and the end.
  EXPECT_LT(cut.size() * 3, full.size()) << "the stream was not cut at the first batch";
  EXPECT_EQ(replies(rows), full) << "the session is out of step after the cancel";
  zp_ssl.ssl_free(ssl);
  close(s);
  zp_ssl.ssl_ctx_free(cctx);
  unload_dl_func();
}

}  // namespace
