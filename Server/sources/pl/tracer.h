// The PL tracer and debugger: one client session (the debugging session)
// controls the PL runs of another (the traced session). The debugging
// session issues TRACE statements (dml_do_trace); the traced session's
// interpreter calls tracer_ctl before each instruction while a tracer is
// bound to it. The two threads meet only in the shared Tracer record under
// trace_mutex and poll each other with 1 ms sleeps outside it.
#pragma once

#include <pthread.h>

#include <cstdint>

struct BinMem;
struct List;
struct Executor;
struct MemCtx;
struct Procedure;
struct SessionState;
struct TraceStmt;
struct PlRun;

enum { TRACE_MAX_BREAKS = 200 };

// What the traced run does next (Tracer::command).
enum : int32_t {
  TRC_RUN = 0,          // run freely
  TRC_STOP_NEXT = 1,    // stop at the next statement (also: paused)
  TRC_RUN_BREAK = 2,    // run to a breakpoint
  TRC_STEP_OVER = 3,
  TRC_STEP_INTO = 4,
  TRC_RUN_FREE = 5,     // run freely
  TRC_RUN_TO = 6,       // run to the run-to target
  TRC_STEP_OUT = 7,
  TRC_RUN_BREAK_STACK = 8,  // run to a breakpoint (the call stack follows)
  TRC_BREAK_OR_OUT = 9,     // run to a breakpoint or step out
  TRC_ABORT = 10,           // end the traced run with error 1
};

// Why the traced run last stopped (Tracer::status), or TRS_IDLE.
enum : int32_t { TRS_STMT = 2, TRS_BREAK = 4, TRS_RUN_TO = 5, TRS_OUT = 6, TRS_IDLE = 8 };

struct TraceBreak {
  Procedure *proc;
  int32_t address;  // first code address of the statement
  int32_t pos;      // its start and end positions (line << 16 | column, from 0)
  int32_t pos2;
  uint8_t enabled;
};

// A breakpoint get_brk_info found (in the current memory context).
struct BrkPoint {
  Procedure *proc;
  int32_t address;
  int32_t pos;
  int32_t pos2;
  uint8_t enabled;
};

// One tracer, owned by its debugging session (reference count 1) and by the
// session it is bound to (1 more). Every field is read and written under
// trace_mutex.
struct Tracer {
  Tracer *free_next;     // the free list's link
  BinMem *mem;           // the tracer's own arena (child of trace_mem)
  SessionState *target;  // the traced session, null when not bound
  Procedure *paused_proc;
  Executor *paused_exec;
  int32_t paused_depth;
  int32_t paused_address;  // the instruction's address + 1, as the hook got it
  int32_t refs;
  int32_t break_count;
  TraceBreak breaks[TRACE_MAX_BREAKS];
  // The statement that covered the stop: code range and positions.
  int32_t stmt_first, stmt_last, stmt_pos, stmt_pos2;
  // The run-to target.
  Procedure *run_to_proc;
  int32_t run_to_address, run_to_pos, run_to_pos2;
  int32_t command;
  int32_t ack;     // 1 once the traced run has stopped after the last command
  int32_t status;  // TRS_*
  // The debugging session while it owns the tracer, null after it dropped
  // it: the stop loop ends when it is gone or its connection is lost.
  SessionState *owner;
};

extern pthread_mutex_t trace_mutex;

// At start-up: the locks and the tracers' arena; installs dml_do_trace as
// the dispatcher's TRACE handler.
void init_trace_mgr();
// A zeroed tracer with its own arena (from the free list when one waits).
Tracer *alloc_tracer();
// Frees a tracer whose reference count reached 0; at most 10 freed records
// wait for reuse. The caller holds trace_mutex or is the only user.
void free_tracer(Tracer *tr);

// The connection of session is being deleted: its tracer (its own, or the
// one bound to it) loses the session's reference; a traced run it debugs
// ends at its next instruction.
void trace_stop(SessionState *session);
// The traced session's outermost anonymous block ended (or its run was
// ended by the debugger): the bound tracer becomes idle and unbound.
void trace_unbind(SessionState *session);

// Contract: the interpreter's hook, called before the instruction at
// address - 1 runs, with the entry's call depth and the current frame
// level. Returns false at once when no tracer is bound to session;
// otherwise applies the tracer's command (it may stop and wait for the
// debugging session) and returns true. Ends the run with level 4, error 1
// when the debugger stops it, is lost, or the session is killed.
bool tracer_ctl(SessionState *session, Executor *ex, Procedure *proc, int depth, int address, int level);
// The dispatch loop's call while the session's tracer link is set: true
// when the hook ran (the fast loop is then not taken).
bool pl_trace_hook(PlRun &r);

// Contract: the statement of the routine or package name (db.schema.name,
// schema.name or name) that covers line (position >> 16, from 1): the first
// of its units whose position rows hold the line gives the first such row,
// with the unit whose code holds the row (a package's units share one code
// array and one table); null when none does. 279 for a name with too many
// parts.
BrkPoint *get_brk_info(SessionState *session, const char *name, int position);

// The TRACE statement.
void dml_do_trace(TraceStmt *stmt);

// The services of the layers above, installed at start-up (tests install
// their own). with_session runs fn with the session of that id (null when
// none) under the connection layer's lock of its slot, so that the session
// is not deleted meanwhile. find_units lists (Procedure*, in the current
// memory context) the compiled units an object name holds for breakpoints:
// a routine's unit, or a package's initialisation unit and then its
// members; null for none.
struct TraceCalls {
  void (*with_session)(int32_t id, void (*fn)(SessionState *s, void *arg), void *arg);
  List *(*find_units)(SessionState *session, const char *name);
};
extern TraceCalls trace_calls;
