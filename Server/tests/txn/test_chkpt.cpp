// Checkpoints: the cyclic clock comparison, the candidate ring, the smooth
// and forced checkpoints against a real redo log, buffer pool and control
// file, and the wait of redo registration for room in the redo files.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/datafile.h"
#include "txn/chkpt.h"
#include "txn/xlog.h"
#include "zp_test_util.h"

namespace chkpt_test {

class Chkpt : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_delay_ = checkpoint_delay;
    saved_persist_ = data_persistence;
    update_sys_clock();
    init_checkpoint();
    g_ctl_var.CHKPT_XPOS = 0;
  }
  void TearDown() override {
    checkpoint_delay = saved_delay_;
    data_persistence = saved_persist_;
    close_checkpoint();  // the redo of later cases must not wait for checkpoints of this home
    SpaceEnv::TearDown();
  }
  // Appends n bytes of redo in records of 1000 bytes and makes them durable.
  static void redo(uint64_t n) {
    std::vector<char> r(1000, 'r');
    for (uint64_t done = 0; done < n; done += 1004) {
      std::memset(r.data(), 0, 8);
      r[0] = static_cast<char>(XT_VACUUM_BLK);
      reg_redo_item(r.data(), 1000);
    }
    flush_redo_log(0);
  }
  // Appends n bytes of redo without waiting for it.
  static void redo_nowait(uint64_t n) {
    std::vector<char> r(100, 'r');
    for (uint64_t done = 0; done < n; done += 104) {
      std::memset(r.data(), 0, 8);
      r[0] = static_cast<char>(XT_VACUUM_BLK);
      reg_redo_item(r.data(), 100);
    }
  }
  static ChkptSlot &slot(uint32_t n) { return chkpt_ctls[n % CHKPT_SLOT_NUM]; }
  static uint64_t chkpt_xpos() { return static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS); }
  // A data space with one block changed in the pool, not yet written.
  void dirty_block(char fill) {
    if (!space_) space_ = sparse_space(5, SPACE_DATA, "CKD", {{2 * kMiB, 2 * kMiB}});
    Buffer *b = lock_space_buff(5, 3, BUF_X, 0);
    ASSERT_NE(b, nullptr);
    std::memset(b->data + 100, fill, 64);
    unlock_buff(b, 0, false);
  }
  char block_on_disk() {
    std::vector<char> v(static_cast<size_t>(g_blk_size));
    int fd = ::open(os_path("/DATA/CKD_1.DBF").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, v.data(), v.size(), 3L * g_blk_size), static_cast<ssize_t>(v.size()));
    ::close(fd);
    return v[100];
  }
  Tablespace *space_ = nullptr;
  int saved_delay_ = 0, saved_persist_ = 0;
};

// A thread paused at the redo barrier resumes as soon as the barrier is
// lowered, not at the end of its sleep; with the barrier down it does not
// sleep at all.
TEST(ChkptBarrier, LoweringWakesTheSleeperAtOnce) {
  using std::chrono::steady_clock;
  xlog_barriar = 0;
  const auto t0 = steady_clock::now();
  chkpt_barrier_wait(20000);
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(5));
  xlog_barriar = 1;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    chkpt_barrier_wait(20000);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke.load()) << "returned while the barrier was raised";
  chkpt_barrier_lower();
  const bool prompt = eventually([&] { return woke.load(); });
  sleeper.join();
  EXPECT_TRUE(prompt);
  EXPECT_EQ(xlog_barriar, 0);
}

TEST(ChkptClock, LaterAcrossTheWrap) {
  struct Case {
    uint32_t x, y;
    bool later;
  } cases[] = {
      {2, 1, true},           {1, 2, false},          {5, 5, false},
      {3, 0xFFFFFFF0u, true},  // wrapped past zero
      {0xFFFFFFF0u, 3, false}, {0x80000000u, 0, true},  // exactly half way
      {0x80000001u, 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(chkpt_clock_later(c.x, c.y), c.later) << c.x << " vs " << c.y;
}

TEST_F(Chkpt, RingRefusesThe719thLiveCandidate) {
  for (int i = 0; i < 718; i++) ASSERT_TRUE(create_checkpoint()) << i;
  EXPECT_EQ(max_chk_no - min_chk_no, 718u);
  EXPECT_FALSE(create_checkpoint());
  EXPECT_EQ(max_chk_no, 719u);
  // Retiring one makes room again.
  min_chk_no++;
  EXPECT_TRUE(create_checkpoint());
}

TEST_F(Chkpt, SmoothWithNothingAgedChangesNothing) {
  redo(10000);
  ASSERT_TRUE(create_checkpoint());
  smoothly_checkpoint();
  EXPECT_EQ(chkpt_xpos(), 0u);
  EXPECT_EQ(min_chk_no, 1u);
}

TEST_F(Chkpt, SmoothRetiresAgedCandidatesAndWritesTheirBuffers) {
  checkpoint_delay = 1;
  dirty_block('a');
  redo(5000);
  ASSERT_TRUE(create_checkpoint());  // slot 1
  uint64_t p1 = slot(1).pos;
  redo(5000);
  ASSERT_TRUE(create_checkpoint());  // slot 2, not aged
  slot(1).minute -= 1;
  // The flush clock of slot 1 covers the dirty block.
  slot(1).flush_clock = static_cast<uint32_t>(sys_clock) + 1000;
  smoothly_checkpoint();
  EXPECT_EQ(chkpt_xpos(), p1);
  EXPECT_EQ(min_chk_no, 2u);
  EXPECT_EQ(slot(1).pos, 0u);
  EXPECT_EQ(block_on_disk(), 'a');
}

TEST_F(Chkpt, SmoothWithoutBufferWritesKeepsThePosition) {
  checkpoint_delay = 1;
  data_persistence = 1;
  redo(5000);
  ASSERT_TRUE(create_checkpoint());
  slot(1).minute -= 2;
  smoothly_checkpoint();
  EXPECT_EQ(chkpt_xpos(), 0u);
}

TEST_F(Chkpt, SmoothPushesForwardWhenRedoRunsAFileAhead) {
  // Two young candidates, then more than a file of redo: both are retired
  // (fewer than four: the estimate is put + file / 10).
  ASSERT_TRUE(create_checkpoint());
  redo(1000);
  ASSERT_TRUE(create_checkpoint());
  uint64_t p2 = slot(2).pos;
  redo(static_cast<uint64_t>(x_file_size) + 100000);
  smoothly_checkpoint();
  EXPECT_EQ(min_chk_no, 3u);
  EXPECT_EQ(chkpt_xpos(), p2);
}

TEST_F(Chkpt, ForcedNotFullJumpsToThePutPositionWhenAFileBehind) {
  redo(static_cast<uint64_t>(x_file_size) + 100000);
  dirty_block('b');
  forcibly_checkpoint(false);
  EXPECT_EQ(chkpt_xpos(), xlog_put_pos);
  EXPECT_EQ(block_on_disk(), 'b');
}

TEST_F(Chkpt, ForcedFullClearsTheRingAndWritesEveryBuffer) {
  redo(3000);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(create_checkpoint());
  dirty_block('c');
  redo(3000);
  forcibly_checkpoint(true);
  EXPECT_EQ(chkpt_xpos(), xlog_put_pos);
  EXPECT_EQ(min_chk_no, max_chk_no);
  EXPECT_EQ(slot(1).pos, 0u);
  EXPECT_EQ(block_on_disk(), 'c');
  // The control file holds the new position.
  CtlVars on_disk{};
  int fd = ::open((dir_ + "/ZHOME/CATA/ZEPT.CTL").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pread(fd, &on_disk, sizeof on_disk, 0), static_cast<ssize_t>(sizeof on_disk));
  ::close(fd);
  EXPECT_EQ(on_disk.CHKPT_XPOS, static_cast<int64_t>(xlog_put_pos));
}

TEST_F(Chkpt, RedoRegistrationNearTwoFilesAheadWaitsForACheckpoint) {
  // The stream continues 1.8 files past CHKPT_XPOS (0): the next record
  // would come too near the redo CHKPT_XPOS still needs.
  uint64_t far = static_cast<uint64_t>(x_file_size) * 9 / 5;
  set_curr_xpos(far);
  dirty_block('d');
  redo(1000);
  EXPECT_GE(chkpt_xpos(), far);
  EXPECT_EQ(block_on_disk(), 'd');
}

// The two redo files hold the checkpoint's piece and the next one: the
// stream may not run into the piece after them, which overwrites the file
// of the checkpoint's piece, however deep into its piece CHKPT_XPOS lies.
// Each case puts CHKPT_XPOS and the stream's end at fractions of a file (in
// thousandths, from a piece start) and registers a fiftieth of a file;
// whether a checkpoint had to move first.
TEST_F(Chkpt, RedoRoomEndsBeforeThePieceAfterTheTwoFiles) {
  struct Case {
    int chkpt, put;
    bool moves;
  } cases[] = {
      {900, 1990, true},   // it would run into piece 2, the checkpoint in piece 0
      {900, 1750, true},   // within a quarter file of piece 2
      {100, 1250, false},  // room left before piece 2
      {1100, 1990, false}, // the checkpoint is in piece 1: piece 2 may follow
  };
  const uint64_t fs = static_cast<uint64_t>(x_file_size);
  for (const Case &c : cases) {
    redo(1000);
    forcibly_checkpoint(true);
    const uint64_t base = (xlog_put_pos / fs + 1) * fs;
    const uint64_t at = base + fs * static_cast<uint64_t>(c.chkpt) / 1000;
    set_curr_xpos(at);
    forcibly_checkpoint(true);
    ASSERT_EQ(chkpt_xpos(), at);
    set_curr_xpos(base + fs * static_cast<uint64_t>(c.put) / 1000);
    redo_nowait(fs / 50);
    flush_redo_log(0);
    const uint64_t ck = chkpt_xpos();
    EXPECT_EQ(ck != at, c.moves) << c.chkpt << "/" << c.put;
    EXPECT_LT(xlog_put_pos, ck - ck % fs + 2 * fs) << c.chkpt << "/" << c.put;
  }
}

// While a checkpoint saves its new position the room is still counted from
// the old one: until the control record is written, a crash restarts there.
uint64_t g_room_at_ctl_write = 0;
int note_room_at_ctl_write(int kind) {
  if (kind == IO_CTL_WRITE) g_room_at_ctl_write = chkpt_piece_start();
  return 0;
}

TEST_F(Chkpt, RedoRoomCountsFromTheSavedPositionWhileTheCheckpointSaves) {
  const uint64_t fs = static_cast<uint64_t>(x_file_size);
  redo(1000);
  forcibly_checkpoint(true);
  const uint64_t old = chkpt_xpos();
  set_curr_xpos((old / fs + 1) * fs + 1000);
  io_fault_hook = note_room_at_ctl_write;
  forcibly_checkpoint(true);
  io_fault_hook = nullptr;
  EXPECT_EQ(g_room_at_ctl_write, old - old % fs);
  EXPECT_EQ(chkpt_piece_start(), (old / fs + 1) * fs);
}

TEST_F(Chkpt, RedoResizingTakesTheCheckpointFirst) {
  dirty_block('e');
  redo(5000);
  uint64_t put = xlog_put_pos;
  set_redo_size(33);
  EXPECT_EQ(x_file_size, 33 << 20);
  EXPECT_EQ(chkpt_xpos(), put);
  EXPECT_EQ(block_on_disk(), 'e');
}

// Injected faults: the kind to fail, the errno, and how many calls fail.
int g_fault_kind = 0, g_fault_errno = 0;
int fault_hook(int kind) { return kind == g_fault_kind ? g_fault_errno : 0; }

struct FaultGuard {
  FaultGuard(int kind, int e) {
    g_fault_kind = kind;
    g_fault_errno = e;
    io_fault_hook = fault_hook;
  }
  ~FaultGuard() { io_fault_hook = nullptr; }
};

TEST_F(Chkpt, AFailedBlockWriteOrSyncKeepsTheCheckpointPosition) {
  struct Case {
    int kind, err;
  } cases[] = {{IO_DATA_WRITE, EIO}, {IO_DATA_WRITE, ENOSPC}, {IO_DATA_SYNC, EIO}, {IO_REDO_WRITE, EIO},
               {IO_REDO_SYNC, EIO}};
  char fill = 'f';
  for (const Case &c : cases) {
    dirty_block(++fill);
    redo(3000);
    uint64_t before = chkpt_xpos();
    {
      FaultGuard f(c.kind, c.err);
      redo_nowait(100);
      EXPECT_ANY_THROW(forcibly_checkpoint(true)) << c.kind << "/" << c.err;
      EXPECT_EQ(chkpt_xpos(), before) << c.kind << "/" << c.err;
    }
    // Once the fault is gone the next checkpoint writes the block.
    forcibly_checkpoint(true);
    EXPECT_EQ(chkpt_xpos(), xlog_put_pos) << c.kind;
    EXPECT_EQ(block_on_disk(), fill) << c.kind;
  }
}

TEST_F(Chkpt, AStrictCommitWhoseRedoFailedIsNotAcknowledged) {
  struct Case {
    int kind, err;
  } cases[] = {{IO_REDO_WRITE, EIO}, {IO_REDO_WRITE, ENOSPC}, {IO_REDO_SYNC, EIO}};
  for (const Case &c : cases) {
    {
      FaultGuard f(c.kind, c.err);
      EXPECT_ANY_THROW(xlog_reg_commit(1, 9, 9, true)) << c.kind << "/" << c.err;
    }
    // The writer tries again and the stream becomes durable.
    flush_redo_log(0);
    EXPECT_EQ(xlog_wrt_pos, xlog_put_pos);
  }
}

}  // namespace chkpt_test
