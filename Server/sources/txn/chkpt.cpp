// Checkpoints: the candidate ring, the smooth and forced checkpoints, their
// two threads and the wait of redo registration for room in the redo files.
#include "txn/chkpt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/bufio.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/media_err.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

ChkptSlot chkpt_ctls[CHKPT_SLOT_NUM];
uint32_t min_chk_no = 1;
uint32_t max_chk_no = 1;

namespace {

pthread_mutex_t chkpt_gath_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t chkpt_oper_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t chkpt_maint_sema;
sem_t chkpt_gath_sema;  // only the stop posts it
bool chkpt_inited = false;
std::atomic<bool> chkpt_stop{false};
std::atomic<int> chkpt_thds_running{0};
thread_local bool t_in_checkpoint = false;

// Threads paused at the redo barrier sleep here until it is lowered.
std::mutex barrier_lock;
std::condition_variable barrier_cond;

// Full checkpoints asked of the checkpoint thread by sys_checkpoint_watched:
// asked numbers the requests, done is the highest request whose checkpoint
// has ended (a run serves every request made before it started); the last
// run that failed leaves its error for the requests it served, the range
// (failed_from, failed_to].
std::mutex full_lock;
std::condition_variable full_cond;
uint64_t full_asked = 0, full_done = 0;
uint64_t failed_from = 0, failed_to = 0;
std::optional<ThdErrSave> full_failed;
std::atomic<bool> chkpt_maint_running{false};

// Room waiters sleep here until CHKPT_XPOS moves.
pthread_mutex_t room_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t room_cond = PTHREAD_COND_INITIALIZER;

uint32_t ms_clock() { return static_cast<uint32_t>(sys_clock); }
int32_t minute_now() { return static_cast<int32_t>(sys_time / 60); }

ChkptSlot &slot(uint32_t n) { return chkpt_ctls[n % CHKPT_SLOT_NUM]; }

uint32_t later_clock(uint32_t x, uint32_t y) { return chkpt_clock_later(x, y) ? x : y; }

uint64_t chkpt_pos() { return static_cast<uint64_t>(__atomic_load_n(&g_ctl_var.CHKPT_XPOS, __ATOMIC_ACQUIRE)); }

// While a checkpoint saves its new CHKPT_XPOS, the position it moves from:
// until the control record is on disk a crash restarts there, so the room
// for redo is still counted from it. UINT64_MAX when no move is under way.
std::atomic<uint64_t> moving_from{UINT64_MAX};

// The position the redo room is counted from: CHKPT_XPOS as saved.
uint64_t saved_chkpt_pos() {
  uint64_t p = chkpt_pos(), m = moving_from.load(std::memory_order_acquire);
  return m < p ? m : p;
}

// The start of the redo piece that holds pos.
uint64_t piece_start(uint64_t pos) {
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  return fs == 0 ? pos : pos - pos % fs;
}

// Retires slot n into the target position and flush clock (gather lock held).
void retire(uint32_t n, uint64_t &target, uint32_t &clock) {
  ChkptSlot &s = slot(n);
  if (s.pos > target) target = s.pos;
  clock = later_clock(s.flush_clock, clock);
  std::memset(&s, 0, sizeof s);
}

// The put position plus the redo of the last three gathering intervals, or a
// tenth of a file with fewer than four candidates (gather lock held).
uint64_t growth_estimate(uint64_t put) {
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  if (max_chk_no - min_chk_no < 4) return put + fs / 10;
  uint64_t a = slot(max_chk_no - 1).pos, b = slot(max_chk_no - 4).pos;
  return put + (a > b ? a - b : 0);
}

// Retires live slots from n while CHKPT target + file size stays below the
// growth estimate (gather lock held); returns the new oldest slot.
uint32_t push_forward(uint32_t n, uint64_t put, uint64_t &target, uint32_t &clock) {
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  uint64_t g = growth_estimate(put);
  while (n < max_chk_no && target + fs < g) retire(n++, target, clock);
  return n;
}

void set_chkpt_pos(uint64_t t) {
  {
    MutexGuard ctl(&ctl_op_lock);
    g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(t);
  }
  MutexGuard g(&room_lock);
  pthread_cond_broadcast(&room_cond);
}

// Flushes the redo, the changed store records and the redo they logged, then
// (with write_buffs) the buffers dirtied up to clock; moves CHKPT_XPOS to t
// and saves the control record. Raises when a step fails; CHKPT_XPOS then
// stays where it was.
void move_checkpoint(uint64_t t, uint32_t clock, bool write_buffs) {
  flush_redo_log(0);
  flush_store_ctls(false);
  flush_redo_log(0);
  crash_point(CP_CKPT_STORES);
  if (write_buffs && !flush_buffs(clock)) {
    reg_sys_trace("IO_ERR", "checkpoint(%ld): data blocks could not be written; the checkpoint position stays at %ld",
                  static_cast<long>(t), static_cast<long>(chkpt_pos()));
    zp_raise(3, ERR_DISK_SPACE);
  }
  // The store records just saved carry the change numbers of changes whose
  // redo the new position leaves behind; their blocks were dirtied after
  // the clock the buffer flush goes by, so they are written here. Left in
  // the pool, a crash would bring back the older numbers, the next changes
  // would draw numbers the written pages already hold, and the replay would
  // skip those changes as done.
  if (write_buffs && !write_store_ctl_blks()) {
    reg_sys_trace("IO_ERR", "checkpoint(%ld): store records could not be written; the checkpoint position stays at %ld",
                  static_cast<long>(t), static_cast<long>(chkpt_pos()));
    zp_raise(3, ERR_DISK_SPACE);
  }
  crash_point(CP_CKPT_BUFFS);
  uint64_t old = chkpt_pos();
  moving_from.store(old, std::memory_order_release);
  set_chkpt_pos(t);
  bool saved = save_ctl();
  if (!saved) set_chkpt_pos(old);
  moving_from.store(UINT64_MAX, std::memory_order_release);
  if (!saved) zp_raise(3, ERR_CRE_FILE);
}

struct InCheckpoint {
  bool saved;
  InCheckpoint() : saved(t_in_checkpoint) { t_in_checkpoint = true; }
  ~InCheckpoint() { t_in_checkpoint = saved; }
};

// Sleeps on sem for at most ms milliseconds.
void timed_wait(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

void drop_error(Thd *self) {
  FreeAllRs(self);
  self->err_no = 0;
}

}  // namespace

bool chkpt_clock_later(uint32_t x, uint32_t y) {
  uint32_t d = x - y;
  return d >= 1 && d <= 0x80000000u;
}

void init_checkpoint() {
  if (chkpt_inited) {
    sem_destroy(&chkpt_maint_sema);
    sem_destroy(&chkpt_gath_sema);
  }
  sem_init(&chkpt_maint_sema, 0, 0);
  sem_init(&chkpt_gath_sema, 0, 0);
  pthread_mutex_init(&chkpt_gath_lock, nullptr);
  pthread_mutex_init(&chkpt_oper_lock, nullptr);
  std::memset(chkpt_ctls, 0, sizeof chkpt_ctls);
  min_chk_no = max_chk_no = 1;
  set_store_drop_chk_no(max_chk_no);
  // A media error in a cluster forces a checkpoint once its marks are saved.
  media_err_calls.checkpoint = [] { forcibly_checkpoint(true); };
  chkpt_stop.store(false);
  chkpt_inited = true;
}

void close_checkpoint() {
  if (!chkpt_inited) return;
  chkpt_inited = false;
  sem_destroy(&chkpt_maint_sema);
  sem_destroy(&chkpt_gath_sema);
}

bool create_checkpoint() {
  MutexGuard g(&chkpt_gath_lock);
  if (max_chk_no - min_chk_no + 2 >= CHKPT_SLOT_NUM) {
    reg_sys_trace("CKPT", "Create delay checkpoint item failure for wrapped");
    return false;
  }
  ChkptSlot &s = slot(max_chk_no);
  s.flush_clock = ms_clock() + 50;
  s.minute = minute_now();
  s.pos = xlog_put_pos;
  max_chk_no++;
  set_store_drop_chk_no(max_chk_no);
  return true;
}

// Retires the candidates older than checkpoint_delay, and more while the
// redo runs more than a file ahead of CHKPT_XPOS, then moves CHKPT_XPOS to
// the youngest retired position after writing the buffers dirtied before its
// clock. With data_persistence set the buffers are not written, so neither
// CHKPT_XPOS nor the reclamation of dropped stores moves (the blocks of the
// retired candidates are not known to be on disk).
void smoothly_checkpoint() {
  MutexGuard oper(&chkpt_oper_lock);
  InCheckpoint in;
  uint64_t t = chkpt_pos();
  uint64_t u = xlog_put_pos;
  int32_t m = minute_now();
  uint32_t c, n, mn, mx;
  {
    MutexGuard g(&chkpt_gath_lock);
    n = min_chk_no;
    c = slot(n).flush_clock;
    while (n < max_chk_no && m >= slot(n).minute + checkpoint_delay) retire(n++, t, c);
    if (u >= t + static_cast<uint64_t>(x_file_size)) n = push_forward(n, u, t, c);
    min_chk_no = n;
    mn = min_chk_no;
    mx = max_chk_no;
  }
  t = trans_end_floor(t);
  if (t <= chkpt_pos() || data_persistence != 0) return;
  reg_sys_event("CKPT1", "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d",
                static_cast<long>(t), c, static_cast<int>(mn), static_cast<int>(mx));
  move_checkpoint(t, c, true);
  free_dropped_stores(mn - 1, false);
}

void forcibly_checkpoint(bool full) {
  MutexGuard oper(&chkpt_oper_lock);
  InCheckpoint in;
  uint64_t u = xlog_put_pos;
  uint64_t t;
  uint32_t c, mn, mx;
  {
    MutexGuard g(&chkpt_gath_lock);
    if (full) {
      t = u;
      c = ms_clock();
      for (uint32_t n = min_chk_no; n < max_chk_no; n++) std::memset(&slot(n), 0, sizeof(ChkptSlot));
      min_chk_no = max_chk_no;
    } else {
      t = chkpt_pos();
      c = slot(min_chk_no).flush_clock;
      min_chk_no = push_forward(min_chk_no, u, t, c);
    }
    mn = min_chk_no;
    mx = max_chk_no;
  }
  // The stream may run to piece_start(t) + 1.75 file sizes: a position
  // whose piece starts more than a file behind the put position would leave
  // the waiters for redo room less than 0.75 of a file.
  if (piece_start(t) + static_cast<uint64_t>(x_file_size) < u) {
    t = u;
    c = ms_clock();
  }
  // Not past the records of a transaction that is ending (txn/transctl.h):
  // a boot replays them from the position on.
  t = trans_end_floor(t);
  if (t <= chkpt_pos()) return;
  reg_sys_event("CKPT", "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d",
                static_cast<long>(t), c, static_cast<int>(mn), static_cast<int>(mx));
  free_dropped_stores(mn - 1, false);
  move_checkpoint(t, c, true);
}

// On one node the statement's checkpoint is the forced full one. The
// cluster-wide run over the remote calls is not built: with two or more
// nodes the call is refused (not supported) rather than ending quietly.
void sys_checkpoint() {
  if (max_node_num >= 2) zp_raise(3, ERR_NO_SUPPORT);
  try {
    forcibly_checkpoint(true);
  } catch (ZPEx1 &) {
  }
}

// Contract: the forced full checkpoint, run by the checkpoint thread while
// the caller waits, looking every 20 ms at its own abort code; a stop (101)
// ends the wait, is taken from the thread and gives false, and the
// checkpoint goes on to its end without the caller. A checkpoint that fails
// raises its error in the caller, whatever its class: the caller's blocks
// carry no redo, so they are durable only once it ended well. A caller that
// holds buffers, or a server whose checkpoint thread is not running, runs
// it itself.
bool sys_checkpoint_watched() {
  if (max_node_num >= 2) zp_raise(3, ERR_NO_SUPPORT);
  Thd *t = curr_thd();
  if (!chkpt_inited || !chkpt_maint_running.load() || chkpt_stop.load() || t->held_num > 0) {
    forcibly_checkpoint(true);
    return true;
  }
  uint64_t mine;
  {
    std::lock_guard<std::mutex> g(full_lock);
    mine = ++full_asked;
  }
  sem_post(&chkpt_maint_sema);
  std::unique_lock<std::mutex> g(full_lock);
  for (;;) {
    if (full_done >= mine) {
      if (mine > failed_from && mine <= failed_to && full_failed) {
        const ThdErrSave e = *full_failed;
        g.unlock();
        e.restore(t);
        zp_raise0();
      }
      return true;
    }
    if (!chkpt_maint_running.load() || chkpt_stop.load()) {
      // The thread ended before it served the request (the server stops).
      g.unlock();
      forcibly_checkpoint(true);
      return true;
    }
    full_cond.wait_for(g, std::chrono::milliseconds(20));
    int32_t expect = ABORT_BY_ADMIN;
    if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) == ABORT_BY_ADMIN &&
        __atomic_compare_exchange_n(&t->abort_code, &expect, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return false;
  }
}

void wakeup_chkpt_maint() {
  if (chkpt_inited) sem_post(&chkpt_maint_sema);
}

bool chkpt_in_checkpoint() { return t_in_checkpoint; }

// The flag is tested under barrier_lock, which the lowering also holds, so a
// lowering between the test and the sleep cannot be missed. The bound keeps
// the caller's own tests (its interrupt request) at the same pace as a
// fixed sleep would.
void chkpt_barrier_wait(int ms) {
  std::unique_lock<std::mutex> g(barrier_lock);
  barrier_cond.wait_for(g, std::chrono::milliseconds(ms), [] { return xlog_barriar == 0; });
}

void chkpt_barrier_lower() {
  std::lock_guard<std::mutex> g(barrier_lock);
  xlog_barriar = 0;
  barrier_cond.notify_all();
}

uint64_t chkpt_piece_start() { return piece_start(saved_chkpt_pos()); }

// Waits for room: the stream up to put + len must stay below the start of
// the checkpoint's piece + 2 file sizes less a quarter file (the quarter for
// the threads that register without waiting), which a forced checkpoint
// provides (it leaves that start at most one file behind the put position).
// The bound counts from the piece's start, not from CHKPT_XPOS itself: the
// two redo files hold the checkpoint's piece and the next one, and the piece
// after them overwrites the checkpoint's piece whatever its offset. The waiting
// thread runs that checkpoint itself; it holds no buffer, so the flushing
// cannot wait for it. A checkpoint that cannot move raises here, so the
// change is refused rather than overwriting redo a restart would need.
void chkpt_wait_redo_room(uint64_t len) {
  if (!chkpt_inited || t_in_checkpoint || data_persistence == 2 || x_file_size <= 0) return;
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  uint64_t limit = 2 * fs - fs / 4;
  if (xlog_put_pos + len <= chkpt_piece_start() + limit) return;
  Thd *t = _curr_thd;
  if (t && t->held_num > 0) return;
  for (int round = 0; xlog_put_pos + len > chkpt_piece_start() + limit; round++) {
    if (round == 3) {
      reg_sys_trace("CKPT", "redo registration refused: position %llu is too far beyond the checkpoint position %llu",
                    static_cast<unsigned long long>(xlog_put_pos), static_cast<unsigned long long>(chkpt_pos()));
      zp_raise(3, ERR_DISK_SPACE);
    }
    forcibly_checkpoint(false);
  }
}

// ---- threads ------------------------------------------------------------------
namespace {

// Runs one full checkpoint for the requests of sys_checkpoint_watched made
// so far, if any; true when it ran.
bool serve_full_requests(Thd *self) {
  uint64_t upto;
  {
    std::lock_guard<std::mutex> g(full_lock);
    if (full_asked == full_done) return false;
    upto = full_asked;
  }
  bool failed = false;
  try {
    forcibly_checkpoint(true);
  } catch (ZPEx &) {
    failed = true;
  }
  {
    std::lock_guard<std::mutex> g(full_lock);
    if (failed) {
      full_failed.emplace(self);
      failed_from = full_done;
      failed_to = upto;
    }
    full_done = upto;
  }
  if (failed) drop_error(self);
  full_cond.notify_all();
  return true;
}

}  // namespace

void chkpt_maint_daem(Thd *self) {
  chkpt_thds_running.fetch_add(1);
  chkpt_maint_running.store(true);
  t_in_checkpoint = false;
  int wakes = 0;
  while (!chkpt_stop.load()) {
    self->working = 0;
    timed_wait(&chkpt_maint_sema, 1000);
    if (chkpt_stop.load()) break;
    self->working = 1;
    // A wake that served statements' checkpoints is not one of the ten
    // that pace the smooth checkpoint; a raised redo barrier is still seen.
    const bool served = serve_full_requests(self);
    if (!served) wakes++;
    try {
      if (!served && wakes % 10 == 0) smoothly_checkpoint();
      else if (xlog_barriar) forcibly_checkpoint(false);
    } catch (ZPEx &) {
      drop_error(self);
    }
    self->loop_cnt++;
    self->own_mem.head.reset(&self->own_mem.head);
  }
  chkpt_maint_running.store(false);
  full_cond.notify_all();
  chkpt_thds_running.fetch_sub(1);
}

void chkpt_gather_daem(Thd *self) {
  chkpt_thds_running.fetch_add(1);
  int pass = 0;
  self->working = 0;
  timed_wait(&chkpt_gath_sema, 1000);
  while (!chkpt_stop.load()) {
    self->own_mem.head.reset(&self->own_mem.head);
    timed_wait(&chkpt_gath_sema, 1000);
    if (chkpt_stop.load()) break;
    if (++pass % 10 == 0) {
      self->working = 1;
      try {
        create_checkpoint();
      } catch (ZPEx &) {
        drop_error(self);
      }
      self->working = 0;
    }
    self->loop_cnt++;
  }
  chkpt_thds_running.fetch_sub(1);
}

bool chkpt_maint_alive() { return chkpt_maint_running.load(); }

void stop_chkpt_thds() {
  if (!chkpt_inited) return;
  chkpt_stop.store(true);
  for (int i = 0; chkpt_thds_running.load() > 0; i++) {
    sem_post(&chkpt_maint_sema);
    sem_post(&chkpt_gath_sema);
    usleep(1000);
  }
}
