// Planning over bitmap indexes: AND, OR and IN conditions on columns with
// bitmap indexes give a BmpIdxScan whose set tree mirrors the condition;
// conditions the indexes cannot answer stay filters of a sequential scan;
// only constants and parameters bound a leaf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/bmpscan.h"
#include "executor/keyset.h"
#include "executor/seqscan.h"
#include "plan_fixture.h"
#include "sql/explain.h"
#include "sql/plan_bmp.h"
#include "sql/plan_ikey.h"

namespace plan_bmp_test {

using table_test::col;

class PlanBmp : public plan_test::PlanTable {
 protected:
  void SetUp() override {
    if (!open_plan_table(1131, "BT", {col("ID"), col("G"), col("H"), col("V")})) return;
    xg_ = bitmap_index("BT_G", 902, 1);
    xh_ = bitmap_index("BT_H", 903, 2);
    t_->record_num = 12000;
  }
  void TearDown() override {
    t_->record_num = 0;
    t_->indexes = nullptr;
    free_index(xg_);
    free_index(xh_);
    close_plan_table();
  }

  Index *bitmap_index(const char *name, uint32_t id, int col_no) {
    Index *x = one_col_index(name, id, col_no, IDX_BITMAP);
    t_->indexes = lappend(t_->indexes, x);
    return x;
  }

  // The set tree as text: a leaf is the index id with its bound count and
  // which of its first slots hold values ("902:1" for one bound column);
  // a list node "(a,b,...)"; a pair node "[a op b]".
  static std::string shape(const Node *n) {
    if (n == nullptr) return "null";
    if (is_key_set(n)) {
      auto *k = reinterpret_cast<const KeySet *>(n);
      std::string s = std::to_string(k->index_id) + ":" + std::to_string(k->low->num);
      for (int i = 0; i < k->low->num; i++) {
        if (ikey_is_marker(ikey_slots(k->low)[i])) s += "-";
        if (ikey_is_marker(ikey_slots(k->high)[i])) s += "+";
      }
      return s;
    }
    auto *c = reinterpret_cast<const BmpComb *>(n);
    if (c->subs != nullptr) {
      std::string s = "(";
      foreach_cell(l, c->subs) s += shape(static_cast<Node *>(lfirst(l))) + (l->next ? "," : "");
      return s + ")";
    }
    return "[" + shape(c->left) + " " + c->op + " " + shape(c->right) + "]";
  }

  Index *xg_ = nullptr;
  Index *xh_ = nullptr;
};

// The set tree follows the condition: '&' for AND, '|' for OR, a list node
// for the items of an IN list; a side no bitmap index answers drops out of
// an AND and spoils an OR; a NOT beside an AND, a bound on another column
// and a non-constant IN item stay filters. The bitmap path costs
// 3 x ISCAN_INI_COST + ISCAN_ONE_COST x T / 200 and estimates
// max(10, T / 2000) rows.
TEST_F(PlanBmp, ConditionsBecomeSetTrees) {
  struct Case {
    const char *sql;
    const char *tree;  // null: a sequential scan
  };
  const Case cases[] = {
      {"SELECT ID FROM BT WHERE G = 1 AND H = 2", "[902:1 & 903:1]"},
      {"SELECT ID FROM BT WHERE G = 1 OR H = 2", "[902:1 | 903:1]"},
      {"SELECT ID FROM BT WHERE G IN (1, 2) AND H = 0", "[(902:1,902:1) & 903:1]"},
      {"SELECT ID FROM BT WHERE G BETWEEN 1 AND 2", "902:1"},
      {"SELECT ID FROM BT WHERE G > 1", "902:1+"},
      {"SELECT ID FROM BT WHERE G = 1 AND V = 7", "902:1"},
      {"SELECT ID FROM BT WHERE G = 1 AND NOT H = 2", "902:1"},
      {"SELECT ID FROM BT WHERE (G = 1 OR H = 2) AND (G = 3 OR H = 0)",
       "[[902:1 | 903:1] & [902:1 | 903:1]]"},
      {"SELECT /*+ FULL(BT) */ ID FROM BT WHERE G = 1 AND H = 2", "[902:1 & 903:1]"},
      {"SELECT ID FROM BT WHERE G = 1 OR V = 2", nullptr},
      {"SELECT ID FROM BT WHERE V = 3", nullptr},
      {"SELECT ID FROM BT WHERE G = H", nullptr},
      {"SELECT ID FROM BT WHERE G IN (1, V)", nullptr},
      {"SELECT ID FROM BT WHERE G <> 1", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = plan(c.sql);
    ASSERT_NE(root->root, nullptr);
    if (c.tree == nullptr) {
      EXPECT_EQ(root->root->tag, TAG_SEQ_SCAN);
      continue;
    }
    ASSERT_EQ(root->root->tag, TAG_BMP_IDX_SCAN);
    auto *scan = static_cast<BmpIdxScan *>(root->root);
    EXPECT_EQ(shape(scan->set_tree), c.tree);
    EXPECT_EQ(scan->table, t_);
    EXPECT_EQ(scan->index, nullptr) << "the scan names no single index";
    ASSERT_NE(scan->filter, nullptr) << "the whole condition stays the filter";
    EXPECT_DOUBLE_EQ(scan->est_cost, 3.0 * ISCAN_INI_COST + ISCAN_ONE_COST * 12000 / 200.0);
    EXPECT_DOUBLE_EQ(scan->est_rows, 10.0);
  }
}

// The leaves keep their index handles and the planned bounds of their
// conditions: values for an equality, a value and an open slot for a
// comparison.
TEST_F(PlanBmp, LeavesCarryTheirIndexesAndBounds) {
  SelectNode *root = plan("SELECT ID FROM BT WHERE G = 1 OR H < 2");
  ASSERT_EQ(root->root->tag, TAG_BMP_IDX_SCAN);
  auto *c = reinterpret_cast<BmpComb *>(static_cast<BmpIdxScan *>(root->root)->set_tree);
  ASSERT_EQ(c->subs, nullptr);
  EXPECT_EQ(c->op, '|');
  auto *g = reinterpret_cast<KeySet *>(c->left);
  auto *h = reinterpret_cast<KeySet *>(c->right);
  ASSERT_TRUE(is_key_set(g));
  ASSERT_TRUE(is_key_set(h));
  EXPECT_EQ(g->index, xg_);
  EXPECT_EQ(g->index_id, 902);
  EXPECT_EQ(h->index, xh_);
  EXPECT_FALSE(ikey_is_marker(ikey_slots(g->low)[0]));
  EXPECT_FALSE(ikey_is_marker(ikey_slots(g->high)[0]));
  EXPECT_EQ(ikey_slots(h->low)[0], ikey_open_below());
  EXPECT_FALSE(ikey_is_marker(ikey_slots(h->high)[0]));
}

// A bitmap index that is not ready offers nothing; with a table never
// counted (T = 0) the sequential scan is cheaper; a B-tree path costing
// less than the bitmap path wins.
TEST_F(PlanBmp, CostsAndReadinessDecide) {
  xh_->valid = 0;
  SelectNode *root = plan("SELECT ID FROM BT WHERE G = 1 AND H = 2");
  ASSERT_EQ(root->root->tag, TAG_BMP_IDX_SCAN);
  EXPECT_EQ(shape(static_cast<BmpIdxScan *>(root->root)->set_tree), "902:1");
  xh_->valid = IDX_VALID;

  t_->record_num = 0;
  EXPECT_EQ(plan("SELECT ID FROM BT WHERE G = 1 AND H = 2")->root->tag, TAG_SEQ_SCAN);
  t_->record_num = 12000;

  Index *xid = make_index(t_, 1);
  xid->index_name = const_cast<char *>("BT_ID");
  xid->index_id = 904;
  xid->fields[0].field_no = 0;
  xid->fields[0].type_id = t_->fields[0].type->type_id;
  xid->index_type = IDX_BTREE;
  set_index_key_types(xid);
  xid->valid = IDX_VALID;
  xid->is_unique = true;
  xid->parti_num = xid->subparti_num = 1;
  t_->indexes = lappend(t_->indexes, xid);
  EXPECT_EQ(plan("SELECT ID FROM BT WHERE ID = 5 AND G = 1")->root->tag, TAG_BTIDX_SCAN);
  t_->indexes = nullptr;
  free_index(xid);
}

// A bound read from another query's row (a correlated column) is no key:
// the scan evaluates its bounds without a row. With G = <outer column> AND
// H = 2 only the leaf on H is made; the equality stays a filter.
TEST_F(PlanBmp, ACorrelatedBoundIsNoKey) {
  Query *q = query("SELECT ID FROM BT WHERE G = V AND H = 2");
  Query *outer = query("SELECT ID FROM BT");
  auto *rel = static_cast<RTable *>(lfirst(q->from_list));
  ASSERT_EQ(q->where->tag, T_ExprAnd);
  auto *eq = reinterpret_cast<ExprOp *>(reinterpret_cast<ExprBool *>(q->where)->left);
  ASSERT_EQ(eq->right->tag, T_ExprAttr);
  reinterpret_cast<ExprAttr *>(eq->right)->query = outer;  // now a column of the enclosing query
  List *bmps = lappend(lappend(nullptr, xg_), xh_);
  Node *k = get_bmpscan_ikeys(rel, bmps, q->where);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->tag, static_cast<NodeTag>(T_BKey));
  EXPECT_EQ(reinterpret_cast<BKey *>(k)->index, xh_);
  EXPECT_EQ(get_bmpscan_ikeys(rel, bmps, reinterpret_cast<Expr *>(eq)), nullptr);
}

TEST_F(PlanBmp, ExplainNamesTheBitmapScanByTableId) {
  std::string text = explain_text(plan("SELECT ID FROM BT WHERE G = 1 AND H = 2"));
  EXPECT_EQ(text.rfind("1   BitmapScan", 0), 0u) << text;
  EXPECT_NE(text.find("(tab_id=1131)"), std::string::npos) << text;
}

}  // namespace plan_bmp_test
