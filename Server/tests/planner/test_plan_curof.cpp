// The WHERE CURRENT OF form of UPDATE and DELETE against a fixture cursor
// (the session keeps no cursors yet, so the analysis finds none and the
// cursor is handed to the analysed query): the groups read the cursor's
// current row, DELETE plans no operator tree nor ROWID, and a cursor that
// does not read the table raises 666.
#include "plan_update_fixture.h"
#include "sql/cursor.h"

namespace plan_update_test {

// ---- WHERE CURRENT OF ------------------------------------------------------------------------

class PlanCurrentOfTest : public PlanUpdateTest {
 protected:
  void SetUp() override {
    PlanUpdateTest::SetUp();
    if (HasFatalFailure()) return;
    auto *s = static_cast<SelectNode *>(plan(curr_mem(), analyse("SELECT ID, A FROM T")));
    ASSERT_NE(s, nullptr);
    cursor_root_ = s->root;
    tabs_[0] = table(kU);
    tabs_[1] = table(kT);
    cur_.name = const_cast<char *>("C1");
    cur_.plan_root = cursor_root_;
    cur_.tab_num = 2;
    cur_.tabs = tabs_;
    other_.name = const_cast<char *>("C2");
    other_.plan_root = cursor_root_;
    other_.tab_num = 1;
    other_.tabs = tabs_;  // U only
  }
  // text analysed with its WHERE CURRENT OF given to cursor c (the session
  // keeps no cursors yet, so the analysis finds none).
  Query *analyse_with(const std::string &text, Cursor *c) {
    Query *q = analyse(text);
    q->cursor = c;
    return q;
  }

  Scan *cursor_root_ = nullptr;
  Table *tabs_[2] = {};
  Cursor cur_{};
  Cursor other_{};
};

TEST_F(PlanCurrentOfTest, UpdateGroupsReadTheCursorsCurrentRow) {
  Query *q = analyse_with("UPDATE T SET A = A + 1", &cur_);
  auto *u = static_cast<UpdateNode *>(plan(curr_mem(), q));
  EXPECT_EQ(u->cursor, &cur_);
  EXPECT_EQ(u->root, cursor_root_);
  UpdateDescri *g = group(u, 0);
  ASSERT_NE(g->rowid, nullptr);
  ASSERT_EQ(g->rowid->tag, T_CursorData);
  EXPECT_EQ(reinterpret_cast<CursorData *>(g->rowid)->cursor, &cur_);
  EXPECT_EQ(reinterpret_cast<CursorData *>(g->rowid)->tab_no, 1) << "T is the cursor's second table";
  EXPECT_EQ(reinterpret_cast<CursorData *>(g->rowid)->col_no, -1);
  ASSERT_NE(g->new_vals[1], nullptr);
  // The binding ends with the planning: no reference keeps a cursor column.
  foreach_cell(c, q->columns) {
    Eval *e = static_cast<Expr *>(lfirst(c))->eval;
    EXPECT_TRUE(e == nullptr || e->tag != T_CursorData);
  }
}

TEST_F(PlanCurrentOfTest, DeleteReadsTheCursorWithoutATreeOrRowid) {
  auto *d = static_cast<DeleteNode *>(plan(curr_mem(), analyse_with("DELETE FROM T", &cur_)));
  EXPECT_EQ(d->cursor, &cur_);
  EXPECT_EQ(d->root, nullptr);
  EXPECT_EQ(d->rowid, nullptr);
  EXPECT_EQ(d->table, table(kT));
  EXPECT_EQ(present(d->col_vals, 4), std::set<int>{0});
}

TEST_F(PlanCurrentOfTest, Errors) {
  // A cursor that does not read the table: 666 naming cursor and table.
  for (const char *text : {"UPDATE T SET A = 1", "DELETE FROM T"}) {
    SCOPED_TRACE(text);
    Query *q = analyse_with(text, &other_);
    EXPECT_EQ(raised([&] { plan(curr_mem(), q); }), 666);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("C2"), std::string::npos) << curr_thd()->err_msg;
    EXPECT_NE(std::string(curr_thd()->err_msg).find("T"), std::string::npos);
    EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
  }
  // The cursor form has no RETURNING.
  for (const char *text : {"UPDATE T SET A = 1 RETURNING B", "DELETE FROM T RETURNING B"}) {
    Query *q = analyse_with(text, &cur_);
    EXPECT_EQ(raised([&] { plan(curr_mem(), q); }), ERR_NO_SUPPORT) << text;
  }
}

}  // namespace plan_update_test
