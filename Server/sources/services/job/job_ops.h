// The operations on jobs: create, drop, enable and disable, disable all of
// a database, change an attribute, set a stored-procedure argument, and the
// next run of a stored job. Each changes the job's SYS_JOBS row and tells
// the database's master node what changes in its queue.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct ZPVar;

// In the session's database, in a transaction of its own (the session's
// work is committed first). Returns the job id. 578 bad times, 1109 bad
// argument count, 1273 in a trigger, 168 without the right, 456 a job of
// that name, 1083/1087 PLSQL_BLOCK, 1084/1085/1370/1278 STORED_PROCEDURE,
// 1086 another type, the calendar string's own error.
int create_job(const char *name, const char *type, const char *action, int param_num, int64_t begin_us,
               int64_t end_us, const char *calendar, bool enabled, bool auto_drop, const char *comments);
// 497 none, 1001 a system job, 168 neither the owner nor the DROP right.
void drop_job(int db, const char *name);
// 1106 none, 168 neither the owner nor user 1.
void set_job_enable(int db, const char *name, bool enable);
void job_disable_all(int db);
// 1106 none, 168 neither the owner nor user 1, 1108 a value of the wrong
// type, 1113 an unknown attribute, 578 bad times, 1109 bad count.
void set_job_attr(int db, const char *name, const char *attribute, int type_id, ZPVar *value);
// 1106, 168, 1102 not a procedure job, 1103 the procedure does not open,
// 753 no such parameter / 1104 position out of range, 1105 not convertible,
// 1279 a value above 127 bytes.
void set_job_param_by_name(int db, const char *job_name, const char *param_name, int type_id, ZPVar *value);
void set_job_param_by_ord(int db, const char *job_name, int position, int type_id, ZPVar *value);
// The next run (µs) of a stored job from from_us, no later than its end;
// 0 for a job without a calendar string, JOB_NEVER when it never runs
// again. 497 none; 168 for another user without the right.
int64_t get_job_next_schd_time(const char *job_name, int64_t from_us);
