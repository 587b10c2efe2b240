// Creating and appending gstores on a single node that is its own master:
// numbers from the free list, placement of the major on this node, the
// logged records and the chain links.
#include <cstring>
#include <vector>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/datafile.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_ops.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/tablespace.h"
#include "storage/zone_iface.h"
#include "gstore_test_fixture.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace gstore_ops_test {

class GStoreOpsTest : public GStoreSpaces {
 protected:
  static GStore slot(uint32_t k) {
    auto b = blk(1, static_cast<int>(k / 113));
    GStore r;
    std::memcpy(&r, b.data() + 12 + 72 * (k % 113), 72);
    return r;
  }
};

TEST_F(GStoreOpsTest, FirstCreationTakes201WithOneCopyHere) {
  uint64_t before = xlog_put_pos;
  uint32_t n = create_gstore(0x100000042ULL, 3, 0, 0, 0);
  uint64_t logged = xlog_put_pos - before;
  EXPECT_EQ(n, 201u);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(201, r));
  EXPECT_EQ(r.store_num(), 1);  // one node: one copy however many are asked
  EXPECT_EQ(r.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(r.node_id[0], 1);
  EXPECT_NE(r.store_no[0], 0u);
  EXPECT_TRUE(r.is_head());
  EXPECT_EQ(r.head_tail_no, 201u);
  EXPECT_EQ(r.obj_key, 0x100000042ULL);
  EXPECT_EQ(r.lsn, 1u);
  EXPECT_EQ(r.rec_crc, gstore_crc(r));
  Store *s = get_store(r.store_no[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->gsto_no, 201u);
  EXPECT_EQ(store_state(s), 1);
  GStore fh = *cache_get_gstore(1u);
  EXPECT_EQ(fh.next_no, 202u);
  EXPECT_EQ(fh.lsn, 1u);
  EXPECT_EQ(slot(0).next_no, 202u);
  EXPECT_EQ(slot(200).obj_key, 0x100000042ULL);
  EXPECT_EQ(slot(200).lsn, 1u);
  // The logged bytes hold one 160-byte type 6 record (framed), whatever the
  // store creation logged besides.
  EXPECT_GE(logged, 160u);
  EXPECT_EQ(create_gstore(0x100000042ULL, 1, 0, 0, 0), 202u);
}

TEST_F(GStoreOpsTest, AppendLinksTheChainAndInheritsFromTheHead) {
  uint32_t h = 0;
  ASSERT_EQ(raised([&] { h = create_gstore(0x100000042ULL, 1, 4, 0, 3); }), 0) << last_err_msg();
  GStore out{};
  uint32_t t1 = 0;
  ASSERT_EQ(raised([&] { t1 = append_gstore(h, h, &out); }), 0) << last_err_msg();
  EXPECT_EQ(t1, 202u);
  EXPECT_EQ(out.gsto_no, 202u);
  GStore head, a;
  ASSERT_TRUE(cache_get_gstore(h, head));
  ASSERT_TRUE(cache_get_gstore(t1, a));
  EXPECT_EQ(head.head_tail_no, t1);
  EXPECT_EQ(head.next_no, t1);
  EXPECT_FALSE(a.is_head());
  EXPECT_EQ(a.head_tail_no, h);
  EXPECT_EQ(a.store_num(), 1);
  EXPECT_EQ(a.store_type(), 4);
  EXPECT_EQ(a.encry_id, 0);
  EXPECT_EQ(a.zone_id, 3);
  EXPECT_EQ(a.obj_key, 0x100000042ULL);
  EXPECT_NE(a.store_no[0], head.store_no[0]);
  // A caller that saw the old tail gets the tail appended meanwhile.
  GStore again{};
  EXPECT_EQ(append_gstore(h, h, &again), t1);
  EXPECT_EQ(again.gsto_no, t1);
  uint32_t t2 = append_gstore(h, t1, nullptr);
  EXPECT_EQ(t2, 203u);
  ASSERT_TRUE(cache_get_gstore(t1, a));
  EXPECT_EQ(a.next_no, t2);
  ASSERT_TRUE(cache_get_gstore(h, head));
  EXPECT_EQ(head.head_tail_no, t2);
  EXPECT_EQ(slot(201).next_no, t2);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 204u);
}

TEST_F(GStoreOpsTest, RefusalsBeforeAnyChange) {
  // Zone 16 holds no node; zone 17 only a disabled one.
  const ZoneNode off{1, 1, 0};
  zone_tab_put(16, zone_rec_new(16, "EMPTY", nullptr, 0));
  zone_tab_put(17, zone_rec_new(17, "OFF", &off, 1));
  struct Case {
    const char *what;
    int fault;
    bool zones;
    int zone;
    int err;
  } cases[] = {
      {"read-only cluster", 1, false, 0, 1210},
      {"zone without nodes", 0, true, 16, 1361},
      {"zone of a disabled node", 0, true, 17, 1361},
  };
  for (const Case &c : cases) {
    cluster_fault_level = c.fault;
    zone_enable = c.zones;
    EXPECT_EQ(raised([&] { create_gstore(0x100000042ULL, 1, 0, 0, c.zone); }), c.err) << c.what;
    cluster_fault_level = 0;
    zone_enable = false;
    EXPECT_EQ(cache_get_gstore(1u)->next_no, 201u) << c.what;
  }
  zone_tab_clear();
}

// With zones on, the copies go over every storage node while the zone table
// does not hold the zone (the system stores of a first start) and while
// the free zone spans all nodes (free_zone_level 2); into the zone's own
// list, by its round-robin cursor, once it does. Three copies asked of a
// one-node zone: the major, the others invalid.
TEST_F(GStoreOpsTest, ZonesOnPlaceInTheZone) {
  struct Restore {
    ~Restore() {
      zone_enable = false;
      free_zone_level = 1;
      zone_tab_clear();
    }
  } restore;
  zone_enable = true;
  uint32_t n = 0;
  ASSERT_EQ(raised([&] { n = create_gstore(0x100000042ULL, 1, 0, 0, 0); }), 0) << last_err_msg();
  GStore r;
  ASSERT_TRUE(cache_get_gstore(n, r));
  EXPECT_EQ(r.node_id[0], 1);
  EXPECT_EQ(r.store_sta(0), GSTO_STA_MAJOR);
  const ZoneNode here{1, 0, 0};
  zone_tab_put(0, zone_rec_new(0, "FREE_ZONE", &here, 1));
  for (int level : {1, 2}) {
    free_zone_level = level;
    const int cursor = get_sto_zone(0)->cursor;
    ASSERT_EQ(raised([&] { n = create_gstore(0x100000042ULL, 3, 0, 0, 0); }), 0) << last_err_msg();
    ASSERT_TRUE(cache_get_gstore(n, r));
    EXPECT_EQ(r.node_id[0], 1) << level;
    EXPECT_NE(r.store_no[0], 0u) << level;
    EXPECT_EQ(r.store_sta(0), GSTO_STA_MAJOR) << level;
    EXPECT_EQ(r.store_num(), 1) << level << ": one node caps the copies";
    EXPECT_EQ(get_sto_zone(0)->cursor, cursor + (level == 1 ? 1 : 0)) << level;
  }
}

}  // namespace gstore_ops_test

namespace gstore_ops_test {

// A chain of three created and appended here.
class GStoreChainTest : public GStoreOpsTest {
 protected:
  void SetUp() override {
    GStoreOpsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(raised([&] {
                head_ = create_gstore(kKey, 1, 0, 0, 0);
                append_gstore(head_, head_, nullptr);
                append_gstore(head_, 202, nullptr);
              }),
              0)
        << last_err_msg();
    ASSERT_EQ(head_, 201u);
  }
  static constexpr uint64_t kKey = 0x100000042ULL;
  uint32_t head_ = 0;
};

TEST_F(GStoreChainTest, DropFreesTheChainAndDropsItsLocalCopy) {
  GStore h;
  ASSERT_TRUE(cache_get_gstore(201, h));
  drop_gstores(201, kKey + 1);  // another object's key: nothing changes
  ASSERT_TRUE(cache_get_gstore(201, h));
  drop_gstores(201, kKey);
  GStore r;
  for (uint32_t n : {201u, 202u, 203u}) EXPECT_FALSE(cache_get_gstore(n, r)) << n;
  GStore fh = *cache_get_gstore(1u);
  EXPECT_EQ(fh.next_no, 203u);  // the last freed comes first
  EXPECT_EQ(cache_get_gstore(203u)->next_no, 202u);
  EXPECT_EQ(cache_get_gstore(201u)->next_no, 204u);
  EXPECT_EQ(slot(0).next_no, 203u);
  // The local copy is on the dropped list, waiting for a checkpoint.
  ASSERT_NE(get_store(h.store_no[0]), nullptr);
  EXPECT_EQ(store_state(get_store(h.store_no[0])), 3);
  // A freed number is handed out again.
  EXPECT_EQ(create_gstore(kKey, 1, 0, 0, 0), 203u);
}

TEST_F(GStoreChainTest, TruncateKeepsTheEmptiedHead) {
  GStore before;
  ASSERT_TRUE(cache_get_gstore(201, before));
  truncate_gstores(201);
  GStore h, r;
  ASSERT_TRUE(cache_get_gstore(201, h));
  EXPECT_EQ(h.next_no, 0u);
  EXPECT_EQ(h.head_tail_no, 201u);
  EXPECT_TRUE(h.is_head());
  EXPECT_EQ(h.lsn, before.lsn + 1);
  EXPECT_EQ(h.store_no[0], before.store_no[0]);
  EXPECT_FALSE(cache_get_gstore(202, r));
  EXPECT_FALSE(cache_get_gstore(203, r));
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 203u);
  EXPECT_EQ(slot(200).next_no, 0u);
  // A one-member chain: emptied again, number kept, lsn raised.
  truncate_gstores(201);
  ASSERT_TRUE(cache_get_gstore(201, r));
  EXPECT_EQ(r.lsn, h.lsn + 1);
  EXPECT_EQ(append_gstore(201, 201, nullptr), 203u);
}

}  // namespace gstore_ops_test

namespace gstore_ops_test {

TEST_F(GStoreOpsTest, FixedNumbersForSystemObjects) {
  init_gstore(7, 5, 1, 0);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(5, r));
  EXPECT_EQ(r.obj_key, 7u);
  EXPECT_EQ(r.lsn, 1u);
  EXPECT_TRUE(r.is_head());
  EXPECT_EQ(r.head_tail_no, 5u);
  EXPECT_EQ(r.node_id[0], 1);
  EXPECT_EQ(slot(4).obj_key, 7u);
  init_gstore(8, 5, 1, 0);  // in use: kept
  ASSERT_TRUE(cache_get_gstore(5, r));
  EXPECT_EQ(r.obj_key, 7u);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 201u);  // the free list is untouched
  EXPECT_EQ(raised([] { init_gstore(7, 201, 1, 0); }), 245);
}

TEST_F(GStoreChainTest, ImportAppendEncryptionAndTheDelayedDropList) {
  // Bulk import appends behind the current tail, whatever was seen.
  EXPECT_EQ(append_imp_gstore(201, nullptr), 204u);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(203, r));
  EXPECT_EQ(r.next_no, 204u);

  uint64_t lsn202 = cache_get_gstore(202u)->lsn;
  encry_gstores(201, 0);
  ASSERT_TRUE(cache_get_gstore(202, r));
  EXPECT_EQ(r.lsn, lsn202 + 1);

  drop_delay_gstores();  // empty list: nothing
  ASSERT_TRUE(cache_get_gstore(201, r));
  delay_drop_gstores(201, kKey);
  delay_drop_gstores(201, kKey);
  clear_delay_gstores();  // a failed statement drops nothing
  drop_delay_gstores();
  ASSERT_TRUE(cache_get_gstore(201, r));
  delay_drop_gstores(201, kKey);
  delay_drop_gstores(201, kKey);  // queued once
  drop_delay_gstores();
  EXPECT_FALSE(cache_get_gstore(201, r));
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 204u);  // four freed, last first
}

// The import append tells its caller the new member's number while the
// record is still free and the chain unchanged (the caller's undo item goes
// first); a note that raises leaves the chain and the free list as they were.
TEST_F(GStoreChainTest, ImportAppendNotesTheNumberBeforeSaving) {
  const uint32_t free_head = cache_get_gstore(1u)->next_no;
  uint32_t seen = 0;
  uint64_t seen_key = 0;
  bool was_free = false, tail_open = false;
  auto note = [&](uint32_t n, uint64_t key) {
    seen = n;
    seen_key = key;
    GStore r;
    was_free = !cache_get_gstore(n, r);
    tail_open = cache_get_gstore(203u)->next_no == 0 && cache_get_gstore(201u)->head_tail_no == 203u;
  };
  EXPECT_EQ(raised([&] {
              append_imp_gstore(201, nullptr, [&](uint32_t n, uint64_t key) {
                note(n, key);
                zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
              });
            }),
            245);
  EXPECT_EQ(seen, free_head);
  EXPECT_EQ(seen_key, kKey);
  EXPECT_TRUE(was_free);
  EXPECT_TRUE(tail_open);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, free_head);
  EXPECT_EQ(cache_get_gstore(203u)->next_no, 0u);
  EXPECT_EQ(cache_get_gstore(201u)->head_tail_no, 203u);

  seen = 0;
  EXPECT_EQ(append_imp_gstore(201, nullptr, note), free_head);
  EXPECT_EQ(seen, free_head);
  EXPECT_TRUE(was_free);
  EXPECT_TRUE(tail_open);
  EXPECT_EQ(cache_get_gstore(203u)->next_no, free_head);
  EXPECT_EQ(cache_get_gstore(201u)->head_tail_no, free_head);
}

// A statement's queued drop as the boot rollback of its keeper completes
// it: only in the recovery state, and only for the chain that was queued
// (its head record still with the change number taken at the commit); a
// chain dropped already, another object's, or a later chain under the same
// number stays. A drop done again after the copies went frees the records.
TEST_F(GStoreChainTest, QueuedDropIsCompletedAtTheBootRollbackForTheQueuedChainOnly) {
  delay_drop_gstores(201, kKey);
  const std::vector<DelayedGstore> q = delayed_gstores();
  clear_delay_gstores();
  ASSERT_EQ(q.size(), 1u);
  GStore h;
  ASSERT_TRUE(cache_get_gstore(201, h));
  EXPECT_EQ(q[0].head, 201u);
  EXPECT_EQ(q[0].key, kKey);
  EXPECT_EQ(q[0].lsn, h.lsn);
  const int served = sys_state;
  struct Restore {
    int s;
    ~Restore() { sys_state = s; }
  } restore{served};
  undo_drop_gstos(201, kKey, h.lsn);  // not the boot rollback
  GStore r;
  EXPECT_TRUE(cache_get_gstore(201, r));
  sys_state = 5;
  undo_drop_gstos(201, kKey, h.lsn + 1);
  undo_drop_gstos(201, kKey + 1, h.lsn);
  EXPECT_TRUE(cache_get_gstore(201, r));
  // The copies went before a crash; the drop done again frees the chain.
  drop_store(h.store_no[0]);
  undo_drop_gstos(201, kKey, h.lsn);
  for (uint32_t n : {201u, 202u, 203u}) EXPECT_FALSE(cache_get_gstore(n, r)) << n;
  undo_drop_gstos(201, kKey, h.lsn);  // done already: nothing
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 203u);
  // The freed numbers come back last freed first: the third is 201 again.
  uint32_t again = 0;
  for (int i = 0; i < 3; i++) again = create_gstore(kKey, 1, 0, 0, 0);
  ASSERT_EQ(again, 201u);
  undo_drop_gstos(201, kKey, h.lsn);
  EXPECT_TRUE(cache_get_gstore(201, r)) << "a later chain under the queued number was dropped";
}

// After a crash rollback the stores no gstore record lists are dropped: a
// copy made for a number whose record was never saved (a crash between the
// two) goes; a chain's listed copy and a store under a fixed number stay.
TEST_F(GStoreOpsTest, StoresNoRecordListsAreDroppedAfterTheCrashRollback) {
  uint32_t listed = 0, orphan = 0, fixed = 0;
  ASSERT_EQ(raised([&] {
              GStore h;
              const uint32_t n = create_gstore(0x100000042ULL, 1, 0, 0, 0);
              ASSERT_TRUE(cache_get_gstore(n, h));
              listed = h.store_no[0];
              orphan = create_store(n + 40, 0, 1, 0, 0, 0, -1)->sto_no;
              fixed = create_store(77, 0, 1, 0, 0, 0, -1)->sto_no;
              statistics_store_num();  // the flags a boot's load sets
              drop_noused_stores();
            }),
            0)
      << last_err_msg();
  EXPECT_EQ(store_state(get_store(listed)), 1);
  EXPECT_EQ(store_state(get_store(orphan)), 3);
  EXPECT_EQ(store_state(get_store(fixed)), 1);
}

}  // namespace gstore_ops_test

namespace gstore_ops_test {

// With trace bit 4, creating and freeing a gstore each write their line.
TEST_F(GStoreOpsTest, TraceBitFourTracesCreationAndFreeing) {
  uint64_t saved = g_trace_print;
  g_trace_print |= 4;
  uint32_t n = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  drop_gstores(n, 0x100000042ULL);
  g_trace_print = saved;
  std::string t = read_file("ZPLOG/TRACE.LOG");
  EXPECT_NE(t.find("GSTO_CRE"), std::string::npos) << t;
  EXPECT_NE(t.find("create gstore(gno:201,type:0,objId:66) copy (1:"), std::string::npos) << t;
  EXPECT_NE(t.find("GSTO_FREE"), std::string::npos);
  EXPECT_NE(t.find("free gstore(gno:201,objId:66,lsn:1)"), std::string::npos) << t;
}

namespace {
int data_writes = 0;
int count_data_writes(int kind) {
  if (kind == IO_DATA_WRITE) data_writes++;
  return 0;
}
}  // namespace

// Every block written through at a creation costs a redo sync before it:
// the store's creation writes the free-list anchor and the store record
// (one block here: the first stores share block 0 with the anchors), the
// mirror information the store record once more, the gstore the free-list
// head and the new slot. Telling the copies twice wrote the store record a
// third time.
TEST_F(GStoreOpsTest, CreationWritesEachRecordThroughOnce) {
  catalog_write_through = 2;  // the server's default; the fixture turns it off
  data_writes = 0;
  io_fault_hook = count_data_writes;
  uint32_t n = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  io_fault_hook = nullptr;
  EXPECT_EQ(data_writes, 4);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(n, r));
  Store *s = get_store(r.store_no[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(store_state(s), 1);  // the copy still learnt that it is the major
}

// A cut of the members an import appended drops their stores with one
// write-through of each control block they share, so its synchronous
// writes do not grow with the members: cutting 40 costs what cutting 4
// does, give or take a block boundary. Every cut store is on the dropped
// list, in the chain's order, and the head's own stores stay in use.
TEST_F(GStoreChainTest, ACutsWritesDoNotGrowWithItsMembers) {
  auto cut_writes = [&](int members) {
    std::vector<uint32_t> stores;
    uint32_t first = 0;
    for (int i = 0; i < members; i++) {
      GStore r{};
      uint32_t n = 0;
      EXPECT_EQ(raised([&] { n = append_imp_gstore(head_, &r); }), 0) << last_err_msg();
      if (i == 0) first = n;
      stores.push_back(r.store_no[0]);
    }
    const uint32_t dropped_last = store_rec(STO_ANCHOR_DROPPED)->head_tail;
    const int saved_wt = catalog_write_through;
    catalog_write_through = 2;
    data_writes = 0;
    io_fault_hook = count_data_writes;
    EXPECT_EQ(raised([&] { cut_gstores(first, kKey); }), 0) << last_err_msg();
    io_fault_hook = nullptr;
    catalog_write_through = saved_wt;
    uint32_t n = dropped_last ? store_rec(dropped_last)->next_no : store_rec(STO_ANCHOR_DROPPED)->next_no;
    for (uint32_t want : stores) {
      EXPECT_EQ(n, want) << members;
      EXPECT_EQ(store_state(store_rec(want)), 3) << want;
      n = store_rec(want)->next_no;
    }
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cache_get_gstore(head_)->head_tail_no, 203u) << "the chain ends where the import began";
    return data_writes;
  };
  const int few = cut_writes(4);
  const int many = cut_writes(40);
  EXPECT_LE(many, few + 2) << few;
  for (uint32_t m : {201u, 202u, 203u}) {
    GStore r;
    ASSERT_TRUE(cache_get_gstore(m, r));
    EXPECT_EQ(store_state(store_rec(r.store_no[0])), 1) << m;
  }
}

}  // namespace gstore_ops_test

namespace gstore_ops_test {

// A let split links its new member behind the split one (and the head's
// tail when the split one was the tail) under one redo record of the
// append's kind, whose replay writes the same records.
TEST_F(GStoreChainTest, SplitLinkIsOneRecordOfTheAppendKind) {
  GStore first, second, head;
  ASSERT_EQ(raised([&] { sys_create_gstore(1, kKey, head_, 1, 0, &second, 0, 0); }), 0) << last_err_msg();
  ASSERT_EQ(second.gsto_no, 204u);
  ASSERT_TRUE(cache_get_gstore(203, first));
  ASSERT_TRUE(cache_get_gstore(head_, head));
  second.next_no = first.next_no;
  first.next_no = second.gsto_no;
  head.head_tail_no = second.gsto_no;
  for (GStore *r : {&first, &second, &head}) r->lsn++;
  const uint64_t before = xlog_put_pos;
  sys_link_split_gstores(first, second, &head);
  EXPECT_EQ(xlog_put_pos - before, sizeof(XAppendGStore) + 4);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(203, r));
  EXPECT_EQ(r.next_no, 204u);
  EXPECT_EQ(slot(202).next_no, 204u);
  EXPECT_EQ(slot(203).head_tail_no, head_);
  EXPECT_EQ(slot(200).head_tail_no, 204u);
  // The replay of the same record (type 7) writes what the link wrote.
  XAppendGStore x{};
  x.h.type = XT_APPEND_GSTORE;
  x.recs[1] = head;
  x.recs[2] = first;
  x.recs[3] = second;
  cache_clear_gstore(203);
  EXPECT_EQ(redo_append_gstore(&x), 1);
  ASSERT_TRUE(cache_get_gstore(203, r));
  EXPECT_EQ(r.next_no, 204u);
  EXPECT_EQ(cache_get_gstore(1u)->next_no, 205u);  // the empty free-list slot is skipped
}

// The boot sweep after a crash: members in use that no chain reaches (a
// split's new member made and never linked; the members left by a drop
// killed after it freed the head) are freed with their copies; members
// reached, linked split members and heads alone stay.
TEST_F(GStoreChainTest, MembersNoChainReachesAreFreedAtTheSweep) {
  GStore unlinked, linked;
  uint32_t dropped = 0, lone = 0;
  ASSERT_EQ(raised([&] {
              sys_create_gstore(1, kKey, head_, 1, 0, &unlinked, 0, 0);  // 204: a split killed before its link
              unlinked.next_no = 203;  // it names the member behind the split one
              sys_save_gstore(unlinked, false);
              sys_create_gstore(1, kKey, head_, 1, 0, &linked, 0, 0);  // 205: linked behind 201
              GStore first;
              ASSERT_TRUE(cache_get_gstore(head_, first));
              linked.next_no = first.next_no;
              first.next_no = linked.gsto_no;
              sys_link_split_gstores(first, linked, nullptr);
              dropped = create_gstore(kKey + 1, 1, 0, 0, 0);  // 206, then 207 and 208
              append_gstore(dropped, dropped, nullptr);
              append_gstore(dropped, 207, nullptr);
              MutexGuard sg(&get_space(1)->mutex);
              release_gstore_ctl(dropped);  // the drop killed after freeing its head
            }),
            0)
      << last_err_msg();
  ASSERT_EQ(dropped, 206u);
  ASSERT_EQ(raised([&] { lone = create_gstore(kKey + 2, 1, 0, 0, 0); }), 0);
  std::vector<uint32_t> stores;
  for (uint32_t n : {204u, 207u, 208u}) {
    GStore r;
    ASSERT_TRUE(cache_get_gstore(n, r)) << n;
    stores.push_back(r.store_no[0]);
  }
  int freed = -1;
  ASSERT_EQ(raised([&] { freed = free_unlinked_gstores(); }), 0) << last_err_msg();
  EXPECT_EQ(freed, 3);
  GStore r;
  for (uint32_t n : {204u, 207u, 208u}) EXPECT_FALSE(cache_get_gstore(n, r)) << n;
  for (uint32_t s : stores) EXPECT_EQ(store_state(get_store(s)), 3) << s;
  EXPECT_EQ(slot(203).store_num(), 0);
  std::vector<uint32_t> chain;
  for (uint32_t n = head_; n != 0 && chain.size() < 10; n = cache_get_gstore(n)->next_no) chain.push_back(n);
  EXPECT_EQ(chain, (std::vector<uint32_t>{201, 205, 202, 203}));
  EXPECT_TRUE(cache_get_gstore(lone, r));
  EXPECT_EQ(free_unlinked_gstores(), 0);  // a second start finds nothing
}

}  // namespace gstore_ops_test
