// The task pool: every piece of work that is not a server thread's own loop
// runs as a task on a pool of worker threads (thread kind 9).
//
// add_task hands a task straight to an idle worker of its schedule group, or
// queues it on one global queue (mode 1 at the tail, mode 2 and above at the
// head). Workers take queued tasks whenever they finish one. The checking
// thread grows the pool when the queue stays non-empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

struct Thd;
struct BinMem;

typedef int TaskType;

// A queued task.
struct TaskBlk {
  int32_t kind;
  TaskBlk *next;
  void *data;
};

// One slot of a schedule group.
struct SchedSlot {
  uint8_t idle;       // 1: the worker waits on its semaphore
  uint8_t grp;
  uint16_t count;     // workers registered in the group (first slot only)
  Thd *thd;
};

enum { TASK_SCHED_GRPS = 64, TASK_GRP_SLOTS = 256, TASK_KIND_NUM = 25 };

extern pthread_mutex_t task_spin;
extern sem_t task_sema;
extern int g_task_sched_grp;  // schedule groups in use
extern int task_inner_grp;    // groups for internal tasks
extern int task_thds_num;     // workers made
extern int creating_num;      // workers made but not yet started
extern int sche_seed;         // start order of task workers
extern int task_base_thds;    // workers made at start; they never leave
// How long a worker made by growth waits idle before it leaves the pool.
extern int task_idle_return_ms;
extern int expand_cnt;        // growth counter of the checking thread
extern std::atomic<int64_t> task_queue_len;
extern int64_t task_peek_num;
extern TaskBlk *task_queue_head, *task_queue_tail;
extern TaskBlk *task_pending_head, *task_pending_tail;
extern SchedSlot *sched_groups[TASK_SCHED_GRPS];
extern BinMem *task_mem;

// The handler of a task kind; a kind without a handler is taken and dropped.
typedef void (*TaskHandler)(void *data);
extern TaskHandler task_handler_tab[TASK_KIND_NUM];
// Tasks running now, by kind.
extern std::atomic<int> task_running[TASK_KIND_NUM];

void init_task_pool();
void add_task(TaskType kind, void *data, int mode, unsigned key);
void pending_task(TaskType kind, void *data);
// Called by a running task of a worker: the worker runs (kind, data) as
// soon as this task returns, before it looks at the queue or waits. A task
// that goes on with work it found itself (a session's next request) uses it
// instead of a hand-off to another worker.
void task_run_next(TaskType kind, void *data);
// Whether a worker may wait a moment for work of its own: no task is queued
// and another worker waits idle for the next hand-off.
bool task_spare_worker();
void add_pending();
void check_task_handle_thds();
// The start-order number (seat) of a new worker: a seat a returned worker
// left, else the next unused one. Takes task_spin itself.
int task_take_seat();
// The calling worker is about to wait on a peer outside the server (a client
// that does not take its reply) for a time the server does not decide: it no
// longer counts as available. When the schedule group that tasks of (mode,
// key) go to has no idle worker, one more worker is made for that group at
// once, so that the group's other tasks neither queue behind the wait nor
// wait for the growth check. The worker made is an extra one and leaves
// after task_idle_return_ms idle. Returns true when a worker was made.
// While every worker of the group waits so (until the matching
// task_worker_unblocks), a task of that group that finds no idle worker
// also has one made for it at once (one at a time), since none of them
// comes back to the queue soon.
bool task_worker_blocks(int mode, unsigned key);
// The wait announced by task_worker_blocks(mode, key) ended; every call of
// task_worker_blocks is paired with one of these.
void task_worker_unblocks(int mode, unsigned key);
// Waits for the queue to drain.
void wait_tasks_done();
// Waits, for at most max_ms milliseconds, until no worker runs a task of the
// given kind (0: of any kind). Returns true when none is running.
bool wait_running_tasks(int kind, int max_ms);
// The worker loop.
void task_handle_daem(Thd *self);
// The task-checking thread's loop (kind 30).
void task_handle_check_daem(Thd *self);

// Kind 22: a count n and two semaphores; n times wait on the first and post
// the second. The caller may free the semaphores and this record as soon as
// its last wait returns, so the relay reads the record only before its first
// wait; when `done` is set the relay calls done(owner) after its last post,
// and touches nothing after that call.
struct SemRelay {
  int n;
  sem_t *wait_on;
  sem_t *post_to;
  void (*done)(void *owner) = nullptr;
  void *owner = nullptr;
};
