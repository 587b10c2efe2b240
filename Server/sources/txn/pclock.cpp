// The logical clocks: the global clock of the master nodes and its lease in
// PESUDO.CLK, the fetch from the clock master with the local hand-out of up
// to 255 further values per fetched one, and the two clock threads.
#include "txn/pclock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/datafile.h"
#include "storage/mount.h"

volatile uint64_t internal_time = 0;

namespace {

// The local tick count. Once the kind-38 thread runs, each reader takes the
// 100-microsecond ticks of the monotonic clock since that thread started;
// before (tests, tools) the count is internal_time as set by hand. A thread
// woken every 100 microseconds to count the ticks cost about a twentieth of
// a core with nothing to do.
std::atomic<bool> ticks_from_clock{false};
uint64_t tick_base = 0;

uint64_t mono_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) / 100000ull;
}

uint64_t local_ticks() {
  if (ticks_from_clock.load(std::memory_order_acquire)) return mono_ticks() - tick_base;
  return internal_time;
}

enum { WAIT_CLOCK = 27, PCLOCK_PATH_MAX = 1024, PCLOCK_MAX_WAKE = 255 };

// ---- the global clock (master nodes) ------------------------------------------
pthread_mutex_t gclock_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t global_pesudo_clock = 0;
uint64_t clock_lease = 0;  // the value PESUDO.CLK holds
int clock_fd = -1;
char clock_path[PCLOCK_PATH_MAX] = "";

bool write_clock_file(uint64_t v) {
  if (clock_fd < 0) return false;
  ssize_t n;
  do n = pwrite(clock_fd, &v, sizeof v, 0);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof v) && fdatasync(clock_fd) == 0;
}

// Moves the global clock up to `to` (gclock_mutex held). A value past the
// lease is taken only once the file holds a new lease, to + 10,000;
// without it the clock stays and the error is raised. A node without a
// clock file (not a master) keeps no lease.
void advance_locked(uint64_t to) {
  if (to <= global_pesudo_clock) return;
  if (clock_fd >= 0 && to > clock_lease) {
    uint64_t lease = to + PCLOCK_LEASE;
    if (!write_clock_file(lease)) {
      int e = errno;
      reg_sys_trace("IO_ERR", "PESUDO.CLK write failed(errno:%d) clock:%lu", e, (unsigned long)to);
      zp_raise(ZP_ERROR, ERR_OPEN_FILE, clock_path);
    }
    clock_lease = lease;
  }
  global_pesudo_clock = to;
}

// ---- the local hand-out (every node) ------------------------------------------
// A thread waiting for the fetch under way: on its stack, linked into the
// waiter ring; the fetching thread fills value (or err) and sets done.
struct ClockWaiter {
  ThdLink link;  // first: the ring links point at it
  Thd *thd;
  uint64_t value;
  bool failed;
  bool done;
  int32_t err_level, err_no, err_code;
  char err_msg[THD_ERR_MSG_LEN];
};

pthread_mutex_t clock_spin = PTHREAD_MUTEX_INITIALIZER;
uint64_t local_pesudo_clock = 0;
uint32_t pesudo_clock_wheel = 255;
uint64_t expire_time = 0;
bool b_request = false;
ThdLink waiter_ring = {&waiter_ring, &waiter_ring};  // newest at the front
int waiter_num = 0;

inline void waiter_unlink(ThdLink *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = n;
}

// Wakes a waiter whose result is filled in (clock_spin held: the waiter
// reads done under the same mutex, so it cannot return, and its record
// cannot go, before the post).
void wake_locked(ClockWaiter *w) {
  Thd *t = w->thd;
  __atomic_store_n(&t->working, static_cast<int16_t>(1), __ATOMIC_RELAXED);
  t->wait_word = 0;
  w->done = true;
  sem_post(&t->sem);
}

// Hands every waiter the error of the failed fetch and ends the fetch
// (clock_spin held).
void fail_waiters_locked(const Thd *fetcher) {
  while (waiter_ring.prev != &waiter_ring) {
    auto *w = reinterpret_cast<ClockWaiter *>(waiter_ring.prev);
    waiter_unlink(&w->link);
    w->failed = true;
    w->err_level = fetcher->err_level;
    w->err_no = fetcher->err_no;
    w->err_code = fetcher->err_code;
    std::memcpy(w->err_msg, fetcher->err_msg, sizeof w->err_msg);
    wake_locked(w);
  }
  waiter_num = 0;
  b_request = false;
}

// Waits for the fetch under way; the value, or the fetch's error raised
// again in this thread.
uint64_t wait_for_fetch(Thd *thd, MutexGuard &g) {
  ClockWaiter w{};
  w.thd = thd;
  __atomic_store_n(&thd->working, static_cast<int16_t>(WAIT_CLOCK), __ATOMIC_RELAXED);
  thd->wait_word = 0;
  w.link.next = waiter_ring.next;
  w.link.prev = &waiter_ring;
  waiter_ring.next->prev = &w.link;
  waiter_ring.next = &w.link;
  waiter_num++;
  g.unlock();
  // The semaphore may also be posted for another reason (an abort request):
  // the wait goes on until the fetch has answered.
  for (;;) {
    while (sem_wait(&thd->sem) != 0 && errno == EINTR) {
    }
    MutexGuard again(&clock_spin);
    if (w.done) break;
  }
  if (w.failed) {
    thd->err_level = w.err_level;
    thd->err_no = w.err_no;
    thd->err_code = w.err_code;
    std::memcpy(thd->err_msg, w.err_msg, sizeof thd->err_msg);
    zp_raise(0, 0);
  }
  return w.value;
}

[[noreturn]] void no_remote_node() { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }

uint64_t stand_in_request(uint16_t) { no_remote_node(); }
uint64_t stand_in_sync(uint16_t, uint64_t) { no_remote_node(); }
void stand_in_send(uint16_t, uint64_t) { no_remote_node(); }

// The clock master: the group's first master, or its second when the first
// handed its role over.
int clock_master() {
  int m = masters[0].master;
  if (clu_node_master_out(m) && masters[0].mirror_master != 0) m = masters[0].mirror_master;
  return m;
}

bool is_current_master() { return my_node_id == masters[0].master || my_node_id == masters[0].mirror_master; }

}  // namespace

PclockRemote pclock_remote = {stand_in_request, stand_in_sync, stand_in_send};

// ---- the global clock -------------------------------------------------------------

// Contract: a missing file is created holding 16,777,216 (written, synced,
// closed, opened again); a file that exists but cannot be opened is an
// error (39), never replaced, since that would turn the clock back. A file
// shorter than 8 bytes (its creation cut short) is given the initial value.
// The clock and its lease start at the value read.
void init_pesudo_clock_file(const char *os_path) {
  MutexGuard g(&gclock_mutex);
  if (clock_fd >= 0) close(clock_fd);
  clock_fd = -1;
  std::snprintf(clock_path, sizeof clock_path, "%s", os_path);
  int fd = open_noatime(os_path, O_RDWR, 0660);
  if (fd < 0 && errno == ENOENT) {
    int nf = open_noatime(os_path, O_RDWR | O_CREAT | O_EXCL, 0660);
    if (nf >= 0) {
      uint64_t v = PCLOCK_FIRST;
      bool ok = pwrite(nf, &v, sizeof v, 0) == static_cast<ssize_t>(sizeof v) && fdatasync(nf) == 0;
      close(nf);
      if (!ok) unlink(os_path);
    }
    fd = open_noatime(os_path, O_RDWR, 0660);
  }
  if (fd < 0) zp_raise(ZP_SYSEX, ERR_OPEN_FILE, clock_path);
  clock_fd = fd;
  uint64_t v = 0;
  ssize_t n;
  do n = pread(fd, &v, sizeof v, 0);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof v)) {
    v = PCLOCK_FIRST;
    if (!write_clock_file(v)) zp_raise(ZP_SYSEX, ERR_OPEN_FILE, clock_path);
  }
  global_pesudo_clock = v;
  clock_lease = v;
}

void init_pesudo_clock_system() {
  if (clu_node_has_role(my_node_id, NODE_ROLE_M)) {
    char *path = db_path_to_os_path("/CATA/PESUDO.CLK");
    if (!path) zp_raise(ZP_SYSEX, ERR_OPEN_FILE, "/CATA/PESUDO.CLK");
    try {
      init_pesudo_clock_file(path);
    } catch (ZPEx &) {
      mc_free(path);
      throw;
    }
    mc_free(path);
  }
  init_local_pesudo_clock();
}

uint64_t serve_request_global_pesudo_clock() {
  MutexGuard g(&gclock_mutex);
  advance_locked(global_pesudo_clock + 1);
  return global_pesudo_clock;
}

uint64_t serve_sync_global_pesudo_clock() { return __atomic_load_n(&global_pesudo_clock, __ATOMIC_RELAXED); }

uint64_t current_global_pesudo_clock() {
  MutexGuard g(&gclock_mutex);
  return global_pesudo_clock;
}

// The file always holds the lease; a save writes it again (raised to the
// clock should the clock have been set past it without a file).
void save_global_pesudo_clock() {
  MutexGuard g(&gclock_mutex);
  if (clock_fd < 0) return;
  uint64_t v = clock_lease > global_pesudo_clock ? clock_lease : global_pesudo_clock;
  if (write_clock_file(v))
    clock_lease = v;
  else
    reg_sys_trace("IO_ERR", "PESUDO.CLK write failed(errno:%d)", errno);
}

void close_global_pesudo_clock() {
  save_global_pesudo_clock();
  MutexGuard g(&gclock_mutex);
  if (clock_fd >= 0) close(clock_fd);
  clock_fd = -1;
}

// Contract: the clock master answers for itself; another master is asked
// with RFC 159. A failed node (1125) is waited out in steps of 100 ms while
// the cluster declares a node dead, and the master is chosen anew; after
// 50 failures in a row with no node being declared dead the error passes
// to the caller, as every other error does at once.
uint64_t request_global_pesudo_clock() {
  int failures = 0;
  for (;;) {
    int m = clock_master();
    if (m == my_node_id) return serve_request_global_pesudo_clock();
    try {
      return rfc_request_global_pesudo_clock(static_cast<uint16_t>(m));
    } catch (ZPEx &e) {
      if (e.number != ERR_NODE_FAILED) throw;
      bool declared = false;
      do {
        usleep(100000);
        if (deading_num > 0) declared = true;
      } while (deading_num > 0);
      failures = declared ? 0 : failures + 1;
      if (failures >= 50) throw;
    }
  }
}

uint64_t rfc_request_global_pesudo_clock(uint16_t node) {
  if (node == 0 || !clu_node_alive(node)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  return pclock_remote.request(node);
}

// Contract: a master-flagged node that is not one of the current masters
// (it rejoins a running cluster) takes its mirror's global clock when that
// is larger, announces the change and saves it.
void rfc_sync_global_pesudo_clock() {
  if (is_current_master()) return;
  if (mirror_nid <= 0 || !clu_node_alive(mirror_nid)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  uint64_t mine = current_global_pesudo_clock();
  uint64_t theirs = pclock_remote.sync(static_cast<uint16_t>(mirror_nid), mine);
  if (theirs <= mine) return;
  std::printf("modify global pesudo clock from %lld to %lld\r\n", (long long)mine, (long long)theirs);
  std::fflush(stdout);
  {
    MutexGuard g(&gclock_mutex);
    advance_locked(theirs);
  }
  save_global_pesudo_clock();
}

void sync_global_pesudo_clock(uint16_t node, uint64_t value) { pclock_remote.send_clock(node, value); }

void on_sync_global_pesudo_clock(const MsgPesudoClock *msg) {
  uint64_t v;
  std::memcpy(&v, &msg->clock, sizeof v);
  MutexGuard g(&gclock_mutex);
  advance_locked(v);
}

// ---- the local hand-out -------------------------------------------------------------

void init_local_pesudo_clock() {
  MutexGuard g(&clock_spin);
  waiter_ring.prev = waiter_ring.next = &waiter_ring;
  waiter_num = 0;
  pesudo_clock_wheel = 255;
  b_request = false;
  local_pesudo_clock = 0;
  expire_time = 0;
}

int pesudo_clock_waiter_num() {
  MutexGuard g(&clock_spin);
  return waiter_num;
}

// Contract: while a fetch is under way the thread waits for a value of it
// (or its error). A fast request takes the next sub-count of the last
// fetched value while fewer than 255 were handed out and at most 10 ticks
// have passed since the fetch. Otherwise this thread fetches: it takes
// sub-count 0 of the new value and hands 1 to 255 to the threads that have
// waited longest; while waiters remain, it fetches again for them. A failed
// fetch ends the fetch and hands its error to every waiter; the fetching
// thread raises it when it has no value yet, and keeps the value of an
// earlier pass otherwise.
bool alloc_pesudo_clock(uint64_t &clock, bool fast) {
  uint64_t now = local_ticks();
  Thd *thd = curr_thd();
  MutexGuard g(&clock_spin);
  if (b_request) {
    clock = wait_for_fetch(thd, g);
    return true;
  }
  if (fast && pesudo_clock_wheel <= 254 && now <= expire_time) {
    pesudo_clock_wheel++;
    clock = local_pesudo_clock | pesudo_clock_wheel;
    return true;
  }
  b_request = true;
  g.unlock();
  bool have = false;
  const ThdErrSave slot(thd);
  for (;;) {
    uint64_t gv;
    try {
      gv = request_global_pesudo_clock();
    } catch (ZPEx &) {
      MutexGuard f(&clock_spin);
      fail_waiters_locked(thd);
      if (!have) throw;
      slot.restore(thd);
      return true;
    }
    MutexGuard h(&clock_spin);
    local_pesudo_clock = gv << 8;
    expire_time = local_ticks() + 10;
    pesudo_clock_wheel = 0;
    if (!have) {
      clock = local_pesudo_clock;
      have = true;
    }
    uint32_t taken = 0;
    while (taken < PCLOCK_MAX_WAKE && waiter_ring.prev != &waiter_ring) {
      auto *w = reinterpret_cast<ClockWaiter *>(waiter_ring.prev);
      waiter_unlink(&w->link);
      taken++;
      w->value = local_pesudo_clock | taken;
      wake_locked(w);
    }
    pesudo_clock_wheel = taken;
    waiter_num -= static_cast<int>(taken);
    if (waiter_num <= 0) {
      waiter_num = 0;
      b_request = false;
      return true;
    }
  }
}

// ---- the threads ---------------------------------------------------------------------

void global_pesudo_clock_start(GClockCycle &st) {
  st.last = current_global_pesudo_clock();
  st.next_save = st.last + PCLOCK_LEASE;
  st.cycle = 0;
}

// Contract: on the active master (master flag, not handed over) an idle
// clock (unchanged since the thread last advanced it) moves on by 1 every
// fifth cycle; past next_save or every 30th cycle the clock goes to an alive
// mirror and the file is saved. Another master only saves on the same
// occasions.
void global_pesudo_clock_cycle(GClockCycle &st) {
  st.cycle++;
  uint64_t g = current_global_pesudo_clock();
  const CluNode *me = clu_node(my_node_id);
  bool active = me && (me->flags & (NODE_ROLE_M | NODE_MASTER_OUT)) == NODE_ROLE_M;
  if (active && g == st.last && st.cycle % 5 == 0) {
    {
      MutexGuard m(&gclock_mutex);
      advance_locked(global_pesudo_clock + 1);
      g = global_pesudo_clock;
    }
    st.last = g;
  }
  if (g > st.next_save || st.cycle % 30 == 0) {
    if (active && mirror_nid > 0 && clu_node_alive(mirror_nid))
      sync_global_pesudo_clock(static_cast<uint16_t>(mirror_nid), g);
    save_global_pesudo_clock();
    st.next_save = g + PCLOCK_LEASE;
  }
}

// Runs on the two masters only; an error of one cycle is traced and the
// next cycle goes on.
void global_pesudo_clock_daem() {
  if (!is_current_master()) return;
  Thd *self = curr_thd();
  GClockCycle st{};
  global_pesudo_clock_start(st);
  for (;;) {
    __atomic_store_n(&self->working, static_cast<int16_t>(0), __ATOMIC_RELAXED);
    usleep(200000);
    __atomic_store_n(&self->working, static_cast<int16_t>(1), __ATOMIC_RELAXED);
    self->loop_cnt++;
    try {
      global_pesudo_clock_cycle(st);
    } catch (ZPEx &e) {
      FreeAllRs(self);
      reg_sys_trace("PCLOCK", "global clock cycle error errno:%d", e.number);
    }
  }
}

void local_pesudo_clock_daem() {
  internal_time = 0;
  tick_base = mono_ticks();
  ticks_from_clock.store(true, std::memory_order_release);
  // internal_time follows the clock once a second for those who show it.
  for (;;) {
    usleep(1000000);
    internal_time = mono_ticks() - tick_base;
  }
}
