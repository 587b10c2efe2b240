// Snapshot refresh over a link to a scripted peer (it answers the login and
// one request per connection with bytes written here, and keeps the
// request text): the next START_T, the index a fast refresh goes by, a fast
// refresh's request and its changes ('+' update and insert, '-' delete, a
// '-' of an absent key), a source failing within its rows (position kept,
// everything as before after the rollback), and a full refresh whose only
// source does not fit (the table keeps its rows).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include <sys/time.h>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dblink.h"
#include "frame/params.h"
#include "catalog/systab.h"
#include "catalog/table_row.h"
#include "executor/syncscan.h"
#include "services/dblink/snapshot.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "zp_raised.h"

namespace dblink_snapshot_test {

using zp_test::raised;

// Most significant byte first: the shift runs 24, 16, 8, 0, so 77 gives 00 00 00 4D. The cast to
// uint32_t lets -1 come out as four FF bytes.
std::string be32(int32_t x) {
  std::string s(4, 0);
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(static_cast<uint32_t>(x) >> (24 - 8 * i));
  return s;
}
std::string be64(int64_t x) { return be32(static_cast<int32_t>(x >> 32)) + be32(static_cast<int32_t>(x)); }
// A cell is its length followed by its bytes. Length 0 stands for NULL in these replies, so
// val("") could not be told from a NULL.
std::string val(const std::string &b) { return be32(static_cast<int32_t>(b.size())) + b; }
// Message 'A': the column count, then for each column the name's length, the name, the type and
// two fixed numbers. The rows that follow must give their cells in this column order.
std::string header(const std::vector<std::pair<std::string, int32_t>> &cols) {
  std::string s = "A" + be32(static_cast<int32_t>(cols.size()));
  for (auto &c : cols) s += be32(static_cast<int32_t>(c.first.size())) + c.first + be32(c.second) + be32(-1) + be32(0);
  return s;
}

// Answers each connection's login with 'K' and its one request with the
// next reply (then closes); keeps the request texts.
struct Peer {
  int lsock = -1;
  uint16_t port = 0;
  std::vector<std::string> replies, requests;
  std::thread th;
  std::mutex mu;

  // The socket is already listening when the constructor returns, so a client that connects before
  // the thread reaches accept waits in the backlog instead of being refused.
  explicit Peer(std::vector<std::string> r) : replies(std::move(r)) {
    lsock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lsock, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lsock, 8);
    socklen_t n = sizeof a;
    // sin_port was left 0, so the kernel picked a free port; it is read back here for define to
    // put into the link's address.
    getsockname(lsock, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    th = std::thread([this] {
      // One connection is served per reply, in order. After the last reply the thread ends, and a
      // further connection would get no answer.
      for (const std::string &reply : replies) {
        int s = ::accept(lsock, nullptr, nullptr);
        if (s < 0) return;
        char c;
        // The login ends at a zero byte. Reading it byte by byte keeps the first bytes of the
        // request from being swallowed with it.
        while (::recv(s, &c, 1, 0) == 1 && c != 0) {
        }
        ::send(s, "K", 1, MSG_NOSIGNAL);
        unsigned char h[5];
        if (::recv(s, h, 5, MSG_WAITALL) == 5) {
          // The first of the five header bytes is not looked at; the other four are the text
          // length, high byte first.
          const uint32_t len = uint32_t(h[1]) << 24 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 8 | h[4];
          // Five more bytes follow the text and are read too, though not kept: closing a socket
          // with unread input can reset the connection and lose the reply.
          std::string text(len + 5, 0);
          ::recv(s, text.data(), text.size(), MSG_WAITALL);
          {
            // The text is stored before the reply goes out, so a test whose refresh has consumed
            // the reply finds the request here.
            std::lock_guard<std::mutex> g(mu);
            requests.push_back(text.substr(0, len));
          }
          ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(s);
      }
    });
  }
  // Shutting the listening socket down wakes a thread still blocked in accept, which then returns
  // on the error. Without that the join could wait forever when fewer connections came than there
  // are replies.
  ~Peer() {
    ::shutdown(lsock, SHUT_RDWR);
    ::close(lsock);
    if (th.joinable()) th.join();
  }
};

class DblinkSnapshot : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    use_one_copy();
    dblink_key_path = key_path_.c_str();
    dblink_forget_key();
  }
  void TearDown() override {
    dblink_forget_key();
    unlink(key_path_.c_str());
    DdlTables::TearDown();
  }
  // Runs in a transaction of its own. Tests that want to see changes not yet committed call
  // run_query directly inside their open transaction.
  std::vector<std::string> rows(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out;
  }
  // A link to the peer, a snapshot of table (mode 1: fast) with one
  // source query, committed.
  void define(uint16_t port, const char *table, int mode, const char *query, int64_t start, int period,
              int64_t last_trans = 0, int64_t last_pos = 0) {
    TransCtl *b = begin();
    std::string addr = "SYSTEM@127.0.0.1:" + std::to_string(port);
    reg_db_link(1, "SNAPL", addr.data(), "SYSDBA", "link-pw", nullptr, 1, true);
    Table *snaps = get_sys_table(0, "SYS_SNAPSHOTS");
    Record *r = record(snaps);
    set_field_oid(r, snaps, "DB_ID", 1);
    set_field_oid(r, snaps, "SCHEMA_ID", 1);
    set_field_oid(r, snaps, "USER_ID", 1);
    // The number 7 ties the snapshot row to its source row below, and the tests look both up by
    // it.
    set_field_i4(r, snaps, "SNAPSHOT_ID", 7);
    set_field_str(r, snaps, "SNAPSHOT_NAME", "SN");
    // The table must already exist when define is called, since its id is taken from the opened
    // table.
    set_field_i4(r, snaps, "TABLE_ID", open(table)->obj_id);
    set_field_i4(r, snaps, "REFRESH_MODE", mode);
    set_field_i4(r, snaps, "PERIOD", period);
    set_field_i8(r, snaps, "START_T", start);
    insert_table_row(snaps, r, 0);
    Table *srcs = get_sys_table(0, "SYS_SNAPSRCS");
    r = record(srcs);
    set_field_i4(r, srcs, "SNAPSHOT_ID", 7);
    set_field_str(r, srcs, "DBLINK_NAME", "SNAPL");
    set_field_str(r, srcs, "QUERY_STR", query);
    set_field_i8(r, srcs, "LAST_SYNC_POS", last_pos);
    set_field_i8(r, srcs, "LAST_TRANS_ID", last_trans);
    insert_table_row(srcs, r, 0);
    // Committed here so that a test can roll back its refresh without losing the snapshot's
    // definition.
    commit(b);
  }
  std::string key_path_ = "./dblink_snapshot_test.key";
};

TEST_F(DblinkSnapshot, NextStartAndRequestText) {
  struct {
    int64_t start;
    int32_t period, now;
    int64_t want;
  } cases[] = {
      {1000, 0, 1000, 1600},       // PERIOD 0 steps by 600; reaching START_T moves it
      {100, 0, 5000, 5500},        // far behind: as many steps as needed
      {9000, 50, 5000, 9000},      // in the future: kept
      {0, 1000, 2500, 3000},
  };
  // The result is the first step past now: from 100 by 600, 4900 is not past 5000, so 5500; from 0
  // by 1000, 3000 is the first past 2500.
  for (auto &c : cases) EXPECT_EQ(snap_next_start(c.start, c.period, c.now), c.want) << c.start;
  // The caller frees the text with mc_free. The second argument lands after AFTER, the third after
  // START AT.
  char *t = snap_request_text("Q", 0, 0);
  EXPECT_STREQ(t, "Q FOR SNAPSHOT OF 0 AFTER  0 START AT 0");
  mc_free(t);
  t = snap_request_text("Q", -5, 42);
  EXPECT_STREQ(t, "Q FOR SNAPSHOT OF 0 AFTER  -5 START AT 42");
  mc_free(t);
}

TEST_F(DblinkSnapshot, IndexChoice) {
  ddl("CREATE TABLE SX_PK (A INTEGER, B INTEGER, C INTEGER, PRIMARY KEY (A, B))");
  ddl("CREATE UNIQUE INDEX SX_PK_C ON SX_PK (C)");
  ddl("CREATE TABLE SX_NONE (A INTEGER, B INTEGER)");
  ddl("CREATE INDEX SX_NONE_A ON SX_NONE (A)");
  TransCtl *b = begin();
  Index *x = snap_pick_index(open("SX_PK"));
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->is_primary);  // 180 against 90
  EXPECT_EQ(x->key_num, 2);
  // An index that is not unique does not qualify, so a table with nothing else raises an error
  // rather than returning null.
  EXPECT_EQ(raised([&] { snap_pick_index(open("SX_NONE")); }), ERR_NO_UNIQUE_IDX);
  commit(b);
}

TEST_F(DblinkSnapshot, FastRefreshAppliesChangesAndMovesThePosition) {
  ddl("CREATE TABLE SF (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("SF");
  for (int i = 1; i <= 2; i++) {
    Record *r = record(t);
    r->cols[0] = i4(i);
    r->cols[1] = text(i == 1 ? "a" : "b");
    insert_table_row(t, r, 0);
  }
  commit(b);
  const std::string cols =
      header({{"#F", TID_CHAR}, {"ROWPOS", TID_I8}, {"ID", TID_I4}, {"V", TID_CHAR}});
  // One change row: the flag with a trailing zero byte, ROWPOS, ID and V. The id doubles as the
  // row position, and a null v is sent as length 0.
  auto change = [](char m, int id, const char *v) {
    std::string s = "R" + val(std::string{m, 0}) + val(be64(id)) + val(be32(id));
    return s + (v ? val(v) : be32(0));
  };
  // Starting from (1,a) and (2,b): 2 becomes B2, 3 is added, 1 goes, and 9 matches nothing. The
  // 'T' message carries the new position, 77 for LAST_TRANS_ID and 88 for LAST_SYNC_POS.
  Peer peer({cols + change('+', 2, "B2") + change('+', 3, "c") + change('-', 1, nullptr) + change('-', 9, nullptr) +
             "T" + be64(77) + be64(88) + "K"});
  define(peer.port, "SF", 1, "SELECT ROWPOS, * FROM SRC", 1000, 0);
  timeval tv;
  gettimeofday(&tv, nullptr);
  // START_T is compared in microseconds of server local time, hence the zone offset in seconds is
  // added before multiplying.
  const int64_t before = (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
  b = begin();
  ASSERT_EQ(raised([] { do_snapshot(1); }), 0) << curr_thd()->err_msg;
  commit(b);
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0], "SELECT ROWPOS, * FROM SRC FOR SNAPSHOT OF 0 AFTER  0 START AT 0");
  EXPECT_EQ(rows("SELECT ID, V FROM SF ORDER BY ID"), (std::vector<std::string>{"2 B2", "3 c"}));
  EXPECT_EQ(rows("SELECT LAST_TRANS_ID, LAST_SYNC_POS FROM SYS_SNAPSRCS WHERE SNAPSHOT_ID = 7"),
            (std::vector<std::string>{"77 88"}));
  // START_T moved on in steps of 600 past the time of the refresh.
  b = begin();
  {
    // The scan is given the key's address, so the key is declared first and outlives it. The inner
    // block ends the scan before the commit.
    ZPVar key = cata_int_key(7);
    CScanHold s(cscan_new(curr_mem(), 1, get_sys_table(0, "SYS_SNAPSHOTS"), "SNAPSHOT_ID", &key, false));
    ASSERT_TRUE(s->begin() && s->next());
    const int64_t st = get_field_i8(s.get(), "START_T");
    EXPECT_GT(st, before);
    // Steps start from the stored 1000, not from the time of the refresh: 1000, 1600, 2200 and so
    // on.
    EXPECT_EQ((st - 1000) % 600, 0);
  }
  commit(b);
}

TEST_F(DblinkSnapshot, SourceFailingWithinItsRowsKeepsThePosition) {
  ddl("CREATE TABLE SG (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
  const std::string cols =
      header({{"#F", TID_CHAR}, {"ROWPOS", TID_I8}, {"ID", TID_I4}, {"V", TID_CHAR}});
  // One good row, then the peer hangs up within the next one.
  Peer peer({cols + "R" + val(std::string{'+', 0}) + val(be64(1)) + val(be32(1)) + val("x") + "R" + be32(2)});
  // The position starts at 5 and 6 rather than 0, so that a kept position differs from a reset
  // one.
  define(peer.port, "SG", 1, "SELECT ROWPOS, * FROM SRC", 1000, 0, 5, 6);
  const std::vector<std::string> before = rows("SELECT START_T FROM SYS_SNAPSHOTS WHERE SNAPSHOT_ID = 7");
  TransCtl *b = begin();
  // Called without raised: a source that breaks off is expected not to surface as an error of the
  // refresh.
  do_snapshot(1);
  // The position stays; the row applied before the failure is in the
  // transaction.
  EXPECT_EQ(plan_tools::run_query(&dbc, "SELECT LAST_TRANS_ID, LAST_SYNC_POS FROM SYS_SNAPSRCS WHERE SNAPSHOT_ID = 7"),
            (std::vector<std::string>{"5 6"}));
  EXPECT_EQ(plan_tools::run_query(&dbc, "SELECT COUNT(*) FROM SG"), (std::vector<std::string>{"1"}));
  rollback(b);
  EXPECT_EQ(peer.requests, (std::vector<std::string>{"SELECT ROWPOS, * FROM SRC FOR SNAPSHOT OF 0 AFTER  5 START AT 6"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SG"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows("SELECT START_T FROM SYS_SNAPSHOTS WHERE SNAPSHOT_ID = 7"), before);
}

TEST_F(DblinkSnapshot, FullRefreshKeepsTheRowsWhenNoSourceFits) {
  ddl("CREATE TABLE SH (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("SH");
  Record *r = record(t);
  r->cols[0] = i4(5);
  r->cols[1] = text("kept");
  insert_table_row(t, r, 0);
  commit(b);
  // One column fewer than the table: nothing inserted, nothing emptied.
  Peer peer({header({{"ID", TID_I4}}) + "R" + val(be32(9)) + "K"});
  // With mode 0 the query is sent unchanged, with no FOR SNAPSHOT clause, and the reply has no
  // flag or ROWPOS column.
  define(peer.port, "SH", 0, "SELECT ID FROM SRC", 1000, 0);
  b = begin();
  do_snapshot(1);
  commit(b);
  EXPECT_EQ(peer.requests, (std::vector<std::string>{"SELECT ID FROM SRC"}));
  EXPECT_EQ(rows("SELECT ID, V FROM SH"), (std::vector<std::string>{"5 kept"}));
}

TEST_F(DblinkSnapshot, FullRefreshReplacesTheRows) {
  ddl("CREATE TABLE SJ (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("SJ");
  Record *r = record(t);
  r->cols[0] = i4(5);
  r->cols[1] = text("old");
  insert_table_row(t, r, 0);
  commit(b);
  // The second row's V has length 0 and is stored as NULL. The old row 5 must be gone afterwards,
  // not merged with the new ones.
  Peer peer({header({{"ID", TID_I4}, {"V", TID_CHAR}}) + "R" + val(be32(1)) + val("n1") + "R" + val(be32(2)) +
             be32(0) + "K"});
  define(peer.port, "SJ", 0, "SELECT ID, V FROM SRC", 1000, 0);
  b = begin();
  do_snapshot(1);
  commit(b);
  EXPECT_EQ(rows("SELECT ID, V FROM SJ ORDER BY ID"), (std::vector<std::string>{"1 n1", "2 NULL"}));
}

}  // namespace dblink_snapshot_test
