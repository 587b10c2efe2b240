// INSERT planning from SQL text through analysis and plan(): the value rows
// (order, DEFAULT, NULL, conversion, column lists), the source operator of
// INSERT ... SELECT, the temporary target recorded by ids, and the errors
// with the thread's planning state given back.
#include <string>
#include <vector>

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/scan.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/parse.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "zp_raised.h"

namespace plan_insert_test {

using table_test::col;

class PlanInsertTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(1101, "T", {col("A"), col("B", "VARCHAR", 10), col("C")});
    define(1102, "U", {col("X"), col("Y", "VARCHAR", 10)});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *analyse(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    return parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  InsertNode *plan_of(const std::string &sql) {
    DMLNode *root = plan(curr_mem(), analyse(sql));
    EXPECT_EQ(root->tag, static_cast<NodeTag>(TAG_INSERT_NODE));
    return static_cast<InsertNode *>(root);
  }
  static Eval **row(InsertNode *n, int i) { return static_cast<Eval **>(nth(i, n->value_rows)); }
  // The INTEGER value of a planned constant.
  static int int_const(Eval *e) {
    EXPECT_NE(e, nullptr);
    if (e == nullptr || e->tag != static_cast<NodeTag>(935)) return -99999;
    EXPECT_EQ(e->type, TID_I4);
    int v;
    __builtin_memcpy(&v, reinterpret_cast<EvConst *>(e)->value.val.bytes, 4);
    return v;
  }
};

TEST_F(PlanInsertTest, ValuesRowsInStatementOrder) {
  InsertNode *n = plan_of("INSERT INTO T VALUES (1, 'x', DEFAULT), ('2', NULL, 3), (4, 'z', 5)");
  EXPECT_EQ(n->table, open_table(1, 1101, LOCK_NONE));
  EXPECT_EQ(n->root, nullptr);
  EXPECT_EQ(n->col_num, 3);
  ASSERT_EQ(length(n->value_rows), 3);
  EXPECT_EQ(int_const(row(n, 0)[0]), 1);
  EXPECT_EQ(row(n, 0)[2], nullptr);                 // DEFAULT: an empty entry
  EXPECT_EQ(int_const(row(n, 1)[0]), 2);            // the text converted to INTEGER
  EXPECT_EQ(row(n, 1)[1], const_null_eval());       // NULL: the shared NULL constant
  EXPECT_EQ(int_const(row(n, 2)[2]), 5);
  EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
}

TEST_F(PlanInsertTest, ColumnListFillsNamedColumnsOnly) {
  InsertNode *n = plan_of("INSERT INTO T (c, A) VALUES (1, 2)");
  ASSERT_EQ(length(n->value_rows), 1);
  EXPECT_EQ(int_const(row(n, 0)[0]), 2);
  EXPECT_EQ(row(n, 0)[1], nullptr);
  EXPECT_EQ(int_const(row(n, 0)[2]), 1);
}

TEST_F(PlanInsertTest, SelectSourceGivesOperatorAndOneArray) {
  InsertNode *n = plan_of("INSERT INTO T SELECT C, B, A FROM T");
  ASSERT_NE(n->root, nullptr);
  EXPECT_EQ(static_cast<int>(n->root->tag), 811);  // SeqScan
  ASSERT_EQ(length(n->value_rows), 1);
  for (int i = 0; i < 3; i++) EXPECT_NE(row(n, 0)[i], nullptr) << i;
  EXPECT_EQ(n->source_reads_target, 1);
  EXPECT_GT(n->ws_len, 0);

  InsertNode *m = plan_of("INSERT INTO T (B, A) SELECT Y, X FROM U");
  EXPECT_EQ(m->source_reads_target, 0);
  EXPECT_NE(row(m, 0)[0], nullptr);
  EXPECT_NE(row(m, 0)[1], nullptr);
  EXPECT_EQ(row(m, 0)[2], nullptr);  // C takes its default
}

TEST_F(PlanInsertTest, TemporaryTargetIsRecordedByIds) {
  Table *t = open_table(1, 1101, LOCK_NONE);
  Query *q = analyse("INSERT INTO T VALUES (1, 'x', 2)");
  t->temp_type = 2;
  InsertNode *n = nullptr;
  const int err = zp_test::raised([&] { n = plan_insert_table(curr_mem(), q, t, nullptr); });
  t->temp_type = 0;
  ASSERT_EQ(err, 0);
  EXPECT_EQ(n->table, nullptr);
  EXPECT_EQ(n->db_id, 1);
  EXPECT_EQ(n->table_id, 1101);
}

TEST_F(PlanInsertTest, ErrorsNameTheirColumn) {
  struct Case {
    const char *sql;
    int err;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO T (A, a) VALUES (1, 2)", 443, "字段名A重复"},
      {"INSERT INTO T (A, A) SELECT A, C FROM T", 443, "字段名A重复"},
      {"INSERT INTO T VALUES (1, 'x', 3), (1, 'x')", 112, "值的个数与字段的个数不相等"},
      {"INSERT INTO T (A, B) VALUES (1)", 112, "值的个数与字段的个数不相等"},
      {"INSERT INTO T SELECT A FROM T", 112, "值的个数与字段的个数不相等"},
      {"INSERT INTO T (Q) VALUES (1)", 220, "字段Q不存在"},
      {"INSERT INTO T (ROWID) VALUES (1)", 220, "字段ROWID不存在"},
      {"INSERT INTO T VALUES (1, 'x', 'abc')", 1211, "字段(col_no:2,col_name:C)值错误("},
  };
  Thd *thd = curr_thd();
  for (const Case &c : cases) {
    thd->ws_len = 77;
    const int err = zp_test::raised([&] { plan_of(c.sql); });
    EXPECT_EQ(err, c.err) << c.sql;
    EXPECT_NE(std::string(thd->err_msg).find(c.text), std::string::npos) << c.sql << ": " << thd->err_msg;
    EXPECT_EQ(thd->ws_len, 77) << c.sql;
    EXPECT_EQ(thd->plan_in_build, nullptr) << c.sql;
  }
}

}  // namespace plan_insert_test
