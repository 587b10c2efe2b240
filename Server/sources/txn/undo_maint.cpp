// Undo maintenance: the units of a finished undo log stay reserved in a
// FIFO delay list while a reader may still follow row version chains into
// them: for undo_delay_free milliseconds (readers at READ COMMITTED, which
// judge each row as they meet it) and while an active snapshot taken before
// the hand-over still reads through (REPEATABLE READ and SERIALIZABLE
// transactions, snapshots per statement). The maintenance thread (kind 27)
// frees them once both have passed. When the undo spaces have no free unit
// left, the entries past their delay that wait only for the oldest snapshots
// are freed at once instead of growing the spaces: the writers go on, and a
// holder of such a snapshot gets 565 when it reads a version that was in
// them and has been overwritten since.
#include "txn/undo_maint.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_space.h"

namespace {

struct DelayEntry {
  int32_t unit;    // tail unit of the finished log
  int64_t tick;    // my_sys_tick at the hand-over
  uint64_t epoch;  // its number of undo_epoch
  DelayEntry *prev, *next;
};

BinMem *undo_delay_mem = nullptr;
DelayEntry delay_undo_list = {0, 0, 0, &delay_undo_list, &delay_undo_list};
int32_t delay_undo_num = 0;
int32_t max_head_no = 0;
int32_t max_unit_no = 0;
pthread_mutex_t delay_undo_spin = PTHREAD_MUTEX_INITIALIZER;
bool maint_inited = false;

std::atomic<bool> maint_stop{false};
std::atomic<bool> maint_running{false};
sem_t maint_sema;

constexpr int64_t kTraceRounds = 1728000;

DelayEntry *new_entry(int unit) {
  auto *e = static_cast<DelayEntry *>(mc_alloc(&undo_delay_mem->head, sizeof(DelayEntry)));
  e->unit = unit;
  e->tick = my_sys_tick;
  e->epoch = 0;
  e->prev = e->next = e;
  return e;
}

void queue_entry(DelayEntry *e, int head) {
  MutexGuard g(&delay_undo_spin);
  // Numbered under the list's mutex, so that the list stays in epoch order.
  e->epoch = undo_epoch.fetch_add(1, std::memory_order_seq_cst);
  e->prev = delay_undo_list.prev;
  e->next = &delay_undo_list;
  delay_undo_list.prev->next = e;
  delay_undo_list.prev = e;
  delay_undo_num++;
  if (head > max_head_no) max_head_no = head;
  if (e->unit > max_unit_no) max_unit_no = e->unit;
}

// Sleeps ms milliseconds or until the thread is asked to stop; false then.
bool maint_pause(int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(&maint_sema, &ts) != 0 && errno == EINTR) {
  }
  return !maint_stop.load();
}

}  // namespace

void (*undo_maint_round_hook)() = nullptr;

void init_undo_delay() {
  if (!maint_inited) {
    undo_delay_mem = create_bin_mem(&g_mem.head, 2u << 20, true, 17);
    sem_init(&maint_sema, 0, 0);
    maint_inited = true;
  }
  {
    MutexGuard g(&delay_undo_spin);
    delay_undo_list.prev = delay_undo_list.next = &delay_undo_list;
    delay_undo_num = 0;
    max_head_no = max_unit_no = 0;
  }
}

void start_undo_maint() {
  init_undo_delay();
  maint_stop.store(false);
  start_undo_maint_thd();
}

void stop_undo_maint() {
  if (!maint_running.load()) return;
  maint_stop.store(true);
  sem_post(&maint_sema);
  while (maint_running.load()) {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  maint_stop.store(false);
}

int undo_delay_count() {
  MutexGuard g(&delay_undo_spin);
  return delay_undo_num;
}

// Contract: the head is given up at once; the units wait in the delay list
// (or are freed now when undo_delay_free is below 1); the handle is cleared.
void delay_free_undo(UndoLog *log) {
  if (log->head == 0) return;
  if (undo_delay_free < 1 || !undo_delay_mem) {
    destroy_undo_log(log);
    return;
  }
  DelayEntry *e = new_entry(log->tail_unit);
  int head = log->head < 0 ? -log->head : log->head;
  if (log->tail_buff) nochk_unlock_buff(log->tail_buff, 3);
  std::memset(log, 0, sizeof *log);
  try {
    free_undo_head(head);
  } catch (...) {
    queue_entry(e, head);
    throw;
  }
  queue_entry(e, head);
}

// Contract: the head is reset and kept with a fresh tail unit for the next
// transaction of the control block; the old units wait in the delay list (or
// the log is emptied for reuse now when undo_delay_free is below 1).
void delay_drop_undo(UndoLog *log) {
  if (undo_delay_free < 1 || !undo_delay_mem) {
    reset_undo_log(log);
    return;
  }
  if (log->head <= 0 || log->tail_unit == 0) return;
  int head = log->head;
  DelayEntry *e = new_entry(log->tail_unit);
  reset_undo_head(head);
  if (log->tail_buff) nochk_unlock_buff(log->tail_buff, 3);
  std::memset(log, 0, sizeof *log);
  log->head = -head;
  queue_entry(e, head);
  UndoUnit u;
  log->tail_unit = alloc_undo_unit(0, &u);
  Buffer *b = lock_space_buff(u.space_id, u.blk_sn, BUF_X, BUF_NEW_BLK | BUF_NO_PUSH);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, u.space_id, u.blk_sn);
  std::memset(b->data, 0, UNDO_BLK_HEAD_LEN);
  chg_buff_lock(b, BUF_S);
  log->tail_buff = b;
  log->tail_blk = b->data;
  log->offset = 0;
}

namespace {

// Unlinks the entries at the front of the list whose delay has passed at now
// and whose epoch is below limit; returns the first of them (a null-ended
// chain) and their number in *taken. old, mh and mu get the count before and
// the two maxima.
DelayEntry *take_front(int64_t now, uint64_t limit, int *taken, int *old, int *mh, int *mu) {
  MutexGuard g(&delay_undo_spin);
  *old = delay_undo_num;
  *mh = max_head_no;
  *mu = max_unit_no;
  int n = 0;
  DelayEntry *e = delay_undo_list.next;
  while (e != &delay_undo_list && e->tick + undo_delay_free <= now && e->epoch < limit) {
    e = e->next;
    n++;
  }
  *taken = n;
  if (n == 0) return nullptr;
  DelayEntry *first = delay_undo_list.next;
  DelayEntry *last = e->prev;
  delay_undo_list.next = e;
  e->prev = &delay_undo_list;
  last->next = nullptr;
  delay_undo_num -= n;
  return first;
}

// The epoch of the front entry when its delay has passed at now, else 0.
uint64_t due_front_epoch(int64_t now) {
  MutexGuard g(&delay_undo_spin);
  DelayEntry *e = delay_undo_list.next;
  if (e == &delay_undo_list || e->tick + undo_delay_free > now) return 0;
  return e->epoch;
}

// Frees the units of a chain of taken entries, oldest first, and gives the
// entries back. An error stops the freeing of that entry's chain (its rest
// stays reserved): it is traced, and the thread's error slot is left as it
// was; in the maintenance thread (maint) the held-resource stack is
// released too. The frees of consecutive entries share runs: the free
// list's block is handed over once per run, not once per unit.
void free_entries(Thd *self, DelayEntry *first, bool maint) {
  UndoFreeRun run;
  for (DelayEntry *e = first; e;) {
    DelayEntry *next = e->next;
    int u = e->unit;
    int32_t err_no = self->err_no;
    try {
      while (u != 0) u = run_free_undo_unit(run, u, true);
    } catch (const ZPEx &ex) {
      if (maint) FreeAllRs(self);
      reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", u, ex.number);
      self->err_no = maint ? 0 : err_no;
    }
    mc_free(e);
    e = next;
  }
  end_free_undo_run(run);
}

}  // namespace

// Contract: frees the entries whose delay has passed at now and that no
// active snapshot still reads through (handed over before the oldest
// snapshot was taken); the oldest snapshot is only sought when the front
// entry is due. Returns the number of entries freed.
int undo_maint_round(Thd *self, int64_t now) {
  uint64_t limit = due_front_epoch(now) != 0 ? oldest_active_snapshot() : 0;
  int dropped = 0, old_num = 0, mh = 0, mu = 0;
  DelayEntry *first = take_front(now, limit, &dropped, &old_num, &mh, &mu);
  free_entries(self, first, true);
  if (self->loop_cnt % kTraceRounds == 0)
    reg_sys_trace("UndoMaint", "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld",
                  old_num, old_num - dropped, dropped, mh, mu, static_cast<long>(now));
  self->loop_cnt++;
  return dropped;
}

// Contract: for a writer that found no free undo unit. The front entry, when
// its delay has passed, waits only for snapshots older than its hand-over;
// the due entries handed over before the oldest snapshot that does not need
// the front entry are freed now, so only the holders of the oldest
// snapshots lose versions (they get 565 when they read one that has been
// overwritten). Traced "UndoMaint". Returns the number of entries freed: 0
// when the front entry is still within its delay or the list is empty.
int free_held_undo() {
  int64_t now = my_sys_tick;
  uint64_t front = due_front_epoch(now);
  if (front == 0) return 0;
  uint64_t limit = oldest_active_snapshot(front + 1);
  int taken = 0, old_num = 0, mh = 0, mu = 0;
  DelayEntry *first = take_front(now, limit, &taken, &old_num, &mh, &mu);
  if (taken == 0) return 0;
  reg_sys_trace("UndoMaint", "undo space short: freed %d of %d delayed undo logs held for snapshots before %ld",
                taken, old_num, static_cast<long>(limit));
  free_entries(curr_thd(), first, false);
  return taken;
}

void undo_maint_daem(Thd *self) {
  self->housekeeping = true;
  maint_running.store(true);
  while (sys_state != 1 && !maint_stop.load()) maint_pause(10);
  while (!maint_stop.load()) {
    int64_t now = my_sys_tick;
    self->working = 1;
    undo_maint_round(self, now);
    if (undo_maint_round_hook) {
      try {
        undo_maint_round_hook();
      } catch (const ZPEx &) {
        FreeAllRs(self);
        self->err_no = 0;
      }
    }
    self->working = 0;
    self->own_mem.head.reset(&self->own_mem.head);
    if (!maint_pause(50)) break;
  }
  maint_running.store(false);
}
