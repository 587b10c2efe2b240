// Store balancing: the plan's arithmetic over plain node figures (fair
// shares, the 5 % test, weights, per mille of empty nodes, receivers), the
// per-slot move decision and receiver choice, a move's failures on fake
// node tables, and the built-in's administrator check.
#include <cstring>
#include <vector>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore_migrate.h"
#include "storage/zone_iface.h"
#include "types/ttype.h"
#include "types/zpvar.h"
#include "gstore_test_fixture.h"
#include "store_copy_double.h"

namespace gstore_migrate_test {

std::vector<BalNode> four(int s1, int s2, int s3, int s4, int majors = 25) {
  return {{1, 1, s1, majors, false}, {2, 1, s2, majors, false}, {3, 1, s3, majors, false},
          {4, 1, s4, majors, false}};
}

TEST(BalancePlan, FiresOnlyBeyondFivePercentOfTheFairShare) {
  struct Case {
    std::vector<BalNode> nodes;
    bool fire;
    int fair;
  } cases[] = {
      {four(100, 100, 100, 110), true, 102},   // excess 8: 20 * 8 > 102
      {four(100, 100, 100, 104), false, 101},  // largest excess 3: 60 <= 101
      {four(100, 100, 100, 100), false, 100},
      {four(100, 100, 100, 100, 0), false, 100},  // no majors anywhere
  };
  for (const Case &c : cases) {
    BalPlan p = balance_plan(c.nodes, 1, 1, 7);
    EXPECT_EQ(p.fire, c.fire) << c.fair;
    EXPECT_EQ(p.fair_sto, c.fair);
  }
  BalPlan p = balance_plan(four(100, 100, 100, 110), 1, 1, 7);
  ASSERT_EQ(p.entries.size(), 5u);
  EXPECT_EQ(p.entries[4].ex_sto, 8);
  EXPECT_EQ(p.entries[4].pm_sto, 72);  // trunc(8 / 110 * 1000)
  EXPECT_EQ(p.entries[1].ex_sto, -2);
  EXPECT_EQ(p.entries[1].pm_sto, -20);
  EXPECT_EQ(p.receivers, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_GE(p.entries[4].acc_sto, 0);
  EXPECT_LT(p.entries[4].acc_sto, 1000);
  EXPECT_EQ(p.entries[1].acc_sto, 0);
}

TEST(BalancePlan, WeightsAndEmptyNodes) {
  // A node of weight 2 is meant to hold twice a weight-1 node's share.
  std::vector<BalNode> even = {{1, 1, 100, 50, false}, {2, 1, 100, 50, false}, {3, 2, 200, 100, false}};
  EXPECT_FALSE(balance_plan(even, 1, 1, 1).fire);
  std::vector<BalNode> flat = {{1, 1, 134, 67, false}, {2, 1, 133, 67, false}, {3, 2, 133, 66, false}};
  BalPlan p = balance_plan(flat, 1, 1, 1);
  EXPECT_TRUE(p.fire);
  EXPECT_EQ(p.fair_sto, 100);
  EXPECT_EQ(p.entries[3].ex_sto, -67);
  EXPECT_EQ(p.receivers, (std::vector<uint16_t>{3}));
  // A new node without stores or majors counts as per mille 0.
  std::vector<BalNode> fresh = {{1, 1, 100, 50, false}, {2, 1, 0, 0, false}};
  BalPlan f = balance_plan(fresh, 1, 1, 1);
  EXPECT_TRUE(f.fire);
  EXPECT_EQ(f.entries[2].pm_sto, 0);
  EXPECT_EQ(f.entries[2].pm_maj, 0);
  EXPECT_EQ(f.receivers, (std::vector<uint16_t>{2}));
  // No nodes, or only drained ones: no plan.
  EXPECT_FALSE(balance_plan({}, 1, 1, 1).fire);
  EXPECT_FALSE(balance_plan({{1, 1, 10, 5, true}}, 1, 1, 1).fire);
}

TEST(BalancePlan, DrainedNodeMovesEverySlotAndExcessScalesToTheGroupsHere) {
  std::vector<BalNode> nodes = {{1, 1, 100, 50, false}, {2, 1, 100, 50, false}, {3, 1, 40, 20, true}};
  BalPlan p = balance_plan(nodes, 1, 2, 3);
  ASSERT_TRUE(p.fire);
  EXPECT_EQ(p.fair_sto, 120);  // 240 stores over the weight 2 left
  EXPECT_EQ(p.entries[3].pm_sto, 1000);
  EXPECT_EQ(p.entries[3].ex_sto, 20);  // 40 scaled by 1 of 2 groups
  EXPECT_EQ(p.entries[1].ex_sto, -10);
  BalEntry e = p.entries[3];
  for (int i = 0; i < 5; i++) EXPECT_TRUE(bal_slot_moves(e, false));
}

TEST(BalancePlan, SlotMovesAndReceiverChoice) {
  BalEntry e{};
  e.pm_sto = 300;
  e.pm_maj = 500;
  e.acc_sto = 100;
  e.acc_maj = 600;
  EXPECT_TRUE(bal_slot_moves(e, true));  // majors reach 1100
  EXPECT_EQ(e.acc_maj, 100);
  EXPECT_EQ(e.acc_sto, 400);  // stores below 1000 keep their sum
  EXPECT_FALSE(bal_slot_moves(e, false));
  EXPECT_EQ(e.acc_sto, 700);
  EXPECT_TRUE(bal_slot_moves(e, false));
  EXPECT_EQ(e.acc_sto, 0);

  BalPlan p = balance_plan(four(120, 90, 95, 95, 25), 1, 1, 5);
  ASSERT_EQ(p.receivers, (std::vector<uint16_t>{2, 3, 4}));
  GStore r{};
  r.set_store_num(2);
  r.node_id[0] = 1;
  r.node_id[1] = 2;  // node 2 already holds a copy
  EXPECT_EQ(bal_pick_receiver(p, r, false), 3);
  EXPECT_EQ(bal_pick_receiver(p, r, false), 4);  // the cursor moved on
  EXPECT_EQ(bal_pick_receiver(p, r, false), 3);  // and cycles
  EXPECT_EQ(bal_pick_receiver(p, r, true), 0);   // no node lacks majors
  bal_moved(p, 1, 3, false);
  EXPECT_EQ(p.entries[3].ex_sto, -4);
  EXPECT_EQ(p.entries[1].ex_sto, 19);
}

// A move whose target or major node is down, or whose copy fails, changes
// nothing.
class MigrateGStoreTest : public GStoreNodes {
 protected:
  void SetUp() override {
    GStoreNodes::SetUp();
    store_copy_double::reset();
  }
  void TearDown() override {
    store_copy_double::reset();
    GStoreNodes::TearDown();
  }
};

TEST_F(MigrateGStoreTest, FailedPreconditionsAndCopiesChangeNothing) {
  GStore r{};
  r.gsto_no = 300;
  r.lsn = 4;
  r.set_store_num(2);
  r.node_id[0] = 1;
  r.store_no[0] = 11;
  r.set_store_sta(0, GSTO_STA_MAJOR);
  r.node_id[1] = 2;
  r.store_no[1] = 12;
  r.set_store_sta(1, GSTO_STA_COPY);
  GStore before = r;
  nodes_[2].state = NODE_DEAD;
  EXPECT_EQ(migrate_gstore(r, 1, 3), 1);  // target dead
  EXPECT_EQ(migrate_gstore(r, 1, 0), 1);  // no target
  EXPECT_TRUE(store_copy_double::script().calls.empty());
  store_copy_double::script().replicate_result = 0;  // the copy fails
  EXPECT_EQ(migrate_gstore(r, 1, 4), 1);
  ASSERT_EQ(store_copy_double::script().calls.size(), 1u);
  EXPECT_EQ(store_copy_double::script().calls[0].sto, 11u);  // copied from the major
  EXPECT_EQ(store_copy_double::script().calls[0].node, 4);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  nodes_[0].state = NODE_DEAD;  // the major's node is down
  EXPECT_EQ(migrate_gstore(r, 1, 4), 1);
  EXPECT_EQ(store_copy_double::script().calls.size(), 1u);
}

TEST_F(MigrateGStoreTest, OneNodeHasNothingToBalance) {
  clu_node_num = 1;
  EXPECT_NO_THROW(migrate_gstores());
  zone_enable = false;
  EXPECT_NO_THROW(migrate_gstores(nullptr, nullptr, 0, 0));
}

TEST_F(MigrateGStoreTest, BuiltInNeedsTheAdministrator) {
  Thd *t = curr_thd();
  int32_t saved = t->user_id;
  ZPVar args[2] = {};
  SysFuncArgs a{2, nullptr, args};
  t->user_id = 5;
  try {
    bldin_migrate_storage(&a, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_AUTH);
  }
  EXPECT_FALSE(b_migrating.load());
  // The administrator while a balancing task runs: nothing more is queued.
  t->user_id = 1;
  b_migrating = true;
  EXPECT_NO_THROW(bldin_migrate_storage(&a, nullptr));
  EXPECT_TRUE(b_migrating.load());
  b_migrating = false;
  t->user_id = saved;
}

}  // namespace gstore_migrate_test
