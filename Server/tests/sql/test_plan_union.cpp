// Planning OR restrictions over a heap table with B-tree indexes on K and
// on G: the union path of the disjuncts' ranges (its key sets, costs and
// the index each disjunct chooses), the shapes that keep the sequential
// scan, and EXPLAIN's name for the union scan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/keyset.h"
#include "executor/seqscan.h"
#include "executor/uniscan.h"
#include "frame/sysvars.h"
#include "plan_fixture.h"
#include "sql/explain.h"
#include "sql/plan_union.h"
#include "sql/plan_util.h"

namespace plan_union_test {

using table_test::col;

class PlanUnion : public plan_test::PlanTable {
 protected:
  void SetUp() override {
    if (!open_plan_table(1131, "UT", {col("K"), col("G"), col("H")})) return;
    saved_indexes_ = t_->indexes;
    xk_ = one_col_index("UT_K", 901, 0, IDX_BTREE);
    xg_ = one_col_index("UT_G", 902, 1, IDX_BTREE);
    t_->indexes = lappend(lappend(nullptr, xk_), xg_);
    t_->record_num = 100000;
  }
  void TearDown() override {
    t_->record_num = 0;
    t_->indexes = saved_indexes_;
    free_index(xk_);
    free_index(xg_);
    close_plan_table();
  }
  // The index ids of the union scan's key sets, in order.
  static std::vector<int> set_indexes(const BtUniScan *u) {
    std::vector<int> ids;
    foreach_cell(c, u->key_sets) ids.push_back(static_cast<KeySet *>(lfirst(c))->index_id);
    return ids;
  }

  Index *xk_ = nullptr;
  Index *xg_ = nullptr;
  List *saved_indexes_ = nullptr;
};

// Every disjunct must be served by some index; each takes its ranges from
// the most selective one, in disjunct order. The union costs
// iscan_ini_cost plus IOTSC_ONE_COST per row visited.
TEST_F(PlanUnion, OrRestrictionsPlanTheUnionScan) {
  struct Case {
    const char *sql;
    std::vector<int> sets;  // index ids of the key sets; empty: a sequential scan
  };
  const Case cases[] = {
      {"SELECT * FROM UT WHERE K = 5 OR G = 3", {901, 902}},
      {"SELECT K FROM UT WHERE G = 3 OR K BETWEEN 10 AND 20", {902, 901}},
      {"SELECT K FROM UT WHERE K IN (1, 2) OR G BETWEEN 7 AND 8", {901, 901, 902}},
      {"SELECT K FROM UT WHERE K = 5 OR G > 7", {}},  // one open end: 20% of the rows, cheaper read in full
      {"SELECT K FROM UT WHERE (K = 1 OR G = 2) AND H = 5", {901, 902}},
      {"SELECT K FROM UT WHERE (K = 5 AND H = 1) OR G = 3", {901, 902}},
      {"SELECT K FROM UT WHERE (K BETWEEN 1 AND 9 AND G = 4) OR G = 3 OR K = 7", {902, 902, 901}},  // an equality beats a range
      {"SELECT K FROM UT WHERE K = 5 OR H = 3", {}},
      {"SELECT K FROM UT WHERE K = 5 OR G = H", {}},
      {"SELECT K FROM UT WHERE K = 5 AND G = 3", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = plan(c.sql);
    ASSERT_NE(root->root, nullptr);
    if (c.sets.empty()) {
      EXPECT_NE(root->root->tag, TAG_BTUNI_SCAN);
      continue;
    }
    ASSERT_EQ(root->root->tag, TAG_BTUNI_SCAN);
    auto *u = static_cast<BtUniScan *>(root->root);
    EXPECT_EQ(u->table, t_);
    EXPECT_EQ(set_indexes(u), c.sets);
    foreach_cell(s, u->key_sets) {
      auto *k = static_cast<KeySet *>(lfirst(s));
      EXPECT_EQ(k->index, k->index_id == 901 ? xk_ : xg_) << "the handle is kept with the table";
      EXPECT_EQ(k->low->num, 1);
      EXPECT_EQ(k->high->num, 1);
    }
    EXPECT_NE(u->filter, nullptr) << "the whole restriction stays the filter";
    EXPECT_GE(u->est_cost, iscan_ini_cost);
    EXPECT_LT(u->est_cost, 100000.0 * SSCAN_ONE_COST);
    EXPECT_EQ(std::fmod(u->est_cost - iscan_ini_cost, IOTSC_ONE_COST), 0.0);
  }
}

// Bounds: an equality sets both ends, a BETWEEN its two ends.
TEST_F(PlanUnion, KeySetBoundsFollowTheComparisons) {
  SelectNode *root = plan("SELECT K FROM UT WHERE K = 5 OR G BETWEEN 7 AND 9");
  ASSERT_EQ(root->root->tag, TAG_BTUNI_SCAN);
  auto *u = static_cast<BtUniScan *>(root->root);
  ASSERT_EQ(length(u->key_sets), 2);
  for (int i = 0; i < 2; i++) {
    auto *k = static_cast<KeySet *>(nth(i, u->key_sets));
    EXPECT_FALSE(ikey_is_marker(ikey_slots(k->low)[0])) << i;
    EXPECT_FALSE(ikey_is_marker(ikey_slots(k->high)[0])) << i;
  }
}

// The normal form grows as the product of the ORs under an AND: past 64
// disjuncts the union is not tried, whatever it would cost.
TEST_F(PlanUnion, TooManyDisjunctsGiveNoUnionPath) {
  std::string six = "SELECT K FROM UT WHERE (K = 1 OR G = 1)";
  for (int i = 2; i <= 6; i++) six += " AND (K = " + std::to_string(i) + " OR G = " + std::to_string(i) + ")";
  const std::string seven = six + " AND (K = 7 OR G = 7)";
  struct Case {
    const std::string &sql;
    int disjuncts;  // as counted, up to the limit + 1
    int sets;       // key sets of the union path; 0: none
  };
  for (const Case &c : {Case{six, 64, 64}, Case{seven, 65, 0}}) {
    Query *q = query(c.sql);
    pretreat_where_clause(q);
    auto *rel = static_cast<RTable *>(lfirst(q->from_list));
    EXPECT_EQ(count_disjuncts(rel->restriction, UNION_MAX_DISJUNCTS), c.disjuncts);
    PathTabScan *p = make_btree_union_path(q, rel);
    if (c.sets == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->access, ACCESS_BT_UNION);
    EXPECT_EQ(p->index, nullptr);
    EXPECT_EQ(length(reinterpret_cast<List *>(p->keys)), c.sets);
  }
}

TEST_F(PlanUnion, ExplainNamesTheUnionScan) {
  std::string text = explain_text(plan("SELECT K FROM UT WHERE K = 5 OR G = 3"));
  EXPECT_EQ(text.rfind("1   BtUniScan", 0), 0u) << text;
  EXPECT_NE(text.find("(table=UT)"), std::string::npos) << text;
}

}  // namespace plan_union_test
