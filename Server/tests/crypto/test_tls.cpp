// The TLS server context built from certificate files made at test time
// with the openssl command, its start-up events, handshakes from a stock
// client and from the SSL slots' own client side, mutual authentication
// with revocation lists, and the TLCP skip under OpenSSL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/crypto.h"
#include "crypto/tls_env.h"
#include "crypto_test_util.h"
#include "frame/sysvars.h"

namespace {

int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>>openssl.err").c_str()); }

class TlsEnv : public CryptoWorkDir {
 protected:
  void SetUp() override {
    CryptoWorkDir::SetUp();
    // As in the server: a peer that hangs up must not kill the process.
    signal(SIGPIPE, SIG_IGN);
    saved_mtls_ = mtls_enable;
    testing::internal::CaptureStdout();
    load_dl_func();
    load_crypto_alg();
    load_crypto_ssl();
    init_ossl_provider();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(mkdir("BIN", 0700), 0);
    ASSERT_EQ(mkdir("BIN/tls", 0700), 0);
  }
  void TearDown() override {
    free_tls_env();
    free_tlcp_env();
    unload_dl_func();
    mtls_enable = saved_mtls_;
    CryptoWorkDir::TearDown();
  }
  // A CA, a server certificate and two client certificates signed by it,
  // and an openssl ca set-up able to revoke and to write CRLs.
  void make_pki() {
    const std::string key = " -newkey rsa:2048 -nodes -days 2";
    ASSERT_EQ(sh("openssl req -x509" + key + " -keyout ca.key -out ca.crt -subj /CN=zp-test-ca"), 0);
    for (const char *who : {"server", "client", "revoked"}) {
      std::string w = who;
      ASSERT_EQ(sh("openssl req" + key + " -keyout " + w + ".key -out " + w + ".csr -subj /CN=" + w), 0);
      ASSERT_EQ(sh("openssl x509 -req -in " + w + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out " + w +
                   ".crt"),
                0);
    }
    std::FILE *f = std::fopen("ca.cnf", "w");
    std::fputs("[ca]\ndefault_ca = cad\n[cad]\ndatabase = index.txt\ncrlnumber = crlnumber\n"
               "default_md = sha256\ndefault_crl_days = 2\n",
               f);
    std::fclose(f);
    f = std::fopen("crlnumber", "w");
    std::fputs("01\n", f);
    std::fclose(f);
    ASSERT_EQ(sh("touch index.txt"), 0);
    ASSERT_EQ(sh("cp ca.crt BIN/tls/cacert.pem && cp server.crt BIN/tls/database.crt && "
                 "cp server.key BIN/tls/database.key"),
              0);
  }
  void write_crl(bool revoke) {
    if (revoke) {
      ASSERT_EQ(sh("openssl ca -config ca.cnf -keyfile ca.key -cert ca.crt -revoke revoked.crt"), 0);
    }
    ASSERT_EQ(sh("openssl ca -config ca.cnf -keyfile ca.key -cert ca.crt -gencrl -out BIN/tls/crl.pem"), 0)
        << read_file("openssl.err");
  }
  bool saved_mtls_ = false;
};

// Runs a server handshake on one end of a socket pair and a client
// handshake with the given client files on the other; true when both
// completed and a message crossed.
bool handshake_pair(void *server_ctx, const char *client_crt, const char *client_key) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  timeval tv{10, 0};
  for (int fd : sv) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int server_rc = -1;
  std::string got;
  std::thread server([&] {
    void *ssl = zp_ssl.ssl_new(server_ctx);
    zp_ssl.ssl_set_fd(ssl, sv[0]);
    server_rc = zp_ssl.ssl_accept(ssl);
    if (server_rc == 0) {
      char buf[64];
      int64_t n = zp_ssl.ssl_read(ssl, buf, sizeof buf);
      if (n > 0) got.assign(buf, (size_t)n);
    }
    zp_ssl.ssl_free(ssl);
    close(sv[0]);
  });
  void *cctx = zp_ssl.ssl_ctx_new(zp_ssl.ssl_method_get_tls_client());
  if (client_crt) {
    EXPECT_EQ(zp_ssl.ssl_ctx_use_crt_pem_file(cctx, client_crt), 0);
    EXPECT_EQ(zp_ssl.ssl_ctx_use_key_pem_file(cctx, client_key), 0);
  }
  void *cssl = zp_ssl.ssl_new(cctx);
  zp_ssl.ssl_set_fd(cssl, sv[1]);
  int client_rc = zp_ssl.ssl_connect(cssl);
  if (client_rc == 0) zp_ssl.ssl_write(cssl, "ping", 4);
  // Under TLS 1.3 a refused client certificate shows on the first read.
  char buf[8];
  if (client_rc == 0) zp_ssl.ssl_read(cssl, buf, sizeof buf);
  zp_ssl.ssl_free(cssl);
  close(sv[1]);
  server.join();
  zp_ssl.ssl_ctx_free(cctx);
  return server_rc == 0 && client_rc == 0 && got == "ping";
}

// Files present except the revocation list: one event for it, none for
// the check, the context is made, and TLCP is skipped under OpenSSL.
TEST_F(TlsEnv, BuildsContextAndSkipsTlcp) {
  make_pki();
  mtls_enable = false;
  init_tls_env();
  init_tlcp_env();
  ASSERT_NE(tls_ctx, nullptr);
  EXPECT_EQ(tlcp_ctx, nullptr);
  std::string ev = events();
  EXPECT_EQ(count_of(ev, "Load SSL/TLS protocol CA certificate revocation list chain file(BIN/tls/crl.pem) failed"),
            1)
      << ev;
  EXPECT_EQ(count_of(ev, "revocation list"), 1);
  EXPECT_EQ(count_of(ev, "Init TLCP protocol context skipped"), 1);
  EXPECT_EQ(count_of(ev, "SSL/TLS"), 1) << "no other TLS event";
  EXPECT_TRUE(handshake_pair(tls_ctx, nullptr, nullptr));
}

TEST_F(TlsEnv, MissingServerFilesGiveEventsAndAContext) {
  mtls_enable = false;
  init_tls_env();
  ASSERT_NE(tls_ctx, nullptr);
  std::string ev = events();
  EXPECT_NE(ev.find("Load SSL/TLS protocol CA certificate chian file(BIN/tls/cacert.pem) failed"), std::string::npos);
  EXPECT_NE(ev.find("Load SSL/TLS protocol database certificate file(BIN/tls/database.crt) failed"), std::string::npos);
  EXPECT_NE(ev.find("Load SSL/TLS protocol database key file(BIN/tls/database.key) failed"), std::string::npos);
  EXPECT_FALSE(handshake_pair(tls_ctx, nullptr, nullptr));
}

// A stock client (the openssl command) completes a handshake against the
// context, verifying the server against the test CA.
TEST_F(TlsEnv, StockClientHandshake) {
  make_pki();
  init_tls_env();
  ASSERT_NE(tls_ctx, nullptr);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  socklen_t alen = sizeof addr;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &alen), 0);
  std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                    " -CAfile ca.crt -verify_return_error -quiet </dev/null 2>/dev/null";
  ProcGuard guard;
  int client_out = -1;
  pid_t client = spawn_sh(guard, cmd, &client_out);
  ASSERT_GT(client, 0);
  pollfd p{ls, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, test_ms(20000)), 1);
  int fd = accept(ls, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  void *ssl = zp_ssl.ssl_new(tls_ctx);
  ASSERT_EQ(zp_ssl.ssl_set_fd(ssl, fd), 0);
  EXPECT_EQ(zp_ssl.ssl_accept(ssl), 0);
  const char *cipher = zp_ssl.get_current_cipher_name(ssl);
  ASSERT_NE(cipher, nullptr);
  EXPECT_GT(std::strlen(cipher), 0u);
  EXPECT_EQ(zp_ssl.ssl_write(ssl, "hello zept\n", 11), 11);
  zp_ssl.ssl_free(ssl);
  close(fd);
  close(ls);
  std::string out = read_fd_to_end(client_out);
  wait_child(client, 20000);
  guard.forget(client);
  EXPECT_NE(out.find("hello zept"), std::string::npos) << out;
}

// Mutual authentication: a client certificate is required, revoked ones
// are refused through the revocation list.
TEST_F(TlsEnv, MutualTlsWithRevocationList) {
  make_pki();
  mtls_enable = true;
  write_crl(false);
  init_tls_env();
  ASSERT_NE(tls_ctx, nullptr) << events();
  EXPECT_EQ(events().find("SSL/TLS"), std::string::npos) << events();
  EXPECT_TRUE(handshake_pair(tls_ctx, "revoked.crt", "revoked.key")) << "not yet revoked";
  EXPECT_FALSE(handshake_pair(tls_ctx, nullptr, nullptr)) << "a client without certificate";
  free_tls_env();
  write_crl(true);
  init_tls_env();
  ASSERT_NE(tls_ctx, nullptr) << events();
  EXPECT_TRUE(handshake_pair(tls_ctx, "client.crt", "client.key"));
  EXPECT_FALSE(handshake_pair(tls_ctx, "revoked.crt", "revoked.key")) << "a revoked client";
}

// With mutual authentication on, a revocation list that does not load
// leaves no context (fail closed), with the events that say why.
TEST_F(TlsEnv, MutualTlsFailsClosedWithoutRevocationList) {
  make_pki();
  mtls_enable = true;
  init_tls_env();
  EXPECT_EQ(tls_ctx, nullptr);
  std::string ev = events();
  EXPECT_NE(ev.find("Load SSL/TLS protocol CA certificate revocation list chain file(BIN/tls/crl.pem) failed"),
            std::string::npos);
  EXPECT_NE(ev.find("Init SSL/TLS protocol context failed"), std::string::npos) << ev;
  // A damaged list is refused the same way.
  free_tls_env();
  ASSERT_EQ(sh("echo not-a-crl > BIN/tls/crl.pem"), 0);
  init_tls_env();
  EXPECT_EQ(tls_ctx, nullptr);
}

}  // namespace
