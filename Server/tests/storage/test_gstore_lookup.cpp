// Gstore lookups on a node: chain walks from the cache, the major copy and
// its retries while the major's node is down, the choice of the copy to
// read, the store-use question, and fetches from a master on another node
// (which fail with "node failed" until the cluster's calls exist).
#include <array>
#include <initializer_list>
#include <thread>
#include <unistd.h>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/rowpos.h"
#include "gstore_test_fixture.h"

namespace gstore_lookup_test {

class GStoreLookupTest : public GStoreNodes {
 protected:
  void SetUp() override {
    GStoreNodes::SetUp();
    saved_retry_ = major_retry_num;
  }
  void TearDown() override {
    major_retry_num = saved_retry_;
    GStoreNodes::TearDown();
  }
  // A cached record n of a chain, with copies given as (node, store, state).
  static GStore put(uint32_t n, uint32_t head_tail, uint32_t next, bool head,
                    std::initializer_list<std::array<uint32_t, 3>> copies, uint64_t lsn = 1) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = head_tail;
    r.next_no = next;
    r.obj_key = 0x100000042ULL;
    r.set_is_head(head);
    r.set_split_num(5);
    set_gstore_copies(r, copies);
    r.lsn = lsn;
    cache_set_gstore(r);
    return r;
  }
  int saved_retry_ = 20;
};

TEST_F(GStoreLookupTest, ChainWalksOnTheMaster) {
  put(201, 203, 202, true, {{1, 10, 1}});
  put(202, 201, 203, false, {{1, 11, 1}});
  put(203, 201, 0, false, {{1, 12, 1}});
  GStore out{};
  EXPECT_EQ(get_head_gstore(201, &out), 201u);  // a head is its own head
  EXPECT_EQ(out.gsto_no, 201u);
  EXPECT_EQ(get_head_gstore(203, &out), 201u);
  EXPECT_EQ(get_tail_gstore(202, &out), 203u);
  EXPECT_EQ(out.gsto_no, 203u);
  EXPECT_EQ(get_tail_gstore(201, nullptr), 203u);
  EXPECT_EQ(get_next_gstore(201, &out), 202u);
  EXPECT_EQ(out.store_no[0], 11u);
  EXPECT_EQ(get_next_gstore(203, &out), 0u);
  EXPECT_EQ(get_next_gstore(0, nullptr), 0u);
  EXPECT_EQ(get_head_gstore(0, nullptr), 0u);
  EXPECT_EQ(get_tail_gstore(0, nullptr), 0u);
  // Unknown numbers: not found, a zero record, nothing cached.
  GStore z;
  z.gsto_no = 7;
  EXPECT_FALSE(get_gstore(204, z));
  EXPECT_EQ(z.gsto_no, 0u);
  EXPECT_FALSE(get_gstore(70000000, z));
  EXPECT_EQ(z.lsn, 0u);
  EXPECT_FALSE(cache_get_gstore(204, z));
  // A free record in the cache is not found either, and not handed out.
  GStore fr{};
  fr.gsto_no = 205;
  fr.next_no = 206;
  cache_set_gstore(fr);
  EXPECT_FALSE(get_gstore(205, z));
  EXPECT_EQ(z.gsto_no, 0u);
  EXPECT_EQ(z.next_no, 0u);
}

TEST_F(GStoreLookupTest, MajorInfoTakesTheFirstMajorOnALiveNode) {
  put(201, 201, 0, true, {{2, 20, 2}, {3, 30, 1}, {4, 40, 1}});
  uint16_t node = 0;
  uint32_t store = 0, split = 0;
  get_major_info(201, node, store, split);
  EXPECT_EQ(node, 3);
  EXPECT_EQ(store, 30u);
  EXPECT_EQ(split, 5u);
}

TEST_F(GStoreLookupTest, MajorInfoRetriesUntilAnotherCopyIsPromoted) {
  major_retry_num = 40;
  put(201, 201, 0, true, {{2, 20, 1}, {3, 30, 2}});
  nodes_[1].state = NODE_DEAD;
  std::thread promote([] {
    usleep(150000);
    put(201, 201, 0, true, {{2, 20, 3}, {3, 30, 1}}, 2);
  });
  uint16_t node = 0;
  uint32_t store = 0, split = 0;
  int err = raised([&] { get_major_info(201, node, store, split); });
  promote.join();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(node, 3);
  EXPECT_EQ(store, 30u);
}

TEST_F(GStoreLookupTest, MajorInfoGivesUpWith847) {
  major_retry_num = 2;
  put(201, 201, 0, true, {{2, 20, 1}, {3, 30, 2}});
  nodes_[1].state = NODE_DEAD;
  put(202, 202, 0, true, {{3, 30, 2}});  // no major at all
  uint16_t node;
  uint32_t store, split;
  EXPECT_EQ(raised([&] { get_major_info(201, node, store, split); }), ERR_GSTO_SWITCHING);
  EXPECT_EQ(raised([&] { get_major_info(202, node, store, split); }), ERR_GSTO_SWITCHING);
}

TEST_F(GStoreLookupTest, ReadCopyChoice) {
  struct Case {
    const char *what;
    uint32_t dup;
    std::array<uint32_t, 3> c0, c1, c2;
    int want_node;  // 0: error 847
    uint32_t want_store;
  } cases[] = {
      {"remote major", 0, {2, 20, 1}, {3, 30, 2}, {4, 40, 2}, 2, 20},
      {"local copy beats remote major", 0, {2, 20, 1}, {3, 30, 2}, {1, 10, 2}, 1, 10},
      {"local major", 0, {1, 10, 1}, {2, 20, 2}, {0, 0, 0}, 1, 10},
      {"local invalid copy is not read", 0, {1, 10, 3}, {2, 20, 1}, {0, 0, 0}, 2, 20},
      {"local duplicate first", 77, {2, 20, 1}, {1, 10, 2}, {0, 0, 0}, 1, 77},
      {"major on a dead node", 0, {4, 40, 1}, {2, 20, 2}, {0, 0, 0}, 0, 0},
      {"no major", 0, {2, 20, 2}, {3, 30, 3}, {0, 0, 0}, 0, 0},
  };
  nodes_[3].state = NODE_DEAD;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cache_clear_gstore(201);
    if (c.c2[0] != 0)
      put(201, 201, 0, true, {c.c0, c.c1, c.c2});
    else
      put(201, 201, 0, true, {c.c0, c.c1});
    cache_get_gstore(201u)->dup_sto_no = c.dup;
    uint16_t node = 0;
    uint32_t store = 0;
    int err = raised([&] { get_copy_info2(201, node, store, 0); });
    if (c.want_node == 0) {
      EXPECT_EQ(err, ERR_GSTO_SWITCHING);
      continue;
    }
    EXPECT_EQ(err, 0);
    EXPECT_EQ(node, c.want_node);
    EXPECT_EQ(store, c.want_store);
  }
}

TEST_F(GStoreLookupTest, StoreUseIsAskedOfTheRecordsCopies) {
  put(201, 201, 0, true, {{1, 10, 1}, {2, 20, 3}});
  GStore r = *cache_get_gstore(201u);
  r.node_id[2] = 3;  // beyond store_num: not a copy
  r.store_no[2] = 30;
  cache_set_gstore(r);
  EXPECT_TRUE(check_store_used(201, 1, 10));
  EXPECT_TRUE(check_store_used(201, 2, 20));
  EXPECT_FALSE(check_store_used(201, 2, 10));
  EXPECT_FALSE(check_store_used(201, 3, 30));
  EXPECT_FALSE(check_store_used(202, 1, 10));
}

TEST_F(GStoreLookupTest, OtherNodesAnswerFromTheCacheAndAskTheMasterElse) {
  my_node_id = 2;  // the master is node 1
  put(201, 201, 0, true, {{1, 10, 1}});
  GStore out;
  EXPECT_TRUE(get_gstore(201, out));
  EXPECT_EQ(out.store_no[0], 10u);
  // The calls to another node are not built: "node failed" while the
  // acting master stays the same.
  EXPECT_EQ(raised([&] { get_gstore(202, out); }), ERR_NODE_FAILED);
  EXPECT_EQ(raised([&] { reget_gstore(201, out); }), ERR_NODE_FAILED);
  EXPECT_EQ(raised([&] { check_store_used(201, 1, 10); }), ERR_NODE_FAILED);
  EXPECT_EQ(raised([&] { load_gstores(201); }), ERR_NODE_FAILED);
  // On the master, reloading a chain fetches nothing.
  my_node_id = 1;
  EXPECT_EQ(raised([&] { load_gstores(201); }), 0);
  EXPECT_EQ(raised([&] { renew_gstore(201); }), 0);
}

}  // namespace gstore_lookup_test

namespace gstore_lookup_test {

// The major copies of a chain, in chain order, then sorted by node and
// store; a table's list waits for the table definitions.
TEST_F(GStoreLookupTest, ChainMajorsAsTablets) {
  put(201, 203, 202, true, {{2, 30, 2}, {3, 31, 1}});
  put(202, 201, 203, false, {{1, 12, 1}});
  put(203, 201, 0, false, {{3, 7, 1}});
  XVector<Tablet> tabs;
  collect_chain_stores(201, tabs);
  ASSERT_EQ(tabs.count, 3);
  EXPECT_EQ(tabs[0].node, 3);
  EXPECT_EQ(tabs[0].store, 31u);
  sort_tablet_tab(tabs);
  std::array<std::pair<int, uint32_t>, 3> want{{{1, 12}, {3, 7}, {3, 31}}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(tabs[i].node, want[static_cast<size_t>(i)].first);
    EXPECT_EQ(tabs[i].store, want[static_cast<size_t>(i)].second);
  }
}

}  // namespace gstore_lookup_test
