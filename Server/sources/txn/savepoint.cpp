// Savepoints by name (SAVEPOINT, RELEASE SAVEPOINT, ROLLBACK TO SAVEPOINT)
// and by level (the same operations on a proxy of the transaction).
#include "txn/savepoint.h"

#include <cerrno>
#include <cstring>
#include <semaphore.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "txn/rtrans_iface.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"

namespace {

enum { WAIT_PARTICIPANTS = 24, LABEL_PAGE = 256, ABORT_BY_ADMIN = 101 };

// Remote-transaction control actions sent to the participants.
enum { RT_CREATE_SP = 3, RT_RELEASE_SP = 4, RT_ROLLBACK_SP = 6 };

TransCtl *cur_trans() { return curr_thd()->curr_trans; }

MemCtx *trans_mem_of(TransCtl *c) { return &c->trans_mem.head; }

// Labels are compared byte by byte; with case-insensitive catalog names the
// letters a to z compare as A to Z.
bool label_eq(const char *a, const char *b) {
  if (!g_cata_caps) return std::strcmp(a, b) == 0;
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// Grows the label table (in pages of 256 entries from trans_mem) to cover
// level lv; new entries are null.
void cover_level(TransCtl *c, int lv) {
  if (lv < c->sp_label_num) return;
  int cap = (lv / LABEL_PAGE + 1) * LABEL_PAGE;
  auto **t = static_cast<char **>(mc_alloc0(trans_mem_of(c), sizeof(char *) * static_cast<size_t>(cap)));
  if (c->sp_labels) {
    std::memcpy(t, c->sp_labels, sizeof(char *) * static_cast<size_t>(c->sp_label_num));
    mc_free(c->sp_labels);
  }
  c->sp_labels = t;
  c->sp_label_num = cap;
}

char *label_at(const TransCtl *c, int lv) { return lv < c->sp_label_num ? c->sp_labels[lv] : nullptr; }

void drop_label(TransCtl *c, int lv) {
  if (lv >= c->sp_label_num) return;
  mc_free(c->sp_labels[lv]);
  c->sp_labels[lv] = nullptr;
}

// Sets a level counter to val (nothing to grow when it is 0 and absent).
void set_level(LevelCounts &v, int32_t &slots, int lv, int32_t val) {
  int32_t cur = level_count(v, slots, lv);
  if (cur != val) level_add(v, slots, lv, val - cur);
}

// Contract: with answers outstanding (ctl_answered < ctl_sent) the thread
// waits on its semaphore in wait state 24 until the last answer posts it;
// then sync_err is cleared, and an abort code found is cleared and, when it
// was an administrator's abort (101), raised as error 1.
void wait_proxies(TransCtl *c) {
  if (!c->rtrans_stubs) return;
  Thd *thd = curr_thd();
  MutexGuard g(trans_op_mutex(c));
  if (c->ctl_answered >= c->ctl_sent) return;
  c->ctl_waiter = thd;
  __atomic_store_n(&thd->working, static_cast<int16_t>(WAIT_PARTICIPANTS), __ATOMIC_RELAXED);
  thd->wait_word = 0;
  g.unlock();
  while (sem_wait(&thd->sem) != 0 && errno == EINTR) {
  }
  __atomic_store_n(&thd->working, static_cast<int16_t>(1), __ATOMIC_RELAXED);
  c->sync_err = 0;
  int code = __atomic_exchange_n(&thd->abort_code, 0, __ATOMIC_ACQ_REL);
  if (code == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
}

int level_of(const TransCtl *c, const char *name) {
  int j = find_savepoint_level(c, name);
  if (j == 0) zp_raise(3, ERR_SP_NO_DEF, name);
  return j;
}

}  // namespace

// ---- labels and row counts --------------------------------------------------------------

int find_savepoint_level(const TransCtl *c, const char *name) {
  for (int j = 1; j <= c->sp_level; j++) {
    const char *l = label_at(c, j);
    if (l && label_eq(l, name)) return j;
  }
  return 0;
}

void free_savepoint_labels(TransCtl *c, int level, int count) {
  if (count > level) cover_level(c, count);
  for (int lv = level + 1; lv <= count; lv++) drop_label(c, lv);
}

void fold_row_counts(TransCtl *c, int lv) {
  MutexGuard g(trans_op_mutex(c));
  for (RowDelta *d = take_cmd_deltas(c); d; d = d->cmd_next) {
    if (d->cmd_ins || d->cmd_del) count_note_change(c, d);
    if (d->cmd_ins) level_add(d->ins_by_level, d->ins_slots, lv, d->cmd_ins);
    if (d->cmd_del) level_add(d->del_by_level, d->del_slots, lv, d->cmd_del);
    d->cmd_ins = d->cmd_del = 0;
  }
}

namespace {
// Adds cmd and the counters of levels lv + 1 .. old to level lv and clears
// them.
void gather_levels(LevelCounts &v, int32_t &slots, int32_t &cmd, int lv, int old) {
  int32_t sum = cmd;
  cmd = 0;
  for (int k = lv + 1; k <= old; k++) {
    sum += level_count(v, slots, k);
    set_level(v, slots, k, 0);
  }
  if (sum) level_add(v, slots, lv, sum);
}
}  // namespace

void merge_row_counts(TransCtl *c, int lv, int old) {
  for (RowDelta *d = c->row_deltas; d; d = d->next) {
    count_note_change(c, d);
    gather_levels(d->ins_by_level, d->ins_slots, d->cmd_ins, lv, old);
    gather_levels(d->del_by_level, d->del_slots, d->cmd_del, lv, old);
  }
}

void cancel_row_counts(TransCtl *c, int lv, int old) {
  for (RowDelta *d = c->row_deltas; d; d = d->next) {
    count_note_change(c, d);
    gather_levels(d->ins_by_level, d->ins_slots, d->cmd_ins, lv, old);
    d->cmd_del = 0;
    for (int k = lv + 1; k <= old; k++) set_level(d->del_by_level, d->del_slots, k, 0);
    set_level(d->del_by_level, d->del_slots, lv, level_count(d->ins_by_level, d->ins_slots, lv));
  }
}

// ---- the marker ---------------------------------------------------------------------------

uint64_t undo_reg_savepoint(TransCtl *c) {
  UndoSavepoint m{};
  m.h.h.type = UNDO_SAVEPOINT;
  m.h.trans_id = c->trans_id;
  m.h.cmd_id = static_cast<int16_t>(c->sp_level);
  return log_undo_item(&m.h, sizeof m);
}

// ---- by name ----------------------------------------------------------------------------------

// Contract: begins the transaction when needed; 34 at 32767 levels before
// anything changes; drops the label of the name from older levels, folds
// the command's row counts into the current level and raises the level;
// a name over 64 bytes then raises 69 (the level stays raised, without a
// label or a marker); else the label is stored, the marker written and the
// participants told (action 3 with the new level), whose answers are awaited.
void create_savepoint(const char *name) {
  TransCtl *c = cur_trans();
  if (!c) zp_raise(3, ERR_NO_SUPPORT);
  if (!c->active) tx_model->begin_trans(true);
  if (c->sp_level >= SP_LEVEL_MAX) zp_raise(3, ERR_TRAN_LEVEL_MAX, SP_LEVEL_MAX + 1);
  for (int j = 1; j <= c->sp_level; j++) {
    const char *l = label_at(c, j);
    if (l && label_eq(l, name)) drop_label(c, j);
  }
  fold_row_counts(c, c->sp_level);
  c->sp_level++;
  size_t len = std::strlen(name);
  cover_level(c, c->sp_level);
  if (len > SP_LABEL_MAX) {
    // The level stays without a label: one left there by a release by
    // level must not name it now.
    drop_label(c, c->sp_level);
    zp_raise(3, ERR_LONG_LABEL);
  }
  char *label = static_cast<char *>(mc_alloc0(trans_mem_of(c), len + 2));
  std::memcpy(label, name, len);
  mc_free(c->sp_labels[c->sp_level]);
  c->sp_labels[c->sp_level] = label;
  undo_reg_savepoint(c);
  if (c->rtrans_stubs) {
    send_rtrans_ctls(c, RT_CREATE_SP, c->sp_level);
    wait_proxies(c);
  }
}

// Contract: outside a transaction there are no levels, so the name is not
// found (36), never a silent success; inside one the statement's error
// hooks run, then the level j of the name is found (36 when none); after
// the replica acknowledgements the participants are told (action 4 with
// j - 1), the
// level drops to j - 1 with the labels of j and above freed, the answers are
// awaited and the row counts above j - 1 merged into it. No undo is written
// or applied: the released markers stay in the chain.
void release_savepoint(const char *name) {
  TransCtl *c = cur_trans();
  if (!c) return;
  if (!c->active) zp_raise(3, ERR_SP_NO_DEF, name);
  do_all_on_cmd_err();
  int j = level_of(c, name);
  (void)wait_sync_finish(c);
  if (c->rtrans_stubs) send_rtrans_ctls(c, RT_RELEASE_SP, j - 1);
  int old = c->sp_level;
  c->sp_level = j - 1;
  free_savepoint_labels(c, j - 1, old);
  wait_proxies(c);
  merge_row_counts(c, j - 1, old);
}

// Contract: outside a transaction there are no levels, so the name is not
// found (36): the work the client meant to take back was committed already,
// and a success would hide it; inside one the statement's error hooks run,
// then the level j of the name is found (36 when none); after the replica
// acknowledgements the participants and change-capture servers are told
// (action 6 with j); the level becomes j (the savepoint stays), the undo
// back to level j's marker is applied, the labels above j are freed, the
// answers awaited and the row counts above j cancelled.
void rollback_trans_to(const char *name) {
  TransCtl *c = cur_trans();
  if (!c) return;
  if (!c->active) zp_raise(3, ERR_SP_NO_DEF, name);
  do_all_on_cmd_err();
  int j = level_of(c, name);
  (void)wait_sync_finish(c);
  if (c->rtrans_stubs) send_rtrans_ctls(c, RT_ROLLBACK_SP, j);
  if (c->modi_stubs) send_modify_ctls(c, RT_ROLLBACK_SP, j);
  int old = c->sp_level;
  c->sp_level = j;
  undo_trans_to(c, j);
  free_savepoint_labels(c, j, old);
  wait_proxies(c);
  cancel_row_counts(c, j, old);
}

// ---- by level (proxies) ---------------------------------------------------------------------

void release_savepoint_to_level(int level) {
  TransCtl *c = cur_trans();
  if (!c) return;
  (void)wait_sync_finish(c);
  if (c->rtrans_stubs) send_rtrans_ctls(c, RT_RELEASE_SP, level);
  do_all_on_cmd_err();
  int old = c->sp_level;
  c->sp_level = level;
  merge_row_counts(c, level, old);
  wait_proxies(c);
}

// Contract: as rollback_trans_to by name, on the given level; a level below
// 1 rolls the whole transaction back and empties its undo log for reuse.
void rollback_trans_to(int level) {
  TransCtl *c = cur_trans();
  if (!c) return;
  (void)wait_sync_finish(c);
  if (c->rtrans_stubs) send_rtrans_ctls(c, RT_ROLLBACK_SP, level);
  if (c->modi_stubs) send_modify_ctls(c, RT_ROLLBACK_SP, level);
  do_all_on_cmd_err();
  if (level < 0) level = 0;
  int old = c->sp_level;
  c->sp_level = level;
  if (level < 1) {
    undo_trans(c);
    if (c->undo_log.head != 0) {
      MutexGuard g(trans_op_mutex(c));
      reset_undo_log(&c->undo_log);
    }
  } else {
    undo_trans_to(c, level);
  }
  free_savepoint_labels(c, level, old);
  cancel_row_counts(c, level, old);
  wait_proxies(c);
}
