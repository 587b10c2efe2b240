// The connection layer's pieces in process: trust rules, the login text
// parser, SET and SHOW of session settings, the forbidden-address cache and
// the TCP send buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "charset/charset.h"
#include "server/boot.h"
#include "crypto/turing.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/frame_in.h"
#include "net/login.h"
#include "net/session.h"
#include "net/sessvar.h"
#include "net/trust.h"
#include "txn/transctl.h"
#include "zp_test_util.h"

namespace {

uint32_t ip(const char *s) {
  unsigned a, b, c, d;
  std::sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

// The 16-byte peer form of an address text, through the accepted-socket
// path: IPv4 text as an AF_INET peer, IPv6 text as an AF_INET6 one.
struct Addr {
  uint8_t b[NET_ADDR_LEN];
  const uint8_t *data() const { return b; }
};
sockaddr_storage sock_of(const char *s) {
  sockaddr_storage ss{};
  if (std::strchr(s, ':')) {
    auto &a6 = reinterpret_cast<sockaddr_in6 &>(ss);
    a6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, s, &a6.sin6_addr), 1) << s;
  } else {
    auto &a4 = reinterpret_cast<sockaddr_in &>(ss);
    a4.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, s, &a4.sin_addr), 1) << s;
  }
  return ss;
}
Addr addr(const char *s) {
  Addr a;
  net_peer_addr(sock_of(s), a.b);
  return a;
}

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TrustFile : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char t[] = "/tmp/zp_trust_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    path_ = dir_ + "/trust.ini";
  }
  void TearDown() override {
    clear_trust_rules();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!std::system(cmd.c_str());
  }
  int load(const std::string &text) {
    std::ofstream(path_, std::ios::binary) << text;
    return load_trust_file(path_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(TrustFile, MissingFileGetsTheDefaultBytesAndRule) {
  ASSERT_EQ(load_trust_file(path_.c_str()), 0);
  EXPECT_EQ(slurp(path_),
            "#Trusted db user ip setup:\r\n"
            "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
            "  trust everydb everyone from anywhere\r\n");
  EXPECT_EQ(check_trust("DB1", "U1", ip("10.1.2.3")), 1);
  EXPECT_EQ(check_trust("DB1", "U1", 0), 1);  // IPv6 peers match "anywhere"
}

TEST_F(TrustFile, RulesMatchInOrderUntrustFirst) {
  ASSERT_EQ(load("# c\r\n\r\n trust everydb everyone from anywhere\r\n"
                 " untrust db1 everyone from 10.0.0.1 to 10.0.0.9\r\n"
                 " trust u2 from 192.168.0.1\r\n"),
            0);
  EXPECT_EQ(check_trust("db1", "u1", ip("10.0.0.5")), 0);
  EXPECT_EQ(check_trust("DB1", "u1", ip("10.0.0.10")), 1);
  EXPECT_EQ(check_trust("db2", "u1", ip("10.0.0.5")), 1);
}

TEST_F(TrustFile, EmptyFileTrustsOnlyTheLocalAdministrator) {
  ASSERT_EQ(load("# nothing\r\n"), 0);
  EXPECT_EQ(check_trust("SYSTEM", "SYSDBA", ip("127.0.0.1")), 1);
  EXPECT_EQ(check_trust("system", "sysdba", ip("127.0.0.1")), 1);
  EXPECT_EQ(check_trust("SYSTEM", "SYSDBA", ip("127.0.0.2")), 0);
  EXPECT_EQ(check_trust("SYSTEM", "U1", ip("127.0.0.1")), 0);
  EXPECT_EQ(check_trust("SYSTEM", "SYSDBA", 0), 0);  // no IPv4 address: no bypass
}

TEST_F(TrustFile, RangeFromZeroIsARangeNotAnywhere) {
  ASSERT_EQ(load(" trust everydb everyone from 0.0.0.0 to 10.0.0.1\r\n"), 0);
  EXPECT_EQ(check_trust("d", "u", ip("10.0.0.1")), 1);
  EXPECT_EQ(check_trust("d", "u", ip("10.0.0.2")), 0);
  EXPECT_EQ(check_trust("d", "u", 0), 0);
}

TEST_F(TrustFile, MalformedLinesStopStartUp) {
  const char *bad[] = {
      " trust everydb everyone\r\n",                      // too few words
      " allow everydb everyone from anywhere\r\n",        // unknown keyword
      " trust everydb everyone from\r\n",                 // from without address
      " trust d u from 10.0.0.9 to 10.0.0.1\r\n",         // to below from
      " trust d u from 10.0.0.256\r\n",                   // part above 255
      " trust d u from 10.0.0\r\n",                       // three parts
      " trust u1 from 10.0.0.1 10.0.0.9\r\n",             // short form with a stray word
      " untrust u1 from 10.0.0.1\r\n",                    // untrust needs a database
      " trust d u from 10.0.0.1 till 10.0.0.9\r\n",       // not "to"
  };
  for (const char *line : bad) {
    EXPECT_EQ(load(std::string(" trust everydb everyone from anywhere\r\n") + line), 3) << line;
    EXPECT_EQ(check_trust("d", "u", ip("10.0.0.1")), 0) << "rules left after a failed load: " << line;
  }
}

TEST_F(TrustFile, AlterPolicyReplacesNarrowerRulesAndSaves) {
  ASSERT_EQ(load(" trust db1 u1 from 10.0.0.3\r\n"), 0);
  alter_conn_policy("10.0.0.1", "10.0.0.9", "u1", "db1", 1, 1, false);
  std::string saved = slurp(path_);
  EXPECT_EQ(saved,
            "#Trusted db user ip setup:\r\n"
            "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
            " trust db1 u1 from 10.0.0.1 to 10.0.0.9\r\n");
  alter_conn_policy("10.0.0.2", nullptr, "u1", "db1", 1, 1, false);  // covered: nothing changes
  EXPECT_EQ(slurp(path_), saved);
  alter_conn_policy("10.0.0.5", nullptr, "everyone", "db1", 1, 2, false);
  EXPECT_EQ(check_trust("db1", "u1", ip("10.0.0.5")), 0);
  EXPECT_EQ(check_trust("db1", "u1", ip("10.0.0.4")), 1);
  alter_conn_policy(nullptr, nullptr, nullptr, nullptr, 2, 2, true);
  EXPECT_EQ(check_trust("db1", "u1", ip("10.0.0.5")), 1);
  ASSERT_EQ(load_trust_file(path_.c_str()), 0);  // the saved file reads back
  EXPECT_EQ(check_trust("db1", "u1", ip("10.0.0.9")), 1);
}

TEST(ParseIpAddrs, Cases) {
  uint32_t f, t;
  bool any;
  EXPECT_TRUE(parse_ip_addrs("ANYWHERE", nullptr, &f, &t, &any));
  EXPECT_TRUE(any);
  EXPECT_TRUE(parse_ip_addrs("1.2.3.4", nullptr, &f, &t, &any));
  EXPECT_EQ(f, t);
  EXPECT_FALSE(any);
  EXPECT_FALSE(parse_ip_addrs("", nullptr, &f, &t, &any));
  EXPECT_FALSE(parse_ip_addrs("1.2.3.4", "", &f, &t, &any));
  EXPECT_FALSE(parse_ip_addrs("1.2.3.4.5", nullptr, &f, &t, &any));
  EXPECT_FALSE(parse_ip_addrs("1.2.x.4", nullptr, &f, &t, &any));
}

// ---- login text ----------------------------------------------------------------
class LoginText : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
  }
  SessionParam parse(const char *s) {
    buf_ = s;
    buf_.push_back('\0');
    SessionParam p;
    split_login(buf_.data(), (int)std::strlen(s), &p);
    return p;
  }
  std::string buf_;
};

TEST_F(LoginText, KeysQuotesAndDefaults) {
  SessionParam p = parse("LOGIN DATABASE=SYSTEM USER='a b' CHAR_SET=utf8 AUTO_COMMIT=yes LOCK_TIMEOUT=-5 "
                         "ISO_LEVEL='read committed' LOB_RET=descriptor COMPATIBLE_MODE=mysql VERSION 302 "
                         "OPTIMIZER_MODE='first_rows 5' IDENTITY_MODE=ZERO_AS_AUTO_INCREMENT UNKNOWN=1 APP_NAME");
  EXPECT_STREQ(p.database, "SYSTEM");
  EXPECT_STREQ(p.user, g_cata_caps ? "A B" : "a b");
  EXPECT_STREQ(p.charset, "UTF8");
  EXPECT_EQ(p.auto_commit, 0);
  EXPECT_EQ(p.lock_timeout, -5);
  EXPECT_STREQ(p.iso_level, "READ COMMITTED");
  EXPECT_EQ(p.lob_ret, 1);
  EXPECT_EQ(p.compat_mode, 2);
  EXPECT_EQ(p.version, 302);
  EXPECT_EQ(p.opt_mode, 5);
  EXPECT_EQ(p.identity_mode, 2);
  EXPECT_EQ(p.app_name, nullptr);  // a key without a value ends the text
}

TEST_F(LoginText, ShortOrForeignTextKeepsDefaults) {
  SessionParam p = parse("LOGIN USER=A");
  EXPECT_EQ(p.version, 100);
  EXPECT_EQ(p.user, nullptr);
  EXPECT_EQ(p.charset, nullptr);
  p = parse("CONNECT USER=SYSDBA PASSWORD=x DATABASE=SYSTEM");
  EXPECT_EQ(p.version, 100);
  EXPECT_EQ(p.user, nullptr);
  p = parse("HELLO USER=SYSDBA PASSWORD=x CHAR_SET=NOSUCHSET");
  EXPECT_EQ(p.version, 0);  // an unknown character set clears the record
}

TEST(OptiMode, Forms) {
  EXPECT_EQ(parse_opti_mode("FIRST_ROWS(10)"), 10);
  EXPECT_EQ(parse_opti_mode("FIRST_ROWS"), 1);
  EXPECT_EQ(parse_opti_mode("first_rows 5"), 5);
  EXPECT_EQ(parse_opti_mode("ALL_ROWS"), 0);
  EXPECT_THROW(parse_opti_mode(""), ZPEx);
  EXPECT_THROW(parse_opti_mode("SOME_ROWS"), ZPEx);
}

// ---- SET and SHOW --------------------------------------------------------------
struct Capture {
  static std::string out;
  static void send(DBC *, const void *d, int n) { out.append(static_cast<const char *>(d), (size_t)n); }
  static void flush(DBC *) {}
};
std::string Capture::out;
const DBCOps cap_ops = {DbcOp<Capture::send>::call, DbcOp<Capture::flush>::call};

class SessionVars : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    std::memset(&dbc_, 0, sizeof dbc_);
    dbc_.ops = &cap_ops;
    dbc_.db_id = 1;
    dbc_.login_user_id = dbc_.user_id = 1;
    dbc_.proto_ver = 303;
    dbc_.sess_cset = load_charset("UTF8");
    Capture::out.clear();
  }
  int set(const char *name, const char *value, bool lenient = false) {
    std::string v = value;
    return set_session_builtin_var(&dbc_, name, v.data(), lenient);
  }
  int set_err(const char *name, const char *value) {
    try {
      set(name, value);
    } catch (ZPEx &e) {
      return e.number;
    }
    return 0;
  }
  DBC dbc_;
};

TEST_F(SessionVars, TableHasThirtySixNamesFourReadOnly) {
  int ro = 0;
  for (const auto &v : session_var_tab) ro += v.read_only;
  EXPECT_EQ(ro, 4);
  EXPECT_EQ(get_session_var_token("client_encoding"), 5);
  EXPECT_EQ(get_session_var_token("CLIENT"), 0);
}

TEST_F(SessionVars, SetRefusals) {
  struct {
    const char *name, *value;
    int err;
  } cases[] = {
      {"AUTO_COMMIT", "yes", 559}, {"AUTO_COMMIT", "", 559},       {"ISO_LEVEL", "4", 1123},
      {"ISO_LEVEL", "READ COMMITTED", 560}, {"LOCK_TIMEOUT", "-5", 560}, {"OPTIMIZER_MODE", "", 556},
      {"VERSION", "303", 1289},  {"DATABASE", "X", 1289},         {"LANGUAGE", "TSQL", 1277},
      {"LANGUAGE", "COBOL", 558}, {"IDENTITY_MODE", "ALWAYS", 1408}, {"CHAR_SET", "NOSUCH", 154},
      {"TIME_ZONE", "GMT+20:00", 155}, {"NO_SUCH_VAR", "1", 68},    {"USER", "NOBODY", 498},
      {"SCHEMA", "NOSUCH", 603},  // schemas are looked up in the system tables, not open here
  };
  for (auto &c : cases) EXPECT_EQ(set_err(c.name, c.value), c.err) << c.name << "=" << c.value;
  EXPECT_EQ(set("NO_SUCH_VAR", "1", true), 0);
}

TEST_F(SessionVars, SetStoresValues) {
  EXPECT_EQ(set("AUTO_COMMIT", "on"), 1);
  EXPECT_EQ(dbc_.auto_commit, 1);
  set("LOCK_TIMEOUT", "");
  EXPECT_EQ(dbc_.lock_timeout, 0);
  set("ISO_LEVEL", "0");
  EXPECT_EQ(dbc_.iso_level, 0);
  EXPECT_EQ(dbc_.trans_readonly, 1);
  set("COMPATIBLE_MODE", "sybase");
  EXPECT_EQ(dbc_.compat_mode, 0);
  set("KEYWORD_FILTER", "LEVEL,SIZE");
  EXPECT_STREQ(dbc_.keyword_filter, ",LEVEL,SIZE,");
  set("KEYWORD_FILTER", "");
  EXPECT_STREQ(dbc_.keyword_filter, ",LEVEL,SIZE,");
  set("APP_NAME", std::string(200, 'a').c_str());
  EXPECT_EQ(std::strlen(dbc_.app_name), 127u);
  set("OPTIMIZER_MODE", "FIRST_ROWS(20)");
  EXPECT_EQ(dbc_.opt_mode, 20);
  set("CLIENT_ENCODING", "gbk");
  EXPECT_STREQ(dbc_.charset_name, "GBK");
}

TEST_F(SessionVars, DebugPipeNeedsTheAdministratorAndTouchesOwnSession) {
  DBC other;
  std::memset(&other, 0, sizeof other);
  g_dbg_dbc = &other;
  set("DEBUG_PIPE", "false");  // clearing does not touch another session's mark
  EXPECT_EQ(g_dbg_dbc, &other);
  set("DEBUG_PIPE", "true");
  EXPECT_EQ(g_dbg_dbc, &dbc_);
  dbc_.login_user_id = 5;
  EXPECT_EQ(set_err("DEBUG_PIPE", "false"), 168);
  g_dbg_dbc = nullptr;
}

TEST_F(SessionVars, ShowAnswers) {
  EXPECT_EQ(show_session_builtin_var(&dbc_, "DRIVER_VERSION"), 13);
  EXPECT_NE(Capture::out.find("DRIVER_VERSION"), std::string::npos);
  Capture::out.clear();
  EXPECT_EQ(show_session_builtin_var(&dbc_, "VERSION"), 0);
  EXPECT_EQ(show_session_builtin_var(&dbc_, "PASSWORD"), 3);
  EXPECT_TRUE(Capture::out.empty());
  dbc_.opt_mode = 20;
  show_session_builtin_var(&dbc_, "OPTIMIZER_MODE");
  EXPECT_NE(Capture::out.find("FIRST_ROWS(20)"), std::string::npos);
}

// ---- forbidden addresses and the TCP record ------------------------------------
class NetMgr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_charsets();
    init_session_mgr();
  }
  void SetUp() override {
    update_sys_clock();
    clear_forbid_cache();
  }
};

// How a peer's address is classified: its IPv4 form (0: none), whether it
// is this host's loopback, its text, and what the trust rules, the local
// administrator's bypass and the failure count make of it. Only a plain or
// IPv4-mapped address is an IPv4 address; ::1 is the loopback but no IPv4
// address; an address whose last four bytes read 127.0.0.1 is neither.
TEST(PeerAddress, Ipv6PeersAreNeverIpv4Addresses) {
  struct {
    const char *addr;
    uint32_t ipv4;
    bool loopback;
    const char *text;
  } cases[] = {
      {"127.0.0.1", 0x7F000001, true, "127.0.0.1"},
      {"::ffff:127.0.0.1", 0x7F000001, true, "127.0.0.1"},
      {"::ffff:10.1.2.3", 0x0A010203, false, "10.1.2.3"},
      {"::1", 0, true, "::1"},
      {"::7f00:1", 0, false, "::127.0.0.1"},
      {"2001:db8::7f00:1", 0, false, "2001:db8::7f00:1"},
      {"fe80::1", 0, false, "fe80::1"},
  };
  for (auto &c : cases) {
    sockaddr_storage ss = sock_of(c.addr);
    Addr a = addr(c.addr);
    EXPECT_EQ(net_peer_ip(ss), c.ipv4) << c.addr;
    EXPECT_EQ(net_addr_ipv4(a.b), c.ipv4) << c.addr;
    EXPECT_EQ(net_addr_loopback(a.b), c.loopback) << c.addr;
    char text[NET_ADDR_TEXT];
    net_addr_text(a.b, text);
    EXPECT_STREQ(text, c.text) << c.addr;
  }
}

// A trust line for 127.0.0.1 admits that address, plain or mapped, and no
// IPv6 peer (::1 included); an untrust line for it refuses no IPv6 peer
// either. The local administrator's login to SYSTEM passes from 127.0.0.1
// and ::1, never from an IPv6 address ending in 7f00:0001.
TEST_F(TrustFile, Ipv4RulesSeeOnlyIpv4Peers) {
  ASSERT_EQ(load("  trust everydb everyone from 127.0.0.1\r\n"), 0);
  struct {
    const char *addr;
    int user, sysdba_system;
  } cases[] = {{"127.0.0.1", 1, 1}, {"::ffff:127.0.0.1", 1, 1}, {"::1", 0, 1},
               {"::7f00:1", 0, 0},   {"2001:db8::7f00:1", 0, 0},  {"fe80::1", 0, 0}};
  for (auto &c : cases) {
    EXPECT_EQ(check_trust_addr("DB1", "U1", addr(c.addr).data()), c.user) << c.addr;
    EXPECT_EQ(check_trust_addr("SYSTEM", "SYSDBA", addr(c.addr).data()), c.sysdba_system) << c.addr;
  }
  ASSERT_EQ(load("  untrust everydb everyone from 127.0.0.1\r\n  trust everydb everyone from anywhere\r\n"), 0);
  EXPECT_EQ(check_trust_addr("DB1", "U1", addr("127.0.0.1").data()), 0);
  EXPECT_EQ(check_trust_addr("DB1", "U1", addr("::ffff:127.0.0.1").data()), 0);
  EXPECT_EQ(check_trust_addr("DB1", "U1", addr("::7f00:1").data()), 1);
  EXPECT_EQ(check_trust_addr("DB1", "U1", addr("2001:db8::7f00:1").data()), 1);
}

// Failures count per user name (any letter case) and address: the pair is
// barred at the threshold, another user from that address and the same user
// from another address are not.
TEST_F(NetMgr, ForbidAfterThresholdWithinWindow) {
  Addr a = addr("10.9.9.9");
  for (int i = 0; i < conn_fail_cnt - 1; i++) cache_add_forbid(a.data(), i % 2 ? "U1" : "u1");
  EXPECT_FALSE(test_forbid(a.data(), "U1"));
  cache_add_forbid(a.data(), "U1");
  EXPECT_TRUE(test_forbid(a.data(), "U1"));
  EXPECT_TRUE(test_forbid(a.data(), "u1"));
  EXPECT_TRUE(test_forbid(addr("::ffff:10.9.9.9").data(), "U1"));
  EXPECT_FALSE(test_forbid(a.data(), "U2"));
  EXPECT_FALSE(test_forbid(a.data(), "SYSDBA"));
  EXPECT_FALSE(test_forbid(addr("10.9.9.10").data(), "U1"));
  // IPv6 peers whose last four bytes read 10.9.9.9 are other addresses.
  EXPECT_FALSE(test_forbid(addr("::a09:909").data(), "U1"));
  EXPECT_FALSE(test_forbid(addr("2001:db8::a09:909").data(), "U1"));
}

// The output buffer, seen through a SOCK_SEQPACKET pair, where each send
// the session makes arrives as one record: a short reply stays in the small
// buffer; the first overflow moves the buffered bytes into the 64 KiB stream
// buffer instead of sending them; a full stream buffer goes out in one send;
// a message larger than 3/4 of the buffer goes out straight after the bytes
// before it. The bytes arrive whole and in order, enciphered ones too (the
// stream cipher is applied once, before and after the move).
TEST_F(NetMgr, SendBufferingAndDirectWrites) {
  struct Case {
    const char *name;
    std::vector<int> msgs;      // sizes of the messages sent, then a flush
    std::vector<size_t> sends;  // the records the peer receives
    bool stream_buf;            // the stream buffer was made
  } cases[] = {
      {"short reply", {5, 20, 1}, {26}, false},
      {"fills the small buffer exactly", {2048}, {2048}, false},
      {"overflow moves into the stream buffer", {1000, 1100, 1537}, {3637}, true},
      {"rows of a large result", std::vector<int>(1000, 100), {65500, 34500}, true},
      {"one large message after small ones", {100, 60000}, {60100}, true},
      {"a message past 3/4 of the buffer", {100, 70000, 10}, {100, 70000, 10}, true},
      {"a full buffer, then a direct message", {40000, 30000}, {40000, 30000}, true},
  };
  for (bool cipher : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cipher ? ", enciphered" : ""));
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
      int big = 1 << 20;
      setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
      int before = tcp_pool_free_count();
      TcpDBC *t = create_tcp_dbc(sv[0], addr("127.0.0.1").data());
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(tcp_pool_free_count(), before - 1);
      DBC *d = &t->dbc;
      const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      TuringCtx *plain = nullptr;
      if (cipher) {
        init_turing_key(d, key, 16);
        d->crypto_mode = CRYPTO_ZEPT;
        plain = static_cast<TuringCtx *>(mc_alloc0(net_mem, sizeof(TuringCtx)));
        turing_stream_init(plain, key, 16);
      }
      std::string sent;
      for (int n : c.msgs) {
        std::string m(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; i++) m[(size_t)i] = static_cast<char>(sent.size() + (size_t)i * 7);
        dbc_send(d, m.data(), n);
        sent += m;
      }
      dbc_flush(d);
      EXPECT_EQ(t->send_len, 0);
      EXPECT_EQ(t->stream_buf != nullptr, c.stream_buf);
      std::vector<size_t> records;
      std::string got;
      std::vector<char> buf(1 << 18);
      for (;;) {
        ssize_t r = recv(sv[1], buf.data(), buf.size(), MSG_DONTWAIT);
        if (r <= 0) break;
        records.push_back((size_t)r);
        got.append(buf.data(), (size_t)r);
      }
      EXPECT_EQ(records, c.sends);
      if (cipher) turing_stream_xor(plain, reinterpret_cast<uint8_t *>(got.data()), got.size());
      EXPECT_TRUE(got == sent) << "the bytes arrived changed or out of order";
      if (plain) mc_free(plain);
      // A read on a closed peer raises 572 and marks the record dead.
      close(sv[1]);
      char b[4];
      EXPECT_THROW(dbc_read(d, b, 4), ZPEx);
      EXPECT_EQ(d->alive, 0);
      EXPECT_EQ(d->close_mark, 10);
      d->req_ops->close(d);
      EXPECT_EQ(tcp_pool_free_count(), before);
    }
  }
}

// A loopback TCP connection: the server's end (srv, 4 KiB send buffer, send
// time-out of `sndtimeo_s` as an accepted socket has) and the client's (cli,
// 4 KiB receive buffer set before connecting).
struct TcpPair {
  int srv = -1, cli = -1;
};
TcpPair tcp_pair(int sndtimeo_s) {
  TcpPair p;
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(ls);
    return p;
  }
  int small = 4096;
  p.cli = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(p.cli, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (connect(p.cli, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) p.srv = accept(ls, nullptr, nullptr);
  close(ls);
  if (p.srv >= 0) {
    setsockopt(p.srv, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    timeval tv{sndtimeo_s, 0};
    setsockopt(p.srv, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return p;
}

// A reply to a client that reads at its own pace: the session ends when the
// client takes less than one output buffer (2 KiB) within nio_timeout, also
// when it takes a few bytes now and then (the socket's own send time-out,
// here 4 s, would start again at each of them), and it does not end while
// the client keeps taking buffers, however long the whole reply takes.
TEST_F(NetMgr, RepliesEndWhenTheClientStopsTakingThem) {
  struct Case {
    const char *name;
    int chunk;     // bytes the client reads each time (0: none)
    int every_ms;  // and how often
    bool ends;
  } cases[] = {
      {"never reads", 0, 0, true},
      {"takes 256 bytes every 250 ms", 256, 250, true},
      {"takes 16 KiB every 100 ms", 16384, 100, false},
  };
  int keep = nio_timeout;
  nio_timeout = 1;
  const double bound_s = 1 + test_ms(2000) / 1000.0;
  for (const Case &c : cases) {
    TcpPair p = tcp_pair(4);
    ASSERT_GE(p.srv, 0) << c.name;
    TcpDBC *t = create_tcp_dbc(p.srv, addr("127.0.0.1").data());
    ASSERT_NE(t, nullptr);
    DBC *d = &t->dbc;
    std::atomic<bool> stop{false};
    // The client gives up after 8 s, so that a server that never ends the
    // reply fails the test instead of hanging it.
    std::thread reader([&] {
      std::vector<char> buf(c.chunk > 0 ? (size_t)c.chunk : 1);
      auto start = std::chrono::steady_clock::now();
      while (!stop.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        if (c.chunk > 0) (void)!recv(p.cli, buf.data(), buf.size(), MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.every_ms > 0 ? c.every_ms : 50));
      }
      shutdown(p.cli, SHUT_RDWR);
    });
    std::string block(2048, 'r');
    auto start = std::chrono::steady_clock::now();
    bool ended = false;
    try {
      for (int i = 0; i < 128; i++) dbc_send(d, block.data(), (int)block.size());  // 256 KiB
      dbc_flush(d);
    } catch (ZPEx &) {
      ended = true;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop.store(true);
    reader.join();
    EXPECT_EQ(ended, c.ends) << c.name << " after " << took << " s";
    if (c.ends) {
      EXPECT_LT(took, bound_s) << c.name;
      EXPECT_EQ(d->alive, 0) << c.name;
    } else {
      EXPECT_GT(took, 1.0) << c.name << ": the reply should outlast nio_timeout";
    }
    d->req_ops->close(d);
    close(p.cli);
  }
  nio_timeout = keep;
}

// Only waiting counts, per window and per reply: a window closes once the
// client took a whole buffer, whatever time passed between the sends; once
// the reply's waits reach REPLY_WAIT_TIMEOUTS x nio_timeout no send may wait,
// even while the client takes a buffer within each nio_timeout.
TEST(SendClock, WindowsAndTheReplyBound) {
  const int64_t nio = 1000;
  SendClock c{};
  EXPECT_EQ(send_clock_left(&c, nio), 1000);  // a window opens
  send_clock_waited(&c, 700);
  send_clock_took(&c, 2047);
  EXPECT_EQ(send_clock_left(&c, nio), 300);  // less than a buffer: the same window
  send_clock_took(&c, 1);
  EXPECT_EQ(send_clock_left(&c, nio), 1000);  // a buffer closed it; a new one opens
  for (int i = 0; i < REPLY_WAIT_TIMEOUTS - 2; i++) {
    send_clock_waited(&c, 900);
    send_clock_took(&c, 4096);
    EXPECT_GT(send_clock_left(&c, nio), 0) << i;
  }
  // 700 + 8 x 900 = 7900 ms waited: 2100 left in all, 1000 in the window.
  EXPECT_EQ(send_clock_left(&c, nio), 1000);
  send_clock_waited(&c, 900);
  send_clock_took(&c, 4096);
  EXPECT_EQ(send_clock_left(&c, nio), 1000);
  send_clock_waited(&c, 900);
  send_clock_took(&c, 4096);
  EXPECT_EQ(send_clock_left(&c, nio), 300);
  send_clock_waited(&c, 300);
  EXPECT_LE(send_clock_left(&c, nio), 0);
}

// Request frames gathered on the receive side: where a frame ends, whatever
// pieces its bytes arrive in, and what is kept of it.
std::string be32s(uint32_t v) {
  char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  return std::string(b, 4);
}
std::string req(const std::string &text, const std::string &params = std::string(4, '\0')) {
  return "?" + be32s((uint32_t)text.size()) + text + std::string(1, '\0') + params;
}

struct FrameFixture {
  int sv[2];
  TcpDBC *t;
  FrameFixture(int proto = 303) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    t = create_tcp_dbc(sv[0], addr("127.0.0.1").data());
    t->dbc.trust = 1;
    t->dbc.proto_ver = proto;
  }
  ~FrameFixture() {
    free_tcp_dbc(t);
    close(sv[1]);
  }
  // Feeds the bytes in pieces of at most step bytes; the last result.
  FrameResult feed(const std::string &bytes, size_t step = 1 << 30) {
    FrameResult r = FRAME_MORE;
    for (size_t off = 0; off < bytes.size(); off += step) {
      size_t n = std::min(step, bytes.size() - off);
      EXPECT_TRUE(frame_reserve(t, (int64_t)n));
      std::memcpy(t->in_buf + t->in_len, bytes.data() + off, n);
      t->in_len += (int64_t)n;
      r = frame_feed(t);
      if ((r == FRAME_DONE || r == FRAME_BAD) && off + n < bytes.size()) ADD_FAILURE() << "ended early at " << off + n;
    }
    return r;
  }
};

TEST_F(NetMgr, FramesEndWhereTheRequestEnds) {
  std::string int_param = be32s(1) + std::string("\0\0", 2) + std::string("\0\1\0\5", 4) + be32s(4) + be32s(7);
  // Two groups of one INTEGER: the second row in one bulk block (untyped and
  // typed forms).
  std::string bulk200 = be32s(0x00020001) + std::string("\0\0\0\1\0\5", 6) + be32s(4) + be32s(7) + be32s(8) +
                        be32s(4) + be32s(9);
  std::string bulk303 = be32s(0x00020001) + std::string("\0\0\0\1\0\5", 6) + be32s(4) + be32s(7) + be32s(9) +
                        "\5" + be32s(4) + be32s(9);
  struct {
    const char *what;
    std::string bytes;
    int proto;
    FrameResult result;
  } cases[] = {
      {"skip bytes only", "..>", 303, FRAME_IDLE},
      {"other first byte", "X", 303, FRAME_BAD},
      {"skip bytes then a request", ".." + req("select 1"), 303, FRAME_DONE},
      {"one parameter", req("select ?", int_param), 303, FRAME_DONE},
      {"bulk, untyped", req("insert", bulk200), 200, FRAME_DONE},
      {"bulk, typed", req("insert", bulk303), 303, FRAME_DONE},
      {"count word missing", "?" + be32s(1) + std::string("x\0", 2), 303, FRAME_MORE},
      {"a bad length ends the frame at the description",
       req("x", be32s(1) + std::string("\0\0\0\1\0\5", 6) + be32s(3)), 303, FRAME_DONE},
  };
  for (auto &c : cases) {
    for (size_t step : {size_t(1) << 30, size_t(1), size_t(3)}) {
      FrameFixture f(c.proto);
      EXPECT_EQ(f.feed(c.bytes, step), c.result) << c.what << " step " << step;
      if (c.result == FRAME_DONE) {
        // The frame starts after the '?' and holds every byte of it.
        size_t q = c.bytes.find('?');
        EXPECT_EQ(f.t->frame_end, (int64_t)(c.bytes.size() - q - 1)) << c.what;
        EXPECT_EQ(std::string((char *)f.t->in_buf, 4), c.bytes.substr(q + 1, 4)) << c.what;
      }
    }
  }
}

// A request that reads a stream past its frame (as IMPORT does): small
// reads take what the socket holds into the input buffer, large ones go
// straight to the reader; every byte comes in order whatever the pieces, and
// what the client sent behind the stream (a '.', the next request) is left
// in the buffer for the next frame.
TEST_F(NetMgr, StreamReadsPastTheFrameKeepTheBytesBehindTheStream) {
  FrameFixture f;
  std::string stream;
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; i++) rows.push_back("row " + std::to_string(i) + std::string(static_cast<size_t>(i % 7), ','));
  rows.push_back(std::string(9000, 'L'));  // longer than the buffer's read-ahead
  rows.push_back("after the long one");
  for (const std::string &r : rows) stream += be32s(static_cast<uint32_t>(r.size())) + r;
  stream += be32s(0);
  const std::string next = req("select 2");
  // The frame arrives with the stream's first 10 bytes sent ahead of it.
  EXPECT_EQ(f.feed(req("import") + stream.substr(0, 10)), FRAME_DONE);
  f.t->in_pos = f.t->frame_end;
  const std::string rest = stream.substr(10) + ".." + next;
  std::thread writer([&] {
    for (size_t off = 0; off < rest.size(); off += 1000) {
      const size_t n = std::min<size_t>(1000, rest.size() - off);
      ASSERT_EQ(write(f.sv[1], rest.data() + off, n), static_cast<ssize_t>(n));
    }
  });
  DBC *d = &f.t->dbc;
  for (size_t i = 0;; i++) {
    char lb[4];
    dbc_read(d, lb, 4);
    const uint32_t len = static_cast<uint32_t>(static_cast<uint8_t>(lb[0])) << 24 |
                         static_cast<uint32_t>(static_cast<uint8_t>(lb[1])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(lb[2])) << 8 | static_cast<uint8_t>(lb[3]);
    if (len == 0) {
      EXPECT_EQ(i, rows.size());
      break;
    }
    ASSERT_LT(i, rows.size());
    std::string got(len, '\0');
    dbc_read(d, got.data(), static_cast<int>(len));
    ASSERT_EQ(got, rows[i]) << i;
  }
  writer.join();
  // The bytes behind the stream open the next frame, its '.'s passed over.
  usleep(20000);
  const bool ahead = frame_finish(f.t);
  const int64_t more = tcp_recv_now(f.t, f.t->in_buf + f.t->in_len, f.t->in_cap - f.t->in_len);
  if (more > 0) f.t->in_len += more;
  EXPECT_TRUE(ahead || more > 0);
  EXPECT_EQ(frame_feed(f.t), FRAME_DONE);
  EXPECT_EQ(std::string((char *)f.t->in_buf + 4, 8), "select 2");
}

TEST_F(NetMgr, FrameKeepsBytesSentAheadAndHoldsOnlyWhatArrived) {
  FrameFixture f;
  std::string one = req("select 1"), two = req("select 2");
  EXPECT_EQ(f.feed(one + two.substr(0, 5)), FRAME_DONE);
  EXPECT_EQ(f.t->in_len - f.t->frame_end, 5);
  f.t->in_pos = f.t->frame_end;
  EXPECT_TRUE(frame_finish(f.t));  // the next frame has begun
  EXPECT_EQ(f.feed(two.substr(5)), FRAME_DONE);
  EXPECT_EQ(std::string((char *)f.t->in_buf + 4, 8), "select 2");

  // A count word announcing 0x7FFF groups of 16 parameters, and nothing
  // after it: nothing is allocated for them.
  FrameFixture g;
  int64_t before = frame_mem_held();
  EXPECT_EQ(g.feed(req("x", be32s(0x7FFF0010))), FRAME_MORE);
  EXPECT_LE(frame_mem_held() - before, kFrameBaseCap);

  // A text over max_sql_size MiB is read to its end without being kept, and
  // the request fails with error 837.
  FrameFixture h;
  std::string head = "?" + be32s((uint32_t)max_sql_size * 1024 * 1024 + 1);
  EXPECT_EQ(h.feed(head), FRAME_MORE);
  std::string chunk(64 * 1024, 'a');
  for (int64_t left = (int64_t)max_sql_size * 1024 * 1024 + 2; left > 0; left -= (int64_t)chunk.size())
    EXPECT_EQ(h.feed(chunk.substr(0, (size_t)std::min<int64_t>(left, (int64_t)chunk.size()))), FRAME_MORE);
  EXPECT_EQ(h.feed(be32s(0)), FRAME_DONE);
  EXPECT_EQ(h.t->refuse_err, 837);
  EXPECT_LE(h.t->in_cap, 2 * 64 * 1024 + kFrameBaseCap);
}


// A large request grows the input buffer step by step and frame_finish
// shrinks it back; the space it used goes back to the network context as a
// whole, so a session sending the same large request again and again holds
// no more there after the twentieth than after the second. (Resizing by
// reallocation left each step's old chunk and the cut-off tail as separate
// free pieces, and the context took a new 4 MiB block every few requests.)
TEST_F(NetMgr, LargeFramesGiveTheirBufferBack) {
  FrameFixture f;
  std::string text(2 * 1024 * 1024 - 100, 'x');
  for (size_t i = 0; i < text.size(); i += 4096) text[i] = (char)('a' + (i / 4096) % 26);
  std::string bytes = req(text);
  auto held = [] { return reinterpret_cast<BinMem *>(net_mem)->bytes_held; };
  int64_t after_second = 0;
  for (int round = 1; round <= 20; round++) {
    EXPECT_EQ(f.feed(bytes, 60000), FRAME_DONE) << "round " << round;
    // Every byte survived the moves to larger buffers.
    ASSERT_EQ(f.t->frame_end, (int64_t)bytes.size() - 1);
    ASSERT_EQ(std::memcmp(f.t->in_buf + 4, text.data(), text.size()), 0) << "round " << round;
    f.t->in_pos = f.t->frame_end;
    EXPECT_FALSE(frame_finish(f.t));
    EXPECT_EQ(f.t->in_cap, kFrameBaseCap);
    if (round == 2) after_second = held();
  }
  EXPECT_EQ(held(), after_second);
}
// A session closed by the thread working for it (a worker whose reply or
// read failed) leaves the thread outside the session's block, which goes
// back to the pool: the thread returns to its own block, or to the one it
// was bound to before when that was another.
TEST_F(NetMgr, ClosingASessionLeavesItsBlockWithNoThreadBound) {
  Thd *thd = curr_thd();
  TransCtl *own = thd->own_trans;
  TransCtl *other = take_trans_ctl();
  for (bool from_session : {true, false}) {
    SCOPED_TRACE(from_session ? "bound to the session's block" : "bound to another block");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TcpDBC *t = create_tcp_dbc(sv[0], addr("127.0.0.1").data());
    ASSERT_NE(t, nullptr);
    TransCtl *block = t->dbc.trans;
    bind_trans(from_session ? block : other);
    delete_tcp_dbc(t);
    EXPECT_EQ(block->thd_list.next, &block->thd_list);
    EXPECT_EQ(thd->curr_trans, from_session ? own : other);
    bind_trans(own);
    close(sv[1]);
  }
  give_back_trans_ctl(other);
}

TEST_F(NetMgr, SessionContextIgnoresCase) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  TcpDBC *t = create_tcp_dbc(sv[0], addr("127.0.0.1").data());
  ASSERT_NE(t, nullptr);
  set_session_context(&t->dbc, "ns", "attr", "v1");
  set_session_context(&t->dbc, "NS", "ATTR", "v2");
  SessCtxEntry *e = get_session_context(&t->dbc, "Ns", "Attr");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "v2");
  EXPECT_EQ(e->next, nullptr);
  free_tcp_dbc(t);
  close(sv[1]);
}

}  // namespace
