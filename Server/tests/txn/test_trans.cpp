// The transaction manager and the local-clock model: ids and the active set,
// begin registration and its redo, READ ONLY refusals, AUTO_COMMIT, commit
// order with the hooks, row counts, rollback, visibility over snapshots, the
// hold on new transactions and the SYS_TRANS rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/store.h"
#include "test_redo_fixture.h"
#include "txn_actor.h"
#include "txn/autonomous.h"
#include "txn/lock.h"
#include "txn/rtrans_iface.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "undo_apply_fixture.h"
#include "zp_test_util.h"

namespace trans_test {

// Record types of the frames between two stream positions.
std::vector<int> types_between(uint64_t from, uint64_t to) {
  std::vector<int> out;
  uint64_t p = from;
  while (p < to) {
    uint16_t len = 0, tail = 0, type = 0;
    read_xbytes(1, 2, p, &len);
    std::vector<char> rec(len);
    read_xbytes(1, len, p, rec.data());
    read_xbytes(1, 2, p, &tail);
    std::memcpy(&type, rec.data(), 2);
    out.push_back(type);
  }
  return out;
}

// A redo log of its own, the lock manager, a fresh transaction manager with
// the id counter at 1000, and a block the test thread is bound to.
class TransTest : public redo_test::RedoLog {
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
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    saved_ = curr_thd()->curr_trans;
    saved_conn_ = curr_thd()->conn;
    c_ = block();
    bind_trans(c_);
  }
  void TearDown() override {
    curr_thd()->conn = saved_conn_;
    for (TransCtl *b : blocks_) {
      bind_trans(b);
      b->rtrans_stubs = nullptr;
      tx_model->clean_trans(b);
    }
    bind_trans(saved_);
    RedoLog::TearDown();
  }
  TransCtl *block(int iso = 1) {
    TransCtl *b = take_trans_ctl();
    b->iso_level = iso;
    blocks_.push_back(b);
    return b;
  }
  // Begins b as the current transaction, without registering it.
  TransCtl *begin(TransCtl *b) {
    bind_trans(b);
    tx_model->begin_trans(true);
    return b;
  }
  void commit(TransCtl *b) {
    bind_trans(b);
    tx_model->commit_trans(b);
  }
  TransCtl *c_ = nullptr;
  TransCtl *saved_ = nullptr;
  SessionState *saved_conn_ = nullptr;
  std::vector<TransCtl *> blocks_;
};

TEST(TransLockId, LowBitsOfTheIdUnderBit63) {
  EXPECT_EQ(trans_lock_id(0x123456789), 0x8000000000456789ull);
  EXPECT_EQ(trans_lock_id(0xFFFFFF), 0x8000000000FFFFFFull);
  EXPECT_EQ(trans_lock_id(0x1000000), 0x8000000000000000ull);
}

// A stop of the work marks the threads bound to the block (abort code 101)
// and the block; a thread that left the block is not marked; while a
// rollback runs, no thread is marked and the stop, like one the rolling
// back thread already held, is handed to it when the rollback ends.
TEST_F(TransTest, StopMarksBoundThreadsButNoRunningRollback) {
  Thd *t = curr_thd();
  auto code = [t] { return __atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE); };
  auto reset = [&] {
    __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
    c_->killed = 0;
  };
  reset();
  interrupt_trans(c_);
  EXPECT_EQ(c_->killed, 1);
  EXPECT_EQ(code(), 101);
  reset();
  bind_trans(nullptr);
  interrupt_trans(c_);
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(c_->killed, 1);
  bind_trans(c_);
  reset();
  {
    UndoStopGuard rollback(c_);
    interrupt_trans(c_);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(c_->killed, 1);
  }
  EXPECT_EQ(code(), 101);
  {
    UndoStopGuard rollback(c_);
    EXPECT_EQ(code(), 0);
  }
  EXPECT_EQ(code(), 101);
  reset();
  {
    UndoStopGuard rollback(c_);
  }
  EXPECT_EQ(code(), 0);
}

// A stop by id finds the active root transaction under its bucket's lock:
// an id no active transaction has, a branch of another root, and a
// transaction that ended are not stopped.
TEST_F(TransTest, StopByIdStopsTheActiveRootOnly) {
  Thd *t = curr_thd();
  TransCtl *a = begin(block());
  const uint64_t id = a->trans_id;
  a->killed = 0;
  EXPECT_EQ(interrupt_root_trans_id(id), 1);
  EXPECT_EQ(a->killed, 1);
  EXPECT_EQ(__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE), 101) << "the thread bound to it is marked";
  __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
  a->killed = 0;
  EXPECT_EQ(interrupt_root_trans_id(id + 100000), -1);
  TransCtl *b = begin(block());
  b->root_trans_id = id;
  EXPECT_EQ(interrupt_root_trans_id(b->trans_id), 0);
  EXPECT_EQ(b->killed, 0);
  b->root_trans_id = 0;
  commit(a);
  EXPECT_EQ(interrupt_root_trans_id(id), -1) << "an ended transaction is not found";
  EXPECT_EQ(a->killed, 0);
  __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
}

TEST_F(TransTest, IdsComeFromTheCounterAndTheOldestIsTracked) {
  int64_t t0;
  EXPECT_EQ(get_trans_min_xpos(t0), -1) << "nothing active";
  init_global_clock_check_tid(777);
  EXPECT_EQ(get_min_check_tid(), 777u);
  EXPECT_EQ(get_min_main_trans_clock(), 0u);

  TransCtl *a = begin(block());
  TransCtl *b = begin(block());
  EXPECT_EQ(a->trans_id, 1000u);
  EXPECT_EQ(b->trans_id, 1001u);
  EXPECT_EQ(g_ctl_var.TRANS_ID, 1002);
  EXPECT_EQ(a->root_trans_id, 1000u);
  EXPECT_EQ(min_act_trans_id.load(), 1000u);
  EXPECT_EQ(act_trans_num, 2);
  EXPECT_EQ(get_trans_ctl(1001), b);
  EXPECT_EQ(get_trans_min_xpos(t0), a->begin_xpos) << "the oldest active transaction's begin";

  commit(a);
  EXPECT_EQ(a->trans_id, 0u);
  EXPECT_EQ(a->active, 0);
  EXPECT_EQ(get_trans_ctl(1000), nullptr);
  EXPECT_EQ(min_act_trans_id.load(), 1001u) << "the next oldest";
  commit(b);
  EXPECT_EQ(min_act_trans_id.load(), 1002u) << "with none left: the next id to be handed out";
  EXPECT_EQ(act_trans_num, 0);
  EXPECT_FALSE(act_mask_bit(1000));
  EXPECT_FALSE(act_mask_bit(1001));
}

TEST_F(TransTest, WrappedBitmapSlotStillHeldIsSkipped) {
  TransCtl *old = begin(block());
  ASSERT_EQ(old->trans_id, 1000u);
  // The counter reaches the slot of id 1000 again, a whole bitmap later.
  g_ctl_var.TRANS_ID = 1000 + TRANS_MASK_IDS;
  TransCtl *n = begin(block());
  EXPECT_EQ(n->trans_id, 1001u + TRANS_MASK_IDS);
  EXPECT_EQ(g_ctl_var.TRANS_ID, static_cast<int64_t>(1002u + TRANS_MASK_IDS));
  EXPECT_EQ(get_trans_ctl(1000), old) << "the older transaction keeps its id";
}

TEST_F(TransTest, OrgTransInfoOfAnInactiveIdLeavesTheArguments) {
  uint64_t id = 4242;
  int sp = 7, iso = 9;
  uint32_t cmd = 11;
  EXPECT_EQ(get_org_trans_info(id, sp, cmd, iso), 0);
  EXPECT_EQ(id, 4242u);
  EXPECT_EQ(sp, 7);
  EXPECT_EQ(cmd, 11u);
  EXPECT_EQ(iso, 9);
  TransCtl *a = begin(block(2));
  a->cmd_id = 3;
  id = a->trans_id;
  EXPECT_EQ(get_org_trans_info(id, sp, cmd, iso), a->root_node);
  EXPECT_EQ(id, a->trans_id);
  EXPECT_EQ(cmd, 3u);
  EXPECT_EQ(iso, 2);
}

TEST_F(TransTest, ReadOnlyCommandAtReadCommittedWritesNoRedoAndTakesNoLock) {
  uint64_t p0 = xlog_put_pos;
  tx_model->begin_command(true);
  EXPECT_EQ(c_->active, 1);
  EXPECT_EQ(c_->read_only, 1);
  tx_model->end_command();
  tx_model->begin_command(true);
  tx_model->end_command();
  EXPECT_TRUE(c_->lock_list.next == &c_->lock_list) << "no transaction lock";
  tx_model->commit_trans(c_);
  EXPECT_EQ(xlog_put_pos, p0) << "neither begin nor commit record";
  EXPECT_EQ(c_->active, 0);
}

TEST_F(TransTest, FirstWritingCommandRegistersTheBegin) {
  uint64_t p0 = xlog_put_pos;
  tx_model->begin_command(true);
  tx_model->end_command();
  uint64_t id = c_->trans_id;
  EXPECT_EQ(xlog_put_pos, p0);
  tx_model->begin_command(false);
  EXPECT_EQ(c_->read_only, 0);
  EXPECT_EQ(types_between(p0, xlog_put_pos), std::vector<int>{XT_TRANS_BEGIN});
  EXPECT_NE(trans_get_owner(trans_lock_id(static_cast<int64_t>(id))), nullptr) << "own lock in X";
  tx_model->end_command();
  uint64_t p1 = xlog_put_pos;
  tx_model->commit_trans(c_);
  EXPECT_EQ(types_between(p1, xlog_put_pos), std::vector<int>{XT_TRANS_COMMIT});
  EXPECT_TRUE(c_->lock_list.next == &c_->lock_list) << "locks freed at the end";
}

TEST_F(TransTest, RepeatableReadRegistersAtTheFirstCommandEvenWhenItReads) {
  c_->iso_level = 2;
  uint64_t p0 = xlog_put_pos;
  tx_model->begin_command(true);
  EXPECT_EQ(c_->read_only, 0);
  std::vector<int> t = types_between(p0, xlog_put_pos);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], XT_TRANS_BEGIN);
  // The begin record names the transaction.
  uint64_t p = p0 + 2;
  XTransBegin rec;
  read_xbytes(1, sizeof rec, p, &rec);
  EXPECT_EQ(rec.trans_id, c_->trans_id);
  EXPECT_EQ(rec.root_trans_id, c_->trans_id);
  tx_model->end_command();
  tx_model->commit_trans(c_);
}

TEST_F(TransTest, WritingCommandInAReadOnlyTransactionRaises849) {
  struct Case {
    int iso;
    bool first_reads;  // a reading command begins the transaction first
  } cases[] = {{0, false}, {0, true}};
  for (const Case &k : cases) {
    TransCtl *b = block(k.iso);
    bind_trans(b);
    if (k.first_reads) {
      tx_model->begin_command(true);
      tx_model->end_command();
    }
    try {
      tx_model->begin_command(false);
      ADD_FAILURE() << "no error at iso " << k.iso;
    } catch (ZPEx &e) {
      EXPECT_EQ(e.number, 849);
      EXPECT_EQ(e.level, 3);
    }
    EXPECT_EQ(b->read_only_trans, 1);
    bind_trans(b);
    tx_model->abort_trans(b);
    EXPECT_EQ(b->active, 0);
  }
  // A session marked read-only refuses a writing command at READ COMMITTED.
  SessionState d{};
  TransCtl *b = block(1);
  d.trans = b;
  d.iso_level = 1;
  d.trans_readonly = 1;
  curr_thd()->conn = &d;
  bind_trans(b);
  tx_model->begin_command(true);
  tx_model->end_command();
  EXPECT_THROW(tx_model->begin_command(false), ZPEx);
  curr_thd()->conn = nullptr;
}

// A row written inside a reading command (a built-in that writes, called
// by a query or a PL assignment) makes its transaction a writing one: the
// begin is registered once, so the commit writes its record and a rollback
// undoes the row. Inside a command of a READ ONLY transaction the row
// write is refused with 849 before anything changes; the undo writer
// (refuse false, the row already in its block) registers instead, and
// keeps a pending stop for the next check rather than end mid-change.
TEST_F(TransTest, RowWriteInAReadingCommandRegistersTheBeginOrRefuses) {
  struct Case {
    const char *name;
    int iso;
    bool refuse;
    bool stop_pending;
    bool raises;  // 849
  } cases[] = {
      {"read committed", 1, true, false, false},
      {"undo writer, stop pending", 1, false, true, false},
      {"READ ONLY", 0, true, false, true},
      {"READ ONLY, undo writer", 0, false, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TransCtl *b = block(k.iso);
    bind_trans(b);
    tx_model->begin_command(true);
    ASSERT_EQ(b->read_only, 1);
    const uint64_t p0 = xlog_put_pos;
    if (k.stop_pending) curr_thd()->abort_code = ABORT_BY_ADMIN;
    try {
      trans_row_write(b, k.refuse);
      EXPECT_FALSE(k.raises);
    } catch (ZPEx &e) {
      EXPECT_TRUE(k.raises);
      EXPECT_EQ(e.number, 849);
    }
    EXPECT_EQ(curr_thd()->abort_code, k.stop_pending ? ABORT_BY_ADMIN : 0) << "the stop stays pending";
    curr_thd()->abort_code = 0;
    if (k.raises) {
      EXPECT_EQ(b->read_only, 1);
      EXPECT_EQ(xlog_put_pos, p0) << "nothing registered";
    } else {
      EXPECT_EQ(b->read_only, 0);
      EXPECT_EQ(b->cmd_read_only, 0) << "the command counts as writing";
      EXPECT_EQ(types_between(p0, xlog_put_pos), std::vector<int>{XT_TRANS_BEGIN});
      EXPECT_NE(trans_get_owner(trans_lock_id(static_cast<int64_t>(b->trans_id))), nullptr) << "own lock in X";
      // Once writing, the next row write is the flag test alone.
      const uint64_t p1 = xlog_put_pos;
      trans_row_write(b, true);
      EXPECT_EQ(xlog_put_pos, p1);
    }
    tx_model->end_command();
    const uint64_t p2 = xlog_put_pos;
    tx_model->commit_trans(b);
    if (!k.raises) {
      EXPECT_EQ(types_between(p2, xlog_put_pos), std::vector<int>{XT_TRANS_COMMIT});
    }
  }
  // A transaction not begun is left alone.
  TransCtl *idle = block(1);
  bind_trans(idle);
  const uint64_t p3 = xlog_put_pos;
  trans_row_write(idle, true);
  EXPECT_EQ(idle->active, 0);
  EXPECT_EQ(xlog_put_pos, p3);
}

TEST_F(TransTest, AutoCommitEndsAnImplicitTransactionNotAnExplicitOne) {
  SessionState d{};
  d.trans = c_;
  d.iso_level = 1;
  d.auto_commit = 1;
  curr_thd()->conn = &d;
  tx_model->begin_command(false);
  EXPECT_EQ(c_->stmt_begun, 1);
  tx_model->end_command();
  EXPECT_EQ(c_->active, 0) << "committed at the end of its command";

  tx_model->begin_trans(false);  // as the BEGIN statement does
  c_->stmt_begun = 0;
  tx_model->begin_command(false);
  tx_model->end_command();
  EXPECT_EQ(c_->active, 1) << "an explicit transaction stays open";
  tx_model->commit_trans(c_);
  EXPECT_EQ(c_->active, 0);
}

TEST_F(TransTest, CommittingAnInactiveTransactionClearsItsHooksOnly) {
  static int ran;
  ran = 0;
  on_trans_commit([](void *, bool) { ran++; }, nullptr);
  on_trans_abort([](void *, bool) { ran++; }, nullptr);
  c_->cmd_id = 5;
  uint64_t p0 = xlog_put_pos;
  tx_model->commit_trans(c_);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(c_->commit_hooks, nullptr);
  EXPECT_EQ(c_->abort_hooks, nullptr);
  EXPECT_EQ(c_->cmd_id, 0);
  EXPECT_EQ(xlog_put_pos, p0);
}

// ---- hooks -----------------------------------------------------------------------

std::string *order;
void hook_a(void *, bool ok) { *order += ok ? "A" : "a"; }
void hook_b(void *, bool ok) { *order += ok ? "B" : "b"; }

TEST_F(TransTest, HooksRunNewestFirstAndDelayedIndexHooksInOrderAtCommit) {
  std::string o;
  order = &o;
  tx_model->begin_command(false);
  on_cmd_ok(hook_a, nullptr);
  on_cmd_ok(hook_b, nullptr);
  on_cmd_idx_delay(hook_a, nullptr);
  on_cmd_idx_delay(hook_b, nullptr);
  tx_model->end_command();
  EXPECT_EQ(o, "BA");
  o.clear();
  tx_model->commit_trans(c_);
  EXPECT_EQ(o, "AB") << "delayed index hooks in their registration order";
}

TEST_F(TransTest, HooksOfAFailedCommandNeverRun) {
  std::string o;
  order = &o;
  tx_model->begin_command(false);
  on_cmd_ok(hook_a, nullptr);
  on_cmd_idx_delay(hook_b, nullptr);
  on_cmd_err(hook_a, nullptr);
  on_cmd_end(hook_b, nullptr);
  tx_model->rollback_cmd(static_cast<uint32_t>(c_->cmd_id));
  EXPECT_EQ(o, "ab") << "failure hooks, then end hooks, with false";
  o.clear();
  tx_model->commit_trans(c_);
  EXPECT_EQ(o, "");
}

TEST_F(TransTest, NoCurrentTransactionMeansNoFailureHooks) {
  bind_trans(nullptr);
  do_all_on_cmd_err();
  bind_trans(c_);
}

// Commit hooks run after the commit record is registered; the command's
// success hooks before it. Under STRICT_COMMIT the record is on disk by then.
TEST_F(TransTest, CommitHooksRunOnceTheCommitRecordIsDurable) {
  static uint64_t ok_put, commit_put, commit_wrt;
  SessionState d{};
  d.trans = c_;
  d.iso_level = 1;
  d.strict_commit = 1;
  curr_thd()->conn = &d;
  tx_model->begin_command(false);
  on_cmd_ok([](void *, bool) { ok_put = xlog_put_pos; }, nullptr);
  on_trans_commit(
      [](void *, bool) {
        commit_put = xlog_put_pos;
        commit_wrt = xlog_wrt_pos;
      },
      nullptr);
  uint64_t p0 = xlog_put_pos;
  tx_model->commit_trans(c_);
  EXPECT_EQ(ok_put, p0) << "success hooks before the commit record";
  EXPECT_EQ(types_between(p0, commit_put), std::vector<int>{XT_TRANS_COMMIT});
  EXPECT_GE(commit_wrt, commit_put) << "on disk before the commit hooks run";
  curr_thd()->conn = nullptr;
}

// A thread without a session (boot, background work, jobs) commits by the
// server's rule: under strictly_commit its commit record is on disk before
// the commit hooks run, as a strictly committing session's is.
TEST_F(TransTest, CommitWithoutASessionFollowsStrictlyCommit) {
  static uint64_t commit_put, commit_wrt;
  const bool saved = strictly_commit;
  strictly_commit = true;
  curr_thd()->conn = nullptr;
  tx_model->begin_command(false);
  on_trans_commit(
      [](void *, bool) {
        commit_put = xlog_put_pos;
        commit_wrt = xlog_wrt_pos;
      },
      nullptr);
  tx_model->commit_trans(c_);
  strictly_commit = saved;
  EXPECT_GE(commit_wrt, commit_put) << "the commit record is durable before the commit returns";
}

// Pre-commit hooks run before the commit record; an error fails the
// commit and keeps the transaction active with its
// hooks, so a second commit judges again; a rollback forgets them.
TEST_F(TransTest, FailingPreCommitHookFailsTheCommitBeforeItsRecord) {
  static int calls, fail;
  calls = 0;
  fail = 1;
  tx_model->begin_command(false);
  on_trans_precommit(
      [](void *, bool) {
        calls++;
        if (fail) zp_raise(ZP_ERROR, ERR_FK);
      },
      nullptr);
  tx_model->end_command();
  int err = 0;
  try {
    tx_model->commit_trans(c_);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, ERR_FK);
  EXPECT_EQ(c_->active, 1) << "the transaction stays to be rolled back";
  fail = 0;
  tx_model->commit_trans(c_);
  EXPECT_EQ(calls, 2) << "judged again by the second commit";
  EXPECT_EQ(c_->active, 0);
  EXPECT_EQ(c_->precommit_hooks, nullptr);
  tx_model->begin_command(false);
  on_trans_precommit([](void *, bool) { calls++; }, nullptr);
  tx_model->rollback_trans(c_);
  EXPECT_EQ(c_->precommit_hooks, nullptr);
}

class TransTraceTest : public TransTest {
 protected:
  void SetUp() override {
    TransTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    init_err_mgr();
  }
  void TearDown() override {
    close_err_mgr();
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    TransTest::TearDown();
  }
  int trace_count(const std::string &tag) {
    std::string t = read_whole_file(dir_ + "/ZPLOG/TRACE.LOG");
    int n = 0;
    for (size_t p = t.find(tag); p != std::string::npos; p = t.find(tag, p + 1)) n++;
    return n;
  }
  std::string old_cwd_;
};

TEST_F(TransTraceTest, FailingCommitHooksAreTracedAndTheRestRun) {
  struct Case {
    int level;
    int traces;
  } cases[] = {{4, 1}, {3, 3}};
  int before = 0;
  for (const Case &k : cases) {
    static int level, ran;
    level = k.level;
    ran = 0;
    bind_trans(c_);
    tx_model->begin_command(false);
    for (int i = 0; i < 3; i++)
      on_trans_commit(
          [](void *, bool) {
            ran++;
            zp_raise(level, ERR_NO_SUPPORT);
          },
          nullptr);
    tx_model->end_command();
    tx_model->commit_trans(c_);
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(c_->active, 0) << "the commit went on";
    int n = trace_count("on_commit err_no:245,err_level:" + std::to_string(k.level));
    EXPECT_EQ(n, k.traces) << "level " << k.level;
    before += n;
  }
  EXPECT_EQ(trace_count("TRANS_COMMIT"), before);
}

// ---- row counts ----------------------------------------------------------------

using undo_env::MemStore;

TEST_F(TransTest, RowsOfAFailedCommandStayAsDeadRowsAtCommit) {
  tx_model->begin_command(false);
  MemStore st(c_, 7);
  st.s.row_num = 10;
  st.count(5);
  tx_model->rollback_cmd(static_cast<uint32_t>(c_->cmd_id));
  c_->cmd_id++;
  tx_model->begin_command(false);
  st.count(2, 1);
  tx_model->end_command();
  uint64_t p0 = xlog_put_pos;
  tx_model->commit_trans(c_);
  EXPECT_EQ(st.s.row_num, 11) << "net +1 from the successful command only";
  EXPECT_EQ(st.s.del_num, 6) << "5 dead rows of the failed command, 1 deleted";
  std::vector<int> t = types_between(p0, xlog_put_pos);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], XT_ROW_NUM);
  EXPECT_EQ(t[1], XT_TRANS_COMMIT);
  XRowNum r;
  uint64_t p = p0 + 2;
  read_xbytes(1, sizeof r, p, &r);
  EXPECT_EQ(r.store_no, 7u);
  EXPECT_EQ(r.row_count, 11);
  EXPECT_EQ(r.delta, 1);
  EXPECT_EQ(r.flags & ROWNUM_HAS_DEL, ROWNUM_HAS_DEL);
  EXPECT_EQ(r.del_count, 6);
  EXPECT_EQ(r.del_delta, 6);
}

// A commit that fails after its row counts went into the store: 3 rows
// inserted and 1 deleted by a command that succeeded (net +2, 1 dead).
// Failing before its commit record is registered (here the temporary-table
// step raises), the commit takes the counts back out of the store and the
// redo ends on the count before it. Failing once its record is in the
// stream (a redo write fault under strictly_commit), its outcome is open:
// the counts stay, as the record may still reach the disk; a rollback
// then takes them back with the rows, a clean end keeps them, and a second
// commit adds nothing twice. The rollback counts the 3 inserted rows dead.
namespace {
int fail_redo_write(int kind) { return kind == IO_REDO_WRITE ? EIO : 0; }
}  // namespace

TEST_F(TransTest, FailedCommitLeavesNoRowCountsItDidNotMake) {
  enum End { ROLLBACK, CLEAN, COMMIT_AGAIN };
  struct Case {
    bool registered;
    End end;
    int32_t rows_after_failure, rows_at_end, dead_at_end;
  } cases[] = {
      {false, ROLLBACK, 10, 10, 3},
      {true, ROLLBACK, 12, 10, 3},
      {true, CLEAN, 12, 12, 1},
      {true, COMMIT_AGAIN, 12, 12, 1},
  };
  const bool saved_strict = strictly_commit;
  void (*saved_hook)(TransCtl *) = trans_end_temp_hook;
  curr_thd()->conn = nullptr;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.registered) + "/" + std::to_string(k.end));
    bind_trans(c_);
    tx_model->begin_command(false);
    MemStore st(c_, 7);
    st.s.row_num = 10;
    st.count(3, 1);
    tx_model->end_command();
    const uint64_t p0 = xlog_put_pos;
    if (k.registered) {
      strictly_commit = true;
      io_fault_hook = fail_redo_write;
    } else {
      trans_end_temp_hook = [](TransCtl *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); };
    }
    int err = 0;
    try {
      tx_model->commit_trans(c_);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    io_fault_hook = nullptr;
    trans_end_temp_hook = saved_hook;
    strictly_commit = saved_strict;
    EXPECT_EQ(err, k.registered ? ERR_DISK_SPACE : ERR_NO_SUPPORT);
    EXPECT_EQ(c_->active, 1) << "the transaction stays, to be ended";
    EXPECT_EQ(st.s.row_num, k.rows_after_failure);
    EXPECT_EQ(st.s.del_num, k.registered ? 1 : 0);
    EXPECT_EQ(c_->row_deltas, &st.d) << "the counts stay the transaction's";
    flush_redo_log(0);
    const std::vector<int> types = types_between(p0, xlog_put_pos);
    if (!k.registered) {
      ASSERT_EQ(types, (std::vector<int>{XT_ROW_NUM, XT_ROW_NUM})) << "no commit record";
      XRowNum r;
      uint64_t p = p0 + 2 + sizeof(XRowNum) + 2 + 2;
      read_xbytes(1, sizeof r, p, &r);
      EXPECT_EQ(r.row_count, 10) << "replayed, the redo ends on the count before the commit";
      EXPECT_EQ(r.delta, -2) << "a boot that rolls the transaction back adds nothing";
      EXPECT_EQ(r.del_delta, -1);
    } else {
      EXPECT_EQ(types, (std::vector<int>{XT_ROW_NUM, XT_TRANS_COMMIT}));
    }
    switch (k.end) {
      case ROLLBACK:
        tx_model->rollback_trans(c_);
        tx_model->commit_trans(c_);
        break;
      case CLEAN:
        tx_model->clean_trans(c_);
        break;
      case COMMIT_AGAIN:
        tx_model->commit_trans(c_);
        break;
    }
    EXPECT_EQ(c_->active, 0);
    EXPECT_EQ(st.s.row_num, k.rows_at_end);
    EXPECT_EQ(st.s.del_num, k.dead_at_end);
  }
}

// A statement split into commands (the rows of a batch request): the split
// runs the success hooks and folds the row counts of the work before it,
// keeps the end hooks for the statement's end, and a failure then undoes
// only the last command.
TEST_F(TransTest, SplitCommandKeepsTheWorkBeforeItWhenTheLastCommandFails) {
  std::string o;
  order = &o;
  tx_model->begin_command(false);
  MemStore st(c_, 7);
  st.s.row_num = 10;
  on_cmd_ok(hook_a, nullptr);
  on_cmd_err(hook_a, nullptr);
  on_cmd_end(hook_b, nullptr);
  on_cmd_idx_delay(hook_b, nullptr);
  st.count(2);
  const int32_t before = c_->cmd_id;
  split_command(c_);
  EXPECT_EQ(o, "A") << "success hooks at the split; the end hook waits";
  EXPECT_EQ(c_->cmd_id, before + 1);
  EXPECT_EQ(c_->split_cmds, 1);
  o.clear();
  st.count(1);
  tx_model->rollback_cmd(static_cast<uint32_t>(c_->cmd_id));
  EXPECT_EQ(o, "b") << "the statement's end hook with false, no failure hook of the work before the split";
  o.clear();
  tx_model->commit_trans(c_);
  EXPECT_EQ(o, "B") << "the delayed index hook of the work before the split runs at commit";
  EXPECT_EQ(st.s.row_num, 12) << "the 2 rows before the split stay";
  EXPECT_EQ(st.s.del_num, 1) << "the row of the failed command is dead";
  EXPECT_EQ(c_->split_cmds, 0) << "the block is reset at its end";
}

TEST_F(TransTest, RollbackCountsInsertedRowsAsDeadAtOnceWithTheirRedo) {
  SessionState d{};
  d.trans = c_;
  d.iso_level = 1;
  curr_thd()->conn = &d;
  tx_model->begin_trans(false);
  c_->stmt_begun = 0;
  tx_model->begin_command(false);
  MemStore st(c_, 9);
  st.count(5);
  tx_model->end_command();
  static int aborted;
  aborted = 0;
  on_trans_abort([](void *, bool ok) { aborted += ok ? 100 : 1; }, nullptr);
  uint64_t p0 = xlog_put_pos;
  tx_model->rollback_trans(c_);
  EXPECT_EQ(st.s.del_num, 5);
  EXPECT_EQ(st.s.row_num, 0);
  EXPECT_EQ(aborted, 1) << "abort hooks with false";
  // The new deleted-row count is in the redo, so a crash keeps it.
  ASSERT_EQ(types_between(p0, xlog_put_pos), std::vector<int>{XT_ROW_NUM});
  XRowNum r;
  uint64_t p = p0 + 2;
  read_xbytes(1, sizeof r, p, &r);
  EXPECT_EQ(r.flags & ROWNUM_HAS_DEL, ROWNUM_HAS_DEL);
  EXPECT_EQ(r.del_count, 5);
  EXPECT_EQ(r.del_delta, 5);
  EXPECT_EQ(r.delta, 0);
  EXPECT_EQ(r.trans_id, c_->trans_id) << "taken back with the transaction when its end is lost";
  EXPECT_EQ(c_->active, 1) << "a rollback leaves the transaction active";
  uint64_t p1 = xlog_put_pos;
  tx_model->commit_trans(c_);
  EXPECT_EQ(types_between(p1, xlog_put_pos), std::vector<int>{XT_TRANS_COMMIT}) << "then only the end is recorded";
  curr_thd()->conn = nullptr;
}

// ---- visibility -----------------------------------------------------------------

TEST_F(TransTest, RepeatableReadSeesBySnapshot) {
  TransCtl *ended = begin(block());
  uint64_t ended_id = ended->trans_id;
  commit(ended);
  TransCtl *running = begin(block());
  uint64_t running_id = running->trans_id;
  TransCtl *t = block(2);
  bind_trans(t);
  tx_model->init_trans(t, true);
  TransCtl *later = begin(block());
  uint64_t later_id = later->trans_id;
  commit(running);  // commits after T began

  bind_trans(t);
  EXPECT_TRUE(tx_model->is_visible_trans(t->trans_id)) << "own rows";
  EXPECT_TRUE(tx_model->is_visible_trans(ended_id)) << "ended before T began";
  EXPECT_FALSE(tx_model->is_visible_trans(running_id)) << "active at T's begin, committed later";
  EXPECT_FALSE(tx_model->is_visible_trans(later_id)) << "begun after T";
  EXPECT_FALSE(tx_model->is_active_trans(ended_id));
  EXPECT_TRUE(tx_model->is_active_trans(running_id)) << "active for T's snapshot";
  EXPECT_TRUE(tx_model->is_active_trans(later_id));
  EXPECT_FALSE(tx_model->is_active_trans_g(running_id)) << "but no longer active now";
  EXPECT_TRUE(tx_model->is_active_trans_g(later_id));

  // READ ONLY follows the snapshot as well.
  TransCtl *ro = block(0);
  bind_trans(ro);
  tx_model->init_trans(ro, true);
  commit(later);
  bind_trans(ro);
  EXPECT_FALSE(tx_model->is_visible_trans(later_id));
  EXPECT_TRUE(tx_model->is_visible_trans(ro->trans_id));
}

TEST_F(TransTest, ReadCommittedSeesWhatHasEnded) {
  TransCtl *w = begin(block());
  uint64_t wid = w->trans_id;
  TransCtl *t = begin(block(1));
  bind_trans(t);
  EXPECT_FALSE(tx_model->is_visible_trans(wid));
  EXPECT_TRUE(tx_model->is_active_trans(wid));
  EXPECT_TRUE(tx_model->is_visible_trans(t->trans_id));
  commit(w);
  bind_trans(t);
  EXPECT_TRUE(tx_model->is_visible_trans(wid));
  EXPECT_FALSE(tx_model->is_active_trans(wid));
}

// At READ COMMITTED a statement's first read takes its snapshot: writers
// active then, or begun later, stay unseen until the statement ends, even
// once they have committed. Locating rows to change reads what has ended
// by now; a statement nested in another reads through its own snapshot and
// gives the outer one back; a snapshot kept aside (a cursor's) reads as
// it did; between statements and in the next one, what has ended is seen.
TEST_F(TransTest, ReadCommittedStatementReadsOneSnapshot) {
  TransCtl *w1 = begin(block());
  uint64_t id1 = w1->trans_id;
  TransCtl *t = block(1);
  bind_trans(t);
  tx_model->begin_command(true);
  TransCtl *w2 = begin(block());  // after the statement began, before its first read
  uint64_t id2 = w2->trans_id;
  bind_trans(t);
  EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "the first read takes the snapshot";
  EXPECT_TRUE(tx_model->is_visible_trans(t->trans_id));
  commit(w1);
  commit(w2);
  TransCtl *w3 = begin(block());
  uint64_t id3 = w3->trans_id;
  commit(w3);
  bind_trans(t);
  EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "active at the snapshot, committed later";
  EXPECT_FALSE(tx_model->is_visible_trans(id2)) << "begun before the first read, committed later";
  EXPECT_FALSE(tx_model->is_visible_trans(id3)) << "begun after the snapshot";
  EXPECT_TRUE(tx_model->is_active_trans(id1));
  {
    ReadLatestScope latest;
    EXPECT_TRUE(tx_model->is_visible_trans(id1));
    EXPECT_TRUE(tx_model->is_visible_trans(id3));
  }
  TransSnap kept{};
  snap_save(t, &kept, &g_mem.head);
  {
    // A scope over the snapshot the statement reads already changes
    // nothing; one taken inside it is still undone at its end.
    StmtSnapScope same(&kept);
    EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "the kept snapshot";
    drop_stmt_snapshot(t);
    tx_model->begin_command(true);
    EXPECT_TRUE(tx_model->is_visible_trans(id1)) << "a snapshot taken inside the scope";
    tx_model->end_command();
  }
  EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "the statement's own snapshot is back";
  {
    StmtSnapScope nested(nullptr);
    tx_model->begin_command(true);
    EXPECT_TRUE(tx_model->is_visible_trans(id1)) << "the nested statement's own snapshot";
    EXPECT_TRUE(tx_model->is_visible_trans(id3));
    tx_model->end_command();
  }
  EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "the outer statement's snapshot is back";
  EXPECT_FALSE(tx_model->is_visible_trans(id3));
  tx_model->end_command();
  EXPECT_TRUE(tx_model->is_visible_trans(id1)) << "no statement runs";
  tx_model->begin_command(true);
  EXPECT_TRUE(tx_model->is_visible_trans(id1));
  EXPECT_TRUE(tx_model->is_visible_trans(id2));
  EXPECT_TRUE(tx_model->is_visible_trans(id3));
  {
    StmtSnapScope cursor(&kept);
    EXPECT_FALSE(tx_model->is_visible_trans(id1)) << "the kept snapshot";
    EXPECT_FALSE(tx_model->is_visible_trans(id3));
  }
  EXPECT_TRUE(tx_model->is_visible_trans(id3));
  tx_model->end_command();
  snap_free(&kept);
}

TEST_F(TransTest, LargeSnapshotLivesInTheTransactionMemory) {
  TransCtl *old = begin(block());
  uint64_t old_id = old->trans_id;
  g_ctl_var.TRANS_ID = static_cast<int64_t>(old_id + 5000);
  TransCtl *mid = begin(block());
  TransCtl *t = block(2);
  bind_trans(t);
  tx_model->init_trans(t, true);
  EXPECT_GT(t->snap_len, static_cast<uint32_t>(TRANS_SNAP_BUF));
  EXPECT_NE(t->snap_bits, t->snap_buf);
  EXPECT_FALSE(tx_model->is_visible_trans(old_id));
  EXPECT_FALSE(tx_model->is_visible_trans(mid->trans_id));
  EXPECT_TRUE(tx_model->is_visible_trans(old_id + 10)) << "never used: not active at T's begin";
  EXPECT_TRUE(tx_model->is_visible_trans(old_id - 1)) << "below the snapshot";
}

// A snapshot whose ids run past the end of the active bitmap's ring reads
// both ends: the writers active at its begin on either side of the end stay
// unseen, ids never used on either side are seen.
TEST_F(TransTest, SnapshotAcrossTheEndOfTheBitmapReadsBothEnds) {
  const uint64_t end = (static_cast<uint64_t>(g_ctl_var.TRANS_ID) / TRANS_MASK_IDS + 1) * TRANS_MASK_IDS;
  g_ctl_var.TRANS_ID = static_cast<int64_t>(end - 20);
  TransCtl *before = begin(block());
  g_ctl_var.TRANS_ID = static_cast<int64_t>(end + 100);
  TransCtl *after = begin(block());
  TransCtl *t = block(2);
  bind_trans(t);
  tx_model->init_trans(t, true);
  ASSERT_GT(t->snap_min_tid / 8 % TRANS_MASK_BYTES + t->snap_len, static_cast<uint64_t>(TRANS_MASK_BYTES))
      << "the snapshot spans the end";
  EXPECT_FALSE(tx_model->is_visible_trans(before->trans_id)) << "active before the end";
  EXPECT_FALSE(tx_model->is_visible_trans(after->trans_id)) << "active after the end";
  EXPECT_TRUE(tx_model->is_visible_trans(end - 10)) << "never used, before the end";
  EXPECT_TRUE(tx_model->is_visible_trans(end + 50)) << "never used, after the end";
  commit(after);
  commit(before);
}

// ---- holding new transactions back ---------------------------------------------

TEST_F(TransTest, BeginWaitsWhileNewTransactionsAreHeldBack) {
  TransCtl *active = begin(block());
  enable_new_trans(false);
  std::atomic<bool> begun{false};
  std::thread th([&] {
    TransCtl *b = take_trans_ctl();
    bind_trans(b);
    tx_model->begin_trans(true);
    begun = true;
    tx_model->commit_trans(b);
    bind_trans(nullptr);
    give_back_trans_ctl(b);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(50)));
  EXPECT_FALSE(begun.load());
  // A transaction already active goes on with its commands.
  bind_trans(active);
  tx_model->begin_command(true);
  tx_model->end_command();
  enable_new_trans(true);
  EXPECT_TRUE(eventually([&] { return begun.load(); }));
  th.join();
}

// ---- the end of a transaction and the threads waiting for it --------------------

// A thread waiting for a transaction to end is woken only once the
// transaction has left the active set, however it ends: a woken waiter that
// still found its writer active would wait again at once for a lock no one
// holds (a key check would spend its whole wait budget and count the row as
// a conflict). The holder's entry in the active set is held while it ends,
// so that a wake-up given before it leaves the set is seen.
TEST_F(TransTest, AWaiterWokenByATransactionsEndFindsItEnded) {
  enum End { COMMIT, ABORT, CLEAN };
  for (End end : {COMMIT, ABORT, CLEAN}) {
    SCOPED_TRACE(end == COMMIT ? "commit" : end == ABORT ? "abort" : "clean");
    TransCtl *h = block();
    bind_trans(h);
    tx_model->begin_command(false);
    uint64_t id = h->trans_id;
    bind_trans(c_);
    TxnActor waiter, ender;
    std::atomic<bool> active_when_woken{true};
    std::future<int> woken = waiter.start([&] {
      int r = wait_unlock(trans_lock_id(static_cast<int64_t>(id)), -1);
      active_when_woken = act_mask_bit(id);
      return r;
    });
    Thd *wt = waiter.thd();
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&wt->working, __ATOMIC_RELAXED) == LWAIT_UNLOCK; }));
    pthread_mutex_t *entry = trans_hash_mutex(id);
    pthread_mutex_lock(entry);
    std::future<int> ended = ender.start([&] {
      bind_trans(h);
      if (end == COMMIT) tx_model->commit_trans(h);
      if (end == ABORT) tx_model->abort_trans(h);
      if (end == CLEAN) tx_model->clean_trans(h);
      bind_trans(nullptr);
      return 0;
    });
    bool early = woken.wait_for(std::chrono::milliseconds(test_ms(100))) == std::future_status::ready;
    pthread_mutex_unlock(entry);
    EXPECT_FALSE(early) << "woken while the transaction was still in the active set";
    EXPECT_EQ(ended.get(), 0);
    EXPECT_EQ(woken.get(), -1);
    EXPECT_FALSE(active_when_woken.load());
  }
}

// While a transaction leaves the active set, the activity test (what a row
// lock's holder check and a read of the newest committed rows go by) never
// finds it ended while a snapshot copied at that moment would still count it
// as running: another writer could otherwise take over one of its rows and
// commit, and that snapshot would see this transaction's change of that row
// (under the other writer's version) but not its other rows. The ender is
// held where snapshots are copied (trans_act_lock) and the two views are
// compared until it has had ample time to get there, however it ends.
TEST_F(TransTest, AnEndingTransactionIsNotEndedForTheActivityTestBeforeItsSnapshotBit) {
  enum End { COMMIT, ABORT, CLEAN };
  for (End end : {COMMIT, ABORT, CLEAN}) {
    SCOPED_TRACE(end == COMMIT ? "commit" : end == ABORT ? "abort" : "clean");
    TransCtl *h = block();
    bind_trans(h);
    tx_model->begin_command(false);
    const uint64_t id = h->trans_id;
    bind_trans(c_);
    TxnActor ender;
    pthread_mutex_lock(&trans_act_lock);
    std::future<int> ended = ender.start([&] {
      bind_trans(h);
      if (end == COMMIT) tx_model->commit_trans(h);
      if (end == ABORT) tx_model->abort_trans(h);
      if (end == CLEAN) tx_model->clean_trans(h);
      bind_trans(nullptr);
      return 0;
    });
    bool split = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(100));
    while (!split && std::chrono::steady_clock::now() < until) {
      split = !tx_model->is_active_trans_g(id) && act_mask_bit(id);
      std::this_thread::yield();
    }
    pthread_mutex_unlock(&trans_act_lock);
    EXPECT_FALSE(split) << "ended for the activity test while a snapshot still counts it as running";
    EXPECT_EQ(ended.get(), 0);
    EXPECT_FALSE(tx_model->is_active_trans_g(id));
    EXPECT_FALSE(act_mask_bit(id));
  }
}

// ---- autonomous transactions -------------------------------------------------------

bool pooled(const TransCtl *b) {
  for (ThdLink *n = free_trans_list.next; n != &free_trans_list; n = n->next)
    if (n == &b->pool_link) return true;
  return false;
}

TEST_F(TransTest, PopWithoutAnEnclosingTransactionDoesNothing) {
  tx_model->begin_command(false);
  uint64_t p0 = xlog_put_pos;
  EXPECT_FALSE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, c_);
  EXPECT_EQ(c_->active, 1);
  EXPECT_EQ(xlog_put_pos, p0);
}

// Inside a SERIALIZABLE transaction the autonomous one runs at READ
// COMMITTED, registers its begin although it only reads, and what it
// committed stays when the enclosing transaction rolls back.
TEST_F(TransTest, AutonomousWorkIsReadCommittedRegisteredAndSurvivesTheOuterRollback) {
  c_->iso_level = 3;
  tx_model->begin_command(false);
  MemStore outer_rows(c_, 7);
  outer_rows.count(2);
  uint64_t p0 = xlog_put_pos;

  begin_autonomous_trans();
  TransCtl *a = curr_thd()->curr_trans;
  ASSERT_NE(a, c_);
  EXPECT_EQ(a->iso_level, 1);
  EXPECT_EQ(a->outer_trans, c_);
  EXPECT_EQ(c_->inner_trans, a);
  EXPECT_EQ(a->read_only, 0);
  EXPECT_NE(a->trans_id, c_->trans_id);
  EXPECT_EQ(types_between(p0, xlog_put_pos), std::vector<int>{XT_TRANS_BEGIN}) << "registered before any write";
  EXPECT_NE(trans_get_owner(trans_lock_id(static_cast<int64_t>(a->trans_id))), nullptr);
  EXPECT_TRUE(c_->thd_list.next == &c_->thd_list) << "the thread left the enclosing block";
  tx_model->begin_command(true);
  tx_model->end_command();
  tx_model->begin_command(false);
  MemStore auto_rows(a, 8);
  auto_rows.count(3);
  tx_model->end_command();
  uint64_t aid = a->trans_id;

  uint64_t p1 = xlog_put_pos;
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, c_);
  EXPECT_EQ(c_->inner_trans, nullptr);
  EXPECT_EQ(types_between(p1, xlog_put_pos), (std::vector<int>{XT_ROW_NUM, XT_TRANS_COMMIT}));
  EXPECT_EQ(auto_rows.s.row_num, 3);
  EXPECT_FALSE(act_mask_bit(aid));
  EXPECT_TRUE(pooled(a));
  EXPECT_TRUE(a->lock_list.next == &a->lock_list) << "its transaction lock was freed";
  EXPECT_EQ(c_->active, 1);

  tx_model->rollback_trans(c_);
  EXPECT_EQ(outer_rows.s.del_num, 2) << "the enclosing transaction's rows are dead";
  EXPECT_EQ(auto_rows.s.row_num, 3) << "the autonomous rows stay";
  EXPECT_EQ(auto_rows.s.del_num, 0);
  tx_model->commit_trans(c_);
}

TEST_F(TransTest, NestedAutonomousTransactionsPopInReverseOrder) {
  tx_model->begin_command(true);
  int pool0 = free_trans_num;
  begin_autonomous_trans();
  TransCtl *a1 = curr_thd()->curr_trans;
  begin_autonomous_trans();
  TransCtl *a2 = curr_thd()->curr_trans;
  EXPECT_EQ(a2->outer_trans, a1);
  EXPECT_EQ(a1->inner_trans, a2);
  EXPECT_NE(a1->trans_id, a2->trans_id);
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, a1);
  EXPECT_EQ(a1->inner_trans, nullptr);
  EXPECT_EQ(a1->active, 1) << "the enclosing autonomous transaction goes on";
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, c_);
  EXPECT_FALSE(pop_autonomous_trans());
  EXPECT_EQ(free_trans_num, pool0 + 2);
  EXPECT_TRUE(pooled(a1));
  EXPECT_TRUE(pooled(a2));
  // The next one reuses the block pooled longest.
  begin_autonomous_trans();
  EXPECT_EQ(curr_thd()->curr_trans, a2);
  EXPECT_EQ(a2->outer_trans, c_);
  EXPECT_TRUE(pop_autonomous_trans());
}

TEST_F(TransTest, AbortEndsEveryAutonomousTransactionOfTheThread) {
  tx_model->begin_command(false);
  begin_autonomous_trans();
  TransCtl *a1 = curr_thd()->curr_trans;
  begin_autonomous_trans();
  TransCtl *a2 = curr_thd()->curr_trans;
  uint64_t id1 = a1->trans_id, id2 = a2->trans_id;
  tx_model->abort_trans(c_);
  EXPECT_EQ(curr_thd()->curr_trans, c_);
  EXPECT_EQ(c_->active, 0);
  EXPECT_FALSE(act_mask_bit(id1));
  EXPECT_FALSE(act_mask_bit(id2));
  EXPECT_TRUE(pooled(a1));
  EXPECT_TRUE(pooled(a2));
}

// A hold still counted when the autonomous transaction ends stays on its
// block (traced, after a pause) and is released, traced, when the block is
// next taken from the pool.
TEST_F(TransTraceTest, CountedHoldOutlivesThePopUntilTheBlockIsReused) {
  const uint64_t id = 0x7000000400000001ull;
  tx_model->begin_command(false);
  begin_autonomous_trans();
  TransCtl *a = curr_thd()->curr_trans;
  ASSERT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
  trans_get_owner(id)->ref = 1;
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(trace_count("lock_owner_list not null on deleting"), 1);
  ASSERT_FALSE(a->lock_list.next == &a->lock_list) << "the counted hold stays on the pooled block";
  EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_NOT_GRANTED) << "still held";

  begin_autonomous_trans();
  EXPECT_EQ(curr_thd()->curr_trans, a);
  EXPECT_EQ(trace_count("lock_owner_list not null on creating"), 1);
  EXPECT_EQ(trace_count("unlock on creating"), 1);
  EXPECT_EQ(trans_get_owner(id), nullptr) << "only its own transaction lock is left";
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED) << "released at the reuse";
  tx_model->commit_trans(c_);
}

// ---- SYS_TRANS --------------------------------------------------------------------

TEST_F(TransTest, SysTransListsActiveTransactionsOldestFirst) {
  TransCtl *a = begin(block());
  TransCtl *b = begin(block(2));
  b->modify_count = 4;
  b->cmd_id = 6;
  std::vector<RTransStub> stubs(200);
  for (int i = 0; i < 200; i++) {
    stubs[i].node = static_cast<uint16_t>(100 + i);
    stubs[i].next = i + 1 < 200 ? &stubs[i + 1] : nullptr;
  }
  a->rtrans_stubs = &stubs[0];
  // A block linked but not marked active yet is left out.
  TransCtl *c = begin(block());
  c->active = 0;
  XVector<TransRow> rows;
  sys_trans_rows_maker(curr_mem(), rows);
  c->active = 1;
  a->rtrans_stubs = nullptr;
  ASSERT_EQ(rows.count, 2);
  EXPECT_EQ(rows[0].tran_id, static_cast<int64_t>(a->trans_id));
  EXPECT_EQ(rows[1].tran_id, static_cast<int64_t>(b->trans_id));
  EXPECT_EQ(rows[1].modify_count, 4);
  EXPECT_EQ(rows[1].curr_cid, 6);
  EXPECT_EQ(rows[0].start_t, a->start_time * 1000000);
  EXPECT_EQ(rows[0].is_proxy, 0);
  std::string r0 = rows[0].rstubs;
  EXPECT_LE(r0.size(), 249u);
  EXPECT_EQ(r0.substr(0, 8), "100,101,");
  // 4 characters a node: 62 fit.
  EXPECT_EQ(r0.size(), 62u * 4);
  EXPECT_EQ(std::string(rows[1].rstubs), "");
  rows.clear();
}

}  // namespace trans_test
