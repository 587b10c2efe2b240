// The schedule queue and the scheduler thread. The thread waits on its
// semaphore until the first job's due time on the microsecond clock (at
// most 10 s), so a job starts within the semaphore's wake-up latency of its
// second.
#include "services/job/job_queue.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "services/job/job_catalog.h"
#include "services/job/job_next_run.h"

namespace {

pthread_mutex_t job_op_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t job_sema;
ZPJob job_sched_queue;  // ring heads
ZPJob dead_job_queue;
std::atomic<bool> job_scheduler_running{false};
std::atomic<bool> kill_job_scheduler{false};
bool sched_inited = false;

constexpr int64_t kMaxWaitUs = 10000000;
constexpr int64_t kDeadPollUs = 1000000;

MemCtx *job_mem() { return &cata_mem.head; }

void ring_init(ZPJob *h) { h->prev = h->next = h; }
bool ring_empty(const ZPJob *h) { return h->next == h; }
void ring_unlink(ZPJob *j) {
  j->prev->next = j->next;
  j->next->prev = j->prev;
  j->prev = j->next = nullptr;
}
void ring_insert_before(ZPJob *at, ZPJob *j) {
  j->next = at;
  j->prev = at->prev;
  at->prev->next = j;
  at->prev = j;
}

// Under the lock.
ZPJob *find_locked(int db, int job) {
  for (ZPJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
    if (j->db_id == db && j->job_id == job) return j;
  return nullptr;
}

// Under the lock: out of the queue, onto the retired list while it runs.
// Returns the record to release (after the lock), or null.
ZPJob *take_out_locked(ZPJob *j) {
  ring_unlink(j);
  if (__atomic_load_n(&j->state, __ATOMIC_ACQUIRE) == 1) {
    ring_insert_before(&dead_job_queue, j);
    return nullptr;
  }
  return j;
}

int64_t first_run(const ZPJob *j) {
  if (j->schedule.freq == JOB_FREQ_ONCE) {
    const int64_t now = job_now_sec();
    return j->begin_t > now ? j->begin_t : now;
  }
  return compute_next_runtime(j->begin_t, &j->schedule);
}

bool default_is_master() { return true; }
void no_retire_row(int, int, int) {}

void job_task_entry(void *data) { job_handler(static_cast<ZPJob *>(data)); }

// Discards a job: its row deleted when it is an auto-drop catalog job,
// then the record released.
void discard(ZPJob *j, int which) {
  if (j->auto_drop && j->job_id != 0) job_retire_row(j->db_id, j->job_id, which);
  job_release(j);
}

// Waits on the semaphore for us microseconds of real time; a post ends it.
void wait_sema(int64_t us) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ns = ts.tv_nsec + (us % 1000000) * 1000;
  ts.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  while (sem_timedwait(&job_sema, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool (*job_node_is_master)() = default_is_master;
void (*job_retire_row)(int db, int job, int which) = no_retire_row;

void init_job_scheduler() {
  if (!sched_inited) {
    sem_init(&job_sema, 0, 0);
    sched_inited = true;
  }
  ring_init(&job_sched_queue);
  ring_init(&dead_job_queue);
  job_scheduler_running = false;
  kill_job_scheduler = false;
  task_handler_tab[9] = job_task_entry;
  thd_loop_tab[10] = job_sched_daem;
}

void job_release(ZPJob *j) {
  if (j == nullptr) return;
  job_sched_free(&j->schedule);
  mc_free(j);
}

// Contract: see the header; nothing is queued when the text does not parse.
ZPJob *sched_queue_add_job(int db, int job, JobCallback cb, const void *arg, int64_t begin_us, int64_t end_us,
                           const char *text, bool master_only, bool as_task, bool auto_drop) {
  ZPJob *j = static_cast<ZPJob *>(mc_alloc0(job_mem(), sizeof(ZPJob)));
  j->db_id = db;
  j->job_id = job;
  j->callback = cb;
  if (arg) std::memcpy(j->arg, arg, sizeof j->arg);
  try {
    parse_job_sched_str(job_mem(), text, &j->schedule);
  } catch (...) {
    job_release(j);
    throw;
  }
  j->begin_t = begin_us / 1000000;
  j->end_t = end_us / 1000000;
  j->next_run = first_run(j);
  j->master_only = master_only;
  j->as_task = as_task;
  j->auto_drop = auto_drop;
  insert_job_to_queue(j);
  return j;
}

void insert_job_to_queue(ZPJob *j) {
  bool first;
  {
    MutexGuard g(&job_op_lock);
    ZPJob *at = job_sched_queue.next;
    while (at != &job_sched_queue && at->next_run <= j->next_run) at = at->next;
    ring_insert_before(at, j);
    first = job_sched_queue.next == j;
  }
  if (first && sched_inited) sem_post(&job_sema);
}

void sched_queue_remove_job(int db, int job) {
  ZPJob *rel = nullptr;
  {
    MutexGuard g(&job_op_lock);
    if (ZPJob *j = find_locked(db, job)) rel = take_out_locked(j);
  }
  job_release(rel);
}

void sched_queue_set_job_begin_t(int db, int job, int64_t begin_us) {
  ZPJob *j;
  {
    MutexGuard g(&job_op_lock);
    j = find_locked(db, job);
    if (j == nullptr) return;
    ring_unlink(j);
  }
  j->begin_t = begin_us / 1000000;
  j->next_run = first_run(j);
  insert_job_to_queue(j);
}

void sched_queue_set_job_end_t(int db, int job, int64_t end_us) {
  ZPJob *rel = nullptr;
  {
    MutexGuard g(&job_op_lock);
    ZPJob *j = find_locked(db, job);
    if (j == nullptr) return;
    j->end_t = end_us / 1000000;
    if (j->end_t > 0 && job_now_sec() >= j->end_t) rel = take_out_locked(j);
  }
  job_release(rel);
}

void sched_queue_set_job_sched_str(int db, int job, const char *text) {
  MutexGuard g(&job_op_lock);
  ZPJob *j = find_locked(db, job);
  if (j == nullptr) return;
  JobSchedule old = j->schedule;
  j->schedule = JobSchedule{};
  try {
    parse_job_sched_str(job_mem(), text, &j->schedule);
  } catch (const ZPEx &) {
    job_sched_free(&j->schedule);
    j->schedule = JobSchedule{};
    Thd *t = curr_thd();
    t->err_level = t->err_no = 0;
  }
  job_sched_free(&old);
}

void sched_queue_set_job_auto_drop(int db, int job, bool flag) {
  MutexGuard g(&job_op_lock);
  if (ZPJob *j = find_locked(db, job)) j->auto_drop = flag;
}

bool set_sched_queue_job_auto_drop(int db, int job) {
  MutexGuard g(&job_op_lock);
  ZPJob *j = find_locked(db, job);
  if (j == nullptr) return false;
  j->dropped = true;
  j->auto_drop = true;
  return __atomic_load_n(&j->state, __ATOMIC_ACQUIRE) == 1;
}

void unreg_db_jobs(int db) {
  if (job_master_nid(db) != my_node_id) return;
  ZPJob *rel = nullptr;  // released records, chained through prev
  {
    MutexGuard g(&job_op_lock);
    for (ZPJob *j = job_sched_queue.next; j != &job_sched_queue;) {
      ZPJob *n = j->next;
      if (j->db_id == db && db != 0) {
        if (ZPJob *r = take_out_locked(j)) {
          r->prev = rel;
          rel = r;
        }
      }
      j = n;
    }
  }
  while (rel) {
    ZPJob *p = rel->prev;
    job_release(rel);
    rel = p;
  }
}

void unload_jobs(int db) { unreg_db_jobs(db); }

bool sched_queue_find(int db, int job, int64_t *next_run) {
  MutexGuard g(&job_op_lock);
  ZPJob *j = find_locked(db, job);
  if (j && next_run) *next_run = j->next_run;
  return j != nullptr;
}

int sched_wakeups() {
  int v = 0;
  if (sched_inited) sem_getvalue(&job_sema, &v);
  return v;
}

int sched_queue_len() {
  MutexGuard g(&job_op_lock);
  int n = 0;
  for (ZPJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next) n++;
  return n;
}

int sched_dead_len() {
  MutexGuard g(&job_op_lock);
  int n = 0;
  for (ZPJob *j = dead_job_queue.next; j != &dead_job_queue; j = j->next) n++;
  return n;
}

// Contract: one handled item per call. A due job whose run is still in
// progress is moved on without a second start; a job past its end or
// dropped retires; FREQ=ONCE runs once and retires; a master-only job on a
// node that is not master is only moved on. A retired job with a run still
// holding it waits on the retired list.
int64_t job_sched_step() {
  const int64_t now_us = job_now_us();
  const int64_t now = now_us / 1000000;
  ZPJob *j = nullptr, *dead = nullptr;
  int64_t wait = kMaxWaitUs;
  {
    MutexGuard g(&job_op_lock);
    ZPJob *first = ring_empty(&job_sched_queue) ? nullptr : job_sched_queue.next;
    if (first != nullptr && first->next_run != JOB_NEVER && first->next_run <= now) {
      ring_unlink(first);
      j = first;
    } else {
      if (first != nullptr && first->next_run != JOB_NEVER && first->next_run - now <= kMaxWaitUs / 1000000)
        wait = first->next_run * 1000000 - now_us;
      if (wait > kMaxWaitUs) wait = kMaxWaitUs;
      if (wait < 0) wait = 0;
      if (!ring_empty(&dead_job_queue)) {
        ZPJob *d = dead_job_queue.next;
        if (__atomic_load_n(&d->state, __ATOMIC_ACQUIRE) == 1) {
          if (wait > kDeadPollUs) wait = kDeadPollUs;
        } else {
          ring_unlink(d);
          dead = d;
        }
      }
    }
  }
  if (dead != nullptr) {
    discard(dead, 2);
    return 0;
  }
  if (j == nullptr) return wait;
  if (__atomic_load_n(&j->state, __ATOMIC_ACQUIRE) == 1) {
    // Its last run has not ended: no second run, the next due time instead.
    if (j->schedule.freq == JOB_FREQ_ONCE) j->next_run = JOB_NEVER;
    else j->next_run = compute_next_runtime(j->next_run, &j->schedule);
    insert_job_to_queue(j);
    return 0;
  }
  if ((j->end_t > 0 && j->end_t < j->next_run) || j->dropped) {
    discard(j, 1);
    return 0;
  }
  bool last;
  if (j->schedule.freq == JOB_FREQ_ONCE) {
    last = true;
  } else {
    j->next_run = compute_next_runtime(j->next_run, &j->schedule);
    last = j->end_t > 0 && j->end_t < j->next_run;
  }
  const bool allowed = !j->master_only || job_node_is_master();
  if (allowed) {
    __atomic_store_n(&j->state, 1, __ATOMIC_RELEASE);
    if (j->as_task) {
      // Placed before the run can end, so that the run's end finds it listed.
      if (last) {
        MutexGuard g(&job_op_lock);
        ring_insert_before(&dead_job_queue, j);
      } else {
        insert_job_to_queue(j);
      }
      add_task(9, j, 2, 0);
      return 0;
    }
    job_handler(j);
  }
  if (last) {
    if (j->as_task) {
      MutexGuard g(&job_op_lock);
      ring_insert_before(&dead_job_queue, j);
    } else {
      job_release(j);
    }
  } else {
    insert_job_to_queue(j);
  }
  return 0;
}

// Contract: waits for the system to run; then steps and waits until
// stop_job_schedule asks it to park.
void job_sched_daem(Thd *self) {
  while (sys_state != 1 && !kill_job_scheduler.load()) usleep(1000);
  job_scheduler_running = true;
  self->housekeeping = true;
  self->working = 0;
  for (;;) {
    if (kill_job_scheduler.load()) {
      job_scheduler_running = false;
      for (;;) sleep(1);
    }
    while (sys_state != 1 && !kill_job_scheduler.load()) usleep(1000);
    int64_t wait = 0;
    try {
      wait = job_sched_step();
    } catch (const ZPEx &) {
      FreeAllRs(self);
      self->err_level = self->err_no = 0;
    }
    self->working = 0;
    if (wait == 0) {
      self->own_mem.head.reset(&self->own_mem.head);
      continue;
    }
    wait_sema(wait);
  }
}

void stop_job_schedule() {
  kill_job_scheduler = true;
  if (!sched_inited) return;
  sem_post(&job_sema);
  for (int i = 0; i < 1000 && job_scheduler_running.load(); i++) {
    sem_post(&job_sema);
    usleep(10000);
  }
}
