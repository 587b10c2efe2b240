// Operators, conditions and "(+)" outer joins in whole SELECT statements
// over catalog tables t(a, b, c, k INTEGER, m NUMERIC(10,2)),
// u(b, k INTEGER, n NUMERIC(12,4)) and s(x VARCHAR(10), y INTEGER).
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "net/dbc.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_oper_stmt_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

// Each test starts with a session, three catalog tables and a transaction. A statement's text goes
// through select() to an analyzed Query, and the static helpers then view its nodes under their
// concrete types. A test asserts on tags, constants and node addresses, because equal addresses
// mean that two expressions were recognized as one.
class OperStmtTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // session would be opened on a half-built environment.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1001, "T", {col("A"), col("B"), col("C"), col("K"), col("M", "NUMERIC", num_scale(10, 2))});
    define(1002, "U", {col("B"), col("K"), col("N", "NUMERIC", num_scale(12, 4))});
    define(1003, "S", {col("X", "VARCHAR", 10), col("Y")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  // Only the first statement of the text is analyzed. An error raised by the parser or the
  // analysis passes through to the caller.
  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  // EXPECT_EQ records a wrong tag but does not stop, so the cast pointer is returned in either
  // case.
  static ExprOp *op(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprOp);
    return reinterpret_cast<ExprOp *>(e);
  }
  // No tag is checked here; callers first assert T_ExprAnd or T_ExprOr on the node.
  static ExprBool *boolean(Expr *e) { return reinterpret_cast<ExprBool *>(e); }
  // An expression without a type gives -1 instead of a null dereference.
  static TypeID tid(const Expr *e) { return e->type ? e->type->type_id : -1; }
  static ExprAttr *attr(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprAttr);
    return reinterpret_cast<ExprAttr *>(e);
  }
};

// ---- operators ------------------------------------------------------------------------------

TEST_F(OperStmtTest, ComparisonOperands) {
  // The text '5' has become an INTEGER constant by the time the comparison is built. Targets 1 and
  // 2 are the same node because operator and operands agree; a = 6 differs in its constant and
  // gets its own.
  Query *q = select("SELECT a = '5', a = 5, a = 5, a = 6 FROM t");
  ExprOp *e = op(target(q, 0));
  EXPECT_EQ(e->right->tag, T_ExprConst);
  EXPECT_EQ(tid(e->right), TID_I4);
  EXPECT_EQ(target(q, 1), target(q, 2));
  EXPECT_NE(target(q, 1), target(q, 3));

  q = select("SELECT m = n FROM t, u");
  e = op(target(q, 0));
  // Only m, the side with the smaller scale (2 against 4), is wrapped in a cast; n stays a bare
  // column. Column numbers count from 0, so m, the fifth column of t, is 4 and n, the third of u,
  // is 2.
  ASSERT_EQ(e->left->tag, T_ExprCast);
  EXPECT_EQ(e->left->typmod, 0x00260004);
  EXPECT_EQ(attr(reinterpret_cast<ExprCast *>(e->left)->arg)->col_no, 4);
  EXPECT_EQ(attr(e->right)->col_no, 2);

  q = select("SELECT x + y FROM s");
  e = op(target(q, 0));
  ASSERT_EQ(e->left->tag, T_ExprCast);
  // The text operand is cast to TID_I8, not to the INTEGER type of y.
  EXPECT_EQ(tid(e->left), TID_I8);

  // Negating constants folds at once, and folded constants are not entered in shared_exprs.
  // -(-127) is 127, the largest TINYINT, while -(-128) would be 128 and raises.
  q = select("SELECT - 5, -CAST(-127 AS TINYINT)");
  EXPECT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(target(q, 1)->tag, T_ExprConst);
  EXPECT_EQ(q->shared_exprs, nullptr);
  EXPECT_EQ(error_of("SELECT -CAST(-128 AS TINYINT)"), ERR_DATA_LEN);
}

TEST_F(OperStmtTest, OrderingInAFromSubQueryDefersBoth) {
  // The two statements differ only in the operator inside the sub-query: "<" marks the sub-query
  // and the query around it, "=" marks neither.
  Query *q = select("SELECT v.a FROM (SELECT a FROM t WHERE a < 5) v");
  Query *sub = static_cast<RSubQry *>(lfirst(q->from_list))->query;
  EXPECT_TRUE(sub->defer_plan);
  EXPECT_TRUE(q->defer_plan);
  q = select("SELECT v.a FROM (SELECT a FROM t WHERE a = 5) v");
  EXPECT_FALSE(static_cast<RSubQry *>(lfirst(q->from_list))->query->defer_plan);
  EXPECT_FALSE(q->defer_plan);
}

// ---- conditions -----------------------------------------------------------------------------

TEST_F(OperStmtTest, Conditions) {
  // BETWEEN becomes two comparisons under one AND, the lower bound on the left, and both bounds
  // are typed like the column.
  Query *q = select("SELECT 1 FROM t WHERE a BETWEEN 1 AND 10");
  ASSERT_EQ(q->where->tag, T_ExprAnd);
  EXPECT_STREQ(op(boolean(q->where)->left)->op_name, ">=");
  EXPECT_EQ(tid(op(boolean(q->where)->left)->right), TID_I4);
  EXPECT_EQ(tid(op(boolean(q->where)->right)->right), TID_I4);

  // NOT leaves no node of its own: the comparison is replaced by its opposite, so NOT (a < b) is a
  // >= b.
  q = select("SELECT 1 FROM t WHERE NOT (a < b)");
  EXPECT_STREQ(op(q->where)->op_name, ">=");

  // NOT over AND turns into OR over the opposite comparisons: a <= 0 OR b <= 0.
  q = select("SELECT 1 FROM t WHERE NOT (a > 0 AND b > 0)");
  ASSERT_EQ(q->where->tag, T_ExprOr);
  EXPECT_STREQ(op(boolean(q->where)->left)->op_name, "<=");
  EXPECT_STREQ(op(boolean(q->where)->right)->op_name, "<=");

  // Neutral operands and a repeated operand drop out, which leaves the very node of the plain a >
  // 0.
  q = select("SELECT TRUE AND a > 0, FALSE OR a > 0, a > 0 AND a > 0, a > 0 FROM t");
  EXPECT_EQ(target(q, 0), target(q, 3));
  EXPECT_EQ(target(q, 1), target(q, 3));
  EXPECT_EQ(target(q, 2), target(q, 3));

  // A NULL operand must stay: NULL AND FALSE is FALSE but NULL AND TRUE is NULL, so the result
  // still depends on a.
  q = select("SELECT 1 FROM t WHERE CAST(NULL AS BOOLEAN) AND a > 0");
  EXPECT_EQ(q->where->tag, T_ExprAnd);

  // The arm whose condition is constant FALSE is dropped, which leaves one of the two.
  q = select("SELECT CASE WHEN FALSE THEN 1 WHEN a > 0 THEN 2 END FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprCase);
  EXPECT_EQ(length(reinterpret_cast<ExprCase *>(target(q, 0))->whens), 1);

  q = select("SELECT COALESCE(1, 'a'), COALESCE(x, y) FROM s");
  EXPECT_EQ(tid(target(q, 0)), TID_CHAR);
  EXPECT_EQ(tid(target(q, 1)), TID_CHAR);
}

// ---- outer joins ----------------------------------------------------------------------------

TEST_F(OperStmtTest, MarkedConditionsMakeALeftJoin) {
  // The mark stands on u, so t keeps all its rows. Both FROM entries are replaced by one join, and
  // the condition moves from WHERE into the join.
  Query *q = select("SELECT t.a, u.b FROM t, u WHERE t.k = u.k(+)");
  ASSERT_EQ(length(q->from_list), 1);
  RSubJoin *j = static_cast<RSubJoin *>(lfirst(q->from_list));
  ASSERT_EQ(j->tag, T_RSubJoin);
  EXPECT_EQ(j->join_type, 1);
  EXPECT_STREQ(j->left->name, "T");
  EXPECT_STREQ(j->right->name, "U");
  EXPECT_EQ(q->where, nullptr);
  ASSERT_NE(j->join_cond, nullptr);
  EXPECT_EQ(j->join_cond->tag, T_ExprOp);
  // the targets read the join's columns
  EXPECT_EQ(attr(target(q, 0))->rel, j);
  EXPECT_EQ(attr(target(q, 1))->rel, j);
  // The join lists the five columns of t (0 to 4) before those of u, so u.b is column 5.
  EXPECT_EQ(attr(target(q, 1))->col_no, 5);

  q = select("SELECT 1 FROM t, u WHERE t.k = u.k(+) AND t.a = u.b(+)");
  j = static_cast<RSubJoin *>(lfirst(q->from_list));
  ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
  EXPECT_EQ(q->where, nullptr);

  // The two conditions marked on u join the join condition. The one marked on t, the side that
  // keeps its rows, goes to the join's filter instead.
  q = select("SELECT 1 FROM t, u WHERE t.k = u.k(+) AND u.b(+) = 1 AND t.c(+) = 2");
  j = static_cast<RSubJoin *>(lfirst(q->from_list));
  EXPECT_EQ(j->join_cond->tag, T_ExprAnd);
  ASSERT_NE(j->filter, nullptr);
  EXPECT_EQ(j->filter->tag, T_ExprOp);

  // With the mark on t the tables keep their order and the join type changes to 3. The unmarked
  // s.y = 1 stays in WHERE.
  q = select("SELECT 1 FROM t, u, s WHERE t.k(+) = u.k AND s.y = 1");
  EXPECT_EQ(length(q->from_list), 2);  // s and the right join
  EXPECT_EQ(static_cast<RSubJoin *>(llast(q->from_list)->data.ptr)->join_type, 3);
  EXPECT_NE(q->where, nullptr);
}

TEST_F(OperStmtTest, MarkedConditionErrors) {
  // Both sides of the marked comparison belong to t, so there is no second table to join; in the
  // next case nothing links u to t. The last case fails earlier, on a column of s, which is not in
  // FROM.
  EXPECT_EQ(error_of("SELECT 1 FROM t WHERE t.a(+) = t.b"), 619);
  EXPECT_EQ(error_of("SELECT 1 FROM t, u WHERE u.b(+) = 1"), 619);
  EXPECT_EQ(error_of("SELECT 1 FROM t, u WHERE t.k = u.k(+) AND t.a = s.y(+)"), ERR_FIELD_NO_EXIST);
}

}  // namespace analyze_oper_stmt_test
