// Set-operation analysis over catalog tables: the refusals of the
// statement forms, column matching by position and by CORRESPONDING, the
// common types the branches are cast to, and the nesting limit.
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "types/ttype.h"
#include "zp_raised.h"

namespace analyze_setop_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

class SetopTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    static std::once_flag aggrs;
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    define(1101, "T", {col("A"), col("B"), col("K"), col("M", "NUMERIC", num_scale(10, 2))});
    define(1102, "U", {col("B"), col("K"), col("A"), col("D", "DATE")});
    define(1103, "L", {col("C", "CLOB"), col("J", "INTEGER")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Node *stmt(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return static_cast<Node *>(lfirst(l));
  }
  Query *analyse(Node *s) { return parse_select(nullptr, s, PREP_DIRECT, nullptr); }
  Query *select(const std::string &text) { return analyse(stmt(text)); }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }

  static RSetOp *root(Query *q) {
    EXPECT_NE(q->setop_tree, nullptr);
    EXPECT_EQ(q->setop_tree->tag, T_RSetOp);
    return static_cast<RSetOp *>(q->setop_tree);
  }
  static Query *branch(Relation *r) {
    EXPECT_EQ(r->tag, T_RSubQry);
    return static_cast<RSubQry *>(r)->query;
  }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  // The table column a branch target reads (-1 for anything else).
  static int column_of(Query *q, int i) {
    Expr *e = target(q, i);
    return e->tag == T_ExprAttr ? reinterpret_cast<ExprAttr *>(e)->col_no : -1;
  }
};

TEST_F(SetopTest, StatementErrors) {
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT a FROM t UNION SELECT a FROM u FOR UPDATE", ERR_SEL_UPDATE_UNION},
      {"(SELECT a FROM t FOR UPDATE) UNION SELECT a FROM u", ERR_SEL_UPDATE_UNION},
      {"SELECT 1 UNION SELECT 1, 2", ERR_COL_NUM_NO_MATCH},
      {"SELECT a FROM t UNION SELECT d FROM u", ERR_TYPES_INCOMPAT},
      // Every form that compares rows refuses a large object; UNION ALL
      // alone passes rows through uncompared.
      {"SELECT c FROM l UNION SELECT c FROM l", ERR_SETOP_NOT_COMPARABLE},
      {"SELECT c FROM l INTERSECT SELECT c FROM l", ERR_SETOP_NOT_COMPARABLE},
      {"SELECT c FROM l INTERSECT ALL SELECT c FROM l", ERR_SETOP_NOT_COMPARABLE},
      {"SELECT c FROM l EXCEPT ALL SELECT c FROM l", ERR_SETOP_NOT_COMPARABLE},
      {"SELECT c FROM l UNION ALL SELECT c FROM l", 0},
      {"SELECT j, c FROM l UNION CORRESPONDING BY c SELECT j, c FROM l", ERR_SETOP_NOT_COMPARABLE},
      {"SELECT a, b FROM t UNION CORRESPONDING BY z SELECT a, b FROM u", ERR_CORR_COL_MISSING},
      {"SELECT a, b FROM t UNION CORRESPONDING BY k SELECT a, b FROM u", ERR_CORR_COL_MISSING},
      {"SELECT a AS p FROM t UNION CORRESPONDING SELECT a AS q FROM u", ERR_CORR_NO_PAIR},
      {"SELECT a, b AS a FROM t UNION CORRESPONDING BY a SELECT a FROM u", ERR_DUP_KEY_COL},
      {"SELECT a FROM t UNION CORRESPONDING SELECT a, b AS a FROM u", ERR_DUP_KEY_COL},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 2", 952},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(SetopTest, CountMismatchNamesTheOperation) {
  for (const char *op : {"UNION", "INTERSECT", "EXCEPT"}) {
    const std::string text = std::string("SELECT 1 ") + op + " SELECT 1, 2";
    ASSERT_EQ(error_of(text), ERR_COL_NUM_NO_MATCH) << text;
    EXPECT_NE(std::string(curr_thd()->err_msg).find(op), std::string::npos) << curr_thd()->err_msg;
  }
  // MINUS is EXCEPT under another name.
  ASSERT_EQ(error_of("SELECT 1 MINUS SELECT 1, 2"), ERR_COL_NUM_NO_MATCH);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("EXCEPT"), std::string::npos) << curr_thd()->err_msg;
}

TEST_F(SetopTest, IntoTableOnlyInTheFirstBranch) {
  SelectStmt *s = reinterpret_cast<SelectStmt *>(stmt("SELECT a FROM t UNION SELECT a FROM u"));
  reinterpret_cast<SelectStmt *>(s->rarg)->create_table = const_cast<char *>("NEWT");
  EXPECT_EQ(raised([&] { analyse(reinterpret_cast<Node *>(s)); }), ERR_INTO);

  // On the first branch the table belongs to the whole result; the raw
  // tree is left as it was, so a second analysis sees the same.
  SelectStmt *f = reinterpret_cast<SelectStmt *>(stmt("SELECT a FROM t UNION SELECT a FROM u"));
  SelectStmt *first = reinterpret_cast<SelectStmt *>(f->larg);
  first->create_table = const_cast<char *>("NEWT");
  for (int run = 0; run < 2; run++) {
    Query *q = analyse(reinterpret_cast<Node *>(f));
    EXPECT_STREQ(q->into_table, "NEWT");
    EXPECT_EQ(branch(root(q)->left)->into_table, nullptr);
  }
}

TEST_F(SetopTest, BranchesCastToTheCommonType) {
  Query *q = select("SELECT a FROM t UNION SELECT m FROM t");
  RSetOp *r = root(q);
  ASSERT_EQ(r->column_count, 1);
  ASSERT_NE(r->column_map[0]->type, nullptr);
  EXPECT_EQ(r->column_map[0]->type->type_id, TID_NUM);
  for (Relation *side : {r->left, r->right}) {
    Expr *e = target(branch(side), 0);
    ASSERT_NE(e->type, nullptr);
    EXPECT_EQ(e->type->type_id, TID_NUM);
    EXPECT_EQ(static_cast<RSubQry *>(side)->column_map[0]->expr, e);
  }
  EXPECT_EQ(target(branch(r->left), 0)->tag, T_ExprCast) << "the INTEGER side is the one cast";
  // The query's own target reads the root's column, named after the left
  // branch's column.
  Expr *t = target(q, 0);
  ASSERT_EQ(t->tag, T_ExprAttr);
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(t)->rel, q->setop_tree);
  EXPECT_STREQ(r->column_map[0]->name, "A");
  EXPECT_EQ(t->type->type_id, TID_NUM);
}

TEST_F(SetopTest, NestedOperationsCastEveryBranch) {
  // INTERSECT binds tighter: t.a INTERSECT u.a is the right side of the
  // UNION, and both of its branches follow the NUMERIC of the left side.
  Query *q = select("SELECT m FROM t UNION SELECT a FROM t INTERSECT SELECT a FROM u");
  RSetOp *r = root(q);
  EXPECT_EQ(r->setop_kind, 1);
  ASSERT_EQ(r->right->tag, T_RSetOp);
  RSetOp *inner = static_cast<RSetOp *>(r->right);
  EXPECT_EQ(inner->setop_kind, 2);
  for (Relation *side : {inner->left, inner->right}) EXPECT_EQ(target(branch(side), 0)->type->type_id, TID_NUM);
  EXPECT_EQ(inner->column_map[0]->type->type_id, TID_NUM);
}

TEST_F(SetopTest, CorrespondingReordersAndCuts) {
  // t is (a, b, k, m), u is (b, k, a, d).
  Query *q = select("SELECT a, b, k FROM t UNION CORRESPONDING BY b, a SELECT b, k, a FROM u");
  RSetOp *r = root(q);
  ASSERT_EQ(r->column_count, 2);
  EXPECT_STREQ(r->column_map[0]->name, "B");
  EXPECT_STREQ(r->column_map[1]->name, "A");
  Query *l = branch(r->left), *rt = branch(r->right);
  ASSERT_EQ(length(l->targets), 2);
  ASSERT_EQ(length(rt->targets), 2);
  EXPECT_EQ(column_of(l, 0), 1);  // t.b
  EXPECT_EQ(column_of(l, 1), 0);  // t.a
  EXPECT_EQ(column_of(rt, 0), 0);  // u.b
  EXPECT_EQ(column_of(rt, 1), 2);  // u.a
  EXPECT_EQ(length(q->targets), 2);

  // Without a list the left order holds and unpaired columns go: the left
  // side is reordered to its b, the right one cut to its first column.
  q = select("SELECT a, b FROM t UNION CORRESPONDING SELECT b, k FROM u");
  r = root(q);
  ASSERT_EQ(r->column_count, 1);
  EXPECT_STREQ(r->column_map[0]->name, "B");
  ASSERT_EQ(length(branch(r->left)->targets), 1);
  ASSERT_EQ(length(branch(r->right)->targets), 1);
  EXPECT_EQ(column_of(branch(r->left), 0), 1);
  EXPECT_EQ(column_of(branch(r->right), 0), 0);
  EXPECT_EQ(static_cast<RSubQry *>(r->right)->column_count, 1);
}

TEST_F(SetopTest, OrderByAndLimitOverTheResult) {
  Query *q = select("SELECT a FROM t UNION SELECT b FROM u ORDER BY a DESC LIMIT 2");
  ASSERT_EQ(length(q->order_by), 1);
  EXPECT_EQ(static_cast<SortItem *>(lfirst(q->order_by))->expr, target(q, 0));
  EXPECT_EQ(q->limit_count, 2);
  EXPECT_TRUE(q->has_limit);
}

TEST_F(SetopTest, NestingLimit) {
  auto chain = [&](int ops) {
    Node *s = stmt("SELECT 1");
    for (int i = 0; i < ops; i++) s = reinterpret_cast<Node *>(make_setop(SETOP_UNION, true, nullptr, s, stmt("SELECT 1")));
    return s;
  };
  Node *ok = chain(2048);
  EXPECT_EQ(raised([&] { analyse(ok); }), 0);
  Node *deep = chain(2049);
  EXPECT_EQ(raised([&] { analyse(deep); }), ERR_SETOP_NEST_DEPTH);
}

}  // namespace analyze_setop_test
