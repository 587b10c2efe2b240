// UPDATE and DELETE execution over a fixture table, rows read back through
// the planner's query runner: the same-row test of two consecutive source
// rows (a source operator that yields its first row twice), and RETURNING
// ... INTO, which sees a row after UPDATE and before DELETE.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/tab_open.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "txn/transctl.h"
#include "parser/parse.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/cursor.h"
#include "sql/dml_into.h"
#include "sql/exec_delete.h"
#include "sql/exec_insert.h"
#include "sql/exec_update.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "sql/plan_update.h"
#include "zp_raised.h"

namespace exec_update_test {

using table_test::col;
using zp_test::raised;

std::string g_sent;
void capture_send(SessionState *, const void *data, int len) { g_sent.append(static_cast<const char *>(data), len); }
void no_flush(SessionState *) {}
const DBCOps kCapture = {capture_send, no_flush};

// A source that yields its input's first row twice in a row.
class RepeatFirst : public Scan {
 public:
  explicit RepeatFirst(Scan *in) : Scan(9999, 0), in_(in) {}
  void init(char *ws) override {
    in_->init(ws);
    first_ = true;
    again_ = false;
  }
  bool begin(char *ws) override { return in_->begin(ws); }
  bool next(char *ws) override {
    if (again_) {
      again_ = false;
      return true;
    }
    const bool r = in_->next(ws);
    if (r && first_) {
      first_ = false;
      again_ = true;
    }
    return r;
  }
  void pause(char *ws) override { in_->pause(ws); }
  void stop(char *ws) override { in_->stop(ws); }
  void clean(char *ws) override { in_->clean(ws); }

 private:
  Scan *in_;
  bool first_ = true, again_ = false;
};

class ExecUpdateTest : public analyze_test::SessionTables {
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
    define(1202, "T", {col("A"), col("B")});
    trans_ = begin();
    mem_ = create_link_mem(curr_mem(), false);
    saved_ctl_ = curr_thd()->into_ctl;
  }
  void TearDown() override {
    for (IntoSlot &s : slots_) var_free(&s.cell);
    curr_thd()->into_ctl = saved_ctl_;
    destroy_mem_ctx(&mem_->head);
    close_session();
  }

  DMLNode *plan_stmt(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    Node *n = static_cast<Node *>(lfirst(l));
    Query *q = nullptr;
    if (sql.rfind("INSERT", 0) == 0)
      q = parse_insert(n, PREP_DIRECT, nullptr);
    else if (sql.rfind("UPDATE", 0) == 0)
      q = parse_update(n, PREP_DIRECT, nullptr);
    else
      q = parse_delete(n, PREP_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  void insert(const std::string &sql) { do_insert_table(static_cast<InsertNode *>(plan_stmt(sql))); }
  // Binds held INTEGER scalars to the plan's RETURNING columns.
  void bind_into(DMLNode *root) {
    for (int i = 0; i < root->target_num; i++) {
      slots_[i].held = 1;
      slots_[i].type_id = TID_I4;
    }
    set_dml_into(&ctl_, root, &mem_->head, slots_, root->target_num, INTO_SCALARS, -1);
  }
  int32_t slot_i4(int i) const {
    int32_t v = 0;
    std::memcpy(&v, var_data(&slots_[i].cell), 4);
    return v;
  }
  std::vector<std::string> query(const std::string &sql) {
    std::vector<std::string> rows = plan_tools::run_query(&dbc, sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  LinkMem *mem_ = nullptr;
  DMLIntoCtl ctl_{};
  IntoSlot slots_[4]{};
  DMLIntoCtl *saved_ctl_ = nullptr;
};

TEST_F(ExecUpdateTest, TwoConsecutiveSourceRowsOnOneTargetRowRaise1339) {
  insert("INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)");
  auto *root = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1"));
  Scan *scan = root->root;
  RepeatFirst twice(scan);
  root->root = &twice;
  EXPECT_EQ(raised([&] { do_update(root); }), 1339);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("尝试更新同一行"), std::string::npos);
  // The plain source changes each row once: 'U' 3.
  g_sent.clear();
  auto *again = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1"));
  do_update(again);
  EXPECT_EQ(dbc.row_count, 3);
  EXPECT_EQ(dbc.found, 1);
  EXPECT_EQ(g_sent, std::string("U\0\0\0\3", 5));
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"1 12", "2 21", "3 31"}))
      << "the first row was changed before the error; the statement is not rolled back here";
}

TEST_F(ExecUpdateTest, ReturningSeesRowAfterUpdateAndBeforeDelete) {
  insert("INSERT INTO T VALUES (1, 10), (2, 20)");
  DMLNode *upd = plan_stmt("UPDATE T SET B = B + 5 WHERE A = 2 RETURNING A, B");
  ASSERT_EQ(upd->target_num, 2);
  bind_into(upd);
  do_update(static_cast<UpdateNode *>(upd));
  EXPECT_EQ(slot_i4(0), 2);
  EXPECT_EQ(slot_i4(1), 25) << "the value after the update";
  curr_thd()->into_ctl = saved_ctl_;

  g_sent.clear();
  DMLNode *del = plan_stmt("DELETE FROM T WHERE A = 2 RETURNING B");
  ASSERT_EQ(del->target_num, 1);
  bind_into(del);
  do_table_delete(static_cast<DeleteNode *>(del));
  EXPECT_EQ(slot_i4(0), 25) << "the value of the row deleted";
  EXPECT_EQ(dbc.row_count, 1);
  EXPECT_EQ(g_sent, std::string("D\0\0\0\1", 5));
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"1 10"}));
}

// The transaction's change limit: a statement may make max_trans_modify + 1
// counted changes; the next row raises 29 (UPDATE and DELETE alike).
TEST_F(ExecUpdateTest, ChangeLimitStopsUpdateAndDelete) {
  insert("INSERT INTO T VALUES (1, 10), (2, 20), (3, 30), (4, 40)");
  const int saved = max_trans_modify;
  max_trans_modify = 1;
  for (const char *sql : {"UPDATE T SET B = 0", "DELETE FROM T"}) {
    curr_thd()->curr_trans->modify_count = 0;
    DMLNode *root = plan_stmt(sql);
    const int err = raised([&] {
      if (root->tag == static_cast<NodeTag>(887))
        do_update(static_cast<UpdateNode *>(root));
      else
        do_table_delete(static_cast<DeleteNode *>(root));
    });
    EXPECT_EQ(err, 29) << sql;
    EXPECT_EQ(curr_thd()->curr_trans->modify_count, 2) << sql;
  }
  max_trans_modify = saved;
  // Two rows were changed, then two of them deleted.
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"3 30", "4 40"}));
}

// WHERE CURRENT OF a cursor that stands on no row (here: a cursor record
// that was never opened) changes nothing, reports 0 and raises nothing.
TEST_F(ExecUpdateTest, PositionedFormsOffARowChangeNothing) {
  insert("INSERT INTO T VALUES (1, 10)");
  g_sent.clear();
  Table *t = open_table(1, 1202, LOCK_NONE);
  Cursor cur{};
  cur.tab_num = 1;
  cur.tabs = &t;
  auto *del = static_cast<DeleteNode *>(plan_stmt("DELETE FROM T WHERE A = 1"));
  del->cursor = &cur;
  del->root = nullptr;
  EXPECT_EQ(raised([&] { do_table_delete(del); }), 0);
  auto *upd = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = 0"));
  upd->cursor = &cur;
  upd->root = nullptr;
  EXPECT_EQ(raised([&] { do_update(upd); }), 0);
  EXPECT_EQ(g_sent, std::string("D\0\0\0\0U\0\0\0\0", 10));
  EXPECT_EQ(dbc.row_count, 0);
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"1 10"}));
}

// WHERE CURRENT OF a real cursor over T: UPDATE changes the row the cursor
// stands on, DELETE removes the next one; each answers 1 and no other row
// changes.
TEST_F(ExecUpdateTest, PositionedFormsChangeTheCursorsRow) {
  insert("INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)");
  LinkMem *sess = create_link_mem(curr_mem(), false);
  dbc.session_mem = &sess->head;
  std::string text = "SELECT A FROM T FOR UPDATE";
  Cursor *c = create_cursor("PC", text.data());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->for_update);
  attach_cursor(&dbc, c, false);
  open_cursor(c);
  ASSERT_TRUE(cursor_next(c, false));
  int32_t first = 0;
  std::memcpy(&first, var_data(&c->values[0]), 4);
  g_sent.clear();
  do_update(static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = -1 WHERE CURRENT OF PC")));
  EXPECT_EQ(g_sent, std::string("U\0\0\0\1", 5));
  ASSERT_TRUE(cursor_next(c, false));
  int32_t second = 0;
  std::memcpy(&second, var_data(&c->values[0]), 4);
  g_sent.clear();
  do_table_delete(static_cast<DeleteNode *>(plan_stmt("DELETE FROM T WHERE CURRENT OF PC")));
  EXPECT_EQ(g_sent, std::string("D\0\0\0\1", 5));
  std::vector<std::string> want;
  for (int a = 1; a <= 3; a++) {
    if (a == second) continue;
    want.push_back(std::to_string(a) + " " + (a == first ? std::string("-1") : std::to_string(10 * a)));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(query("SELECT A, B FROM T"), want);
  // An unknown cursor name is refused at analysis.
  EXPECT_EQ(raised([&] { plan_stmt("DELETE FROM T WHERE CURRENT OF NOSUCH"); }), ERR_CURSOR_NO_EXIST);
  close_all_cursor(&dbc);
  dbc.session_mem = nullptr;
  destroy_mem_ctx(&sess->head);
}

}  // namespace exec_update_test
