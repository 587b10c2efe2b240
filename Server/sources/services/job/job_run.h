// Runs of jobs: one scheduled or immediate run of a catalog job as its
// owner inside its database, a built-in job's call, and RUN_JOB.
#pragma once

#include <atomic>
#include <cstdint>

struct SessionState;

// The internal sessions the runs use (a session record without a socket):
// installed by the session layer when the server starts. Until then a
// catalog job does not run (traced).
struct JobSessionCalls {
  SessionState *(*open)();
  void (*close)(SessionState *s);
};
extern JobSessionCalls job_session_calls;

// The session's user: a built-in routine of a system package runs with the
// package owner's rights in the thread, while the rights of a job
// operation are the session user's.
int job_session_user();

// Runs in progress.
extern std::atomic<int> job_task_num;

// RUN_JOB: the job named name in db runs now, inside the calling session
// and its transaction (here, in an autonomous transaction) or as a task.
// 1106 no such job, 168 neither its owner nor user 1; here: 1103, 1107,
// 597 and the action's own error. Returns 0.
int run_job(int db, const char *name, bool here);

// Runs the action text of a job of the given type on the calling thread as
// the thread's current user (no state changes); raises the action's error.
// PLSQL_COMMAND runs only when run_command is set.
void job_run_action(int job_id, const char *type, const char *action, int param_num, const void *params,
                    int params_len, bool run_command, bool raise_missing);
