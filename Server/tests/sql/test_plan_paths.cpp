// The path search over analysed SELECTs of fixture tables: the WHERE
// pretreatment (on the rewritten query), sequential and join paths with
// their costs, the join-order search and its errors, join-condition records,
// the COUNT shortcut's decision and the tables' row counts.
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/analyze_select.h"
#include "sql/expr_make.h"
#include "sql/plan_path.h"
#include "sql/plan_util.h"
#include "storage/record.h"
#include "txn/savepoint.h"
#include "txn/transctl.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace plan_paths_test {

using table_test::col;
using zp_test::raised;

// Each case analyses a SELECT with select(), then either runs the whole path search through best()
// or calls single stages such as pretreat_where_clause and path_join, and inspects the result. The
// stages rewrite the Query in place, so the checks on where, restriction and join_conds read the
// same object that was passed in. T1, T2 and T3 have the same three columns, which lets a case
// vary the shape of the condition alone. Row counts go into a table's record_num after the
// analysis and before the search that costs the table. A transaction is open from SetUp on, and a
// case that commits it must store a new one in trans_.
class PlanPaths : public analyze_test::SessionTables {
 protected:
  int32_t saved_opt_ = 0;
  // Holds the global join limit as it was before the case, because one case raises and lowers it
  // and later cases would otherwise run with its value.
  int saved_table_num_ = 0;

  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the session would be opened on an environment that failed to start.
    if (HasFatalFailure()) return;
    // SetUp runs for each case, while the built-in aggregates are registered a single time per
    // process.
    static std::once_flag aggrs;
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    saved_table_num_ = select_table_num;
    path_refresh_rows = false;  // the cases set each table's row count T by hand
    define(1101, "T1", {col("A"), col("B"), col("C")});
    define(1102, "T2", {col("A"), col("B"), col("C")});
    define(1103, "T3", {col("A"), col("B"), col("C")});
    trans_ = begin();
  }
  void TearDown() override {
    // Both settings are globals that outlive the fixture object, so they are put back here, where
    // a case that stopped at a failed assertion also passes.
    path_refresh_rows = true;
    select_table_num = saved_table_num_;
    close_session();
  }

  // Takes the first statement of the text and analyses it without planning. The text must
  // therefore hold at least one statement, and the WHERE clause is still whole when this returns.
  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  // A null result is a valid outcome: it means the COUNT shortcut has answered the query and no
  // path is needed.
  Path *best(Query *q) { return path_one_qry(curr_mem(), q); }
  // The index counts from 0 in the order of the FROM clause. It needs the from_list to be present,
  // and the COUNT shortcut sets that to null.
  static Relation *rel(Query *q, int i) { return static_cast<Relation *>(nth(i, q->from_list)); }
  // The cast is unchecked, so item i must be a base table, not a joined item or a sub-query.
  static Table *table(Query *q, int i) { return static_cast<RTable *>(rel(q, i))->object; }
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. A wrong tag is
  // recorded as a failure and the cast still follows.
  static ExprOp *op(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprOp);
    return reinterpret_cast<ExprOp *>(e);
  }
  // Looks through any casts to the constant below. An 8-byte value is read from val.i8 and any
  // other length as a 4-byte integer, so a case can compare with a plain number whichever width
  // the analyser chose.
  static int32_t int_of(Expr *e) {
    while (e->tag == T_ExprCast) e = reinterpret_cast<ExprCast *>(e)->arg;
    EXPECT_EQ(e->tag, T_ExprConst);
    const ZPVar *v = &reinterpret_cast<ExprConst *>(e)->value;
    return static_cast<int32_t>(v->len == 8 ? v->val.i8 : *reinterpret_cast<const int32_t *>(var_data(v)));
  }
  // Looks through casts as int_of does. The name returned is the node's own string, valid as long
  // as the node is.
  static const char *col_of(Expr *e) {
    while (e->tag == T_ExprCast) e = reinterpret_cast<ExprCast *>(e)->arg;
    EXPECT_EQ(e->tag, T_ExprAttr);
    return reinterpret_cast<ExprAttr *>(e)->col_name;
  }
};

// ---- WHERE pretreatment ------------------------------------------------------------------------

TEST_F(PlanPaths, OrOfEqualitiesOnOneColumnBecomesAnInList) {
  // The third comparison has its constant on the left, so the expected items 1, 2, 3 also show
  // that the mirrored form is accepted and that the list keeps the order of the OR.
  Query *q = select("SELECT A FROM T1 WHERE A = 1 OR A = 2 OR 3 = A");
  pretreat_where_clause(q);
  // The single conjunct reads one table, so it moves to that table's restriction and nothing is
  // left in WHERE.
  EXPECT_EQ(q->where, nullptr);
  Expr *r = rel(q, 0)->restriction;
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->tag, T_ExprIn);
  ExprIn *in = reinterpret_cast<ExprIn *>(r);
  EXPECT_STREQ(col_of(in->arg), "A");
  EXPECT_FALSE(in->not_in);
  ASSERT_EQ(length(in->items), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(int_of(static_cast<Expr *>(nth(i, in->items))), i + 1);

  Query *q2 = select("SELECT A FROM T1 WHERE A = 1 OR B = 2");
  pretreat_where_clause(q2);
  ASSERT_NE(rel(q2, 0)->restriction, nullptr);
  EXPECT_EQ(rel(q2, 0)->restriction->tag, T_ExprOr) << "two columns: the OR stays";
}

TEST_F(PlanPaths, ConjunctSharedByEveryOrBranchIsFactoredOut) {
  Query *q = select("SELECT A FROM T1 WHERE (A = 1 AND B = 2) OR (A = 1 AND C = 3)");
  Expr *w = q->where;
  ASSERT_EQ(w->tag, T_ExprOr);
  // The tree is OR(AND(A = 1, B = 2), AND(A = 1, C = 3)), so the left operand of each AND is A =
  // 1. The node is remembered here because the rewritten condition is searched for this very
  // pointer.
  Expr *shared = reinterpret_cast<ExprBool *>(reinterpret_cast<ExprBool *>(w)->left)->left;
  ASSERT_EQ(shared, reinterpret_cast<ExprBool *>(reinterpret_cast<ExprBool *>(w)->right)->left)
      << "the analyser shares the equal comparisons";
  pretreat_where_clause(q);
  Expr *r = rel(q, 0)->restriction;
  ASSERT_EQ(r->tag, T_ExprAnd);
  // The expected form is A = 1 AND (B = 2 OR C = 3). The loop finds the two conjuncts by pointer
  // and by tag, so their order is not fixed by this case.
  List *conj = expand_and_expr(r);
  ASSERT_EQ(length(conj), 2);
  Expr *ors = nullptr;
  bool has_shared = false;
  foreach_cell(c, conj) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e == shared) has_shared = true;
    if (e->tag == T_ExprOr) ors = e;
  }
  EXPECT_TRUE(has_shared);
  ASSERT_NE(ors, nullptr);
  ExprBool *o = reinterpret_cast<ExprBool *>(ors);
  EXPECT_STREQ(col_of(op(o->left)->left), "B");
  EXPECT_STREQ(col_of(op(o->right)->left), "C");

  // (p AND q) OR p is p.
  Query *q2 = select("SELECT A FROM T1 WHERE (A = 1 AND B = 2) OR A = 1");
  pretreat_where_clause(q2);
  Expr *r2 = rel(q2, 0)->restriction;
  ASSERT_EQ(r2->tag, T_ExprOp);
  EXPECT_STREQ(col_of(op(r2)->left), "A");
}

TEST_F(PlanPaths, ColumnEqualitiesCloseTransitivelyIntoJoinConditionRecords) {
  Query *q = select("SELECT T1.A FROM T1, T2, T3 WHERE T1.A = T2.B AND T2.B = T3.C AND T1.C = 5");
  pretreat_where_clause(q);
  EXPECT_EQ(q->where, nullptr);
  // T1.A = T2.B and T2.B = T3.C imply T1.A = T3.C, which makes three records from two written
  // equalities. T1.C = 5 reads one table and makes none.
  ASSERT_EQ(length(q->join_conds), 3);
  Relation *r1 = rel(q, 0), *r2 = rel(q, 1), *r3 = rel(q, 2);
  struct Want {
    Relation *a, *b;
  } want[] = {{r1, r2}, {r1, r3}, {r2, r3}};
  for (int i = 0; i < 3; i++) {
    JoinCond *j = static_cast<JoinCond *>(nth(i, q->join_conds));
    EXPECT_EQ(j->tag, T_JoinCond);
    // The order of the records is fixed, but either relation of a pair may be rel_a.
    EXPECT_TRUE((j->rel_a == want[i].a && j->rel_b == want[i].b) || (j->rel_a == want[i].b && j->rel_b == want[i].a))
        << "record " << i;
    ASSERT_EQ(j->cond->tag, T_ExprOp);
    EXPECT_STREQ(op(j->cond)->op_name, "=");
  }
  ASSERT_NE(r1->restriction, nullptr) << "the constraint goes to its table";
  EXPECT_STREQ(col_of(op(r1->restriction)->left), "C");
  // T1.C is not one of the columns equated with each other, so its constant must not spread to the
  // other tables.
  EXPECT_EQ(r2->restriction, nullptr);
}

TEST_F(PlanPaths, ConjunctOverThreeItemsOrANonOperatorPairStaysInWhere) {
  // The single equality reads three relations, and a join-condition record names two, so it cannot
  // become one.
  Query *q = select("SELECT T1.A FROM T1, T2, T3 WHERE T1.A + T2.B = T3.C");
  pretreat_where_clause(q);
  ASSERT_NE(q->where, nullptr);
  EXPECT_EQ(q->join_conds, nullptr);
  // This condition reads just two relations, but its top node is an OR and not a comparison.
  Query *q2 = select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.A OR T1.B = T2.B");
  pretreat_where_clause(q2);
  ASSERT_NE(q2->where, nullptr);
  EXPECT_EQ(q2->where->tag, T_ExprOr);
  EXPECT_EQ(q2->join_conds, nullptr);
  // The residual filter lands on the root path.
  Query *q3 = select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.A AND (T1.B = T2.B OR T1.C = T2.C)");
  Path *p = best(q3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(q3->where, nullptr);
  ASSERT_NE(p->filter, nullptr);
  EXPECT_EQ(p->filter->tag, T_ExprOr);
}

// ---- single relations and costs ----------------------------------------------------------------

TEST_F(PlanPaths, SequentialScanCostsFollowRowCountAndSelectivity) {
  // A scan costs 1 per stored row in total, whatever it returns. Startup is that total divided by
  // the estimated output rows, and run is the rest: with 1000 rows, A = 7 keeps 0.01 of them, or
  // 10, so startup is 1000 / 10 = 100 and run is 900. A > 7 keeps 0.4, or 400 rows, so startup is
  // 2.5. A count of 0 costs nothing but still estimates 1 row, which keeps later divisions by rows
  // defined.
  struct Case {
    const char *sql;
    int64_t t_rows;
    double rows, startup, run;
  } cases[] = {
      {"SELECT A FROM T1", 100, 100, 1, 99},
      {"SELECT A FROM T1 WHERE A = 7", 1000, 10, 100, 900},  // INTEGER: 0.01 per value
      {"SELECT A FROM T1 WHERE A > 7", 1000, 400, 2.5, 997.5},
      {"SELECT A FROM T1 WHERE A = 7", 0, 1, 0, 0},  // never analysed
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    table(q, 0)->record_num = c.t_rows;
    Path *p = best(q);
    ASSERT_NE(p, nullptr) << c.sql;
    ASSERT_EQ(p->tag, T_PathTabScan) << c.sql;
    PathTabScan *s = static_cast<PathTabScan *>(p);
    EXPECT_EQ(s->rel, rel(q, 0));
    EXPECT_EQ(s->index, nullptr);
    EXPECT_DOUBLE_EQ(p->rows, c.rows) << c.sql;
    EXPECT_DOUBLE_EQ(p->startup, c.startup) << c.sql;
    EXPECT_DOUBLE_EQ(p->run, c.run) << c.sql;
    // The path refers to the restriction itself and not to a copy; for the query without a WHERE
    // both are null.
    EXPECT_EQ(p->filter, rel(q, 0)->restriction);
  }
}

TEST_F(PlanPaths, EquiJoinOfEqualInputsIsAHashJoinBuildingTheSecond) {
  // The select list reads T1.C and T2.C and the condition reads T1.A and T2.B, which gives the
  // four output columns counted at the end.
  Query *q = select("SELECT T1.C, T2.C FROM T1, T2 WHERE T1.A = T2.B");
  table(q, 0)->record_num = 100;
  table(q, 1)->record_num = 100;
  Path *p = best(q);
  ASSERT_EQ(p->tag, T_PathHashJoin);
  PathHashJoin *h = static_cast<PathHashJoin *>(p);
  EXPECT_EQ(h->jtype, JT_INNER);
  ASSERT_EQ(h->in1->tag, T_PathTabScan);
  ASSERT_EQ(h->in2->tag, T_PathTabScan);
  EXPECT_EQ(static_cast<PathTabScan *>(h->in1)->rel, rel(q, 0)) << "probe";
  EXPECT_EQ(static_cast<PathTabScan *>(h->in2)->rel, rel(q, 1)) << "build";
  // The two key lists run in parallel: an entry of keys1 comes from the probe input and is matched
  // with the entry at the same place in keys2, from the build input.
  ASSERT_EQ(length(h->keys1), 1);
  EXPECT_STREQ(col_of(static_cast<Expr *>(lfirst(h->keys1))), "A");
  EXPECT_STREQ(col_of(static_cast<Expr *>(lfirst(h->keys2))), "B");
  // startup 100 + 100 + (2 + 3) x 100, run 2 x 100, rows 100 x 100 x 0.01
  EXPECT_DOUBLE_EQ(p->startup, 700);
  EXPECT_DOUBLE_EQ(p->run, 200);
  EXPECT_DOUBLE_EQ(p->rows, 100);
  ASSERT_NE(p->cond, nullptr);
  EXPECT_STREQ(op(p->cond)->op_name, "=");
  EXPECT_TRUE(p->rels.has_bit(0) && p->rels.has_bit(1));
  // Outputs: the columns the query needs from both inputs, once each.
  EXPECT_EQ(length(p->outputs), 4);
}

TEST_F(PlanPaths, TheSmallerInputBuildsAndOuterJoinsFollowTheirInputs) {
  Query *q = select("SELECT T1.C FROM T1, T2 WHERE T1.A = T2.B");
  table(q, 0)->record_num = 10;
  table(q, 1)->record_num = 1000;
  // The stages are run one by one here so that path_join can be given an outer join type directly.
  // WHERE must be split first, since the join conditions picked below come from its records.
  pretreat_where_clause(q);
  q->exports = pick_qry_export_expr_list(q);
  int next = 0;
  // Each relation gets its own member bit, 0 and then 1, before its path is built.
  rel(q, 0)->rel_mask.set_bit(next++);
  rel(q, 1)->rel_mask.set_bit(next++);
  Path *a = path_one_rel(curr_mem(), q, rel(q, 0), q->exports);
  Path *b = path_one_rel(curr_mem(), q, rel(q, 1), q->exports);
  List *conds = pick_join_cond_exprs(q, a, b);
  ASSERT_EQ(length(conds), 1);

  // The inputs have 10 and 1000 rows, so they are swapped to build from the small one. Turning
  // LEFT into RIGHT along with the swap keeps T1 as the preserved table. The row estimate is 10,
  // where the inner-join formula would give 10 x 1000 x 0.01 = 100.
  Path *left = path_join(curr_mem(), q, a, b, conds, JT_LEFT, q->exports, true);
  ASSERT_EQ(left->tag, T_PathHashJoin);
  PathHashJoin *h = static_cast<PathHashJoin *>(left);
  EXPECT_EQ(h->in2, a) << "the smaller first input builds";
  EXPECT_EQ(h->jtype, JT_RIGHT) << "so the kept side is now the second";
  EXPECT_DOUBLE_EQ(left->rows, a->rows) << "a left outer join has its first input's rows";

  // A nested loop takes the opposite route: a RIGHT join is turned into a LEFT one by swapping, so
  // the preserved input b drives the loop.
  PathNestJoin *n = make_nest_join_path(q, a, b, nullptr, JT_RIGHT);
  EXPECT_EQ(n->jtype, JT_LEFT);
  EXPECT_EQ(n->in1, b);
  EXPECT_EQ(n->in2, a);
  // nested loop: startup(o) + startup(i) + run(o) / rows(o); run(o) + rows(o) x rows(i)
  EXPECT_DOUBLE_EQ(n->startup, b->startup + a->startup + b->run / b->rows);
  // In numbers: b has 1000 rows, startup 1 and run 999, and a has 10 rows and startup 1. The
  // join's startup is 1 + 1 + 0.999 = 2.999 and its run is 999 + 1000 x 10 = 10999.
  EXPECT_DOUBLE_EQ(n->run, b->run + b->rows * a->rows);
}

TEST_F(PlanPaths, ParenthesisedJoinAndFromSubQueryGetTheirOwnPaths) {
  Query *q = select("SELECT T1.C FROM T1 LEFT JOIN T2 ON T1.A = T2.B WHERE T1.B = 4");
  Path *p = best(q);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->tag, T_PathSubJoin);
  PathSubJoin *sj = static_cast<PathSubJoin *>(p);
  // The whole LEFT JOIN is one item of the FROM list, so the query has a single relation although
  // two tables are read.
  EXPECT_EQ(sj->rel, rel(q, 0));
  ASSERT_NE(sj->join, nullptr);
  ASSERT_EQ(sj->join->tag, T_PathHashJoin) << "an equality ON condition";
  PathHashJoin *h = static_cast<PathHashJoin *>(sj->join);
  // Both types are accepted because the hash join may swap its inputs to choose the build side,
  // which mirrors the type.
  EXPECT_TRUE(h->jtype == JT_LEFT || h->jtype == JT_RIGHT);
  EXPECT_DOUBLE_EQ(sj->rows, sj->join->rows);
  EXPECT_EQ(sj->rels.count(), 2) << "both base tables are members";
  EXPECT_EQ(length(sj->outputs), 1) << "the join's one column the query reads";
  EXPECT_EQ(sj->join->filter, nullptr) << "the WHERE on the preserved side is pushed into it";
  // Filtering T1 before the join is equivalent here, because each T1 row decides alone whether its
  // output rows pass T1.B = 4.
  EXPECT_NE(static_cast<RSubJoin *>(rel(q, 0))->left->restriction, nullptr);

  Query *s = select("SELECT X.A FROM (SELECT A FROM T1 WHERE B = 2) X WHERE X.A = 1");
  Path *sp = best(s);
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(sp->tag, T_PathSubQry);
  PathSubQry *sq = static_cast<PathSubQry *>(sp);
  ASSERT_NE(sq->sub, nullptr);
  EXPECT_EQ(sq->sub->tag, T_PathTabScan);
  EXPECT_EQ(sq->filter, nullptr) << "the outer condition is pushed into the sub-query";
  // X.A = 1 becomes a condition on T1.A and joins B = 2, so the base table ends up with two
  // conjuncts.
  EXPECT_EQ(length(expand_and_expr(static_cast<PathTabScan *>(sq->sub)->rel->restriction)), 2);
  EXPECT_DOUBLE_EQ(sq->rows, sq->sub->rows);
}

TEST_F(PlanPaths, UnrelatedTablesAreJoinedGreedilyByANestedLoop) {
  Query *q = select("SELECT T1.A, T2.A FROM T1, T2");
  Path *p = best(q);
  ASSERT_EQ(p->tag, T_PathNestJoin);
  EXPECT_EQ(p->cond, nullptr);
  // A scan of a table with no count estimates 1 row, so the product 1 x 1 = 1 is raised to 2.
  EXPECT_DOUBLE_EQ(p->rows, 2) << "an inner join estimates at least 2 rows";
  PathNestJoin *n = static_cast<PathNestJoin *>(p);
  EXPECT_EQ(static_cast<PathTabScan *>(n->in1)->rel, rel(q, 0));
  EXPECT_EQ(static_cast<PathTabScan *>(n->in2)->rel, rel(q, 1));
}

TEST_F(PlanPaths, ThreeTableChainKeepsOneEquiKeyPerJoin) {
  Query *q = select("SELECT T1.C FROM T1, T2, T3 WHERE T1.A = T2.A AND T2.A = T3.A");
  table(q, 0)->record_num = 1000;
  table(q, 1)->record_num = 10;
  table(q, 2)->record_num = 100;
  Path *p = best(q);
  ASSERT_NE(p, nullptr);
  // The join order is left open; what is fixed is that all three relations are covered and how
  // many keys the top join has.
  EXPECT_EQ(p->rels.count(), 3);
  ASSERT_TRUE(is_join_path(p));
  // The transitive closure gives three equalities; the top join needs one
  // key, the other equates columns its input already equated.
  ASSERT_EQ(p->tag, T_PathHashJoin);
  EXPECT_EQ(length(static_cast<PathHashJoin *>(p)->keys1), 1);
}

TEST_F(PlanPaths, ThirteenFromItemsExceedTheDefaultLimit) {
  std::string sql = "SELECT X1.A FROM T1 X1";
  // Every alias is a FROM item of its own, so one table listed 13 times counts as 13.
  for (int i = 2; i <= 13; i++) sql += ", T1 X" + std::to_string(i);
  int err = raised([&] { best(select(sql)); });
  EXPECT_EQ(err, 1252);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("12"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_NE(std::string(curr_thd()->err_msg).find("join"), std::string::npos);
  // The limit is inclusive: with 13 allowed, the same statement plans without an error, for which
  // raised returns 0.
  select_table_num = 13;
  EXPECT_EQ(raised([&] { best(select(sql)); }), 0);
  select_table_num = 2;
  EXPECT_EQ(raised([&] { best(select("SELECT T1.A FROM T1, T2, T3")); }), 1252);
}

TEST_F(PlanPaths, AnAdministratorsAbortStopsTheSearchAndIsCleared) {
  Query *q = select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.A");
  Thd *thd = curr_thd();
  // Set after the analysis of q, so that it is the path search that meets the pending code.
  __atomic_store_n(&thd->abort_code, 101, __ATOMIC_RELEASE);
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { best(q); }, &level), 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(__atomic_load_n(&thd->abort_code, __ATOMIC_ACQUIRE), 0);
  // Another pending code is only cleared.
  __atomic_store_n(&thd->abort_code, 102, __ATOMIC_RELEASE);
  // Code 102 lets the search finish with a path, and the field still reads 0 afterwards.
  EXPECT_NE(best(select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.A")), nullptr);
  EXPECT_EQ(__atomic_load_n(&thd->abort_code, __ATOMIC_ACQUIRE), 0);
}

TEST_F(PlanPaths, EqualityJoinOnALargeObjectRaises1301) {
  Query *q = select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.A");
  // Run by hand so that the join record exists and can be edited. best() then works on the already
  // pretreated query, and the edited record must survive until the join keys are picked.
  pretreat_where_clause(q);
  ASSERT_EQ(length(q->join_conds), 1);
  // A column of T1 seen as a CLOB: the join keys refuse it.
  ExprOp *eq = op(static_cast<JoinCond *>(lfirst(q->join_conds))->cond);
  // The type is changed on a copy, so that a node also used elsewhere in the query keeps its own
  // type.
  Expr *clob = dup_expr(curr_mem(), eq->left);
  clob->type = get_type(TID_CLOB);
  ASSERT_TRUE(clob->type->is_large);
  eq->left = clob;
  EXPECT_EQ(raised([&] { best(q); }), 1301);
}

TEST_F(PlanPaths, FirstRowsSearchStillCoversEveryRelation) {
  dbc.opt_mode = 10;
  Query *q = select("SELECT T1.C FROM T1, T2, T3 WHERE T1.A = T2.A AND T2.B = T3.B");
  table(q, 0)->record_num = 1000;
  table(q, 1)->record_num = 1000;
  table(q, 2)->record_num = 1000;
  Path *p = best(q);
  // Put back before the first ASSERT, which would leave the function on failure.
  dbc.opt_mode = 0;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rels.count(), 3);
}

// ---- COUNT shortcut ----------------------------------------------------------------------------

TEST_F(PlanPaths, BareCountIsAnsweredFromTheStoredCountOnlyAtReadCommitted) {
  TransCtl *tc = curr_thd()->curr_trans;
  ASSERT_NE(tc, nullptr);
  tc->iso_level = 1;
  Query *q = select("SELECT COUNT(*) FROM T1");
  EXPECT_EQ(best(q), nullptr);
  // The shortcut rewrites the query instead of planning it: the FROM list and the aggregates are
  // dropped, and the target becomes a node that names the table.
  EXPECT_EQ(q->from_list, nullptr);
  EXPECT_EQ(q->aggregates, nullptr);
  Expr *t = static_cast<Expr *>(lfirst(q->targets));
  ASSERT_EQ(t->tag, T_ExprCountStar);
  EXPECT_EQ(reinterpret_cast<ExprCountStar *>(t)->pos1, 1);
  // This is the id T1 was defined under in SetUp, so the table can still be found after the FROM
  // list is gone.
  EXPECT_EQ(reinterpret_cast<ExprCountStar *>(t)->pos2, 1101);
  EXPECT_EQ(t->type->type_id, TID_I8);

  EXPECT_EQ(best(select("SELECT COUNT(1) FROM T1")), nullptr) << "a constant argument counts rows too";

  // Each of these needs more than the number of stored rows. COUNT(A) and COUNT(NULL) skip nulls,
  // unlike COUNT(1), a filter or DISTINCT lowers the number, GROUP BY asks for one count per
  // group, and MAX has to read the values.
  const char *ordinary[] = {
      "SELECT COUNT(*) FROM T1 WHERE A = 1", "SELECT COUNT(A) FROM T1", "SELECT COUNT(NULL) FROM T1",
      "SELECT COUNT(*) FROM T1 GROUP BY A", "SELECT COUNT(DISTINCT A) FROM T1",
      "SELECT COUNT(*), MAX(A) FROM T1",
      // the hierarchy, not the table, has the rows to count
      "SELECT COUNT(*) FROM T1 START WITH A = 1 CONNECT BY PRIOR A = B",
  };
  for (const char *sql : ordinary) EXPECT_NE(best(select(sql)), nullptr) << sql;

  for (int iso : {2, 3}) {
    tc->iso_level = iso;
    EXPECT_NE(best(select("SELECT COUNT(*) FROM T1")), nullptr) << "isolation " << iso;
  }
  tc->iso_level = 1;
  Query *lq = select("SELECT COUNT(*) FROM T1");
  // The shortcut is called directly, so its refusal shows as false. The field is set on the table
  // object itself and must go back to 0 afterwards.
  table(lq, 0)->zls_pid = 3;
  EXPECT_FALSE(try_count_shortcut(lq)) << "a table under a label policy";
  table(lq, 0)->zls_pid = 0;
}

// ---- row counts --------------------------------------------------------------------------------

TEST_F(PlanPaths, RowCountSeesTheTransactionsOwnChangesAndSavepoints) {
  Table *t = static_cast<RTable *>(rel(select("SELECT A FROM T1"), 0))->object;
  // Builds a new record on each call and fills the first column, A, alone.
  auto row = [&](int v) {
    Record *r = make_record(curr_mem(), t->field_num);
    r->cols[0] = i4(v);
    return r;
  };
  ROWID ids[4];
  for (int i = 0; i < 3; i++) ids[i] = insert_table_row(t, row(i), 0);
  EXPECT_EQ(get_table_row_num(t, false, false), 0) << "uncommitted rows are not stored counts";
  // With the second argument true, the transaction's own pending changes are added to the stored
  // count: 0 + 3.
  EXPECT_EQ(get_table_row_num(t, true, false), 3);
  commit(trans_);
  // commit ends the old transaction, so trans_ must be given the new one for the work that
  // follows.
  trans_ = begin();
  EXPECT_EQ(get_table_row_num(t, false, false), 3);
  EXPECT_EQ(t->record_num, 3) << "the count refreshes the table's own count";
  ids[3] = insert_table_row(t, row(9), 0);
  EXPECT_EQ(delete_table_row(t, ids[0], row(0), 0), 0);
  // One insert and one delete cancel out: 3 + 1 - 1 = 3.
  EXPECT_EQ(get_table_row_num(t, true, false), 3);
  create_savepoint("SP1");
  insert_table_row(t, row(10), 0);
  insert_table_row(t, row(11), 0);
  // The two rows added after the savepoint raise the count to 5, and rolling back to it must
  // remove exactly these two while the earlier insert and delete stay counted.
  EXPECT_EQ(get_table_row_num(t, true, false), 5);
  rollback_trans_to("SP1");
  EXPECT_EQ(get_table_row_num(t, true, false), 3) << "the rows after the savepoint are gone";
  // This overload finds the table by its ids, and an unknown id gives 0 instead of an error.
  EXPECT_EQ(get_table_row_num(1, 1101, false), 3);
  EXPECT_EQ(get_table_row_num(1, 999999, false), 0) << "a table that cannot be opened";
}

TEST_F(PlanPaths, PlanningRefreshesAHeapTablesRowCount) {
  path_refresh_rows = true;
  Query *q0 = select("SELECT A FROM T1");
  Table *t = table(q0, 0);
  for (int i = 0; i < 3; i++) {
    Record *r = make_record(curr_mem(), t->field_num);
    r->cols[0] = i4(i);
    insert_table_row(t, r, 0);
  }
  // The rows must be committed before planning, as uncommitted ones are not in the stored count.
  commit(trans_);
  trans_ = begin();
  t->record_num = 0;  // the count the table had when it was opened
  Path *p = best(select("SELECT A FROM T1 WHERE A = 1"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t->record_num, 3) << "the planner costs the table with its current count";
  // The estimated output does not enter the total: all 3 rows are read even though A = 1 keeps
  // fewer.
  EXPECT_DOUBLE_EQ(p->startup + p->run, 3 * SSCAN_ONE_COST);
  path_refresh_rows = false;
  // A value that differs from the real 3 rows, so that a refresh would be noticed.
  t->record_num = 50;
  best(select("SELECT A FROM T1 WHERE A = 1"));
  EXPECT_EQ(t->record_num, 50) << "switched off";
}

// ---- utilities ---------------------------------------------------------------------------------

TEST_F(PlanPaths, ExpressionUtilities) {
  Query *q = select("SELECT T1.A + T1.B, T1.A + T2.B, 1 + 2 FROM T1, T2 WHERE (T1.A = 1 AND T1.B = 2) AND (T1.C = 3 AND T2.A = 4)");
  Expr *same = static_cast<Expr *>(nth(0, q->targets));
  Expr *mixed = static_cast<Expr *>(nth(1, q->targets));
  EXPECT_EQ(get_depended_relation(same), rel(q, 0));
  EXPECT_EQ(get_depended_relation(mixed), nullptr);
  // Null covers two cases, an expression over several relations, as above, and one over none, as
  // here.
  EXPECT_EQ(get_depended_relation(static_cast<Expr *>(nth(2, q->targets))), nullptr);
  // The two nested ANDs are flattened from left to right, and the last A is T2.A.
  List *conj = expand_and_expr(q->where);
  ASSERT_EQ(length(conj), 4);
  const char *cols[] = {"A", "B", "C", "A"};
  for (int i = 0; i < 4; i++) EXPECT_STREQ(col_of(op(static_cast<Expr *>(nth(i, conj)))->left), cols[i]);

  // Costs: a user routine call compared with a constant goes behind a
  // column compared with a constant.
  ExprFunc *f = new_node<ExprFunc>(T_ExprFunc);
  f->func_kind = 1;
  ExprOp *slow = new_node<ExprOp>(T_ExprOp);
  slow->left = reinterpret_cast<Expr *>(f);
  // Borrows the constant of the first conjunct, so the comparison has the form routine = constant.
  slow->right = static_cast<Expr *>(nth(0, conj)) != nullptr ? op(static_cast<Expr *>(nth(0, conj)))->right : nullptr;
  Expr *fast = static_cast<Expr *>(nth(1, conj));
  Expr *both = make_and_expr(reinterpret_cast<Expr *>(slow), fast);
  // The result is the sum of both operands' costs, 506 for the routine call and 11 for the column.
  // The call also swaps the operands in place, so the cheap test stands first.
  EXPECT_EQ(adjust_expr(both), 506u + 11u);
  EXPECT_EQ(reinterpret_cast<ExprBool *>(both)->left, fast);
  Expr *plain = make_and_expr(static_cast<Expr *>(nth(0, conj)), fast);
  adjust_expr(plain);
  EXPECT_EQ(reinterpret_cast<ExprBool *>(plain)->left, static_cast<Expr *>(nth(0, conj))) << "equal costs keep order";

  Expr *eight = make_const_str_expr("abcdefgh");
  Expr *nine = make_const_str_expr("abcdefghi");
  // Eight bytes still fit in the value itself, and the ninth moves the string behind a pointer.
  // var_data gives the bytes in either case.
  EXPECT_FALSE(reinterpret_cast<ExprConst *>(eight)->value.flags & VAR_BYPTR);
  EXPECT_TRUE(reinterpret_cast<ExprConst *>(nine)->value.flags & VAR_BYPTR);
  EXPECT_EQ(std::string(var_data(&reinterpret_cast<ExprConst *>(nine)->value), 9), "abcdefghi");
  EXPECT_EQ(eight->type->type_id, TID_CHAR);

  // The sign of the difference gives the order, and the small constants compared here cannot
  // overflow it. The length arguments are not needed for a fixed 4-byte type.
  BoundCmpFn cmp = [](const void *a, int, const void *b, int) {
    return *static_cast<const int32_t *>(a) - *static_cast<const int32_t *>(b);
  };
  // A length of -1 marks the constant as null, and the comparison must then return the other
  // operand.
  ExprConst *null_c = make_const(get_type(TID_I4), -1);
  Expr *five = op(static_cast<Expr *>(nth(0, conj)))->right;  // the constant 1
  EXPECT_EQ(get_max_const(cmp, reinterpret_cast<Expr *>(null_c), five), five);
  // An equal value in a separate node, so that the returned pointer tells which operand was
  // chosen.
  Expr *five2 = reinterpret_cast<Expr *>(dup_expr(curr_mem(), five));
  EXPECT_EQ(get_max_const(cmp, five, five2), five) << "ties keep the first";
  EXPECT_EQ(get_min_const(cmp, five, five2), five);
}

TEST_F(PlanPaths, SubQueryColumnsLeadToTheirBaseColumnsAndSumsAreSolvedForTheColumn) {
  Query *q = select("SELECT X.A, X.S FROM (SELECT A, B + C S FROM T1) X");
  Relation *x = rel(q, 0);
  // Follows the sub-query's first output column down to the column of T1 behind it, which is why
  // the relation checked below is a base table.
  Expr *base = get_under_attr(x, 0);
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(col_of(base), "A");
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(base)->rel->tag, T_RTable);
  EXPECT_EQ(get_under_attr(x, 1), nullptr) << "an expression column has no base column";

  Query *w = select("SELECT A FROM T1 WHERE A + 1 < 5");
  ExprOp *cmp = op(w->where);
  ASSERT_EQ(cmp->left->tag, T_ExprOp);
  // Moves the added constant to the other side, so that A + 1 < 5 becomes A < 5 - 1 with the
  // column alone on the left.
  ExprOp *out = convert_rela_expr(cmp, 1);
  EXPECT_STREQ(col_of(out->left), "A");
  Expr *r = out->right;
  while (r->tag == T_ExprCast) r = reinterpret_cast<ExprCast *>(r)->arg;
  // Both a folded constant and a remaining subtraction are accepted.
  if (r->tag == T_ExprConst) {
    EXPECT_EQ(int_of(r), 4) << "5 - 1 folded";
  } else {
    ASSERT_EQ(r->tag, T_ExprOp);
    EXPECT_STREQ(reinterpret_cast<ExprOp *>(r)->op_name, "-");
  }
}

TEST_F(PlanPaths, JoinConditionBelongsToNeitherSingleScanNorItsJoin) {
  Query *q = select("SELECT T1.A FROM T1, T2 WHERE T1.A = T2.B");
  table(q, 0)->record_num = 10;
  table(q, 1)->record_num = 10;
  Path *p = best(q);
  ASSERT_TRUE(is_join_path(p));
  Expr *eq = p->cond;
  PathJoin *j = static_cast<PathJoin *>(p);
  EXPECT_FALSE(is_path_expr(p, eq));
  EXPECT_FALSE(is_path_expr(j->in1, eq));
  EXPECT_FALSE(is_path_expr(j->in2, eq));
  // The left side of the equality reads a single input and so belongs to the path, while the whole
  // equality does not.
  EXPECT_TRUE(is_path_expr(p, op(eq)->left));
  EXPECT_EQ(length(pick_path_relations(p)), 2);
  EXPECT_EQ(lfirst(pick_path_relations(p)), static_cast<PathTabScan *>(j->in2)->rel) << "second input first";
}

TEST(PlanPathsBits, BitMaskIgnoresMembersFrom128On) {
  BitMask m{};
  m.set_bit(128);
  m.set_bit(-1);
  // Out-of-range members, above and below, are dropped silently, so the mask is still empty.
  EXPECT_TRUE(m.empty());
  m.set_bit(0);
  m.set_bit(127);
  EXPECT_EQ(m.w[0], 1u);
  // The mask is two 64-bit words: member 127 is bit 127 - 64 = 63 of the second word, and member 0
  // is the lowest bit of the first.
  EXPECT_EQ(m.w[1], uint64_t{1} << 63);
  BitMask n{};
  n.set_bit(127);
  EXPECT_TRUE(m.overlaps(n));
  // The masks share member 127, but m also has member 0, so they overlap without being equal.
  EXPECT_FALSE(m == n);
}

}  // namespace plan_paths_test
