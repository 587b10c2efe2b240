// INSERT execution over fixture tables, rows read back through the planner's
// query runner: VALUES rows with defaults and DEFAULT ON NULL, INSERT ...
// SELECT from the target itself (the count doubles), the change limit, the
// system-table guard, the identity rule with a double of the default
// filler, the generated-key message's key value, and the WITH items of the
// source prepared first and cleaned on both paths.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/col_default.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/withqry.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/parse.h"
#include "select_fixture.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/exec_insert.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "storage/heap_change.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace exec_insert_test {

using table_test::col;
using zp_test::raised;

std::string g_sent;
void capture_send(SessionState *, const void *data, int len) { g_sent.append(static_cast<const char *>(data), len); }
void no_flush(SessionState *) {}
const DBCOps kCapture = {capture_send, no_flush};

class ExecInsertTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    dbc.ops = &kCapture;
    dbc.proto_ver = 303;
    g_sent.clear();
    curr_thd()->user_id = -1;
    install_plan_expr();
    table_test::ColDef c = col("C");
    c.def_val = "7";
    table_test::ColDef d = col("D");
    d.def_val = "5";
    d.on_null = 1;
    define(1201, "T", {col("A"), col("B", "VARCHAR", 10), c, d});
    trans_ = begin();
  }
  void TearDown() override {
    insert_default_val = get_default_val;
    close_session();
  }

  // Plans as the system (no rights to check) and runs as user.
  void exec(const std::string &sql, int user = -1) {
    List *l = parse_request(&dbc, sql.c_str());
    Query *q = parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
    auto *root = static_cast<InsertNode *>(plan(curr_mem(), q));
    curr_thd()->user_id = user;
    try {
      do_insert_table(root);
    } catch (...) {
      curr_thd()->user_id = -1;
      throw;
    }
    curr_thd()->user_id = -1;
  }
  std::vector<std::string> query(const std::string &sql) { return plan_tools::run_query(&dbc, sql); }
  Table *table() { return open_table(1, 1201, LOCK_NONE); }
};

TEST_F(ExecInsertTest, ValuesDefaultsAndSelectFromItself) {
  exec("INSERT INTO T VALUES (1, 'x', 10, 1), (2, 'y', DEFAULT, NULL), (3, NULL, NULL, 3)");
  EXPECT_EQ(dbc.row_count, 3);
  EXPECT_EQ(dbc.found, 1);
  EXPECT_EQ(g_sent.size(), 3u * (1 + 4 + 24 + 4));  // three 'I', key column -1
  exec("INSERT INTO T (B) VALUES ('d')");
  std::vector<std::string> rows = query("SELECT A, B, C, D FROM T");
  std::sort(rows.begin(), rows.end());
  // DEFAULT and an omitted column take the default; an explicit NULL does
  // not, unless the column is DEFAULT ON NULL.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 x 10 1", "2 y 7 5", "3 NULL NULL 3", "NULL d 7 5"}));

  exec("INSERT INTO T SELECT * FROM T");
  EXPECT_EQ(dbc.row_count, 4);
  EXPECT_EQ(query("SELECT COUNT(*) FROM T"), std::vector<std::string>{"8"});
  exec("INSERT INTO T (A, B) SELECT A, B FROM T WHERE A = 1");
  EXPECT_EQ(query("SELECT COUNT(*) FROM T"), std::vector<std::string>{"10"});
  EXPECT_EQ(query("SELECT C, D FROM T WHERE C = 7 AND A = 1"), (std::vector<std::string>{"7 5", "7 5"}));
  // A source without rows inserts nothing and clears the found flag.
  exec("INSERT INTO T SELECT * FROM T WHERE A = 99");
  EXPECT_EQ(dbc.row_count, 0);
  EXPECT_EQ(dbc.found, 0);
  EXPECT_EQ(table()->record_num, 10);
}

TEST_F(ExecInsertTest, ChangeLimitAndSystemTableGuard) {
  const int saved = max_trans_modify;
  max_trans_modify = 3;
  int err = 0;
  for (int i = 1; i <= 5 && err == 0; i++) {
    err = raised([&] { exec("INSERT INTO T (A) VALUES (" + std::to_string(i) + ")"); });
    if (i < 5) {
      EXPECT_EQ(err, 0) << i;
    }
  }
  max_trans_modify = saved;
  EXPECT_EQ(err, 29);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("最大许可值3,"), std::string::npos) << curr_thd()->err_msg;

  Table *t = table();
  t->is_sys = true;
  EXPECT_EQ(raised([&] { exec("INSERT INTO T (A) VALUES (9)", 5); }), 246);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("不能对系统表或文件表T作插入"), std::string::npos);
  g_sys_maint_mode = true;
  EXPECT_EQ(raised([&] { exec("INSERT INTO T (A) VALUES (9)", 5); }), 0);
  g_sys_maint_mode = false;
  EXPECT_EQ(raised([&] { exec("INSERT INTO T (A) VALUES (9)", -1); }), 0);
  t->is_sys = false;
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

int free_pool_blocks() {
  int n = 0;
  get_sga_mem_info(nullptr, &n, nullptr, nullptr);
  return n;
}

// INSERT ... SELECT with a WITH item: the item is materialised once before
// the source runs and its pool blocks are back when the statement ends,
// also when the item fails (no row goes in then).
TEST_F(ExecInsertTest, WithItemsOfTheSourceArePreparedAndCleaned) {
  init_sga_mgr(8);
  exec("INSERT INTO T (A) VALUES (1), (2)");
  const struct {
    int64_t fail_at;
    int error;
    const char *count;
  } cases[] = {{0, 0, "4"}, {40, ERR_NO_SUPPORT, "4"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail_at);
    List *l = parse_request(&dbc, "INSERT INTO T SELECT * FROM T");
    Query *q = parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
    auto *root = static_cast<InsertNode *>(plan(curr_mem(), q));
    MemCtx *ctx = root->plan_mem;
    FailCount *scan = nullptr;
    {
      WsBuild b;
      set_ws_counter(root->ws_len);
      scan = new (mc_alloc0(ctx, sizeof(FailCount))) FailCount(2000, c.fail_at);
      auto **t = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *)));
      t[0] = make_scan_data(ctx, scan, 0, TID_I8);
      root->with_list = mc_lappend(ctx, nullptr, new (mc_alloc0(ctx, sizeof(WithQry))) WithQry(ctx, 1, t, scan, 9));
      root->ws_len = b.length();
    }
    const int before = free_pool_blocks();
    EXPECT_EQ(raised([&] { do_insert_table(root); }), c.error);
    EXPECT_EQ(scan->inits, 1);
    EXPECT_EQ(free_pool_blocks(), before);
    EXPECT_EQ(query("SELECT COUNT(*) FROM T"), std::vector<std::string>{c.count});
  }
}

// The default filler's double: generated values 77, 78, ... in INTEGER cells.
int g_calls = 0;
void next_value(Table *, Record *rec, int col) {
  ZPVar *cell = &rec->cols[col];
  const int32_t v = 77 + g_calls++;
  var_free(cell);
  *cell = ZPVar{};
  std::memcpy(cell->val.bytes, &v, 4);
  cell->len = 4;
  cell->flags = VAR_NOTNULL;
  cell->flags2 = 0x02;
}

TEST_F(ExecInsertTest, IdentityRuleByMode) {
  struct Case {
    int mode;
    const char *values;  // for (A, B)
    const char *tag;
    const char *a;       // A stored
    int calls;
    uint64_t last_id;    // 0: unchanged
    int err = 0;
  };
  const std::vector<Case> cases = {
      {2, "(0, 'k1')", "k1", "77", 1, 77},       // zero as a generated value
      {1, "(0, 'k2')", "k2", "0", 0, 0},         // mode 1 keeps an explicit 0
      {1, "(NULL, 'k3')", "k3", "77", 1, 77},    // and replaces NULL
      {0, "(NULL, 'k4')", "k4", "", 0, 0, 134},  // mode 0 hands NULL to the table, which refuses it
      {0, "(DEFAULT, 'k5')", "k5", "77", 1, 77}, // a default is generated in any mode
      {1, "(NULL, 'k6'), (NULL, 'k6')", "k6", "77 80", 2, 77},  // the first row's value (C and D take 78, 79)
  };
  Table *t = table();
  t->fields[0].is_serial = true;
  insert_default_val = next_value;
  for (const Case &c : cases) {
    g_calls = 0;
    dbc.identity_mode = c.mode;
    dbc.last_insert_id = 0;
    ASSERT_EQ(raised([&] { exec(std::string("INSERT INTO T (A, B) VALUES ") + c.values); }), c.err)
        << c.values << ": " << curr_thd()->err_msg;
    std::string got;
    for (const std::string &r : query(std::string("SELECT A FROM T WHERE B = '") + c.tag + "'"))
      got += (got.empty() ? "" : " ") + r;
    EXPECT_EQ(got, c.a) << c.values;
    // C and D take their defaults through the filler as well (before A's
    // NULL is refused).
    EXPECT_EQ(g_calls, c.calls + 2 * (c.calls == 2 ? 2 : 1)) << c.values;
    EXPECT_EQ(dbc.last_insert_id, c.last_id) << c.values;
  }
  t->fields[0].is_serial = false;
}

// The key value of the generated-key message is the column's integer value:
// a NUMERIC key is converted, one without a 64-bit form is announced as key
// column -1; protocol 301 sends the text only.
TEST_F(ExecInsertTest, KeyValueIsAnInteger) {
  Record *rec = make_record(curr_mem(), 2);
  auto numeric = [](ZPVar *cell, const char *text) {
    ZPVar src{};
    var_set_text(&src, text);
    ASSERT_TRUE(convert_data(&src, TID_CHAR, cell, TID_NUM, -1));
    var_free(&src);
  };
  const ROWID id{0x0102030405060708ull, 0};
  struct Case {
    const char *num;
    int proto;
    int32_t col;
    int64_t key;
    size_t tail;  // bytes after the text
  };
  const std::vector<Case> cases = {
      {"12345", 303, 1, 12345, 12},
      {"-7", 302, 1, -7, 12},
      {"123456789012345678901234", 303, -1, 0, 4},
      {"12345", 301, 0, 0, 0},
  };
  for (const Case &c : cases) {
    var_free(&rec->cols[1]);
    rec->cols[1] = ZPVar{};
    numeric(&rec->cols[1], c.num);
    dbc.proto_ver = c.proto;
    g_sent.clear();
    send_auto_inc_pk_val(&dbc, rec, id, 1, TID_NUM);
    ASSERT_EQ(g_sent.size(), 1 + 4 + 24 + c.tail) << c.num;
    EXPECT_EQ(g_sent.substr(0, 5), std::string("I\0\0\0\x18", 5));
    EXPECT_EQ(g_sent.substr(5, 24), "CAcGBQQDAgEAAAAAAAAAAA==");
    if (c.tail == 0) continue;
    const auto *b = reinterpret_cast<const unsigned char *>(g_sent.data()) + 29;
    const int32_t col = static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    EXPECT_EQ(col, c.col) << c.num;
    if (c.tail < 12) continue;
    uint64_t k = 0;
    for (int i = 0; i < 8; i++) k = k << 8 | b[4 + i];
    EXPECT_EQ(static_cast<int64_t>(k), c.key) << c.num;
  }
  var_free(&rec->cols[1]);
}

}  // namespace exec_insert_test
