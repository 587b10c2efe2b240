// INSERT planning from SQL text through analysis and plan(): the value rows
// (order, DEFAULT, NULL, conversion, column lists), the source operator of
// INSERT ... SELECT, the temporary target recorded by ids, and the errors
// with the thread's planning state given back; the multi-table INSERT: its
// source planned first, the WHEN conditions and INTO clauses over the
// source's row, and its errors.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table_row.h"
#include "catalog/table.h"
#include "executor/scan.h"
#include "executor/setoper.h"
#include "executor/workspace.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/parse.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/cast.h"
#include "zp_raised.h"

namespace plan_insert_test {

using table_test::col;

class PlanInsertTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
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
  InsertMultiTabNode *multi_of(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    DMLNode *root = plan(curr_mem(), parse_insert_multi_tab(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr));
    EXPECT_EQ(root->tag, static_cast<NodeTag>(TAG_INSERT_MULTI_NODE));
    return static_cast<InsertMultiTabNode *>(root);
  }
  static InsertNode *clause(List *l, int i) { return static_cast<InsertNode *>(nth(i, l)); }
  // The value of an Eval over the current row, as text ("NULL" for NULL).
  static std::string text_of(Eval *e, char *ws) {
    ZPVar v{};
    compute_expr(e, &v, ws);
    std::string s = "NULL";
    if (!var_is_null(&v)) {
      ZPVar t{};
      s = convert_data(&v, e->type, &t, TID_CHAR, -1) ? std::string(var_data(&t), t.len) : "?";
      var_free(&t);
    }
    var_free(&v);
    return s;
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

// A table wider than the usual column count: every column keeps its own
// name and place (the last one too), and a name given twice is still found
// as such past the first few hundred columns.
TEST_F(PlanInsertTest, WideTableColumnList) {
  std::vector<std::string> names;
  for (int i = 1; i <= 300; i++) names.push_back("C" + std::to_string(i));
  std::vector<table_test::ColDef> cols;
  for (const std::string &name : names) cols.push_back(col(name.c_str()));
  define(1103, "W", cols);
  InsertNode *n = plan_of("INSERT INTO W (C300, C1, C257) VALUES (1, 2, 3), (4, 5, 6)");
  ASSERT_EQ(length(n->value_rows), 2);
  EXPECT_EQ(int_const(row(n, 0)[299]), 1);
  EXPECT_EQ(int_const(row(n, 0)[0]), 2);
  EXPECT_EQ(int_const(row(n, 0)[256]), 3);
  EXPECT_EQ(int_const(row(n, 1)[299]), 4);
  EXPECT_EQ(row(n, 1)[1], nullptr);
  EXPECT_EQ(zp_test::raised([&] { plan_of("INSERT INTO W (C299, C300, C299) VALUES (1, 2, 3)"); }), 443);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("字段名C299重复"), std::string::npos) << curr_thd()->err_msg;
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

// ---- multi-table INSERT ------------------------------------------------------------------------

TEST_F(PlanInsertTest, MultiTableRootHoldsSourceConditionsAndClauses) {
  Thd *thd = curr_thd();
  thd->ws_len = 77;
  InsertMultiTabNode *m = multi_of(
      "INSERT ALL WHEN A > 1 THEN INTO U VALUES (C, B) INTO T (C) VALUES (A) "
      "WHEN C > 2 THEN INTO U (Y) VALUES (B) ELSE INTO T SELECT A, B, C FROM T");
  EXPECT_EQ(thd->ws_len, 77);
  EXPECT_EQ(thd->plan_in_build, nullptr);
  EXPECT_EQ(m->root, nullptr);
  ASSERT_NE(m->source, nullptr);
  EXPECT_EQ(static_cast<int>(m->source->root->tag), 811);  // the source's SeqScan
  EXPECT_EQ(m->source->target_num, 3);
  EXPECT_EQ(m->all, 1);
  ASSERT_EQ(m->when_num, 2);
  EXPECT_NE(m->when_conds[0], nullptr);
  EXPECT_NE(m->when_conds[1], nullptr);
  ASSERT_EQ(length(m->when_inserts[0]), 2);
  ASSERT_EQ(length(m->when_inserts[1]), 1);
  ASSERT_EQ(length(m->else_inserts), 1);
  Table *t = open_table(1, 1101, LOCK_NONE), *u = open_table(1, 1102, LOCK_NONE);
  struct Expect {
    InsertNode *n;
    Table *table;
    std::vector<bool> present;
  } expect[] = {
      {clause(m->when_inserts[0], 0), u, {true, true}},
      {clause(m->when_inserts[0], 1), t, {false, false, true}},
      {clause(m->when_inserts[1], 0), u, {false, true}},
      {clause(m->else_inserts, 0), t, {true, true, true}},  // the source's select list
  };
  int32_t ws = 0;
  for (const Expect &e : expect) {
    EXPECT_EQ(e.n->table, e.table);
    ASSERT_EQ(e.n->col_num, static_cast<int32_t>(e.present.size()));
    ASSERT_EQ(length(e.n->value_rows), 1);
    for (size_t i = 0; i < e.present.size(); i++) EXPECT_EQ(row(e.n, 0)[i] != nullptr, e.present[i]) << i;
    EXPECT_GE(e.n->ws_len, ws) << "the clauses share one workspace";
    ws = e.n->ws_len;
  }
  EXPECT_GE(m->ws_len, ws);

  // A set operation as the source: the clauses read its result row.
  InsertMultiTabNode *setop = multi_of("INSERT ALL INTO U (X, Y) VALUES (A, B) SELECT A, B FROM T UNION SELECT A, B FROM T");
  ASSERT_NE(setop->source, nullptr);
  EXPECT_EQ(static_cast<int>(setop->source->root->tag), TAG_SET_OPER);
  EXPECT_EQ(setop->source->target_num, 2);
  InsertMultiTabNode *first = multi_of("INSERT FIRST WHEN A > 1 THEN INTO U (X) VALUES (A) SELECT A FROM T");
  EXPECT_EQ(first->all, 0);
  InsertMultiTabNode *plain = multi_of("INSERT ALL INTO U (X) VALUES (A) INTO U (Y) VALUES (B) SELECT A, B FROM T");
  ASSERT_EQ(plain->when_num, 1);
  EXPECT_EQ(plain->when_conds[0], nullptr);  // an unconditional clause
  EXPECT_EQ(length(plain->when_inserts[0]), 2);
  EXPECT_EQ(plain->else_inserts, nullptr);
}

// The conditions and the values of the clauses, with or without their own
// values, read the source's current row.
TEST_F(PlanInsertTest, MultiTableClausesReadTheSourceRow) {
  Table *t = open_table(1, 1101, LOCK_NONE);
  for (int a : {1, 3}) {
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_i4(rec, t, "A", a);
    set_field_str(rec, t, "B", a == 1 ? "one" : "three");
    set_field_i4(rec, t, "C", 10 * a);
    insert_table_row(t, rec, 0);
  }
  InsertMultiTabNode *m =
      multi_of("INSERT FIRST WHEN A > 1 THEN INTO U (Y, X) VALUES (B, C + A) ELSE INTO U SELECT A, B FROM T");
  InsertNode *when = clause(m->when_inserts[0], 0), *other = clause(m->else_inserts, 0);
  char *ws = ws_alloc(curr_mem(), m->ws_len > 0 ? m->ws_len : 8);
  std::vector<std::string> got;
  Scan *op = m->source->root;
  op->init(ws);
  if (op->begin(ws))
    while (op->next(ws)) {
      ZPVar cond{};
      compute_expr(m->when_conds[0], &cond, ws);
      InsertNode *n = !var_is_null(&cond) && cond.val.bytes[0] > 0 ? when : other;
      var_free(&cond);
      got.push_back(std::string(n == when ? "when " : "else ") + text_of(row(n, 0)[0], ws) + " " + text_of(row(n, 0)[1], ws));
    }
  op->stop(ws);
  op->clean(ws);
  mc_free(ws);
  EXPECT_EQ(got, (std::vector<std::string>{"else 1 one", "when 33 three"}));
}

TEST_F(PlanInsertTest, MultiTableErrors) {
  struct Case {
    const char *sql;
    int err;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"INSERT ALL INTO U VALUES (A) SELECT A, B FROM T", 112, "值的个数与字段的个数不相等"},
      {"INSERT ALL INTO U SELECT A FROM T", 112, "值的个数与字段的个数不相等"},
      {"INSERT ALL INTO U (X) VALUES (A) INTO U (X, Q) VALUES (A, B) SELECT A, B FROM T", 220, "字段Q不存在"},
      {"INSERT FIRST WHEN A > 0 THEN INTO U (X, x) VALUES (A, C) SELECT A, C FROM T", 443, "字段名X重复"},
  };
  Thd *thd = curr_thd();
  for (const Case &c : cases) {
    thd->ws_len = 77;
    const int err = zp_test::raised([&] { multi_of(c.sql); });
    EXPECT_EQ(err, c.err) << c.sql;
    EXPECT_NE(std::string(thd->err_msg).find(c.text), std::string::npos) << c.sql << ": " << thd->err_msg;
    EXPECT_EQ(thd->ws_len, 77) << c.sql;
    EXPECT_EQ(thd->plan_in_build, nullptr) << c.sql;
  }
}

}  // namespace plan_insert_test
