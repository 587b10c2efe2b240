// A small data buffer pool over temporary data files, with helpers to run
// the pool's threads, to watch queued waiters and to read the files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/boot.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/buffer_int.h"
#include "storage/blkchk.h"
#include "storage/media_err.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/datafile.h"
#include "storage/encryptor.h"
#include "storage/lbuff.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"
#include "zp_test_util.h"

namespace buftest {

constexpr int kSpace = 3;

using ::eventually;  // zp_test_util.h

// The key texts of the tests: encryptor 3 only.
inline const char *test_key(int id, int *len) {
  // Static storage keeps the returned pointer valid after the call. The length leaves out the
  // closing NUL, so this key counts 17 bytes.
  static const char key[] = "buffer-test-key-3";
  if (id != 3) return nullptr;
  *len = static_cast<int>(sizeof key) - 1;
  return key;
}

// Walks the circular waiter list, whose head sits in the buffer itself: an empty list links back
// to the head and gives 0. The group mutex keeps the links stable during the walk, but the count
// may be old once it is released, so tests poll it with eventually().
inline int waiter_count(Buffer *b) {
  BuffGrp *g = grp_of_buf(b);
  pthread_mutex_lock(&g->mutex);
  int n = 0;
  for (BufLink *l = b->waiters.next; l != &b->waiters; l = l->next) n++;
  pthread_mutex_unlock(&g->mutex);
  return n;
}

inline int dirty_total() {
  int b, f, d, l;
  get_buffer_info(&b, &f, &d, &l);
  return d;
}

inline bool is_dirty(Buffer *b) {
  BuffGrp *g = grp_of_buf(b);
  pthread_mutex_lock(&g->mutex);
  bool d = (b->state & BUF_DIRTY) != 0;
  pthread_mutex_unlock(&g->mutex);
  return d;
}

// A block image as the files hold it: change number blk + 1 and a pattern.
inline void fill_block(char *img, int blk) {
  std::memset(img, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(img, static_cast<uint64_t>(blk) + 1);
  // Byte 200 of block 3 is (21 + 200) & 0x7F = 93. The factor 7 makes neighbouring blocks differ
  // at every pattern byte.
  for (int i = BLK_HEAD_SIZE; i < g_blk_size; i++) img[i] = static_cast<char>((blk * 7 + i) & 0x7F);
}

class BufPool : public ::testing::Test {
 protected:
  // Pool shape of the test; override before SetUp runs.
  int mem_mib_ = 1;
  int grps_ = 2;
  int nblk_ = 64;  // blocks in the data file
  bool aio_ = false;
  int max_wb_ = 32;

  // Saves the globals before changing them, then builds the file and a one-file tablespace around
  // it, and starts the pool and its I/O last. No thread is started here, so queued writes wait
  // until a test calls start_wb().
  void SetUp() override {
    init_mem_mgr();
    // TearDown restores these by index, so the order here and there must match.
    saved_ = {cata_parti_num, max_write_back_num, checkpoint_delay, enable_monitor};
    saved_aio_ = datafile_use_aio;
    saved_share_ = ena_share_sga;
    saved_spaces_ = all_spaces;
    saved_space_num_ = all_space_num;
    saved_clock_ = sys_clock;
    cata_parti_num = grps_;
    max_write_back_num = max_wb_;
    datafile_use_aio = aio_;
    ena_share_sga = false;
    checkpoint_delay = 15;
    enable_monitor = 1;
    // A buffer with a redo position above this one stays dirty when flushed: with redo_pos 70000
    // it is written at 70000, not at 69999.
    set_redo_written_pos(0);

    char tmpl[] = "/tmp/zp_buf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/DATA1.DBF";
    int fd = ::open(path_.c_str(), O_CREAT | O_RDWR, 0660);
    ASSERT_GE(fd, 0);
    std::vector<char> img(static_cast<size_t>(g_blk_size));
    for (int i = 0; i < nblk_; i++) {
      fill_block(img.data(), i);
      ASSERT_TRUE(write_full_at(fd, img.data(), img.size(), static_cast<int64_t>(i) * g_blk_size));
    }
    std::memset(&df_, 0, sizeof df_);
    df_.fd = fd;
    // Borrows the string's storage, so path_ must stay unchanged while df_ is in use.
    df_.path = const_cast<char *>(path_.c_str());
    df_.size = static_cast<int64_t>(nblk_) * g_blk_size;
    std::memset(&ts_, 0, sizeof ts_);
    ts_.id = kSpace;
    ts_.kind = 2;
    ts_.files = &df_;
    std::memset(spaces_, 0, sizeof spaces_);
    // The table is indexed by space id, so kSpace must stay below its 8 slots.
    spaces_[kSpace] = &ts_;
    all_spaces = spaces_;
    all_space_num = 8;

    init_buff_mgr(mem_mib_);
    init_buff_io();
  }

  void TearDown() override {
    // The threads use the pool, so they end before it is closed.
    stop_threads();
    Thd *t = curr_thd();
    t->held_num = 0;
    close_buff_io();
    close_buff_mgr();
    set_encryptor_key_source(nullptr);
    set_redo_written_pos(0);
    ::close(df_.fd);
    std::string cmd = "rm -rf " + dir_;
    (void)!std::system(cmd.c_str());
    // The table set up by the test lives inside this fixture and dies with it, so the global must
    // not keep pointing there.
    all_spaces = saved_spaces_;
    all_space_num = saved_space_num_;
    cata_parti_num = saved_[0];
    max_write_back_num = saved_[1];
    checkpoint_delay = saved_[2];
    enable_monitor = saved_[3];
    datafile_use_aio = saved_aio_;
    ena_share_sga = saved_share_;
    sys_clock = saved_clock_;
  }

  // The write-back threads (kind 6) and, when asked, the memory thread.
  void start_wb(int n) {
    // curr_thd() is called inside the lambda, so it runs on the new thread, not on the test's.
    for (int i = 0; i < n; i++) wb_thds_.emplace_back([] { wb_thd_daem(curr_thd()); });
  }
  void start_mem_thd() {
    mem_thd_ = std::thread([] { buff_mem_maintd(curr_thd()); });
    ASSERT_TRUE(eventually([] { return buff_mem_thd_running(); }));
  }
  void stop_threads() {
    // Joinable only if started and not yet joined, so calling this twice does no harm.
    if (mem_thd_.joinable()) {
      stop_buff_thds();
      mem_thd_.join();
    }
    if (!wb_thds_.empty()) {
      stop_wb_thds();
      for (auto &t : wb_thds_) t.join();
      wb_thds_.clear();
    }
  }

  // Reads through the descriptor, past the pool, so it shows what was really written: a dirty
  // buffer's change is absent and an enciphered block comes back enciphered.
  std::vector<char> disk_block(int blk) {
    std::vector<char> v(static_cast<size_t>(g_blk_size));
    EXPECT_EQ(read_full_at(df_.fd, v.data(), v.size(), static_cast<int64_t>(blk) * g_blk_size),
              static_cast<int64_t>(v.size()));
    return v;
  }

  std::string dir_, path_;
  DataFile df_{};
  Tablespace ts_{};
  Tablespace *spaces_[8]{};
  std::vector<std::thread> wb_thds_;
  std::thread mem_thd_;

 private:
  std::array<int, 4> saved_{};
  bool saved_aio_ = true, saved_share_ = true;
  Tablespace **saved_spaces_ = nullptr;
  int saved_space_num_ = 0;
  int32_t saved_clock_ = 0;
};

}  // namespace buftest
