// The native link client against a scripted peer: the login text and its
// refusals, the attempts against a closed port or a refusing peer, the send
// buffer, the reply letters and the value decoding by column type (one
// table), and the SELECT text of the remote scan.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/remote_table.h"
#include "charset/charset.h"
#include "executor/remotescan.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "services/dblink/link_client.h"
#include "storage/record.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace dblink_client_test {

using zp_test::raised;

class DblinkClient : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    Thd *t = curr_thd();
    saved_work_ = t->work_cset;
    t->work_cset = &zp_charset_utf8_general_ci;
  }
  void TearDown() override { curr_thd()->work_cset = saved_work_; }
  const CharSet *saved_work_ = nullptr;
};

// A peer on a loopback port: accepts connections one after another; for
// each it reads the login text up to its zero byte, keeps it, and answers
// with `answer` (nothing and a close when empty); with `hold` it then
// keeps the connection open and silent until it is destroyed.
struct LoginPeer {
  int lsock = -1;
  uint16_t port = 0;
  std::vector<std::string> logins;
  std::string answer = "K";
  bool hold = false;
  std::vector<int> held;
  std::thread th;
  bool stop = false;

  LoginPeer() {
    lsock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lsock, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lsock, 8);
    socklen_t n = sizeof a;
    getsockname(lsock, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
  }
  void start(int conns) {
    th = std::thread([this, conns] {
      for (int i = 0; i < conns; i++) {
        int s = ::accept(lsock, nullptr, nullptr);
        if (s < 0) return;
        std::string t;
        char c;
        while (::recv(s, &c, 1, 0) == 1 && c != 0) t += c;
        logins.push_back(t);
        if (!answer.empty()) ::send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (hold)
          held.push_back(s);
        else
          ::close(s);
      }
    });
  }
  ~LoginPeer() {
    ::shutdown(lsock, SHUT_RDWR);
    ::close(lsock);
    if (th.joinable()) th.join();
    for (int s : held) ::close(s);
  }
};

TEST_F(DblinkClient, LoginTextPiecesAndRefusals) {
  struct Case {
    const char *db, *user, *pwd, *cs;
    int lock_timeout;
    const char *want;  // null: refused before connecting
  } cases[] = {
      {"D", "u", "p", "UTF8", 0,
       "login database = D user='u' password='p' char_set = 'UTF8' auto_commit = 'off' version = '201' "
       "return_schema = 'on'"},
      {"D", "u", "p", nullptr, 30,
       "login database = D user='u' password='p' lock_timeout = 30 auto_commit = 'off' version = '201' "
       "return_schema = 'on'"},
      {"D", "u", "", nullptr, -5,
       "login database = D user='u' password='' auto_commit = 'off' version = '201' return_schema = 'on'"},
      // Each would set other login keys: the parser has no escape.
      {"D", "u' database='X", "p", nullptr, 0, nullptr},
      {"D", "u", "p' user='SYSDBA", nullptr, 0, nullptr},
      {"D user=x", "u", "p", nullptr, 0, nullptr},
      {"D=x", "u", "p", nullptr, 0, nullptr},
  };
  for (const Case &c : cases) {
    LoginPeer peer;
    peer.start(c.want ? 1 : 0);
    RDBC *r = dl_login("127.0.0.1", peer.port, c.db, c.user, c.pwd, c.cs, nullptr, nullptr, c.lock_timeout, false,
                       true);
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr) << c.user;
      EXPECT_TRUE(peer.logins.empty());
      continue;
    }
    ASSERT_NE(r, nullptr) << c.want;
    peer.th.join();
    ASSERT_EQ(peer.logins.size(), 1u);
    EXPECT_EQ(peer.logins[0], c.want);
    // The password is not kept once the login succeeded.
    EXPECT_EQ(r->password, nullptr);
    dl_close(r);
  }
}

TEST_F(DblinkClient, ClosedPortRefusalAndHangUp) {
  // A port nobody listens on: five attempts about 1 ms apart, then null.
  uint16_t closed;
  {
    LoginPeer p;
    closed = p.port;
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dl_login("127.0.0.1", closed, "D", "u", "p", nullptr, nullptr, nullptr, 0, false, true), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4));
  // 'E' for 'K': the peer refused the login (a wrong password, say); it is
  // not asked again, so the remote user's failed-login count grows by one.
  {
    LoginPeer peer;
    peer.answer = "E";
    peer.start(2);
    EXPECT_EQ(dl_login("127.0.0.1", peer.port, "D", "u", "p", nullptr, nullptr, nullptr, 0, false, true), nullptr);
    // The peer's second connection is ours, sending "END": a retry of the
    // login would stand in its place.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::send(s, "END", 4, MSG_NOSIGNAL);
    char b;
    while (::recv(s, &b, 1, 0) == 1) {
    }
    ::close(s);
    peer.th.join();
    ASSERT_EQ(peer.logins.size(), 2u);
    EXPECT_NE(peer.logins[0], "END");
    EXPECT_EQ(peer.logins[1], "END");
  }
  // The peer closing before the answer byte: error 1 at once, no retry.
  {
    LoginPeer peer;
    peer.answer = "";
    peer.start(1);
    EXPECT_EQ(raised([&] { dl_login("127.0.0.1", peer.port, "D", "u", "p", nullptr, nullptr, nullptr, 0, false, true); }),
              ERR_ABORT);
    peer.th.join();
    EXPECT_EQ(peer.logins.size(), 1u);
  }
}

TEST_F(DblinkClient, SilentPeerWaitEndsAtAStopOrTheTimeOut) {
  // The peer takes the login and the statement and then says nothing: a
  // stop of the statement (interrupt word 101, set by a cancel or ABORT
  // SESSION) ends the wait within a slice of it, as error 1 at level 4;
  // without one the wait ends at nio_timeout. The connection is closed
  // either way.
  using Clock = std::chrono::steady_clock;
  const int saved_timeout = nio_timeout;
  Thd *self = curr_thd();
  for (bool stop : {true, false}) {
    nio_timeout = stop ? 100 : 1;
    LoginPeer peer;
    peer.hold = true;
    peer.start(1);
    RDBC *c = dl_login("127.0.0.1", peer.port, "D", "u", "p", nullptr, nullptr, nullptr, 0, false, true);
    ASSERT_NE(c, nullptr);
    std::thread stopper;
    if (stop)
      stopper = std::thread([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        __atomic_store_n(&self->abort_code, 101, __ATOMIC_RELEASE);
      });
    const Clock::time_point t0 = Clock::now();
    int level = 0;
    const int err = raised([&] { dl_direct_execute(c, "SELECT 1"); }, &level);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(err, ERR_ABORT) << stop;
    if (stop) {
      EXPECT_EQ(level, 4);
      EXPECT_GE(took, 250);
      EXPECT_LT(took, 5000);  // far below the 100 s of nio_timeout
    } else {
      EXPECT_EQ(level, ZP_ERROR);
      EXPECT_GE(took, 900);
      EXPECT_LT(took, 10000);
    }
    EXPECT_LT(c->sock, 0);
    EXPECT_EQ(__atomic_load_n(&self->abort_code, __ATOMIC_ACQUIRE), 0);
    dl_close(c);
  }
  nio_timeout = saved_timeout;
}

// A record over one end of a socket pair; the test writes the peer's bytes
// into the other end and reads what the client sent from it.
struct Pair {
  int fd[2] = {-1, -1};
  RDBC *c = nullptr;
  Pair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
    c = static_cast<RDBC *>(mc_alloc0(curr_mem(), sizeof(RDBC)));
    c->sock = fd[0];
    c->charset = &zp_charset_utf8_general_ci;
  }
  ~Pair() {
    dl_close(c);
    ::close(fd[1]);
  }
  void peer(const std::string &bytes) { ASSERT_EQ(::send(fd[1], bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
  size_t pending() {
    char buf[8192];
    size_t n = 0;
    ssize_t k;
    while ((k = ::recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) n += static_cast<size_t>(k);
    return n;
  }
};

std::string be32(int32_t x) {
  std::string s(4, 0);
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(static_cast<uint32_t>(x) >> (24 - 8 * i));
  return s;
}
std::string be64(int64_t x) { return be32(static_cast<int32_t>(x >> 32)) + be32(static_cast<int32_t>(x)); }
std::string header(const std::vector<std::pair<std::string, int32_t>> &cols) {
  std::string s = "A" + be32(static_cast<int32_t>(cols.size()));
  for (auto &c : cols) s += be32(static_cast<int32_t>(c.first.size())) + c.first + be32(c.second) + be32(-1) + be32(0);
  return s;
}
std::string val(const std::string &b) { return be32(static_cast<int32_t>(b.size())) + b; }

TEST_F(DblinkClient, SendBufferKeepsSmallPieces) {
  Pair p;
  std::string a(600, 'a'), b(1500, 'b');
  dl_send(p.c, a.data(), 600);
  EXPECT_EQ(p.pending(), 0u);
  dl_send(p.c, b.data(), 1500);  // above 1024: the 600, then the 1500
  EXPECT_EQ(p.pending(), 2100u);
  EXPECT_EQ(p.c->send_len, 0);
  // 1500 waiting (in pieces of up to 1024), then 600: the 1500 go, the 600 wait.
  dl_send(p.c, b.data(), 1000);
  dl_send(p.c, b.data(), 500);
  dl_send(p.c, a.data(), 600);
  EXPECT_EQ(p.pending(), 1500u);
  EXPECT_EQ(p.c->send_len, 600);
  dl_flush(p.c);
  EXPECT_EQ(p.pending(), 600u);
}

TEST_F(DblinkClient, ReplyLettersAndValueDecoding) {
  // A whole result over a pair: every cell checked against the wire value.
  {
    Pair p;
    p.peer(header({{"T.C6", TID_CHAR}, {"C7", TID_CHAR}, {"DT", TID_DT}, {"N", TID_NUM}, {"I", TID_I4},
                   {"E", TID_CHAR}}) +
           "R" + val("abcdef") + val("abcdefg") + val(be64(1000)) + val("0") + val(be32(-7)) + val(std::string(1, 0)) +
           "R" + be32(0) + be32(0) + be32(0) + be32(0) + be32(0) + be32(0) + "T" + be64(11) + be64(22) + "K");
    DBLkResult *r = recv_results(p.c);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->kind, DL_KIND_ROWS);
    ASSERT_EQ(r->col_count, 6);
    EXPECT_STREQ(dl_get_col_name(r, 0), "T.C6");
    EXPECT_STREQ(dl_get_col_type_name(r, 3), get_type(TID_NUM)->name);
    r->columns[5]->type_id = 200;  // no type of this database has the id
    EXPECT_STREQ(dl_get_col_type_name(r, 5), "UNKNOW");
    r->columns[5]->type_id = TID_CHAR;
    Record *row = dl_next_record(r);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cols[0].flags & VAR_BYPTR, 0);  // 6 bytes in the cell
    EXPECT_EQ(std::string(var_data(&row->cols[0]), row->cols[0].len), "abcdef");
    EXPECT_NE(row->cols[1].flags & VAR_BYPTR, 0);  // 7 in a buffer
    EXPECT_EQ(std::string(var_data(&row->cols[1]), row->cols[1].len), "abcdefg");
    EXPECT_EQ(var_data(&row->cols[1])[7], 0);
    int64_t us;
    std::memcpy(&us, var_data(&row->cols[2]), 8);
    EXPECT_EQ(us, 1000000);
    EXPECT_EQ(row->cols[3].len, 2u);  // sign and scale, one magnitude byte
    EXPECT_EQ(static_cast<uint8_t>(var_data(&row->cols[3])[0]) & DEC_NEG, 0);
    EXPECT_EQ(var_data(&row->cols[3])[1], 0);
    int32_t i4;
    std::memcpy(&i4, var_data(&row->cols[4]), 4);
    EXPECT_EQ(i4, -7);
    EXPECT_FALSE(var_is_null(&row->cols[5]));  // the empty text is no NULL
    EXPECT_EQ(row->cols[5].len, 0u);
    dl_free_record(row);
    row = dl_next_record(r);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(var_is_null(&row->cols[i])) << i;
    dl_free_record(row);
    EXPECT_EQ(dl_next_record(r), nullptr);
    EXPECT_TRUE(r->at_end);
    EXPECT_EQ(r->trailer_1, 11);
    EXPECT_EQ(r->trailer_2, 22);
    EXPECT_EQ(p.pending(), 0u);
    dl_free_result(r);
  }
  // Failures of one cell: the error, and what arrives when.
  struct Bad {
    int32_t type;
    std::string wire;
    int err;
  } bad[] = {
      {TID_I2, be32(4) + "abcd", ERR_NET_COL_LEN},
      {TID_I4, be32(2) + "ab", ERR_NET_COL_LEN},
      {TID_NUM, be32(64) + std::string(64, '1'), ERR_SYNC_NUMERIC_BIG},
      {TID_POINT, be32(8) + std::string(8, 0), ERR_NET_COL_LEN},
      {TID_BOX, be32(16) + std::string(16, 0), ERR_NET_COL_LEN},
      {TID_CHAR, be32(0x7fffffff), ERR_LOB_WRITE},
      {TID_BLOB, be32(-3), ERR_LOB_WRITE},
  };
  for (const Bad &b : bad) {
    Pair p;
    p.peer(header({{"X", b.type}}) + "R" + b.wire);
    DBLkResult *r = recv_results(p.c);
    EXPECT_EQ(raised([&] { dl_next_record(r); }), b.err) << b.type;
    dl_free_result(r);
  }
  // Replies without rows.
  {
    Pair p;
    p.peer("E" + be32(4) + "oops" + "K");
    DBLkResult *r = recv_results(p.c);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->err_text, nullptr);  // 'K' clears the text
    EXPECT_TRUE(r->at_end);
    dl_free_result(r);
    p.peer("I" + be32(40) + std::string(28, 'k') + std::string(12, 'x') + "U" + be32(5) + "K");
    r = recv_results(p.c);
    EXPECT_EQ(r->kind, DL_KIND_UPDATE);
    EXPECT_EQ(r->updated, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r->key_data), 28), std::string(28, 'k'));
    EXPECT_TRUE(r->at_end);
    dl_free_result(r);
  }
  // An error reply among the rows: not ok, its text kept; the end follows.
  {
    Pair p;
    p.peer(header({{"X", TID_I4}}) + "R" + val(be32(1)) + "E" + be32(3) + "bad" + "K");
    DBLkResult *r = recv_results(p.c);
    Record *row = dl_next_record(r);
    ASSERT_NE(row, nullptr);
    dl_free_record(row);
    EXPECT_EQ(dl_next_record(r), nullptr);
    EXPECT_FALSE(r->ok);
    ASSERT_NE(r->err_text, nullptr);
    EXPECT_STREQ(r->err_text, "bad");
    dl_drain(r);
    EXPECT_TRUE(r->at_end);
    dl_free_result(r);
  }
  // The peer hanging up within a row: error 1.
  {
    Pair p;
    p.peer(header({{"X", TID_I4}}) + "R" + be32(4) + "ab");
    ::shutdown(p.fd[1], SHUT_WR);
    DBLkResult *r = recv_results(p.c);
    EXPECT_EQ(raised([&] { dl_next_record(r); }), ERR_ABORT);
    dl_free_result(r);
  }
}

TEST_F(DblinkClient, RowsDecodedIntoTheRecordBefore) {
  // Each row into the cells of the one before: what a cell held is gone
  // (a NULL after a value, a short text after a long one), a text buffer
  // large enough is used again, and a record of another width is replaced.
  {
    Pair p;
    p.peer(header({{"C", TID_CHAR}, {"I", TID_I4}, {"B", TID_BLOB}}) + "R" + val(std::string(20, 'x')) +
           val(be32(5)) + val("0123456789") + "R" + val(std::string(12, 'y')) + be32(0) + be32(0) + "R" + val("ab") +
           val(be32(-1)) + val("z") + "K");
    DBLkResult *r = recv_results(p.c);
    Record *row = dl_next_record_into(r, nullptr);
    ASSERT_NE(row, nullptr);
    const char *buf = row->cols[0].buf;
    ASSERT_NE(buf, nullptr);
    Record *again = dl_next_record_into(r, row);
    ASSERT_EQ(again, row);
    EXPECT_EQ(std::string(var_data(&row->cols[0]), row->cols[0].len), std::string(12, 'y'));
    EXPECT_EQ(row->cols[0].buf, buf);
    EXPECT_TRUE(var_is_null(&row->cols[1]));
    EXPECT_TRUE(var_is_null(&row->cols[2]));
    Record *other = make_record(curr_mem(), 2);
    dl_free_record(row);
    row = dl_next_record_into(r, other);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->col_num, 3);
    EXPECT_EQ(row->cols[0].flags & VAR_BYPTR, 0);
    EXPECT_EQ(std::string(var_data(&row->cols[0]), row->cols[0].len), "ab");
    int32_t i4;
    std::memcpy(&i4, var_data(&row->cols[1]), 4);
    EXPECT_EQ(i4, -1);
    EXPECT_NE(row->cols[2].flags & VAR_OBJECT, 0);
    EXPECT_EQ(dl_next_record_into(r, row), nullptr);  // the end frees the row
    EXPECT_TRUE(r->at_end);
    dl_free_result(r);
  }
  // Rows far beyond one receive buffer, written while they are read: values
  // cut by every buffer boundary come out whole.
  {
    Pair p;
    const int rows = 12000;
    std::string body = header({{"I", TID_I4}, {"C", TID_CHAR}, {"D", TID_DT}});
    for (int i = 0; i < rows; i++)
      body += "R" + val(be32(i)) + val(std::string(static_cast<size_t>(1 + i % 13), static_cast<char>('a' + i % 26))) +
              val(be64(i));
    body += "K";
    std::thread w([&] {
      size_t off = 0;
      while (off < body.size()) {
        ssize_t k = ::send(p.fd[1], body.data() + off, std::min<size_t>(body.size() - off, 7001), 0);
        if (k <= 0) return;
        off += static_cast<size_t>(k);
      }
    });
    DBLkResult *r = recv_results(p.c);
    Record *row = nullptr;
    int n = 0;
    bool same = true;
    while ((row = dl_next_record_into(r, row)) != nullptr) {
      int32_t i4;
      int64_t us;
      std::memcpy(&i4, var_data(&row->cols[0]), 4);
      std::memcpy(&us, var_data(&row->cols[2]), 8);
      const std::string want(static_cast<size_t>(1 + n % 13), static_cast<char>('a' + n % 26));
      same = same && i4 == n && us == int64_t{n} * 1000 &&
             std::string(var_data(&row->cols[1]), row->cols[1].len) == want;
      n++;
    }
    w.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(n, rows);
    EXPECT_TRUE(r->at_end);
    dl_free_result(r);
  }
}

TEST_F(DblinkClient, SetConnectSendsOnlyKnownSafeSettings) {
  Pair p;
  auto sent = [&](const char *name, const char *value) {
    p.peer("K");
    setConnect(p.c, name, value);
    char buf[512];
    ssize_t k = ::recv(p.fd[1], buf, sizeof buf, MSG_DONTWAIT);
    if (k <= 0) {
      // Nothing sent: take the unread 'K' back.
      char x;
      ::recv(p.fd[0], &x, 1, MSG_DONTWAIT);
      return std::string();
    }
    return std::string(buf + 5, static_cast<size_t>(k) - 5 - 1 - 4);
  };
  p.c->auto_commit = true;
  EXPECT_EQ(sent("auto_commit", "maybe"), "");
  EXPECT_TRUE(p.c->auto_commit);
  EXPECT_EQ(sent("Auto_Commit", "off"), "SET AUTO COMMIT off");
  EXPECT_FALSE(p.c->auto_commit);
  EXPECT_EQ(sent("NO_SUCH", "1"), "");
  EXPECT_EQ(sent("LOCK_TIMEOUT", "-12"), "SET LOCK_TIMEOUT TO -12");
  EXPECT_EQ(sent("TIME_ZONE", "+08:00"), "SET TIME ZONE '+08:00'");
  EXPECT_EQ(sent("TIME_ZONE", "x'; DROP TABLE T; --"), "");
}

TEST_F(DblinkClient, RemoteSelectText) {
  MemCtx *m = curr_mem();
  RemoteTable rt{};
  rt.db_type = 1;
  rt.mem = m;
  rt.name = const_cast<char *>("T1");
  rt.full_name = const_cast<char *>("T1");
  Field f[3] = {};
  f[0].name = const_cast<char *>("C1");
  f[1].name = const_cast<char *>("C2");
  f[2].name = const_cast<char *>("LBL");
  f[2].hidden = f[2].zls_opt = true;
  rt.fields = f;
  rt.field_num = 3;
  auto text = [&](int target_col, int kind, const char *table = "T1") {
    rt.db_type = kind;
    rt.full_name = const_cast<char *>(table);
    auto *e = static_cast<EvFieldVal *>(mc_alloc0(m, sizeof(EvFieldVal)));
    e->tag = static_cast<NodeTag>(891);
    e->col_no = target_col;
    Eval **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
    t[0] = reinterpret_cast<Eval *>(e);
    RemoteScan s(m, &rt, t, 1, nullptr, 1, 1);
    char *q = s.remote_query_str();
    std::string r(q);
    mc_free(q);
    return r;
  };
  EXPECT_EQ(text(3, 1), "SELECT C1,C2,ROWID  FROM T1");  // the label column left out
  EXPECT_EQ(text(0, 1), "SELECT *  FROM T1");
  EXPECT_EQ(text(3, 4), "SELECT *  FROM T1");  // an ODBC kind
  EXPECT_EQ(text(0, 1, "S.a\"b"), "SELECT *  FROM S.\"a\"\"b\"");
  EXPECT_EQ(text(0, 1, "T; DELETE FROM X"), "SELECT *  FROM \"T; DELETE FROM X\"");
  // A column named rowid in lower case is an ordinary column, sent quoted
  // (unquoted the peer would fold it).
  f[1].name = const_cast<char *>("rowid");
  EXPECT_EQ(text(1, 1), "SELECT *  FROM T1");
  EXPECT_EQ(text(3, 1), "SELECT C1,\"rowid\",ROWID  FROM T1");
  EXPECT_EQ(text(0, 1, "t1"), "SELECT *  FROM \"t1\"");
}

}  // namespace dblink_client_test
