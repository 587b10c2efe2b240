// The verbose printer of plan conditions over analysed statements: the texts
// of analysed constants, operators and ordering keys, the sub-links printed
// under generated names with their plans recorded, and the kinds that have
// no text.
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "frame/containers.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "sql/analyze_select.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace print_verb_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

class VerbPrint : public analyze_test::SessionTables {
 protected:
  XVector<VerbScan> scans{};
  int counter = 1;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1201, "T", {col("A"), col("B"), col("C", "CHAR", 20)});
    define(1202, "U", {col("X"), col("Y")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *select(const std::string &text) {
    Node *n = static_cast<Node *>(lfirst(parse_request(&dbc, text.c_str())));
    return parse_select(nullptr, n, PREP_DIRECT, nullptr);
  }
  std::string verb(void *n) { return verb_strof(static_cast<Node *>(n), scans, counter); }
  static Expr *target(Query *q, int i = 0) { return static_cast<Expr *>(nth(i, q->targets)); }
};

// Analysed constants, operators, conversions and ordering keys, each taken
// from one part of an analysed SELECT.
TEST_F(VerbPrint, AnalysedTexts) {
  enum Part { TARGET, WHERE, ORDER };
  struct Case {
    const char *sql;
    Part part;
    const char *text;
  } cases[] = {
      {"SELECT CAST(0.1 AS DOUBLE)", TARGET, "0.1"},
      {"SELECT DATE '2024-02-29'", TARGET, "TO_XDATE('2024-02-29','YYYY-MM-DD')"},
      {"SELECT 'it''s'", TARGET, "'it''s'"},
      {"SELECT NULL", TARGET, " NULL "},
      {"SELECT TRUE", TARGET, "TRUE"},
      {"SELECT A FROM T WHERE B > 1", WHERE, "(T.B)>(1)"},
      {"SELECT A FROM T WHERE A = 1 AND B = 2", WHERE, "((T.A)=(1) ) AND ((T.B)=(2))"},
      {"SELECT A FROM T WHERE A = 1 OR B = 2", WHERE, "((T.A)=(1))OR((T.B)=(2))"},
      {"SELECT A FROM T WHERE A IN (1, 2)", WHERE, "T.A IN (1,2)"},
      {"SELECT A FROM T WHERE A NOT IN (1, 2)", WHERE, "T.A NOT IN (1,2)"},
      {"SELECT A FROM T WHERE A IS NULL", WHERE, "T.A IS NULL "},
      {"SELECT A FROM T ORDER BY A DESC NULLS LAST", ORDER, "T.A DESC  NULLS LAST"},
      {"SELECT A FROM T ORDER BY A NULLS FIRST", ORDER, "T.A ASC  NULLS FIRST"},
      {"SELECT COALESCE(A, B) FROM T", TARGET, "COALESCE(T.A,T.B) "},
      {"SELECT GREATEST(A, B) FROM T", TARGET, "GREATEST(T.A,T.B) "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    void *n = c.part == TARGET ? static_cast<void *>(target(q))
              : c.part == WHERE ? static_cast<void *>(q->where)
                                : lfirst(q->order_by);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(verb(n), c.text);
  }
  EXPECT_EQ(scans.count, 0);
  EXPECT_EQ(counter, 1);
}

// NUMERIC carries its precision and scale when the modifier has them; an
// interval of two fields prints its text and its qualifier.
TEST_F(VerbPrint, TypedConstants) {
  Expr *e = target(select("SELECT 123.45"));
  ASSERT_EQ(e->tag, T_ExprConst);
  ASSERT_EQ(e->type->type_id, TID_NUM);
  e->typmod = num_scale(5, 2);
  EXPECT_EQ(verb(e), "123.45 :: NUMERIC(5,2)");
  e->typmod = -1;
  EXPECT_EQ(verb(e), "123.45 :: NUMERIC");

  Expr *iv = target(select("SELECT INTERVAL '1 02:03:04' DAY TO SECOND"));
  ASSERT_EQ(iv->tag, T_ExprConst);
  const std::string s = verb(iv);
  EXPECT_EQ(s.rfind(" INTERVAL '", 0), 0u) << s;
  EXPECT_NE(s.find("1 02:03:04"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 15), "' DAY TO SECOND") << s;
}

// A range test (the analyser of this dialect writes BETWEEN as two
// comparisons, so it is built here) prints both bounds with their kinds.
TEST_F(VerbPrint, RangeTestBounds) {
  Query *q = select("SELECT A, 1, 5 FROM T");
  ExprBetween *b = new_node<ExprBetween>(T_ExprBetween);
  b->arg = target(q, 0);
  b->low = target(q, 1);
  b->high = target(q, 2);
  b->bound_flags = BETWEEN_LOW_INCL;
  EXPECT_EQ(verb(b), "BETWEEN (T.A)>=(1) AND (T.A)<(5)");
  b->bound_flags = BETWEEN_HIGH_INCL;
  EXPECT_EQ(verb(b), "BETWEEN (T.A)>(1) AND (T.A)<=(5)");
}

// A constant of a type without SQL text raises 850 and keeps the text
// appended before it in the caller's string.
TEST_F(VerbPrint, ConstantWithoutTextRaises) {
  Expr *e = target(select("SELECT 1"));
  ASSERT_EQ(e->tag, T_ExprConst);
  e->type = get_type(TID_STREAM);
  EXPECT_EQ(raised([&] { verb(e); }), 850);

  Expr *w = select("SELECT A FROM T WHERE B > 1")->where;
  reinterpret_cast<ExprOp *>(w)->right->type = get_type(TID_STREAM);
  XString text;
  EXPECT_EQ(raised([&] { verb_node2str(reinterpret_cast<Node *>(w), text, scans, counter); }), 850);
  char *got = text.tostr();
  EXPECT_STREQ(got, "(T.B)>(");
}

// Sub-links print the counter's names in the order met, record the plan of
// each, and never print the sub-query's SELECT.
TEST_F(VerbPrint, SubLinksUnderGeneratedNames) {
  Scan *const plan1 = reinterpret_cast<Scan *>(0x1000), *const plan2 = reinterpret_cast<Scan *>(0x2000);

  Query *q = select("SELECT A FROM T WHERE NOT EXISTS (SELECT X FROM U WHERE U.Y = T.B)");
  ASSERT_EQ(length(q->sublinks), 1);
  static_cast<ExprSubLink *>(lfirst(q->sublinks))->plan = plan1;
  EXPECT_EQ(verb(q->where), " NOT EXISTS (SublkExpr_1)");
  ASSERT_EQ(scans.count, 1);
  EXPECT_EQ(scans[0].plan, plan1);
  EXPECT_STREQ(scans[0].name, "SublkExpr_1");
  EXPECT_EQ(scans[0].kind, 1);
  EXPECT_EQ(counter, 2);

  // The counter goes on across conditions of one output.
  q = select("SELECT A FROM T WHERE A > (SELECT MAX(X) FROM U) AND B IN (SELECT Y FROM U)");
  ASSERT_EQ(length(q->sublinks), 2);
  static_cast<ExprSubLink *>(lfirst(q->sublinks))->plan = plan1;
  static_cast<ExprSubLink *>(nth(1, q->sublinks))->plan = plan2;
  EXPECT_EQ(verb(q->where), "((T.A)>((SublkExpr_2)) ) AND ((T.B) = ANY (SublkExpr_3))");
  ASSERT_EQ(scans.count, 3);
  EXPECT_STREQ(scans[1].name, "SublkExpr_2");
  EXPECT_STREQ(scans[2].name, "SublkExpr_3");
  EXPECT_EQ(scans[1].plan, plan1);
  EXPECT_EQ(scans[2].plan, plan2);

  // A scalar sub-query keeps its alias; a generated "<" name is not printed.
  scans.clear();
  counter = 1;
  q = select("SELECT (SELECT MAX(X) FROM U) AS m FROM T");
  EXPECT_EQ(verb(target(q)), "(SublkExpr_1) AS \"M\"");
  Expr *scalar = target(select("SELECT (SELECT MAX(X) FROM U) FROM T"));
  ASSERT_EQ(scalar->tag, T_ExprSubLink);
  scalar->name = const_cast<char *>("<sub>");
  EXPECT_EQ(verb(scalar), "(SublkExpr_2)");
  EXPECT_EQ(scans.count, 2);
}

// A window function is named before OVER; its ordering keys print their
// directions.
TEST_F(VerbPrint, WindowFunctionIsNamed) {
  struct Case {
    const char *sql, *text;
  } cases[] = {
      {"SELECT ROW_NUMBER() OVER (PARTITION BY A ORDER BY B NULLS LAST) FROM T",
       "ROW_NUMBER() OVER( PARTITION BY T.A  ORDER BY T.B ASC  NULLS LAST )"},
      // The analyser converts SUM's argument to its NUMERIC argument type.
      {"SELECT SUM(A) OVER (PARTITION BY A, B) FROM T", "SUM( CAST(T.A AS NUMERIC)) OVER( PARTITION BY T.A,T.B )"},
      {"SELECT LAG(B, 2) OVER (ORDER BY A DESC NULLS LAST) FROM T",
       "LAG(T.B,2) OVER( ORDER BY T.A DESC  NULLS LAST )"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(verb(target(select(c.sql))), c.text);
  }
}

// Raw grammar trees print as the plain printer prints them, but for
// COALESCE, which loses its leading blank.
TEST_F(VerbPrint, RawTreesAsPlain) {
  SelectStmt *s = static_cast<SelectStmt *>(lfirst(parse_request(&dbc, "SELECT COALESCE(A, B), A + 1 FROM T")));
  Node *coalesce = static_cast<TargetNode *>(nth(0, s->target_list))->expr;
  Node *sum = static_cast<TargetNode *>(nth(1, s->target_list))->expr;
  EXPECT_EQ(std::string(strof(coalesce)), " COALESCE (\"A\",\"B\")");
  EXPECT_EQ(verb(coalesce), "COALESCE (\"A\",\"B\")");
  EXPECT_EQ(verb(sum), std::string(strof(sum)));
}

}  // namespace print_verb_test
