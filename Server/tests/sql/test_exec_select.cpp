// The query runner over hand-built plans: the bytes of the result stream,
// the flush and the client's cancel every 200 rows, the row counter after a
// normal end and after an error, the single row of a query without FROM,
// the column header by protocol version, the preparation callbacks, and the
// WITH items prepared before the root and cleaned on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "executor/withqry.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "select_fixture.h"
#include "sql/exec_select.h"
#include "zp_raised.h"

namespace exec_select_test {

using lobtest::be16;
using lobtest::be32;
using lobtest::TestConn;
using select_test::ConnScope;
using select_test::HandPlan;

// The header of one BIGINT column named N, protocol 302.
std::string header302(int cols) {
  std::string h = "A" + be32(static_cast<uint32_t>(cols));
  for (int i = 0; i < cols; ++i) h += be32(1) + "N" + be32(TID_I8) + be32(0xFFFFFFFFu) + be32(0);
  return h;
}

// A row of one raw BIGINT cell (no output operation: length and the bytes
// as they lie in the cell).
std::string raw_row(int64_t x) { return "R" + be32(8) + std::string(reinterpret_cast<const char *>(&x), 8); }

std::string rows(int64_t from, int64_t to) {
  std::string s;
  for (int64_t i = from; i <= to; ++i) s += raw_row(i);
  return s;
}

class ExecSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cset_ = curr_thd()->sess_cset;
    conn.dbc.sess_cset = &zp_charset_utf8_general_ci;
    conn.dbc.row_count = -5;
    conn.dbc.found = 7;
  }
  void TearDown() override { curr_thd()->sess_cset = saved_cset_; }
  TestConn conn;
  const CharSet *saved_cset_ = nullptr;
};

TEST_F(ExecSelect, StreamFlushesEvery200RowsAndTheCancelByteEndsIt) {
  struct Case {
    const char *what;
    std::string input;
    int64_t want_rows;
    int want_flushes;
    size_t want_read;
  } cases[] = {
      {"no input: every row", "", 1000, 5, 0},
      {"'.' waiting: 200 rows", ".", 200, 1, 1},
      {"another byte is dropped and the stream goes on", "x", 1000, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestConn tc;
    tc.in = c.input;
    tc.dbc.sess_cset = &zp_charset_utf8_general_ci;
    ConnScope bind(&tc.dbc);
    HandPlan p(1000);
    EXPECT_TRUE(do_select(&p.node, true));
    EXPECT_EQ(tc.out, header302(1) + rows(1, c.want_rows));
    EXPECT_EQ(tc.flushes, c.want_flushes);
    EXPECT_EQ(tc.pos, c.want_read);
    EXPECT_EQ(tc.dbc.row_count, c.want_rows);
    EXPECT_EQ(tc.dbc.found, 1);
    EXPECT_EQ(p.scan->stops, 1);
  }
}

TEST_F(ExecSelect, EmptyResultsAndTheSingleRowWithoutFrom) {
  ConnScope bind(&conn.dbc);
  {
    HandPlan empty(0);
    EXPECT_FALSE(do_select(&empty.node, true));
    EXPECT_EQ(conn.out, header302(1)) << "the header and no row";
    EXPECT_EQ(conn.dbc.row_count, 0);
    EXPECT_EQ(conn.dbc.found, 0);
    EXPECT_EQ(empty.scan->stops, 0) << "a root that starts no row gets no stop";
  }
  conn.out.clear();
  {
    HandPlan single(0, 2, false);
    EXPECT_TRUE(do_select(&single.node, true));
    EXPECT_EQ(conn.out, header302(2) + "R" + be32(8) + std::string("\x2A\0\0\0\0\0\0\0", 8) + be32(8) +
                            std::string("\x2B\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(conn.dbc.row_count, 1);
    EXPECT_EQ(conn.dbc.found, 1);
  }
  conn.out.clear();
  {
    HandPlan limit0(0, 1, false);
    limit0.node.limit_count = 0;
    EXPECT_FALSE(do_select(&limit0.node, true));
    EXPECT_EQ(conn.out, header302(1));
    EXPECT_EQ(conn.dbc.row_count, 0);
  }
  conn.out.clear();
  {
    HandPlan quiet(3);
    EXPECT_TRUE(do_select(&quiet.node, false));
    EXPECT_EQ(conn.out, "") << "send = false writes nothing";
    EXPECT_EQ(conn.dbc.row_count, 3);
  }
}

// The output operation of the second column fails on row 3.
void fail_on_three(ZPVar *v, SessionState *dbc) {
  if (v->val.i8 == 3) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  dbc_send(dbc, "\x00\x00\x00\x01" "x", 5);
}

TEST_F(ExecSelect, AnErrorInARowLeavesAWholeRowMessageAndTheRowsCompleted) {
  ConnScope bind(&conn.dbc);
  HandPlan p(10, 2);
  p.targets[1].output = fail_on_three;
  EXPECT_EQ(zp_test::raised([&] { do_select(&p.node, true); }), ERR_DATA_LEN);
  std::string want = header302(2);
  for (int64_t i = 1; i <= 2; ++i) want += raw_row(i) + be32(1) + "x";
  want += raw_row(3) + be32(0);  // the failing column goes out as a zero length
  EXPECT_EQ(conn.out, want);
  EXPECT_EQ(conn.dbc.row_count, 2);
  EXPECT_EQ(conn.dbc.found, 1);
  EXPECT_EQ(p.scan->stops, 1) << "the root is stopped on the error path";
  EXPECT_EQ(curr_thd()->err_no, ERR_DATA_LEN) << "the error record is the failure's";
}

// A count of n rows that raises 245 when asked for row fail_at (1-based;
// 0: never).
class FailCount : public select_test::CountScan {
 public:
  FailCount(int64_t n, int64_t at) : CountScan(n), fail_at(at) {}
  bool next(char *ws) override {
    if (fail_at > 0 && state<State>(ws)->at + 1 == fail_at) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return CountScan::next(ws);
  }
  int64_t fail_at;
};

// Appends to the plan's WITH list an item over a count of n rows; its
// workspace part joins the plan's.
FailCount *add_with_item(HandPlan &p, int64_t n, int64_t fail_at) {
  MemCtx *ctx = p.node.plan_mem;
  WsBuild b;
  set_ws_counter(p.node.ws_len);
  auto *scan = new (mc_alloc0(ctx, sizeof(FailCount))) FailCount(n, fail_at);
  auto **t = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *)));
  t[0] = make_scan_data(ctx, scan, 0, TID_I8);
  auto *w = new (mc_alloc0(ctx, sizeof(WithQry))) WithQry(ctx, 1, t, scan, uint16_t{9});
  p.node.ws_len = b.length();
  p.node.with_list = mc_lappend(ctx, p.node.with_list, w);
  return scan;
}

int free_pool_blocks() {
  int n = 0;
  get_sga_mem_info(nullptr, &n, nullptr, nullptr);
  return n;
}

// Every WITH item is materialised once before the root runs, and its pool
// blocks are back when the statement ends: normally, without a root, when
// the second item fails (the root never starts) and when a row fails.
TEST_F(ExecSelect, WithItemsArePreparedFirstAndCleanedOnEveryPath) {
  init_sga_mgr(8);
  ConnScope bind(&conn.dbc);
  const struct {
    const char *what;
    bool root;
    int64_t second_fails_at;
    bool row_fails;
    int error;
    int root_inits;
  } cases[] = {
      {"rows from the root", true, 0, false, 0, 1},
      {"no root", false, 0, false, 0, 0},
      {"the second item fails", true, 40, false, ERR_NO_SUPPORT, 0},
      {"a row fails", true, 0, true, ERR_DATA_LEN, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HandPlan p(5, 2, c.root);
    if (c.row_fails) p.targets[1].output = fail_on_three;
    FailCount *a = add_with_item(p, 2000, 0);
    FailCount *b = add_with_item(p, 2000, c.second_fails_at);
    const int before = free_pool_blocks();
    EXPECT_EQ(zp_test::raised([&] { do_select(&p.node, true); }), c.error);
    EXPECT_EQ(a->inits, 1);
    EXPECT_EQ(b->inits, 1);
    EXPECT_EQ(p.scan->inits, c.root_inits);
    EXPECT_EQ(free_pool_blocks(), before);
  }
  // The items do hold pool blocks while they are prepared.
  HandPlan p(1);
  add_with_item(p, 2000, 0);
  auto *w = static_cast<WithQry *>(lfirst(p.node.with_list));
  char *ws = ws_alloc(curr_mem(), p.node.ws_len);
  const int before = free_pool_blocks();
  w->prepare(ws);
  EXPECT_LT(free_pool_blocks(), before);
  w->clean(ws);
  EXPECT_EQ(free_pool_blocks(), before);
  mc_free(ws);
}

TEST_F(ExecSelect, HeaderFollowsTheProtocolVersionAndTheResultMode) {
  ConnScope bind(&conn.dbc);
  static char schema[] = "S", table[] = "T", col[] = "C", label[] = "K", joined[] = "T.C%K";
  Target t[3]{};
  t[0] = Target{schema, 1, table, 1, col, 1, label, 1, joined, TID_NUM, -1, 0x1, nullptr, nullptr, nullptr, nullptr};
  t[1] = Target{nullptr, 0, nullptr, 0, col, 1, nullptr, 0, col, TID_VARRAY, 12, 0, nullptr, nullptr, nullptr, nullptr};
  t[2] = Target{nullptr, 0, nullptr, 0, col, 1, nullptr, 0, col, TID_NUM, 0x270000, 0, nullptr, nullptr, nullptr, nullptr};
  conn.dbc.proto_ver = 303;
  send_field_descri(t, 3);
  const std::string num = be32(TID_NUM) + be32(0x00260006);
  EXPECT_EQ(conn.out, "A" + be32(3) + be16(1) + "S" + be16(1) + "T" + be16(1) + "C" + be16(1) + "K" + num + be32(1) +
                          be16(0) + be16(0) + be16(1) + "C" + be16(0) + be32(TID_CHAR) + be32(12) + be32(0) +
                          be16(0) + be16(0) + be16(1) + "C" + be16(0) + num + be32(0));
  conn.out.clear();
  conn.dbc.proto_ver = 201;
  conn.dbc.result_char = 1;
  send_field_descri(t, 1);
  EXPECT_EQ(conn.out, "A" + be32(1) + be32(5) + "T.C%K" + be32(TID_CHAR) + be32(0x00260006) + be32(1));
}

TEST_F(ExecSelect, HeaderNamesGoOutInTheClientCharacterSet) {
  ConnScope bind(&conn.dbc);
  conn.dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  static char name[] = "\xE5\x90\x8D";  // U+540D in UTF-8; C3FB in GBK
  Target t{};
  t.joined_name = name;
  t.type_id = TID_I4;
  t.typmod = -1;
  conn.dbc.proto_ver = 302;
  send_field_descri(&t, 1);
  EXPECT_EQ(conn.out, "A" + be32(1) + be32(2) + "\xC3\xFB" + be32(TID_I4) + be32(0xFFFFFFFFu) + be32(0));
}

std::vector<std::string> g_calls;
void note_a(MemCtx *ctx, void *data) { g_calls.push_back(std::string("a:") + static_cast<const char *>(data) + (ctx ? "+" : "-")); }
void note_b(MemCtx *ctx, void *data) { g_calls.push_back(std::string("b:") + static_cast<const char *>(data) + (ctx ? "+" : "-")); }

TEST_F(ExecSelect, PreparationCallbacksJoinThePlanInBuildAndRunInOrder) {
  g_calls.clear();
  HandPlan p(1);
  static char one[] = "1", two[] = "2";
  NodeCallback a{one, note_a}, b{two, note_b};
  EXPECT_EQ(zp_test::raised([&] { add_node_callback(p.node.plan_mem, &a); }), ERR_NO_SUPPORT)
      << "no plan is being built";
  Thd *t = curr_thd();
  t->plan_in_build = &p.node;
  add_node_callback(p.node.plan_mem, &a);
  add_node_callback(p.node.plan_mem, &b);
  t->plan_in_build = nullptr;
  dml_prepare_compute(p.node.plan_mem, p.node.callbacks);
  dml_prepare_compute(p.node.plan_mem, p.node.callbacks);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:1+", "b:2+", "a:1+", "b:2+"}));
}

}  // namespace exec_select_test
