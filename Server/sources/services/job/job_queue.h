// The schedule queue: the jobs this node runs, in ascending next run time,
// the list of retired jobs a run still holds, and the scheduler thread
// (kind 10) that starts each job when it comes due.
#pragma once

#include <cstdint>

#include "services/job/job_sched_str.h"

struct Thd;

typedef void (*JobCallback)(void *arg);

// One queued job. Records and their schedule arrays come from the catalog
// memory context. The lists' links and the fields of a listed record are
// written under the queue lock; a run reads db_id, job_id, callback and arg
// and writes state (and end_t) without it: no one releases a record whose
// state is 1.
struct ZPJob {
  ZPJob *prev, *next;  // null while in no list
  int32_t db_id;       // 0 for a built-in job
  int32_t job_id;      // 0 for a built-in job
  JobSchedule schedule;
  int64_t begin_t;   // seconds
  int64_t end_t;     // seconds; 0 or less: no end
  int64_t next_run;  // seconds; JOB_NEVER when it does not come due
  JobCallback callback;
  alignas(8) uint8_t arg[64];
  int32_t state;  // 1 while a run started by the scheduler is in progress
  bool master_only;
  bool as_task;
  bool auto_drop;
  bool free_after_run;  // a one-off record of an immediate run
  bool dropped;
};

// Boot, before anything is queued: empty lists, flags cleared, the task
// kind 9 handler and the thread kind 10 loop installed.
void init_job_scheduler();

// Queues a job: the schedule parsed from text into the catalog context (a
// parse error raises and nothing is queued); begin and end in whole
// seconds (end -1 µs gives 0, no end); the next run computed from begin
// (FREQ=ONCE: begin itself, or now when that has passed). Returns the record.
ZPJob *sched_queue_add_job(int db, int job, JobCallback cb, const void *arg, int64_t begin_us, int64_t end_us,
                           const char *text, bool master_only, bool as_task, bool auto_drop);
// Inserts after every job with an equal next run; a new first job wakes the
// scheduler thread.
void insert_job_to_queue(ZPJob *j);
// Takes the job out of the queue: onto the retired list while it runs,
// else released. No such job: nothing.
void sched_queue_remove_job(int db, int job);
void sched_queue_set_job_begin_t(int db, int job, int64_t begin_us);
// A new end; when it has passed the job leaves the queue as above.
void sched_queue_set_job_end_t(int db, int job, int64_t end_us);
// Replaces the schedule (a parse error leaves an empty one, which never
// comes due, and is not passed on); the next run stays as it was.
void sched_queue_set_job_sched_str(int db, int job, const char *text);
void sched_queue_set_job_auto_drop(int db, int job, bool flag);
// Marks the queued job dropped and auto-drop; true when a run of it is in
// progress, false when not or when it is not queued.
bool set_sched_queue_job_auto_drop(int db, int job);
// Takes every job of the database out of the queue (running ones to the
// retired list). On a node that is not the database's master: nothing.
void unreg_db_jobs(int db);
void unload_jobs(int db);
// Whether the job is queued, and its next run (seconds), for the operations
// and the tests; false when it is not queued.
bool sched_queue_find(int db, int job, int64_t *next_run);
// Posts of the scheduler's semaphore not yet taken (for the tests).
int sched_wakeups();
// Counts of the two lists.
int sched_queue_len();
int sched_dead_len();

// Releases a record: its schedule arrays, then itself.
void job_release(ZPJob *j);

// One step of the scheduler at the clock's now: discards one retired job
// whose run has ended, or starts the first job when it is due. Returns the
// microseconds to wait before the next step (0: go on at once).
int64_t job_sched_step();
// The loop of thread kind 10.
void job_sched_daem(Thd *self);
// Shutdown: asks the thread to park and waits up to about 10 s for it.
void stop_job_schedule();

// Whether this node may run master-only jobs (its role bit says master).
extern bool (*job_node_is_master)();
// The deletion of a retired auto-drop job's catalog row (which: 1 retired
// at its due time, 2 taken from the retired list); installed by the job
// catalog, replaced by tests.
extern void (*job_retire_row)(int db, int job, int which);
// Catalog runs started (tasks of kind 9) or run inline: job_handler.
void job_handler(ZPJob *job);
