// Redo replay and crash recovery: reading frames back, the recovery tables,
// and roll-forward over streams cut the ways a crash leaves them (a torn
// frame, differing lengths, a group without its end), against real redo
// files reopened as a restart opens them.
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
