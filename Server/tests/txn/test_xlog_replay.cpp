// Redo replay and crash recovery: reading frames back, the recovery tables,
// and roll-forward over streams cut the ways a crash leaves them (a torn
// frame, a write cut at a page boundary over an older lap of the files,
// differing lengths, a group without its end), against real redo files
// reopened as a restart opens them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"
#include "txn/xlog_replay.h"

namespace replay_test {

// Records of type 5 (no record of the system uses it) carry a sequence
// number at +16; the test's replay notes them in order.
constexpr int kType = 5;
std::vector<uint32_t> g_replayed;
bool g_fail_seq_7 = false;
int test_replay(const void *r) {
  uint32_t seq;
  std::memcpy(&seq, static_cast<const char *>(r) + 16, 4);
  g_replayed.push_back(seq);
  return !(g_fail_seq_7 && seq == 7);
}

class Replay : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_fn_ = xredo_fn_tab[kType];
    xredo_fn_tab[kType] = test_replay;
    g_replayed.clear();
    g_fail_seq_7 = false;
    saved_skip_ = skip_boot_rollback;
    saved_exit_ = exit_when_redo_err;
    saved_state_ = sys_state;  // the roll-forward leaves the recovery state set
    clean_repair();
    max_repair_tid = 0;
    use_redo_repair = use_undo_repair = false;
  }
  void TearDown() override {
    xredo_fn_tab[kType] = saved_fn_;
    skip_boot_rollback = saved_skip_;
    exit_when_redo_err = saved_exit_;
    sys_state = saved_state_;
    clean_repair();
    SpaceEnv::TearDown();
  }
  static uint64_t rec(uint32_t seq, int len = 40) {
    std::vector<char> r(static_cast<size_t>(len), 0);
    uint16_t t = kType;
    std::memcpy(r.data(), &t, 2);
    std::memcpy(r.data() + 16, &seq, 4);
    return reg_redo_item(r.data(), len);
  }
  static uint64_t begin(uint64_t tid, int64_t us = 1) {
    XTransBegin b{};
    b.h.type = XT_TRANS_BEGIN;
    b.begin_us = us;
    b.root_node = 1;
    b.root_trans_id = tid;
    b.trans_id = tid;
    return reg_redo_item(&b, sizeof b);
  }
  // The redo log as a restart finds it: closed without a clean close (the
  // positions stay where the stream was durable) and opened at pos.
  static void restart_at(uint64_t pos) {
    flush_redo_log(0);
    close_redo_log();
    close_redo_mgr();
    init_redo_mgr();
    open_redo_log(pos);
  }
  // Overwrites n bytes of the stream at pos in its redo file.
  void patch(uint64_t pos, const void *bytes, size_t n) {
    std::string path = os_path("/REDO/REDO" + std::to_string((pos / x_file_size) % 2 + 1) + ".LOG");
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(pos % x_file_size)), static_cast<ssize_t>(n));
    ::close(fd);
  }
  uint16_t file_u16(uint64_t pos) {
    std::string path = os_path("/REDO/REDO" + std::to_string((pos / x_file_size) % 2 + 1) + ".LOG");
    int fd = ::open(path.c_str(), O_RDONLY);
    uint16_t v = 0xFFFF;
    EXPECT_EQ(pread(fd, &v, 2, static_cast<off_t>(pos % x_file_size)), 2);
    ::close(fd);
    return v;
  }
  // Bytes of the stream at pos as its redo file holds them.
  std::vector<char> file_bytes(uint64_t pos, size_t n) {
    std::string path = os_path("/REDO/REDO" + std::to_string((pos / x_file_size) % 2 + 1) + ".LOG");
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> out(n);
    EXPECT_EQ(pread(fd, out.data(), n, static_cast<off_t>(pos % x_file_size)), static_cast<ssize_t>(n));
    ::close(fd);
    return out;
  }
  // Gives the frame at pos (record of len bytes) the bare position stamp a
  // log written before frames were sealed carries.
  void unseal(uint64_t pos) {
    uint32_t s = xpos_stamp(pos);
    patch(pos + 2 + 4, &s, 4);
  }
  static std::vector<uint32_t> seqs(std::initializer_list<uint32_t> l) { return l; }
  XRedoFn saved_fn_ = nullptr;
  bool saved_skip_ = false, saved_exit_ = true;
  int saved_state_ = 0;
};

TEST_F(Replay, ReadBackForwardAndBackward) {
  uint64_t a = rec(1), b = rec(2, 60);
  flush_redo_log(0);
  uint64_t p = a;
  char *r1 = read_x(1, p);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(p, b);
  char *r2 = read_xdata(1, p);
  ASSERT_NE(r2, nullptr);
  uint16_t l;
  std::memcpy(&l, r2, 2);
  EXPECT_EQ(l, 60);
  EXPECT_EQ(p, xlog_put_pos);
  EXPECT_EQ(read_x(1, p), nullptr) << "the end of the stream";
  EXPECT_EQ(p, xlog_put_pos);
  char *back = read_x(-1, p);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(p, b);
  EXPECT_EQ(std::memcmp(back, r2 + 4, 60), 0);
  mc_free(r1);
  mc_free(r2);
  mc_free(back);
}

// Frames a crash can leave: each ends the readable stream at that record.
TEST_F(Replay, DamagedFramesEndTheReadableStream) {
  struct Case {
    const char *what;
    int off;  // byte of the second record's frame to change
    uint16_t value;
  } cases[] = {
      {"zero length", 0, 0},
      {"trailing length differs", 2 + 40, 39},
      {"stamp zero", 2 + 4, 0},
      {"stamp of another position", 2 + 4, 0x1234},
      {"a byte of the record changed", 2 + 30, 0x5A5A},
      {"a byte of the header changed", 2 + 2, 0x0101},
  };
  for (const Case &c : cases) {
    uint64_t a = rec(1), b = rec(2);
    restart_at(xlog_put_pos);
    patch(b + static_cast<uint64_t>(c.off), &c.value, 2);
    if (c.off == 2 + 4) patch(b + c.off + 2, "\0\0", 2);
    restart_at(xlog_put_pos);
    uint64_t p = a;
    char *r = read_x(1, p);
    EXPECT_NE(r, nullptr) << c.what;
    EXPECT_EQ(read_x(1, p), nullptr) << c.what;
    EXPECT_EQ(p, b) << c.what;
    if (r) mc_free(r);
  }
}

TEST_F(Replay, RollForwardReplaysToATornTailAndWritesOnFromThere) {
  uint64_t start = xlog_put_pos;
  for (uint32_t i = 1; i <= 5; i++) rec(i);
  uint64_t torn = rec(6, 200);
  rec(7);
  flush_redo_log(0);
  // The last 100 bytes of record 6 and record 7 never reached the file.
  std::vector<char> zeros(400, 0);
  patch(torn + 100, zeros.data(), zeros.size());
  restart_at(start);
  xlog_rollforward(0, 0);
  EXPECT_EQ(g_replayed, seqs({1, 2, 3, 4, 5}));
  EXPECT_EQ(repair_stop_pos, torn);
  EXPECT_EQ(xlog_put_pos, torn);
  EXPECT_EQ(file_u16(torn), 0) << "the torn frame is zeroed";
  // New redo continues at the torn frame; a second recovery reads it.
  rec(8);
  restart_at(start);
  g_replayed.clear();
  xlog_rollforward(0, 0);
  EXPECT_EQ(g_replayed, seqs({1, 2, 3, 4, 5, 8}));
}

// A kill (or a power loss, at a sector) cuts the writer's write of a pass
// at a page boundary: the frame across it has its first page from this lap
// of the redo files and its later bytes from the previous lap, whose frames
// of the same size and place put a matching length where the torn frame's
// trailing length is read, and the position stamp is in the first page.
// Roll-forward ends the stream at that frame, with every frame before it
// replayed, and the stream continues there.
TEST_F(Replay, AFrameTornAtAPageBoundaryOverAnOlderLapEndsTheStream) {
  const uint64_t lap = 2 * static_cast<uint64_t>(x_file_size);
  const uint64_t s0 = xlog_put_pos;
  const uint64_t page = ((s0 + 4096) | 4095) + 1;
  // The same layout on both laps: a filler record, then 48-byte records
  // (52-byte frames), one of them starting 10 bytes before the page, so
  // that its first 8 record bytes (type and seal) lie before the page.
  const int kFrames = 120, kTorn = 30;
  const int filler = static_cast<int>(page - 10 - s0 - 52 * kTorn) - 4;
  ASSERT_GE(filler, 16);
  auto write_lap = [&](uint32_t first_seq) {
    uint64_t f = rec(first_seq, filler);
    EXPECT_EQ(f % lap, s0 % lap);
    for (int i = 1; i <= kFrames; i++) rec(first_seq + static_cast<uint32_t>(i), 48);
    flush_redo_log(0);
  };
  write_lap(1000);
  const std::vector<char> old_lap = file_bytes(page, 8192);
  // The next lap of the files: the same file offsets, the positions one
  // lap on (the checkpoint with them, so no barrier goes up).
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(s0 + lap);
  set_curr_xpos(s0 + lap);
  write_lap(1);
  const uint64_t torn = s0 + lap + static_cast<uint64_t>(filler) + 4 + 52u * kTorn;
  ASSERT_EQ((torn + 10) % 4096, 0u) << "byte 8 of the torn record starts a page";
  // The write of this lap's pass stopped at the page: behind it the files
  // still hold the previous lap.
  restart_at(s0 + lap);
  patch(torn + 10, old_lap.data(), old_lap.size());
  restart_at(s0 + lap);
  xlog_rollforward(0, 0);
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= static_cast<uint32_t>(kTorn) + 1; i++) want.push_back(i);
  EXPECT_EQ(g_replayed, want) << "every frame before the torn one, and nothing of the older lap";
  EXPECT_EQ(repair_stop_pos, torn);
  EXPECT_EQ(xlog_put_pos, torn);
  EXPECT_EQ(file_u16(torn), 0) << "the torn frame is zeroed";
}

// A damaged frame with readable frames behind it for more than one write
// pass can leave (the redo buffer memory and a buffer) lies in synced redo:
// that is damage, not a cut write, and recovery fails on it; with fewer
// frames behind it, it may be where a write stopped and ends the stream.
TEST_F(Replay, ADamagedFrameInSyncedRedoFailsRecovery) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t span = (static_cast<uint64_t>(xlog_buff_mem) << 20) + XBUFF_SIZE;
  struct Case {
    const char *what;
    uint64_t behind;  // stream bytes of frames behind the damaged one
    bool exit_on_err;
    bool fails;
  } cases[] = {
      {"synced, exit", span + 60004, true, true},
      {"synced, no exit", span + 60004, false, false},
      {"possibly cut", span / 4, true, false},
  };
  for (const Case &c : cases) {
    uint64_t start = xlog_put_pos;
    rec(1);
    uint64_t damaged = rec(2);
    while (xlog_put_pos < damaged + 44 + c.behind) rec(3, 60000);
    restart_at(xlog_put_pos);
    patch(damaged + 2 + 30, "\x5A", 1);
    restart_at(start);
    clean_repair();
    g_replayed.clear();
    exit_when_redo_err = c.exit_on_err;
    if (c.fails) {
      EXPECT_EXIT(xlog_rollforward(0, 0), ::testing::ExitedWithCode(3), "") << c.what;
      restart_at(xlog_put_pos);
      continue;
    }
    xlog_rollforward(0, 0);
    EXPECT_EQ(g_replayed, seqs({1})) << c.what;
    EXPECT_EQ(repair_stop_pos, damaged) << c.what;
    restart_at(xlog_put_pos);
  }
}

// A log written before frames were sealed carries the bare position stamp
// in every frame: it is read. Once a sealed frame was read, a frame with a
// bare stamp belongs to an older lap and ends the stream.
TEST_F(Replay, FramesWithTheBarePositionStampOfAnOlderLogAreReplayed) {
  struct Case {
    const char *what;
    bool bare[4];
    std::vector<uint32_t> want;
  } cases[] = {
      {"an older log", {true, true, true, true}, {1, 2, 3, 4}},
      {"an older log continued sealed", {true, true, false, false}, {1, 2, 3, 4}},
      {"a bare frame after a sealed one", {true, false, true, false}, {1, 2}},
  };
  for (const Case &c : cases) {
    uint64_t start = xlog_put_pos;
    uint64_t at[4];
    for (uint32_t i = 0; i < 4; i++) at[i] = rec(i + 1);
    restart_at(xlog_put_pos);
    for (int i = 0; i < 4; i++)
      if (c.bare[i]) unseal(at[i]);
    restart_at(start);
    clean_repair();
    g_replayed.clear();
    xlog_rollforward(0, 0);
    EXPECT_EQ(g_replayed, c.want) << c.what;
    EXPECT_EQ(repair_stop_pos, at[c.want.size() - 1] + 44) << c.what;
    restart_at(xlog_put_pos);
  }
}

TEST_F(Replay, AGroupWithoutItsEndIsDroppedWhole) {
  uint64_t start = xlog_put_pos;
  rec(1);
  // A group of two block-info records (type 16, 36 bytes) on store 0.
  std::vector<char> g1(36, 0), g2(36, 0);
  uint16_t t = XT_STORE_LSN;
  std::memcpy(g1.data(), &t, 2);
  std::memcpy(g2.data(), &t, 2);
  void *items[2] = {g1.data(), g2.data()};
  uint64_t grp = reg_xgroup(items, 2);
  ASSERT_NE(grp, 0u);
  flush_redo_log(0);
  uint64_t end_mark = xlog_put_pos - XGROUP_FRAME;
  std::vector<char> zeros(XGROUP_FRAME, 0);
  patch(end_mark, zeros.data(), zeros.size());
  restart_at(start);
  uint64_t tid_before = static_cast<uint64_t>(g_ctl_var.TRANS_ID);
  xlog_rollforward(0, 0);
  EXPECT_EQ(g_replayed, seqs({1}));
  EXPECT_EQ(repair_stop_pos, grp);
  EXPECT_EQ(xlog_put_pos, grp);
  // The dropped group's bytes are zero in the file before new redo comes.
  for (uint64_t p = grp; p < end_mark; p += 8) EXPECT_EQ(file_u16(p), 0) << p;
  EXPECT_EQ(static_cast<uint64_t>(g_ctl_var.TRANS_ID), tid_before);
}

// A write cut inside a group whose end marker reached the file (a power
// loss writes sectors in any order): no record of the group is replayed.
TEST_F(Replay, AGroupWithADamagedRecordIsDroppedWhole) {
  uint64_t start = xlog_put_pos;
  rec(1);
  // Two store-position records (type 16, 36 bytes) noted by the test's replay.
  XRedoFn saved = xredo_fn_tab[XT_STORE_LSN];
  xredo_fn_tab[XT_STORE_LSN] = test_replay;
  std::vector<char> g1(36, 0), g2(36, 0);
  uint16_t t = XT_STORE_LSN;
  uint32_t s1 = 2, s2 = 3;
  std::memcpy(g1.data(), &t, 2);
  std::memcpy(g2.data(), &t, 2);
  std::memcpy(g1.data() + 16, &s1, 4);
  std::memcpy(g2.data() + 16, &s2, 4);
  void *items[2] = {g1.data(), g2.data()};
  uint64_t grp = reg_xgroup(items, 2);
  ASSERT_NE(grp, 0u);
  restart_at(xlog_put_pos);
  patch(grp + XGROUP_FRAME + 40 + 2 + 30, "\x5A", 1);  // a byte of the second record
  restart_at(start);
  xlog_rollforward(0, 0);
  xredo_fn_tab[XT_STORE_LSN] = saved;
  EXPECT_EQ(g_replayed, seqs({1}));
  EXPECT_EQ(repair_stop_pos, grp);
}

TEST_F(Replay, BeginsAndCommitsFillTheRecoveryTables) {
  uint64_t start = xlog_put_pos;
  begin(100);
  begin(101);
  xlog_reg_commit(1, 100, 100, false);
  xlog_reg_commit(1, 555, 555, false);  // its begin is before the checkpoint
  begin(102);
  restart_at(start);
  g_ctl_var.TRANS_ID = 50;
  xlog_rollforward(0, 0);
  ASSERT_EQ(repair_uncommitted.count, 2);
  EXPECT_EQ(repair_uncommitted[0].trans_id, 101u);
  EXPECT_EQ(repair_uncommitted[1].trans_id, 102u);
  ASSERT_EQ(repair_committed.count, 1);
  EXPECT_EQ(repair_committed[0].trans_id, 100u);
  EXPECT_EQ(commited_num, 1);
  EXPECT_EQ(max_repair_tid, 102u);
  EXPECT_EQ(g_ctl_var.TRANS_ID, 103);
  EXPECT_TRUE(chk_mtrans_commit(100));
  EXPECT_FALSE(chk_mtrans_commit(101));
}

TEST_F(Replay, StopTransactionAndStopTimeEndRollForwardAtTheirBegin) {
  uint64_t start = xlog_put_pos;
  begin(10, 1000);
  rec(1);
  begin(11, 2000);
  rec(2);
  restart_at(start);
  xlog_rollforward(0, 10);
  EXPECT_EQ(g_replayed, seqs({1}));
  clean_repair();
  g_replayed.clear();
  restart_at(start);
  xlog_rollforward(1000, 0);
  EXPECT_TRUE(g_replayed.empty());
}

TEST_F(Replay, MoreCommitsThanTheTableKeepOnlyTheLatest) {
  for (uint64_t i = 0; i < REPAIR_CMT_MAX + 5; i++) {
    XTransBegin b{};
    b.h.type = XT_TRANS_BEGIN;
    b.trans_id = 1000 + i;
    ASSERT_TRUE(do_redo_item(&b));
    XTransCommit c{};
    c.h.type = XT_TRANS_COMMIT;
    c.trans_id = 1000 + i;
    ASSERT_TRUE(do_redo_item(&c));
  }
  EXPECT_EQ(repair_committed.count, REPAIR_CMT_MAX);
  EXPECT_EQ(commited_num, REPAIR_CMT_MAX + 5);
  EXPECT_EQ(repair_committed[0].trans_id, 1000u + REPAIR_CMT_MAX);
  EXPECT_EQ(repair_committed[5].trans_id, 1000u + 5);
}

TEST_F(Replay, TypesWithoutAReplayFailAndUndoItemsAreNoted) {
  std::vector<char> r(64, 0);
  struct Case {
    uint16_t type;
    bool ok;
  } cases[] = {{46, false}, {9, false}, {XT_GROUP_BEGIN, true}, {XT_UNDO_ITEM_FIRST + 3, true}, {200, false}};
  for (const Case &c : cases) {
    std::memcpy(r.data(), &c.type, 2);
    EXPECT_EQ(do_redo_item(r.data()), c.ok) << c.type;
  }
  EXPECT_TRUE(use_redo_repair);
}

TEST_F(Replay, AFailedReplayEndsTheProcessWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint64_t start = xlog_put_pos;
  rec(6);
  rec(7);
  restart_at(start);
  g_fail_seq_7 = true;
  EXPECT_EXIT(xlog_rollforward(0, 0), ::testing::ExitedWithCode(3), "");
}

TEST_F(Replay, ARecordWithoutReplayEndsTheProcessWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint64_t start = xlog_put_pos;
  rec(1);
  std::vector<char> iot(55, 0);
  uint16_t t = 46;
  std::memcpy(iot.data(), &t, 2);
  reg_redo_item(iot.data(), 55);
  restart_at(start);
  EXPECT_EXIT(xlog_rollforward(0, 0), ::testing::ExitedWithCode(3), "");
}

TEST_F(Replay, RollbackMovesTheCheckpointToTheEndOfTheStream) {
  uint64_t start = xlog_put_pos;
  begin(300);
  rec(1);
  restart_at(start);
  xlog_rollforward(0, 0);
  ASSERT_EQ(repair_uncommitted.count, 1);
  // Without undo spaces the transaction is rolled back from the redo: its
  // begin gets a commit record.
  xlog_rollback();
  EXPECT_EQ(repair_uncommitted.count, 0);
  EXPECT_EQ(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS), xlog_wrt_pos);
  clean_repair();
  restart_at(start);
  xlog_rollforward(0, 0);
  EXPECT_EQ(repair_uncommitted.count, 0) << "the commit written by the rollback is replayed";
}

TEST_F(Replay, SkipBootRollbackLeavesTheTransactions) {
  uint64_t start = xlog_put_pos;
  begin(400);
  restart_at(start);
  xlog_rollforward(0, 0);
  skip_boot_rollback = true;
  xlog_rollback();
  EXPECT_EQ(repair_uncommitted.count, 1);
}

}  // namespace replay_test
