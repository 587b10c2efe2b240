// The server program over real sockets: a TLS login end to end (the "~tls~"
// probe, a stock TLS handshake against certificate files made with the
// openssl command, then the login over the channel) and error texts sent in
// the character set the login named.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/crypto.h"
#include "frame/memctx.h"

#include "../frame/test_startup_util.h"
#include "net_sock_util.h"

namespace {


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
  void boot() {
    port_ = free_port();
    setenv("ZEPT_INIT_PASSWORD", kPassword, 1);
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                      std::to_string(port_) + kSmallDbIni;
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

}  // namespace
