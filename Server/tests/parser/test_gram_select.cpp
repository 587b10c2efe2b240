// The expression and SELECT grammar: trees of a table of statements compared
// with expected one-line dumps, a corpus that must parse cleanly, and the
// errors the grammar records.
#include "gram_fixture.h"

namespace {

TEST_F(GramTest, TreesMatchExpectedDumps) {
  expect_trees("gram_trees.txt", 50);
}

TEST_F(GramTest, CorpusParsesCleanly) {
  EXPECT_GT(expect_corpus("select_corpus.sql", {T_SelectStmt}), 40);
}

TEST_F(GramTest, RecordedErrors) {
  struct Case {
    const char *sql;
    std::vector<int> errs;
  } cases[] = {
      {"SELECT (a, b) = (1, 2, 3)", {ERR_ROW_EXPR}},
      {"SELECT TOP 5 * FROM t LIMIT 3", {ERR_MULT_LIMIT}},
      {"(SELECT a FROM t ORDER BY a) ORDER BY b", {ERR_MULT_ORDER}},
      {"(SELECT a FROM t FOR UPDATE) FOR UPDATE", {ERR_MULT_FOR_UPDATE}},
      // one error per position is kept: the offset is reported, not the limit too
      {"(SELECT a FROM t LIMIT 1 OFFSET 2) LIMIT 3 OFFSET 4", {ERR_MULT_OFFSET}},
      {"SELECT (a, b, c) OVERLAPS (d, e)", {ERR_OVERLAP_L_PARA}},
      {"SELECT (a, b) OVERLAPS (c, d, e)", {ERR_OVERLAP_R_PARA}},
      {"SELECT CAST(a AS FLOAT(0))", {ERR_FLOAT_PREC1}},
      {"SELECT CAST(a AS FLOAT(200))", {ERR_FLOAT_PREC2}},
      {"SELECT CAST(a AS NUMERIC(39))", {ERR_NUM_PREC}},
      {"SELECT CAST(a AS NUMERIC(10,12))", {ERR_NUM_SCALE}},
      {"SELECT CAST(a AS DECIMAL(0,0))", {ERR_DECI_PREC}},
      {"SELECT CAST(a AS NUMBER(2,*))", {ERR_DECI_SCALE}},
      {"SELECT CAST(a AS NUMBER(*,13))", {ERR_DECI_SCALE}},
      {"SELECT CAST(a AS VARCHAR(0))", {ERR_STR_LEN1}},
      {"SELECT CAST(a AS VARCHAR(60001))", {ERR_STR_LEN2}},
      {"SELECT CAST(a AS VARCHAR(60000))", {}},
      {"SELECT CAST(a AS TIMESTAMP(7))", {971}},
      {"SELECT a::TIME(5)", {971}},
      {"SELECT CAST(a AS INTERVAL YEAR(10))", {970}},
      {"SELECT CAST(a AS INTERVAL DAY(3) TO SECOND(7))", {971}},
      {"SELECT CAST(a AS INTERVAL SECOND(13))", {961, 970}},
      {"SELECT CAST(a AS INTERVAL DAY(11))", {961, 970}},
      // NULL is a keyword, not a type name: there is no NULL[] target.
      {"SELECT CAST('{1,2}' AS NULL[])", {ERR_EXPECT_SYMBOL}},
      {"SELECT FOO('b' IN s)", {ERR_PARSE}},
      {"SELECT FOO(s FROM 1 FOR 2)", {ERR_PARSE}},
      {"SELECT f(, 1)", {578}},
      {"SELECT SUM(a) OVER (ROWS 3 FOLLOWING)", {1232}},
      {"SELECT SUM(a) OVER (ROWS UNBOUNDED FOLLOWING)", {1232}},
      {"SELECT SUM(a) OVER (ROWS BETWEEN CURRENT ROW AND 2 PRECEDING)", {1232}},
      {"SELECT SUM(a) OVER (ROWS BETWEEN 2 FOLLOWING AND CURRENT ROW)", {1232}},
      {"SELECT SUM(a) OVER (ROWS BETWEEN UNBOUNDED FOLLOWING AND CURRENT ROW)", {1232}},
      {"SELECT :1 . * FROM t", {581}},
  };
  for (auto &c : cases) EXPECT_EQ(errors_of(c.sql), c.errs) << c.sql;
}

TEST_F(GramTest, LongDottedNameIsRecorded) {
  // the check is made at each '.', on the name so far and the next part
  std::string p(100, 'p'), q(79, 'q');
  EXPECT_EQ(errors_of("SELECT x FROM " + p + "." + p + "." + p + "." + p), std::vector<int>{NAME_TOO_LONG});
  EXPECT_TRUE(errors_of("SELECT x FROM " + p + "." + p + "." + p + "." + q.substr(1)).empty());
  EXPECT_EQ(errors_of("SELECT x FROM " + p + "." + p + "." + p + "." + q), std::vector<int>{NAME_TOO_LONG});
}

// (A negative LIMIT parses: the analysis refuses it with the LIMIT error.)
TEST_F(GramTest, SyntaxErrors) {
  for (const char *sql : {"SELECT a << b << c", "SELECT a LIKE b = c", "SELECT * FROM t LIMIT - - 5",
                          "SELECT a FROM t ORDER BY a ORDER BY b", "SELECT 1 FROM"}) {
    parse(sql);
    auto errs = error_codes();
    ASSERT_FALSE(errs.empty()) << sql;
    EXPECT_EQ(errs[0], 1009) << sql;
  }
}

TEST_F(GramTest, OracleDateIsDatetime) {
  EXPECT_EQ(expr("CAST(a AS DATE)"), "CAST(A AS DATE)");
  dbc.compat_mode = CMODE_ORACLE;
  EXPECT_EQ(expr("CAST(a AS DATE)"), "CAST(A AS DATETIME/6)");
}

TEST_F(GramTest, SpecialCallNamesFollowCatalogCapitals) {
  bool saved = g_cata_caps;
  dbc.compat_mode = CMODE_MYSQL;  // identifiers keep their case
  g_cata_caps = false;
  EXPECT_EQ(errors_of("SELECT substring(s FROM 2 FOR 3)"), std::vector<int>{ERR_PARSE});
  EXPECT_TRUE(errors_of("SELECT SUBSTRING(s FROM 2 FOR 3)").empty());
  g_cata_caps = true;
  EXPECT_TRUE(errors_of("SELECT substring(s FROM 2 FOR 3)").empty());
  g_cata_caps = saved;
}

// '?' and ':name' count up; ':n' keeps n, and no two parameters share a
// number unless both are written as the same ':n'.
TEST_F(GramTest, ParametersAreNumberedInOrder) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"f(?, :x, :5, ?)", "F(?1,?2:X,?5,?3)"},
      {"f(:1, ?, :x)", "F(?1,?2,?3:X)"},
      {"f(?, :1)", "F(?2,?1)"},
      {"f(:x, ?, :2, :1)", "F(?4:X,?3,?2,?1)"},
      {"f(?, ?, :1, ?)", "F(?3,?2,?1,?4)"},
      {"f(:2, :2, ?, :y)", "F(?2,?2,?1,?3:Y)"},
  };
  for (auto &c : cases) EXPECT_EQ(expr(c.in), c.want) << c.in;
  // Across clauses of one statement, and afresh in the next parse.
  EXPECT_EQ(tree("SELECT ? FROM t WHERE a = :1 LIMIT :n"), "SELECT{[?2] from=[T] where=(A = ?1) limit=?3:N}");
  EXPECT_EQ(expr("f(?, :1)"), "F(?2,?1)");
}

TEST_F(GramTest, BareWhereConditionIsAStatement) {
  EXPECT_EQ(tree("WHERE a = 1 AND b > ?"), expr("a = 1 AND b > ?"));
  EXPECT_EQ(errors_of("WHERE"), std::vector<int>{1009});
}

TEST_F(GramTest, LocationsSpanTheirProductions) {
  List *l = parse("SELECT a + b FROM t");
  ASSERT_EQ(length(l), 1);
  auto *s = static_cast<SelectStmt *>(lfirst(l));
  EXPECT_EQ(s->start_offset, 0);
  EXPECT_EQ(s->end_offset, 19);
  auto *t = static_cast<TargetNode *>(lfirst(s->target_list));
  EXPECT_EQ(t->start_offset, 7);
  EXPECT_EQ(t->end_offset, 12);
  auto *op = reinterpret_cast<OpNode *>(t->expr);
  EXPECT_EQ(op->start_offset, 7);
  EXPECT_EQ(op->end_offset, 12);
  auto *tab = static_cast<TabNode *>(lfirst(s->from_list));
  EXPECT_EQ(tab->start_offset, 18);
  EXPECT_EQ(tab->end_offset, 19);
  EXPECT_EQ(s->sql_text != nullptr, true);
}

TEST_F(GramTest, BrokenMiddleStatementKeepsTheOthers) {
  int rc = 0;
  List *l = parse("SELECT 1; SELECT a b c; SELECT 3", &rc);
  EXPECT_EQ(rc, 0);
  // the broken statement may survive as a tree with an error placeholder
  // (an expression takes the error token); the request fails all the same
  ASSERT_GE(length(l), 2);
  EXPECT_EQ(dump_node(lfirst(l)), "SELECT{[1]}");
  EXPECT_EQ(dump_node(lfirst(llast(l))), "SELECT{[3]}");
  auto errs = error_codes();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], 1009);
  // the request as a whole fails with error 90
  try {
    parse_request(&dbc, "SELECT 1; SELECT a b c; SELECT 3");
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_PARSE);
  }
}

TEST_F(GramTest, DeepNestingExhaustsTheStack) {
  std::string text = "SELECT " + std::string(12000, '(') + "1" + std::string(12000, ')');
  int rc = 0;
  parse(text, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(error_texts().find("memory exhausted"), std::string::npos) << error_texts();
}

}  // namespace
