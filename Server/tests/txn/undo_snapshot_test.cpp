// Finished undo and the snapshots that may read it: the delay list frees an
// entry only once its delay has passed and every active snapshot was taken
// after its hand-over; when the undo spaces run short, the entries held only
// for the oldest snapshots are given up first.
#include <gtest/gtest.h>

#include "frame/sysvars.h"
#include "frame/thd.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_maint.h"
#include "undo_apply_fixture.h"

namespace undo_env {

class UndoSnapshots : public UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    undo_delay_free = 100;
    init_undo_delay();
    saved_tick_ = my_sys_tick;
    my_sys_tick = 1000000;
  }
  void TearDown() override {
    my_sys_tick = saved_tick_;
    UndoEnv::TearDown();
    init_undo_delay();
  }
  // A registered transaction at READ COMMITTED that writes one item and
  // commits: its log goes to the delay list.
  void write_and_commit() {
    TransCtl *w = begin(block());
    put(7, 0);
    tx_model->commit_trans(w);
  }
  // A transaction at isolation level iso, begun now and left active.
  TransCtl *reader(int iso) { return begin(block(iso)); }
  int round() { return undo_maint_round(curr_thd(), my_sys_tick); }
  int64_t saved_tick_ = 0;
};

TEST_F(UndoSnapshots, EntriesWaitForEverySnapshotTakenBeforeTheirHandOver) {
  TransCtl *rc = reader(1);  // READ COMMITTED holds no snapshot
  write_and_commit();        // e1: before every snapshot
  TransCtl *old_rr = reader(2);
  write_and_commit();  // e2: read by old_rr only
  TransCtl *new_rr = reader(3);
  write_and_commit();  // e3: read by both
  ASSERT_EQ(undo_delay_count(), 3);

  // Within the delay nothing goes, whatever the snapshots.
  my_sys_tick = my_sys_tick + 50;
  EXPECT_EQ(round(), 0);
  my_sys_tick = my_sys_tick + 100;
  EXPECT_EQ(round(), 1) << "e1 is needed by no snapshot";
  EXPECT_EQ(round(), 0);

  bind_trans(new_rr);
  tx_model->commit_trans(new_rr);
  EXPECT_EQ(round(), 0) << "the older snapshot still reads e2 and e3";
  bind_trans(old_rr);
  tx_model->commit_trans(old_rr);
  EXPECT_EQ(round(), 2);
  EXPECT_EQ(undo_delay_count(), 0);
  bind_trans(rc);
  tx_model->commit_trans(rc);
}

TEST_F(UndoSnapshots, ShortSpaceGivesUpOnlyWhatTheOldestSnapshotsHold) {
  TransCtl *old_rr = reader(2);
  write_and_commit();  // e1: read by old_rr only
  write_and_commit();  // e2: read by old_rr only
  TransCtl *new_rr = reader(2);
  write_and_commit();  // e3: read by both
  EXPECT_EQ(oldest_active_snapshot(), old_rr->snap_epoch);
  EXPECT_EQ(oldest_active_snapshot(old_rr->snap_epoch + 1), new_rr->snap_epoch);

  EXPECT_EQ(free_held_undo(), 0) << "within the delay nothing is given up";
  my_sys_tick = my_sys_tick + 100;
  EXPECT_EQ(free_held_undo(), 2) << "e1 and e2, held for the oldest snapshot alone";
  EXPECT_EQ(undo_delay_count(), 1);
  EXPECT_EQ(free_held_undo(), 1) << "e3, now the next oldest's";
  EXPECT_EQ(free_held_undo(), 0);

  write_and_commit();  // within its delay
  EXPECT_EQ(free_held_undo(), 0);
  bind_trans(new_rr);
  tx_model->commit_trans(new_rr);
  bind_trans(old_rr);
  tx_model->commit_trans(old_rr);
}

// A READ COMMITTED statement reads through a snapshot of its own: what is
// handed over after it was taken stays until the statement ends, also for a
// reading transaction that is not in the active set.
TEST_F(UndoSnapshots, AStatementSnapshotHoldsWhatTheStatementMayRead) {
  TransCtl *rc = reader(1);
  write_and_commit();  // e1: before the statement
  bind_trans(rc);
  take_stmt_snapshot(rc);
  ASSERT_NE(rc->stmt_snap_epoch, 0u);
  write_and_commit();  // e2: the statement may read it
  my_sys_tick = my_sys_tick + 200;
  EXPECT_EQ(oldest_active_snapshot(), rc->stmt_snap_epoch);
  EXPECT_EQ(round(), 1) << "e1 only";
  EXPECT_EQ(round(), 0);
  bind_trans(rc);
  drop_stmt_snapshot(rc);
  EXPECT_EQ(rc->stmt_snap_epoch, 0u);
  EXPECT_EQ(round(), 1) << "e2 once the statement ended";
  tx_model->commit_trans(rc);
}

}  // namespace undo_env
