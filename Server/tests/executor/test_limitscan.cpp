// LIMIT and OFFSET over in-memory inputs: the window with the child's row
// count, LIMIT 0, a negative count (OFFSET only), the estimates, the shared
// workspace slice and the operations passed to the child.
#include <gtest/gtest.h>

#include "catalog/table.h"
#include "executor/cmpitem.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "executor/seqscan.h"
#include "op_env.h"
#include "zp_raised.h"

namespace limitscan_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemCell;
using ej_mock::MemRows;

class LimitScanTest : public op_env::OpEnv {
 protected:
  MemRows *ten() {
    Rows r;
    for (int k = 1; k <= 10; k++) r.push_back({k});
    return input(1, r);
  }
};

std::vector<Key> col0(const Rows &rows) {
  std::vector<Key> out;
  for (const auto &r : rows) out.push_back(r[0]);
  return out;
}

// (offset, limit) over rows 1 .. 10: the rows returned and the child's next
// calls when the window ends.
TEST_F(LimitScanTest, Window) {
  struct Case {
    int offset, limit;
    std::vector<Key> want;
    int child_nexts;
  } cases[] = {
      {2, 3, {3, 4, 5}, 6},                           // the child produced one row more
      {0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},   // exactly offset + limit rows
      {10, 5, {}, 11},                                // offset at the row count
      {20, 5, {}, 11},                                // offset beyond it
      {7, -1, {8, 9, 10}, 11},                        // no limit: the offset only
      {0, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},
      {0, 0, {}, 0},                                  // LIMIT 0
  };
  for (const Case &c : cases) {
    MemRows *in = ten();
    LimitScan *l = make<LimitScan>(in, c.offset, c.limit, uint16_t{4}, uint16_t{0});
    EXPECT_EQ(col0(drain(l)), c.want) << c.offset << " " << c.limit;
    EXPECT_EQ(in->nexts, c.child_nexts) << c.offset << " " << c.limit;
    if (c.limit == 0) {
      EXPECT_EQ(in->begins, 0) << "LIMIT 0 never begins the child";
    }
  }
}

// Estimates from the child's rows and cost.
TEST_F(LimitScanTest, Estimates) {
  struct Case {
    double rows, cost;
    int offset, limit;
    double want_cost, want_rows;
  } cases[] = {
      {100, 50, 5, 10, 7.5, 10}, {0, 50, 0, 10, 0, 0},   {12, 30, 20, 5, 30, 0},
      {12, 30, 4, 5, 22.5, 5},   {100, 50, 5, -1, 50, 95}, {7.9, 10, 0, 100, 7 / 7.9 * 10, 7},
  };
  for (const Case &c : cases) {
    MemRows *in = ten();
    in->est_rows = c.rows;
    in->est_cost = c.cost;
    LimitScan *l = make<LimitScan>(in, c.offset, c.limit, uint16_t{4}, uint16_t{0});
    EXPECT_DOUBLE_EQ(l->est_cost, c.want_cost) << c.rows << " " << c.offset << " " << c.limit;
    EXPECT_DOUBLE_EQ(l->est_rows, c.want_rows) << c.rows << " " << c.offset << " " << c.limit;
  }
}

// A table scan that answers isdel as told.
class DelScan : public TabScan {
 public:
  DelScan(Table *t, bool d) : TabScan(811, 64, t, nullptr, 0, nullptr, nullptr, false, false), del(d) {}
  bool isdel(char *) override { return del; }
  bool del;
};

// The operator reserves nothing and reads the child's slice; it answers as
// its child for is_tab_scan and isdel, also stacked; mark, marked, label
// and rewind go to the child.
TEST_F(LimitScanTest, SharesTheChildsSliceAndOperations) {
  MemRows *in = ten();
  int32_t len = ws_counter();
  LimitScan *l = make<LimitScan>(in, 1, 2, uint16_t{4}, uint16_t{0});
  EXPECT_EQ(ws_counter(), len);
  EXPECT_EQ(l->ws_off, in->ws_off);
  EXPECT_EQ(l->target_num, in->target_num);
  EXPECT_FALSE(l->is_tab_scan());
  EXPECT_FALSE(l->isdel(nullptr));

  auto *t = static_cast<Table *>(mc_alloc0(mc(), sizeof(Table)));
  for (bool d : {false, true}) {
    DelScan *ts = make<DelScan>(t, d);
    LimitScan *one = make<LimitScan>(ts, 0, 5, uint16_t{1}, uint16_t{0});
    LimitScan *two = make<LimitScan>(one, 0, 5, uint16_t{2}, uint16_t{0});
    EXPECT_TRUE(two->is_tab_scan());
    EXPECT_EQ(two->isdel(nullptr), d);
  }

  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
  cmp_item_set(item, 0, 1, sys_dtypes[TID_I8], false);
  MemRows *src = ten();
  OrderBy *o = make<OrderBy>(mc(), src, 1, cols(src, 1), item, 0, false, false, true, uint16_t{2}, uint16_t{0});
  LimitScan *lo = make<LimitScan>(o, 1, 5, uint16_t{3}, uint16_t{0});
  char *ws = workspace();
  lo->init(ws);
  ASSERT_TRUE(lo->begin(ws));
  ASSERT_TRUE(lo->next(ws));
  EXPECT_EQ(values_of(lo, ws), (std::vector<Key>{2}));
  lo->label(ws);
  lo->mark(ws);
  EXPECT_TRUE(lo->marked(ws));
  ASSERT_TRUE(lo->next(ws));
  EXPECT_FALSE(lo->marked(ws));
  lo->rewind(ws);
  EXPECT_TRUE(o->marked(ws));
  EXPECT_EQ(values_of(lo, ws), (std::vector<Key>{2}));
  lo->stop(ws);
  lo->clean(ws);
}

// Abort request 101 during next: the operator has no state of its own, so
// the child's check stops the child (the sort below is emptied) and raises
// error 1 at level 4 through the LIMIT's next.
TEST_F(LimitScanTest, AbortDuringNext) {
  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
  cmp_item_set(item, 0, 1, sys_dtypes[TID_I8], false);
  MemRows *src = ten();
  OrderBy *o = make<OrderBy>(mc(), src, 1, cols(src, 1), item, 0, false, false, true, uint16_t{2}, uint16_t{0});
  LimitScan *l = make<LimitScan>(o, 1, 5, uint16_t{3}, uint16_t{0});
  char *ws = workspace();
  l->init(ws);
  ASSERT_TRUE(l->begin(ws));
  ASSERT_TRUE(l->next(ws));
  curr_thd()->abort_code = 101;
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { l->next(ws); }, &level), ERR_ABORT);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(reinterpret_cast<OrderBy::State *>(ws + o->ws_off)->sorted, 0) << "the sort was stopped";
  l->clean(ws);
}

}  // namespace limitscan_test
