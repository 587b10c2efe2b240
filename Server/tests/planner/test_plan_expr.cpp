// Expression planning and output targets over analysed SELECTs of fixture
// tables: the Eval cache, the kinds that cannot run, the correlation test of
// sub-queries, target names, types and flags, and DUAL's one row.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "../sql/session_fixture.h"
#include "catalog/systab.h"
#include "executor/expr_build.h"
#include "catalog/plan_expr_iface.h"
#include "executor/vtscan.h"
#include "parser/eval_nodes.h"
#include "parser/relation.h"
#include "plan_tools.h"
#include "sql/analyze_select.h"
#include "sql/plan_expr.h"
#include "sql/plan_target.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace plan_expr_test {

using table_test::col;
using zp_test::raised;

// Fixture for planning single expressions and target lists without building a whole plan. SetUp
// defines tables T and U, opens a session and leaves a transaction running. Each test either
// analyses a SELECT and hands its expressions to the planner functions, or builds the nodes by
// hand.
class PlanExprTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the rest must be
    // skipped here by hand.
    if (HasFatalFailure()) return;
    // SetUp runs once for every test, but the aggregates are registered once in the process; the
    // static flag carries that across tests.
    static std::once_flag aggrs;
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    install_plan_expr();
    // ID is the one column defined NOT NULL; the target flag test relies on this to tell it from
    // the nullable V and C.
    table_test::ColDef id = col("ID", "INTEGER", -1, true);
    define(1001, "T", {id, col("A"), col("B"), col("V", "VARCHAR", 20), col("C", "CLOB")});
    define(1002, "U", {col("B"), col("K")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  // Analyses only the first statement of the text. The result is not planned, so a test decides
  // which expression the planner sees first.
  Query *select(const std::string &text, Query *parent = nullptr) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(parent, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  // i counts from zero over the analysed target list, which also holds hidden entries such as an
  // ORDER BY column that is not selected.
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  // Builds a node with nothing but a tag and a type; everything else is zero. The memory is that
  // of an ExprUnary whatever the tag says, so use it only for kinds the planner refuses before it
  // reads fields of their own.
  Expr *bare(NodeTag tag) {
    auto *e = static_cast<ExprUnary *>(mc_alloc0(curr_mem(), sizeof(ExprUnary)));
    e->tag = tag;
    e->type = get_type(TID_I4);
    return reinterpret_cast<Expr *>(e);
  }
};

// ---- expression planning ---------------------------------------------------------------------

TEST_F(PlanExprTest, OneColumnExprPlansIntoOneSharedEval) {
  // A occurs three times here: as the first target, inside A + 1 and in the WHERE. The first call
  // plans it and the later ones must return the same pointer.
  Query *q = select("SELECT A, A + 1 FROM T WHERE A > 1");
  MemCtx *ctx = curr_mem();
  Eval *col_eval = planner_plan_expr(ctx, target(q, 0));
  ASSERT_NE(col_eval, nullptr);
  EXPECT_EQ(col_eval->tag, T_EvFieldVal);
  auto *where = reinterpret_cast<ExprOp *>(q->where);
  ASSERT_EQ(where->tag, T_ExprOp);
  EXPECT_EQ(planner_plan_expr(ctx, where->left), col_eval) << "the column is planned once and shared";
  auto *cond = reinterpret_cast<EvOper *>(planner_plan_expr(ctx, q->where));
  ASSERT_EQ(cond->tag, T_EvOper);
  EXPECT_EQ(cond->third, nullptr) << "an operator without a third operand has none";
  // The executor's entry reaches the planner now.
  EXPECT_EQ(plan_expr(ctx, target(q, 0)), col_eval);
}

TEST_F(PlanExprTest, ResultTypeIsTheAnalysedOne) {
  Query *q = select("SELECT CAST(A AS BIGINT), V || 'x', B IS NULL FROM T");
  // A cast, a concatenation and a null test each have a result type that need not be the type of
  // their operand, so a planner that passed on the operand's type would fail here.
  for (int i = 0; i < 3; i++) {
    Expr *e = target(q, i);
    Eval *v = planner_plan_expr(curr_mem(), e);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, e->type->type_id) << i;
  }
}

TEST_F(PlanExprTest, KindsThatCannotRunRaise) {
  struct Case {
    NodeTag tag;
    int error;
  } cases[] = {
      {T_ExprPrior, 1147},         // PRIOR outside CONNECT BY
      {T_ExprTreePseudo, 1151},    // hierarchical pseudo column outside a hierarchy
      {T_ExprWhen, ERR_EXPR},      // a WHEN on its own
      {T_ExprWindowFunc, ERR_EXPR},
      {T_ExprMultiIns, ERR_EXPR},
      {static_cast<NodeTag>(300), ERR_EXPR},
  };
  for (const Case &c : cases) EXPECT_EQ(raised([&] { planner_plan_expr(curr_mem(), bare(c.tag)); }), c.error) << c.tag;
  // No expression is not an error: null in gives null out.
  EXPECT_EQ(planner_plan_expr(curr_mem(), nullptr), nullptr);
}

TEST_F(PlanExprTest, ColumnOfARelationWithoutOperatorRaises117) {
  // The target is planned alone, without planning the FROM list first, so S has no operator from
  // which B could be read.
  Query *q = select("SELECT S.B FROM (SELECT B FROM U) S");
  EXPECT_EQ(raised([&] { planner_plan_expr(curr_mem(), target(q, 0)); }), ERR_EXPR);
}

// The result is 0 for no dependence and 1 when the sub-query itself refers only to its parent. It
// is 2 when it refers to a level above the parent, or reaches the parent through a nested query.
TEST_F(PlanExprTest, CorrelationOfSubQueries) {
  // Query levels as the analyser links them: top > parent > sub, with the
  // outer levels each refers to.
  auto level = [](Query *up) {
    Query *q = new_node<Query>(T_Query);
    q->kind = QRY_SELECT;
    q->parent = up;
    return q;
  };
  Query *top = level(nullptr);
  Query *parent = level(top);
  Query *sub = level(parent);
  EXPECT_EQ(check_above_depend(sub, parent), 0);
  sub->outer_refs = lappend(nullptr, parent);
  EXPECT_EQ(check_above_depend(sub, parent), 1);
  // The list is now parent, top. The parent entry alone gave 1, so the check may not stop at the
  // first match.
  sub->outer_refs = lappend(sub->outer_refs, top);
  EXPECT_EQ(check_above_depend(sub, parent), 2) << "a reference above the parent wins";
  // A FROM sub-query of sub that refers to the parent makes sub depend on it
  // through another level.
  Query *inner = level(sub);
  // inner names only the parent, yet the answer for sub2 is 2 and not 1, because the reference
  // sits one level deeper than sub2's own list.
  inner->outer_refs = lappend(nullptr, parent);
  auto *r = static_cast<RSubQry *>(mc_alloc0(curr_mem(), sizeof(RSubQry)));
  r->tag = T_RSubQry;
  r->query = inner;
  Query *sub2 = level(parent);
  sub2->from_list = lappend(nullptr, r);
  EXPECT_EQ(check_above_depend(sub2, parent), 2);
  auto *op = static_cast<RSetOp *>(mc_alloc0(curr_mem(), sizeof(RSetOp)));
  op->tag = T_RSetOp;
  // Only the left side is set; the right stays null from the zeroed allocation, so the walk over a
  // set operation has to accept a missing side.
  op->left = r;
  EXPECT_EQ(check_above_depend_setop(op, parent), 2);
  // Dropping the one reference brings both answers back to 0, so they came from inner alone and no
  // earlier result is kept.
  inner->outer_refs = nullptr;
  EXPECT_EQ(check_above_depend(sub2, parent), 0);
  EXPECT_EQ(check_above_depend_setop(op, parent), 0);
}

// ---- output targets ---------------------------------------------------------------------------

TEST_F(PlanExprTest, UnnamedTargetsAreNumbered) {
  // The number counts unnamed targets, not positions: A + 1 is the fourth target but becomes
  // EXPR3, since A AS X uses no number.
  Query *q = select("SELECT 1+1, 2+2, A AS X, A + 1 FROM T");
  int n = 0;
  Target *t = get_target_out_infos(curr_mem(), q->targets, &n);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(t[0].col_name, "EXPR1");
  EXPECT_STREQ(t[1].col_name, "EXPR2");
  EXPECT_STREQ(t[0].joined_name, "EXPR1");
  EXPECT_STREQ(t[2].col_name, "A");
  EXPECT_STREQ(t[2].alias, "X");
  EXPECT_STREQ(t[2].table_name, "T");
  EXPECT_STREQ(t[2].joined_name, "T.A%X");
  EXPECT_STREQ(t[3].col_name, "EXPR3");
  EXPECT_EQ(t[0].value, nullptr) << "descriptions carry no Evals";
  // The array holds n + 1 records, so reading t[4] with n = 4 is within bounds.
  EXPECT_EQ(t[4].col_name, nullptr) << "one zero record after the targets";
}

TEST_F(PlanExprTest, RownumRowidAndHiddenTargets) {
  Query *q = select("SELECT ROWNUM, ROWID, ID, V, C FROM T ORDER BY B");
  int n = 0;
  Target *t = get_target_out_infos(curr_mem(), q->targets, &n);
  ASSERT_EQ(n, 5) << "the hidden ORDER BY column gets no record";
  EXPECT_STREQ(t[0].col_name, "ROWNUM");
  EXPECT_EQ(t[1].typmod, 24);
  EXPECT_EQ(t[1].flags & 0xFF, 0xC3);
  // The mask 0x4FF keeps the low eight bits and bit 10, so other flag bits may be set without
  // failing the comparison.
  EXPECT_EQ(t[2].flags & 0x4FF, TGT_F_STORED | TGT_F_NOT_NULL);
  EXPECT_EQ(t[3].flags & 0x4FF, TGT_F_STORED | TGT_F_VARYING);
  EXPECT_EQ(t[3].typmod, 20);
  EXPECT_EQ(t[4].flags & 0x4FF, TGT_F_STORED | TGT_F_LOB);
  EXPECT_EQ(t[0].typmod, -1);
}

TEST_F(PlanExprTest, JoinedNamesAndSchemaNames) {
  Query *q = select("SELECT A FROM T");
  int n = 0;
  EXPECT_EQ(get_target_out_infos(curr_mem(), q->targets, &n)[0].schema_name, nullptr)
      << "no schema name unless the client asks for it";
  // Dots join schema, table and column, and % sets off the alias only when something stands before
  // it: an alias alone gives A, not %A. With no part at all the name is an empty string, not null.
  struct Case {
    const char *schema, *table, *column, *alias, *joined;
  } cases[] = {
      {"S", "T", "C", "A", "S.T.C%A"},
      {nullptr, nullptr, "EXPR1", nullptr, "EXPR1"},
      {nullptr, "T", "C", nullptr, "T.C"},
      {nullptr, nullptr, nullptr, "A", "A"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const Case &c : cases) {
    Target t{};
    fill_target_info(curr_mem(), &t, c.schema, c.table, c.column, c.alias);
    EXPECT_STREQ(t.joined_name, c.joined);
    // The length is that of the column name alone: for S.T.C%A it is 1. A missing column gives 0.
    EXPECT_EQ(t.col_len, c.column ? static_cast<int16_t>(std::strlen(c.column)) : 0);
  }
}

TEST_F(PlanExprTest, TargetsWithoutTypeOrEntryRaise) {
  Query *q = select("SELECT A FROM T");
  Expr *e = target(q, 0);
  TType *saved = e->type;
  // The type is taken from the analysed node itself, so both functions meet the same gap. It must
  // be put back before the successful plan_targets call below.
  e->type = nullptr;
  int n = 0;
  EXPECT_EQ(raised([&] { get_target_out_infos(curr_mem(), q->targets, &n); }), 1122);
  EXPECT_EQ(raised([&] { plan_targets(curr_mem(), q->targets, &n); }), 1122);
  e->type = saved;
  // A null list entry raises a different error from an entry without a type.
  List *with_null = lappend(nullptr, nullptr);
  EXPECT_EQ(raised([&] { plan_targets(curr_mem(), with_null, &n); }), ERR_PARSE);
  Target *t = plan_targets(curr_mem(), q->targets, &n);
  ASSERT_EQ(n, 1);
  // plan_targets fills in the Eval that get_target_out_infos leaves null.
  EXPECT_NE(t[0].value, nullptr);
  EXPECT_EQ(t[0].output, saved->output);
}

// ---- DUAL -----------------------------------------------------------------------------------

TEST_F(PlanExprTest, DualScanGivesOneRowWithIdOne) {
  Table *dual = get_sys_table(0, "DUAL");
  ASSERT_NE(dual, nullptr);
  WsBuild wsb;
  MemCtx *ctx = curr_mem();
  auto **tg = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *)));
  tg[0] = make_field_val(ctx, dual, 0, 0, 0);
  // The scan is constructed in context memory and is never deleted. The workspace length is read
  // only after it has been built.
  auto *scan = new (mc_alloc0(ctx, sizeof(VTScan))) VTScan(ctx, dual, tg, 1, nullptr, 1, 1);
  char *ws = ws_alloc(ctx, wsb.length());
  // Both passes use the same scan and workspace, so state left by the first would show as a
  // missing or extra row in the second.
  for (int run = 0; run < 2; run++) {  // a plan runs again from init
    scan->init(ws);
    ASSERT_TRUE(scan->begin(ws));
    ASSERT_TRUE(scan->next(ws));
    ZPVar *v = op_values(scan, ws);
    ASSERT_FALSE(var_is_null(&v[0]));
    int32_t id = 0;
    std::memcpy(&id, var_data(&v[0]), sizeof id);
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(scan->next(ws));
    scan->stop(ws);
    scan->clean(ws);
  }
  // A constant false filter gives no row.
  ZPVar f{};
  // A false BOOL is passed as one zero byte.
  uint8_t no = 0;
  var_set_bytes(&f, &no, 1);
  auto *none = new (mc_alloc0(ctx, sizeof(VTScan))) VTScan(ctx, dual, tg, 1, make_const_node(ctx, &f, TID_BOOL), 2, 1);
  var_free(&f);
  char *ws2 = ws_alloc(ctx, wsb.length());
  none->init(ws2);
  // The filter has no column to read, so begin itself already reports that there are no rows and
  // next is not called. stop and clean still follow.
  EXPECT_FALSE(none->begin(ws2));
  none->stop(ws2);
  none->clean(ws2);
}

}  // namespace plan_expr_test
