// SELECT analysis over catalog tables: FROM relations (tables, WITH items,
// sub-queries, joins), name resolution, the clause rules, and aggregate
// placement called directly with registry records.
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "frame/sysvars.h"
#include "security/audit.h"
#include "net/dbc.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_select.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_select_test {

using table_test::col;
using table_test::num_scale;
using table_test::TabDef;
using zp_test::raised;

// Shared fixture for the analysis tests. The tables overlap on purpose: T and U both have B and K,
// which serves the ambiguity and join tests, while S shares no column with either. The helpers
// return the analysed tree, or the error number with 0 for none.
class SelectTest : public analyze_test::SessionTables {
 protected:
  int32_t saved_mode_ = 0;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    static std::once_flag aggrs;
    // The registry outlives a single test, so the built-in aggregates are registered once per
    // process however many tests use this fixture.
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    saved_mode_ = def_group_by_mode;
    define(1001, "T", {col("A"), col("B"), col("C"), col("K"), col("M", "NUMERIC", num_scale(10, 2))});
    define(1002, "U", {col("B"), col("K"), col("N", "NUMERIC", num_scale(12, 4))});
    define(1003, "S", {col("X", "VARCHAR", 10), col("Y")});
    trans_ = begin();
  }
  void TearDown() override {
    // def_group_by_mode is a global that some tests change. Restoring it here covers a test that
    // leaves early through a failed assertion, which would otherwise pass its mode on to the next
    // one.
    def_group_by_mode = saved_mode_;
    close_session();
  }

  Node *stmt(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return static_cast<Node *>(lfirst(l));
  }
  // With a parent the statement is analysed as a nested query, so names it cannot find itself may
  // resolve in the parent. Without one it is a top-level statement.
  Query *select(const std::string &text, Query *parent = nullptr) {
    return parse_select(parent, stmt(text), PREP_DIRECT, nullptr);
  }
  int error_of(const std::string &text) {
    return raised([&] { select(text); });
  }

  static Relation *rel(Query *q, int i) { return static_cast<Relation *>(nth(i, q->from_list)); }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  static const char *col_name(Relation *r, int i) {
    // An alias list such as tt(p, q) sets the exposed name, and columns it does not reach fall
    // back to their own name. Both null and empty count as not exposed.
    const RColumn *c = r->column_map[i];
    return (c->exposed_name && *c->exposed_name) ? c->exposed_name : c->name;
  }
  static ExprAttr *attr(Expr *e) {
    // Not fatal: a wrong tag is reported, but the cast still goes ahead and fields read from the
    // result are then unreliable.
    EXPECT_EQ(e->tag, T_ExprAttr);
    return reinterpret_cast<ExprAttr *>(e);
  }
};

// ---- FROM ----------------------------------------------------------------------------------

TEST_F(SelectTest, FromWithoutItemsReadsDual) {
  Query *q = select("SELECT 1");
  // A statement without FROM still gets one relation, so later steps need no special case for an
  // empty list.
  ASSERT_EQ(length(q->from_list), 1);
  ASSERT_EQ(rel(q, 0)->tag, T_RTable);
  EXPECT_STREQ(rel(q, 0)->name, "DUAL");
  EXPECT_EQ(length(q->targets), 1);
}

TEST_F(SelectTest, RepeatedFromNames) {
  // Names clash by what the relation is called in the query: the alias if there is one, else the
  // table name. So "t x, t y" reads one table twice without trouble, while "t, u t" clashes
  // although the tables differ.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT 1 FROM t, t", 111},
      {"SELECT 1 FROM t x, t y", 0},
      {"SELECT 1 FROM t, u t", 111},
      {"SELECT 1 FROM t x, u x", 111},
      {"SELECT 1 FROM nosuch", 191},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(SelectTest, TablesOpenUnderIntentLocksAndKeepColumns) {
  Query *q = select("SELECT a FROM t tt(p, q)");
  RTable *r = static_cast<RTable *>(rel(q, 0));
  ASSERT_NE(r->object, nullptr);
  EXPECT_EQ(r->object->obj_id, 1001);
  EXPECT_STREQ(r->alias, "TT");
  ASSERT_EQ(r->column_count, 5);
  EXPECT_STREQ(col_name(r, 0), "P");
  EXPECT_STREQ(col_name(r, 1), "Q");
  EXPECT_STREQ(col_name(r, 2), "C") << "columns beyond the alias list keep their names";
  EXPECT_EQ(r->column_map[4]->type_mod, num_scale(10, 2));
  // Analysis itself must leave the table marked as in use, not just look it up, hence the check
  // after the SELECT was analysed but never executed.
  EXPECT_TRUE(using_table(1, 1001));
  // the alias list renames: the old name no longer resolves through the alias
  EXPECT_EQ(error_of("SELECT tt.a FROM t tt(p)"), ERR_FIELD_NO_EXIST);
}

TEST_F(SelectTest, WithItemWinsOverTable) {
  Query *q = select("WITH t AS (SELECT y FROM s) SELECT y FROM t");
  ASSERT_EQ(rel(q, 0)->tag, static_cast<NodeTag>(TAG_RWITHREF));
  RWithRef *w = static_cast<RWithRef *>(rel(q, 0));
  // The WITH item counts its references: the single use in FROM makes one.
  EXPECT_EQ(w->object->use_count, 1);
  EXPECT_EQ(length(q->with_items), 1);
  EXPECT_EQ(attr(target(q, 0))->rel, rel(q, 0));
  // the table t has no column y: only the WITH item can have supplied it
  EXPECT_EQ(error_of("SELECT y FROM t"), ERR_FIELD_NO_EXIST);
}

TEST_F(SelectTest, FromSubQuery) {
  Query *q = select("SELECT v.y, x FROM (SELECT x, y FROM s) v");
  ASSERT_EQ(rel(q, 0)->tag, T_RSubQry);
  RSubQry *sq = static_cast<RSubQry *>(rel(q, 0));
  // The sub-query is linked to the query around it, and the col_no values below count within its
  // select list x, y: v.y is 1 and x is 0, whatever their order outside.
  EXPECT_EQ(sq->query->parent, q);
  EXPECT_EQ(attr(target(q, 0))->col_no, 1);
  EXPECT_EQ(attr(target(q, 1))->col_no, 0);
  EXPECT_EQ(attr(target(q, 0))->query, q);
}

TEST_F(SelectTest, NaturalJoinWithoutCommonColumns) {
  Query *q = select("SELECT * FROM t NATURAL JOIN s");
  ASSERT_EQ(rel(q, 0)->tag, T_RSubJoin);
  RSubJoin *j = static_cast<RSubJoin *>(rel(q, 0));
  // T's five columns followed by the two of S. With no name in common nothing is merged, and the
  // missing condition makes the join behave like a cross join.
  ASSERT_EQ(j->column_count, 7);
  const char *want[] = {"A", "B", "C", "K", "M", "X", "Y"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(col_name(j, i), want[i]);
  EXPECT_EQ(j->join_cond, nullptr);
  EXPECT_EQ(length(q->targets), 7);
}

TEST_F(SelectTest, NaturalAndUsingMergeColumns) {
  Query *q = select("SELECT * FROM t NATURAL JOIN u");
  RSubJoin *j = static_cast<RSubJoin *>(rel(q, 0));
  // B and K merged (in left order), then A C M, then N
  ASSERT_EQ(j->column_count, 6);
  const char *want[] = {"B", "K", "A", "C", "M", "N"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(col_name(j, i), want[i]);
  EXPECT_TRUE(j->column_map[0]->merged);
  ASSERT_NE(j->join_cond, nullptr);
  EXPECT_EQ(j->join_cond->tag, T_ExprAnd) << "two equalities chained with AND";

  q = select("SELECT k FROM t FULL JOIN u USING (k)");
  j = static_cast<RSubJoin *>(rel(q, 0));
  EXPECT_EQ(j->join_type, JOIN_FULL);
  // In a FULL join either side may be missing for a row, so the merged K cannot simply be the left
  // one. With an unmatched row of U the left K is NULL and the CASE falls through to the right K.
  Expr *first = j->column_map[0]->expr;
  ASSERT_EQ(first->tag, T_ExprCase) << "left k when not NULL, else right k";
  ExprCase *c = reinterpret_cast<ExprCase *>(first);
  ExprWhen *w = static_cast<ExprWhen *>(lfirst(c->whens));
  EXPECT_EQ(w->cond->tag, T_ExprIsNotNull);
  EXPECT_EQ(attr(w->result)->rel, j->left);
  EXPECT_EQ(attr(c->default_expr)->rel, j->right);
  ASSERT_EQ(j->join_cond->tag, T_ExprOp);
  EXPECT_STREQ(reinterpret_cast<ExprOp *>(j->join_cond)->op_name, "=");
}

TEST_F(SelectTest, UsingColumnErrors) {
  // C exists only in T, the left side here, so the right side lacks it. The next line mirrors this
  // with A and the sides swapped.
  EXPECT_EQ(error_of("SELECT 1 FROM t JOIN u USING (c)"), ERR_USING_COL_NOT_IN_R);
  EXPECT_EQ(error_of("SELECT 1 FROM u JOIN t USING (a)"), ERR_USING_COL_NOT_IN_L);
  // The left side holds B twice, once from T and once from U, so USING cannot tell which is meant.
  // S has no B either, yet the left side's error is the one reported.
  EXPECT_EQ(error_of("SELECT 1 FROM t CROSS JOIN u JOIN s USING (b)"), ERR_MORE_COL_APPEAR_L);
  EXPECT_EQ(error_of("SELECT 1 FROM u JOIN (t CROSS JOIN u u2) USING (b)"), ERR_MORE_COL_APPEAR_R);
}

TEST_F(SelectTest, AccessBitsRefuseWritesOnly) {
  // 15 & ~2 & ~8 leaves 5. The two bits taken away cost the table UPDATE (374) and DELETE (376),
  // while reading and INSERT still pass.
  define(1004, "RO", {col("A")}, 15 & ~2 & ~8);
  Query *q = select("SELECT a FROM ro");
  EXPECT_EQ(rel(q, 0)->tag, T_RTable) << "still readable";
  TabNode *item = new_node<TabNode>(T_TabNode);
  item->name = const_cast<char *>("RO");
  Query *w = new_node<Query>(T_Query);
  w->kind = QRY_UPDATE;
  // The query node is built by hand and has no parser behind it, so it must name itself as its own
  // level before parse_relation uses it.
  w->level = w;
  EXPECT_EQ(raised([&] { parse_relation(w, reinterpret_cast<Node *>(item), REL_UPDATE); }), 374);
  EXPECT_EQ(raised([&] { parse_relation(w, reinterpret_cast<Node *>(item), REL_DELETE); }), 376);
  EXPECT_EQ(raised([&] { parse_relation(w, reinterpret_cast<Node *>(item), REL_INSERT); }), 0);
}

// ---- names ---------------------------------------------------------------------------------

TEST_F(SelectTest, QualifiedNamesByAliasAndName) {
  Query *q = select("SELECT x.a FROM t x");
  Expr *by_alias = target(q, 0);
  // Analysis of the statement is over, so the stage is set back to WHERE by hand before parse_attr
  // is called for further names.
  q->stage = QSTAGE_WHERE;
  // the table's own name still finds the column (score 2), and it is the
  // same shared reference
  EXPECT_EQ(parse_attr(q, 1, 0, "T", "A"), by_alias);
  EXPECT_EQ(parse_attr(q, 1, 0, "X", "A"), by_alias);
  // parse_attr reports an unknown name by returning null and noting the error, so a caller that
  // gets null must look at err_no and decide itself whether to raise.
  EXPECT_EQ(parse_attr(q, 1, 0, "Y", "A"), nullptr);
  EXPECT_EQ(curr_thd()->err_no, ERR_FIELD_NO_EXIST) << "recorded, not raised";
  // an alias match beats another relation's name match at once
  q = select("SELECT t.b FROM t, u t2");
  // T and U both have a B, so the qualifier alone picks the first relation.
  EXPECT_EQ(attr(target(q, 0))->rel, rel(q, 0));
}

TEST_F(SelectTest, AmbiguousAndUnknownNames) {
  // B is in T and in U and nothing ranks one above the other, hence 969. A is only in T, so the
  // next line is clean although two tables are listed.
  EXPECT_EQ(error_of("SELECT b FROM t, u"), 969);
  EXPECT_EQ(error_of("SELECT a FROM t, u"), 0);
  EXPECT_EQ(error_of("SELECT k FROM t JOIN u USING (k)"), 0) << "a merged column is one column";
  EXPECT_EQ(error_of("SELECT t.k FROM t JOIN u USING (k)"), 0);
  // an unknown column on line 2 names line 2 and its column (both counted
  // from 0 in the position word)
  EXPECT_EQ(error_of("SELECT a,\n  zz FROM t"), ERR_FIELD_NO_EXIST);
  const ParseThdState *st = parse_thd_state();
  // The position word holds the line in its upper 16 bits and the column in the lower 16. zz
  // stands on the second line after two spaces, so the word is 0x00010002.
  EXPECT_EQ(st->err_start_pos >> 16, 1u) << std::hex << st->err_start_pos;
  EXPECT_EQ(st->err_start_pos & 0xffff, 2u) << std::hex << st->err_start_pos;
  // the "rel.col" text of a long pair is built whole, not in a fixed buffer
  const std::string rel(300, 'R'), column(300, 'C');
  // 300 + 1 + 300 characters make a text of 601, and the error that comes out must still be 969.
  EXPECT_EQ(raised([&] { raise_name_err(rel.c_str(), column.c_str()); }), 969);
}

TEST_F(SelectTest, JoinMembersResolveThroughTheJoin) {
  Query *q = select("SELECT t.a, u.n, s.y FROM t CROSS JOIN u CROSS JOIN s");
  RSubJoin *j = static_cast<RSubJoin *>(rel(q, 0));
  // All three references point to the outer join and not to the base tables, even for T and U,
  // which sit one join deeper.
  for (int i = 0; i < 3; i++) EXPECT_EQ(attr(target(q, i))->rel, j) << i;
  EXPECT_EQ(attr(target(q, 0))->col_no, 0);
  // Columns are numbered across the whole join: T takes 0 to 4, U 5 to 7, S 8 and 9. So u.n is 5 +
  // 2 = 7 and s.y is 8 + 1 = 9.
  EXPECT_EQ(attr(target(q, 1))->col_no, 7);
  EXPECT_EQ(attr(target(q, 2))->col_no, 9);
}

TEST_F(SelectTest, AliasesRownumAndPseudoColumns) {
  Query *q = select("SELECT a AS z FROM t ORDER BY z");
  ASSERT_EQ(length(q->order_by), 1);
  // Compared by pointer: the sort key is the target's own node and not a second expression that
  // merely looks alike.
  EXPECT_EQ(static_cast<SortItem *>(lfirst(q->order_by))->expr, target(q, 0));
  EXPECT_EQ(error_of("SELECT a FROM t ORDER BY ROWNUM"), 1159);
  q = select("SELECT ROWNUM, rowid FROM t");
  EXPECT_EQ(target(q, 0)->tag, T_ExprRownum);
  // Reading ROWNUM also sets a flag on the query, so later steps can ask the query without
  // searching its expressions.
  EXPECT_TRUE(q->uses_rownum);
  EXPECT_EQ(attr(target(q, 1))->col_no, PSEUDO_ROWID);
  EXPECT_EQ(error_of("SELECT rowid FROM t, u"), ERR_FIELD_NO_EXIST) << "unqualified needs one table";
  EXPECT_EQ(error_of("SELECT u.rowid FROM t, u"), 0);
}

// A select-list alias that is also a column name: WHERE and GROUP BY read
// the column, ORDER BY the alias; an alias that names no column still reads
// the target in WHERE.
TEST_F(SelectTest, AliasesNeverHideColumnsBeforeOrderBy) {
  Query *q = select("SELECT a AS b FROM t WHERE b = 1 ORDER BY b");
  ASSERT_NE(q->where, nullptr);
  ASSERT_EQ(q->where->tag, T_ExprOp);
  EXPECT_EQ(attr(reinterpret_cast<ExprOp *>(q->where)->left)->col_no, 1) << "t.b, not the target t.a";
  ASSERT_EQ(length(q->order_by), 1);
  EXPECT_EQ(static_cast<SortItem *>(lfirst(q->order_by))->expr, target(q, 0));
  q = select("SELECT b AS a FROM t GROUP BY a, b");
  // Read as the alias, "a" would mean t.b and both items would be the same column. Two entries,
  // the first with col_no 0, show that the real column A was taken.
  ASSERT_EQ(length(q->group_exprs), 2) << "a and b are two grouping columns";
  EXPECT_EQ(attr(static_cast<Expr *>(nth(0, q->group_exprs)))->col_no, 0);
  q = select("SELECT a AS z FROM t WHERE z = 1");
  ASSERT_EQ(q->where->tag, T_ExprOp);
  // Z is no column of T, so the alias is the fallback and WHERE shares the target's node.
  EXPECT_EQ(reinterpret_cast<ExprOp *>(q->where)->left, target(q, 0));
  EXPECT_EQ(error_of("SELECT t.a AS b FROM t, u WHERE b = 1"), 969) << "the column is ambiguous; the alias does not decide";
}

TEST_F(SelectTest, OuterReferencesAreMarked) {
  Query *outer = select("SELECT a FROM t");
  // The parent must stand in a stage that allows column references, as if the inner query were
  // written in its WHERE clause.
  outer->stage = QSTAGE_WHERE;
  Query *inner = select("SELECT a, y FROM s", outer);
  ExprAttr *a = attr(target(inner, 0));
  // S has no A, so the name is found one level up and the reference carries the outer query, while
  // Y stays with the inner one.
  EXPECT_EQ(a->query, outer);
  EXPECT_EQ(attr(target(inner, 1))->query, inner);
  // The outer query is noted in outer_refs. This list is what tells that the inner query depends
  // on the row of another level.
  ASSERT_EQ(length(inner->outer_refs), 1);
  EXPECT_EQ(lfirst(inner->outer_refs), outer);
}

// ---- clauses -------------------------------------------------------------------------------

TEST_F(SelectTest, GroupingRules) {
  // Positions count from 1 to the length of the select list, so with two items both 0 and 3 fail,
  // and "GROUP BY 2, a" groups by b and a. Repeating a plain item is refused, but the same column
  // beside ROLLUP(a) is allowed.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT a FROM t GROUP BY b", ERR_OUT_ITEM},
      {"SELECT a, b FROM t GROUP BY a, b", 0},
      {"SELECT a, b FROM t GROUP BY 3", 953},
      {"SELECT a, b FROM t GROUP BY 0", 953},
      {"SELECT a, b FROM t GROUP BY 2, a", 0},
      {"SELECT a, b FROM t ORDER BY 3", 952},
      {"SELECT a FROM t GROUP BY a, a", ERR_GRP_REPEAT},
      {"SELECT a FROM t GROUP BY ROLLUP(a), a", 0},
      {"SELECT a FROM t GROUP BY a HAVING b IS NULL", ERR_HAV_EXPR_CHECK},
      {"SELECT a FROM t GROUP BY a ORDER BY b", ERR_ORDER_ITEM_CHECK},
      {"SELECT a FROM t GROUP BY a ORDER BY a", 0},
      {"SELECT a FROM t WHERE a", ERR_MUST_BOOL},
      {"SELECT a FROM t WHERE a IS NULL", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  Query *q = select("SELECT a, b FROM t GROUP BY b, ROLLUP(a, b)");
  // The expression list holds each expression once, so b and a make two although b is written
  // twice. The grouping list keeps the written structure with its two items, b and the ROLLUP.
  EXPECT_EQ(length(q->group_exprs), 2);
  ASSERT_EQ(length(q->grouping), 2) << "kept: it holds a ROLLUP";
  q = select("SELECT a, b FROM t GROUP BY a, b");
  EXPECT_EQ(q->grouping, nullptr) << "only plain items: the expressions suffice";
  // The grouping expression is the very node of the select item, which is how a select item is
  // recognised as grouped.
  EXPECT_EQ(q->group_exprs->data.ptr, target(q, 0));
}

TEST_F(SelectTest, DistinctAndOrdering) {
  EXPECT_EQ(error_of("SELECT DISTINCT a FROM t ORDER BY b"), 1070);
  // The same statement that raised 1070 above is accepted in mode 1, where distinct_apart records
  // that the sort key lies outside the DISTINCT columns.
  def_group_by_mode = 1;
  Query *q = select("SELECT DISTINCT a FROM t ORDER BY b");
  EXPECT_TRUE(q->distinct_apart);
  // Back to mode 0 before the ordering checks, so that those run under the same rule as the first
  // statement.
  def_group_by_mode = 0;
  q = select("SELECT a FROM t ORDER BY a DESC, b, c NULLS FIRST, k DESC NULLS LAST");
  struct Want {
    int dir;
    bool nulls_first;
  } want[] = {{-1, true}, {1, false}, {1, true}, {-1, false}};
  for (int i = 0; i < 4; i++) {
    SortItem *k = static_cast<SortItem *>(nth(i, q->order_by));
    EXPECT_EQ(k->direction, want[i].dir) << i;
    EXPECT_EQ(k->nulls_first, want[i].nulls_first) << i;
  }
  EXPECT_EQ(error_of("SELECT a FROM t ORDER BY a, a"), ERR_AGGR_REPEAT);
}

TEST_F(SelectTest, SelectListSize) {
  // Builds a select list of n items: the first "a" is written before the loop, which therefore
  // starts at 1. The two checks below sit on both sides of the limit of 2047 items.
  auto items = [](int n) {
    std::string s = "SELECT a";
    for (int i = 1; i < n; i++) s += ", a";
    return s + " FROM t";
  };
  EXPECT_EQ(error_of(items(2047)), 0);
  EXPECT_EQ(error_of(items(2048)), ERR_5271);
  EXPECT_EQ(error_of("SELECT *, a FROM t"), 0);
}

TEST_F(SelectTest, LimitOffsetForUpdateAndHints) {
  Query *q = select("SELECT a FROM t LIMIT 5 OFFSET 2");
  EXPECT_TRUE(q->has_limit);
  EXPECT_EQ(q->limit_count, 5);
  EXPECT_EQ(q->limit_offset, 2);
  q = select("SELECT a FROM t LIMIT 2, 7");
  EXPECT_EQ(q->limit_count, 7) << "the comma form writes the offset first";
  EXPECT_EQ(q->limit_offset, 2);
  q = select("SELECT a FROM t");
  // -1 stands for "no LIMIT", so it must not be taken for a row count. The offset needs no such
  // mark, since 0 already skips nothing.
  EXPECT_EQ(q->limit_count, -1);
  EXPECT_EQ(q->limit_offset, 0);
  EXPECT_EQ(error_of("SELECT a FROM t LIMIT ?"), 622) << "direct execution without the value";
  q = select("SELECT a FROM t, u FOR UPDATE");
  // Without OF every relation in FROM is marked, and the query as a whole stops being read-only.
  // With OF t.a below only the table of that column is marked.
  EXPECT_TRUE(rel(q, 0)->for_update && rel(q, 1)->for_update);
  EXPECT_FALSE(q->read_only);
  q = select("SELECT t.a FROM t, u FOR UPDATE OF t.a");
  EXPECT_TRUE(rel(q, 0)->for_update);
  EXPECT_FALSE(rel(q, 1)->for_update);
  // T does have a column B, but the select list does not, and the statement is refused with 648.
  EXPECT_EQ(error_of("SELECT a FROM t FOR UPDATE OF t.b"), 648);
  q = select("SELECT /*+ FULL(t) ALL_ROWS */ a FROM t");
  EXPECT_EQ(length(q->hints), 2);
  // a malformed hint is ignored and leaves no error behind
  q = select("SELECT /*+ ((( */ a FROM t");
  // Both halves matter: no hints are kept, and no parse error stays on the thread, where a later
  // statement could be blamed for it.
  EXPECT_EQ(q->hints, nullptr);
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  EXPECT_EQ(length(q->targets), 1);
}

TEST_F(SelectTest, HiddenRowidTargets) {
  // The connection asks for row ids, so the analyser adds a target after the written ones and
  // marks it hidden.
  dbc.return_rowid = 1;
  Query *q = select("SELECT a FROM t");
  ASSERT_EQ(length(q->targets), 2);
  EXPECT_TRUE(target(q, 1)->tflags & EXPR_TF_HIDDEN);
  EXPECT_EQ(attr(target(q, 1))->col_no, PSEUDO_ROWID);
  q = select("SELECT DISTINCT a FROM t");
  // DISTINCT gets no hidden target: a row id differs for every row, so adding it would make every
  // row distinct and no duplicate would ever be removed.
  EXPECT_EQ(length(q->targets), 1);
  dbc.return_rowid = 0;
}

TEST_F(SelectTest, ViewWithoutDefinitionIsNoRelation) {
  TransCtl *b = begin();
  add_object_row(1, 1, 1, 1010, "V", 9);  // listed as a view, no SYS_VIEWS row
  // The catalog row is written in its own transaction and committed first, so the following
  // look-up can see it.
  commit(b);
  EXPECT_EQ(error_of("SELECT 1 FROM v"), ERR_TAB_NO_EXIST);
}

TEST_F(SelectTest, QualifiedStars) {
  // T has five columns and U three. A star brings in just the columns of its qualifier, even when
  // that table is a member of a join, and "x.*, x.a" lists A twice and gives 5 + 1 = 6.
  EXPECT_EQ(length(select("SELECT t.* FROM t, u")->targets), 5);
  EXPECT_EQ(length(select("SELECT u.* FROM t JOIN u ON t.k = u.k")->targets), 3) << "a join member's columns";
  EXPECT_EQ(length(select("SELECT x.*, x.a FROM t x")->targets), 6);
  EXPECT_EQ(error_of("SELECT nosuch.* FROM t"), 652);
  EXPECT_EQ(error_of("SELECT new.* FROM t"), 653) << "a trigger's row outside a trigger";
}

TEST_F(SelectTest, DatabaseSchemaAndSequenceNames) {
  TransCtl *b = begin();
  // The schema row is written straight into the catalog table, field by field, and ties the name
  // HR to schema 1 of database 1, where the fixture's tables are.
  Table *st = tab("SYS_SCHEMAS");
  Record *r = record(st);
  set_field_i4(r, st, "DB_ID", 1);
  set_field_i4(r, st, "SCHEMA_ID", 1);
  set_field_i4(r, st, "USER_ID", 1);
  set_field_str(r, st, "SCHEMA_NAME", "HR");
  insert_table_row(st, r, 0);
  add_object_row(1, 1, 1, 1011, "SQ", 8);  // a sequence as the catalog lists it
  // Both rows must be committed before the first SELECT below, which looks up HR.
  commit(b);
  Query *q = select("SELECT system.hr.t.a, hr.t.b FROM t");
  EXPECT_EQ(attr(target(q, 0))->col_no, 0) << "a leading database name is dropped";
  EXPECT_EQ(attr(target(q, 1))->col_no, 1) << "a leading schema name is dropped";
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT hr.t.a.x FROM t", ERR_NO_SUPPORT},  // schema.table.column.member
      {"SELECT nodb.hr.t.a FROM t", ERR_FIELD_NO_EXIST},
      {"SELECT system.nosuch.t.a FROM t", ERR_FIELD_NO_EXIST},
      {"SELECT sq.nextval", ERR_FIELD_NO_EXIST},  // an object row without its sequence row
      {"SELECT sq.nextval.x", 633},
      {"SELECT nosuch.nextval", ERR_FIELD_NO_EXIST},
      {"SELECT t.a.nextval FROM t", ERR_NOT_SERIAL},  // a column without serial sequence
      {"SELECT a.nextval FROM t", ERR_NOT_SERIAL},
      {"SELECT t.a.x FROM t", ERR_NO_SUPPORT},  // members of column values are not built
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(SelectTest, AuditDefinitionsAreLookedUp) {
  const bool saved = enable_audit;
  enable_audit = true;
  // Clears the pending mark, so that each later check speaks only about the statement just
  // analysed.
  audit_stmt_begin();
  EXPECT_EQ(error_of("SELECT a FROM t"), 0);
  EXPECT_FALSE(audit_pending()) << "no definition names the table";
  TransCtl *b = begin();
  create_audit(1, 0, 1001, 1u << 19, AUDIT_MODE_OK);  // SELECT on t, every user
  commit(b);
  EXPECT_EQ(error_of("SELECT a FROM t"), 0);
  EXPECT_TRUE(audit_pending()) << "the committed definition is seen";
  // T's statement left the mark set. Without this reset the check on U would see that old mark and
  // fail.
  audit_stmt_begin();
  EXPECT_EQ(error_of("SELECT b FROM u"), 0);
  EXPECT_FALSE(audit_pending()) << "another table";
  enable_audit = false;
  EXPECT_EQ(error_of("SELECT a FROM t"), 0);
  EXPECT_FALSE(audit_pending()) << "auditing off: no look-up";
  audit_stmt_begin();
  // The definition was cached for database 1 and would outlive this test, so it is dropped along
  // with restoring the global switch.
  cache_remove_db_audit(1);
  enable_audit = saved;
}

// find_parsed_attr through the columns under the references of a join
// without alias: the member's alias (7), its name (8), unqualified (9).
TEST_F(SelectTest, SelectListReferencesThroughJoinColumns) {
  Query *q = select("SELECT t.a, x.b FROM t JOIN u x ON t.k = x.k");
  List *tl = q->targets;
  EXPECT_EQ(find_parsed_attr(tl, 0, "T", "A"), target(q, 0));
  EXPECT_EQ(find_parsed_attr(tl, 0, "X", "B"), target(q, 1));
  EXPECT_EQ(find_parsed_attr(tl, 0, "U", "B"), target(q, 1)) << "the member's own name with its own column name";
  // X does have a column K, but it is used only in the join condition. The search covers the
  // select list alone, so it finds nothing; S below is not in the query at all.
  EXPECT_EQ(find_parsed_attr(tl, 0, "X", "K"), nullptr);
  EXPECT_EQ(find_parsed_attr(tl, 0, "S", "A"), nullptr);
  // unqualified through the own names of members told apart by their
  // aliases: no tie, the first reference
  q = select("SELECT x.p, y.r FROM t x(a, p) JOIN u y(r) ON x.k = y.k");
  // The alias lists rename T's B to P and U's B to R, so both targets match B by their own column
  // name and the first is returned.
  EXPECT_EQ(find_parsed_attr(q->targets, 0, nullptr, "B"), target(q, 0));
  EXPECT_EQ(find_parsed_attr(q->targets, 0, "Y", "B"), nullptr) << "by alias only the exposed name";
  EXPECT_EQ(find_parsed_attr(q->targets, 0, "U", "B"), target(q, 1));
}

TEST_F(SelectTest, MysqlModeNamesTargetsAfterTheirText) {
  dbc.compat_mode = CMODE_MYSQL;
  Query *q = select("SELECT a  +  1, 'ab', NULL, 5, a, b AS z, a + 1 FROM t");
  // The mode is reset as soon as the statement is analysed, because the connection is shared with
  // the last SELECT of this test, which checks the behaviour without it.
  dbc.compat_mode = CMODE_NONE;
  // Expressions keep their text with its spacing, so "a  +  1" and "a + 1" get different names. A
  // string loses its quotes, an alias wins over the text, and a plain column gets no name, marked
  // here by nullptr.
  const char *want[] = {"a  +  1", "ab", "NULL", "5", nullptr, "z", "a + 1"};
  ASSERT_EQ(length(q->targets), 7);
  for (int i = 0; i < 7; i++) {
    if (want[i] == nullptr)
      EXPECT_EQ(target(q, i)->name, nullptr) << i;
    else
      EXPECT_STREQ(target(q, i)->name, want[i]) << i;
  }
  q = select("SELECT a + 1 FROM t");
  EXPECT_EQ(target(q, 0)->name, nullptr) << "other modes leave expressions unnamed";
}

TEST_F(SelectTest, SnapshotColumnAndOrderedCountOption) {
  Query *q = select("SELECT a FROM t FOR SNAPSHOT OF 1 AFTER 2 START AT 3");
  ASSERT_EQ(length(q->targets), 2);
  // The snapshot column is put in front of the written targets, so A moves from position 0 to 1.
  // Code that counts targets has to allow for it.
  EXPECT_EQ(attr(target(q, 0))->col_no, PSEUDO_F);
  EXPECT_EQ(attr(target(q, 1))->col_no, 0);
  // a FROM list other than one base table is refused before "#F" is looked for
  EXPECT_EQ(error_of("SELECT a FROM t, u FOR SNAPSHOT OF 1 AFTER 2 START AT 3"), ERR_SNAPSHOT_ONE_TABLE);
  // There is just one FROM item here, so the count passes, but it is a sub-query and not a table,
  // which has an error of its own.
  EXPECT_EQ(error_of("SELECT a FROM (SELECT a FROM t) FOR SNAPSHOT OF 1 AFTER 2 START AT 3"), ERR_SNAPSHOT_NOT_TABLE);
  // the ordering-with-row-count option needs ORDER BY and a row count; its
  // own row, not 1126, whose text is about a dropped table
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT a FROM t", ERR_ORDER_LIMIT_OPTION},
      {"SELECT a FROM t ORDER BY a", ERR_ORDER_LIMIT_OPTION},
      {"SELECT a FROM t LIMIT 3", ERR_ORDER_LIMIT_OPTION},
      {"SELECT a FROM t ORDER BY a LIMIT 3", 0},
  };
  for (const Case &c : cases) {
    Node *n = stmt(c.text);
    // The option is set directly on the parsed statement before analysis. The tree is parsed anew
    // for each case, so the flag never carries over to the next one.
    reinterpret_cast<SelectStmt *>(n)->rsv_flag1 = 1;
    EXPECT_EQ(raised([&] { parse_select(nullptr, n, PREP_DIRECT, nullptr); }), c.error) << c.text;
  }
  Node *n = stmt("SELECT a FROM t ORDER BY a LIMIT 3");
  reinterpret_cast<SelectStmt *>(n)->rsv_flag1 = 1;
  EXPECT_TRUE(parse_select(nullptr, n, PREP_DIRECT, nullptr)->order_limit_flag);
}

// ---- with operator expressions -------------------------------------------------------------

TEST_F(SelectTest, GroupingOverSharedExpressions) {
  // A select item passes when it is a grouping expression or is built from them: "a + 1" matches
  // the same expression, while "a + 2" is another. In "a + b" A is grouped but B is not, and the
  // order of the operands changes nothing.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"SELECT a + b FROM t GROUP BY a", ERR_OUT_ITEM},
      {"SELECT b + a FROM t GROUP BY a", ERR_OUT_ITEM},
      {"SELECT a + 1 FROM t GROUP BY a + 1", 0},
      {"SELECT a + 1 FROM t GROUP BY a + 2", ERR_OUT_ITEM},
      {"SELECT a FROM t GROUP BY a HAVING a > 1", 0},
      {"SELECT a FROM t WHERE a > 1 AND b < 2", 0},
      {"SELECT 1 FROM t JOIN u ON t.k = u.k", 0},
      {"SELECT 1 FROM t JOIN u ON t.k = u.zz", ERR_FIELD_NO_EXIST},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  Query *q = select("SELECT a + 1 FROM t GROUP BY a + 1");
  // Equal expressions within a query resolve to one node, so the select item and the GROUP BY item
  // can be matched by pointer.
  EXPECT_EQ(lfirst(q->group_exprs), target(q, 0)) << "one shared node";
}

TEST_F(SelectTest, JoinConditionsAndCommonTypes) {
  Query *q = select("SELECT 1 FROM t JOIN u ON t.k = u.k");
  RSubJoin *j = static_cast<RSubJoin *>(rel(q, 0));
  ASSERT_NE(j->join_cond, nullptr);
  EXPECT_EQ(j->join_cond->tag, T_ExprOp);
  // USING over INTEGER and NUMERIC columns compares in a common type
  define(1005, "W", {col("K", "NUMERIC", num_scale(12, 4))});
  q = select("SELECT 1 FROM t JOIN w USING (k)");
  ExprOp *eq = reinterpret_cast<ExprOp *>(static_cast<RSubJoin *>(rel(q, 0))->join_cond);
  ASSERT_EQ(eq->tag, T_ExprOp);
  // T's K is INTEGER and W's is NUMERIC. The check compares the two operands' types after analysis
  // and leaves open which type was chosen.
  EXPECT_EQ(eq->left->type->type_id, eq->right->type->type_id);
  // a condition in a FROM sub-query analyses in the sub-query
  q = select("SELECT v.a FROM (SELECT a FROM t WHERE a < 5) v");
  // The WHERE condition hangs on the sub-query's own Query, so the outer query is not the place to
  // look for it.
  EXPECT_NE(static_cast<RSubQry *>(rel(q, 0))->query->where, nullptr);
}

// ---- aggregates ----------------------------------------------------------------------------

class AggrTest : public SelectTest {
 protected:
  Aggre *aggr(const char *name, TypeID t) {
    Aggre *a = get_aggregate(name, get_type(t));
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  // Appending to a null list starts a new one, so each call gets a fresh argument list and no two
  // aggregates share one by accident.
  static List *one(Expr *e) { return lappend(nullptr, e); }
};

TEST_F(AggrTest, SharedOnTheirLevel) {
  Query *q = select("SELECT a FROM t");
  Expr *a = target(q, 0);
  Aggre *sum = aggr("SUM", TID_I4);
  Expr *s1 = parse_aggr(q, sum, one(a), false, false, nullptr);
  Expr *s2 = parse_aggr(q, sum, one(a), false, false, nullptr);
  EXPECT_EQ(s1, s2);
  // DISTINCT changes the result, so it is part of what must match before a node is reused. That
  // leaves two entries on the level: the plain SUM, asked for twice, and the DISTINCT one.
  Expr *sd = parse_aggr(q, sum, one(a), false, true, nullptr);
  EXPECT_NE(sd, s1);
  EXPECT_EQ(length(q->aggregates), 2);
  ASSERT_EQ(s1->tag, T_ExprAggr);
  // The reference and its aggregate record point at each other, and a change to one has to keep
  // the other in step.
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(s1)->aggr->ref, reinterpret_cast<ExprAggr *>(s1));
  EXPECT_EQ(s1->typmod, -1);
  // COUNT(*) and COUNT(1): one node; COUNT never casts
  Aggre *count = aggr("COUNT", TID_I4);
  Expr *c1 = parse_aggr(q, count, one(make_const_bool(true)), true, false, nullptr);
  Expr *c2 = parse_aggr(q, count, one(make_const_bool(true)), false, false, nullptr);
  EXPECT_EQ(c1, c2);
  Expr *cm = parse_aggr(q, count, one(target(select("SELECT m FROM t"), 0)), false, false, nullptr);
  // M is NUMERIC while COUNT was fetched for INTEGER. The argument is still the bare column, since
  // counting needs only to know whether it is NULL.
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(cm)->aggr->arg->tag, T_ExprAttr);
}

// The analyser's own cast of an argument is shared with the next call over
// the same argument; a written cast of it to another type is not.
TEST_F(AggrTest, SharedThroughTheirOwnCastOnly) {
  Query *q = select("SELECT a FROM t");
  Expr *a = target(q, 0);
  Aggre *sum = aggr("SUM", TID_I4);
  Expr *s1 = parse_aggr(q, sum, one(a), false, false, nullptr);
  ASSERT_EQ(reinterpret_cast<ExprAggr *>(s1)->aggr->arg->tag, T_ExprCast) << "SUM widens its INTEGER argument";
  EXPECT_EQ(parse_aggr(q, sum, one(a), false, false, nullptr), s1);
  Aggre *min = aggr("MIN", TID_I4);
  // This cast is written by the caller and changes the value: MIN over CHAR(5) compares as text,
  // where "10" sorts before "9". Sharing it with MIN over the number would give a wrong result.
  Expr *written = cast_expr(q, a, get_type(TID_CHAR), 5);
  Expr *m1 = parse_aggr(q, min, one(written), false, false, nullptr);
  Expr *m2 = parse_aggr(q, min, one(a), false, false, nullptr);
  EXPECT_NE(m1, m2);
  // MIN works on the INTEGER as it is, so no cast is added and the argument stays the very node
  // passed in.
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(m2)->aggr->arg, a);
}

TEST_F(AggrTest, OwnedByTheLevelWhoseColumnsItReads) {
  Query *outer = select("SELECT a FROM t");
  outer->stage = QSTAGE_WHERE;
  Query *inner = select("SELECT a, y FROM s", outer);
  Aggre *sum = aggr("SUM", TID_I4);
  // The inner query's A comes from the outer T, so the SUM reads only outer columns. It is then
  // computed by the outer query and is a constant for the inner one.
  Expr *r1 = parse_aggr(inner, sum, one(target(inner, 0)), false, false, nullptr);
  Expr *r2 = parse_aggr(inner, sum, one(target(inner, 0)), false, false, nullptr);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(length(outer->aggregates), 1) << "listed once with the outer query";
  EXPECT_EQ(inner->aggregates, nullptr);
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(r1)->aggr->level, outer);
  // the inner query's own column keeps it inside
  parse_aggr(inner, sum, one(target(inner, 1)), false, false, nullptr);
  // Y belongs to S, so this SUM has to run over the inner query's rows and is listed there
  // instead.
  EXPECT_EQ(length(inner->aggregates), 1);
}

TEST_F(AggrTest, SeveralOuterLevelsGiveTheInnermost) {
  Query *top = select("SELECT a FROM t");
  // Each parent is put into the WHERE stage before its child is analysed, which lets the child
  // refer to it.
  top->stage = QSTAGE_WHERE;
  Query *mid = select("SELECT n FROM u", top);
  mid->stage = QSTAGE_WHERE;
  Query *low = select("SELECT a, n, y FROM s", mid);
  // The operator node is built by hand with just its operands and result type, so that one
  // argument reads columns from two outer levels at once.
  ExprOp *both = new_node<ExprOp>(T_ExprOp);
  both->left = target(low, 0);  // t.a of the top level
  both->right = target(low, 1);  // u.n of the middle level
  both->type = get_type(TID_NUM);
  Expr *r = parse_aggr(low, aggr("SUM", TID_NUM), one(reinterpret_cast<Expr *>(both)), false, false, nullptr);
  ASSERT_EQ(r->tag, T_ExprAggr) << "never the bare argument";
  // The argument reads from top and mid but has nothing of low. The owner must be the innermost
  // level it reads, because only there are both t.a and u.n available; at top, u.n would have no
  // row yet.
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(r)->aggr->level, mid);
  EXPECT_EQ(length(mid->aggregates), 1);
  EXPECT_EQ(top->aggregates, nullptr);
}

TEST_F(AggrTest, Errors) {
  Query *q = select("SELECT a, m FROM t");
  Aggre *sum = aggr("SUM", TID_I4);
  Expr *inner = parse_aggr(q, sum, one(target(q, 0)), false, false, nullptr);
  // The argument is itself an aggregate of the same level, and nesting is refused with 616.
  EXPECT_EQ(raised([&] { parse_aggr(q, sum, one(inner), false, false, nullptr); }), 616);
  Aggre *median = aggr("MEDIAN", TID_NUM);
  EXPECT_EQ(raised([&] { parse_aggr(q, median, one(target(q, 1)), false, true, nullptr); }), ERR_FUNC_10120);
  // The same call without DISTINCT passes, so it is DISTINCT that MEDIAN refuses and not the
  // argument.
  EXPECT_EQ(raised([&] { parse_aggr(q, median, one(target(q, 1)), false, false, nullptr); }), 0);
  // ordering keys: a position must lie in the select list
  auto key = [&](int pos) {
    // Builds the tree the parser would give for ORDER BY with an integer position, in ascending
    // order. Such a constant means a place in the select list and not a value.
    SortByNode *s = new_node<SortByNode>(T_SortByNode);
    ConstNode *c = new_node<ConstNode>(T_ConstNode);
    c->val.tag = T_Integer;
    c->val.val.ival = pos;
    c->type_mod = -1;
    s->expr = reinterpret_cast<Node *>(c);
    s->order_op = "<";
    return lappend(nullptr, s);
  };
  // The select list is a, m, so valid positions are 1 and 2. The keys 0 and 3 test just below and
  // just above that range, and key(2) then sorts by m.
  EXPECT_EQ(raised([&] { parse_aggr(q, sum, one(target(q, 0)), false, false, key(0)); }), 952);
  EXPECT_EQ(raised([&] { parse_aggr(q, sum, one(target(q, 0)), false, false, key(3)); }), 952);
  Expr *ordered = parse_aggr(q, sum, one(target(q, 0)), false, false, key(2));
  EXPECT_EQ(length(reinterpret_cast<ExprAggr *>(ordered)->aggr->order_keys), 1);
  EXPECT_NE(ordered, inner) << "an aggregate with ordering keys is never reused";
}

}  // namespace analyze_select_test
