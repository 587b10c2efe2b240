// Hierarchical pseudo columns in analysis: one node per pseudo column and
// query, their output names and types, the path and root calls, the errors
// of their arguments, and where a column of the same name wins.
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "parser/expr_nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_ltree_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

// The tests analyse SELECT texts over two tables and look at the pseudo-column nodes in the
// targets, the sort list and shared_exprs of the Query. Sharing is checked in two ways: equal
// pointers for two uses, and pseudo_count for the number of distinct nodes in the query. The
// numbers expected in pseudo_kind, 1 to 6, tell the pseudo columns and calls apart. No hierarchy
// is executed, and most queries here have no CONNECT BY clause at all.
class LtreeAnalyzeTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1101, "H", {col("ID"), col("PID"), col("NAME", "VARCHAR", 20), col("AMT", "NUMERIC", num_scale(10, 2))});
    // L has a real column LEVEL and H has none, so the same word resolves differently over the two
    // tables.
    define(1102, "L", {col("LEVEL"), col("X")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  static ExprTreePseudo *pseudo(Expr *e) {
    // ASSERT macros need a function returning void, so a wrong tag is recorded here and the cast
    // is still made.
    EXPECT_EQ(e->tag, T_ExprTreePseudo);
    return reinterpret_cast<ExprTreePseudo *>(e);
  }
  // The pseudo-column nodes among q's shared expressions.
  static int pseudo_count(Query *q) {
    int n = 0;
    // Other shared expressions, such as LEVEL + 1, are in the same list and have to be skipped.
    foreach_cell(c, q->shared_exprs) n += static_cast<Expr *>(lfirst(c))->tag == T_ExprTreePseudo;
    return n;
  }
};

TEST_F(LtreeAnalyzeTest, PlainNamesAreOneNodePerQuery) {
  // The output name is set by the pseudo column, not by the text: level comes out as LEVEL, and
  // CONNECT_BY_SIBLINGS as CONNECT_BY_SYBLINGS.
  struct Case {
    const char *written;
    int32_t kind;
    const char *output;
  } cases[] = {
      {"LEVEL", 1, "LEVEL"},
      {"level", 1, "LEVEL"},
      {"CONNECT_BY_ISCYCLE", 2, "CONNECT_BY_ISCYCLE"},
      {"CONNECT_BY_ISLEAF", 3, "CONNECT_BY_ISLEAF"},
      {"CONNECT_BY_SIBLINGS", 4, "CONNECT_BY_SYBLINGS"},
  };
  for (const Case &c : cases) {
    const std::string n = c.written;
    // Written three times: in two select items and in WHERE.
    Query *q = select("SELECT " + n + ", " + n + " + 1 FROM h WHERE " + n + " > 0");
    // Three uses, one node, also across the select list and WHERE.
    EXPECT_EQ(pseudo_count(q), 1) << n;
    ExprTreePseudo *p = pseudo(target(q, 0));
    EXPECT_EQ(p->pseudo_kind, c.kind) << n;
    EXPECT_STREQ(p->name, c.output) << n;
    EXPECT_EQ(p->type->type_id, TID_I4) << n;
    EXPECT_EQ(p->arg, nullptr) << n;
    EXPECT_TRUE(member(p, q->shared_exprs)) << n;
  }
}

TEST_F(LtreeAnalyzeTest, OutputNamesSurviveOtherItemsAliases) {
  // Both LEVEL items stand for one pseudo column, so an alias written into the shared node would
  // show up in the second item as well.
  Query *q = select("SELECT LEVEL AS lv, LEVEL, CONNECT_BY_SIBLINGS FROM h");
  EXPECT_STREQ(target(q, 0)->name, "LV");
  EXPECT_STREQ(target(q, 1)->name, "LEVEL");
  EXPECT_STREQ(target(q, 2)->name, "CONNECT_BY_SYBLINGS");
  // The aliased item is still a pseudo-column node of kind 1.
  EXPECT_EQ(pseudo(target(q, 0))->pseudo_kind, 1);
}

TEST_F(LtreeAnalyzeTest, ColumnNamedLevelWins) {
  Query *q = select("SELECT level FROM l");
  ASSERT_EQ(target(q, 0)->tag, T_ExprAttr);
  // LEVEL is the first column of L, and the name is looked up there before it can mean the pseudo
  // column.
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(target(q, 0))->col_no, 0);
  EXPECT_EQ(pseudo_count(q), 0);
}

TEST_F(LtreeAnalyzeTest, PathCastsToCharAndSharesBothSpellings) {
  struct Case {
    const char *arg;
    bool cast;  // the path value is cast to CHAR
  } cases[] = {{"name", false}, {"id", true}, {"amt", true}};
  // NAME is a VARCHAR and already has the type id of CHAR; the INTEGER and the NUMERIC need a cast
  // node.
  for (const Case &c : cases) {
    const std::string a = c.arg;
    Query *q = select("SELECT SYS_CONNECT_BY_PATH(" + a + ", '/'), CONNECT_BY_PATH(" + a + ", '/'), SYS_CONNECT_BY_PATH(" +
                      a + ", '-') FROM h");
    ExprTreePseudo *p = pseudo(target(q, 0));
    EXPECT_EQ(target(q, 1), target(q, 0)) << a;
    EXPECT_NE(target(q, 2), target(q, 0)) << a << ": another separator";
    // Three calls leave two nodes, one for the separator '/' and one for '-'.
    EXPECT_EQ(pseudo_count(q), 2) << a;
    EXPECT_EQ(p->pseudo_kind, 6);
    EXPECT_STREQ(p->name, "SYS_CONNECT_BY_PATH");
    EXPECT_EQ(p->type->type_id, TID_CHAR);
    // A path grows with the depth of the row, and its node carries no fixed length.
    EXPECT_EQ(p->typmod, -1);
    ASSERT_NE(p->arg, nullptr);
    EXPECT_EQ(p->arg->type->type_id, TID_CHAR) << a;
    // Both directions are checked: a cast where one is needed, and none around NAME.
    EXPECT_EQ(p->arg->tag == T_ExprCast, c.cast) << a;
    ASSERT_NE(p->arg2, nullptr);
    EXPECT_EQ(p->arg2->tag, T_ExprConst);
    EXPECT_EQ(p->arg2->type->type_id, TID_CHAR);
  }
}

TEST_F(LtreeAnalyzeTest, RootKeepsTheArgumentsType) {
  Query *q = select("SELECT CONNECT_BY_ROOT(amt), CONNECT_BY_ROOT(amt), CONNECT_BY_ROOT(name) FROM h");
  ExprTreePseudo *p = pseudo(target(q, 0));
  EXPECT_EQ(target(q, 1), target(q, 0));
  // The two calls over AMT share a node, the one over NAME has its own.
  EXPECT_EQ(pseudo_count(q), 2);
  EXPECT_EQ(p->pseudo_kind, 5);
  EXPECT_STREQ(p->name, "CONNECT_BY_ROOT");
  EXPECT_EQ(p->type->type_id, TID_NUM);
  // Precision and scale come through from NUMERIC(10,2), and the argument stays a bare column
  // without a cast.
  EXPECT_EQ(p->typmod, num_scale(10, 2));
  ASSERT_NE(p->arg, nullptr);
  EXPECT_EQ(p->arg->tag, T_ExprAttr);
  EXPECT_EQ(p->arg2, nullptr);
  EXPECT_EQ(pseudo(target(q, 2))->type->type_id, TID_CHAR);
}

TEST_F(LtreeAnalyzeTest, ArgumentErrors) {
  // An error of 0 means that the text is accepted. LEVEL is refused in START WITH but allowed in
  // CONNECT BY, as the last two rows show.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT SYS_CONNECT_BY_PATH(name, name) FROM h", EXPR_ERR},  // a column as separator
      {"SELECT SYS_CONNECT_BY_PATH(name, 1) FROM h", EXPR_ERR},     // not a CHAR constant
      {"SELECT CONNECT_BY_PATH(name) FROM h", EXPR_ERR},
      {"SELECT SYS_CONNECT_BY_PATH(name, '/', '/') FROM h", EXPR_ERR},
      {"SELECT CONNECT_BY_ROOT(id, pid) FROM h", EXPR_ERR},
      {"SELECT CONNECT_BY_ROOT() FROM h", EXPR_ERR},
      {"SELECT CONNECT_BY_ROOT(nosuch) FROM h", ERR_FIELD_NO_EXIST},  // the argument's own error
      // The roots are chosen before any hierarchy exists.
      {"SELECT id FROM h START WITH LEVEL = 1 CONNECT BY PRIOR id = pid", 1146},
      {"SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid AND LEVEL < 3", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(LtreeAnalyzeTest, OrderSiblingsByLeadsWithTheSiblingsColumn) {
  Query *q = select("SELECT id FROM h START WITH pid IS NULL CONNECT BY PRIOR id = pid ORDER SIBLINGS BY name DESC");
  // One written key becomes two sort items: the siblings pseudo column comes first and NAME
  // second, so rows are ordered by name only within one group of siblings.
  ASSERT_EQ(length(q->order_by), 2);
  ExprTreePseudo *p = pseudo(static_cast<SortItem *>(lfirst(q->order_by))->expr);
  EXPECT_EQ(p->pseudo_kind, 4);
  SortItem *by_name = static_cast<SortItem *>(nth(1, q->order_by));
  EXPECT_EQ(by_name->expr->tag, T_ExprAttr);
  // DESC is held as direction -1, and it stays with the written key.
  EXPECT_EQ(by_name->direction, -1);
}

}  // namespace analyze_ltree_test
