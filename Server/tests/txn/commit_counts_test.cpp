// The row counts a commit puts into its stores before its commit record:
// the store record that holds them never reaches the disk ahead of their
// redo, and a checkpoint taken while a commit or a rollback ends leaves the
// boot every record of that end: the count records it takes back, the
// commit record by which it knows a committed transaction.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/error.h"
#include "frame/guard.h"
#include "storage/buffer.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "txn/pending_counts.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"
#include "undo_apply_fixture.h"

namespace commit_counts_test {

constexpr int32_t kRows = 10, kDead = 4;

// The store of the case, with kRows rows and kDead dead rows at its start.
Store *store_ = nullptr;
uint64_t before_ = 0;

// The step of a commit between its row counts and its commit record: the
// test's own end-of-transaction hook runs there.
struct InCommit {
  static inline void (*step)() = nullptr;
  void (*saved)(TransCtl *) = trans_end_temp_hook;
  explicit InCommit(void (*fn)()) {
    step = fn;
    trans_end_temp_hook = [](TransCtl *) { step(); };
  }
  ~InCommit() {
    trans_end_temp_hook = saved;
    step = nullptr;
  }
};

// The redo position of the control block that holds the record of s: a
// write of the block first makes the redo durable up to it.
uint64_t ctl_blk_redo_pos(const Store *s) {
  Buffer *b = lock_space_buff(sys_space_id, static_cast<int>(s->sto_no / sto_recs_per_blk()), BUF_S, 0);
  EXPECT_NE(b, nullptr);
  if (!b) return 0;
  uint64_t pos = b->redo_pos;
  unlock_buff(b, 0, false);
  return pos;
}

class CommitCounts : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    store_ = create_store(0, 0, 1, 0, 0, 0, 259);
    ASSERT_NE(store_, nullptr);
    store_->row_num = kRows;
    store_->del_num = kDead;
    save_store_ctl(store_, true, false);
  }
  // Begins a transaction that inserted three rows into the store (their
  // undo items written, the rows counted).
  TransCtl *three_rows() {
    TransCtl *t = begin(block());
    for (int i = 0; i < 3; i++) put(static_cast<uint64_t>(i + 1), 1);
    // The undo frames go into the stream now, before any checkpoint of the
    // case: the rolled-forward redo then holds none of the transaction's
    // tail block, which this process keeps locked.
    flush_xcache();
    heap_count_change(store_, 3, 0);
    return t;
  }
};

// The counts go into the store record (a write-back, a checkpoint or the
// write-through of a neighbouring record may write its block at any time)
// with a redo position that covers their record, when the commit puts them
// in and when a failed commit takes them back out.
TEST_F(CommitCounts, TheStoreRecordWaitsForTheRecordOfItsCounts) {
  TransCtl *t = three_rows();
  {
    InCommit in([] {
      EXPECT_EQ(store_->row_num, kRows + 3);
      EXPECT_GE(ctl_blk_redo_pos(store_), before_) << "counts put in";
      before_ = xlog_put_pos;
      zp_raise(3, ERR_NO_SUPPORT);  // the commit fails before its record
    });
    before_ = xlog_put_pos;
    EXPECT_THROW(tx_model->commit_trans(t), ZPEx);
    FreeAllRs(curr_thd());
  }
  EXPECT_EQ(store_->row_num, kRows);
  EXPECT_GE(ctl_blk_redo_pos(store_), before_) << "counts taken back";
  tx_model->rollback_trans(t);
  tx_model->commit_trans(t);
}

// A full checkpoint runs while the transaction ends, then the process dies
// before its undo head is given up: the boot replays the redo from the
// checkpoint position over the store records the checkpoint wrote. The
// checkpoint comes between a commit's row counts and its commit record, or
// after the commit record, or in the middle of a rollback's undo. A commit
// without its record and a rollback are rolled back (again): the counts
// are those from before the transaction, its three rows dead once. A
// commit with its record stays: three rows more, none dead.
namespace killed {
struct Killed {};
bool armed = false;
// The moment of the case: a full checkpoint, then the kill.
void checkpoint_and_die() {
  armed = false;
  forcibly_checkpoint(true);
  throw Killed{};
}
// The applier of the rows' undo items: the boot rollback counts each row
// it marks dead; at run time an armed applier is the moment of the case.
void count_dead(const UndoItem *) {
  if (undo_dead_row_hook) undo_dead_row_hook(store_);
  else if (armed) checkpoint_and_die();
}
}  // namespace killed

TEST_F(CommitCounts, ACheckpointWhileATransactionEndsLeavesTheBootItsEnd) {
  struct Restore {
    bool redo = use_redo_repair, undo = use_undo_repair;
    ~Restore() {
      use_redo_repair = redo;
      use_undo_repair = undo;
      clean_repair();
      close_checkpoint();
      killed::armed = false;
    }
  } restore;
  init_checkpoint();
  reg_undo_applier(UNDO_HEAP_INSERT, killed::count_dead);
  enum Moment { BEFORE_COMMIT_RECORD, AFTER_COMMIT_RECORD, IN_ROLLBACK };
  const struct {
    Moment at;
    const char *what;
    int32_t rows, dead;  // after the boot, beyond kRows and kDead
  } cases[] = {
      {BEFORE_COMMIT_RECORD, "commit before its record", 0, 3},
      {AFTER_COMMIT_RECORD, "commit after its record", 3, 0},
      {IN_ROLLBACK, "rollback", 0, 3},
  };
  for (const auto &k : cases) {
    store_->row_num = kRows;
    store_->del_num = kDead;
    TransCtl *t = three_rows();
    RowDelta *const deltas = t->row_deltas;
    if (k.at == IN_ROLLBACK) {
      killed::armed = true;
      EXPECT_THROW(tx_model->rollback_trans(t), killed::Killed) << k.what;
    } else if (k.at == BEFORE_COMMIT_RECORD) {
      InCommit in(killed::checkpoint_and_die);
      EXPECT_THROW(tx_model->commit_trans(t), killed::Killed) << k.what;
    } else {
      on_trans_commit([](void *, bool) { killed::checkpoint_and_die(); }, nullptr);
      EXPECT_THROW(tx_model->commit_trans(t), killed::Killed) << k.what;
    }
    // The killed process's memory went with it: its changes in flight
    // leave the stores' lists before its block's memory is reused.
    for (RowDelta *d = deltas; d != nullptr; d = d->next) {
      MutexGuard g(store_count_mutex(d->store));
      pending_count_unlist(d);
    }
    const uint64_t start = static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS);
    bind_trans(c_);
    flush_redo_log(0);
    close_redo_log();
    close_redo_mgr();
    init_redo_mgr();
    open_redo_log(start);
    clean_repair();
    use_redo_repair = use_undo_repair = false;
    xlog_rollforward(0, 0);
    xlog_rollback();
    EXPECT_EQ(store_->row_num, kRows + k.rows) << k.what;
    EXPECT_EQ(store_->del_num, kDead + k.dead) << k.what;
    // The killed process's block goes, and its hold with it.
    bind_trans(t);
    tx_model->clean_trans(t);
    bind_trans(c_);
  }
}

}  // namespace commit_counts_test
