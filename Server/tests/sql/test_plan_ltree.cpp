// Planning of hierarchical queries over analysed SELECTs of a fixture
// table: which CONNECT BY equalities become key pairs and what each side
// reads, the large-object refusal, the inputs and outputs the operator gets,
// the compare items of ORDER SIBLINGS BY and the operator's place in the
// clause stack.
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "executor/aggr.h"
#include "executor/cmpitem.h"
#include "executor/leveltree.h"
#include "executor/orderby.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "sql/analyze_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_ltree.h"
#include "sql/plan_rewrite.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace plan_ltree_test {

using table_test::col;
using zp_test::raised;

class PlanLtree : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1201, "H", {col("ID"), col("PID"), col("ALT"), col("NAME", "VARCHAR", 20), col("X", "CLOB")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  // The plan of q; its top operator carries input.
  Scan *plan(Query *q, uint8_t input = 1) {
    uint16_t steps = 0;
    return path_and_plan(curr_mem(), q, steps, input);
  }
  LevelTree *ltree(const std::string &text) {
    Scan *s = plan(select(text));
    EXPECT_NE(s, nullptr);
    if (s == nullptr || s->tag != TAG_LEVEL_TREE) {
      ADD_FAILURE() << "no hierarchy on top: " << text;
      return nullptr;
    }
    return static_cast<LevelTree *>(s);
  }

  // How many nodes of tag the Eval tree holds, through the node kinds the
  // cases build (operators, AND/OR, casts).
  static int count_tag(Eval *e, int32_t tag) {
    if (e == nullptr) return 0;
    int n = e->tag == tag ? 1 : 0;
    switch (static_cast<int32_t>(e->tag)) {
      case T_EvOper: {
        auto *o = reinterpret_cast<EvOper *>(e);
        return n + count_tag(o->left, tag) + count_tag(o->right, tag) + count_tag(o->third, tag);
      }
      case T_EvAnd:
      case T_EvOr: {
        auto *b = reinterpret_cast<EvBinary *>(e);
        return n + count_tag(b->left, tag) + count_tag(b->right, tag);
      }
      case T_EvCast: return n + count_tag(reinterpret_cast<EvCast *>(e)->arg, tag);
      default: return n;
    }
  }
  static int col_no(Eval *e) { return reinterpret_cast<EvColNo *>(e)->col_no; }
};

// ---- key pairs -----------------------------------------------------------------------------------

TEST_F(PlanLtree, PriorEqualityGivesOnePairWhicheverSidePriorStandsOn) {
  // Targets first: ID is input 0 (slot 6), PID input 1 (slot 7).
  for (const char *cond : {"PRIOR ID = PID", "PID = PRIOR ID"}) {
    LevelTree *t = ltree(std::string("SELECT ID, PID FROM H START WITH PID IS NULL CONNECT BY ") + cond);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->key_count, 1) << cond;
    ASSERT_EQ(t->prior_keys[0]->tag, T_EvPriorCol) << cond;
    EXPECT_EQ(col_no(t->prior_keys[0]), 6) << "the parent's ID: " << cond;
    ASSERT_EQ(t->child_keys[0]->tag, T_EvLtreeCol) << cond;
    EXPECT_EQ(col_no(t->child_keys[0]), 7) << "the current row's PID: " << cond;
    EXPECT_EQ(t->col_count, 2) << cond;
    EXPECT_NE(t->start_with, nullptr);
  }
}

TEST_F(PlanLtree, OnlyTopLevelConjunctsWithPriorOnExactlyOneSideArePaired) {
  struct Case {
    const char *cond;
    int pairs;
  } cases[] = {
      {"PRIOR ID + 1 = PID AND ALT > 0", 1},
      {"ALT > 0 AND PRIOR ALT = ALT AND PID = PRIOR ID", 2},
      {"PRIOR ID = PRIOR PID", 0},                       // PRIOR on both sides
      {"ID = PID", 0},                                   // on neither
      {"PRIOR ID = PID OR PRIOR ID = ALT", 0},           // under OR
      {"PRIOR ID + ALT = PID", 0},                       // the PRIOR side reads the current row too
      {"PRIOR ID > PID", 0},                             // not an equality
  };
  for (const Case &c : cases) {
    LevelTree *t = ltree(std::string("SELECT ID FROM H CONNECT BY ") + c.cond);
    ASSERT_NE(t, nullptr) << c.cond;
    EXPECT_EQ(t->key_count, c.pairs) << c.cond;
    for (int i = 0; i < t->key_count; i++) {
      EXPECT_GT(count_tag(t->prior_keys[i], T_EvPriorCol), 0) << c.cond;
      EXPECT_EQ(count_tag(t->prior_keys[i], T_EvLtreeCol), 0) << c.cond;
      EXPECT_EQ(count_tag(t->child_keys[i], T_EvPriorCol), 0) << c.cond;
      EXPECT_GT(count_tag(t->child_keys[i], T_EvLtreeCol), 0) << c.cond;
    }
    if (c.pairs == 0) {
      EXPECT_EQ(t->prior_keys, nullptr) << c.cond;
      EXPECT_EQ(t->child_keys, nullptr) << c.cond;
    }
    // The whole condition stays the CONNECT BY test, pairs or not.
    ASSERT_NE(t->connect_by, nullptr) << c.cond;
  }
  LevelTree *t = ltree("SELECT ID FROM H CONNECT BY PRIOR ID + 1 = PID AND ALT > 0");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->connect_by->tag, T_EvAnd);
  EXPECT_EQ(count_tag(t->connect_by, T_EvPriorCol), 1);
}

TEST_F(PlanLtree, LargeObjectKeyEqualityIsRefused) {
  EXPECT_EQ(raised([&] { plan(select("SELECT ID FROM H CONNECT BY PRIOR X = X")); }), ERR_5272);
  EXPECT_EQ(raised([&] { plan(select("SELECT ID FROM H CONNECT BY PRIOR ID = PID AND X = PRIOR X")); }), ERR_5272);
}

// ---- inputs, outputs and the clause stack ------------------------------------------------------

TEST_F(PlanLtree, PriorTargetReadsTheParentRowAndStartWithItsOwnColumnIsAnInput) {
  Query *q = select("SELECT NAME, PRIOR NAME FROM H START WITH ALT = 1 CONNECT BY PRIOR ID = PID");
  Scan *s = plan(q);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->tag, TAG_LEVEL_TREE);
  auto *t = static_cast<LevelTree *>(s);
  // NAME, ID, PID and ALT (read by START WITH alone) are the inputs.
  EXPECT_EQ(t->col_count, 4);
  ASSERT_EQ(t->target_num, 2);
  ASSERT_EQ(t->targets[0]->tag, T_EvLtreeCol);
  EXPECT_EQ(col_no(t->targets[0]), 6);
  ASSERT_EQ(t->targets[1]->tag, T_EvPriorCol);
  EXPECT_EQ(col_no(t->targets[1]), 6);
  // Above the operator the targets read its output columns.
  for (int i = 0; i < 2; i++) {
    Expr *e = static_cast<Expr *>(nth(i, q->targets));
    ASSERT_NE(e->eval, nullptr);
    EXPECT_EQ(e->eval->tag, T_EvScanData) << i;
  }
}

TEST_F(PlanLtree, SiblingOrderBecomesCompareItemsAndNoSort) {
  auto siblings = [&](const std::string &text) {
    Query *q = select(text);
    // ORDER SIBLINGS BY: the CONNECT_BY_SIBLINGS pseudo column leads the
    // ORDER BY list.
    auto *p = static_cast<ExprTreePseudo *>(mc_alloc0(curr_mem(), sizeof(ExprTreePseudo)));
    p->tag = T_ExprTreePseudo;
    p->pseudo_kind = 4;
    p->type = get_type(TID_I4);
    auto *lead = static_cast<SortItem *>(mc_alloc0(curr_mem(), sizeof(SortItem)));
    lead->tag = T_SortItem;
    lead->expr = reinterpret_cast<Expr *>(p);
    lead->direction = 1;
    q->order_by = lcons(lead, q->order_by);
    return q;
  };
  Query *plain = siblings("SELECT ID, NAME FROM H CONNECT BY PRIOR ID = PID ORDER BY NAME DESC");
  Scan *s = plan(plain, 2);
  ASSERT_EQ(s->tag, TAG_LEVEL_TREE) << "no sort above the hierarchy";
  EXPECT_EQ(s->input_no, 2);
  auto *t = static_cast<LevelTree *>(s);
  EXPECT_EQ(plain->order_by, nullptr);
  ASSERT_NE(t->sibling_items, nullptr);
  EXPECT_EQ(t->sibling_items->col, 6 + 1) << "NAME is input 1";
  EXPECT_LT(t->sibling_items->dir, 1);
  EXPECT_EQ(t->sibling_items->next, nullptr);
  const int inputs = t->col_count, outputs = t->target_num;

  Query *upper = siblings("SELECT ID, NAME FROM H CONNECT BY PRIOR ID = PID ORDER BY UPPER(NAME), ID");
  auto *u = static_cast<LevelTree *>(plan(upper));
  ASSERT_EQ(u->tag, TAG_LEVEL_TREE);
  EXPECT_EQ(u->col_count, inputs + 1);
  EXPECT_EQ(u->target_num, outputs + 1);
  ASSERT_NE(u->sibling_items, nullptr);
  EXPECT_EQ(u->sibling_items->col, 6 + inputs) << "the added input";
  EXPECT_EQ(u->sibling_items->type_id, TID_CHAR);
  ASSERT_NE(u->sibling_items->next, nullptr);
  EXPECT_EQ(u->sibling_items->next->col, 6) << "ID is input 0";

  // A sort key without compare (the analysis of the ORDER BY item already
  // refuses it).
  EXPECT_EQ(raised([&] { plan(siblings("SELECT ID FROM H CONNECT BY PRIOR ID = PID ORDER BY X")); }), ERR_NO_COMP_FUNC);
}

TEST_F(PlanLtree, HierarchySitsBelowGroupingAndSort) {
  Scan *s = plan(select("SELECT COUNT(*), MAX(ID) FROM H START WITH PID IS NULL CONNECT BY PRIOR ID = PID"), 2);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->tag, TAG_AGGR);
  EXPECT_EQ(s->input_no, 2);
  Scan *below = static_cast<Aggr *>(s)->child;
  ASSERT_EQ(below->tag, TAG_LEVEL_TREE);
  EXPECT_EQ(below->input_no, 1);
  EXPECT_GT(s->step_no, below->step_no);

  Scan *sorted = plan(select("SELECT ID FROM H CONNECT BY PRIOR ID = PID ORDER BY ID"), 2);
  ASSERT_EQ(sorted->tag, TAG_ORDER_BY);
  EXPECT_EQ(sorted->input_no, 2);
  EXPECT_EQ(static_cast<OrderBy *>(sorted)->child->tag, TAG_LEVEL_TREE);
}

TEST_F(PlanLtree, WhereSubLinksStayInTheFilterOfTheBuiltHierarchy) {
  // Uncorrelated IN and a correlated EXISTS: either would become a join
  // below the hierarchy and drop rows before the walk.
  for (const char *where : {"ID IN (SELECT ALT FROM H)", "EXISTS (SELECT 1 FROM H I WHERE I.ALT = H.ID)"}) {
    Query *q = select(std::string("SELECT ID FROM H WHERE ") + where + " CONNECT BY PRIOR ID = PID");
    pullup_sublinks(q);
    EXPECT_EQ(q->join_sublinks, nullptr) << where;
    ASSERT_NE(q->where, nullptr) << where;
    EXPECT_EQ(q->where->tag, T_ExprSubLink) << where;
    Scan *s = plan(q);
    ASSERT_EQ(s->tag, TAG_LEVEL_TREE) << where;
    EXPECT_NE(static_cast<LevelTree *>(s)->keep_filter, nullptr) << where;
    EXPECT_EQ(static_cast<LevelTree *>(s)->child->tag, TAG_SEQ_SCAN) << where;
  }
}

}  // namespace plan_ltree_test
