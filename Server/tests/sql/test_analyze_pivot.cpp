// PIVOT and UNPIVOT analysis over a catalog table: the generated column
// names, the group columns PIVOT keeps, the refusals, and the shape of one
// UNPIVOT branch after its rewrite.
#include <mutex>
#include <string>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "frame/containers.h"
#include "net/dbc.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_pivot.h"
#include "sql/analyze_select.h"
#include "sql/expr_iface.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace analyze_pivot_test {

using table_test::col;
using zp_test::raised;

// Runs each clause against one table, PV, whose five columns D, J, J2, S and T cover numbers and
// strings. Tests that need an analysed pivot go through pivot_query(), while refusals go through
// error_of(), which gives 0 when nothing is raised.
class PivotTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the session and PV would be built on a fixture that failed to start.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1101, "PV", {col("D"), col("J", "VARCHAR", 200), col("J2", "VARCHAR", 200), col("S"), col("T")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  SelectStmt *stmt(const std::string &text) {
    // Only the first statement of the parsed text is used, so the text must hold exactly the one
    // SELECT under test.
    List *l = parse_request(&dbc, text.c_str());
    return static_cast<SelectStmt *>(lfirst(l));
  }
  Query *select(const std::string &text) { return parse_select(nullptr, N(stmt(text)), PREP_DIRECT, nullptr); }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }
  // The analysed query of the sub-query the clause became.
  Query *pivot_query(const std::string &clause) {
    Query *q = select("SELECT * FROM pv " + clause);
    Relation *r = static_cast<Relation *>(lfirst(q->from_list));
    // This check is not fatal: on another tag the cast below still runs, so a failure here makes
    // whatever follows it meaningless.
    EXPECT_EQ(r->tag, T_RSubQry);
    return static_cast<RSubQry *>(r)->query;
  }
  static std::vector<std::string> names(Query *q) {
    std::vector<std::string> v;
    foreach_cell(c, q->targets) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      // An explicit name wins, then the column's own name for a plain column. "?" marks any other
      // unnamed expression, so that it shows up in a comparison instead of passing a null pointer
      // to std::string.
      const char *n = e->name ? e->name : e->tag == T_ExprAttr ? reinterpret_cast<ExprAttr *>(e)->col_name : "?";
      v.push_back(n);
    }
    return v;
  }
  static std::vector<std::string> group_names(Query *q) {
    std::vector<std::string> v;
    foreach_cell(c, q->group_exprs) {
      Expr *e = static_cast<Expr *>(lfirst(c));
      v.push_back(e->tag == T_ExprAttr ? reinterpret_cast<ExprAttr *>(e)->col_name : "?");
    }
    return v;
  }
};

TEST_F(PivotTest, GeneratedNames) {
  const std::string e_acute = "\xC3\xA9";  // two bytes in UTF-8
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += e_acute;
  // Two quoted pieces joined by "_": byte 128 is the second byte of an
  // e-acute of the second piece, so the name ends before that character.
  const std::string full = "'" + sixty + "'_'a" + sixty + "'";
  // UTF-8 continuation bytes have the form 10xxxxxx. Counting: quote 0, first piece 1 to 120,
  // quote 121, "_" 122, quote 123, "a" 124, then e-acutes at 125-126 and 127-128. The single "a"
  // shifts the pairs so that byte 128 falls inside one.
  ASSERT_EQ(static_cast<unsigned char>(full[128]) & 0xC0, 0x80);
  // Keeps bytes 0 to 126. A plain cut after 128 bytes would keep byte 127, the first half of a
  // character, and leave invalid UTF-8.
  const std::string cut = full.substr(0, 127);
  // Each name is the IN value's label or text, followed by "_" and the aggregate's alias if it has
  // one: 10 with x gives 10_X, and 10 AS ten with x gives TEN_X. Values run in the outer loop and
  // aggregates in the inner one, hence 10_X, 10_Y, 20_X, 20_Y.
  struct Case {
    std::string clause;
    std::vector<std::string> generated;
  } cases[] = {
      {"PIVOT (SUM(s) FOR d IN (10, 20))", {"10", "20"}},
      {"PIVOT (SUM(s) AS x, COUNT(s) y FOR d IN (10, 20))", {"10_X", "10_Y", "20_X", "20_Y"}},
      {"PIVOT (SUM(s) FOR d IN (10 AS ten, 20))", {"TEN", "20"}},
      {"PIVOT (SUM(s) AS x FOR d IN (10 AS ten))", {"TEN_X"}},
      {"PIVOT (SUM(s) FOR (d, j) IN ((10, 'A'), (-3, 'b')))", {"10_'A'", "-3_'b'"}},
      {"PIVOT (SUM(s) FOR d IN (NULL))", {"NULL"}},
      {"PIVOT (SUM(s) FOR d IN (t + 1, -t))", {"T+1", "-T"}},
      {"PIVOT (SUM(s) FOR (j, j2) IN (('" + sixty + "', 'a" + sixty + "')))", {cut}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clause);
    Query *q = pivot_query(c.clause);
    std::vector<std::string> got = names(q);
    // Must be fatal, since the iterator arithmetic below would step before the start of a shorter
    // list.
    ASSERT_GE(got.size(), c.generated.size());
    // Compares only the tail of the select list, because the group columns stand before the
    // generated ones.
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(c.generated.size()), got.end()), c.generated);
    // Each generated column needs one aggregate of its own: two aggregates over two IN values make
    // four.
    EXPECT_EQ(length(q->aggregates), static_cast<int>(c.generated.size()))
        << "only the generated columns' aggregates are computed";
  }
}

TEST_F(PivotTest, NamePiecesOfCallsAndOperators) {
  struct Case {
    const char *value;
    const char *piece;
  } cases[] = {
      {"f(x, y)", "F(XY)"},
      {"f(x, 'a', 2)", "F(X'a'2)"},
      {"a + 1", "A+1"},
      {"a.b", "A.B"},
      {"1.5", "'1.5'"},
      {"TRUE", "TRUE"},
      {"(SELECT 1)", "UNKNOWN"},
  };
  for (const Case &c : cases) {
    List *l = parse_request(&dbc, (std::string("SELECT ") + c.value).c_str());
    // Takes the raw parse tree of the one select item. Nothing is analysed, so f, a and a.b need
    // not exist anywhere.
    Node *value = static_cast<TargetNode *>(lfirst(static_cast<SelectStmt *>(lfirst(l))->target_list))->expr;
    XString text;
    parse_pivot_in_list_name(value, text, true, true);
    EXPECT_STREQ(text.tostr(), c.piece) << c.value;
    // a name after an earlier piece takes the separator, an operator not
    XString two;
    two += "P";
    parse_pivot_in_list_name(value, two, true, true);
    // The tag decides the expected text: an identifier or constant is joined with "_", anything
    // else is appended directly, so "a + 1" after "P" reads "PA+1".
    const bool separated = value->tag == T_Ident || value->tag == T_ConstNode;
    EXPECT_EQ(std::string(two.tostr()), std::string(separated ? "P_" : "P") + c.piece) << c.value;
  }
}

TEST_F(PivotTest, RemainingColumnsBecomeTheGroups) {
  // A column stays a group column when neither the aggregates nor the FOR list mention it. SUM(s)
  // FOR d uses S and D and leaves J, J2 and T; COUNT(*) mentions no column, so S stays. Once all
  // five are mentioned the list is empty.
  struct Case {
    const char *clause;
    std::vector<std::string> groups;
  } cases[] = {
      {"PIVOT (SUM(s) FOR d IN (1))", {"J", "J2", "T"}},
      {"PIVOT (SUM(s + t) AS a, MAX(j2) AS b FOR d IN (1))", {"J"}},
      {"PIVOT (COUNT(*) FOR (d, j) IN ((1, 'x')))", {"J2", "S", "T"}},
      {"PIVOT (SUM(s) FOR (d, j, j2, t) IN ((1, 'x')))", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clause);
    Query *q = pivot_query(c.clause);
    EXPECT_EQ(group_names(q), c.groups);
    std::vector<std::string> got = names(q);
    ASSERT_GE(got.size(), c.groups.size());
    // Checks the front of the select list, the counterpart of the tail check in GeneratedNames.
    // Both together fix the order: groups first, generated columns last.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.groups.size())), c.groups)
        << "the group columns lead the select list";
  }
}

TEST_F(PivotTest, Refusals) {
  // Error 784 covers items whose size does not fit: (1, 2) gives two values for the single column
  // d, and the lone label 'x' cannot fill both k and l.
  struct Case {
    const char *clause;
    int error;
  } cases[] = {
      {"PIVOT (SUM(s), COUNT(s) FOR d IN (1))", ERR_UNSUPPORTED_OP},
      {"PIVOT (SUM(s) OVER () FOR d IN (1))", ERR_PIVOT_NO_WIN_FUNC},
      {"PIVOT (s FOR d IN (1))", ERR_PIVOT_NO_AGGR_FUNC},
      {"PIVOT (UPPER(j) FOR d IN (1))", ERR_PIVOT_NO_AGGR_FUNC},
      {"PIVOT (SUM(?) FOR d IN (1))", ERR_BAD_ARGS},
      {"PIVOT (SUM(s) FOR d IN ((1, 2)))", 784},
      {"PIVOT (SUM(s) FOR d IN (ANY))", ERR_UNSUPPORTED_OP},
      {"PIVOT (SUM(s) FOR d IN (SELECT d FROM pv))", ERR_UNSUPPORTED_OP},
      {"PIVOT (JSON_ARRAYAGG(s) FOR d IN (1))", 0},  // pivots like any aggregate
      {"UNPIVOT (v FOR k IN (nosuch))", ERR_IDENT_UNRESOLVED},
      {"UNPIVOT ((v, w) FOR k IN ((d, s)))", 784},
      {"UNPIVOT ((v, w) FOR (k, l) IN ((d, s) AS ('x')))", 784},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(std::string("SELECT * FROM pv ") + c.clause), c.error) << c.clause;
}

// One UNPIVOT branch rewritten on its own: the other columns, the name
// target, the value target, and the NULL filter unless INCLUDE NULLS.
TEST_F(PivotTest, UnpivotBranch) {
  for (bool include : {false, true}) {
    SCOPED_TRACE(include ? "INCLUDE NULLS" : "EXCLUDE NULLS");
    // Without INCLUDE NULLS the clause carries no NULL wording at all, so the other pass also
    // checks that excluding is the default.
    SelectStmt *top = stmt(std::string("SELECT * FROM pv UNPIVOT ") + (include ? "INCLUDE NULLS " : "") +
                           "((v, w) FOR (k, l) IN ((d, s) AS ('x', 2), (j, j2)))");
    SubQryNode *sq = static_cast<SubQryNode *>(lfirst(top->from_list));
    SelectStmt *chain = reinterpret_cast<SelectStmt *>(sq->subselect);
    // The parser has already turned the two IN items into a UNION of two SELECTs, the first item
    // on the left and the second on the right. The casts below rely on that shape.
    ASSERT_EQ(chain->set_op, SETOP_UNION);
    SelectStmt *branch = reinterpret_cast<SelectStmt *>(chain->larg);
    Query *q = new_select_level(nullptr, branch, PREP_DIRECT, nullptr);
    // The stages are driven by hand in the order of a real analysis. FROM has to come first,
    // because the rewrite can find the leftover column T only once PV's columns are known.
    q->stage = QSTAGE_FROM;
    parse_from_clause(q, branch->from_list, REL_READ);
    q->stage = QSTAGE_TARGETS;
    parse_pivot_unpivot(q, branch);

    std::vector<std::string> aliases;
    foreach_cell(c, branch->target_list) {
      const char *a = static_cast<TargetNode *>(lfirst(c))->alias;
      aliases.push_back(a ? a : "-");
    }
    // T only: the columns of both IN items leave the other columns
    EXPECT_EQ(aliases, (std::vector<std::string>{"-", "K", "L", "V", "W"}));
    // Positions follow the alias list above: 0 is T, 1 and 2 are the labels for K and L, 3 and 4
    // the values for V and W.
    auto expr = [&](int i) { return static_cast<TargetNode *>(nth(i, branch->target_list))->expr; };
    ASSERT_TRUE(is_a(expr(1), T_ConstNode));
    EXPECT_STREQ(reinterpret_cast<ConstNode *>(expr(1))->val.val.str, "x");
    ASSERT_TRUE(is_a(expr(2), T_ConstNode));
    EXPECT_EQ(reinterpret_cast<ConstNode *>(expr(2))->val.val.ival, 2);
    EXPECT_STREQ(ident2names(expr(3)), "PV.D");
    EXPECT_STREQ(ident2names(expr(4)), "PV.S");
    if (include) {
      EXPECT_EQ(branch->where_clause, nullptr);
    } else {
      ASSERT_TRUE(is_a(branch->where_clause, T_OpNode));
      OpNode *o = reinterpret_cast<OpNode *>(branch->where_clause);
      // The filter reads D IS NOT NULL OR S IS NOT NULL, so a row goes only when both values are
      // NULL. With AND, a row with one usable value would be lost as well.
      EXPECT_EQ(o->op_kind, OP_OR);
      ASSERT_TRUE(is_a(o->left, T_OpNode));
      EXPECT_EQ(reinterpret_cast<OpNode *>(o->left)->op_kind, OP_NOTNULL);
      EXPECT_STREQ(ident2names(reinterpret_cast<OpNode *>(o->left)->left), "PV.D");
      EXPECT_STREQ(ident2names(reinterpret_cast<OpNode *>(o->right)->left), "PV.S");
    }

    // the branch of an item without labels names its rows after its columns
    SelectStmt *second = reinterpret_cast<SelectStmt *>(chain->rarg);
    // The right branch has its own FROM list and gets its own query level, so it needs the same
    // sequence of stages as the left one.
    Query *q2 = new_select_level(nullptr, second, PREP_DIRECT, nullptr);
    q2->stage = QSTAGE_FROM;
    parse_from_clause(q2, second->from_list, REL_READ);
    q2->stage = QSTAGE_TARGETS;
    parse_pivot_unpivot(q2, second);
    // Both K and L get the same string, the item's column names J and J2 joined by "_", since
    // there is one item and no label to tell them apart.
    for (int i : {1, 2}) {
      Node *label = static_cast<TargetNode *>(nth(i, second->target_list))->expr;
      ASSERT_TRUE(is_a(label, T_ConstNode));
      EXPECT_STREQ(reinterpret_cast<ConstNode *>(label)->val.val.str, "J_J2");
    }
  }
}

}  // namespace analyze_pivot_test
