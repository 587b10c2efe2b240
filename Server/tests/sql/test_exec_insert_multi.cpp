// Multi-table INSERT and INSERT through a view over fixture tables.
// Multi-table INSERT: a batch request and a table a plain INSERT may not
// write are refused before the source is read; an error stops the source
// and passes on; a source reading an INTO table reads the rows present
// before the statement. INSERT through a view, with a recording INSTEAD OF
// trigger runner: a statement trigger replaces the rows, the row trigger's
// NEW row has NULL in every column not named, the batch variant and the
// refusals (a batch of two VALUES rows, a function called from SQL).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/parse.h"
#include "select_fixture.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/dispatch.h"
#include "sql/exec_insert.h"
#include "sql/exec_insert_multi.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "storage/record.h"
#include "zp_raised.h"

namespace exec_insert_multi_test {

using table_test::col;
using zp_test::raised;

std::string g_sent;
void capture_send(SessionState *, const void *data, int len) { g_sent.append(static_cast<const char *>(data), len); }
void no_flush(SessionState *) {}
const DBCOps kCapture = {capture_send, no_flush};

// The count message 'U' n as the client reads it.
std::string u_msg(int32_t n) {
  std::string s = "U";
  for (int i = 3; i >= 0; i--) s += static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
  return s;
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

class ExecInsertMultiTest : public analyze_test::SessionTables {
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
    define(1301, "SRC", {col("K")});
    define(1302, "A", {col("K")});
    define(1303, "B", {col("K")});
    define(1304, "C", {col("K")});
    // The columns of the view of the view tests as a table: its INSERT plan
    // becomes the view's by taking the table away. Y has a default, which
    // a view row never takes.
    table_test::ColDef y = col("Y");
    y.def_val = "5";
    define(1305, "VB", {col("X"), y, col("Z")});
    trans_ = begin();
    exec_insert("INSERT INTO SRC VALUES (1), (2), (3), (4), (5)");
    g_sent.clear();
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->batch_rows = 0;
    t->in_func = 0;
    close_session();
  }

  void exec_insert(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    do_insert_table(static_cast<InsertNode *>(plan(curr_mem(), parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr))));
  }
  InsertMultiTabNode *multi_of(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    return static_cast<InsertMultiTabNode *>(
        plan(curr_mem(), parse_insert_multi_tab(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr)));
  }
  // The source replaced by a hand-made scan (the clauses must not read it).
  template <typename S>
  S *hand_source(InsertMultiTabNode *m, S *scan) {
    m->source->root = scan;
    return scan;
  }
  std::vector<std::string> rows(const std::string &sql) {
    std::vector<std::string> r = plan_tools::run_query(&dbc, sql);
    std::sort(r.begin(), r.end());
    return r;
  }
};

using Rows = std::vector<std::string>;

TEST_F(ExecInsertMultiTest, RefusedBeforeTheSourceIsRead) {
  // A batch request: 1276.
  InsertMultiTabNode *m = multi_of("INSERT ALL INTO A VALUES (7) SELECT K FROM SRC");
  auto *scan = hand_source(m, new (mc_alloc0(curr_mem(), sizeof(select_test::CountScan))) select_test::CountScan(3));
  curr_thd()->batch_rows = 2;
  EXPECT_EQ(raised([&] { do_insert_multi_tab(m); }), ERR_TAB_5266);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("不支持批量参数化执行"), std::string::npos) << curr_thd()->err_msg;
  curr_thd()->batch_rows = 0;
  EXPECT_EQ(scan->inits, 0);

  // A system table among the INTO clauses, for an ordinary user: 246 as a
  // plain INSERT gets, and the clause before it got no row either.
  m = multi_of("INSERT ALL INTO A VALUES (7) INTO B VALUES (8) SELECT K FROM SRC");
  scan = hand_source(m, new (mc_alloc0(curr_mem(), sizeof(select_test::CountScan))) select_test::CountScan(3));
  Table *b = open_table(1, 1303, LOCK_NONE);
  b->is_sys = true;
  curr_thd()->user_id = 5;
  EXPECT_EQ(raised([&] { do_insert_multi_tab(m); }), ERR_INSERT_SYS_TAB);
  curr_thd()->user_id = -1;
  b->is_sys = false;
  EXPECT_NE(std::string(curr_thd()->err_msg).find("不能对系统表或文件表B作插入"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(scan->inits, 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM A"), Rows{"0"});
  EXPECT_EQ(g_sent, "");
}

// An error of the source or of a value stops the source and passes on; the
// rows inserted before it are the caller's to take back; no 'U' is sent.
TEST_F(ExecInsertMultiTest, AnErrorStopsTheSourceAndPassesOn) {
  InsertMultiTabNode *m = multi_of("INSERT ALL INTO A VALUES (7) INTO B VALUES (8) SELECT K FROM SRC");
  auto *scan = hand_source(m, new (mc_alloc0(curr_mem(), sizeof(FailCount))) FailCount(5, 3));
  EXPECT_EQ(raised([&] { do_insert_multi_tab(m); }), ERR_NO_SUPPORT);
  EXPECT_EQ(scan->stops, 1);
  EXPECT_EQ(dbc.row_count, 4);
  EXPECT_EQ(g_sent, "");

  // The value of B's column fails on K = 3: 1211 with the column, after
  // C took its row for K = 3.
  m = multi_of("INSERT ALL INTO C VALUES (K) INTO B VALUES (CASE WHEN K = 3 THEN 'x' ELSE '1' END) SELECT K FROM SRC");
  EXPECT_EQ(raised([&] { do_insert_multi_tab(m); }), 1211);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("字段(col_no:0,col_name:K)值错误"), std::string::npos)
      << curr_thd()->err_msg;
  EXPECT_EQ(dbc.row_count, 5);
  EXPECT_EQ(g_sent, "");
}

// A source that reads an INTO table sees the rows present before the
// statement only; the clauses' conditions and values are those of the
// source rows as read. (Inserting into the table under the open scan
// waits on the scan's own hold here: a fault shows as a time-out.)
TEST_F(ExecInsertMultiTest, SourceReadingATargetReadsTheRowsBeforeTheStatement) {
  InsertMultiTabNode *m = multi_of("INSERT ALL INTO SRC VALUES (K + 10) SELECT K FROM SRC WHERE K < 100");
  EXPECT_EQ(m->source_reads_target, 1);
  do_insert_multi_tab(m);
  EXPECT_EQ(rows("SELECT K FROM SRC"), (Rows{"1", "11", "12", "13", "14", "15", "2", "3", "4", "5"}));
  EXPECT_EQ(g_sent, u_msg(5));

  g_sent.clear();
  m = multi_of("INSERT FIRST WHEN K > 13 THEN INTO SRC VALUES (K + 100) WHEN K > 3 THEN INTO A VALUES (K) "
               "ELSE INTO SRC VALUES (K + 20) INTO B VALUES (K) SELECT K FROM SRC WHERE K < 100");
  do_insert_multi_tab(m);
  EXPECT_EQ(rows("SELECT K FROM SRC WHERE K > 20"), (Rows{"114", "115", "21", "22", "23"}));
  EXPECT_EQ(rows("SELECT K FROM A"), (Rows{"11", "12", "13", "4", "5"}));
  EXPECT_EQ(rows("SELECT K FROM B"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(g_sent, u_msg(2 + 5 + 6));

  // A source that reads no INTO table is not held back.
  EXPECT_EQ(multi_of("INSERT ALL INTO A VALUES (K) SELECT K FROM SRC")->source_reads_target, 0);
}

// ---- INSERT through a view -------------------------------------------------------------------

struct Call {
  int level, event, timing;
  std::string row;  // the NEW row's cells ("NULL" or the INTEGER), "-" without one
  bool is_new_rec;  // the row is the thread's new-row record during the call
};
std::vector<Call> g_calls;
bool g_stmt_instead = false;  // a statement-level INSTEAD OF trigger exists
int g_fail_at = 0;            // the row call (1-based) that raises 191

std::string row_text(Record *rec) {
  if (rec == nullptr) return "-";
  std::string s;
  for (int i = 0; i < rec->col_num; i++) {
    int32_t v = 0;
    std::memcpy(&v, rec->cols[i].val.bytes, 4);
    s += (i > 0 ? " " : "") + (var_is_null(&rec->cols[i]) ? std::string("NULL") : std::to_string(v));
  }
  return s;
}

int recording_runner(View *, int level, int event, int timing, Record *rec, Record *) {
  g_calls.push_back({level, event, timing, row_text(rec), rec != nullptr && curr_thd()->new_rec == rec});
  if (level == 2) return g_stmt_instead ? 1 : 0;
  if (g_fail_at > 0 && static_cast<int>(g_calls.size()) - 1 == g_fail_at) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "X");
  return 1;
}

class ExecInsertViewTest : public ExecInsertMultiTest {
 protected:
  View view_{};
  ViewTriggerFn saved_runner_ = nullptr;

  void SetUp() override {
    ExecInsertMultiTest::SetUp();
    if (HasFatalFailure()) return;
    view_.name = const_cast<char *>("V");
    view_.col_count = 3;
    saved_runner_ = try_run_view_trigger;
    try_run_view_trigger = recording_runner;
    g_calls.clear();
    g_stmt_instead = false;
    g_fail_at = 0;
  }
  void TearDown() override {
    try_run_view_trigger = saved_runner_;
    ExecInsertMultiTest::TearDown();
  }
  InsertNode *view_plan(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    auto *root = static_cast<InsertNode *>(plan(curr_mem(), parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr)));
    root->table = nullptr;
    root->table_id = 0;
    root->db_id = 0;
    root->view = &view_;
    return root;
  }
  static std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const Call &c : g_calls)
      out.push_back(std::to_string(c.level) + std::to_string(c.event) + std::to_string(c.timing) + " " + c.row +
                    (c.row != "-" && !c.is_new_rec ? " (not NEW)" : ""));
    return out;
  }
};

TEST_F(ExecInsertViewTest, RowsGoToTheInsteadOfTriggers) {
  struct Case {
    const char *sql;
    bool stmt_instead;
    Rows calls;
    std::string sent;
  } cases[] = {
      // Every column not named is NULL (Y's table default is no view's).
      {"INSERT INTO VB (X) VALUES (1), (2)", false, {"212 -", "112 1 NULL NULL", "112 2 NULL NULL"}, u_msg(2)},
      {"INSERT INTO VB (Z, X) VALUES (3, NULL)", false, {"212 -", "112 NULL NULL 3"}, u_msg(1)},
      {"INSERT INTO VB (X, Z) SELECT K, K * 10 FROM SRC WHERE K <= 2",
       false,
       {"212 -", "112 1 NULL 10", "112 2 NULL 20"},
       u_msg(2)},
      // A statement-level INSTEAD OF trigger replaces the rows: no row
      // trigger, no 'U'.
      {"INSERT INTO VB (X) VALUES (1), (2)", true, {"212 -"}, ""},
      {"INSERT INTO VB (X) SELECT K FROM SRC", true, {"212 -"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    g_calls.clear();
    g_sent.clear();
    g_stmt_instead = c.stmt_instead;
    dbc.row_count = 77;
    InsertNode *root = view_plan(c.sql);
    ASSERT_EQ(raised([&] { exec_dml(root, false); }), 0) << curr_thd()->err_msg;
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(g_sent, c.sent);
    EXPECT_EQ(dbc.row_count, 77) << "the row counter is not touched";
  }
  EXPECT_EQ(curr_thd()->new_rec, nullptr);
}

TEST_F(ExecInsertViewTest, BatchRows) {
  // One VALUES row per parameter row: 'U' n, found, row counter n.
  curr_thd()->batch_rows = 3;
  InsertNode *root = view_plan("INSERT INTO VB (Z) VALUES (4)");
  ASSERT_EQ(raised([&] { exec_dml(root, false); }), 0) << curr_thd()->err_msg;
  EXPECT_EQ(curr_thd()->batch_rows, 0);
  EXPECT_EQ(calls(), (Rows{"212 -", "112 NULL NULL 4", "112 NULL NULL 4", "112 NULL NULL 4"}));
  EXPECT_EQ(g_sent, u_msg(3));
  EXPECT_EQ(dbc.row_count, 3);
  EXPECT_EQ(dbc.found, 1);

  // A failing batch row k: 'U' k, then its error.
  g_calls.clear();
  g_sent.clear();
  g_fail_at = 2;
  curr_thd()->batch_rows = 3;
  EXPECT_EQ(raised([&] { exec_dml(root, false); }), ERR_TAB_NO_EXIST);
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_sent, u_msg(1));
}

TEST_F(ExecInsertViewTest, Refusals) {
  struct Case {
    const char *what;
    const char *sql;
    int batch;
    bool in_func;
    int err;
  } cases[] = {
      {"a batch of two VALUES rows", "INSERT INTO VB (X) VALUES (1), (2)", 2, false, ERR_NO_SUPPORT},
      {"a batch with a query source", "INSERT INTO VB (X) SELECT K FROM SRC", 2, false, ERR_NO_SUPPORT},
      {"inside a function called from SQL", "INSERT INTO VB (X) VALUES (1)", 0, true, 984},
      {"a batch inside a function", "INSERT INTO VB (X) VALUES (1)", 2, true, 984},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    g_sent.clear();
    InsertNode *root = view_plan(c.sql);
    Thd *t = curr_thd();
    t->batch_rows = c.batch;
    t->in_func = c.in_func ? 1 : 0;
    EXPECT_EQ(raised([&] { exec_dml(root, false); }), c.err);
    if (c.err == ERR_NO_SUPPORT) {
      EXPECT_NE(std::string(curr_thd()->err_msg).find("系统不支持的操作"), std::string::npos);
    }
    try_run_view_trigger = recording_runner;
    t->in_func = 0;
    t->batch_rows = 0;
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_sent, "");
  }
}

}  // namespace exec_insert_multi_test
