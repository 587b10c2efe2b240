// Planning over an index-organised table: key conditions on its primary
// index give an IotIdxScan with the key ranges and the index-organised
// costs, everything else an IotSeqScan; EXPLAIN names both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/iotscan.h"
#include "plan_fixture.h"
#include "sql/explain.h"

namespace plan_iot_test {

using table_test::col;

class PlanIot : public plan_test::PlanTable {
 protected:
  void SetUp() override {
    if (!open_plan_table(1121, "IT", {col("K"), col("V")})) return;
    // Index-organised on K: the primary index holds the rows.
    x_ = one_col_index("IT_PK", 901, 0, IDX_BTREE);
    x_->is_primary = x_->is_unique = true;
    x_->tab_kind = TAB_IOT;
    t_->table_type = TAB_IOT;
    t_->primary = x_;
    t_->record_num = 100000;
  }
  void TearDown() override {
    t_->record_num = 0;
    t_->primary = nullptr;
    t_->table_type = TAB_HEAP;
    free_index(x_);
    close_plan_table();
  }

  Index *x_ = nullptr;
};

// Key conditions read key ranges of the primary index; other conditions,
// or none, read every let. The range scan costs IOTSC_INI_COST plus
// IOTSC_ONE_COST per row visited.
TEST_F(PlanIot, KeyConditionsGiveTheRangeScanOthersTheFullScan) {
  struct Case {
    const char *sql;
    int32_t tag;
    int ranges;  // IotIdxScan only
  };
  const Case cases[] = {
      {"SELECT K, V FROM IT WHERE K BETWEEN 10 AND 20", TAG_IOT_IDX_SCAN, 1},
      {"SELECT V FROM IT WHERE K = 7", TAG_IOT_IDX_SCAN, 1},
      {"SELECT V FROM IT WHERE K = 3 OR K = 9", TAG_IOT_IDX_SCAN, 2},
      {"SELECT V FROM IT WHERE K IN (3, 9, 4) AND V = 1", TAG_IOT_IDX_SCAN, 3},
      {"SELECT K FROM IT WHERE V = 3", TAG_IOT_SEQ_SCAN, 0},
      {"SELECT K FROM IT", TAG_IOT_SEQ_SCAN, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = plan(c.sql);
    ASSERT_NE(root->root, nullptr);
    ASSERT_EQ(root->root->tag, c.tag);
    auto *scan = static_cast<TabScan *>(root->root);
    EXPECT_EQ(scan->table, t_);
    EXPECT_EQ(scan->index, x_) << "the key index is kept with the table";
    if (c.tag == TAG_IOT_IDX_SCAN) {
      auto *idx = static_cast<IotIdxScan *>(scan);
      EXPECT_EQ(idx->nranges, c.ranges);
      ASSERT_NE(idx->lows, nullptr);
      EXPECT_EQ(idx->lows->num, 1) << "one slot per key column";
      EXPECT_GE(scan->est_cost, IOTSC_INI_COST);
      EXPECT_LT(scan->est_cost, 100000.0 * SSCAN_ONE_COST) << "cheaper than reading every row";
      EXPECT_EQ(std::fmod(scan->est_cost - IOTSC_INI_COST, IOTSC_ONE_COST), 0.0);
    }
  }
}

// A never counted table (T = 0) is read in full when the range path costs
// more than reading no rows; a read of one row by the whole key still
// descends the key index, since T may be a stale count.
TEST_F(PlanIot, AnEmptyTableIsReadInFull) {
  t_->record_num = 0;
  SelectNode *range = plan("SELECT V FROM IT WHERE K > 7");
  ASSERT_NE(range->root, nullptr);
  EXPECT_EQ(range->root->tag, TAG_IOT_SEQ_SCAN);
  SelectNode *point = plan("SELECT V FROM IT WHERE K = 7");
  ASSERT_NE(point->root, nullptr);
  EXPECT_EQ(point->root->tag, TAG_IOT_IDX_SCAN);
}

TEST_F(PlanIot, ExplainNamesTheScans) {
  std::string range = explain_text(plan("SELECT K, V FROM IT WHERE K BETWEEN 10 AND 20"));
  std::string full = explain_text(plan("SELECT K FROM IT WHERE V = 3"));
  EXPECT_EQ(range.rfind("1   IotIdxScan", 0), 0u) << range;
  EXPECT_NE(range.find("(table=IT)"), std::string::npos) << range;
  EXPECT_EQ(full.rfind("1   IotSeqScan", 0), 0u) << full;
}

}  // namespace plan_iot_test
