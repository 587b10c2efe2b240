// Undo maintenance: the units of a finished undo log stay reserved for
// undo_delay_free milliseconds (readers of older row versions may still
// follow chains into them) in a FIFO delay list, and the maintenance thread
// (kind 27) frees them once their time has come.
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
#include "txn/undo_log.h"
#include "txn/undo_space.h"

namespace {

struct DelayEntry {
  int32_t unit;  // tail unit of the finished log
  int64_t tick;  // my_sys_tick at the hand-over
  DelayEntry *prev, *next;
};

BinMem *undo_delay_mem = nullptr;
DelayEntry delay_undo_list = {0, 0, &delay_undo_list, &delay_undo_list};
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
  e->prev = e->next = e;
  return e;
}

void queue_entry(DelayEntry *e, int head) {
  MutexGuard g(&delay_undo_spin);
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

// Frees the units of every entry whose delay has passed at now; returns the
// number of entries taken.
int undo_maint_round(Thd *self, int64_t now) {
  DelayEntry *first = nullptr, *last = nullptr;
  int old_num, new_num, dropped = 0, mh, mu;
  {
    MutexGuard g(&delay_undo_spin);
    old_num = delay_undo_num;
    mh = max_head_no;
    mu = max_unit_no;
    DelayEntry *e = delay_undo_list.next;
    while (e != &delay_undo_list && e->tick + undo_delay_free <= now) {
      e = e->next;
      dropped++;
    }
    if (dropped) {
      first = delay_undo_list.next;
      last = e->prev;
      delay_undo_list.next = e;
      e->prev = &delay_undo_list;
      last->next = nullptr;
    }
    delay_undo_num -= dropped;
    new_num = delay_undo_num;
  }
  for (DelayEntry *e = first; e;) {
    DelayEntry *next = e->next;
    int u = e->unit;
    try {
      while (u != 0) u = free_undo_unit(u, true);
    } catch (const ZPEx &ex) {
      FreeAllRs(self);
      reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", u, ex.number);
      self->err_no = 0;
    }
    mc_free(e);
    e = next;
  }
  if (self->loop_cnt % kTraceRounds == 0)
    reg_sys_trace("UndoMaint", "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld",
                  old_num, new_num, dropped, mh, mu, static_cast<long>(now));
  self->loop_cnt++;
  return dropped;
}

void undo_maint_daem(Thd *self) {
  maint_running.store(true);
  while (sys_state != 1 && !maint_stop.load()) maint_pause(10);
  while (!maint_stop.load()) {
    int64_t now = my_sys_tick;
    self->working = 1;
    undo_maint_round(self, now);
    self->working = 0;
    self->own_mem.head.reset(&self->own_mem.head);
    if (!maint_pause(50)) break;
  }
  maint_running.store(false);
}
