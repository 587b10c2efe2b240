// Dropping and reclaiming local stores: the dropped list waits for a
// checkpoint past the drop, the delayed-drop list for its minute slot, a
// freed store keeps its chunk, the lists and records survive a reload, and
// the unused-store check at the start of a node.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "frame/node_id.h"
#include "frame/process.h"
#include "gstore_test_fixture.h"
#include "storage/gstore_ops.h"
#include "storage/rbc_iface.h"
#include "test_tmp_store_fixture.h"

namespace stodrop_test {

class StoreDropTest : public TmpStoreEnv {
 protected:
  // A store of gstore 5 (counted as a major copy) in the data space.
  Store *make() { return create_store(5, 0, 1, 0, 0, 0, 259); }
  static uint32_t first(uint32_t anchor) { return store_rec(anchor)->next_no; }
  static uint32_t last(uint32_t anchor) { return store_rec(anchor)->head_tail; }
  static void at_minute(int64_t m, int64_t sec = 0) { my_sys_tick = m * 60000 + sec * 1000; }
};

// A store dropped while the checkpoint number is 7 waits for a checkpoint
// above 7; then it returns to the free list with its chunk, and the next
// creation in the same space takes both without touching the bitmap.
TEST_F(StoreDropTest, DroppedStoreWaitsForTheNextCheckpointAndKeepsItsChunk) {
  Store *s = make();
  uint32_t no = s->sto_no, chunk = s->chunk_no;
  ASSERT_EQ(get_major_num(), 1);
  int32_t frees = free_store_num;
  set_store_drop_chk_no(7);
  drop_store(no);
  EXPECT_EQ(store_state(s), 3);
  EXPECT_EQ(s->row_num, 7);
  EXPECT_EQ(s->gsto_no, 0u);
  EXPECT_EQ(s->chunk_no, chunk);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), no);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), no);
  EXPECT_EQ(dropped_store_num, 1);
  EXPECT_EQ(get_major_num(), 0);
  EXPECT_EQ(get_store_num(), 0);

  free_dropped_stores(7, false);
  EXPECT_EQ(store_state(s), 3) << "checkpoint 7 has not passed the drop";
  free_dropped_stores(8, false);
  EXPECT_EQ(store_state(s), 0);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), 0u);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), 0u);
  EXPECT_EQ(first(STO_ANCHOR_FREE), no);
  EXPECT_EQ(free_store_num, frees + 1);
  EXPECT_EQ(dropped_store_num, 0);
  EXPECT_EQ(s->space_id, 259);
  EXPECT_EQ(s->chunk_no, chunk);

  // The lists and the freed record are in the control area.
  reload_stores();
  EXPECT_EQ(first(STO_ANCHOR_FREE), no);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), 0u);
  EXPECT_EQ(store_rec(no)->chunk_no, chunk);

  int32_t bitmap_frees = data_->free_chunk_num;
  Store *again = create_store(6, 0, 1, 0, 0, 0, 259);
  EXPECT_EQ(again->sto_no, no);
  EXPECT_EQ(again->chunk_no, chunk);
  EXPECT_EQ(data_->free_chunk_num, bitmap_frees) << "the kept chunk is reused without a bitmap change";
}

namespace {
std::thread::id counted_thread;
int blk_writes = 0;
// Counts the data-block writes of the test's own thread (the write-back
// threads may write data blocks meanwhile).
int count_blk_writes(int kind) {
  if (kind == IO_DATA_WRITE && std::this_thread::get_id() == counted_thread) blk_writes++;
  return 0;
}

// Store record n as its control block holds it on disk (102 records a
// block, 80 bytes each after a 12-byte header).
Store on_disk(uint32_t n) {
  int fd = -1;
  int64_t off = get_blk_fpos(LSYS_SPACE_ID, static_cast<int32_t>(n / 102), &fd);
  std::vector<char> b(static_cast<size_t>(g_blk_size));
  EXPECT_EQ(read_full_at(fd, b.data(), b.size(), off), g_blk_size);
  Store s{};
  std::memcpy(&s, b.data() + 12 + 80 * (n % 102), 80);
  return s;
}

}  // namespace

// A drop logs the dropped list's anchor, its old last member and the store
// in one redo record and writes their control blocks through. A block that
// holds two of them is written once, and the disk then holds the final
// images of all three.
TEST_F(StoreDropTest, ADropWritesEachControlBlockThroughOnce) {
  std::vector<Store *> made;  // numbers from 3 on, 102 records a block
  while (made.size() < 230) made.push_back(create_store(5, 0, 1, 0, 0, 0, 0));
  auto no = [&](uint32_t n) { return made[n - 3]->sto_no; };
  ASSERT_EQ(no(230), 230u);
  // (earlier store, dropped store, blocks written by the second drop):
  // the anchor is in block 0.
  const struct {
    uint32_t a, b;
    int writes;
  } cases[] = {{3, 4, 1}, {5, 110, 2}, {111, 112, 2}, {113, 210, 3}};
  catalog_write_through = 2;
  counted_thread = std::this_thread::get_id();
  for (const auto &c : cases) {
    drop_store(no(c.a));
    blk_writes = 0;
    io_fault_hook = count_blk_writes;
    drop_store(no(c.b));
    io_fault_hook = nullptr;
    EXPECT_EQ(blk_writes, c.writes) << c.a << "," << c.b;
    Store anchor = on_disk(STO_ANCHOR_DROPPED), a = on_disk(c.a), b = on_disk(c.b);
    EXPECT_EQ(anchor.head_tail, c.b);
    EXPECT_EQ(a.next_no, c.b);
    EXPECT_EQ(store_state(&a), 3);
    EXPECT_EQ(store_state(&b), 3);
    EXPECT_EQ(b.next_no, 0u);
  }
}

// A run of drops (a cut of a long chain) writes each control block it
// changed through once, after the last drop: the disk then holds the
// dropped list in the run's order. A temporary store in the run is freed
// at once and a number dropped already is passed over, as drop_store does.
TEST_F(StoreDropTest, ARunOfDropsWritesEachControlBlockThroughOnceAtItsEnd) {
  std::vector<Store *> made;  // numbers from 3 on, 102 records a block
  while (made.size() < 230) made.push_back(create_store(5, 0, 1, 0, 0, 0, 0));
  ASSERT_EQ(made.back()->sto_no, 232u);
  Store *t = create_store(0, 1, 1, 0, 0, 0, -1);
  const uint32_t tmp = t->sto_no;
  const int32_t majors = get_major_num();
  catalog_write_through = 2;
  counted_thread = std::this_thread::get_id();
  blk_writes = 0;
  io_fault_hook = count_blk_writes;
  const uint32_t run[] = {3, 110, tmp, 4, 3, 210, 111};
  drop_store_list(run, 7);
  io_fault_hook = nullptr;
  EXPECT_EQ(blk_writes, 3) << "blocks 0, 1 and 2, once each";
  EXPECT_EQ(get_store(tmp), nullptr) << "a temporary store is freed at once";
  EXPECT_EQ(dropped_store_num, 5);
  EXPECT_EQ(get_major_num(), majors - 5) << "the number dropped twice counts once";
  const uint32_t order[] = {3, 110, 4, 210, 111};
  Store anchor = on_disk(STO_ANCHOR_DROPPED);
  EXPECT_EQ(anchor.next_no, 3u);
  EXPECT_EQ(anchor.head_tail, 111u);
  for (int i = 0; i < 5; i++) {
    Store s = on_disk(order[i]);
    EXPECT_EQ(store_state(&s), 3) << order[i];
    EXPECT_EQ(s.next_no, i + 1 < 5 ? order[i + 1] : 0u) << order[i];
  }
  reload_stores();
  uint32_t n = first(STO_ANCHOR_DROPPED);
  for (uint32_t want : order) {
    EXPECT_EQ(n, want);
    n = store_rec(n)->next_no;
  }
  EXPECT_EQ(n, 0u);
}

// The start's reclaim of many stores writes each control block it changed
// through once, at the end of each pass: the delayed stores go to the
// dropped list, then every dropped store to the free list, and the disk
// then holds the lists as they are in memory.
TEST_F(StoreDropTest, TheReclaimWritesEachControlBlockThroughOnceAPass) {
  std::vector<Store *> made;  // numbers from 3 on, 102 records a block
  while (made.size() < 230) made.push_back(create_store(5, 0, 1, 0, 0, 0, 0));
  ASSERT_EQ(made.back()->sto_no, 232u);
  at_minute(3);
  for (uint32_t n : {3u, 110u, 4u, 210u}) delay_drop_store(n);
  set_store_drop_chk_no(40);
  for (uint32_t n : {111u, 5u}) drop_store(n);
  catalog_write_through = 2;
  counted_thread = std::this_thread::get_id();
  io_fault_hook = count_blk_writes;
  blk_writes = 0;
  drop_delay_stores(true);
  EXPECT_EQ(blk_writes, 3) << "blocks 0, 1 and 2, once each, for four stores";
  const uint32_t dropped[] = {111, 5, 3, 110, 4, 210};
  for (size_t i = 0; i < 6; i++) {
    Store s = on_disk(dropped[i]);
    EXPECT_EQ(store_state(&s), 3) << dropped[i];
    EXPECT_EQ(s.next_no, i + 1 < 6 ? dropped[i + 1] : 0u) << dropped[i];
  }
  EXPECT_EQ(on_disk(STO_ANCHOR_DELAY).next_no, 0u);
  blk_writes = 0;
  free_dropped_stores(0xFFFFFFFFu, true);
  io_fault_hook = nullptr;
  EXPECT_EQ(blk_writes, 3) << "blocks 0, 1 and 2, once each, for six stores";
  EXPECT_EQ(on_disk(STO_ANCHOR_DROPPED).next_no, 0u);
  EXPECT_EQ(on_disk(STO_ANCHOR_FREE).next_no, 210u) << "pushed in list order: the last freed first";
  for (size_t i = 0; i < 6; i++) {
    Store s = on_disk(dropped[i]);
    EXPECT_EQ(store_state(&s), 0) << dropped[i];
    EXPECT_EQ(s.next_no, i > 0 ? dropped[i - 1] : store_rec(111)->next_no) << dropped[i];
  }
  reload_stores();
  uint32_t n = first(STO_ANCHOR_FREE);
  for (size_t i = 6; i-- > 0;) {
    EXPECT_EQ(n, dropped[i]);
    n = store_rec(n)->next_no;
  }
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), 0u);
  EXPECT_EQ(first(STO_ANCHOR_DELAY), 0u);
}

TEST_F(StoreDropTest, FreeingStopsAtTheFirstStoreNotDue) {
  uint32_t a = make()->sto_no, b = make()->sto_no, c = make()->sto_no;
  set_store_drop_chk_no(3);
  drop_store(a);
  set_store_drop_chk_no(9);
  drop_store(b);
  set_store_drop_chk_no(4);
  drop_store(c);
  free_dropped_stores(5, false);
  EXPECT_EQ(store_state(store_rec(a)), 0);
  EXPECT_EQ(store_state(store_rec(b)), 3);
  EXPECT_EQ(store_state(store_rec(c)), 3) << "due, but behind a store that is not";
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), b);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), c);
  free_dropped_stores(0xFFFFFFFFu, true);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), 0u);
  EXPECT_EQ(dropped_store_num, 0);
}

// With store_drop_delay 16, stores delayed in minute 30 fall due in minute
// 46, together: the second replaced the first in the slot, and the list
// order carries the first along. A store delayed in minute 31 waits.
TEST_F(StoreDropTest, DelayedStoresOfOneMinuteDropTogetherAfterTheDelay) {
  store_drop_delay = 16;
  Store *h = make();
  Store *m = append_store(h, 259);
  uint32_t a = h->sto_no, b = m->sto_no, c = make()->sto_no;
  at_minute(30, 5);
  delay_drop_store(a);
  at_minute(30, 50);
  delay_drop_store(b);
  at_minute(31);
  delay_drop_store(c);
  EXPECT_EQ(delay_drop_slots[46], b);
  EXPECT_EQ(delay_drop_slots[47], c);
  EXPECT_EQ(delay_drop_num, 3);
  Store *sa = store_rec(a);
  EXPECT_EQ(store_state(sa), 2);
  EXPECT_TRUE(sa->flag1 & STO_F1_DELAY_DROP);
  EXPECT_EQ(sa->next_no, b) << "chain links cleared, list link set";
  EXPECT_EQ(sa->head_tail, 0u);
  EXPECT_EQ(store_rec(b)->prev_no, 0u);
  EXPECT_EQ(get_store_num(), 0);

  at_minute(45, 59);
  drop_delay_stores(false);
  EXPECT_EQ(delay_drop_num, 3) << "nothing due before minute 46";
  at_minute(46, 1);
  drop_delay_stores(false);
  EXPECT_EQ(store_state(store_rec(a)), 3);
  EXPECT_EQ(store_state(store_rec(b)), 3);
  EXPECT_EQ(store_state(store_rec(c)), 2);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), a);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), b);
  EXPECT_EQ(first(STO_ANCHOR_DELAY), c);
  EXPECT_EQ(delay_drop_num, 1);
  EXPECT_EQ(dropped_store_num, 2);
  drop_delay_stores(false);  // the slot was consumed: nothing more this minute
  EXPECT_EQ(store_state(store_rec(c)), 2);
  at_minute(47);
  drop_delay_stores(false);
  EXPECT_EQ(store_state(store_rec(c)), 3);
  EXPECT_EQ(first(STO_ANCHOR_DELAY), 0u);
  EXPECT_EQ(last(STO_ANCHOR_DELAY), 0u);
}

// Two hours later the same slot comes round again: a slot filled for an
// earlier pass of the ring is not taken as due.
TEST_F(StoreDropTest, AStaleSlotIsNotDue) {
  store_drop_delay = 16;
  uint32_t a = make()->sto_no;
  at_minute(30);
  delay_drop_store(a);
  at_minute(46 + 120);
  drop_delay_stores(false);
  EXPECT_EQ(store_state(store_rec(a)), 2);
}

// The start of a node drops every delayed store and frees every dropped one.
TEST_F(StoreDropTest, BootEmptiesBothLists) {
  uint32_t a = make()->sto_no, b = make()->sto_no;
  at_minute(3);
  delay_drop_store(a);
  set_store_drop_chk_no(40);
  drop_store(b);
  drop_delay_stores(true);
  free_dropped_stores(0xFFFFFFFFu, true);
  for (uint32_t n : {a, b}) EXPECT_EQ(store_state(store_rec(n)), 0) << n;
  for (uint32_t anchor : {0u, 1u}) EXPECT_EQ(first(anchor), 0u) << anchor;
  EXPECT_EQ(delay_drop_num, 0);
  EXPECT_EQ(dropped_store_num, 0);
  EXPECT_EQ(first(STO_ANCHOR_FREE), a) << "pushed in list order: the last freed first";
  EXPECT_EQ(store_rec(a)->next_no, b);
}

// A number that names no store in use is left alone, so no list can take a
// store twice.
TEST_F(StoreDropTest, StoresNotInUseAreIgnored) {
  uint32_t a = make()->sto_no, b = make()->sto_no;
  drop_store(a);
  drop_store(a);
  delay_drop_store(a);
  at_minute(1);
  delay_drop_store(b);
  drop_store(b);  // delayed: it waits for its slot
  drop_store(0);
  drop_store(2);
  drop_store(60000);  // on the free list
  EXPECT_EQ(dropped_store_num, 1);
  EXPECT_EQ(delay_drop_num, 1);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), a);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), a);
  EXPECT_EQ(first(STO_ANCHOR_DELAY), b);
  EXPECT_EQ(store_state(store_rec(60000)), 0);
}

TEST_F(StoreDropTest, ChainsDropWholeAndTemporaryStoresAtOnce) {
  Store *h = make();
  uint32_t n2 = append_store(h, 259)->sto_no;
  uint32_t n3 = append_store(h, 259)->sto_no;
  uint32_t hn = h->sto_no;
  drop_stores(hn);
  EXPECT_EQ(first(STO_ANCHOR_DROPPED), hn);
  EXPECT_EQ(store_rec(hn)->next_no, n2);
  EXPECT_EQ(store_rec(n2)->next_no, n3);
  EXPECT_EQ(last(STO_ANCHOR_DROPPED), n3);

  Store *t = create_store(0, 1, 1, 0, 0, 0, -1);
  drop_store(t->sto_no);
  EXPECT_EQ(get_store(t->sto_no), nullptr) << "a temporary store is freed at once";
  EXPECT_EQ(dropped_store_num, 3);
}

// A store a media error marked (copy state 3, the mark, still its gstore's)
// is in use: dropped alone, after a delay or as a member of its chain, it
// enters the dropped list and its record goes back to the free list without
// its chunk.
TEST_F(StoreDropTest, AStoreMarkedByAMediaErrorIsDroppedAndFreedWithoutItsChunk) {
  enum How { kDrop, kDelay, kChain };
  for (How how : {kDrop, kDelay, kChain}) {
    Store *h = make();
    Store *m = how == kChain ? append_store(h, 259) : h;
    uint32_t tail = how == kChain ? append_store(h, 259)->sto_no : 0;
    uint32_t hn = h->sto_no, mn = m->sto_no;
    store_set_state(m, 3);  // as the media-error mark sets it
    m->flag2 = static_cast<uint8_t>(m->flag2 | STO_F2_MEDIA_ERR);
    const int32_t dropped = dropped_store_num;
    if (how == kDrop) drop_store(mn);
    if (how == kDelay) {
      delay_drop_store(mn);
      EXPECT_EQ(first(STO_ANCHOR_DELAY), mn) << how;
      drop_delay_stores(true);
    }
    if (how == kChain) drop_stores(hn);
    EXPECT_EQ(dropped_store_num, dropped + (how == kChain ? 3 : 1)) << how;
    EXPECT_EQ(m->gsto_no, 0u) << how;
    if (how == kChain) {
      EXPECT_EQ(last(STO_ANCHOR_DROPPED), tail) << "the chain is dropped past the marked member";
    }
    free_dropped_stores(0, true);
    EXPECT_EQ(dropped_store_num, 0) << how;
    EXPECT_EQ(store_state(m), 0) << how;
    EXPECT_EQ(m->chunk_no, 0u) << how;
    EXPECT_EQ(m->space_id, 0) << how;
    EXPECT_EQ(m->flag2 & STO_F2_MEDIA_ERR, 0) << how;
    EXPECT_EQ(first(STO_ANCHOR_FREE), how == kChain ? tail : mn) << how;
  }
}

TEST_F(StoreDropTest, BatchedCallHandlers) {
  uint32_t a = make()->sto_no;
  struct Item {
    RbcArg h;
    uint32_t v[2];
  };
  Item in{{0, 0}, {a, 0}};
  Item out{};
  EXPECT_EQ(on_rbc_drop_store(2, &in.h, &out.h), RBC_ARG_HEAD);
  EXPECT_EQ(store_state(store_rec(a)), 3);
  // A reply that says "still used" keeps the store; "not used" drops it.
  uint32_t b = make()->sto_no;
  Item reply{{0, 0}, {b, 1}};
  on_chk_store_used_ret(1, &reply.h);
  EXPECT_EQ(store_state(store_rec(b)), 1);
  reply.v[1] = 0;
  on_chk_store_used_ret(1, &reply.h);
  EXPECT_EQ(store_state(store_rec(b)), 3);
}

// The unused-store check on a master: a store whose gstore no longer lists
// it is dropped; the gstore's own copy and a delayed store are kept.
class NoUsedStoresTest : public GStoreSpaces {};

TEST_F(NoUsedStoresTest, StoresTheirGstoreNoLongerListsAreDropped) {
  uint32_t g = 0;
  ASSERT_EQ(raised([&] { g = create_gstore(0x100000042ULL, 1, 0, 0, 0); }), 0) << last_err_msg();
  GStore r;
  ASSERT_TRUE(cache_get_gstore(g, r));
  uint32_t mine = r.store_no[0];
  uint32_t stray = create_store(g, 0, 2, 0, 0, 0, -1)->sto_no;
  uint32_t delayed = create_store(g, 0, 2, 0, 0, 0, -1)->sto_no;
  statistics_store_num();
  delay_drop_store(delayed);

  struct Req {
    RbcArg h;
    uint32_t gno, sto;
  };
  Req q{{0, 0}, g, mine};
  Req ans{};
  EXPECT_EQ(on_chk_store_used(static_cast<uint16_t>(my_node_id), &q.h, &ans.h), 24);
  EXPECT_EQ(ans.gno, mine);
  EXPECT_EQ(ans.sto & 0xFF, 1u);
  q.sto = stray;
  on_chk_store_used(static_cast<uint16_t>(my_node_id), &q.h, &ans.h);
  EXPECT_EQ(ans.sto & 0xFF, 0u);

  drop_noused_stores();
  EXPECT_EQ(store_state(store_rec(mine)), 1);
  EXPECT_EQ(store_state(store_rec(stray)), 3);
  EXPECT_EQ(store_state(store_rec(delayed)), 2);
}

}  // namespace stodrop_test
