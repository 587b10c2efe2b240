// The global-clock model: begin and commit clocks, the commit clock in the
// commit log, visibility by clock at REPEATABLE READ (equal clocks are not
// visible), by current activity at READ COMMITTED and READ ONLY, the check
// id, and the wait for a writer between its prepare step and its end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "test_redo_fixture.h"
#include "txn_actor.h"
#include "txn/lock.h"
#include "txn/pclock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/txlog.h"
#include "zp_raised.h"
#include "zp_test_util.h"

namespace gts_test {

// A redo log and commit log of their own, a clock file, the lock manager and
// the transaction manager under the global-clock model; ids from 1000.
class GtsTest : public redo_test::RedoLog {
 protected:
  void SetUp() override {
    RedoLog::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      // The tables may be made already by another suite of this program
      // (making them again would lose the first ones).
      if (!lock_table) {
        init_spins();
        init_lock_mgr(8192);
      }
    });
    clu_setup_single_node(1, 0);
    saved_model_ = transaction_model;
    transaction_model = 2;
    init_trans_mgr();
    init_trans_model();
    ASSERT_EQ(tx_model, &tx_gts);
    init_txlog_system();
    create_txlog_file();
    init_pesudo_clock_file((dir_ + "/PESUDO.CLK").c_str());
    init_local_pesudo_clock();
    g_ctl_var.TRANS_ID = 1000;
    init_global_clock_check_tid(0);
    saved_ = curr_thd()->curr_trans;
  }
  void TearDown() override {
    for (TransCtl *b : blocks_) {
      bind_trans(b);
      tx_model->clean_trans(b);
    }
    bind_trans(saved_);
    close_txlog_system();
    close_global_pesudo_clock();
    transaction_model = saved_model_;
    init_trans_model();
    RedoLog::TearDown();
  }
  TransCtl *block(int iso = 1) {
    TransCtl *b = take_trans_ctl();
    b->iso_level = iso;
    blocks_.push_back(b);
    return b;
  }
  // Begins b as the current transaction; write registers its begin.
  TransCtl *begin(TransCtl *b, bool write = true) {
    bind_trans(b);
    tx_model->begin_trans(!write);
    return b;
  }
  void commit(TransCtl *b) {
    bind_trans(b);
    tx_model->commit_trans(b);
  }
  uint64_t clock_of(uint64_t tid) {
    uint64_t c = 0;
    get_trans_commit_clock(tid, c);
    return c;
  }
  int saved_model_ = 1;
  TransCtl *saved_ = nullptr;
  std::vector<TransCtl *> blocks_;
};

TEST_F(GtsTest, RepeatableReadSeesWritersWhoseCommitClockIsBelowItsStartClock) {
  TransCtl *before = begin(block());
  uint64_t before_id = before->trans_id;
  EXPECT_NE(before->begin_clock, 0u);
  EXPECT_EQ(before->start_clock, before->begin_clock);
  EXPECT_EQ(before->check_tid, 0u);
  commit(before);
  uint64_t c0 = clock_of(before_id);
  EXPECT_EQ(c0 & 0xFF, 0u) << "a commit clock has sub-count 0";
  EXPECT_GT(c0, 0u);

  TransCtl *running = begin(block());
  uint64_t running_id = running->trans_id;
  TransCtl *t = begin(block(2), false);
  EXPECT_EQ(t->read_only, 0) << "REPEATABLE READ registers at once";
  EXPECT_GT(t->start_clock, c0);
  commit(running);
  uint64_t c1 = clock_of(running_id);
  EXPECT_GT(c1, t->start_clock) << "committed after T began";

  bind_trans(t);
  EXPECT_TRUE(tx_model->is_visible_trans(t->trans_id)) << "own rows";
  EXPECT_TRUE(tx_model->is_visible_trans(before_id));
  EXPECT_FALSE(tx_model->is_visible_trans(running_id));
  TransCtl *later = begin(block());
  uint64_t later_id = later->trans_id;
  bind_trans(t);
  EXPECT_FALSE(tx_model->is_visible_trans(later_id)) << "running";
  EXPECT_TRUE(tx_model->is_active_trans(later_id)) << "begun after T";
  EXPECT_FALSE(tx_model->is_active_trans(before_id));

  // A writer ended without a commit (clean_trans: no undo) after T began
  // takes its clock at its end: T does not see what it left.
  TransCtl *cleaned = begin(block());
  uint64_t cleaned_id = cleaned->trans_id;
  bind_trans(cleaned);
  tx_model->clean_trans(cleaned);
  EXPECT_GT(clock_of(cleaned_id), t->start_clock);
  bind_trans(t);
  EXPECT_FALSE(tx_model->is_visible_trans(cleaned_id));

  // The boundary: a commit clock equal to the start clock is not visible.
  t->start_clock = c1;
  EXPECT_FALSE(tx_model->is_visible_trans(running_id));
  t->start_clock = c1 + 1;
  EXPECT_TRUE(tx_model->is_visible_trans(running_id));
}

TEST_F(GtsTest, ReadCommittedAndReadOnlySeeAWriterAsSoonAsItHasEnded) {
  for (int iso : {1, 0}) {
    SCOPED_TRACE(iso);
    TransCtl *w = begin(block());
    uint64_t wid = w->trans_id;
    TransCtl *t = block(iso);
    bind_trans(t);
    tx_model->init_trans(t, true);
    EXPECT_FALSE(tx_model->is_visible_trans(wid));
    EXPECT_TRUE(tx_model->is_active_trans_g(wid));
    commit(w);
    bind_trans(t);
    EXPECT_TRUE(tx_model->is_visible_trans(wid)) << "its commit clock is above T's start clock";
    EXPECT_FALSE(tx_model->is_active_trans_g(wid));
    EXPECT_TRUE(tx_model->is_visible_trans(t->trans_id));
    commit(t);
  }
}

TEST_F(GtsTest, AnIdBelowTheCheckIdIsVisibleWithoutALookUp) {
  TransCtl *w = begin(block());
  uint64_t wid = w->trans_id;
  init_global_clock_check_tid(wid + 1);
  TransCtl *t = begin(block(2), false);
  EXPECT_EQ(t->check_tid, wid + 1);
  bind_trans(t);
  EXPECT_TRUE(tx_model->is_visible_trans(wid)) << "still running, but below the check id";
  init_global_clock_check_tid(0);
}

// A writer in its prepared state (2): the reader waits for its end and
// judges by its clock; a writer that stays prepared past 2,000 ms raises 33.
TEST_F(GtsTest, AReaderWaitsForAPreparedWriterAndRaisesWhenItDoesNotEnd) {
  TransCtl *w = begin(block());
  uint64_t wid = w->trans_id;
  TransCtl *t = begin(block(2), false);
  w->trans_state = 2;
  bind_trans(t);
  t->start_clock = ~uint64_t{0} >> 1;  // above any commit clock: the wait decides

  TxnActor ender;
  std::future<int> ended = ender.start([&] {
    usleep(300000);
    bind_trans(w);
    tx_model->commit_trans(w);
    bind_trans(nullptr);
    return 0;
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(tx_model->is_visible_trans(wid));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(ended.get(), 0);
  EXPECT_GE(waited, std::chrono::milliseconds(250)) << "it waited for the end";
  EXPECT_NE(clock_of(wid), 0u);

  TransCtl *stuck = begin(block());
  uint64_t sid = stuck->trans_id;
  stuck->trans_state = 2;
  bind_trans(t);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(zp_test::raised([&] { tx_model->is_visible_trans(sid); }), ERR_LOCK_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  stuck->trans_state = 0;
}

}  // namespace gts_test
