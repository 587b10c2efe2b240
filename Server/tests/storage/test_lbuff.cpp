// The buffer pool of temporary files.
#include <gtest/gtest.h>

#include "test_buffer_fixture.h"

using namespace buftest;

namespace {

// Callers address a temporary block by the number of its first ordinary block, so temporary block
// k is locked as k * kStep. With 32 ordinary blocks to an image, block 3 starts at number 96.
constexpr int kStep = TMP_BLK_SIZE / BLK_SIZE_DEF;  // block numbers per temporary block

class TempPool : public BufPool {
 protected:
  void SetUp() override {
    nblk_ = 40 * kStep;  // 40 temporary blocks
    BufPool::SetUp();
    init_lbuff_mgr(8);  // 32 images, low mark 3
    start_wb(1);
  }
  void TearDown() override {
    BufPool::TearDown();
    close_lbuff_mgr();
  }
  LBuffStat stat() {
    LBuffStat st{};
    get_lbuff_stat(&st);
    return st;
  }
  // Reads temporary block k straight from the file, past the pool, so it shows what was really
  // written back. Here k counts whole temporary blocks, without the kStep factor.
  std::vector<char> disk_tmp(int k) {
    std::vector<char> v(TMP_BLK_SIZE);
    EXPECT_EQ(read_full_at(df_.fd, v.data(), v.size(), static_cast<int64_t>(k) * TMP_BLK_SIZE),
              static_cast<int64_t>(TMP_BLK_SIZE));
    return v;
  }
};

TEST_F(TempPool, SizesFollowTheMemoryParameter) {
  init_lbuff_mgr(128);
  LBuffStat st = stat();
  EXPECT_EQ(st.lbuff_num, 512);
  EXPECT_EQ(st.lfree_num, 512);
  EXPECT_EQ(st.lhead_num, 16384);
  EXPECT_EQ(st.lhash_size, 16384u);
  // A tenth of the images, rounded down: 512 / 10 = 51, just as the fixture's 32 images give 3.
  EXPECT_EQ(st.min_free_num, 51);
  int num, free_n, size;
  get_swap_mem_info(&num, &free_n, &size);
  EXPECT_EQ(size, TMP_BLK_SIZE);
  init_lbuff_mgr(8);
}

TEST_F(TempPool, LargeImagesAreReadWholeAndDirtyOnesWrittenBackByTheThread) {
  Buffer *b = lock_space_lbuff(kSpace, 3 * kStep, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(buff_in_tmp_pool(b));
  // The file's blocks start out with their own number plus one as change number: 96 gives 97, and
  // the next block in the same image gives 98.
  EXPECT_EQ(blk_chg_no(b->data), static_cast<uint64_t>(3 * kStep) + 1);
  EXPECT_EQ(blk_chg_no(b->data + BLK_SIZE_DEF), static_cast<uint64_t>(3 * kStep) + 2) << "32 blocks in one image";
  // Overwrites the block headers too, so a change number stamped during write-back would show up
  // in the comparison with the file.
  std::memset(b->data, 0x33, TMP_BLK_SIZE);
  unlock_lbuff(b, 3);
  EXPECT_EQ(stat().ldirty_num, 1);
  EXPECT_GE(lbuff_maint_pass(), 1);
  // The pass only starts the write; the file may be compared only once the write has finished.
  EXPECT_EQ(wait_wb_finish(), 0);
  EXPECT_EQ(stat().ldirty_num, 0);
  auto d = disk_tmp(3);
  EXPECT_EQ(d, std::vector<char>(TMP_BLK_SIZE, 0x33)) << "no redo stamp, no cipher";
}

TEST_F(TempPool, ThreadEvictsInBatchesWhenFreeImagesRunLow) {
  // 31 of the 32 images leave one free, which is below the low mark of 3.
  for (int k = 0; k < 31; k++) {
    Buffer *b = lock_space_lbuff(kSpace, k * kStep, BUF_S, 0);
    ASSERT_NE(b, nullptr);
    unlock_lbuff(b, 3);
  }
  LBuffStat st = stat();
  ASSERT_EQ(st.lfree_num, 1);
  ASSERT_EQ(st.llru_num, 31);
  lbuff_maint_pass();
  st = stat();
  EXPECT_EQ(st.lfree_num, 11) << "one batch of 10 reaches the low mark";
  EXPECT_EQ(st.llru_num, 21);
  // Oldest first: the first blocks are gone, the last ones stay.
  Buffer *last = lock_space_lbuff(kSpace, 30 * kStep, BUF_S, 0);
  // Block 30 is still bound, so locking it takes no new image. Had it been evicted, the count
  // would be 22.
  EXPECT_EQ(stat().lbind_num, 21);
  unlock_lbuff(last, 3);
}

TEST_F(TempPool, DroppingAStoreRemovesItsBlocksWithoutWritingThem) {
  for (int k = 4; k < 6; k++) {
    Buffer *b = lock_space_lbuff(kSpace, k * kStep, BUF_X, BUF_NEW_BLK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data[100], 0) << "a new block is zeroed";
    b->data[100] = 9;
    unlock_lbuff(b, 3);
  }
  int bound = stat().lbind_num;
  yield_store_lbuffs(kSpace, 4 * kStep, 2 * TMP_BLK_SIZE);
  LBuffStat st = stat();
  EXPECT_EQ(st.lbind_num, bound - 2);
  EXPECT_EQ(st.ldirty_num, 0);
  EXPECT_EQ(st.lfree_num, st.lbuff_num);
  // The file still holds the initial number, 4 * 32 + 1 = 129; a write of the dropped image would
  // have replaced it.
  EXPECT_EQ(blk_chg_no(disk_tmp(4).data()), static_cast<uint64_t>(4 * kStep) + 1);
}

TEST_F(TempPool, LockRulesMatchTheDataPool) {
  Buffer *b = lock_space_lbuff(kSpace, 7 * kStep, BUF_S, 0);
  EXPECT_EQ(chg_lbuff_lock(b, BUF_S), 0) << "S to S changes nothing";
  EXPECT_EQ(chg_lbuff_lock(b, BUF_X), 0);
  EXPECT_EQ(b->state & BUF_LOCK_MASK, BUF_X);
  // Back to S before the second thread starts, so that its X request meets a shared holder.
  EXPECT_EQ(chg_lbuff_lock(b, BUF_S), 0);
  // An X request waits until the S holder leaves.
  std::atomic<bool> got{false};
  std::thread w([&] {
    Buffer *x = lock_space_lbuff(kSpace, 7 * kStep, BUF_X, 0);
    got = true;
    unlock_lbuff(x, 0);
  });
  // The X request is queued on the block (the pool's mutex is its own: the
  // waiter link is read atomically).
  ASSERT_TRUE(eventually([&] { return __atomic_load_n(&b->waiters.next, __ATOMIC_ACQUIRE) != &b->waiters; }));
  // Checked only after the request is queued, so false means it is waiting, not that the thread
  // has yet to run.
  EXPECT_FALSE(got.load());
  std::thread other([&] { unlock_lbuff(b, 3); });  // not the owner: refused
  other.join();
  EXPECT_FALSE(got.load());
  // Must come before the join: the waiter cannot end until this lock is gone.
  unlock_lbuff(b, 3);
  w.join();
  EXPECT_TRUE(got.load());
  // A block beyond the file cannot be read.
  EXPECT_EQ(lock_space_lbuff(kSpace, 50 * kStep, BUF_S, 0), nullptr);
  // The failed read leaves no entry among this thread's held blocks.
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace
