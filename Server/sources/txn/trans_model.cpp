// The two transaction models: begin, commands, commit and rollback, and the
// visibility and activity tests, over a bitmap snapshot (local clock) or
// over logical clocks and the commit log (global clock).
#include "txn/trans_model.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "storage/store.h"
#include "txn/autonomous.h"
#include "txn/heap_txn_install.h"
#include "txn/lock.h"
#include "txn/pending_counts.h"
#include "txn/pclock.h"
#include "txn/rtrans_iface.h"
#include "txn/savepoint.h"
#include "txn/transctl.h"
#include "txn/txlog.h"
#include "txn/undo_apply.h"
#include "txn/xlog.h"

void (*trans_end_temp_hook)(TransCtl *c) = nullptr;
thread_local int trans_read_latest = 0;
thread_local int trans_row_wait_ms = -1;

namespace {

std::atomic<bool> enable_trans{true};

enum { WAIT_DSYNC = 14, WAIT_PARTICIPANTS = 24, WAIT_MODIFY = 25 };


TransCtl *cur_trans() {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) zp_raise(3, ERR_NO_SUPPORT);
  return c;
}

void sem_wait_all(Thd *thd) {
  while (sem_wait(&thd->sem) != 0 && errno == EINTR) {
  }
}

void set_wait(Thd *thd, int state) {
  __atomic_store_n(&thd->working, static_cast<int16_t>(state), __ATOMIC_RELAXED);
  thd->wait_word = 0;
}

// Waits until the answered count reaches the sent count (participants or
// change-capture servers); the answering side posts the waiter. An abort
// code 101 found on waking raises ERR_ABORT; a deadlock mark is cleared.
void wait_answers(TransCtl *c, int32_t TransCtl::*sent, int32_t TransCtl::*answered, Thd *TransCtl::*waiter,
                  int state) {
  Thd *thd = curr_thd();
  MutexGuard g(trans_op_mutex(c));
  if (c->*answered >= c->*sent) return;
  c->*waiter = thd;
  set_wait(thd, state);
  g.unlock();
  sem_wait_all(thd);
  set_wait(thd, 1);
  c->sync_err = 0;
  int code = __atomic_exchange_n(&thd->abort_code, 0, __ATOMIC_ACQ_REL);
  if (code == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
}

void wait_participants(TransCtl *c) {
  wait_answers(c, &TransCtl::ctl_sent, &TransCtl::ctl_answered, &TransCtl::ctl_waiter, WAIT_PARTICIPANTS);
}

RTransStub *free_stub_list = nullptr;

void return_stubs(RTransStub *&list) {
  if (!list) return;
  RTransStub *last = list;
  while (last->next) last = last->next;
  MutexGuard g(&stub_pool_spin);
  last->next = free_stub_list;
  free_stub_list = list;
  list = nullptr;
}

// Adds net and dead row counts to a store under its operation mutex.
pthread_mutex_t *store_mutex(const Store *s) { return store_count_mutex(s); }

int32_t sum_levels(const LevelCounts &v, int32_t slots, int upto) {
  int32_t n = 0;
  for (int lv = 0; lv <= upto; lv++) n += level_count(v, slots, lv);
  return n;
}

// ---- the operations -------------------------------------------------------------

// Contract: c becomes active with a new id and, unless at READ COMMITTED, a
// snapshot of the active bitmap from the oldest active id (rounded down to a
// multiple of 8) to its own. read_only false registers the begin at once.
// The fields both models set when a transaction begins, ending with its
// active flag (set last: other threads read the block once it is on).
void start_trans_fields(TransCtl *c, bool read_only) {
  c->last_undo_pos = -1;
  c->read_only = c->cmd_read_only = read_only ? 1 : 0;
  c->start_time = c->cmd_time = sys_time;
  c->cmd_clock_us = 0;
  c->sp_level = 0;
  c->sp_labels = nullptr;
  c->sp_label_num = 0;
  c->trans_state = 0;
  __atomic_store_n(&c->active, 1, __ATOMIC_RELEASE);
}

void lts_init_trans(TransCtl *c, bool read_only) {
  enter_active_set(c, false, true, c->iso_level != 1);
  c->snap_max_tid = c->trans_id;
  if (c->root_node == my_node_id) c->root_trans_id = c->trans_id;
  start_trans_fields(c, read_only);
  if (!read_only) register_trans_begin(c);
}

// Contract: waits while new transactions are held back, unless the current
// transaction is an active writing one, which goes on to its end (a system
// backup holds new ones back while it copies its redo range); an active
// current transaction only registers its begin when a writing start is
// asked for; otherwise it begins, registering at once at REPEATABLE READ
// and above. A connection's block takes the session's isolation level and
// read-only mark.
void lts_begin_trans(bool read_only) {
  Thd *thd = curr_thd();
  TransCtl *c = cur_trans();
  if (!c->active || c->read_only)
    while (!enable_trans.load(std::memory_order_acquire)) usleep(1000);
  if (c->active) {
    if (c->read_only && !read_only) register_trans_begin(c);
    return;
  }
  SessionState *conn = thd->conn;
  bool session_ro = false;
  if (conn && conn->trans == c) {
    c->iso_level = conn->iso_level;
    c->session_id = conn->sess_id;
    session_ro = conn->trans_readonly;
  }
  tx_model->init_trans(c, c->iso_level < 2 ? read_only : false);
  c->read_only_trans = (c->iso_level == 0 || session_ro) ? 1 : 0;
  c->stmt_begun = 1;
}

[[noreturn]] void raise_read_only() { zp_raise(3, ERR_READONLY_CMD); }

// Contract: begins the transaction when needed; a writing command (any
// command at REPEATABLE READ and above) in a READ ONLY transaction raises 849;
// the first writing command registers the begin. At READ COMMITTED the
// statement is to read through a snapshot of its own, taken at its first
// row read (after its objects are locked); a command begun again inside
// the statement keeps the statement's.
void begin_command_in(bool read_only, bool stmt_snapshots) {
  TransCtl *c = cur_trans();
  if (!c->active) {
    tx_model->begin_trans(read_only);
    if (stmt_snapshots && c->iso_level == 1) want_stmt_snapshot(c);
    if ((c->iso_level == 0 || c->read_only_trans) && !read_only) raise_read_only();
    c->in_cmd = 1;
    return;
  }
  bool writing;
  if (c->iso_level <= 1) {
    c->cmd_read_only = read_only ? 1 : 0;
    writing = !read_only;
  } else {
    c->cmd_read_only = 0;
    writing = true;
  }
  if (writing && (c->iso_level == 0 || c->read_only_trans)) raise_read_only();
  if (writing && c->read_only) register_trans_begin(c);
  if (stmt_snapshots && c->iso_level == 1) want_stmt_snapshot(c);
  c->cmd_time = sys_time;
  c->cmd_clock_us = 0;
  c->in_cmd = 1;
}

void lts_begin_command(bool read_only) { begin_command_in(read_only, true); }

void fold_cmd_counts(TransCtl *c) { fold_row_counts(c, c->sp_level); }

// Contract: a cancelled replica wait rolls the command back and raises 1125;
// otherwise the success hooks run, and a transaction the statement began
// commits here under AUTO_COMMIT; else the command's row counts are folded
// into the current savepoint level.
void lts_end_command() {
  Thd *thd = curr_thd();
  TransCtl *c = cur_trans();
  if (wait_sync_finish(c) != 0) {
    tx_model->rollback_cmd(static_cast<uint32_t>(c->cmd_id));
    c->proxy_dead = 0;
    zp_raise(3, ERR_NODE_FAILED);
  }
  do_all_on_cmd_ok(c);
  c->in_cmd = 0;
  drop_stmt_snapshot(c);
  if (thd->conn && c->stmt_begun && thd->conn->auto_commit) {
    tx_model->commit_trans(c);
    return;
  }
  fold_cmd_counts(c);
}

// Contract: runs the failure hooks; undoes a writing command of an active
// transaction; when cmd is the current command, the rows it inserted stay as
// dead rows (counted as inserted and deleted at the current level).
void lts_rollback_cmd(uint32_t cmd) {
  do_all_on_cmd_err();
  TransCtl *c = cur_trans();
  if (c->active && !c->cmd_read_only) {
    (void)wait_sync_finish(c);
    if (c->rtrans_stubs) send_rtrans_ctls(c, 7, cmd);
    if (c->modi_stubs) send_modify_ctls(c, 7, cmd);
    undo_cmd(c, cmd);
    if (c->rtrans_stubs) wait_participants(c);
  }
  if (cmd == static_cast<uint32_t>(c->cmd_id)) {
    MutexGuard g(trans_op_mutex(c));
    for (RowDelta *d = take_cmd_deltas(c); d; d = d->cmd_next) {
      if (d->cmd_ins > 0) {
        count_note_change(c, d);
        level_add(d->ins_by_level, d->ins_slots, c->sp_level, d->cmd_ins);
        level_add(d->del_by_level, d->del_slots, c->sp_level, d->cmd_ins);
      }
      d->cmd_ins = d->cmd_del = 0;
    }
  }
}

// Contract: the transaction's row counts go into its stores, each change
// with its redo record: for every store the rows it added (inserted less
// deleted) and the dead rows (its deletions), less what an earlier commit of
// the transaction whose outcome stayed open put there already (put_net,
// put_dead, which then hold the whole). The command counters stay: a
// rollback that follows a failed commit counts from them. A store whose
// redo record cannot be registered keeps its counts as they were, and the
// error is raised: put_net and put_dead name only changes the redo holds.
// A change put into a store is listed as in flight in the same section
// (txn/pending_counts.h): readers leave it out until they see the commit.
// The record is registered before the store's counts change and the store
// record is saved at its position: no write of the store record (a
// write-back, a checkpoint, the write-through of a neighbouring record)
// can bring the new counts to the disk without the redo that holds them
// and the rows they count.
void put_commit_counts(TransCtl *c) {
  const int lv = c->sp_level;
  for (RowDelta *d = c->row_deltas; d; d = d->next) {
    const int32_t net_all = d->cmd_ins - d->cmd_del + sum_levels(d->ins_by_level, d->ins_slots, lv) -
                            sum_levels(d->del_by_level, d->del_slots, lv);
    const int32_t dead_all = d->cmd_del + sum_levels(d->del_by_level, d->del_slots, lv);
    const int32_t net = net_all - d->put_net, dead = dead_all - d->put_dead;
    Store *s = d->store;
    MutexGuard g(store_mutex(s));
    const uint64_t pos =
        xlog_reg_row_num(c->trans_id, s->sto_no, s->row_num + net, net, s->del_num + dead, dead);
    s->row_num += net;
    s->del_num += dead;
    d->put_net = net_all;
    d->put_dead = dead_all;
    if (net_all != 0) pending_count_list(d, c->trans_id);
    save_store_ctl2(s, pos);
  }
}

// Contract: the counts a commit put into the stores of list go out again,
// in the stores and, by a record of the opposite change, in the redo (so
// that a boot that rolls the transaction back adds nothing twice). A redo
// write that fails here is dropped: the commit's own error is the one the
// caller raises.
void take_back_commit_counts(TransCtl *c, RowDelta *list) {
  for (RowDelta *d = list; d; d = d->next) {
    const int32_t net = d->put_net, dead = d->put_dead;
    if (net == 0 && dead == 0) continue;
    Store *s = d->store;
    MutexGuard g(store_mutex(s));
    d->put_net = d->put_dead = 0;
    pending_count_unlist(d);
    s->row_num -= net;
    s->del_num -= dead;
    uint64_t pos = 0;
    try {
      pos = xlog_reg_row_num(c->trans_id, s->sto_no, s->row_num, -net, s->del_num, -dead);
    } catch (ZPEx &) {
    }
    // Saved at the record's position; one that could not be registered
    // leaves the store record to follow the counts all the same.
    try {
      save_store_ctl2(s, pos);
    } catch (ZPEx &) {
    }
  }
}

// Contract (commit): the redo of the sequence reservations the
// transaction drew from is made durable first; the success hooks of the last command run before the
// commit record; the row counts go into the stores with their redo, which
// no checkpoint position passes until the block is reset; the commit
// record follows when the begin was registered (on disk before the
// return under the session's STRICT_COMMIT, or strictly_commit for a thread
// without a session). The commit hooks run only once the commit is
// registered, so they never act on a transaction whose commit may still be
// lost. In the global-clock model the participants are prepared before the
// commit record, and the transaction then enters state 2 and takes its
// commit clock (a failed fetch leaves it active in state 0). Then the
// transaction leaves the active set, its locks go and the block is reset.
// A failure after the row counts leaves the transaction active with its
// counts: before the commit record is registered the commit has failed and
// the counts go back out of the stores; after it the outcome is open (the
// record may still reach the disk), so they stay put (put_net, put_dead),
// and a rollback that follows takes them back with the rows.
void commit_trans_in(TransCtl *c, bool global_clock) {
  // Sequence values drawn by the transaction are durable before its end,
  // also when it changed no row: values handed out are never handed out
  // again after a crash.
  if (c->seq_redo_pos != 0) {
    const uint64_t pos = c->seq_redo_pos;
    c->seq_redo_pos = 0;
    flush_redo_log(pos);
  }
  if (!c->active) {
    c->commit_hooks = c->abort_hooks = nullptr;
    c->precommit_hooks = nullptr;
    c->cmd_id = 0;
    return;
  }
  if (wait_sync_finish(c) != 0) zp_raise(3, ERR_NODE_FAILED);
  Thd *thd = curr_thd();
  // A commit made without a client connection (boot, background threads,
  // jobs) follows the server's commit rule, as a client's does by default.
  bool strict = thd->conn ? thd->conn->strict_commit != 0 : strictly_commit;
  // The value of a commit control asks the servers to force the records to
  // disk before they acknowledge (1) under strict commit.
  if (c->modi_stubs) {
    // The change-capture servers write the transaction's records into the
    // modify logs on this control, before its commit record is durable. Its
    // begin and first undo are made durable first: a crash in between then
    // leaves a transaction that the boot rolls back and notes as ended
    // without a commit (a poll skips its records), never one the boot does
    // not know, whose records a poll would return as committed. The redo up
    // to the position noted with its first change record is enough (the
    // writer has mostly written it while the statements ran); where none was
    // noted, everything registered is forced.
    flush_redo_log_if_written(c->capture_redo_end);
    send_modify_ctls(c, 2, strict ? 1 : 0);
  }
  do_all_on_cmd_ok(c);
  do_all_on_precommit(c);
  RowDelta *put = c->row_deltas;
  bool registered = false;
  bool modi_written = false;
  // From before the first row-count record until the block is reset (the
  // undo head no longer names the transaction), no checkpoint moves past
  // the transaction's end records: a boot that rolls it back finds its
  // counts to take back, and one that finds its head finds its commit
  // record too. A commit that fails before its record lets go again.
  const bool took_hold = !c->end_held && (put != nullptr || !c->read_only);
  if (took_hold) trans_end_hold(c);
  try {
    put_commit_counts(c);
    // The steps below see no counts of the transaction: they are in the stores.
    c->row_deltas = nullptr;
    // A session's temporary tables that lose their rows at the end of a
    // transaction (a rollback ends with this commit too).
    if (trans_end_temp_hook) trans_end_temp_hook(c);
    if (c->modi_stubs) {
      wait_answers(c, &TransCtl::modi_expect, &TransCtl::modi_acked, &TransCtl::modi_waiter, WAIT_MODIFY);
      // From here the change-capture servers may hold the records on disk.
      modi_written = true;
      // A server that could not write the records fails the commit, which
      // is then rolled back: its changes are not in the modify logs.
      if (c->modi_fail) {
        c->modi_fail = 0;
        zp_raise(3, ERR_DISK_SPACE);
      }
      MutexGuard g(trans_op_mutex(c));
      return_stubs(c->modi_stubs);
    }
    if (global_clock) {
      // The prepare step: from here to the block's reset, a reader that meets
      // the transaction's rows waits for its end and judges by its clock.
      if (c->rtrans_stubs) {
        send_rtrans_ctls(c, 1, strict ? 1 : 0);
        wait_participants(c);
      }
      __atomic_store_n(&c->trans_state, static_cast<int16_t>(2), __ATOMIC_RELEASE);
      try {
        alloc_pesudo_clock(c->commit_clock, false);
      } catch (ZPEx &) {
        __atomic_store_n(&c->trans_state, static_cast<int16_t>(0), __ATOMIC_RELEASE);
        throw;
      }
    }
    if (c->rtrans_stubs) send_rtrans_ctls(c, 2, strict ? 1 : 0);
    if (!c->read_only) xlog_reg_trans_commit(c, strict, &registered);
    do_all_on_commit(c);
    if (c->rtrans_stubs) {
      wait_participants(c);
      MutexGuard g(trans_op_mutex(c));
      return_stubs(c->rtrans_stubs);
    }
  } catch (ZPEx &) {
    // Records written for a commit that did not happen are marked, so that
    // a poll of the modify logs leaves them out.
    if (modi_written && !registered && modi_trans_aborted_fn) {
      const uint64_t tid = c->trans_id;
      modi_trans_aborted_fn(&tid, 1);
    }
    if (!registered) {
      take_back_commit_counts(c, put);
      if (took_hold) trans_end_release(c);
    }
    c->row_deltas = put;
    throw;
  }
  tx_model->inactive_trans(c);
  // Out of the active set, the rows are visible: the counts stop being in
  // flight.
  pending_counts_end(put);
  free_trans_locks(c);
  reset_trans_ctl(c);
}

void lts_commit_trans(TransCtl *c) { commit_trans_in(c, false); }

// Contract: undoes the work of a registered transaction and leaves it
// active: failure hooks, then the abort hooks of the current transaction;
// the undo; then every row it inserted counts as dead in its store (a
// row-count record carries the store's new deleted-row count), and the
// counts a failed commit left put into the stores go back out, before the
// undo log is given up (also when the undo failed).
void lts_rollback_trans(TransCtl *c) {
  if (!c->active || c->read_only) return;
  (void)wait_sync_finish(c);
  if (c->rtrans_stubs) send_rtrans_ctls(c, 5, 0);
  if (c->modi_stubs) send_modify_ctls(c, 5, 0);
  {
    MutexGuard g(trans_op_mutex(c));
    return_stubs(c->modi_stubs);
  }
  do_all_on_cmd_err();
  TransCtl *cur = cur_trans();
  for (HookNode *n = cur->abort_hooks; n; n = n->next)
    if (n->fn) n->fn(n->arg, false);
  cur->commit_hooks = cur->abort_hooks = nullptr;
  cur->precommit_hooks = nullptr;
  // The new counts go to the redo too, else a crash before the next
  // checkpoint loses them, and before the undo log is given up: a crash
  // before that takes them back with the transaction, whose rollback at
  // boot counts its rows again, while once the log is given up the rows
  // stay marked and counted. They follow the undo and the checkpoint
  // position is held from before their records until the log is given up
  // (its head no longer names the transaction): a boot that rolls the
  // transaction back again reads them back from that position on, and the
  // hold lasts a few records, not the whole undo.
  // What a commit with an open outcome put into a store goes back out with
  // the same record: its rows are undone first.
  RowDelta *counted = c->row_deltas;
  c->row_deltas = nullptr;
  c->cmd_deltas = nullptr;
  count_marks_forget(c);
  auto put_rollback_counts = [c, counted] {
    for (RowDelta *d = counted; d; d = d->next) {
      const int32_t net = -d->put_net;
      const int32_t dead = d->cmd_ins + sum_levels(d->ins_by_level, d->ins_slots, c->sp_level) - d->put_dead;
      d->cmd_ins = d->cmd_del = 0;
      Store *s = d->store;
      MutexGuard g(store_mutex(s));
      d->put_net = d->put_dead = 0;
      pending_count_unlist(d);
      if (dead == 0 && net == 0) continue;
      const uint64_t pos = xlog_reg_row_num(c->trans_id, s->sto_no, s->row_num + net, net, s->del_num + dead, dead);
      s->row_num += net;
      s->del_num += dead;
      save_store_ctl2(s, pos);
    }
  };
  try {
    undo_trans(c);
  } catch (ZPEx &) {
    trans_end_hold(c);
    put_rollback_counts();
    throw;
  }
  trans_end_hold(c);
  put_rollback_counts();
  c->modify_count = 0;
  delay_drop_undo(&c->undo_log);
  trans_end_release(c);
  c->proxy_dead = 0;
  if (c->rtrans_stubs) wait_participants(c);
}

void lts_abort_trans(TransCtl *c) {
  tx_model->rollback_trans(c);
  while (pop_autonomous_trans()) tx_model->rollback_trans(c);
  tx_model->commit_trans(c);
}

// Contract: ends c without undo and without hooks: out of the active set,
// locks freed, block reset. As at commit, c leaves the active set before
// its locks go: a thread that the release of its transaction lock wakes
// must find it ended, or it would wait again at once for a lock no one
// holds (a key check spends its wait budget that way and counts the row
// as a conflict).
void lts_clean_trans(TransCtl *c) {
  if (c->active) tx_model->inactive_trans(c);
  free_trans_locks(c);
  reset_trans_ctl(c);
}

void lts_inactive_trans(TransCtl *c) { leave_active_set(c); }

bool lts_is_active_trans_g(uint64_t tid) { return trans_id_in_hash(tid); }

// The snapshot bit of tid (the caller has checked the bounds).
bool snap_bit(const TransCtl *t, uint64_t tid) {
  uint32_t d = static_cast<uint32_t>(tid - (t->snap_min_tid & ~7ull));
  if (d / 8 >= t->snap_len) return false;
  return (t->snap_bits[d / 8] >> (d % 8)) & 1;
}

// At READ COMMITTED the running statement's snapshot is the reader's view,
// unless the thread reads the newest committed rows or no statement runs;
// a statement's first read takes its snapshot.
inline bool judge_now(TransCtl *t) {
  if (t->iso_level != 1) return false;
  if (trans_read_latest) return true;
  uint8_t st = __atomic_load_n(&t->stmt_snap, __ATOMIC_ACQUIRE);
  if (st == STMT_SNAP_WANTED) {
    take_stmt_snapshot(t);
    return false;
  }
  return st != STMT_SNAP_TAKEN;
}

bool lts_is_active_trans(uint64_t tid) {
  TransCtl *t = cur_trans();
  if (judge_now(t)) return lts_is_active_trans_g(tid);
  if (tid < t->snap_min_tid) return false;
  if (tid > t->snap_max_tid) return true;
  if (!t->snap_bits) return false;
  return snap_bit(t, tid);
}

// Contract: own rows are visible; at READ COMMITTED without a statement
// snapshot, or while the thread reads the newest committed rows, a version
// is visible when its writer is no longer active; otherwise (READ ONLY too)
// the snapshot decides: below it visible, above it (begun later) not,
// inside it visible exactly when the writer was not active when the
// snapshot was taken (the transaction's begin, or at READ COMMITTED the
// statement's).
bool lts_is_visible_trans(uint64_t tid) {
  TransCtl *t = cur_trans();
  if (tid == t->trans_id) return true;
  if (judge_now(t)) return !lts_is_active_trans_g(tid);
  if (tid < t->snap_min_tid) return true;
  if (tid > t->snap_max_tid) return false;
  if (!t->snap_bits) return true;
  return !snap_bit(t, tid);
}


// ---- the global-clock model ----------------------------------------------------

// Contract: c becomes active with a new id, linked into main_trans_list when
// this node is its root, with the check id of now; snap_min_tid is the
// oldest active id before this one, snap_max_tid its own (no bitmap is
// copied). A transaction rooted here takes its begin clock (a fast value),
// which is also its start clock; a proxy gets its root's. Its undo mark is
// set before the clock is taken: every transaction whose rows it may not
// see ends after the mark, so their older versions stay while it reads.
// A failed clock fetch takes c out of the active set again and raises.
void gts_init_trans(TransCtl *c, bool read_only) {
  bool root = c->root_node == my_node_id;
  uint64_t prev_min = enter_active_set(c, root, false, false);
  {
    MutexGuard g(&trans_act_lock);
    c->check_tid = __atomic_load_n(&global_clock_check_tid, __ATOMIC_ACQUIRE);
    if (c->iso_level >= 2) mark_snapshot(c);
  }
  c->snap_max_tid = c->trans_id;
  c->snap_min_tid = prev_min;
  c->snap_bits = nullptr;
  c->snap_len = 0;
  if (root) c->root_trans_id = c->trans_id;
  start_trans_fields(c, read_only);
  if (root) {
    try {
      uint64_t clk = 0;
      alloc_pesudo_clock(clk, true);
      __atomic_store_n(&c->begin_clock, clk, __ATOMIC_RELAXED);
      c->start_clock = clk;
    } catch (ZPEx &) {
      leave_active_set(c);
      reset_trans_ctl(c);
      throw;
    }
  }
  if (!read_only) register_trans_begin(c);
}

void gts_begin_command(bool read_only) { begin_command_in(read_only, false); }

void gts_commit_trans(TransCtl *c) { commit_trans_in(c, true); }

// Contract: the commit clock goes to the commit log before the transaction
// leaves the active set, so a reader that finds its bit clear finds its
// clock. A transaction rooted here that ends without a commit clock (ended
// by clean_trans) takes one now: with none (0) its rows, kept without undo,
// would be visible to snapshots older than its end. A clear bit is traced
// and the work goes on. The end is recorded already, so a clock or a commit
// log entry that cannot be had is traced and the transaction still ends
// (its locks must go).
void gts_inactive_trans(TransCtl *c) {
  Thd *thd = curr_thd();
  const ThdErrSave slot(thd);
  try {
    if (c->commit_clock == 0 && c->root_node == my_node_id) alloc_pesudo_clock(c->commit_clock, false);
    reg_trans_commit(c->trans_id, c->commit_clock);
  } catch (ZPEx &e) {
    reg_sys_trace("TRANS", "commit clock of trans:%ld not registered errno:%d", (long)c->trans_id, e.number);
    slot.restore(thd);
  }
  uint64_t id = c->trans_id;
  if (!leave_active_set(c))
    reg_sys_trace("TRANS", "the active trans bitmap error trans:%ld byte_no:%d bit_no:%d", (long)id,
                  (int)((id / 8) % TRANS_MASK_BYTES), (int)(id % 8));
}

bool gts_is_active_trans_g(uint64_t tid) {
  if (tid < min_act_trans_id.load(std::memory_order_acquire)) return false;
  return trans_id_in_hash(tid);
}

bool gts_is_active_trans(uint64_t tid) {
  TransCtl *t = cur_trans();
  if (t->iso_level == 1) return gts_is_active_trans_g(tid);
  if (tid < t->snap_min_tid) return false;
  if (tid > t->snap_max_tid) return true;
  if (!t->snap_bits) return false;
  return snap_bit(t, tid);
}

// Visible when the reader's start clock is greater than the writer's commit
// clock (0 when none is registered).
bool gts_visible_by_clock(const TransCtl *t, uint64_t tid) {
  uint64_t clk = 0;
  get_trans_commit_clock(tid, clk);
  return t->start_clock > clk;
}

enum { GTS_PREPARED_WAIT_MS = 2000 };

// Contract: READ ONLY and READ COMMITTED see what has ended. At REPEATABLE
// READ and SERIALIZABLE: own rows and ids below the check id are visible
// without a look-up; an ended writer is judged by its commit clock; a
// running one is not visible, unless it is between its prepare step and
// its end (state 2): then the reader waits up to 2,000 ms for its end and
// judges by its clock. A writer that does not end in that time may have
// committed below the reader's clock, so the reader raises 33 (traced
// "TRANS_WARNING") rather than skip the row.
bool gts_is_visible_trans(uint64_t tid) {
  TransCtl *t = cur_trans();
  if (tid == t->trans_id) return true;
  if (t->iso_level <= 1) return !gts_is_active_trans_g(tid);
  if (tid < t->check_tid) return true;
  if (tid < min_act_trans_id.load(std::memory_order_acquire) || !act_mask_bit(tid)) return gts_visible_by_clock(t, tid);
  bool found = false;
  int16_t state = 0;
  {
    MutexGuard h(trans_hash_mutex(tid));
    ThdLink *head = &trans_hash_tab[tid % TRANS_HASH_SIZE];
    for (ThdLink *n = head->next; n != head; n = n->next) {
      const TransCtl *o =
          reinterpret_cast<const TransCtl *>(reinterpret_cast<const char *>(n) - offsetof(TransCtl, hash_link));
      if (o->trans_id != tid) continue;
      found = true;
      state = __atomic_load_n(&o->trans_state, __ATOMIC_ACQUIRE);
      break;
    }
  }
  if (!found) return gts_visible_by_clock(t, tid);
  if (state != 2) return false;
  if (wait_unlock(trans_lock_id(static_cast<int64_t>(tid)), GTS_PREPARED_WAIT_MS) == 0) {
    reg_sys_trace("TRANS_WARNING", "wait transation stage from prepare to commit timeout  trans_id:%ld", (long)tid);
    zp_raise(ZP_ERROR, ERR_LOCK_TIMEOUT);
  }
  return gts_visible_by_clock(t, tid);
}

}  // namespace

// ---- change-capture node lists and acknowledgements ------------------------------

RTransStub *alloc_trans_stub() {
  {
    MutexGuard g(&stub_pool_spin);
    if (RTransStub *s = free_stub_list) {
      free_stub_list = s->next;
      s->next = nullptr;
      return s;
    }
  }
  auto *s = static_cast<RTransStub *>(mc_alloc0(&g_mem.head, sizeof(RTransStub)));
  return s;
}

void add_modi_srv_stub(uint16_t node) {
  MutexGuard g(&trans_act_lock);
  for (ThdLink *n = active_trans_list.next; n != &active_trans_list; n = n->next) {
    TransCtl *c = reinterpret_cast<TransCtl *>(reinterpret_cast<char *>(n) - offsetof(TransCtl, pool_link));
    if (c->root_node != 0 && c->root_node != my_node_id) continue;
    MutexGuard op(trans_op_mutex(c));
    bool there = false;
    for (RTransStub *s = c->modi_stubs; s != nullptr && !there; s = s->next) there = s->node == node;
    if (there) continue;
    RTransStub *s = alloc_trans_stub();
    s->node = node;
    s->state = 0;
    s->next = c->modi_stubs;
    c->modi_stubs = s;
  }
}

// Contract: counted under the transaction's operation mutex, which the
// committer holds while it decides to wait, so a wake-up is never lost; an
// unknown transaction (its commit gave up) is ignored.
void on_modi_commit_ack(uint64_t trans_id, bool failed) {
  TransCtl *c = get_trans_ctl(trans_id);
  if (c == nullptr) return;
  Thd *wake = nullptr;
  {
    MutexGuard g(trans_op_mutex(c));
    if (c->trans_id != trans_id) return;
    if (failed) c->modi_fail = 1;
    c->modi_acked++;
    if (c->modi_acked >= c->modi_expect && c->modi_waiter != nullptr) {
      wake = c->modi_waiter;
      c->modi_waiter = nullptr;
    }
  }
  if (wake != nullptr) sem_post(&wake->sem);
}

const TxModel tx_lts = {
    1,
    lts_init_trans,
    lts_begin_trans,
    lts_commit_trans,
    lts_rollback_trans,
    lts_abort_trans,
    lts_clean_trans,
    lts_inactive_trans,
    lts_begin_command,
    lts_end_command,
    lts_rollback_cmd,
    lts_is_active_trans_g,
    lts_is_active_trans,
    lts_is_visible_trans,
};

const TxModel tx_gts = {
    2,
    gts_init_trans,
    lts_begin_trans,
    gts_commit_trans,
    lts_rollback_trans,
    lts_abort_trans,
    lts_clean_trans,
    gts_inactive_trans,
    gts_begin_command,
    lts_end_command,
    lts_rollback_cmd,
    gts_is_active_trans_g,
    gts_is_active_trans,
    gts_is_visible_trans,
};

const TxModel *tx_model = &tx_lts;

void init_trans_model() {
  tx_model = transaction_model == 2 ? &tx_gts : &tx_lts;
  install_heap_txn_calls();
}

void begin_foreign_write_command() {
  tx_model->begin_command(true);
  TransCtl *c = cur_trans();
  if (c->iso_level == 0 || c->read_only_trans) raise_read_only();
}

void enable_new_trans(bool on) { enable_trans.store(on, std::memory_order_release); }

void register_trans_begin(TransCtl *c) {
  // Marked writing before its begin record goes into the redo.
  __atomic_store_n(&c->read_only, 0, __ATOMIC_SEQ_CST);
  lock(trans_lock_id(static_cast<int64_t>(c->trans_id)), LOCK_X, -1);
  redo_reg_begin_trans(c);
}

void trans_begin_row_write(TransCtl *c, bool refuse) {
  if (!c->active) return;
  if (refuse && c->in_cmd && (c->iso_level == 0 || c->read_only_trans)) raise_read_only();
  c->cmd_read_only = 0;
  if (!c->read_only) return;
  // The lock call ends on a pending stop; under the undo writer it is held
  // back and put back afterwards (unless a newer one came meanwhile).
  struct StopHeld {
    int32_t *word;
    int32_t code;
    ~StopHeld() {
      int32_t none = 0;
      if (code != 0) __atomic_compare_exchange_n(word, &none, code, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
  } held{&curr_thd()->abort_code, 0};
  if (!refuse) held.code = __atomic_exchange_n(held.word, 0, __ATOMIC_ACQ_REL);
  // Before any block changes, a reading transaction that starts to write
  // waits while new transactions are held back, as a new writer does
  // (while a system backup copies its redo range).
  if (refuse)
    while (!enable_trans.load(std::memory_order_acquire)) usleep(1000);
  register_trans_begin(c);
}

// Contract: returns at once when every expected acknowledgement is in. When
// a participant died, a barrier among the live ones lets late ones arrive and
// what is still missing is given up (1125); otherwise the thread waits on its
// semaphore for the last acknowledgement. The counters are 0 afterwards.
int16_t wait_sync_finish(TransCtl *c) {
  if (c->dsync_acked >= c->dsync_expect) {
    c->dsync_acked = c->dsync_expect = 0;
    return 0;
  }
  int16_t res = 0;
  Thd *thd = curr_thd();
  MutexGuard g(trans_op_mutex(c));
  if (c->proxy_dead) {
    bool any = c->rtrans_stubs != nullptr;
    g.unlock();
    if (any) sync_live_participants(c);
    if (__atomic_load_n(&c->dsync_acked, __ATOMIC_ACQUIRE) < c->dsync_expect) {
      std::printf("Cancel sync wait(trans_id=%lld)\r\n", (long long)c->trans_id);
      std::fflush(stdout);
      res = ERR_NODE_FAILED;
    }
  } else if (c->dsync_acked < c->dsync_expect) {
    c->dsync_waiter = thd;
    set_wait(thd, WAIT_DSYNC);
    g.unlock();
    sem_wait_all(thd);
    set_wait(thd, 1);
    res = c->sync_err;
    c->sync_err = 0;
    int code = __atomic_exchange_n(&thd->abort_code, 0, __ATOMIC_ACQ_REL);
    if (code == ABORT_BY_ADMIN) {
      c->dsync_acked = c->dsync_expect = 0;
      zp_raise(4, ERR_ABORT);
    }
  } else {
    g.unlock();
  }
  c->dsync_acked = c->dsync_expect = 0;
  return res;
}
