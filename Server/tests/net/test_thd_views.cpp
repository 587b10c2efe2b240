// The thread views and the SHOW results of threads and statements over a
// thread list of fixture records: which threads give rows, the values and
// their character sets, masked statements, the column headers, the
// exclusion of the asking thread, and a client's cancel after 200 rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/thd_views.h"
#include "sql/prepare.h"
#include "storage/srow.h"
#include "txn/transctl.h"
#include "types/type_table.h"

using namespace lobtest;

namespace thd_views_test {

// A thread record linked into the thread list for one test.
struct FakeThd {
  Thd *t;
  FakeThd(int32_t tid, uint8_t kind) {
    t = static_cast<Thd *>(std::calloc(1, sizeof(Thd)));
    pthread_mutex_init(&t->mutex, nullptr);
    t->tid = tid;
    t->kind = kind;
    thd_list_insert(t);
  }
  ~FakeThd() {
    thd_list_remove(t);
    pthread_mutex_destroy(&t->mutex);
    std::free(t);
  }
  FakeThd(const FakeThd &) = delete;
  FakeThd &operator=(const FakeThd &) = delete;
};

// A session record of a fixture thread.
struct FakeConn {
  DBC d{};
  FakeConn(const char *user, const CharSet *cs, int32_t sess_id, int64_t visit) {
    std::strcpy(d.user_name, user);
    d.sess_cset = cs;
    d.sess_id = sess_id;
    d.db_id = 2;
    d.last_active = visit;
  }
};

using Row = std::vector<std::string>;

int32_t i4(const std::string &s) {
  int32_t x = 0;
  std::memcpy(&x, s.data(), 4);
  return x;
}
int64_t i8(const std::string &s) {
  int64_t x = 0;
  std::memcpy(&x, s.data(), 8);
  return x;
}
std::string gbk(const char *utf8) {
  int n = 0;
  char *c = strconv(curr_mem(), &zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci, utf8, 0, &n);
  std::string s(c, static_cast<size_t>(n));
  mc_free(c);
  return s;
}

// The rows of a maker keyed by their thread id (column 1).
std::map<int32_t, Row> rows_by_tid(void (*maker)(MemCtx *, XVector<SRow *> &), int ncols) {
  BinMem *m = create_bin_mem(&g_mem.head, 8192, false, 103);
  XVector<SRow *> rows;
  maker(&m->head, rows);
  std::map<int32_t, Row> out;
  for (int r = 0; r < rows.count; r++) {
    Row row;
    for (int i = 0; i < ncols; i++) {
      int len = 0;
      const char *p = srow_col(rows[r], i, &len);
      row.push_back(srow_is_null(rows[r], i) ? std::string("NULL") : std::string(p, static_cast<size_t>(len)));
    }
    out[i4(row[1])] = row;
  }
  destroy_mem_ctx(&m->head);
  return out;
}

// A result set as the client reads it (protocol 303 headers).
struct Wire {
  std::vector<std::string> names;
  std::vector<int32_t> types, mods;
  std::vector<Row> rows;
  bool ok = false;
};
Wire parse(const std::string &s) {
  Wire w;
  size_t p = 0;
  auto u32 = [&] {
    uint32_t x = static_cast<uint8_t>(s[p]) << 24 | static_cast<uint8_t>(s[p + 1]) << 16 |
                 static_cast<uint8_t>(s[p + 2]) << 8 | static_cast<uint8_t>(s[p + 3]);
    p += 4;
    return x;
  };
  auto u16 = [&] {
    uint32_t x = static_cast<uint8_t>(s[p]) << 8 | static_cast<uint8_t>(s[p + 1]);
    p += 2;
    return x;
  };
  if (s.empty() || s[p++] != 'A') return w;
  const uint32_t n = u32();
  for (uint32_t c = 0; c < n; c++) {
    std::string name;
    for (int k = 0; k < 4; k++) {
      const uint32_t len = u16();
      if (k == 2) name = s.substr(p, len);
      p += len;
    }
    w.names.push_back(name);
    w.types.push_back(static_cast<int32_t>(u32()));
    w.mods.push_back(static_cast<int32_t>(u32()));
    u32();
  }
  while (p < s.size()) {
    if (s[p++] != 'R') return w;
    Row r;
    for (uint32_t c = 0; c < n; c++) {
      const uint32_t len = u32();
      r.push_back(s.substr(p, len));
      p += len;
    }
    w.rows.push_back(r);
  }
  w.ok = p == s.size();
  return w;
}
int64_t be_int(const std::string &b) {
  uint64_t x = 0;
  for (unsigned char c : b) x = x << 8 | c;
  return b.size() == 4 ? static_cast<int32_t>(x) : static_cast<int64_t>(x);
}

class ThdViews : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    if (sys_dtypes[TID_I4] == nullptr) init_dtype_tab();
    Thd *t = curr_thd();
    saved_user_ = t->user_id;
    saved_cset_ = t->work_cset;
    t->user_id = -1;  // the system passes the administrator check
    trans_ = static_cast<TransCtl *>(std::calloc(1, sizeof(TransCtl)));
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->user_id = saved_user_;
    t->work_cset = saved_cset_;
    std::free(trans_);
  }
  TransCtl *trans_ = nullptr;

 private:
  int32_t saved_user_ = 0;
  const CharSet *saved_cset_ = nullptr;
};

// Every thread gives a SYS_THD_STATUS row; only a task worker serving a
// session names a user (in the builder's set), the others a single blank.
TEST_F(ThdViews, StatusRowsOfEveryThread) {
  FakeConn conn("\xE7\x94\xA8\xE6\x88\xB7" "A", &zp_charset_utf8_general_ci, 31, 100);  // 用户A
  FakeThd worker(900001, 9), service(900002, 5), idle(900003, 9);
  Thd *w = worker.t;
  w->working = 1;
  w->wait_word = 3ull << 60 | 0x123456789ull;
  trans_->trans_id = 4242;
  w->curr_trans = trans_;
  w->db_id = 5;
  w->loop_cnt = 77;
  w->own_mem.bytes_held = 4096;
  w->sched_grp = 2;
  w->sched_pos = 3;
  w->numa_node = 1;
  w->conn = &conn.d;
  service.t->conn = &conn.d;  // not a task worker: no user shown
  curr_thd()->work_cset = &zp_charset_gbk_chinese_ci;
  std::map<int32_t, Row> rows = rows_by_tid(sys_thd_status_rows_maker, 14);
  ASSERT_EQ(rows.count(900001), 1u);
  const Row &r = rows[900001];
  EXPECT_EQ(i4(r[0]), my_node_id);
  EXPECT_EQ(i4(r[2]), 9);
  EXPECT_EQ(i4(r[3]), 1);
  EXPECT_EQ(i8(r[4]), 4242);
  EXPECT_EQ(i4(r[5]), 3);
  EXPECT_EQ(i8(r[6]), 0x123456789ll);
  EXPECT_EQ(i4(r[7]), 5);
  EXPECT_EQ(r[8], std::string("\xD3\xC3\xBB\xA7" "A")) << "the user name in GBK";
  EXPECT_EQ(i8(r[9]), 77);
  EXPECT_EQ(i8(r[10]), 4096);
  EXPECT_EQ(i4(r[11]), 2);
  EXPECT_EQ(i4(r[12]), 3);
  EXPECT_EQ(i4(r[13]), 1);
  for (int32_t tid : {900002, 900003}) {
    ASSERT_EQ(rows.count(tid), 1u) << tid;
    EXPECT_EQ(rows[tid][8], " ") << tid;
    EXPECT_EQ(i8(rows[tid][4]), 0) << "no transaction block: 0";
  }
}

// SYS_THD_SESSION: task workers that serve a session with a character set
// and run a statement; the statement converted to the builder's set, a
// prepared statement after ":", secret literals masked.
TEST_F(ThdViews, SessionRowsOfRunningStatements) {
  FakeConn gbk_conn("U1", &zp_charset_gbk_chinese_ci, 31, 1700000000);
  FakeConn no_cset("U2", nullptr, 32, 1);
  const std::string stmt = gbk("SELECT '\xE4\xB8\xAD' FROM t");  // 中
  PrepEntry prep{};
  char prep_text[] = "PREPARE p AS SELECT 1";
  prep.text = prep_text;
  FakeThd prepared(900011, 9), secret(900012, 9), no_stmt(900013, 9), cset_less(900014, 9), service(900015, 5);
  prepared.t->conn = &gbk_conn.d;
  prepared.t->stmt_text = stmt.c_str();
  prepared.t->prepared = &prep;
  prepared.t->working = 1;
  secret.t->conn = &gbk_conn.d;
  secret.t->stmt_text = "CREATE USER u IDENTIFIED BY 'Secret1'";
  no_stmt.t->conn = &gbk_conn.d;
  cset_less.t->conn = &no_cset.d;
  cset_less.t->stmt_text = "SELECT 2";
  service.t->conn = &gbk_conn.d;
  service.t->stmt_text = "SELECT 3";
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  std::map<int32_t, Row> rows = rows_by_tid(sys_thd_session_rows_maker, 9);
  for (int32_t tid : {900013, 900014, 900015}) EXPECT_EQ(rows.count(tid), 0u) << tid;
  ASSERT_EQ(rows.count(900011), 1u);
  const Row &r = rows[900011];
  EXPECT_EQ(i4(r[2]), 1);
  EXPECT_EQ(i8(r[3]), 0);
  EXPECT_EQ(i4(r[4]), 31);
  EXPECT_EQ(i4(r[5]), 2);
  EXPECT_EQ(r[6], "U1");
  EXPECT_EQ(i8(r[7]), 1700000000LL * 1000000);
  EXPECT_EQ(r[8], "SELECT '\xE4\xB8\xAD' FROM t:PREPARE p AS SELECT 1");
  ASSERT_EQ(rows.count(900012), 1u);
  EXPECT_EQ(rows[900012][8], "CREATE USER u IDENTIFIED BY '******'");
}

// SHOW SESSION_CMDSTR: the header (names, types, USER's modifier 64), the
// other workers' statements in the client's set, not the asking thread's;
// under RESULT = CHAR every column is CHAR and numbers go as text.
TEST_F(ThdViews, SessionCommandsOverTheWire) {
  FakeConn other("\xE7\x94\xA8\xE6\x88\xB7" "A", &zp_charset_utf8_general_ci, 41, 1700000000);
  FakeConn mine("ME", &zp_charset_utf8_general_ci, 42, 1);
  FakeThd served(900021, 9);
  served.t->conn = &other.d;
  served.t->stmt_text = "UPDATE t SET a = '\xE4\xB8\xAD'";
  Thd *self = curr_thd();
  const uint8_t saved_kind = self->kind;
  self->kind = 9;
  self->conn = &mine.d;
  self->stmt_text = "SHOW SESSION_CMDSTR";
  thd_list_insert(self);
  struct Undo {
    Thd *t;
    uint8_t kind;
    ~Undo() {
      thd_list_remove(t);
      t->kind = kind;
      t->conn = nullptr;
      t->stmt_text = nullptr;
    }
  } undo{self, saved_kind};

  TestConn bin;
  bin.dbc.proto_ver = 303;
  bin.dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  send_conn_sql_cmd(&bin.dbc);
  Wire w = parse(bin.out);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.names, (std::vector<std::string>{"THD_ID", "STATE", "TRAN_ID", "SESS_ID", "USER", "VISIT_T", "SQL"}));
  EXPECT_EQ(w.types, (std::vector<int32_t>{5, 5, 6, 5, 30, 13, 30}));
  EXPECT_EQ(w.mods, (std::vector<int32_t>{-1, -1, -1, -1, 64, -1, -1}));
  ASSERT_EQ(w.rows.size(), 1u) << "the asking thread is left out";
  const Row &r = w.rows[0];
  EXPECT_EQ(be_int(r[0]), 900021);
  EXPECT_EQ(be_int(r[3]), 41);
  EXPECT_EQ(r[4], std::string("\xD3\xC3\xBB\xA7" "A")) << "the user in the client's GBK";
  EXPECT_EQ(be_int(r[5]), 1700000000LL * 1000) << "VISIT_T goes out in milliseconds, as every DATETIME";
  EXPECT_EQ(r[6], std::string("UPDATE t SET a = '\xD6\xD0'")) << "the statement in the client's GBK";

  TestConn text;
  text.dbc.proto_ver = 303;
  text.dbc.result_char = 1;
  send_conn_sql_cmd(&text.dbc);
  Wire t = parse(text.out);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.types, (std::vector<int32_t>(7, 30)));
  EXPECT_EQ(t.mods[4], 64);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][0], "900021");
  EXPECT_EQ(t.rows[0][3], "41");
}

// SHOW THD_STATUS: ten columns; a '.' waiting after the first 200 rows ends
// the result there; without it every thread comes.
TEST_F(ThdViews, ThreadStatusStopsOnCancel) {
  std::vector<std::unique_ptr<FakeThd>> many;
  for (int i = 0; i < 450; i++) many.push_back(std::make_unique<FakeThd>(910000 + i, 5));
  TestConn all;
  all.dbc.proto_ver = 303;
  send_thds_state(&all.dbc);
  Wire w = parse(all.out);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.names, (std::vector<std::string>{"ID", "TYPE", "STATE", "CURR_TID", "WAIT_OBJ_TYPE", "WAIT_OBJ_ID",
                                               "DB_ID", "USER", "LOOP_NUM", "MEM_SIZE"}));
  EXPECT_EQ(w.types, (std::vector<int32_t>{5, 5, 5, 6, 5, 6, 5, 30, 6, 6}));
  EXPECT_GE(w.rows.size(), 450u);
  EXPECT_GE(all.flushes, 2);

  TestConn cancel;
  cancel.dbc.proto_ver = 303;
  cancel.in = ".";
  send_thds_state(&cancel.dbc);
  Wire c = parse(cancel.out);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.rows.size(), 200u);
}

// Anyone but the system and the administrators gets 168 before a byte of
// the SHOW results goes out.
TEST_F(ThdViews, ShowResultsNeedAnAdministrator) {
  curr_thd()->user_id = 0;
  for (void (*send)(SessionState *) : {send_thds_state, send_conn_sql_cmd}) {
    TestConn c;
    int err = 0;
    try {
      send(&c.dbc);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    EXPECT_EQ(err, static_cast<int>(ERR_NO_AUTH));
    EXPECT_TRUE(c.out.empty());
  }
}

}  // namespace thd_views_test
