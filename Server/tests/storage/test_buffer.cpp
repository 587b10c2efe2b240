// The data buffer pool: lookup and reads, FIFO locking, dirty marking,
// release rules, eviction, invalidation and preloading.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "frame/containers.h"
#include "frame/error.h"
#include "storage/chgmap.h"
#include "test_buffer_fixture.h"

using namespace buftest;

namespace {


// A key lookup that blocks until released: it holds a read in flight.
std::atomic<int> gate_entered{0};
std::atomic<bool> gate_open{false};
std::atomic<bool> gate_fails{false};
const char *gated_key(int id, int *len) {
  gate_entered++;
  while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (gate_fails.load()) return nullptr;
  return test_key(id, len);
}

class Buffers : public BufPool {};

TEST_F(Buffers, MissReadsTheBlockAndHitDoesNot) {
  uint64_t reads = buff_disk_r_n();
  Buffer *b = lock_space_buff(kSpace, 5, BUF_S, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blk_chg_no(b->data), 6u);
  EXPECT_EQ(curr_thd()->held_num, 1);
  unlock_buff(b, 3, false);
  EXPECT_EQ(curr_thd()->held_num, 0);
  Buffer *again = lock_space_buff(kSpace, 5, BUF_S, 0);
  EXPECT_EQ(again, b);
  EXPECT_EQ(buff_disk_r_n(), reads + 1);
  unlock_buff(again, 3, false);
  EXPECT_FALSE(is_dirty(b)) << "S locks do not dirty";
  EXPECT_TRUE(check_buff_ischg(kSpace, 5, BUF_S, 1));
  EXPECT_FALSE(check_buff_ischg(kSpace, 5, BUF_S, 6));
  EXPECT_FALSE(check_buff_ischg(kSpace, 6, BUF_S, 1)) << "not cached";
}

TEST_F(Buffers, ExclusiveLockDirtiesAtOnceAndNewBlockIsZeroedOnlyWhenMissing) {
  Buffer *b = lock_space_buff(kSpace, 7, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(is_dirty(b));
  unlock_buff(b, 3, false);
  EXPECT_TRUE(is_dirty(b)) << "dirty without any change until written";
  // Flags 2 on a cached block: X and dirty, image kept.
  Buffer *c = lock_space_buff(kSpace, 7, BUF_S, BUF_NEW_BLK);
  EXPECT_EQ(c->state & BUF_LOCK_MASK, BUF_X);
  EXPECT_EQ(blk_chg_no(c->data), 8u);
  unlock_buff(c, 3, false);
  // Flags 2 on a missing block: no read, zeroed image.
  uint64_t reads = buff_disk_r_n();
  Buffer *n = lock_space_buff(kSpace, 9, BUF_S, BUF_NEW_BLK);
  EXPECT_EQ(buff_disk_r_n(), reads);
  EXPECT_EQ(blk_chg_no(n->data), 0u);
  EXPECT_TRUE(is_dirty(n));
  unlock_buff(n, 3, false);
}

TEST_F(Buffers, ConcurrentReadersShareOneReadAndWritersQueueFifo) {
  // Block 4 is stored enciphered so that its read passes the gate.
  set_encryptor_key_source(test_key);
  std::vector<char> img = disk_block(4);
  img[BLK_OFF_ENCRYPTOR] = 3;
  ASSERT_TRUE(encrypt_blk(img.data(), g_blk_size, kSpace, 4));
  ASSERT_TRUE(write_full_at(df_.fd, img.data(), img.size(), 4LL * g_blk_size));
  set_encryptor_key_source(gated_key);
  gate_entered = 0;
  gate_open = false;
  gate_fails = false;

  std::atomic<int> order{0};
  int s1_at = -1, s2_at = -1, x_at = -1, s3_at = -1;
  Buffer *s1 = nullptr, *s2 = nullptr;
  std::atomic<bool> release_readers{false};
  std::thread r1([&] {
    s1 = lock_space_buff(kSpace, 4, BUF_S, 0);
    s1_at = order++;
    while (!release_readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_buff(s1, 3, false);
  });
  ASSERT_TRUE(eventually([] { return gate_entered.load() == 1; }));
  std::thread r2([&] {
    s2 = lock_space_buff(kSpace, 4, BUF_S, 0);
    s2_at = order++;
    while (!release_readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_buff(s2, 3, false);
  });
  // The second reader queues behind the read in flight.
  Buffer *hdr = nullptr;
  ASSERT_TRUE(eventually([&] {
    BufLink *bucket;
    BuffGrp *g = grp_of(kSpace, 4, &bucket);
    pthread_mutex_lock(&g->mutex);
    hdr = grp_lookup(bucket, kSpace, 4);
    pthread_mutex_unlock(&g->mutex);
    return hdr && waiter_count(hdr) == 1;
  }));
  gate_open = true;
  ASSERT_TRUE(eventually([&] { return order.load() == 2; }));
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1->ref, 2);
  EXPECT_EQ(gate_entered.load(), 1) << "one read for both readers";
  EXPECT_EQ(blk_chg_no(s1->data), 5u);
  EXPECT_EQ(blk_encryptor(s1->data), 3) << "clear in the cache";

  // An X request queues behind the readers, and an S request after it
  // queues behind the X request.
  std::atomic<bool> x_held{false}, release_x{false};
  std::thread w([&] {
    Buffer *b = lock_space_buff(kSpace, 4, BUF_X, 0);
    x_at = order++;
    x_held = true;
    while (!release_x) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_buff(b, 3, false);
  });
  ASSERT_TRUE(eventually([&] { return waiter_count(s1) == 1; }));
  std::thread r3([&] {
    Buffer *b = lock_space_buff(kSpace, 4, BUF_S, 0);
    s3_at = order++;
    unlock_buff(b, 3, false);
  });
  ASSERT_TRUE(eventually([&] { return waiter_count(s1) == 2; }));
  EXPECT_EQ(order.load(), 2) << "nothing granted while the readers hold the block";
  release_readers = true;
  r1.join();
  r2.join();
  // The X holder was granted first; the S request still waits behind it.
  EXPECT_TRUE(eventually([&] { return x_held.load(); }));
  EXPECT_EQ(waiter_count(s1), 1);
  EXPECT_EQ(s3_at, -1);
  release_x = true;
  w.join();
  r3.join();
  EXPECT_EQ(x_at, 2);
  EXPECT_EQ(s3_at, 3);
  (void)s2_at;
}

TEST_F(Buffers, FailedReadReturnsNullToReaderAndQueuedThreadsAndIsRetried) {
  set_encryptor_key_source(test_key);
  std::vector<char> img = disk_block(2);
  img[BLK_OFF_ENCRYPTOR] = 3;
  ASSERT_TRUE(encrypt_blk(img.data(), g_blk_size, kSpace, 2));
  ASSERT_TRUE(write_full_at(df_.fd, img.data(), img.size(), 2LL * g_blk_size));
  set_encryptor_key_source(gated_key);
  gate_entered = 0;
  gate_open = false;
  gate_fails = true;
  Buffer *first = reinterpret_cast<Buffer *>(1), *second = reinterpret_cast<Buffer *>(1);
  std::thread a([&] { first = lock_space_buff(kSpace, 2, BUF_S, 0); });
  ASSERT_TRUE(eventually([] { return gate_entered.load() == 1; }));
  std::thread b([&] { second = lock_space_buff(kSpace, 2, BUF_X, 0); });
  ASSERT_TRUE(eventually([&] {
    BufLink *bucket;
    BuffGrp *g = grp_of(kSpace, 2, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer *h = grp_lookup(bucket, kSpace, 2);
    pthread_mutex_unlock(&g->mutex);
    return h && waiter_count(h) == 1;
  }));
  gate_open = true;
  a.join();
  b.join();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(curr_thd()->held_num, 0);
  gate_fails = false;
  Buffer *ok = lock_space_buff(kSpace, 2, BUF_S, 0);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(blk_chg_no(ok->data), 3u);
  unlock_buff(ok, 3, false);
  // A block beyond the files is a failed read too.
  EXPECT_EQ(lock_space_buff(kSpace, nblk_ + 5, BUF_S, 0), nullptr);
}

TEST_F(Buffers, ReleaseByNonOwnerIsRefusedAndErrorCleanupReleasesHeldBuffers) {
  Buffer *b = lock_space_buff(kSpace, 1, BUF_S, 0);
  std::thread other([&] { unlock_buff(b, 3, false); });
  other.join();
  EXPECT_EQ(b->ref, 1) << "the other thread held nothing";
  Buffer *x = lock_space_buff(kSpace, 3, BUF_X, 0);
  ASSERT_EQ(curr_thd()->held_num, 2);
  FreeAllRs(curr_thd());
  EXPECT_EQ(curr_thd()->held_num, 0);
  EXPECT_EQ(b->ref, 0);
  EXPECT_EQ(x->ref, 0);
  EXPECT_EQ(x->state & BUF_LOCK_MASK, 0);
}

TEST_F(Buffers, FullHeldStackIsRefusedBeforeTheLockIsTaken) {
  Thd *t = curr_thd();
  t->held_num = THD_MAX_HELD;
  bool raised = false;
  try {
    lock_space_buff(kSpace, 11, BUF_X, 0);
  } catch (ZPEx &) {
    raised = true;
  }
  t->held_num = 0;
  EXPECT_TRUE(raised);
  Buffer *b = lock_cached_space_buff(kSpace, 11, BUF_S);
  EXPECT_EQ(b, nullptr) << "nothing was locked or read";
  // Without pushing, the stack limit does not apply.
  t->held_num = THD_MAX_HELD;
  Buffer *np = lock_space_buff(kSpace, 11, BUF_S, BUF_NO_PUSH);
  t->held_num = 0;
  ASSERT_NE(np, nullptr);
  nochk_unlock_buff(np, 3);
  EXPECT_EQ(np->ref, 0);
}

TEST_F(Buffers, LockConversionsFollowTheHolders) {
  Buffer *b = lock_space_buff(kSpace, 6, BUF_S, 0);
  EXPECT_EQ(chg_buff_lock(b, BUF_X), 0) << "sole holder converts at once";
  EXPECT_EQ(b->state & BUF_LOCK_MASK, BUF_X);
  EXPECT_TRUE(is_dirty(b));
  EXPECT_EQ(chg_buff_lock(b, BUF_S), 0);
  EXPECT_EQ(b->state & BUF_LOCK_MASK, BUF_S);
  EXPECT_EQ(chg_buff_lock(b, BUF_S), 0) << "S to S changes nothing";
  // With another S holder the conversion waits for it.
  std::atomic<bool> other_in{false}, other_go{false};
  std::thread other([&] {
    Buffer *o = lock_space_buff(kSpace, 6, BUF_S, 0);
    other_in = true;
    while (!other_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_buff(o, 3, false);
  });
  ASSERT_TRUE(eventually([&] { return other_in.load(); }));
  // The other holder lets go once the conversion waits for it.
  std::thread release([&] {
    eventually([&] { return waiter_count(b) == 1; });
    other_go = true;
  });
  EXPECT_EQ(chg_buff_lock(b, BUF_X), 1);
  EXPECT_EQ(b->state & BUF_LOCK_MASK, BUF_X);
  EXPECT_EQ(b->ref, 1);
  other.join();
  release.join();
  unlock_buff(b, 3, true);
  EXPECT_TRUE(blk_backup_mark(b->data)) << "X release with the backup flag marks the block";
}

TEST_F(Buffers, KeepLevelChoosesTheLruList) {
  struct Case {
    int keep, distance;
  } cases[] = {{0, 31}, {1, 28}, {2, 25}, {3, 22}};
  int blk = 20;
  for (auto &c : cases) {
    Buffer *b = lock_space_buff(kSpace, blk, BUF_S, 0);
    BuffGrp *g = grp_of_buf(b);
    unlock_buff(b, c.keep, false);
    pthread_mutex_lock(&g->mutex);
    int want = (g->lru_idx + c.distance) % BUFF_LRU_NUM;
    BufLink *head = &g->lru_lists[want];
    bool found = false;
    for (BufLink *l = head->next; l != head; l = l->next) found |= buf_of_lru(l) == b;
    pthread_mutex_unlock(&g->mutex);
    EXPECT_TRUE(found) << "keep " << c.keep;
    blk++;
  }
}

// The memory thread is posted once per sleep: misses that cross the refill
// mark while it has not run yet would otherwise each make a futex wake-up
// (one per block of a scan). A miss after it slept again posts again.
TEST_F(Buffers, SleepingMemoryThreadIsPostedOncePerSleep) {
  auto drain = [] {
    while (sem_trywait(&buff_maint_sema) == 0) {
    }
  };
  auto posts = [] {
    int v = 0;
    sem_getvalue(&buff_maint_sema, &v);
    return v;
  };
  drain();
  ASSERT_TRUE(grp_below_refill_mark(&buff_grps[0]));  // a small pool: every miss is below the mark
  buff_maint_sleeping = true;
  for (int blk = 0; blk < 20; blk++) unlock_buff(lock_space_buff(kSpace, blk, BUF_S, 0), 1, false);
  EXPECT_EQ(posts(), 1);
  EXPECT_FALSE(buff_maint_sleeping.load());
  unlock_buff(lock_space_buff(kSpace, 20, BUF_S, 0), 1, false);  // the thread runs: no post
  EXPECT_EQ(posts(), 1);
  buff_maint_sleeping = true;  // asleep again
  unlock_buff(lock_space_buff(kSpace, 21, BUF_S, 0), 1, false);
  EXPECT_EQ(posts(), 2);
  drain();
  buff_maint_sleeping = false;
}

TEST_F(Buffers, EvictionDrainsListsInOrderAndCountsWhatItProcessed) {
  // Three buffers in the current list of group 0, more in the next ones.
  BuffGrp *g = &buff_grps[0];
  std::vector<Buffer *> bufs;
  for (int blk = 0; blk < nblk_ && bufs.size() < 12; blk++) {
    BufLink *bucket;
    if (grp_of(kSpace, blk, &bucket) != g) continue;
    bufs.push_back(lock_space_buff(kSpace, blk, BUF_S, 0));
  }
  ASSERT_EQ(bufs.size(), 12u);
  pthread_mutex_lock(&g->mutex);
  int start = g->lru_idx;
  pthread_mutex_unlock(&g->mutex);
  // keep 0 lands 31 lists on, i.e. just before the current one; walk the
  // current index to that list so it holds three buffers.
  for (int i = 0; i < 3; i++) unlock_buff(bufs[static_cast<size_t>(i)], 0, false);
  for (size_t i = 3; i < bufs.size(); i++) unlock_buff(bufs[i], 3, false);
  pthread_mutex_lock(&g->mutex);
  g->lru_idx = (start + 31) % BUFF_LRU_NUM;
  int free0 = g->free_num;
  pthread_mutex_unlock(&g->mutex);
  EXPECT_EQ(eliminate_lru(0, 2), 2);
  EXPECT_EQ(eliminate_lru(0, 10), 10);
  pthread_mutex_lock(&g->mutex);
  EXPECT_EQ(g->free_num, free0 + 12);
  EXPECT_EQ(g->lru_num, 0);
  pthread_mutex_unlock(&g->mutex);
  EXPECT_EQ(eliminate_lru(0, 10), 0);
  EXPECT_EQ(eliminate_lru(0, -1), 0);
}

// The start-up images of all groups come from one region in the order of
// first use: a group gets exactly its own count, no image twice, and the
// first images of different groups are neighbours (with huge pages, a start
// touching a few images per group then backs a few pages, not one per group).
TEST_F(Buffers, StartUpImagesComeFromOneRegionInFirstUseOrder) {
  std::vector<char *> firsts;
  std::set<char *> seen;
  std::vector<int> taken(static_cast<size_t>(buff_grp_num), 0);
  // Round robin: one image from each group in turn, until all are empty.
  for (bool any = true; any;) {
    any = false;
    for (int i = 0; i < buff_grp_num; i++) {
      BuffGrp *g = &buff_grps[i];
      pthread_mutex_lock(&g->mutex);
      bool fresh = g->fresh_num > 0;
      char *img = fresh ? grp_take_free_image(g) : nullptr;
      pthread_mutex_unlock(&g->mutex);
      if (!fresh) continue;
      ASSERT_NE(img, nullptr);
      ASSERT_TRUE(seen.insert(img).second) << "image handed out twice";
      if (taken[static_cast<size_t>(i)]++ == 0) firsts.push_back(img);
      any = true;
    }
  }
  for (int i = 0; i < buff_grp_num; i++) {
    EXPECT_EQ(taken[static_cast<size_t>(i)], buff_grps[i].base_blk_num) << "group " << i;
    EXPECT_EQ(buff_grps[i].free_num, 0);
  }
  // Every image is a distinct block-sized piece of one region.
  char *lo = *seen.begin();
  char *hi = *seen.rbegin();
  EXPECT_EQ(static_cast<size_t>(hi - lo), (seen.size() - 1) * static_cast<size_t>(g_blk_size));
  for (size_t i = 1; i < firsts.size(); i++) EXPECT_EQ(firsts[i - 1] - firsts[i], g_blk_size);
}

// Asking for a batch of blocks ahead of their locks changes nothing: not
// the blocks the pool holds (idle in LRU, locked, dirty), nor which blocks
// it holds, nor what it has read.
TEST_F(Buffers, AskingForBlocksAheadChangesNothing) {
  for (int blk : {1, 2, 3}) unlock_buff(lock_space_buff(kSpace, blk, BUF_S, 0), 3, false);
  Buffer *held = lock_space_buff(kSpace, 4, BUF_S, 0);
  Buffer *dirty = lock_space_buff(kSpace, 5, BUF_X, 0);
  unlock_buff(dirty, 1, false);
  ASSERT_NE(held, nullptr);
  struct Seen {
    uint16_t ref, state, keep;
  };
  auto seen = [](int blk) {
    BufLink *bucket;
    BuffGrp *g = grp_of(kSpace, blk, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer *b = grp_lookup(bucket, kSpace, blk);
    Seen v = b ? Seen{b->ref, b->state, b->keep} : Seen{0xFFFF, 0xFFFF, 0xFFFF};
    pthread_mutex_unlock(&g->mutex);
    return v;
  };
  std::vector<Seen> before;
  for (int blk = 0; blk < 10; blk++) before.push_back(seen(blk));
  int b0, f0, d0, l0;
  get_buffer_info(&b0, &f0, &d0, &l0);
  const uint64_t reads = buff_disk_r_n();
  const int32_t blks[] = {1, 9, 2, 4, 5, 7, 3, 0};
  const int32_t offs[] = {g_blk_size - 4, g_blk_size - 8, 0, g_blk_size, 64, -1, g_blk_size - 4, 100};
  // The row pass reads slot words of images in any state: offsets past the
  // block, inside the header and unaligned ones are passed over.
  const int32_t row_offs[] = {g_blk_size - 4, g_blk_size - 8, 2, g_blk_size, 64, -1, g_blk_size - 6, 100};
  prefetch_space_buffs(kSpace, blks, offs, 8, false);
  prefetch_space_buffs(kSpace, blks, row_offs, 8, true);
  for (int blk = 0; blk < 10; blk++) {
    const Seen v = seen(blk);
    EXPECT_EQ(v.ref, before[static_cast<size_t>(blk)].ref) << "block " << blk;
    EXPECT_EQ(v.state, before[static_cast<size_t>(blk)].state) << "block " << blk;
    EXPECT_EQ(v.keep, before[static_cast<size_t>(blk)].keep) << "block " << blk;
  }
  int b1, f1, d1, l1;
  get_buffer_info(&b1, &f1, &d1, &l1);
  EXPECT_EQ(b1, b0);
  EXPECT_EQ(f1, f0);
  EXPECT_EQ(d1, d0);
  EXPECT_EQ(l1, l0);
  EXPECT_EQ(buff_disk_r_n(), reads);
  EXPECT_FALSE(space_buff_cached(kSpace, 9)) << "a block not held stays out";
  unlock_buff(held, 3, false);
}

TEST_F(Buffers, YieldDropsWithoutWritingAndClearDirtyKeepsTheBlock) {
  Buffer *b = lock_space_buff(kSpace, 8, BUF_X, 0);
  blk_set_chg_no(b->data, 999);
  unlock_buff(b, 3, false);
  yield_buff(kSpace, 8);
  yield_buff(kSpace, 40);  // not cached: nothing
  EXPECT_EQ(lock_cached_space_buff(kSpace, 8, BUF_S), nullptr);
  EXPECT_EQ(dirty_total(), 0);
  EXPECT_EQ(blk_chg_no(disk_block(8).data()), 9u) << "never written";

  Buffer *c = lock_space_buff(kSpace, 10, BUF_X, 0);
  unlock_buff(c, 3, false);
  clr_buff_dirty(kSpace, 12);  // not cached: nothing
  clr_buff_dirty(kSpace, 10);
  EXPECT_FALSE(is_dirty(c));
  EXPECT_NE(lock_cached_space_buff(kSpace, 10, BUF_S), nullptr);
  unlock_buff(c, 3, false);
  EXPECT_TRUE(flush_all_buffs());
}

TEST_F(Buffers, PreloadReadsMissingBlocksOnceAndKeepsCachedOnes) {
  Buffer *cached = lock_space_buff(kSpace, 1, BUF_S, 0);
  unlock_buff(cached, 3, false);
  uint64_t reads = buff_disk_r_n();
  load_store_buffs(kSpace, 0, 32, 20, 77);
  int blocks, free_n, dirty, lru;
  get_buffer_info(&blocks, &free_n, &dirty, &lru);
  EXPECT_EQ(lru, 32) << "the whole first piece is cached";
  EXPECT_EQ(cached->keep, 1);
  for (int blk = 0; blk < 32; blk++) {
    Buffer *b = lock_cached_space_buff(kSpace, blk, BUF_S);
    ASSERT_NE(b, nullptr) << blk;
    EXPECT_EQ(blk_chg_no(b->data), static_cast<uint64_t>(blk) + 1);
    unlock_buff(b, 3, false);
  }
  EXPECT_EQ(buff_disk_r_n(), reads) << "preloading does not go through single-block reads";
  load_store_buffs(kSpace, 0, 32, 0, 77);  // nothing used: nothing read
  // A piece that cannot be read raises the block error and caches nothing.
  bool raised = false;
  try {
    load_store_buffs(kSpace, nblk_ - 4, 32, 8, 77);
  } catch (ZPEx &e) {
    raised = e.number == ERR_BLK_ERROR;
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(lock_cached_space_buff(kSpace, nblk_ - 2, BUF_S), nullptr);
}

TEST_F(Buffers, UndoWordsAreReadWithoutKeepingTheBlock) {
  std::vector<char> img = disk_block(13);
  blk_set_u32(img.data(), 24, 41);
  blk_set_u32(img.data(), 28, 42);
  ASSERT_TRUE(write_full_at(df_.fd, img.data(), img.size(), 13LL * g_blk_size));
  int32_t space = kSpace, blk = 13;
  clr_undo_buff(&space, &blk);
  EXPECT_EQ(space, 41);
  EXPECT_EQ(blk, 42);
  EXPECT_EQ(lock_cached_space_buff(kSpace, 13, BUF_S), nullptr);
}

class SmallPool : public BufPool {
 protected:
  void SetUp() override {
    mem_mib_ = 1;
    grps_ = 4;
    nblk_ = 400;
    ASSERT_TRUE(set_blk_size(BLK_SIZE_MAX));  // 64 images in 4 groups
    BufPool::SetUp();
  }
  void TearDown() override {
    BufPool::TearDown();
    set_blk_size(BLK_SIZE_DEF);
  }
};

// Threads lock, change and release random blocks of a pool far smaller than
// the blocks they use, while the memory thread evicts and dirty blocks are
// written back; every change must be found afterwards.
TEST_F(SmallPool, ConcurrentChangesSurviveEvictionAndWriteBack) {
  start_wb(2);
  start_mem_thd();
  constexpr int kThreads = 8, kOps = 1500, kBlocks = 200;
  std::vector<std::vector<int>> counts(kThreads, std::vector<int>(kBlocks, 0));
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
      for (int i = 0; i < kOps; i++) {
        int blk = static_cast<int>(rng() % kBlocks);
        bool write = rng() % 3 == 0;
        Buffer *b = lock_space_buff(kSpace, blk, write ? BUF_X : BUF_S, 0);
        if (!b || blk_chg_no(b->data) != static_cast<uint64_t>(blk) + 1) {
          failures++;
          if (b) unlock_buff(b, 0, false);
          continue;
        }
        if (write) {
          int off = BLK_HEAD_SIZE + 4 * t;
          blk_set_u32(b->data, off, blk_u32(b->data, off) + 1);
          counts[static_cast<size_t>(t)][static_cast<size_t>(blk)]++;
        }
        unlock_buff(b, static_cast<int>(rng() % 4), false);
      }
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(flush_all_buffs());
  // Everything through the pool, then everything from disk after dropping
  // the cached copies.
  for (int pass = 0; pass < 2; pass++) {
    for (int blk = 0; blk < kBlocks; blk++) {
      Buffer *b = lock_space_buff(kSpace, blk, BUF_S, 0);
      ASSERT_NE(b, nullptr);
      std::vector<char> start(static_cast<size_t>(g_blk_size));
      fill_block(start.data(), blk);
      for (int t = 0; t < kThreads; t++)
        ASSERT_EQ(blk_u32(b->data, BLK_HEAD_SIZE + 4 * t),
                  blk_u32(start.data(), BLK_HEAD_SIZE + 4 * t) +
                      static_cast<uint32_t>(counts[static_cast<size_t>(t)][static_cast<size_t>(blk)]))
            << "block " << blk << " thread " << t << " pass " << pass;
      unlock_buff(b, 3, false);
    }
    EXPECT_EQ(dirty_total(), 0);
    eliminate_lru_buffers(0);
  }
}

// The changed-block map names a block once an exclusive release sets its
// backup mark, and only then; the backup's clear takes the name away. The
// map's reach is tried at its stretch edges and the last block number.
TEST_F(Buffers, BackupMarkNamesTheBlockInTheChangedBlockMap) {
  constexpr int kMapSpace = kSpace + 7;  // a space no other test notes
  for (int32_t b : {11, 12}) chgmap_clear(kSpace, b);  // the map is the process's
  Buffer *s = lock_space_buff(kSpace, 11, BUF_S, 0);
  unlock_buff(s, 3, true);
  Buffer *x = lock_space_buff(kSpace, 12, BUF_X, 0);
  unlock_buff(x, 3, false);
  EXPECT_EQ(chgmap_next(kSpace, 11, 13), -1) << "a shared or unmarked release names nothing";
  x = lock_space_buff(kSpace, 12, BUF_X, 0);
  unlock_buff(x, 3, true);
  EXPECT_TRUE(blk_backup_mark(x->data));
  EXPECT_EQ(chgmap_next(kSpace, 11, 100), 12);
  EXPECT_EQ(chgmap_next(kSpace, 11, 12), -1) << "the end is not included";
  chgmap_clear(kSpace, 12);
  EXPECT_EQ(chgmap_next(kSpace, 11, 13), -1);

  const int32_t edge = 1 << 18, last = INT32_MAX - 1;
  // Tests run earlier in the same process may have written blocks of a
  // space with that id: the map starts empty for it here.
  for (int32_t b; (b = chgmap_next(kMapSpace, 0, INT32_MAX)) >= 0;) chgmap_clear(kMapSpace, b);
  for (int32_t b : {edge - 1, edge, edge + 64, last}) chgmap_note(kMapSpace, b);
  EXPECT_EQ(chgmap_next(kMapSpace, 0, INT32_MAX), edge - 1);
  EXPECT_EQ(chgmap_next(kMapSpace, edge, INT32_MAX), edge);
  EXPECT_EQ(chgmap_next(kMapSpace, edge + 1, INT32_MAX), edge + 64);
  EXPECT_EQ(chgmap_next(kMapSpace, edge + 65, INT32_MAX), last) << "over the stretches never noted";
  EXPECT_EQ(chgmap_next(kMapSpace, edge + 65, last), -1);
  for (int32_t b : {edge - 1, edge, edge + 64, last}) chgmap_clear(kMapSpace, b);
  EXPECT_EQ(chgmap_next(kMapSpace, 0, INT32_MAX), -1);
  EXPECT_EQ(chgmap_next(-1, 0, 10), -1);
  EXPECT_EQ(chgmap_next(SPACE_MAX, 0, 10), -1);
}

}  // namespace
