// The commit log on a real 8 MiB TRANSCMT.LOG in a fresh temporary redo
// directory: the block layout on disk, the reuse of a file slot, reads of
// unregistered ids, the choice of blocks to write back, the boot checks of
// the file, the advance of the check transaction id and a write that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "txn/transctl.h"
#include "txn/txlog.h"

namespace {

constexpr uint64_t kFileBlocks = (8u << 20) / TXLOG_BLK_SIZE;  // 2048 slots

uint64_t u64_at(const std::vector<char> &b, size_t off) {
  uint64_t v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}

class TxLog : public ::testing::Test {
 protected:
  std::string dir_, redo_dir_;
  DirEntry mount_;
  DirEntry *saved_mount_ = nullptr;
  CtlVars saved_ctl_;
  int saved_[4];
  uint64_t saved_check_ = 0, saved_min_act_ = 0;

  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_txlog_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    redo_dir_ = dir_ + "/REDO";
    ASSERT_EQ(mkdir(redo_dir_.c_str(), 0700), 0);
    std::memset(&mount_, 0, sizeof mount_);
    mount_.db_path = const_cast<char *>("/REDO");
    mount_.os_path = const_cast<char *>(redo_dir_.c_str());
    saved_mount_ = fir_mount;
    fir_mount = &mount_;
    saved_ctl_ = g_ctl_var;
    saved_[0] = translog_file_size;
    saved_[1] = translog_buff_size;
    saved_[2] = translog_buff_gnum;
    saved_[3] = transaction_model;
    saved_check_ = global_clock_check_tid;
    saved_min_act_ = min_act_trans_id.load();
    init_trans_mgr();
    translog_file_size = 8;
    translog_buff_size = 8;
    translog_buff_gnum = 8;
    transaction_model = 2;
    set_init_transcmt_log(false);
    // No active transaction: the limits come from the next id to hand out.
    min_act_trans_id.store(0);
    g_ctl_var.TRANS_ID = 1000000000;
    global_clock_check_tid = 0;
    init_txlog_system();
    create_txlog_file();
  }

  void TearDown() override {
    close_txlog_system();
    set_init_transcmt_log(false);
    fir_mount = saved_mount_;
    g_ctl_var = saved_ctl_;
    translog_file_size = saved_[0];
    translog_buff_size = saved_[1];
    translog_buff_gnum = saved_[2];
    transaction_model = saved_[3];
    global_clock_check_tid = saved_check_;
    min_act_trans_id.store(saved_min_act_);
    std::string cmd = "rm -rf " + dir_;
    (void)!std::system(cmd.c_str());
  }

  std::string file_path() const { return redo_dir_ + "/TRANSCMT.LOG"; }

  std::vector<char> slot_bytes(uint64_t b) const {
    std::vector<char> out(TXLOG_BLK_SIZE);
    int fd = ::open(file_path().c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, out.data(), out.size(), static_cast<off_t>((b % kFileBlocks) * TXLOG_BLK_SIZE)),
              static_cast<ssize_t>(out.size()));
    ::close(fd);
    return out;
  }

  // Hands every eligible block to the write-back list and writes them all.
  int flush_all() {
    txlog_select_wback();
    int n = 0;
    while (txlog_wback_one() == 1) n++;
    return n;
  }

  // Reopens the file on a fresh cache, as a restart does.
  void reopen() {
    close_txlog_system();
    init_txlog_system();
    open_txlog_file();
  }

  static int error_of(void (*fn)()) {
    try {
      fn();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
};

// Where a transaction's commit lands in its block on disk: bit i mod 8 of
// bitmap byte 32 + i / 8 and the clock at 96 + 8 i. For i = 499 that is bit 3
// of byte 94 (499 mod 8 = 3) and the clock at 4088, the block's last word.
TEST_F(TxLog, CommitLandsAtItsBitAndClockOffsetOnDisk) {
  const uint64_t b = 3;
  struct Case {
    uint32_t i;
    size_t byte;
    int bit;
    size_t clock_off;
    uint64_t clock;
  } cases[] = {
      {0, 32, 0, 96, 0x100000100ull},
      {9, 33, 1, 168, 0x100000200ull},
      {499, 94, 3, 4088, 0x100000300ull},
  };
  for (const Case &c : cases) reg_trans_commit(500 * b + c.i, c.clock);
  ASSERT_EQ(flush_all(), 1);
  std::vector<char> blk = slot_bytes(b);
  EXPECT_EQ(u64_at(blk, 0), b);
  EXPECT_EQ(u64_at(blk, 8), (uint64_t{1} << 10) | 3) << "initialised once, three commits";
  EXPECT_EQ(u64_at(blk, 16), 0x100000100ull);
  EXPECT_EQ(u64_at(blk, 24), 0x100000300ull);
  int bits_set = 0;
  for (size_t k = 32; k < 96; k++) bits_set += __builtin_popcount(static_cast<unsigned char>(blk[k]));
  EXPECT_EQ(bits_set, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_TRUE((static_cast<unsigned char>(blk[c.byte]) >> c.bit) & 1);
    EXPECT_EQ(u64_at(blk, c.clock_off), c.clock);
    uint64_t got = 0;
    get_trans_commit_clock(500 * b + c.i, got);
    EXPECT_EQ(got, c.clock);
  }
}

// Ids without a commit read 0: in a block with commits, in a cached empty
// block, and after a restart from the file. A second registration keeps the
// first clock.
TEST_F(TxLog, UnregisteredIdsReadZeroAndTheFirstClockStays) {
  reg_trans_commit(1000, 0x200000000ull);
  reg_trans_commit(1000, 0x300000000ull);
  uint64_t c = 7;
  get_trans_commit_clock(1001, c);
  EXPECT_EQ(c, 0u);
  c = 7;
  get_trans_commit_clock(777777, c);
  EXPECT_EQ(c, 0u);
  get_trans_commit_clock(1000, c);
  EXPECT_EQ(c, 0x200000000ull);
  flush_all();
  reopen();
  get_trans_commit_clock(1000, c);
  EXPECT_EQ(c, 0x200000000ull);
  get_trans_commit_clock(1499, c);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(u64_at(slot_bytes(2), 8) & 0x3ff, 1u) << "the repeated registration did not count";
}

// The file wraps: block b lands in the slot of block b - 2 × 2048, whose old
// content gives way to an empty block b with the initialisation count
// raised by one before b's first commit is set.
TEST_F(TxLog, AReusedSlotIsInitialisedWithItsCountPlusOne) {
  const uint64_t old_b = 5, new_b = old_b + 2 * kFileBlocks;
  reg_trans_commit(500 * old_b + 1, 0x100000001ull);
  reg_trans_commit(500 * old_b + 2, 0x100000002ull);
  ASSERT_EQ(flush_all(), 1);
  ASSERT_EQ(u64_at(slot_bytes(old_b), 8), (uint64_t{1} << 10) | 2);

  reg_trans_commit(500 * new_b + 7, 0x500000000ull);
  uint64_t c = 1;
  get_trans_commit_clock(500 * new_b + 1, c);
  EXPECT_EQ(c, 0u) << "the old block's commits are not taken over";
  ASSERT_EQ(flush_all(), 1);
  std::vector<char> blk = slot_bytes(new_b);
  EXPECT_EQ(u64_at(blk, 0), new_b);
  EXPECT_EQ(u64_at(blk, 8), (uint64_t{2} << 10) | 1);
  EXPECT_EQ(u64_at(blk, 16), 0x500000000ull);
  EXPECT_EQ(u64_at(blk, 24), 0x500000000ull);
  EXPECT_EQ(u64_at(blk, 96 + 8), 0u);
  EXPECT_EQ(static_cast<unsigned char>(blk[32]), 1u << 7);
}

// A block goes to write-back when it is full or wholly older than the oldest
// active transaction; a block with room under a younger active transaction
// stays cached.
TEST_F(TxLog, BlocksAreWrittenWhenFullOrOlderThanEveryActiveTransaction) {
  const uint64_t b = 40;
  min_act_trans_id.store(500 * b - 1);  // an active transaction older than b
  for (uint32_t i = 0; i < 499; i++) reg_trans_commit(500 * b + i, 0x100000000ull + i + 1);
  EXPECT_EQ(txlog_select_wback(), 0);
  reg_trans_commit(500 * b + 499, 0x100000000ull + 500);
  EXPECT_EQ(txlog_select_wback(), 1) << "the 500th commit makes the block eligible";
  EXPECT_EQ(txlog_select_wback(), 0) << "a block being written is not selected twice";
  EXPECT_EQ(txlog_wback_one(), 1);
  EXPECT_EQ(u64_at(slot_bytes(b), 8) & 0x3ff, 500u);

  reg_trans_commit(500 * (b - 2), 0x900000000ull);
  reg_trans_commit(500 * (b + 1), 0x900000001ull);
  EXPECT_EQ(txlog_select_wback(), 1) << "only the block below the oldest active id";
  EXPECT_EQ(txlog_wback_one(), 1);
  EXPECT_EQ(u64_at(slot_bytes(b - 2), 24), 0x900000000ull);
  EXPECT_EQ(u64_at(slot_bytes(b + 1), 0), 0u) << "the younger block is not on disk";
}

// The boot checks of the file, in a fresh directory each.
TEST_F(TxLog, OpeningTheFileAtBootChecksItsPresenceAndSize) {
  close_txlog_system();
  ASSERT_EQ(unlink(file_path().c_str()), 0);
  struct Case {
    const char *name;
    int model;
    bool init_opt;
    bool exists;
    int size_mib;  // translog_file_size at the open
    int error;
  } cases[] = {
      {"model 2, missing", 2, false, false, 8, ERR_STO_OPEN_TRANSCMT},
      {"model 2, missing, --init-transcmt", 2, true, false, 8, 0},
      {"model 1, missing", 1, false, false, 8, 0},
      {"present, same size", 2, false, true, 8, 0},
      {"present, size changed", 2, false, true, 16, ERR_STO_READ_TRANSCMT},
      {"present, size changed, model 1", 1, false, true, 9, ERR_STO_READ_TRANSCMT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(file_path().c_str());
    if (c.exists) {
      translog_file_size = 8;
      init_txlog_system();
      create_txlog_file();
      close_txlog_system();
    }
    transaction_model = c.model;
    set_init_transcmt_log(c.init_opt);
    translog_file_size = c.size_mib;
    init_txlog_system();
    EXPECT_EQ(error_of(open_txlog_file), c.error);
    struct stat st;
    bool present = stat(file_path().c_str(), &st) == 0;
    EXPECT_EQ(present, c.exists || c.error == 0);
    if (present) {
      EXPECT_EQ(st.st_size, 8 << 20) << "the open never resizes the file";
    }
    EXPECT_EQ(txlog_hfile >= 0, c.error == 0);
    close_txlog_system();
  }
  translog_file_size = 8;
  set_init_transcmt_log(false);
  init_txlog_system();
}

// A creation keeps what an existing file holds; one in a directory that
// cannot be written raises 1438.
TEST_F(TxLog, CreatingTheFileKeepsItsContentOrRaises1438) {
  reg_trans_commit(2500, 0x700000000ull);
  flush_all();
  close_txlog_system();
  init_txlog_system();
  create_txlog_file();
  uint64_t c = 0;
  get_trans_commit_clock(2500, c);
  EXPECT_EQ(c, 0x700000000ull);
  close_txlog_system();
  if (geteuid() != 0) {
    ASSERT_EQ(unlink(file_path().c_str()), 0);
    ASSERT_EQ(chmod(redo_dir_.c_str(), 0500), 0);
    init_txlog_system();
    EXPECT_EQ(error_of(create_txlog_file), ERR_STO_CREATE_TRANSCMT);
    chmod(redo_dir_.c_str(), 0700);
    close_txlog_system();
  }
  std::string missing = dir_ + "/nowhere";
  mount_.os_path = const_cast<char *>(missing.c_str());
  init_txlog_system();
  EXPECT_EQ(error_of(create_txlog_file), ERR_STO_CREATE_TRANSCMT);
  mount_.os_path = const_cast<char *>(redo_dir_.c_str());
}

// The check id moves past the blocks whose largest clock is below the given
// one and stops at the first that is not; blocks are read from the cache or,
// after a restart, from the file; it never passes the oldest active id.
TEST_F(TxLog, TheCheckIdStopsAtTheFirstBlockWhoseLargestClockIsNotBelow) {
  const uint64_t b = 10;
  const uint64_t largest[] = {0x100000100ull, 0x100000300ull, 0x100000200ull, 0x100000400ull};
  for (uint64_t k = 0; k < 4; k++) {
    reg_trans_commit(500 * (b + k) + 3, largest[k] - 1);
    reg_trans_commit(500 * (b + k) + 4, largest[k]);
  }
  min_act_trans_id.store(500 * (b + 4) + 10);
  global_clock_check_tid = 500 * b;
  EXPECT_FALSE(modify_clock_check_tid(0x100000300ull));
  EXPECT_EQ(global_clock_check_tid, 500 * (b + 1)) << "block b+1's largest equals the clock";
  EXPECT_FALSE(modify_clock_check_tid(0x100000300ull));
  EXPECT_EQ(global_clock_check_tid, 500 * (b + 1));

  flush_all();
  reopen();
  EXPECT_FALSE(modify_clock_check_tid(0x100000400ull));
  EXPECT_EQ(global_clock_check_tid, 500 * (b + 3)) << "read from the file: blocks b+1 and b+2 passed";
  EXPECT_TRUE(modify_clock_check_tid(0x100000401ull));
  EXPECT_EQ(global_clock_check_tid, 500 * (b + 4)) << "up to the oldest active transaction's block";
  EXPECT_FALSE(modify_clock_check_tid(~uint64_t{0}));
  EXPECT_EQ(global_clock_check_tid, 500 * (b + 4));
}

// A block whose write fails stays dirty: it is selected and written again,
// never dropped as old and never taken as a victim while the group's other
// buffers are recycled; once the file takes writes again it reaches disk.
TEST_F(TxLog, ABlockWhoseWriteFailsStaysDirtyAndIsWrittenAgain) {
  const uint64_t b = 16;  // group 0 of 8
  reg_trans_commit(500 * b + 42, 0x123456789ull);
  ASSERT_EQ(txlog_select_wback(), 1);
  int rw = txlog_hfile;
  int ro = ::open(file_path().c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  int saved = dup(rw);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(ro, rw), rw);  // writes to the commit log now fail
  EXPECT_EQ(txlog_wback_one(), -1);
  EXPECT_EQ(txlog_select_wback(), 1) << "still dirty after the failed write";
  EXPECT_EQ(txlog_wback_one(), -1);

  // Old enough to be dropped, were it clean.
  global_clock_check_tid = 500 * (b + 1);
  EXPECT_EQ(txlog_drop_old_blocks(), 0);
  // The group holds 256 buffers: loading 400 other blocks of group 0 recycles
  // every clean one, never the dirty block.
  for (uint64_t k = 1; k <= 400; k++) {
    uint64_t c = 1;
    get_trans_commit_clock(500 * (b + 8 * k), c);
    ASSERT_EQ(c, 0u);
  }
  uint64_t c = 0;
  get_trans_commit_clock(500 * b + 42, c);
  EXPECT_EQ(c, 0x123456789ull);

  ASSERT_EQ(dup2(saved, rw), rw);
  ::close(saved);
  ::close(ro);
  EXPECT_EQ(txlog_select_wback(), 1);
  EXPECT_EQ(txlog_wback_one(), 1);
  EXPECT_EQ(txlog_select_wback(), 0) << "clean once written";
  EXPECT_EQ(u64_at(slot_bytes(b), 96 + 8 * 42), 0x123456789ull);
  EXPECT_GE(txlog_drop_old_blocks(), 1);
  reopen();
  get_trans_commit_clock(500 * b + 42, c);
  EXPECT_EQ(c, 0x123456789ull);
}

// Commits of several threads race the running buffer and write-back threads
// (blocks fill and are written while commits still land in them): once all
// are written, the file holds every clock, none lost to a block that turned
// clean under a later commit.
TEST_F(TxLog, CommitsDuringWriteBackAllReachTheFile) {
  std::thread maint([] { txlog_buff_maint_daem(); });
  std::thread wback([] { txlog_wback_daem(); });
  const int kThreads = 4, kPer = 3000;
  const uint64_t base = 500 * 100;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t, base] {
      for (int k = 0; k < kPer; k++) {
        uint64_t tid = base + static_cast<uint64_t>(k) * kThreads + static_cast<uint64_t>(t);
        reg_trans_commit(tid, 0x100000000ull + tid);
      }
    });
  for (auto &t : ts) t.join();
  // Every block is old now: the threads write the rest.
  for (int waited = 0; waited < 20000; waited += 10) {
    bool all = true;
    for (uint64_t b = base / 500; b < (base + kThreads * kPer) / 500 && all; b++)
      all = (u64_at(slot_bytes(b), 8) & 0x3ff) == 500;
    if (all && txlog_select_wback() == 0) break;
    usleep(10000);
  }
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  maint.join();
  wback.join();
  while (txlog_wback_one() != 0) {
  }
  for (uint64_t b = base / 500; b < (base + kThreads * kPer) / 500; b++) {
    std::vector<char> blk = slot_bytes(b);
    ASSERT_EQ(u64_at(blk, 8) & 0x3ff, 500u) << "block " << b;
    for (uint32_t i = 0; i < 500; i++) ASSERT_EQ(u64_at(blk, 96 + 8 * i), 0x100000000ull + 500 * b + i);
  }
}

}  // namespace
