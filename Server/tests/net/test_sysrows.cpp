// Rows of the connection layer's system views: forbidden addresses, the
// trust lists and the session settings of SYS_VARS.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "net/session.h"
#include "net/sessvar.h"
#include "net/sysrows.h"
#include "net/trust.h"
#include "server/boot.h"
#include "parser/nodes.h"
#include "sql/prepare.h"
#include "storage/srow.h"
#include "txn/transctl.h"

namespace sysrows_test {

// The cells of each row as texts ("NULL" for NULL; numbers by their width).
std::vector<std::vector<std::string>> cells(XVector<SRow *> &rows, int n) {
  std::vector<std::vector<std::string>> out;
  // One buffer serves all rows; each cell is copied into a string before the next row overwrites
  // it.
  std::vector<ZPVar> v(static_cast<size_t>(n));
  for (int r = 0; r < rows.count; r++) {
    srow2vars(rows[r], v.data());
    std::vector<std::string> row;
    for (int i = 0; i < n; i++) {
      const ZPVar &c = v[static_cast<size_t>(i)];
      if (var_is_null(&c)) {
        row.push_back("NULL");
      } else {
        // The bytes are taken as they are, with their length: a 4-byte integer becomes a
        // 4-character string, to be read back with as_i4, and a true flag becomes the single byte
        // 1.
        row.emplace_back(var_data(&c), c.len);
      }
    }
    out.push_back(row);
  }
  return out;
}
int32_t as_i4(const std::string &s) {
  int32_t x = 0;
  // memcpy reads the number in the machine's byte order and needs no alignment of the string's
  // buffer. The cell must hold at least four bytes.
  std::memcpy(&x, s.data(), 4);
  return x;
}
int64_t as_i8(const std::string &s) {
  int64_t x = 0;
  std::memcpy(&x, s.data(), 8);
  return x;
}
// Built by count and character, since a string made from the literal "\0" would be empty.
const std::string kTrue(1, '\1'), kFalse(1, '\0');

class SysRows : public ::testing::Test {
 protected:
  // SessRows inherits this, so it runs once for each of the two suites.
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_charsets();
    init_session_mgr();
  }
  void SetUp() override {
    update_sys_clock();
    // The forbid cache is shared by the whole process; clearing it before and after a case keeps
    // the row counts exact.
    clear_forbid_cache();
    mem_ = curr_mem();
  }
  void TearDown() override {
    clear_trust_rules();
    clear_forbid_cache();
  }
  MemCtx *mem_ = nullptr;
};

TEST_F(SysRows, ForbiddenAddresses) {
  const int saved = conn_fail_cnt;
  // A low limit lets two failures bar an address. The old value is put back right after the rows
  // are made, before any assertion can leave the test early.
  conn_fail_cnt = 2;
  uint8_t a[NET_ADDR_LEN], b[NET_ADDR_LEN];
  net_addr_from_ipv4(0x0A000001u, a);
  net_addr_from_ipv4(0xC0A80105u, b);
  cache_add_forbid(a, "U1");
  cache_add_forbid(a, "U1");
  cache_add_forbid(b, "U1");
  uint8_t c6[NET_ADDR_LEN] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 1};
  cache_add_forbid(c6, "U1");
  XVector<SRow *> rows;
  sys_forbidden_ips_rows_maker(mem_, rows);
  conn_fail_cnt = saved;
  auto c = cells(rows, 8);
  ASSERT_EQ(c.size(), 3u);
  // Keyed by the address text, so the checks do not depend on the order of the rows.
  std::map<std::string, std::vector<std::string>> by_ip;
  for (auto &r : c) by_ip[r[1]] = r;
  // Presence is asserted first, because operator[] would add an empty row for a missing address
  // and indexing its cells would run out of range.
  ASSERT_TRUE(by_ip.count("10.0.0.1") && by_ip.count("192.168.1.5"));
  ASSERT_TRUE(by_ip.count("2001:db8::a00:1")) << "an IPv6 address is its own entry, not 10.0.0.1";
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][0]), my_node_id);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][2]), 2);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][3]), 2);
  EXPECT_EQ(as_i4(by_ip["10.0.0.1"][6]), 180);
  EXPECT_EQ(by_ip["10.0.0.1"][7], std::string(1, '\1')) << "two failures of two: barred";
  EXPECT_EQ(by_ip["192.168.1.5"][7], std::string(1, '\0'));
}

TEST_F(SysRows, TrustListsBlackFirst) {
  char t[] = "/tmp/zp_sysrows_XXXXXX";
  // mkdtemp writes the final name over the X's, so t has to be a writable array.
  ASSERT_NE(mkdtemp(t), nullptr);
  std::string path = std::string(t) + "/trust.ini";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // it is loaded. The leading blanks and CRLF endings are part of what the loader has to accept.
  std::ofstream(path) << "  trust everydb everyone from anywhere\r\n"
                         "  trust SYSTEM U1 from 10.0.0.1 to 10.0.0.9\r\n"
                         "  untrust DB2 everyone from 192.168.0.7\r\n";
  ASSERT_EQ(load_trust_file(path.c_str()), 0);
  XVector<SRow *> rows;
  sys_back_white_list_rows_maker(mem_, rows);
  auto c = cells(rows, 5);
  ASSERT_EQ(c.size(), 3u);
  // The untrust line is last in the file but comes first here, while the two trust lines keep
  // their file order. A range is joined with a hyphen; a single address stands alone.
  std::vector<std::vector<std::string>> want = {
      {"blacklist", "DB2", "everyone", "192.168.0.7"},
      {"whitelist", "everydb", "everyone", "anywhere"},
      {"whitelist", "SYSTEM", "U1", "10.0.0.1-10.0.0.9"},
  };
  // Column 0 is skipped by begin() + 1. The size check above keeps want[i] within its three
  // entries.
  for (size_t i = 0; i < c.size(); i++)
    EXPECT_EQ(std::vector<std::string>(c[i].begin() + 1, c[i].end()), want[i]) << i;
  std::string cmd = "rm -rf '" + std::string(t) + "'";
  (void)!std::system(cmd.c_str());
}

TEST_F(SysRows, SessionVariables) {
  XVector<SRow *> rows;
  append_session_var_rows(mem_, rows);
  auto c = cells(rows, 9);
  ASSERT_EQ(c.size(), static_cast<size_t>(session_var_num));
  // Rows come in the order of session_var_tab, so row i is compared with definition i.
  for (int i = 0; i < session_var_num; i++) {
    const SessionVarDef &d = session_var_tab[i];
    EXPECT_EQ(c[i][1], d.name);
    EXPECT_EQ(c[i][2], "NULL");
    EXPECT_EQ(c[i][3], d.read_only ? "R" : "R/W") << d.name;
    EXPECT_EQ(c[i][4], std::string(1, '\0'));
    EXPECT_EQ(as_i4(c[i][5]), 3);
    // A variable without a range gives an empty text, not NULL.
    EXPECT_EQ(c[i][6], d.range ? d.range : "");
    EXPECT_EQ(as_i4(c[i][7]), 3);
    if (d.descri) {
      EXPECT_EQ(c[i][8], d.descri) << "UTF-8 without a session";
    }
  }
}

// Session records put on the receive threads' lists by hand, taken off and
// freed again at the end of each case.
class SessRows : public SysRows {
 protected:
  // The values index heads in add and are compared as ranks in StatusAndListOrder, so their order
  // must match both the heads array and the order of the view's lists.
  enum Where { CLIENT, ACTIVE, INTERNAL };
  void TearDown() override {
    // Each record leaves its list before it is freed, or the list would keep a dangling pointer.
    // The transaction blocks go after the records that point to them.
    for (DBC *d : made_) {
      dbc_unlink_locked(d);
      std::free(d);
    }
    for (TransCtl *t : trans_) std::free(t);
    SysRows::TearDown();
  }
  DBC *add(Where w, int32_t sess_id, int state, bool alive, bool trust) {
    // Zeroed memory gives each setting a known default; the expected values of session 42 rest on
    // this.
    DBC *d = static_cast<DBC *>(std::calloc(1, sizeof(DBC)));
    d->tag = 2;
    d->sess_id = sess_id;
    d->recv_state = static_cast<uint8_t>(state);
    d->alive = alive;
    d->trust = trust;
    d->conn_kind = w == INTERNAL ? CONN_INTERNAL : CONN_TCP;
    // The thread follows from the session id and picks both the list and the mutex that guards it.
    d->recv_thread = dbc_thread_of(sess_id);
    DbcLink *heads[] = {dbc_list, act_dbc_list, dbc_null_list};
    pthread_mutex_lock(&net_mutex[d->recv_thread]);
    dbc_link_head(&heads[w][d->recv_thread], d);
    pthread_mutex_unlock(&net_mutex[d->recv_thread]);
    // The record stays owned by made_; callers get the pointer just to fill in more fields.
    made_.push_back(d);
    return d;
  }
  TransCtl *trans_of(DBC *d) {
    // The block starts with trans_id 0, which the view shows as no open transaction until a test
    // sets an id.
    auto *t = static_cast<TransCtl *>(std::calloc(1, sizeof(TransCtl)));
    trans_.push_back(t);
    d->trans = t;
    return t;
  }
  std::vector<std::vector<std::string>> rows() {
    XVector<SRow *> r;
    sys_sessions_rows_maker(mem_, r);
    return cells(r, 45);
  }
  std::vector<std::string> row_of(int32_t sess_id) {
    for (auto &r : rows())
      if (as_i4(r[1]) == sess_id) return r;
    // The test is marked failed but goes on, and the 45 filler cells keep the caller's column
    // indexes in range.
    ADD_FAILURE() << "no row for session " << sess_id;
    return std::vector<std::string>(45, "NULL");
  }
  std::vector<DBC *> made_;
  std::vector<TransCtl *> trans_;
};

// STATUS is the state plus 10 when alive; client records add 100 when
// logged in and another 1000 on the active list; internal sessions only the
// state and 10 for alive. One row per record, client list first, then the
// active list, then the internal sessions.
TEST_F(SessRows, StatusAndListOrder) {
  // The statuses show the sum: a busy, live, logged-in record on the active list gives 4 + 10 +
  // 100 + 1000 = 1114. An idle, live internal one gives 2 + 10 = 12 although trust is set.
  struct Case {
    Where where;
    int state;
    bool alive, trust;
    int32_t status;
  } cases[] = {
      {CLIENT, DBC_IDLE, true, true, 112},   {ACTIVE, DBC_BUSY, true, true, 1114},
      {INTERNAL, DBC_IDLE, true, true, 12},  {INTERNAL, DBC_BUSY, false, false, 4},
      {CLIENT, DBC_NEW, true, false, 10},    {CLIENT, DBC_SUSPECT, false, true, 103},
      {ACTIVE, DBC_IDLE, false, false, 1002},
  };
  const int threads = net_thread_num();
  // Ids that all land on receive thread 0, so the order of the lists shows.
  std::map<int32_t, const Case *> by_id;
  int32_t id = 0;
  for (const Case &c : cases) {
    // With four receive threads, for example, the ids are 4, 8, 12 and so on.
    id += threads;
    add(c.where, id, c.state, c.alive, c.trust);
    by_id[id] = &c;
  }
  auto r = rows();
  ASSERT_EQ(r.size(), std::size(cases));
  // The cases are added with the lists mixed, so a rank that never falls from row to row comes
  // from the view and not from the order of adding.
  int last_where = CLIENT;
  for (auto &row : r) {
    // at() throws on an id the test did not add, so a stray session cannot pass unnoticed.
    const Case &c = *by_id.at(as_i4(row[1]));
    EXPECT_EQ(as_i4(row[13]), c.status) << "session " << as_i4(row[1]);
    EXPECT_GE(c.where, last_where) << "client, then active, then internal";
    last_where = c.where;
    EXPECT_EQ(as_i4(row[0]), my_node_id);
  }
}

// The columns taken from the record, with the texts and NULLs the view
// fixes: two sessions of unlike settings.
TEST_F(SessRows, ColumnsOfTwoSessions) {
  DBC *a = add(CLIENT, 41, DBC_IDLE, true, true);
  a->login_user_id = 7;
  std::strcpy(a->user_name, "U7");
  a->user_id = 8;
  std::strcpy(a->cur_user_name, "U8");
  a->schema_id = 0;
  a->client_ip = 0x0A010203u;  // 10.1.2.3
  net_addr_from_ipv4(a->client_ip, a->client_addr);
  a->login_time = 1700000000;
  a->last_active = 1700000123;
  a->auto_commit = 1;
  a->quota.w[10] = 3;
  std::strcpy(a->charset_name, "UTF-8");
  std::strcpy(a->timezone_name, "GMT+08:00");
  std::strcpy(a->time_format, "YYYY-MM-DD");
  a->lock_timeout = 30;
  a->strict_commit = 1;
  a->result_char = 1;
  a->language = 1;
  a->return_rowid = 1;
  a->lob_ret = 1;
  a->opt_mode = 5;
  a->compat_mode = 3;
  a->filter_policy = 9;
  a->binlog_off = 1;
  a->identity_mode = 2;
  std::strcpy(a->app_name, "app");
  // The record only points to this array, so it must live until the rows have been built.
  char kw[] = ",ABC,";
  a->keyword_filter = kw;
  a->crypto_mode = CRYPTO_TLS;
  TransCtl *t = trans_of(a);
  // Too large for 32 bits, so a shortened id would be noticed in column 15.
  t->trans_id = 9000000001ull;
  t->cmd_id = 4;
  t->iso_level = 3;
  t->start_time = 1700000100;
  t->in_cmd = 1;
  t->cmd_time = 1700000120;
  t->read_only_trans = 1;

  DBC *b = add(INTERNAL, 42, DBC_IDLE, false, false);
  b->client_ip = 0x0A010203u;  // not shown: no socket
  net_addr_from_ipv4(b->client_ip, b->client_addr);
  b->return_cursor_id = 1;
  b->empty_str_as_null = 1;
  b->identity_mode = 1;
  // A value without a name of its own in the view, expected as UNKNOWN.
  b->crypto_mode = 7;
  TransCtl *tb = trans_of(b);
  // The command and isolation columns (16 and 18) are filled even though trans_id is 0; the
  // transaction id and both times are NULL.
  tb->cmd_id = 2;
  tb->iso_level = 1;

  auto ra = row_of(41), rb = row_of(42);
  // The record keeps seconds and the view gives microseconds, so 1700000000 becomes
  // 1700000000000000.
  const int64_t M = 1000000;
  struct Col {
    int col;  // 1-based as in the view
    std::string a, b;
  } texts[] = {
      {4, "U7", ""},         {6, "U8", ""},
      {8, "", ""},           {10, "", ""},
      {11, "10.1.2.3", ""},  {17, kTrue, kFalse},
      {23, "UTF-8", ""},     {24, "GMT+08:00", ""},
      {25, "YYYY-MM-DD", ""}, {27, kTrue, kFalse},
      {28, "CHAR", "DEFAULT"}, {29, "TSQL", "PL/SQL"},
      {30, kTrue, kFalse},   {31, kFalse, kFalse},
      {32, kFalse, kTrue},   {33, kTrue, kFalse},
      {34, kFalse, kTrue},   {35, "FIRST_ROWS(5)", "ALL_ROWS"},
      {36, "POSTGRESQL", "NONE"}, {38, kTrue, kFalse},
      {39, kTrue, kFalse},   {40, "ZERO_AS_AUTO_INCREMENT", "NULL_AS_AUTO_INCREMENT"},
      {41, "app", ""},       {42, ",ABC,", "NULL"},
      {43, "NULL", "NULL"},  {44, "TLS", "UNKNOWN"},
      {45, "NULL", "NULL"},
  };
  for (const Col &c : texts) {
    EXPECT_EQ(ra[c.col - 1], c.a) << "column " << c.col;
    EXPECT_EQ(rb[c.col - 1], c.b) << "column " << c.col;
  }
  struct Num {
    int col;
    int64_t a, b;
    // True for 8-byte cells. The flag picks the reader, since as_i8 on a 4-byte cell would read
    // past its end.
    bool wide;
  } nums[] = {
      {3, 7, 0, false},        {5, 8, 0, false},           {7, 0, 0, false},
      {9, 0, 0, false},        {12, 1700000000 * M, 0, true}, {13, 1700000123 * M, 0, true},
      {16, 4, 2, false},       {18, 3, 1, false},          {21, 3, 0, false},
      {26, 30, 0, false},      {37, 9, 0, false},
  };
  for (const Num &n : nums) {
    EXPECT_EQ(n.wide ? as_i8(ra[n.col - 1]) : as_i4(ra[n.col - 1]), n.a) << "column " << n.col;
    EXPECT_EQ(n.wide ? as_i8(rb[n.col - 1]) : as_i4(rb[n.col - 1]), n.b) << "column " << n.col;
  }
  // The open transaction of a; b's block holds none.
  EXPECT_EQ(as_i8(ra[14]), 9000000001ll);
  // Plain indexes from here count from 0: cell 18 is the view's column 19, the start of the
  // transaction, and cell 19 the time of its command.
  EXPECT_EQ(as_i8(ra[18]), 1700000100 * M);
  EXPECT_EQ(as_i8(ra[19]), 1700000120 * M);
  EXPECT_EQ(rb[14], "NULL");
  EXPECT_EQ(rb[18], "NULL");
  EXPECT_EQ(rb[19], "NULL");
}

// Prepared statements in the SQL column: one "name:text" line each; a long
// text is cut to 4096 bytes and "..."; past 16384 bytes "......" stands for
// the statements left out; secret literals never show.
TEST_F(SessRows, PreparedStatementsColumn) {
  // Backing store of one statement list. The session and the list cells hold bare pointers into
  // these vectors, so a Chain must outlive the row_of calls and must not be resized once linked.
  struct Chain {
    std::vector<PreparedText> st;
    std::vector<List> cells;
  };
  // The names and texts are not copied: the entries point into the strings of v, which must stay
  // alive and unchanged too.
  auto chain = [](std::vector<std::pair<std::string, std::string>> &v, Chain &ch) -> List * {
    // Both vectors get their full size before any address is taken, as growing them later would
    // move the elements.
    ch.st.resize(v.size());
    ch.cells.resize(v.size());
    for (size_t i = 0; i < v.size(); i++) {
      ch.st[i].tag = PREP_TEXT_TAG;
      ch.st[i].name = v[i].first.data();
      ch.st[i].text = v[i].second.data();
      ch.cells[i].data.ptr = &ch.st[i];
      ch.cells[i].next = i + 1 < v.size() ? &ch.cells[i + 1] : nullptr;
    }
    // An empty list is a null pointer; there is no first cell to carry the tail.
    if (v.empty()) return nullptr;
    ch.cells[0].tail = &ch.cells.back();
    return &ch.cells[0];
  };
  std::vector<std::pair<std::string, std::string>> three = {
      {"a", "SELECT 1"}, {"b", "SELECT 2 FROM T"}, {"c", "DELETE FROM T"}};
  std::vector<std::pair<std::string, std::string>> five;
  // Five texts of 10000 bytes each, named p to t, long enough to reach both the limit per
  // statement and the one for the column.
  for (char n = 'p'; n < 'u'; n++) five.push_back({std::string(1, n), std::string(10000, n)});
  std::vector<std::pair<std::string, std::string>> secret = {
      {"s", "ALTER USER U1 IDENTIFIED BY 'Very#Secret9'"}};
  Chain s3, s5, ss;
  add(CLIENT, 51, DBC_IDLE, true, true)->prepares = chain(three, s3);
  add(CLIENT, 52, DBC_IDLE, true, true)->prepares = chain(five, s5);
  add(ACTIVE, 53, DBC_BUSY, true, true)->prepares = chain(secret, ss);

  EXPECT_EQ(row_of(51)[42], "a:SELECT 1\nb:SELECT 2 FROM T\nc:DELETE FROM T\n");
  std::string want;
  // Each cut line has 2 + 4096 + 3 + 1 = 4102 bytes. Three lines make 12306, still under 16384;
  // the fourth brings 16408, so the fifth statement, t, gives way to the dots, which have no
  // newline after them.
  for (char n = 'p'; n < 't'; n++) want += std::string(1, n) + ":" + std::string(4096, n) + "...\n";
  want += "......";
  EXPECT_EQ(row_of(52)[42], want);
  std::string sq = row_of(53)[42];
  EXPECT_EQ(sq.find("Very#Secret9"), std::string::npos) << sq;
  // rfind with position 0 can match only at the start, so this checks the prefix: the name and the
  // statement up to the literal stay readable.
  EXPECT_EQ(sq.rfind("s:ALTER USER U1 IDENTIFIED BY ", 0), 0u) << sq;
}

}  // namespace sysrows_test
