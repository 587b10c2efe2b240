// The task pool: schedule groups of idle workers, the global queue, the
// pending list, the worker loop and the growth of the pool.
#include "frame/guard.h"
#include "frame/taskpool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"

pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t task_sema;
int g_task_sched_grp = 1;
int task_inner_grp = 1;
int task_thds_num = 0;
int creating_num = 0;
int sche_seed = 0;
int expand_cnt = 0;
int task_base_thds = 0;
int task_idle_return_ms = 60000;
std::atomic<int64_t> task_queue_len{0};
int64_t task_peek_num = 0;
TaskBlk *task_queue_head = nullptr, *task_queue_tail = nullptr;
TaskBlk *task_pending_head = nullptr, *task_pending_tail = nullptr;
SchedSlot *sched_groups[TASK_SCHED_GRPS];
BinMem *task_mem = nullptr;
TaskHandler task_handler_tab[TASK_KIND_NUM];
std::atomic<int> task_running[TASK_KIND_NUM];
// Grouped workers whose slot is marked idle (changed with the flag, under
// the group's lock).
static std::atomic<int> idle_workers{0};

static pthread_mutex_t sche_spin[TASK_SCHED_GRPS];
static TaskBlk *task_ctls = nullptr;  // free task blocks
static bool pool_ready = false;
static BinMem task_mem_rec;
// Seats left by workers that returned, reused before new ones (task_spin).
static std::vector<int> free_seats;
// Groups that workers being made for a blocked worker are meant for, taken
// by the next workers that start (task_spin).
static std::vector<int> seat_wants;
// Workers of each group waiting on a peer (task_worker_blocks until
// task_worker_unblocks).
static std::atomic<int> blocked_in_grp[TASK_SCHED_GRPS];
static bool make_group_worker(int grp, bool once);

// Whether every worker registered in the group waits on a peer.
static bool all_blocked(int grp) {
  int blocked = blocked_in_grp[grp].load();
  if (blocked <= 0) return false;
  MutexGuard lk(&sche_spin[grp]);
  return blocked >= sched_groups[grp][0].count;
}
// Signalled when the running count of a kind drops to zero.
static std::mutex running_mutex;
static std::condition_variable running_cv;

namespace {

TaskBlk *take_blk() {
  TaskBlk *b = task_ctls;
  if (b) {
    task_ctls = b->next;
    return b;
  }
  return static_cast<TaskBlk *>(mc_alloc(&task_mem->head, sizeof(TaskBlk)));
}

void give_blk(TaskBlk *b) {
  b->next = task_ctls;
  task_ctls = b;
}

// Claims an idle worker of the group and hands it the task; false when the
// group has none.
bool hand_off(int grp, TaskType kind, void *data) {
  SchedSlot *slots = sched_groups[grp];
  Thd *got = nullptr;
  pthread_mutex_lock(&sche_spin[grp]);
  for (int i = 0; i < TASK_GRP_SLOTS; i++) {
    if (slots[i].idle && slots[i].thd) {
      slots[i].idle = 0;
      idle_workers.fetch_sub(1, std::memory_order_relaxed);
      got = slots[i].thd;
      break;
    }
  }
  pthread_mutex_unlock(&sche_spin[grp]);
  if (!got) return false;
  got->task_kind = kind;
  got->task_data = data;
  got->working = 1;
  sem_post(&got->sem);
  return true;
}

int group_of(int mode, unsigned key) {
  int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
  if (groups > TASK_SCHED_GRPS) groups = TASK_SCHED_GRPS;
  if (mode < 2) return (int)(key % (unsigned)groups);
  int inner = task_inner_grp > 0 ? task_inner_grp : 1;
  int g = (int)(key % (unsigned)inner) + tcp_thd_num;
  return g < groups ? g : groups - 1;
}

void sem_wait_retry(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void run_relay(void *data) {
  // Copied before the first wait: once the last post wakes the caller it
  // may free the record.
  const SemRelay r = *static_cast<const SemRelay *>(data);
  for (int i = 0; i < r.n; i++) {
    sem_wait_retry(r.wait_on);
    sem_post(r.post_to);
  }
  if (r.done != nullptr) r.done(r.owner);
}

}  // namespace

void init_task_pool() {
  if (pool_ready) return;
  int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
  if (groups > TASK_SCHED_GRPS) groups = TASK_SCHED_GRPS;
  g_task_sched_grp = groups;
  task_inner_grp = groups - tcp_thd_num;
  if (task_inner_grp < 1) task_inner_grp = 1;
  sem_init(&task_sema, 0, 0);
  pthread_mutex_init(&task_spin, nullptr);
  for (int i = 0; i < TASK_SCHED_GRPS; i++) {
    pthread_mutex_init(&sche_spin[i], nullptr);
    sched_groups[i] = static_cast<SchedSlot *>(mc_alloc0(&g_mem.head, sizeof(SchedSlot) * TASK_GRP_SLOTS));
  }
  init_bin_mem(&task_mem_rec, 2 * 1024 * 1024, true, nullptr, 16);
  task_mem = &task_mem_rec;
  for (int i = 0; i < 1024; i++)
    give_blk(static_cast<TaskBlk *>(mc_alloc(&task_mem->head, sizeof(TaskBlk))));
  task_handler_tab[22] = run_relay;
  thd_loop_tab[9] = task_handle_daem;
  thd_loop_tab[30] = task_handle_check_daem;
  pool_ready = true;
  pthread_mutex_lock(&task_spin);
  creating_num += task_thd_num;
  // The count is known before the workers start: each reads it once, at its
  // start, to tell whether it is one of the base workers that never leave.
  task_base_thds = task_thd_num;
  pthread_mutex_unlock(&task_spin);
  int made = make_task_thds(task_thd_num);
  pthread_mutex_lock(&task_spin);
  creating_num -= task_thd_num - made;
  task_thds_num += made;
  task_base_thds = made;
  pthread_mutex_unlock(&task_spin);
}

int task_take_seat() {
  MutexGuard lk(&task_spin);
  creating_num--;
  if (!seat_wants.empty()) {
    // A seat of the wanted group: a free one, else the next unused one of
    // that group; the unused seats passed over become free seats.
    int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
    int grp = seat_wants.front();
    seat_wants.erase(seat_wants.begin());
    for (size_t i = 0; i < free_seats.size(); i++) {
      int s = free_seats[i];
      if (s % groups == grp && s / groups < TASK_GRP_SLOTS) {
        free_seats.erase(free_seats.begin() + (long)i);
        return s;
      }
    }
    while (sche_seed % groups != grp) free_seats.push_back(sche_seed++);
    return sche_seed++;
  }
  if (!free_seats.empty()) {
    int n = free_seats.back();
    free_seats.pop_back();
    return n;
  }
  return sche_seed++;
}

void add_task(TaskType kind, void *data, int mode, unsigned key) {
  int grp = group_of(mode, key);
  if (hand_off(grp, kind, data)) return;
  {
    MutexGuard lk(&task_spin);
    TaskBlk *b = take_blk();
    b->kind = kind;
    b->data = data;
    b->next = nullptr;
    if (mode < 2) {
      if (task_queue_tail)
        task_queue_tail->next = b;
      else
        task_queue_head = b;
      task_queue_tail = b;
    } else {
      b->next = task_queue_head;
      task_queue_head = b;
      if (!task_queue_tail) task_queue_tail = b;
    }
    task_queue_len.fetch_add(1);
  }
  // A worker of the group may have gone idle after the scan above, having
  // found the queue still empty: wake one so that it looks at the queue.
  // A worker that marks itself idle after this point sees the queued task
  // when it re-checks the queue. With none idle and every worker of the
  // group waiting on a peer, the task would wait for the growth check or
  // for a peer: a worker is made for it.
  if (!hand_off(grp, 0, nullptr) && pool_ready && all_blocked(grp)) make_group_worker(grp, true);
}

void task_run_next(TaskType kind, void *data) {
  Thd *self = curr_thd();
  self->task_kind = kind;
  self->task_data = data;
}

bool task_spare_worker() {
  return task_queue_len.load(std::memory_order_relaxed) == 0 && idle_workers.load(std::memory_order_relaxed) > 0;
}

void pending_task(TaskType kind, void *data) {
  MutexGuard lk(&task_spin);
  TaskBlk *b = take_blk();
  b->kind = kind;
  b->data = data;
  b->next = nullptr;
  if (task_pending_tail)
    task_pending_tail->next = b;
  else
    task_pending_head = b;
  task_pending_tail = b;
}

void add_pending() {
  pthread_mutex_lock(&task_spin);
  int n = 0;
  for (TaskBlk *b = task_pending_head; b; b = b->next) n++;
  if (task_pending_head) {
    if (task_queue_tail)
      task_queue_tail->next = task_pending_head;
    else
      task_queue_head = task_pending_head;
    task_queue_tail = task_pending_tail;
    task_pending_head = task_pending_tail = nullptr;
  }
  task_queue_len.fetch_add(n);
  pthread_mutex_unlock(&task_spin);
  // Idle workers do not poll the queue: wake one per released task.
  int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
  for (int i = 0; i < n; i++) hand_off(i % groups, 0, nullptr);
}

void check_task_handle_thds() {
  if (task_queue_len.load() > 0) {
    expand_cnt++;
  } else if (expand_cnt > 0) {
    expand_cnt--;
  }
  pthread_mutex_lock(&task_spin);
  bool grow = expand_cnt >= 5 && creating_num == 0;
  int want = 2 * g_task_sched_grp;
  if (grow) creating_num = want;
  pthread_mutex_unlock(&task_spin);
  if (!grow) return;
  int made = make_task_thds(want);
  pthread_mutex_lock(&task_spin);
  task_thds_num += made;
  creating_num -= want - made;
  pthread_mutex_unlock(&task_spin);
  expand_cnt = 0;
  std::printf(get_xmsg("task queue depth %d,expand thd \r\n", false), (int)task_queue_len.load());
  std::fflush(stdout);
}

// Makes one extra worker for the group; when `once`, not while another
// made for the group has yet to start. True when a worker was made.
static bool make_group_worker(int grp, bool once) {
  {
    MutexGuard lk(&task_spin);
    if (once && std::find(seat_wants.begin(), seat_wants.end(), grp) != seat_wants.end()) return false;
    creating_num++;
    seat_wants.push_back(grp);
  }
  int made = make_task_thds(1);
  MutexGuard lk(&task_spin);
  task_thds_num += made;
  if (!made) {
    creating_num--;
    for (size_t i = seat_wants.size(); i-- > 0;) {
      if (seat_wants[i] == grp) {
        seat_wants.erase(seat_wants.begin() + (long)i);
        break;
      }
    }
  }
  return made > 0;
}

bool task_worker_blocks(int mode, unsigned key) {
  int grp = group_of(mode, key);
  blocked_in_grp[grp].fetch_add(1);
  if (!pool_ready) return false;
  {
    MutexGuard lk(&sche_spin[grp]);
    SchedSlot *slots = sched_groups[grp];
    for (int i = 0; i < TASK_GRP_SLOTS; i++)
      if (slots[i].idle && slots[i].thd) return false;
  }
  return make_group_worker(grp, false);
}

void task_worker_unblocks(int mode, unsigned key) { blocked_in_grp[group_of(mode, key)].fetch_sub(1); }

// Returns once the queue was seen empty in three rounds, the rounds one
// millisecond apart so that a task being queued meanwhile is seen. While the
// queue holds tasks the wait wakes when a kind's last running task ends (the
// workers announce that) and at least every 5 ms. Running tasks are not
// waited for (wait_running_tasks does that).
void wait_tasks_done() {
  for (int round = 0; round < 3; round++) {
    if (round) usleep(1000);
    while (task_queue_head) {
      std::unique_lock<std::mutex> g(running_mutex);
      running_cv.wait_for(g, std::chrono::milliseconds(5), [] { return task_queue_head == nullptr; });
    }
  }
}

bool wait_running_tasks(int kind, int max_ms) {
  auto none = [kind] {
    if (kind > 0 && kind < TASK_KIND_NUM) return task_running[kind].load() == 0;
    for (auto &r : task_running)
      if (r.load() != 0) return false;
    return true;
  };
  std::unique_lock<std::mutex> g(running_mutex);
  return running_cv.wait_for(g, std::chrono::milliseconds(max_ms), none);
}

// ---- the worker ---------------------------------------------------------------
namespace {

void run_task(Thd *self, int kind, void *data) {
  self->curr_mem = &self->own_mem.head;
  self->working = 1;
  self->loop_cnt++;
  self->err_level = self->err_no = self->err_code = 0;
  self->err_msg[0] = 0;
  self->parse_pos = 0;
  self->parse_errs = self->parse_errs_tail = nullptr;
  self->plan_in_build = nullptr;
  self->pl_units_loading = nullptr;
  self->stmt_text = nullptr;
  self->prepared = nullptr;
  TaskHandler h = kind > 0 && kind < TASK_KIND_NUM ? task_handler_tab[kind] : nullptr;
  if (h) {
    task_running[kind].fetch_add(1);
    try {
      h(data);
    } catch (ZPEx &) {
      // Handlers deal with their own errors; one that escapes ends the task.
      FreeAllRs(self);
    }
    if (task_running[kind].fetch_sub(1) == 1) {
      // The mutex orders this wake-up after a waiter's check of the counts.
      std::lock_guard<std::mutex> g(running_mutex);
      running_cv.notify_all();
    }
  }
  if ((self->loop_cnt & 1) == 0 || self->own_mem.bytes_held > 8388608)
    self->own_mem.head.reset(&self->own_mem.head);
}

// Registers the worker in its schedule group; false for a worker outside the
// groups.
bool join_group(Thd *self) {
  int grp = self->sched_grp, pos = self->sched_pos;
  if (pos >= TASK_GRP_SLOTS || grp < 0 || grp >= TASK_SCHED_GRPS) return false;
  pthread_mutex_lock(&sche_spin[grp]);
  sched_groups[grp][pos].grp = (uint8_t)grp;
  sched_groups[grp][pos].thd = self;
  sched_groups[grp][0].count++;
  pthread_mutex_unlock(&sche_spin[grp]);
  return true;
}

bool pop_queued(int *kind, void **data) {
  pthread_mutex_lock(&task_spin);
  TaskBlk *b = task_queue_head;
  if (!b) {
    pthread_mutex_unlock(&task_spin);
    return false;
  }
  task_queue_head = b->next;
  if (!task_queue_head) task_queue_tail = nullptr;
  task_peek_num++;
  *kind = b->kind;
  *data = b->data;
  give_blk(b);
  task_queue_len.fetch_sub(1);
  pthread_mutex_unlock(&task_spin);
  return true;
}

}  // namespace

namespace {

// Absolute CLOCK_REALTIME time ms milliseconds from now.
struct timespec deadline_in(int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Waits on the semaphore until the deadline; false on time-out.
bool sem_wait_until(sem_t *s, const struct timespec &ts) {
  for (;;) {
    if (sem_timedwait(s, &ts) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// An extra worker leaves the pool: its seat goes back for the next worker
// that growth makes.
void leave_pool(Thd *self) {
  MutexGuard lk(&task_spin);
  task_thds_num--;
  free_seats.push_back(self->task_seat);
}

}  // namespace

// The worker loop. Workers made at start run until the process ends; a
// worker made by growth leaves once it has waited task_idle_return_ms
// without a task, so a burst does not keep its threads for ever. A grouped
// worker leaves only while its slot is still idle (unclaimed) under the
// group's lock; a claimed worker takes the task it was handed.
void task_handle_daem(Thd *self) {
  bool grouped = join_group(self);
  bool extra = self->task_seat >= task_base_thds;
  SchedSlot *slot = grouped ? &sched_groups[self->sched_grp][self->sched_pos] : nullptr;
  pthread_mutex_t *mtx = grouped ? &sche_spin[self->sched_grp] : nullptr;
  int idle_ms = 0;
  for (;;) {
    self->working = 0;
    int kind;
    void *data;
    if (self->task_kind) {
      // The task the last one left to this worker (task_run_next).
      kind = self->task_kind;
      data = self->task_data;
      self->task_kind = 0;
      self->task_data = nullptr;
      idle_ms = 0;
      run_task(self, kind, data);
      continue;
    }
    if (task_queue_len.load() > 0 && pop_queued(&kind, &data)) {
      idle_ms = 0;
      if (kind) run_task(self, kind, data);
      continue;
    }
    if (grouped) {
      pthread_mutex_lock(mtx);
      slot->idle = 1;
      idle_workers.fetch_add(1, std::memory_order_relaxed);
      pthread_mutex_unlock(mtx);
      // A task queued while the flag was being set: take back the flag
      // unless a producer has already claimed this worker.
      if (task_queue_len.load() > 0) {
        pthread_mutex_lock(mtx);
        bool still_idle = slot->idle;
        if (still_idle) idle_workers.fetch_sub(1, std::memory_order_relaxed);
        slot->idle = 0;
        pthread_mutex_unlock(mtx);
        if (still_idle) continue;
      }
      if (extra && !sem_wait_until(&self->sem, deadline_in(task_idle_return_ms))) {
        bool leave;
        {
          MutexGuard lk(mtx);
          leave = slot->idle != 0;
          if (leave) {
            slot->idle = 0;
            idle_workers.fetch_sub(1, std::memory_order_relaxed);
            slot->thd = nullptr;
            sched_groups[self->sched_grp][0].count--;
          }
        }
        if (leave) {
          leave_pool(self);
          return;
        }
        // Claimed between the time-out and the lock: the post is on its way.
        sem_wait_retry(&self->sem);
      } else if (!extra) {
        sem_wait_retry(&self->sem);
      }
      kind = self->task_kind;
      data = self->task_data;
      self->task_kind = 0;
      self->task_data = nullptr;
      if (kind) run_task(self, kind, data);
    } else {
      // Outside the groups nobody hands this worker a task: it looks at the
      // queue every 20 ms.
      if (sem_wait_until(&self->sem, deadline_in(20))) {
        idle_ms = 0;
      } else if ((idle_ms += 20) >= task_idle_return_ms) {
        leave_pool(self);
        return;
      }
    }
  }
}

void task_handle_check_daem(Thd *self) {
  for (;;) {
    sleep(1);
    check_task_handle_thds();
    self->loop_cnt++;
  }
}
