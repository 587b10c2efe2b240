// Read duplicates: the request queue served by the maintenance thread, the
// master's build and removal with its mask, the holder's drop, the
// drop_dup items, the drop of every duplicate before a chain is dropped or
// truncated, the reader's request in mode 3, a node death, and the
// stream-sync task's counting. Store copies go to a recording double.
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "frame/node_id.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_maint.h"
#include "storage/gstore_mount.h"
#include "storage/gstore_ops.h"
#include "storage/rbc_iface.h"
#include "storage/store_copy_iface.h"
#include "gstore_test_fixture.h"
#include "store_copy_double.h"

namespace gstore_dup_test {

namespace dbl = store_copy_double;

// A cached record n with copies given as (node, store, state).
GStore put(uint32_t n, std::initializer_list<std::array<uint32_t, 3>> copies, uint64_t mask = 0) {
  GStore r{};
  r.gsto_no = n;
  r.head_tail_no = n;
  r.obj_key = 0x100000042ULL;
  r.set_is_head(true);
  set_gstore_copies(r, copies);
  r.dup_mask = mask;
  r.lsn = 1;
  cache_set_gstore(r);
  return r;
}

GStore cached(uint32_t n) {
  GStore r{};
  cache_get_gstore(n, r);
  return r;
}

int count_calls(const char *op) {
  int k = 0;
  for (auto &c : dbl::script().calls)
    if (c.op == op) k++;
  return k;
}

// The system spaces with the lock manager (the master-side operations take
// the group and chain locks) over a table of four live storage nodes.
class GStoreDupTest : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    dbl::reset();
    gstore_dup_queue_clear();
    table_.install(NODE_ROLE_S, NODE_ROLE_M);
  }
  void TearDown() override {
    table_.restore();
    gstore_dup_queue_clear();
    dbl::reset();
    GStoreSpaces::TearDown();
  }
  FakeNodeTable<4> table_;
  CluNode (&nodes_)[4] = table_.nodes;
};

TEST_F(GStoreDupTest, QueuedRequestsBuildOnceAndSetTheBit) {
  put(300, {{1, 5, 1}, {2, 6, 2}});
  build_gstore_dup(300);
  build_gstore_dup(300);  // served once per entry; the second finds the bit set
  process_gstore_dup();
  EXPECT_EQ(gstore_dup_queue_len(), 0);
  ASSERT_EQ(count_calls("build_dup"), 1);
  EXPECT_EQ(dbl::script().calls[0].sto, 5u);  // built from the major store
  EXPECT_EQ(dbl::script().calls[0].node, 1);
  EXPECT_EQ(cached(300).dup_mask, 1u);
  // Another node's duplicate: its bit joins.
  EXPECT_EQ(sys_build_gstore_dup(300, 3), 1);
  EXPECT_EQ(cached(300).dup_mask, 0x5u);
  EXPECT_EQ(sys_build_gstore_dup(300, 3), 0);
  EXPECT_EQ(count_calls("build_dup"), 2);
}

TEST_F(GStoreDupTest, FailedBuildsLeaveTheMask) {
  put(300, {{1, 5, 1}});
  dbl::script().build_dup_result = false;
  EXPECT_EQ(sys_build_gstore_dup(300, 2), 0);
  dbl::script().build_dup_result = true;
  dbl::script().raise_error = ERR_NO_SUPPORT;
  EXPECT_EQ(sys_build_gstore_dup(300, 2), 0);
  EXPECT_EQ(cached(300).dup_mask, 0u);
  // Major on another node: the remote build fails with "node failed".
  dbl::script().raise_error = 0;
  put(301, {{2, 5, 1}});
  EXPECT_EQ(sys_build_gstore_dup(301, 1), 0);
  EXPECT_EQ(cached(301).dup_mask, 0u);
  // No major: nothing to build from.
  put(302, {{1, 5, 3}});
  EXPECT_EQ(sys_build_gstore_dup(302, 2), 0);
  // A stop of the maintenance thread leaves the queue's rest alone.
  build_gstore_dup(300);
  build_gstore_dup(300);
  store_maint_ctl = 1;
  process_gstore_dup();
  store_maint_ctl = 0;
  EXPECT_EQ(gstore_dup_queue_len(), 1);
  EXPECT_EQ(count_calls("build_dup"), 2);
}

TEST_F(GStoreDupTest, RemoveForgetsOnlyARecordedHolder) {
  put(300, {{1, 5, 1}}, 0x6);
  EXPECT_EQ(sys_remove_gstore_dup(300, 1), 0);
  EXPECT_EQ(sys_remove_gstore_dup(300, 2), 1);
  EXPECT_EQ(cached(300).dup_mask, 0x4u);
}

TEST_F(GStoreDupTest, HolderDropsItsDuplicateOnce) {
  put(300, {{2, 5, 1}});
  EXPECT_EQ(cache_set_dup_sto_no(300, 77), 0u);
  GStore r = put(300, {{2, 5, 1}});  // a save keeps the cached duplicate
  (void)r;
  EXPECT_EQ(cached(300).dup_sto_no, 77u);
  sys_drop_dup_store(300);
  sys_drop_dup_store(300);
  ASSERT_EQ(count_calls("drop_tmp"), 1);
  EXPECT_EQ(dbl::script().calls[0].sto, 77u);
  EXPECT_EQ(cached(300).dup_sto_no, 0u);
}

TEST_F(GStoreDupTest, DropDupItems) {
  struct Item {
    RbcArg h;
    int16_t kind, node;
    uint32_t value;
  };
  static_assert(sizeof(Item) == 24, "drop_dup item is 24 bytes");
  auto send = [](int kind, int node, uint32_t value) {
    Item in{{0, 0}, static_cast<int16_t>(kind), static_cast<int16_t>(node), value};
    RbcArg out{};
    return on_rbc_drop_dup(2, &in.h, &out);
  };
  put(300, {{1, 5, 1}}, 0x7);
  EXPECT_EQ(send(DROP_DUP_CACHE_BIT, 2, 300), 16);
  EXPECT_EQ(cached(300).dup_mask, 0x5u);
  EXPECT_EQ(send(DROP_DUP_CACHE_BIT, 0, 300), 16);  // node 0: the whole mask
  EXPECT_EQ(cached(300).dup_mask, 0u);
  cache_set_dup_sto_no(300, 88);
  EXPECT_EQ(send(DROP_DUP_GSTORE, 0, 300), 16);
  ASSERT_EQ(count_calls("drop_tmp"), 1);
  EXPECT_EQ(dbl::script().calls[0].sto, 88u);
  EXPECT_EQ(send(9, 0, 300), 16);  // an unknown kind changes nothing
}

// Dropping or truncating a chain first drops every holder's duplicate and
// clears the masks, so that no temporary store outlives its gstore.
TEST_F(GStoreDupTest, DropAndTruncateDropEveryDuplicateFirst) {
  for (bool truncate : {false, true}) {
    dbl::reset();
    uint64_t key = truncate ? 0x100000043ULL : 0x100000042ULL;
    uint32_t h = create_gstore(key, 1, 0, 0, 0);
    uint32_t t = append_gstore(h, h, nullptr);
    ASSERT_NE(t, 0u);
    for (uint32_t n : {h, t}) {
      cache_change_dup_mask(n, 0x3, 0);  // this node and node 2 hold one
      cache_set_dup_sto_no(n, 1000 + n);
    }
    if (truncate)
      truncate_gstores(h);
    else
      drop_gstores(h, key);
    ASSERT_EQ(count_calls("drop_tmp"), 2) << (truncate ? "truncate" : "drop");
    EXPECT_EQ(dbl::script().calls[0].sto, 1000 + h);
    EXPECT_EQ(dbl::script().calls[1].sto, 1000 + t);
    if (truncate) {
      EXPECT_EQ(cached(h).dup_mask, 0u);
      EXPECT_EQ(cached(h).dup_sto_no, 0u);
    } else {
      GStore gone;
      EXPECT_FALSE(cache_get_gstore(h, gone));
    }
  }
  // A drop with another object's key leaves the duplicates alone.
  dbl::reset();
  uint32_t h = create_gstore(0x100000044ULL, 1, 0, 0, 0);
  cache_set_dup_sto_no(h, 5000);
  cache_change_dup_mask(h, 0x1, 0);
  drop_gstores(h, 0x100000045ULL);
  EXPECT_EQ(count_calls("drop_tmp"), 0);
  EXPECT_EQ(cached(h).dup_mask, 0x1u);
}

TEST_F(GStoreDupTest, ClosingTheObjectGivesUpThisNodesDuplicates) {
  put(300, {{1, 5, 1}}, 0x3);
  cache_set_dup_sto_no(300, 90);
  drop_native_dups(300);
  ASSERT_EQ(count_calls("drop_tmp"), 1);
  EXPECT_EQ(dbl::script().calls[0].sto, 90u);
  EXPECT_EQ(cached(300).dup_mask, 0x2u);  // this node is the master: its bit goes
}

TEST_F(GStoreDupTest, NodeDeathDropsOrForgetsDuplicates) {
  put(300, {{2, 5, 1}, {1, 6, 2}}, 0x5);
  cache_set_dup_sto_no(300, 91);
  GStore a = cached(300);
  dead_node_dups(a, 3);  // a dead holder is forgotten
  EXPECT_EQ(a.dup_mask, 0x1u);
  EXPECT_EQ(count_calls("drop_tmp"), 0);
  GStore b = cached(300);
  dead_node_dups(b, 2);  // the dead major takes every duplicate with it
  EXPECT_EQ(b.dup_mask, 0u);
  EXPECT_EQ(count_calls("drop_tmp"), 1);
}

TEST_F(GStoreDupTest, StreamSyncCountsEveryTask) {
  put(300, {{1, 5, 1}, {2, 6, 2}});
  MStore img{};
  pthread_mutex_init(&img.mutex, nullptr);
  StreamSync s{&img, 300, 1, 0, 5, 0, 0};
  do_stream_sync(&s);
  EXPECT_EQ(img.sync_done, 1);
  EXPECT_EQ(img.sync_failed, 0);
  ASSERT_EQ(count_calls("repli_local"), 1);
  dbl::script().memory_result = 0;  // the copy failed
  do_stream_sync(&s);
  EXPECT_EQ(img.sync_failed, 1);
  // The target node died: done and failed, nothing raised.
  dbl::script().memory_result = 1;
  dbl::script().raise_error = ERR_NODE_FAILED;
  StreamSync t{&img, 300, 2, 0, 6, 0, 0};
  EXPECT_NO_THROW(do_stream_sync(&t));
  EXPECT_EQ(count_calls("repli_remote"), 1);
  EXPECT_EQ(img.sync_done, 3);
  EXPECT_EQ(img.sync_failed, 2);
}

// A reader in mode 3 that is sent to another node asks for a duplicate; a
// reader served by a local copy does not.
TEST_F(GStoreDupTest, ModeThreeQueuesARequestForRemoteReads) {
  put(300, {{2, 5, 1}});
  put(301, {{1, 5, 1}});
  uint16_t node = 0;
  uint32_t sto = 0;
  get_copy_info2(300, node, sto, 1);
  EXPECT_EQ(gstore_dup_queue_len(), 0);
  get_copy_info2(300, node, sto, 3);
  EXPECT_EQ(node, 2);
  EXPECT_EQ(gstore_dup_queue_len(), 1);
  get_copy_info2(301, node, sto, 3);
  EXPECT_EQ(node, 1);
  EXPECT_EQ(gstore_dup_queue_len(), 1);
}

}  // namespace gstore_dup_test

namespace gstore_dup_test {

// The node-death diagnostic prints the live copies whose LSN differs from
// the first one's, and a local store of another gstore, changing nothing.
TEST_F(GStoreDupTest, DeadNodeCheckPrintsLsnDifferences) {
  uint32_t a = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  uint32_t b = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  GStore ra = cached(a), rb = cached(b);
  get_store(ra.store_no[0])->lsn = 5;
  ra.set_store_num(3);
  ra.node_id[1] = 2;
  ra.store_no[1] = 99;
  ra.set_store_sta(1, GSTO_STA_COPY);
  ra.node_id[2] = 1;
  ra.store_no[2] = rb.store_no[0];  // a store of another gstore
  ra.set_store_sta(2, GSTO_STA_COPY);
  cache_set_gstore(ra);
  nodes_[1].state = NODE_DEAD;
  GStore before = cached(a);
  testing::internal::CaptureStdout();
  check_gstore_on_dead(2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("gsto_no not match,check_gstore_on_dead,"), std::string::npos) << out;
  EXPECT_NE(out.find("check_gstore_on_dead--gsto_no:" + std::to_string(a) + ",(cpy_no:0,lsn:5),(cpy_no:2,lsn:0)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("gsto_no:" + std::to_string(b) + ","), std::string::npos) << out;  // no copy on node 2
  GStore after = cached(a);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
}

}  // namespace gstore_dup_test
