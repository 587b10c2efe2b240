// The job catalog (SYS_JOBS) as the scheduler uses it: the packed form of
// a stored-procedure job's arguments (JOB_PARAM), the small row operations
// of a run and a retirement, the loading of the queue at boot, and the
// remote calls (RFC 118 to 124) that keep a database's master node's queue
// current.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct List;
struct Table;
struct ZPVar;

// One stored-procedure argument: its type id (0: no value given; -1: the
// parameter's default applies) and its value.
struct JobParam {
  int32_t type_id;
  ZPVar value;
};
constexpr int JOB_PARAM_MAX = 100;
constexpr int JOB_PARAM_VAL_MAX = 127;

// The latest time, given to a job without an end: 9999-12-31 23:59:59.999999.
constexpr int64_t JOB_END_OF_TIME = 253402300799999999LL;

// Packs the entries 0 .. count-1 that have a value into out as a binary
// value: n, then per entry position, type id, length byte (0 NULL, 1-127
// the length, 0x80 an empty non-null value) and the bytes. A value above
// 127 bytes raises 1279.
void pack_job_params(int count, const JobParam *params, ZPVar *out);
// Fills params by position; false for a null or short string. Values
// longer than 8 bytes get buffers from the current context.
bool unpack_job_params0(JobParam *params, const void *bytes, int len);
// The arguments of a procedure (proc_params: ProcParam*): each stored value
// converted to its parameter's type; a parameter without one takes its
// default (type id -1) or, having none, makes the result -1. Returns the
// number of parameters.
int unpack_job_params(JobParam *params, List *proc_params, const void *bytes, int len);

// SYS_JOBS.
Table *job_table();
// In the caller's transaction: STATE "IDLE" and LAST_RUN_T; no row: nothing.
void cata_set_job_idle(int db, int job, int64_t last_run_us);
// In the caller's transaction: deletes the row; no row: nothing.
void cata_del_job(int db, int job);

// The master node of a database (first node of its master group).
int job_master_nid(int db);
// Queues the enabled jobs of every database this node is master of (of
// database db only when db > 0: a restored database's jobs). Returns the
// number queued.
int load_jobs(int db = 0);
// Queues a created or enabled job from its row (RFC 118's work).
void on_job_created(int db, int job);
// Marks a dropped job in the queue; notice 1391 when it runs.
void on_job_dropped(int db, int job);

// The master's queue changes: here when this node is the database's master,
// else through the remote call (1125 when that node is absent).
void tell_add_job(int db, int job);
// The same with the row's values at hand (the caller's uncommitted row):
// queued from them here, RFC 118 (which reads the row) elsewhere.
void tell_add_job(int db, int job, int64_t begin_us, int64_t end_us, const char *calendar, bool auto_drop);
void tell_drop_job(int db, int job);
void tell_remove_job(int db, int job);
void tell_set_begin_t(int db, int job, int64_t begin_us);
void tell_set_end_t(int db, int job, int64_t end_us);
void tell_set_sched_str(int db, int job, const char *text);
void tell_set_auto_drop(int db, int job, bool flag);

// Registers the RFC handlers and installs the retirement of auto-drop rows.
void init_job_catalog();
