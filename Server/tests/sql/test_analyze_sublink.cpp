// Sub-link analysis: kinds and comparison codes, the correlated IN rewrite
// (only when no compared value can be NULL), the shape errors, the casts
// of compared pairs (NUMERIC scales in particular) and the multi-column SET.
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_select.h"
#include "sql/plan_expr.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_sublink_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

class SubLinkAnalysis : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1101, "T", {col("A"), col("B"), col("K", "INTEGER", -1, true), col("M", "NUMERIC", num_scale(10, 2))});
    define(1102, "U", {col("X"), col("Y"), col("K", "INTEGER", -1, true), col("N", "NUMERIC", num_scale(12, 8)),
                       col("P", "NUMERIC", num_scale(12, 2))});
    define(1103, "BL", {col("ID"), col("D", "BLOB")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Node *stmt(const std::string &text) { return static_cast<Node *>(lfirst(parse_request(&dbc, text.c_str()))); }
  Query *select(const std::string &text) { return parse_select(nullptr, stmt(text), PREP_DIRECT, nullptr); }
  int error_of(const std::string &text) {
    return raised([&] {
      Node *n = stmt(text);
      if (n->tag == T_UpdateStmt) parse_update(n, PREP_DIRECT, nullptr);
      else parse_select(nullptr, n, PREP_DIRECT, nullptr);
    });
  }
  // The only sub-link of the query.
  static ExprSubLink *link(Query *q) {
    EXPECT_EQ(length(q->sublinks), 1);
    return q->sublinks != nullptr ? static_cast<ExprSubLink *>(lfirst(q->sublinks)) : nullptr;
  }
  static Expr *first(List *l) { return l != nullptr ? static_cast<Expr *>(lfirst(l)) : nullptr; }
};

// Kind, comparison code and the number of left operands as analysed.
TEST_F(SubLinkAnalysis, KindsAndCodes) {
  struct Case {
    const char *sql;
    int kind, code, lefts;
  } cases[] = {
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U)", 4, 1, 1},
      {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM U)", 3, 6, 1},
      {"SELECT A FROM T WHERE A > ALL (SELECT X FROM U)", 3, 2, 1},
      {"SELECT A FROM T WHERE A <= ANY (SELECT X FROM U)", 4, 5, 1},
      {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U)", 0, 0, 0},
      {"SELECT A FROM T WHERE (A, B) = (SELECT X, Y FROM U)", 6, 1, 2},
      // A correlated IN over a nullable pair stays an IN.
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U WHERE U.Y = T.B)", 4, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    ExprSubLink *s = link(q);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sublink_kind, c.kind);
    EXPECT_EQ(s->cmp_code, c.code);
    EXPECT_EQ(length(s->left_exprs), c.lefts);
    EXPECT_EQ(s->type->type_id, TID_BOOL);
    EXPECT_EQ(s->subquery->parent, q);
  }
}

// A correlated IN whose compared values are NOT NULL columns becomes an
// EXISTS with the comparison ANDed into the sub-query's WHERE.
TEST_F(SubLinkAnalysis, CorrelatedInOverNotNullBecomesExists) {
  Query *q = select("SELECT A FROM T WHERE K IN (SELECT K FROM U WHERE U.X = T.A)");
  ExprSubLink *s = link(q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sublink_kind, 0);
  EXPECT_EQ(s->left_exprs, nullptr);
  Query *sub = s->subquery;
  ASSERT_NE(sub->where, nullptr);
  ASSERT_EQ(sub->where->tag, T_ExprAnd);
  auto *rhs = reinterpret_cast<ExprBool *>(sub->where)->right;
  ASSERT_EQ(rhs->tag, T_ExprOp);
  auto *op = reinterpret_cast<ExprOp *>(rhs);
  EXPECT_STREQ(op->op_name, "=");
  ASSERT_EQ(op->left->tag, T_ExprAttr);
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(op->left)->query, q);
  EXPECT_TRUE(member(q, sub->outer_refs));
}

// A sub-link in a join's ON condition belongs to the query level: it is
// listed there and correlated with it.
TEST_F(SubLinkAnalysis, SubLinkInJoinConditionBelongsToTheLevel) {
  Query *q = select("SELECT T.A FROM T JOIN U ON T.K = U.K AND EXISTS (SELECT 1 FROM BL WHERE BL.ID = T.A)");
  ExprSubLink *s = link(q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->subquery->parent, q);
  EXPECT_EQ(check_above_depend(s->subquery, q), 1);
  // NOT EXISTS in ON: the negated sub-link replaces the EXISTS on the level
  // (both registered would let the planner key their shared sub-query for
  // the EXISTS and run the NOT EXISTS uncorrelated).
  q = select("SELECT T.A FROM T JOIN U ON T.K = U.K AND NOT EXISTS (SELECT 1 FROM BL WHERE BL.ID = U.X)");
  s = link(q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sublink_kind, SUBLINK_NOT_EXISTS);
  RSubJoin *j = static_cast<RSubJoin *>(lfirst(q->from_list));
  ASSERT_EQ(j->tag, T_RSubJoin);
  ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
  EXPECT_EQ(reinterpret_cast<ExprBool *>(j->join_cond)->right, reinterpret_cast<Expr *>(s)) << "the ON holds the registered node";
}

TEST_F(SubLinkAnalysis, ScalarSubQueries) {
  Query *q = select("SELECT (SELECT M FROM T WHERE A = 1) FROM U");
  ExprSubLink *s = link(q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sublink_kind, 7);
  EXPECT_EQ(s->type->type_id, TID_NUM);
  EXPECT_EQ(s->typmod, num_scale(10, 2));
  // Without FROM the sub-query reads DUAL.
  Query *d = select("SELECT (SELECT 1) FROM T");
  ASSERT_NE(link(d), nullptr);
  EXPECT_EQ(length(link(d)->subquery->from_list), 1);
}

TEST_F(SubLinkAnalysis, ShapeErrors) {
  EXPECT_EQ(error_of("SELECT A FROM T WHERE (A, B) IN (SELECT X FROM U)"), 125);
  EXPECT_EQ(error_of("SELECT A FROM T WHERE A IN (SELECT X, Y FROM U)"), 125);
  EXPECT_EQ(error_of("SELECT (SELECT X, Y FROM U) FROM T"), 627);
  EXPECT_EQ(error_of("SELECT A FROM T WHERE A = (SELECT X, Y FROM U)"), 627);
  EXPECT_EQ(error_of("SELECT ID FROM BL WHERE D IN (SELECT D FROM BL)"), 292);
  EXPECT_EQ(error_of("UPDATE T SET (A, B, K) = (SELECT X, Y FROM U)"), 1166);
  EXPECT_EQ(error_of("UPDATE T SET (A, B) = (SELECT X, Y FROM U)"), 0);
}

// NUMERIC pairs meet at precision 38 and a common scale; the side that
// already has that scale is left alone.
TEST_F(SubLinkAnalysis, NumericCasts) {
  constexpr int32_t kNum38 = 38 << 16;
  struct Case {
    const char *sql;
    bool left_cast;
    int32_t left_mod;
    bool right_cast;
    int32_t right_mod;
  } cases[] = {
      {"SELECT A FROM T WHERE M IN (SELECT X FROM U)", false, num_scale(10, 2), true, kNum38 | 2},
      {"SELECT A FROM T WHERE M IN (SELECT N FROM U)", true, kNum38 | 8, false, num_scale(12, 8)},
      {"SELECT A FROM T WHERE A IN (SELECT P FROM U)", true, kNum38 | 2, false, num_scale(12, 2)},
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U)", false, -1, false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    ExprSubLink *s = link(select(c.sql));
    ASSERT_NE(s, nullptr);
    Expr *l = first(s->left_exprs), *r = first(s->subquery->targets);
    EXPECT_EQ(l->tag == T_ExprCast, c.left_cast);
    EXPECT_EQ(r->tag == T_ExprCast, c.right_cast);
    if (c.left_mod != -1) {
      EXPECT_EQ(l->typmod, c.left_mod);
    }
    if (c.right_mod != -1) {
      EXPECT_EQ(r->typmod, c.right_mod);
    }
  }
}

}  // namespace analyze_sublink_test
