// Light-weight threads: the ready and timer queues, the semaphores, the
// carrier loop and the switch between stacks (ucontext).
#include "frame/lwt.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <new>

#include "frame/memctx.h"
#include "frame/process.h"

#if defined(__SANITIZE_ADDRESS__)
#define LWT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LWT_ASAN 1
#endif
#endif
#ifdef LWT_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

pthread_key_t lwt_idle_key;  // the carrier's own context (LwtCarrier)
pthread_key_t lwt_curr_key;  // the light-weight thread the carrier runs
pthread_key_t lwt_last_key;  // the one that just gave the carrier up
pthread_once_t lwt_keys_once = PTHREAD_ONCE_INIT;

void lwt_make_keys() {
  pthread_key_create(&lwt_idle_key, nullptr);
  pthread_key_create(&lwt_curr_key, nullptr);
  pthread_key_create(&lwt_last_key, nullptr);
}

// A lock that any thread may release: the waiting lock is taken by the
// light-weight thread that blocks and released on the carrier that runs
// after it.
struct LwtSpin {
  std::atomic<bool> held{false};
};

void lwt_spin_lock(LwtSpin *s) {
  for (int spins = 0; s->held.exchange(true, std::memory_order_acquire);) {
    while (s->held.load(std::memory_order_relaxed)) {
      if (++spins < 100)
        __builtin_ia32_pause();
      else
        sched_yield();  // the holder may be switching stacks on a busy core
    }
  }
}

void lwt_spin_unlock(LwtSpin *s) { s->held.store(false, std::memory_order_release); }

// Holds the waiting lock for a section that does not switch away.
struct LwtSpinGuard {
  LwtSpin *s;
  explicit LwtSpinGuard(LwtSpin *sp) : s(sp) { lwt_spin_lock(s); }
  ~LwtSpinGuard() { lwt_spin_unlock(s); }
  LwtSpinGuard(const LwtSpinGuard &) = delete;
  LwtSpinGuard &operator=(const LwtSpinGuard &) = delete;
};

// The carrier's own context, to which a light-weight thread switches when
// nothing else is ready.
struct LwtCarrier {
  ucontext_t ctx;
  const void *stack_bottom;  // known only where the sanitizer needs it
  size_t stack_size;
};

XList lwt_ready_q = {&lwt_ready_q, &lwt_ready_q};
pthread_mutex_t lwt_ready_mu = PTHREAD_MUTEX_INITIALIZER;
sem_t lwt_ready_sem;  // posted once per entry added to the ready queue
sem_t lwt_exit_sem;   // posted by each carrier that ends
XList lwt_timer_q = {&lwt_timer_q, &lwt_timer_q};  // earliest wake-up first
LwtSpin lwt_wait_lock;  // guards every LSema and the timer queue
BinMem lwt_mem;         // records and stacks
std::atomic<bool> lwt_running{false};
std::atomic<bool> lwt_stopping{false};
int lwt_carrier_num = 0;

constexpr int LWT_MEM_TAG = 19;

Lwt *lwt_of_link(XList *l) { return reinterpret_cast<Lwt *>(l); }
Lwt *lwt_of_tlink(XList *l) {
  return reinterpret_cast<Lwt *>(reinterpret_cast<char *>(l) - offsetof(Lwt, tlink));
}
static_assert(offsetof(Lwt, link) == 0, "the queue link starts the record");

// Wrap-safe order of two sys_clock values: a at or before b.
bool lwt_clock_not_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

// Puts a waiter in the timer queue after every entry that wakes no later.
void lwt_timer_insert(Lwt *l) {
  XList *at = lwt_timer_q.prev;
  while (at != &lwt_timer_q && !lwt_clock_not_after(lwt_of_tlink(at)->wake_time, l->wake_time))
    at = at->prev;
  xlist_append(at->next, &l->tlink);  // before at's successor: after at
}

// Takes a waiter off its wait list and the timer queue and makes it ready
// with the result. The waiting lock is held.
void lwt_wake_waiter(Lwt *l, uint8_t result) {
  xlist_unlink(&l->link);
  xlist_unlink(&l->tlink);
  l->result = result;
  l->state = LWT_READY;
  add_ready_queue(l);
}

void lwt_carrier_signals(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGPIPE);
  sigaddset(set, SIGALRM);
}

// Sanitizer notes on a switch of stacks: before it (save null for a stack
// that is never resumed) and after it.
void lwt_fiber_start(void **save, const void *bottom, size_t size) {
#ifdef LWT_ASAN
  __sanitizer_start_switch_fiber(save, bottom, size);
#else
  (void)save, (void)bottom, (void)size;
#endif
}
void lwt_fiber_finish(void *save) {
#ifdef LWT_ASAN
  __sanitizer_finish_switch_fiber(save, nullptr, nullptr);
#else
  (void)save;
#endif
}

// After every switch: the light-weight thread that gave up this carrier is
// let go. A waiting one was queued under the waiting lock, which is released
// now that its context is saved; an ended one is freed now that its stack is
// no longer in use.
void lwt_hand_over() {
  Lwt *last = static_cast<Lwt *>(pthread_getspecific(lwt_last_key));
  if (last == nullptr) return;
  pthread_setspecific(lwt_last_key, nullptr);
  if (last->state == LWT_WAITING)
    lwt_spin_unlock(&lwt_wait_lock);
  else if (last->state == LWT_ENDED)
    mc_free(last);
}

// Gives the carrier up: the next ready light-weight thread runs, or the
// carrier's own loop when none is. The caller has set self's state and
// recorded it as the last one; a waiting self holds the waiting lock. Returns
// when self is resumed (never when it has ended).
void lwt_switch_away(Lwt *self) {
  Lwt *next = get_ready_lwt();
  pthread_setspecific(lwt_curr_key, next);
  auto *car = static_cast<LwtCarrier *>(pthread_getspecific(lwt_idle_key));
  ucontext_t *to = next ? &next->ctx : &car->ctx;
  const void *bottom = next ? static_cast<const void *>(next->stack) : car->stack_bottom;
  size_t size = next ? next->stack_size : car->stack_size;
  if (self->state == LWT_ENDED) {
    lwt_fiber_start(nullptr, bottom, size);
    setcontext(to);
  }
  void *save = nullptr;
  lwt_fiber_start(&save, bottom, size);
  swapcontext(&self->ctx, to);
  lwt_fiber_finish(save);
  lwt_hand_over();
}

// The first code a light-weight thread runs. An exception has no caller to
// go to across the switch, so it ends the light-weight thread.
void lwt_entry() {
  lwt_fiber_finish(nullptr);
  lwt_hand_over();
  Lwt *self = curr_lwt();
  try {
    self->fn(self->arg);
  } catch (...) {
  }
  end_lwt();
}

// Blocks the current light-weight thread on the semaphore (null: none) and,
// when timed, in the timer queue; see dec_lsema.
int lwt_block(LSema *sema, bool timed, uint32_t ms) {
  lwt_spin_lock(&lwt_wait_lock);
  if (sema != nullptr && sema->count > 0) {
    sema->count--;
    lwt_spin_unlock(&lwt_wait_lock);
    return 0;
  }
  Lwt *self = curr_lwt();
  if (self == nullptr) {
    lwt_spin_unlock(&lwt_wait_lock);
    return -1;
  }
  if (sema != nullptr) xlist_append(&sema->waiters, &self->link);
  if (timed) {
    self->wake_time = static_cast<uint32_t>(sys_clock) + ms;
    lwt_timer_insert(self);
  }
  self->result = 0;
  self->state = LWT_WAITING;
  pthread_setspecific(lwt_last_key, self);
  lwt_switch_away(self);
  return self->result;
}

}  // namespace

void init_lwt_keys() { pthread_once(&lwt_keys_once, lwt_make_keys); }

Lwt *curr_lwt() {
  init_lwt_keys();
  return static_cast<Lwt *>(pthread_getspecific(lwt_curr_key));
}

void add_ready_queue(Lwt *lwt) {
  pthread_mutex_lock(&lwt_ready_mu);
  xlist_append(&lwt_ready_q, &lwt->link);
  pthread_mutex_unlock(&lwt_ready_mu);
  sem_post(&lwt_ready_sem);
}

Lwt *get_ready_lwt() {
  pthread_mutex_lock(&lwt_ready_mu);
  Lwt *l = nullptr;
  if (!xlist_empty(&lwt_ready_q)) {
    l = lwt_of_link(lwt_ready_q.next);
    xlist_unlink(&l->link);
  }
  pthread_mutex_unlock(&lwt_ready_mu);
  return l;
}

void init_lsema(LSema *sema, int32_t value) {
  sema->count = value;
  xlist_init(&sema->waiters);
}

void inc_lsema(LSema *sema) {
  LwtSpinGuard g(&lwt_wait_lock);
  if (xlist_empty(&sema->waiters)) {
    if (sema->count < INT32_MAX) sema->count++;
    return;
  }
  lwt_wake_waiter(lwt_of_link(sema->waiters.next), 0);
}

int dec_lsema(LSema *sema) { return lwt_block(sema, false, 0); }
int dec_lsema(LSema *sema, uint32_t milliseconds) { return lwt_block(sema, true, milliseconds); }
int lwt_sleep(uint32_t milliseconds) { return lwt_block(nullptr, true, milliseconds); }

void wakeup_expire_lwts() {
  LwtSpinGuard g(&lwt_wait_lock);
  uint32_t now = static_cast<uint32_t>(sys_clock);
  while (!xlist_empty(&lwt_timer_q)) {
    Lwt *l = lwt_of_tlink(lwt_timer_q.next);
    if (!lwt_clock_not_after(l->wake_time, now)) break;
    lwt_wake_waiter(l, 1);
  }
}

void end_lwt() {
  Lwt *self = curr_lwt();
  if (self == nullptr) return;
  self->state = LWT_ENDED;
  pthread_setspecific(lwt_last_key, self);
  lwt_switch_away(self);
}

// The carrier loop: runs ready light-weight threads one after another and
// waits on the ready semaphore while there are none; the hand-over step
// follows every return to the loop. Ends once the system is stopping and
// nothing is ready.
void *xpu_process(void *) {
  pthread_detach(pthread_self());
  sigset_t set;
  lwt_carrier_signals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  init_lwt_keys();
  LwtCarrier car{};
#ifdef LWT_ASAN
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *addr = nullptr;
    pthread_attr_getstack(&attr, &addr, &car.stack_size);
    car.stack_bottom = addr;
    pthread_attr_destroy(&attr);
  }
#endif
  pthread_setspecific(lwt_idle_key, &car);
  pthread_setspecific(lwt_curr_key, nullptr);
  pthread_setspecific(lwt_last_key, nullptr);
  for (;;) {
    Lwt *l = get_ready_lwt();
    if (l == nullptr) {
      if (lwt_stopping.load(std::memory_order_acquire)) break;
      if (sem_wait(&lwt_ready_sem) != 0 && errno == EINTR) sem_wait(&lwt_ready_sem);
      continue;
    }
    pthread_setspecific(lwt_curr_key, l);
    pthread_setspecific(lwt_last_key, nullptr);
    void *save = nullptr;
    lwt_fiber_start(&save, l->stack, l->stack_size);
    swapcontext(&car.ctx, &l->ctx);
    lwt_fiber_finish(save);
    lwt_hand_over();
  }
  pthread_setspecific(lwt_idle_key, nullptr);
  pthread_setspecific(lwt_curr_key, nullptr);
  sem_post(&lwt_exit_sem);
  return nullptr;
}

int init_lwt_system(int count) {
  stop_lwt_system();
  init_lwt_keys();
  xlist_init(&lwt_ready_q);
  xlist_init(&lwt_timer_q);
  lwt_spin_unlock(&lwt_wait_lock);
  sem_init(&lwt_ready_sem, 0, 0);
  sem_init(&lwt_exit_sem, 0, 0);
  init_bin_mem(&lwt_mem, 16u << 10, true, nullptr, LWT_MEM_TAG);
  lwt_stopping.store(false);
  lwt_carrier_num = 0;
  for (int i = 0; i < count; i++) {
    pthread_t t;
    if (pthread_create(&t, nullptr, xpu_process, nullptr) == 0) lwt_carrier_num++;
  }
  lwt_running.store(true);
  return lwt_carrier_num;
}

void stop_lwt_system() {
  if (!lwt_running.exchange(false)) return;
  lwt_stopping.store(true, std::memory_order_release);
  for (int i = 0; i < lwt_carrier_num; i++) sem_post(&lwt_ready_sem);
  for (int i = 0; i < lwt_carrier_num; i++)
    while (sem_wait(&lwt_exit_sem) != 0 && errno == EINTR) {
    }
  lwt_carrier_num = 0;
  xlist_init(&lwt_ready_q);
  xlist_init(&lwt_timer_q);
  clr_bin_mem_context(&lwt_mem.head);
}

Lwt *create_lwt(void (*fn)(void *), void *arg, size_t stack_size) {
  if (!lwt_running.load()) return nullptr;
  if (stack_size < LWT_STACK_MIN) stack_size = LWT_STACK_MIN;
  stack_size = (stack_size + 15) & ~static_cast<size_t>(15);
  constexpr size_t head = (sizeof(Lwt) + 15) & ~static_cast<size_t>(15);
  char *blk = static_cast<char *>(mc_alloc(&lwt_mem.head, head + stack_size + 16));
  Lwt *l = new (blk) Lwt{};
  l->stack = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(blk) + head + 15) &
                                      ~static_cast<uintptr_t>(15));
  l->stack_size = stack_size;
  l->link.prev = l->link.next = nullptr;
  l->tlink.prev = l->tlink.next = nullptr;
  l->fn = fn;
  l->arg = arg;
  l->state = LWT_READY;
  getcontext(&l->ctx);
  l->ctx.uc_stack.ss_sp = l->stack;
  l->ctx.uc_stack.ss_size = stack_size;
  l->ctx.uc_link = nullptr;
  lwt_carrier_signals(&l->ctx.uc_sigmask);
  makecontext(&l->ctx, lwt_entry, 0);
  add_ready_queue(l);
  return l;
}

int64_t lwt_mem_bytes() {
  if (!lwt_running.load()) return 0;
  pthread_mutex_lock(&lwt_mem.mutex);
  int64_t n = lwt_mem.bytes_held;
  pthread_mutex_unlock(&lwt_mem.mutex);
  return n;
}
