// Copy repair of one gstore record on fake node tables, with a recording
// double for the store LSNs, the node choice and the copy of the major
// store; and one maintenance pass on a single node, which serves the
// duplicate requests but runs no repair.
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_maint.h"
#include "gstore_test_fixture.h"
#include "store_copy_double.h"

namespace gstore_repair_test {

// Records every call; LSNs by slot node, a fixed node choice, copies that
// give new store numbers from 500 on (or fail, or raise).
class RecOps : public RepairOps {
 public:
  struct Copy {
    int major_node;
    uint32_t major_sto;
    int target;
    uint32_t target_sto;
  };
  std::vector<int> lsn_asked;  // nodes asked
  std::vector<Copy> copies;
  uint64_t lsn_of[8] = {};
  int alloc = 0;
  int allocs = 0;
  bool fail = false;
  int raise = 0;
  int64_t regs = 0;

  uint64_t store_lsn(int node, uint32_t) override {
    lsn_asked.push_back(node);
    return lsn_of[node];
  }
  int alloc_node(const GStore &) override {
    allocs++;
    return alloc;
  }
  int64_t reg_modify(const GStore &) override { return ++regs; }
  uint32_t copy_store(int mn, uint32_t ms, int target, uint32_t tsto, bool &copied) override {
    copies.push_back({mn, ms, target, tsto});
    if (raise) zp_raise(3, raise);
    copied = !fail;
    return fail ? 0 : 500 + static_cast<uint32_t>(copies.size()) - 1;
  }
};

GStore rec(std::initializer_list<std::array<uint32_t, 3>> copies) {
  GStore r{};
  r.gsto_no = 300;
  r.obj_key = 0x100000042ULL;
  r.lsn = 10;
  set_gstore_copies(r, copies);
  return r;
}

class GStoreRepairTest : public GStoreNodes {
 protected:
  void SetUp() override {
    GStoreNodes::SetUp();
    saved_safe_ = safely_copy_num;
    saved_stosrvs_ = stosrvs;
    saved_stonum_ = stosrv_num;
    stosrvs = sto_;
    stosrv_num = 4;
  }
  void TearDown() override {
    safely_copy_num = saved_safe_;
    stosrvs = saved_stosrvs_;
    stosrv_num = saved_stonum_;
    GStoreNodes::TearDown();
  }
  void kill(int node) { nodes_[node - 1].state = NODE_DEAD; }
  uint16_t sto_[4] = {1, 2, 3, 4};
  int saved_safe_ = 2;
  uint16_t *saved_stosrvs_ = nullptr;
  int saved_stonum_ = 0;
};

TEST_F(GStoreRepairTest, InvalidSlotOnALiveNodeIsRefilledFromTheMajor) {
  GStore w = rec({{1, 11, 1}, {2, 12, 2}, {3, 13, 3}});
  RecOps ops;
  RepairOutcome o = repair_gstore_rec(w, ops);
  ASSERT_EQ(ops.copies.size(), 1u);
  EXPECT_EQ(ops.copies[0].major_node, 1);
  EXPECT_EQ(ops.copies[0].major_sto, 11u);
  EXPECT_EQ(ops.copies[0].target, 3);
  EXPECT_EQ(ops.copies[0].target_sto, 13u);  // its own store is refilled
  EXPECT_TRUE(o.changed);
  EXPECT_TRUE(o.copied);
  EXPECT_EQ(o.op, 1);
  EXPECT_EQ(w.store_sta(2), GSTO_STA_COPY);
  EXPECT_EQ(w.store_no[2], 500u);
  EXPECT_EQ(w.lsn, 11u);
  EXPECT_EQ(ops.allocs, 0);
  EXPECT_TRUE(ops.lsn_asked.empty());  // a major exists: no LSNs asked
}

TEST_F(GStoreRepairTest, RepairingSlotZeroMakesItTheMajorAgain) {
  GStore w = rec({{0, 0, 3}, {2, 12, 1}});
  RecOps ops;
  ops.alloc = 4;
  repair_gstore_rec(w, ops);
  ASSERT_EQ(ops.copies.size(), 1u);
  EXPECT_EQ(ops.copies[0].target, 4);
  EXPECT_EQ(ops.copies[0].target_sto, 0u);  // a new store on the chosen node
  EXPECT_EQ(w.node_id[0], 4);
  EXPECT_EQ(w.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(w.store_sta(1), GSTO_STA_COPY);
}

// A failed copy leaves the slot but still changes the record (raised lsn);
// a slot without a node and no target found is skipped without a change.
TEST_F(GStoreRepairTest, FailuresAndSkippedSlots) {
  struct Case {
    const char *name;
    bool fail;
    int raise;
    int alloc;
    bool changed;
    int copies;
  } cases[] = {
      {"copy fails", true, 0, 3, true, 1},
      {"copy raises node failed", false, ERR_NODE_FAILED, 3, true, 1},
      {"no target node", false, 0, 0, false, 0},
  };
  for (const Case &c : cases) {
    GStore w = rec({{1, 11, 1}, {0, 0, 3}});
    RecOps ops;
    ops.fail = c.fail;
    ops.raise = c.raise;
    ops.alloc = c.alloc;
    RepairOutcome o = repair_gstore_rec(w, ops);
    EXPECT_EQ(o.changed, c.changed) << c.name;
    EXPECT_FALSE(o.copied) << c.name;
    EXPECT_EQ(static_cast<int>(ops.copies.size()), c.copies) << c.name;
    EXPECT_EQ(w.node_id[1], 0) << c.name;
    EXPECT_EQ(w.store_sta(1), GSTO_STA_INVALID) << c.name;
    EXPECT_EQ(w.lsn, c.changed ? 11u : 10u) << c.name;
  }
}

// Without a major the copy with the highest store LSN becomes major (the
// earlier slot on ties); lower ones turn invalid and are repaired from it.
TEST_F(GStoreRepairTest, HighestLsnBecomesMajorBeforeTheRepair) {
  GStore w = rec({{1, 11, 2}, {2, 12, 2}, {3, 13, 3}});
  RecOps ops;
  ops.lsn_of[1] = 5;
  ops.lsn_of[2] = 7;
  repair_gstore_rec(w, ops);
  EXPECT_EQ(ops.lsn_asked, (std::vector<int>{1, 2}));
  // Slot 0 (lower LSN) and slot 2 are refilled from slot 1's store; slot 0
  // then takes the major role back.
  ASSERT_EQ(ops.copies.size(), 2u);
  EXPECT_EQ(ops.copies[0].major_node, 2);
  EXPECT_EQ(ops.copies[0].target, 1);
  EXPECT_EQ(ops.copies[1].major_node, 1);  // the new major of slot 0
  EXPECT_EQ(ops.copies[1].target, 3);
  EXPECT_EQ(w.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(w.store_sta(1), GSTO_STA_COPY);
  EXPECT_EQ(w.store_sta(2), GSTO_STA_COPY);

  // Equal LSNs: the earlier slot is the major, nothing to repair besides.
  GStore e = rec({{1, 11, 2}, {2, 12, 2}, {0, 0, 3}});
  RecOps eq;
  eq.lsn_of[1] = eq.lsn_of[2] = 9;
  eq.alloc = 4;
  repair_gstore_rec(e, eq);
  EXPECT_EQ(e.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(e.store_sta(1), GSTO_STA_COPY);
  ASSERT_EQ(eq.copies.size(), 1u);
  EXPECT_EQ(eq.copies[0].target, 4);

  // Every slot invalid: the record is left as it is.
  GStore a = rec({{1, 11, 3}, {2, 12, 3}});
  GStore before = a;
  RecOps none;
  RepairOutcome o = repair_gstore_rec(a, none);
  EXPECT_FALSE(o.changed);
  EXPECT_TRUE(none.copies.empty());
  EXPECT_EQ(a.copies, before.copies);
}

// A copy on a dead node waits for its node while enough copies remain; with
// safely_copy_num 3 and three live storage nodes it is given up and placed
// elsewhere.
TEST_F(GStoreRepairTest, CopyOnADeadNodeIsGivenUpOnlyBelowTheSafeCount) {
  struct Case {
    int safe;
    int dead;  // nodes dead besides node 3
    bool moved;
  } cases[] = {{2, 0, false}, {3, 0, true}, {3, 4, false}};
  for (const Case &c : cases) {
    for (auto &n : nodes_) n.state = NODE_ALIVE;
    kill(3);
    if (c.dead) kill(c.dead);
    safely_copy_num = c.safe;
    GStore w = rec({{1, 11, 1}, {2, 12, 2}, {3, 13, 3}});
    RecOps ops;
    ops.alloc = 4;
    RepairOutcome o = repair_gstore_rec(w, ops);
    SCOPED_TRACE(testing::Message() << "safe " << c.safe << " dead " << c.dead);
    EXPECT_EQ(o.changed, c.moved);
    if (c.moved) {
      ASSERT_EQ(ops.copies.size(), 1u);
      EXPECT_EQ(ops.copies[0].target, 4);
      EXPECT_EQ(w.node_id[2], 4);
      EXPECT_EQ(w.store_sta(2), GSTO_STA_COPY);
    } else {
      EXPECT_TRUE(ops.copies.empty());
      EXPECT_EQ(w.node_id[2], 3);
      EXPECT_EQ(w.store_sta(2), GSTO_STA_INVALID);
    }
  }
}

// A single node: the repair does not run, the duplicate requests are still
// served by the pass.
class StoreMaintPassTest : public GStoreSpaces {};

TEST_F(StoreMaintPassTest, SingleNodeServesDuplicatesWithoutRepair) {
  store_copy_double::reset();
  gstore_dup_queue_clear();
  int saved_stage = my_proc_stage;
  my_proc_stage = 3;
  EXPECT_FALSE(store_repair_due());
  GStore r = rec({{1, 11, 1}, {1, 12, 3}});
  r.gsto_no = 301;
  cache_set_gstore(r);
  build_gstore_dup(301);
  EXPECT_TRUE(store_maint_pass());
  my_proc_stage = saved_stage;
  EXPECT_EQ(gstore_dup_queue_len(), 0);
  int builds = 0, replicas = 0;
  for (auto &c : store_copy_double::script().calls) {
    if (c.op == "build_dup") builds++;
    if (c.op == "replicate") replicas++;
  }
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(replicas, 0);
  store_copy_double::reset();
}

}  // namespace gstore_repair_test
