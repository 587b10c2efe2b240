// The storage-zone table against its SYS_STO_ZONES rows where a statement
// on a single server cannot reach: the table put back by a rollback, node
// lists of a cluster with more than one storage node (disabling, dropping
// and giving nodes back to the free zone), the free zone kept non-empty at
// zone level 2, and the node-list text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/sto_zone.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "test_table_fixture.h"

namespace sto_zone_test {

using cscan_test::error_of;
using table_test::TableEnv;

std::vector<int> nodes_of(const StorageZone *z) {
  std::vector<int> v;
  if (z != nullptr)
    for (int i = 0; i < z->node_num; i++) v.push_back(z->nodes[i].node);
  return v;
}

// Nodes 1 to 3 alive; 1 and 2 carry the storage role, 3 does not. Zones on,
// zone level 1 unless a case sets it.
class StoZone : public TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 3; i++) {
      nodes_[i] = CluNode{};
      nodes_[i].node_id = i + 1;
      nodes_[i].flags = i < 2 ? NODE_ROLE_S : NODE_ROLE_W;
      nodes_[i].state = NODE_ALIVE;
    }
    nodes_[0].flags |= NODE_ROLE_M;
    clu_nodes = nodes_;
    clu_node_num = 3;
    max_node_num = 3;
    stosrvs = sto_;
    stosrv_num = 2;
    zone_enable = true;
    zone_level = 1;
    TransCtl *tx = begin();
    init_sto_zone();
    commit(tx);
  }
  void TearDown() override {
    zone_tab_free_all();
    zone_enable = false;
    zone_level = 2;
    clu_setup_single_node(1, 0);
    TableEnv::TearDown();
  }
  // A committed CREATE of zone name with the node text.
  void create(const char *name, const char *text) {
    TransCtl *tx = begin();
    StorageZone *z = zone_rec_new(ZONE_FIRST_USER + count_++, name, nullptr, 0);
    format_sto_str_to_list(z, text);
    do_sto_create_zone(z, "c");
    commit(tx);
  }
  int raised_in_tx(const std::function<void()> &f) {
    TransCtl *tx = begin();
    const int n = error_of(f).number;
    rollback(tx);
    return n;
  }
  CluNode nodes_[3];
  uint16_t sto_[2] = {1, 2};
  int count_ = 0;
};

TEST_F(StoZone, FreeZoneHoldsEveryStorageNodeAndRollbackRestoresTheTable) {
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1, 2}));
  EXPECT_EQ(sto_zones_num, 0);  // zone level 1: the free zone is not counted

  TransCtl *tx = begin();
  StorageZone *z = zone_rec_new(16, "ZA", nullptr, 0);
  format_sto_str_to_list(z, "2");
  do_sto_create_zone(z, nullptr);
  EXPECT_EQ(nodes_of(get_sto_zone("ZA")), (std::vector<int>{2}));
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1}));
  EXPECT_EQ(sto_zones_num, 1);
  rollback(tx);

  EXPECT_EQ(get_sto_zone(16), nullptr);
  EXPECT_EQ(get_sto_zone("ZA"), nullptr);
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1, 2}));
  EXPECT_EQ(sto_zones_num, 0);
  tx = begin();
  EXPECT_FALSE(find_sto_zone_row("ZA", nullptr, nullptr));
  // The reload reads what the rows say: the free zone still has both nodes.
  init_sto_zone();
  commit(tx);
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1, 2}));
}

TEST_F(StoZone, CommittedZoneIsReloadedFromItsRows) {
  create("ZA", "2");
  TransCtl *tx = begin();
  sto_zone_rename("ZA", "ZB");
  sto_zone_alter_comment("ZB", "kept");
  commit(tx);
  zone_tab_free_all();
  tx = begin();
  init_sto_zone();
  commit(tx);
  const StorageZone *z = get_sto_zone("ZB");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->zone_no, 16);
  EXPECT_EQ(nodes_of(z), (std::vector<int>{2}));
  EXPECT_FALSE(z->is_sys);
  EXPECT_EQ(get_sto_zone("ZA"), nullptr);
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1}));
  EXPECT_EQ(sto_zones_num, 1);
}

TEST_F(StoZone, NewNodeChecks) {
  create("ZA", "2");
  struct Case {
    int node;
    int error;
  } cases[] = {
      {0, 1347}, {4, 1347},  // outside 1 to MAX_NODES (3)
      {3, 1351},             // no storage role
      {2, 1353},             // in a user zone already
  };
  for (const Case &c : cases) EXPECT_EQ(error_of([&] { sto_zone_check_new_node(c.node); }).number, c.error) << c.node;
  EXPECT_EQ(error_of([] { sto_zone_check_new_node(1); }).number, 0);
}

TEST_F(StoZone, ZoneLevelTwoKeepsANodeInTheFreeZone) {
  zone_level = 2;
  EXPECT_EQ(raised_in_tx([] {
              StorageZone *z = zone_rec_new(16, "ZA", nullptr, 0);
              format_sto_str_to_list(z, "1,2");
              do_sto_create_zone(z, nullptr);
            }),
            1349);
  EXPECT_EQ(get_sto_zone(16), nullptr);
  create("ZA", "2");
  EXPECT_EQ(sto_zones_num, 2);  // the free zone counts at level 2
  EXPECT_EQ(raised_in_tx([] { sto_zone_add_node("ZA", 1); }), 1349);
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1}));
}

// A node leaves a zone only disabled, never the last one, and goes back to
// the free zone enabled; the node record's zone flag follows.
TEST_F(StoZone, DisableDropAndAddNode) {
  create("ZA", "1,2");
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{}));
  EXPECT_EQ(raised_in_tx([] { sto_zone_drop_node("ZA", 2, false); }), 1360);
  EXPECT_EQ(raised_in_tx([] { sto_zone_drop_node("ZA", 3, false); }), 1357);
  EXPECT_EQ(raised_in_tx([] { sto_zone_disable_node("ZA", 3, false); }), 1357);
  EXPECT_EQ(raised_in_tx([] { sto_zone_drop_node("NOSUCH", 2, false); }), 1352);

  TransCtl *tx = begin();
  sto_zone_disable_node("ZA", 2, false);
  commit(tx);
  EXPECT_EQ(clu_node(2)->zone_flags & 0x04, 0x04);
  EXPECT_EQ(raised_in_tx([] { sto_zone_disable_node("ZA", 1, false); }), 1349);  // the last usable node

  tx = begin();
  sto_zone_drop_node("ZA", 2, false);
  commit(tx);
  EXPECT_EQ(nodes_of(get_sto_zone("ZA")), (std::vector<int>{1}));
  const StorageZone *f = get_sto_zone(kFreeZoneNo);
  EXPECT_EQ(nodes_of(f), (std::vector<int>{2}));
  EXPECT_EQ(f->nodes[0].disabled, 0);
  EXPECT_EQ(clu_node(2)->zone_flags & 0x04, 0);
  EXPECT_EQ(raised_in_tx([] { sto_zone_drop_node("ZA", 1, false); }), 1349);  // the last node

  tx = begin();
  sto_zone_add_node("ZA", 2);
  commit(tx);
  EXPECT_EQ(nodes_of(get_sto_zone("ZA")), (std::vector<int>{1, 2}));
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{}));

  // Dropping the zone gives both nodes back.
  tx = begin();
  sto_zone_remove(16);
  commit(tx);
  EXPECT_EQ(get_sto_zone("ZA"), nullptr);
  EXPECT_EQ(nodes_of(get_sto_zone(kFreeZoneNo)), (std::vector<int>{1, 2}));
}

TEST_F(StoZone, NodeListText) {
  struct Case {
    const char *text;
    std::vector<int> nodes;
  } cases[] = {
      {"1,2,3", {1, 2, 3}},
      {" (4) , 5x", {4, 5}},
      {"1,,2", {1, 2}},
      {"7a7", {65535}},   // not a number: out of range for the check
      {"99999", {65535}},
      {"65536", {65535}},  // no wrap into a small node number
  };
  for (const Case &c : cases) {
    StorageZone *z = zone_rec_new(16, "Z", nullptr, 0);
    format_sto_str_to_list(z, c.text);
    EXPECT_EQ(nodes_of(z), c.nodes) << c.text;
    zone_rec_free(z);
  }
  StorageZone *z = zone_rec_new(16, "Z", nullptr, 0);
  EXPECT_EQ(error_of([&] { format_sto_str_to_list(z, " , "); }).number, 1349);
  EXPECT_EQ(error_of([&] { format_sto_str_to_list(z, nullptr); }).number, 1349);
  zone_rec_free(z);
  StorageZone *f = zone_rec_new(kFreeZoneNo, "F", nullptr, 0);
  EXPECT_EQ(error_of([&] { format_sto_str_to_list(f, ""); }).number, 0);  // the free zone may be empty
  zone_rec_free(f);
}

}  // namespace sto_zone_test
