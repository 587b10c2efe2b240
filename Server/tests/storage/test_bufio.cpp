// Block I/O and write-back of the data pool: the redo gate, the check
// value, encryption, failures, back-pressure, flushes and the maintenance
// thread's age rule.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "test_buffer_fixture.h"
#include "zp_io_fault.h"

using namespace buftest;
using zp_test::while_data_writes_fail;

namespace {


// Locks a block X, stamps a change number and a redo position, releases.
Buffer *change(int blk, uint64_t chg, uint64_t redo_pos) {
  Buffer *b = lock_space_buff(kSpace, blk, BUF_X, 0);
  EXPECT_NE(b, nullptr);
  blk_set_chg_no(b->data, chg);
  b->redo_pos = redo_pos;
  unlock_buff(b, 3, false);
  return b;
}

class WriteBack : public BufPool, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    aio_ = GetParam();
    BufPool::SetUp();
    if (aio_ && !buff_io_is_async()) GTEST_SKIP() << "no AIO context on this system";
    start_wb(1);
  }
};

TEST_P(WriteBack, NoBlockIsWrittenBeforeTheRedoCoversIt) {
  Buffer *b = change(3, 100, 70000);
  set_redo_written_pos(69999);
  EXPECT_FALSE(flush_all_buffs());
  EXPECT_TRUE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(3).data()), 4u);
  set_redo_written_pos(70000);
  EXPECT_TRUE(flush_all_buffs());
  EXPECT_FALSE(is_dirty(b));
  auto d = disk_block(3);
  EXPECT_EQ(blk_chg_no(d.data()), 100u);
  EXPECT_EQ(blk_check_val(d.data()), 70000 % 65535);
}

TEST_P(WriteBack, EncipheredOnDiskAndClearInTheCache) {
  set_encryptor_key_source(test_key);
  Buffer *b = lock_space_buff(kSpace, 6, BUF_X, 0);
  b->data[BLK_OFF_ENCRYPTOR] = 3;
  blk_set_chg_no(b->data, 55);
  std::vector<char> clear(b->data, b->data + g_blk_size);
  unlock_buff(b, 3, false);
  ASSERT_TRUE(flush_all_buffs());
  EXPECT_EQ(std::memcmp(b->data + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  auto d = disk_block(6);
  EXPECT_EQ(blk_chg_no(d.data()), 55u) << "header in clear";
  EXPECT_NE(std::memcmp(d.data() + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  ASSERT_TRUE(decrypt_blk(d.data(), g_blk_size, kSpace, 6));
  EXPECT_EQ(std::memcmp(d.data() + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  // Read back after dropping the cached copy.
  yield_buff(kSpace, 6);
  Buffer *r = lock_space_buff(kSpace, 6, BUF_S, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r->data + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  unlock_buff(r, 3, false);
}

TEST_P(WriteBack, FailedWritesLeaveTheBufferDirtyAndFailTheFlush) {
  Buffer *b = change(5, 77, 0);
  uint64_t errs = space_error_count();
  // No file for the block.
  ts_.media_err = 1;
  EXPECT_FALSE(flush_all_buffs());
  EXPECT_TRUE(is_dirty(b));
  ts_.media_err = 0;
  // The write itself fails.
  int good_fd = df_.fd;
  df_.fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(df_.fd, 0);
  EXPECT_FALSE(flush_all_buffs());
  EXPECT_TRUE(is_dirty(b));
  EXPECT_GE(space_error_count(), errs + 2);
  ::close(df_.fd);
  df_.fd = good_fd;
  EXPECT_EQ(blk_chg_no(disk_block(5).data()), 6u);
  EXPECT_TRUE(flush_all_buffs());
  EXPECT_FALSE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(5).data()), 77u);
}

TEST_P(WriteBack, FlushWaitsForAnExclusiveHolderAndWritesItsChange) {
  Buffer *b = lock_space_buff(kSpace, 9, BUF_X, 0);
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread flusher([&] {
    ok = flush_all_buffs();
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return waiter_count(b) == 1; }));
  EXPECT_FALSE(done.load());
  blk_set_chg_no(b->data, 909);
  unlock_buff(b, 3, false);
  flusher.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(blk_chg_no(disk_block(9).data()), 909u);
  EXPECT_FALSE(is_dirty(b));
}

TEST_P(WriteBack, FlushByClockKeepsLaterBuffersDirtyAcrossTheWrap) {
  sys_clock = static_cast<int32_t>(0xFFFFFC18u);  // 1000 ms before the wrap
  Buffer *old_b = change(1, 11, 0);
  sys_clock = 500;  // after the wrap
  Buffer *new_b = change(2, 22, 0);
  EXPECT_TRUE(flush_buffs(0xFFFFFFFFu));
  EXPECT_FALSE(is_dirty(old_b));
  EXPECT_TRUE(is_dirty(new_b));
  EXPECT_EQ(blk_chg_no(disk_block(1).data()), 11u);
  EXPECT_EQ(blk_chg_no(disk_block(2).data()), 3u);
}

TEST_P(WriteBack, MaintenanceWritesBuffersOlderThanTheDelayOnly) {
  const uint32_t base = 0xFFFFFFFFu - 60000u;  // the clock wraps in between
  sys_clock = static_cast<int32_t>(base);
  Buffer *b = change(4, 44, 0);
  EXPECT_EQ(buff_maint_pass(base + 14u * 60000u), 0);
  EXPECT_TRUE(is_dirty(b));
  EXPECT_EQ(buff_maint_pass(base + 15u * 60000u), 1);
  EXPECT_EQ(wait_wb_finish(), 0);
  EXPECT_FALSE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(4).data()), 44u);
}

TEST_P(WriteBack, WriteThroughReleaseWritesAtOnceAndKeepsTheBlockCached) {
  set_encryptor_key_source(test_key);
  Buffer *b = lock_space_buff(kSpace, 12, BUF_X, 0);
  blk_set_chg_no(b->data, 1212);
  unlock_buff_wt(b, 3);
  EXPECT_FALSE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(12).data()), 1212u);
  EXPECT_TRUE(blk_backup_mark(disk_block(12).data()));
  // An enciphered block is enciphered on the write-through path as well.
  Buffer *e = lock_space_buff(kSpace, 14, BUF_X, 0);
  e->data[BLK_OFF_ENCRYPTOR] = 3;
  std::vector<char> clear(e->data, e->data + g_blk_size);
  unlock_buff_wt(e, 3);
  auto d = disk_block(14);
  EXPECT_NE(std::memcmp(d.data() + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  yield_buff(kSpace, 14);
  Buffer *r = lock_space_buff(kSpace, 14, BUF_S, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r->data + 12, clear.data() + 12, static_cast<size_t>(g_blk_size - 12)), 0);
  unlock_buff(r, 3, false);
}

TEST_P(WriteBack, EvictionWritesDirtyBuffersAndFreesThemWhenTheWriteEnds) {
  for (int blk = 0; blk < 10; blk++) change(blk, 500u + static_cast<uint64_t>(blk), 0);
  int n = eliminate_lru_buffers(0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(wait_wb_finish(), 0);
  int blocks, free_n, dirty, lru;
  get_buffer_info(&blocks, &free_n, &dirty, &lru);
  EXPECT_EQ(free_n, blocks);
  EXPECT_EQ(dirty, 0);
  for (int blk = 0; blk < 10; blk++) EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 500u + static_cast<uint64_t>(blk));
}

int open_fd_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

// A flush of a file opened write-through writes its blocks through a second
// descriptor and syncs the file once: every block is on disk afterwards, the
// buffers are clean and no descriptor is left behind. A write that is not a
// flush's still goes through the file's own descriptor.
TEST_P(WriteBack, FlushOfAWriteThroughFileIsBatchedAndSynced) {
  // Opened through the system call itself: the test runs preload a library
  // that drops the sync flags of open().
  int ds = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path_.c_str(), O_RDWR | O_DSYNC));
  ASSERT_GE(ds, 0);
  ASSERT_EQ(::dup2(ds, df_.fd), df_.fd);
  ::close(ds);
  ASSERT_TRUE(fcntl(df_.fd, F_GETFL) & O_DSYNC);
  std::vector<Buffer *> bufs;
  for (int blk = 0; blk < 40; blk++) bufs.push_back(change(blk, 3000u + static_cast<uint64_t>(blk), 0));
  int fds = open_fd_count();
  ASSERT_TRUE(flush_all_buffs());
  EXPECT_EQ(open_fd_count(), fds);
  for (int blk = 0; blk < 40; blk++) {
    EXPECT_FALSE(is_dirty(bufs[static_cast<size_t>(blk)])) << blk;
    EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 3000u + static_cast<uint64_t>(blk)) << blk;
  }
  change(41, 4041, 0);
  EXPECT_GE(eliminate_lru_buffers(0), 1);
  EXPECT_EQ(wait_wb_finish(), 0);
  EXPECT_EQ(blk_chg_no(disk_block(41).data()), 4041u);
  EXPECT_EQ(open_fd_count(), fds);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAio, WriteBack, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "aio" : "sync"; });

class WriteQueue : public BufPool {};

TEST_F(WriteQueue, The33rdWriteWaitsWhile32AreInFlight) {
  EXPECT_EQ(wait_wb_finish(), 0) << "nothing in flight: returns at once";
  for (int blk = 0; blk < 33; blk++) change(blk, 1000u + static_cast<uint64_t>(blk), 0);
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread flusher([&] {
    ok = flush_all_buffs();
    done = true;
  });
  ASSERT_TRUE(eventually([] { return buff_writing_num() == 32; }));
  EXPECT_EQ(buff_writing_num(), 32);
  EXPECT_FALSE(done.load());
  start_wb(1);
  flusher.join();
  EXPECT_TRUE(ok);
  for (int blk = 0; blk < 33; blk++)
    EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 1000u + static_cast<uint64_t>(blk));
}

// The batched flush of a write-through file writes its blocks itself: more
// blocks than the request pool holds go out with no write-back thread
// running, and a failed write still fails the flush and keeps its buffer
// dirty.
TEST_F(WriteQueue, BatchedFlushOfAWriteThroughFileNeedsNoWriteBackThread) {
  int ds = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path_.c_str(), O_RDWR | O_DSYNC));
  ASSERT_GE(ds, 0);
  ASSERT_EQ(::dup2(ds, df_.fd), df_.fd);
  ::close(ds);
  for (int blk = 0; blk < 40; blk++) change(blk, 5000u + static_cast<uint64_t>(blk), 0);
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread flusher([&] {
    ok = flush_all_buffs();
    done = true;
  });
  const bool alone = eventually([&] { return done.load(); });
  if (!alone) start_wb(1);  // lets a flusher stuck on the request pool end
  flusher.join();
  ASSERT_TRUE(alone) << "the flush waited for a write-back thread";
  EXPECT_TRUE(ok);
  for (int blk = 0; blk < 40; blk++) EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 5000u + static_cast<uint64_t>(blk));

  Buffer *b = change(7, 6007, 0);
  const bool failed_ok = while_data_writes_fail([] { return flush_all_buffs(); });
  EXPECT_FALSE(failed_ok);
  EXPECT_TRUE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(7).data()), 5007u);
  EXPECT_TRUE(flush_all_buffs());
  EXPECT_FALSE(is_dirty(b));
  EXPECT_EQ(blk_chg_no(disk_block(7).data()), 6007u);
}

int g_data_writes = 0, g_data_syncs = 0, g_sync_err = 0;
int count_data_io(int kind) {
  if (kind == IO_DATA_WRITE) g_data_writes++;
  if (kind == IO_DATA_SYNC) {
    g_data_syncs++;
    return g_sync_err;
  }
  return 0;
}

// A refill pass of the memory thread over a write-through file: the dirty
// buffers it evicts are written by the pass itself into the page cache, with
// no write-back thread, and the file is synced once at the end of the pass
// (not once a block); the blocks are on disk and the buffers free. A failed
// sync of the pass counts as a failed write.
TEST_F(WriteQueue, RefillPassOfAWriteThroughFileWritesItselfAndSyncsOnce) {
  int ds = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path_.c_str(), O_RDWR | O_DSYNC));
  ASSERT_GE(ds, 0);
  ASSERT_EQ(::dup2(ds, df_.fd), df_.fd);
  ::close(ds);
  for (int blk = 0; blk < 40; blk++) change(blk, 7000u + static_cast<uint64_t>(blk), 0);
  const int fds = open_fd_count();
  g_data_writes = g_data_syncs = g_sync_err = 0;
  io_fault_hook = count_data_io;
  std::atomic<bool> done{false};
  int work = 0;
  std::thread pass([&] {
    work = buff_mem_pass();
    done = true;
  });
  const bool alone = eventually([&] { return done.load(); });
  if (!alone) start_wb(1);  // lets a pass stuck on the request pool end
  pass.join();
  io_fault_hook = nullptr;
  ASSERT_TRUE(alone) << "the pass waited for a write-back thread";
  EXPECT_GE(work, 40);
  EXPECT_EQ(g_data_writes, 40);
  EXPECT_EQ(g_data_syncs, 1);
  EXPECT_EQ(dirty_total(), 0);
  EXPECT_EQ(open_fd_count(), fds);
  for (int blk = 0; blk < 40; blk++) EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 7000u + static_cast<uint64_t>(blk));

  for (int blk = 0; blk < 5; blk++) change(blk, 8000u + static_cast<uint64_t>(blk), 0);
  const uint64_t failed0 = buff_wb_fail_n();
  g_data_syncs = 0;
  g_sync_err = EIO;
  io_fault_hook = count_data_io;
  buff_mem_pass();
  io_fault_hook = nullptr;
  EXPECT_EQ(g_data_syncs, 1);
  EXPECT_GT(buff_wb_fail_n(), failed0);
}

TEST_F(WriteQueue, ShutdownStopsTheMaintenanceThreadAfterWritingEverything) {
  start_wb(1);
  std::thread maint([] { buff_maint_daem(curr_thd()); });
  ASSERT_TRUE(eventually([] { return buff_maint_thd_running(); }));
  for (int blk = 20; blk < 30; blk++) change(blk, 2000u + static_cast<uint64_t>(blk), 0);
  stop_buff_thds();
  maint.join();
  EXPECT_EQ(dirty_total(), 0);
  for (int blk = 20; blk < 30; blk++)
    EXPECT_EQ(blk_chg_no(disk_block(blk).data()), 2000u + static_cast<uint64_t>(blk));
}

}  // namespace
