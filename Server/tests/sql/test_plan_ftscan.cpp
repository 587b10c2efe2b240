// Planning over a full-text index: a CONTAINS on its column gives an
// FtIdxScan whatever the costs (read any other way it would be a substring
// test), the CONTAINS it answers leaves the filter while the other
// conditions stay, a hint can still forbid it, and EXPLAIN names it.
#include <gtest/gtest.h>

#include <string>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/ftscan.h"
#include "executor/idxscan.h"
#include "executor/seqscan.h"
#include "plan_fixture.h"
#include "sql/explain.h"
#include "sql/plan_index.h"
#include "sql/plan_ikey.h"

namespace plan_ft_test {

using table_test::col;

class PlanFt : public plan_test::PlanTable {
 protected:
  void SetUp() override {
    if (!open_plan_table(1141, "DOCS", {col("ID"), col("BODY", "VARCHAR", 200), col("G"), col("NOTE", "VARCHAR", 50)}))
      return;
    fx_ = one_col_index("FX", 911, 1, IDX_FTEXT);
    xg_ = one_col_index("DOCS_G", 912, 2, IDX_BTREE);
    xg_->is_unique = true;
    t_->indexes = lappend(lappend(nullptr, xg_), fx_);
    t_->record_num = 5;
  }
  void TearDown() override {
    t_->record_num = 0;
    t_->indexes = nullptr;
    free_index(fx_);
    free_index(xg_);
    close_plan_table();
  }

  // Whether the operator's filter still holds a CONTAINS.
  static bool has_contains(const Expr *e) {
    if (e == nullptr) return false;
    if (e->tag == T_ExprAnd) {
      auto *b = reinterpret_cast<const ExprBool *>(e);
      return has_contains(b->left) || has_contains(b->right);
    }
    return e->tag == T_ExprOp && std::string(reinterpret_cast<const ExprOp *>(e)->op_name) == "CONTAINS";
  }

  Index *fx_ = nullptr;
  Index *xg_ = nullptr;
};

// A CONTAINS on the indexed column is read through the index even on 5 rows
// and against a unique B-tree equality; the pattern may be any value the
// scan can compute before reading (here an expression of constants). A CONTAINS on another column, or with the column on the
// right, is no full-text search; FULL and NOINDEX forbid it.
TEST_F(PlanFt, ContainsOnTheIndexedColumnTakesTheFullTextScan) {
  struct Case {
    const char *sql;
    int32_t tag;
  } cases[] = {
      {"SELECT ID FROM DOCS WHERE CONTAINS(BODY, 'cat')", TAG_FT_IDX_SCAN},
      {"SELECT ID FROM DOCS WHERE G = 3 AND CONTAINS(BODY, 'cat & dog')", TAG_FT_IDX_SCAN},
      {"SELECT ID FROM DOCS WHERE CONTAINS(BODY, 'ca' || 't') AND ID > 1", TAG_FT_IDX_SCAN},
      {"SELECT ID FROM DOCS WHERE CONTAINS(NOTE, 'cat')", TAG_SEQ_SCAN},
      {"SELECT ID FROM DOCS WHERE CONTAINS('cat', BODY)", TAG_SEQ_SCAN},
      {"SELECT ID FROM DOCS WHERE CONTAINS(BODY, NOTE)", TAG_SEQ_SCAN},
      {"SELECT ID FROM DOCS WHERE G = 3 OR CONTAINS(BODY, 'cat')", TAG_SEQ_SCAN},
      {"SELECT /*+ FULL(DOCS) */ ID FROM DOCS WHERE CONTAINS(BODY, 'cat')", TAG_SEQ_SCAN},
      {"SELECT /*+ NOINDEX(DOCS FX) */ ID FROM DOCS WHERE CONTAINS(BODY, 'cat')", TAG_SEQ_SCAN},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = nullptr;
    try {
      root = plan(c.sql);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << "error " << e.number << " " << curr_thd()->err_msg;
      continue;
    }
    ASSERT_NE(root->root, nullptr);
    EXPECT_EQ(root->root->tag, c.tag);
  }
  // On a large table the unique B-tree equality costs far less, and still
  // the full-text scan answers unless a hint forbids its index.
  t_->record_num = 1000000;
  EXPECT_EQ(plan("SELECT ID FROM DOCS WHERE G = 3 AND CONTAINS(BODY, 'cat')")->root->tag, TAG_FT_IDX_SCAN);
  EXPECT_EQ(plan("SELECT /*+ NOINDEX(DOCS FX) */ ID FROM DOCS WHERE G = 3 AND CONTAINS(BODY, 'cat')")->root->tag,
            TAG_BTIDX_SCAN);
}

// The CONTAINS the scan answers is out of its filter (the scan tests each
// row against the pattern itself); a second CONTAINS and the other
// conditions stay.
TEST_F(PlanFt, TheAnsweredContainsLeavesTheFilter) {
  Query *q = query("SELECT ID FROM DOCS WHERE ID > 1 AND CONTAINS(BODY, 'cat') AND CONTAINS(BODY, 'dog')");
  auto *rel = static_cast<RTable *>(lfirst(q->from_list));
  Expr *rest = nullptr;
  Expr *taken = split_ft_expr(fx_, q->where, &rest, rel);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(reinterpret_cast<ExprOp *>(taken)->right, pick_ftscan_patt(rel, fx_, q->where));
  ASSERT_NE(rest, nullptr);
  EXPECT_TRUE(has_contains(rest)) << "the second CONTAINS stays";
  Expr *rest2 = nullptr;
  ASSERT_NE(split_ft_expr(fx_, rest, &rest2, rel), nullptr);
  EXPECT_FALSE(has_contains(rest2));
  EXPECT_NE(rest2, nullptr) << "ID > 1 stays";

  SelectNode *root = plan("SELECT ID FROM DOCS WHERE CONTAINS(BODY, 'cat')");
  ASSERT_EQ(root->root->tag, TAG_FT_IDX_SCAN);
  auto *scan = static_cast<FtIdxScan *>(root->root);
  EXPECT_EQ(scan->index, fx_);
  EXPECT_EQ(scan->index_id, 911);
  EXPECT_NE(scan->pattern, nullptr);
  EXPECT_EQ(scan->filter, nullptr) << "nothing is left to filter";
}

TEST_F(PlanFt, ExplainNamesTheFullTextScan) {
  std::string text = explain_text(plan("SELECT ID FROM DOCS WHERE CONTAINS(BODY, 'cat')"));
  EXPECT_EQ(text.rfind("1   FTIdxScan", 0), 0u) << text;
  EXPECT_NE(text.find("](table=DOCS,index=FX)"), std::string::npos) << text;
}

}  // namespace plan_ft_test
