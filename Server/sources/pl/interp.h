// The PL interpreter: the per-thread machine (value stack, frame array and
// the Executor record kept in the thread record), the entry call_user_func
// that runs one compiled unit to its end, and the process-wide set-up.
//
// One dispatch loop runs a whole chain of PL calls; a call that leaves PL
// and comes back (SQL that calls a PL function) enters call_user_func again
// on the same thread and stacks its frames and values above the caller's.
#pragma once

#include <cstdint>

#include "frame/thd.h"
#include "types/zpvar.h"

struct Procedure;
struct CodeSrcPos;
struct ZPParam;
struct SessionState;

// Flag bits of value cells that only PL code uses, beside those of
// frame/zpvar_rec.h. First flag byte: the cell is a reference (its pointer
// names the ZPVar that is the real variable). Second flag byte: the value
// lives in the procedure global memory (package variables).
enum : uint8_t { VAR_REF = 0x04 };
enum : uint8_t { VAR2_GLOBAL = 0x01 };

// The deepest chain of calls of one entry; the frame array holds three
// times as many frames plus room for nested entries.
constexpr int PL_MAX_CALL_LEVEL = THD_MAX_CALL_LEVEL;
constexpr int PL_FRAME_SLOTS = 3 * PL_MAX_CALL_LEVEL + 30;
// Slots of the value stack beyond function_stack_size.
constexpr int PL_STACK_SPARE = 32;

// One active call or PL block. A block frame has tag -1; the call of a
// stored unit and the first frame of an entry have tag 0; the call of a
// local sub-procedure carries its number.
struct CallFrame {
  int32_t user;
  int32_t schema;
  Procedure *proc;
  const int32_t *code;
  const char *pool;
  int32_t resume_ip;
  int32_t var_base;
  int32_t top_at_push;
  int32_t handler_table;
  int32_t in_handler;
  int32_t unit_word2;
  int32_t tag;
};
static_assert(sizeof(CallFrame) <= 64, "the frame array gives 64 bytes to a frame");

// The interpreter state inside the thread record (Thd::pl_state). level,
// base and top are published: a nested entry starts from them. params is
// the host-parameter block of the statement that runs PL (null when none).
struct Executor {
  int32_t level;
  int32_t base;
  int32_t top;
  int32_t stack_cap;  // usable slots of stack (the spare ones not counted)
  const char *pool;
  const int32_t *code;
  Procedure *proc;
  CallFrame *frames;
  ZPVar *stack;
  MemCtx *coll_mem;
  ZPParam *params;
  int32_t param_num;
  // The position of the error a PL handler took (line << 16 | column), kept
  // while the handler runs: the thread's position is cleared for the
  // handler's own statements. 0 when none.
  int32_t handled_pos;
};
static_assert(sizeof(Executor) <= THD_PL_STATE_LEN, "the Executor lives in the thread record");

inline Executor *thd_exec(Thd *t) { return reinterpret_cast<Executor *>(t->pl_state); }

// Contract: runs proc to its end on the calling thread. The caller pushes
// the arguments from the published stack top (Executor::top) and advances
// it; after the call it puts the published top back. result may be null;
// on RET_NULL it becomes NULL, on RET the result moves into it. mode 1 runs
// with the owner's rights, 0 with the owner's unless the unit says caller's
// rights, other values keep the caller's user and schema. Failures are
// raised; the thread's user, schema, in-function flag, statement origin and
// published level are those of the caller again, and the error carries the
// position of the statement that failed when the unit has a position table.
// The PL_RUN_FROM_SQL bit of mode marks a run that SQL started (a function
// in a statement): its units may not end or begin transactions (984)
// outside an autonomous transaction.
enum : int { PL_RUN_FROM_SQL = 0x100 };
void call_user_func(Procedure *proc, ZPVar *result, int mode);

// The calling thread's Executor with its frame array and value stack bound
// (a caller that pushes arguments before call_user_func needs the stack).
Executor *pl_thread_exec();

// Cursors of the dynamic SQL package's statements (pl/bldin_dynsql.cpp):
// the session's cursors, kept past the request that opened them.
// pl_open_session_cursor opens UTF-8 text with the pn host pairs (value,
// TypeID) bound (deep copies kept in the cursor), 1272 past
// max_cursor_num, 245 without a session (names: the marker name of each
// parameter, null for none, or null); pl_cursor_listed tells whether the
// session still lists c (a closed cursor counts as gone); pl_cursor_fetch
// moves to the next row (false at the end); pl_cursor_column puts column k
// of the current row into d (a released cell) converted to type to with
// modifier mod (361 when it cannot be); pl_cursor_close closes it.
struct Cursor;
Cursor *pl_open_session_cursor(char *text, ZPVar *pairs, int pn, const char *const *names);
bool pl_cursor_listed(const Cursor *c);
bool pl_cursor_fetch(Cursor *c);
void pl_cursor_column(Cursor *c, int k, int32_t to, int32_t mod, ZPVar *d);
int pl_cursor_columns(const Cursor *c);
void pl_cursor_close(Cursor *c);

// The row of the position table whose code range holds address, or null.
const CodeSrcPos *get_pos_by_ip(const Procedure *proc, int address);

// Called once at start-up: sets up the procedure global memory (proc_gmem,
// sql/plcoll_calls.h) as a thread-safe arena of 4 MiB blocks, and installs
// the composite values' operations for the layers below (pls_install_calls).
void init_proc_env();

// Makes the calling thread's Executor ready for a new request: nothing of a
// run that ended by an error is left (level, base, top 0, no parameter
// block), and the in-function flag and statement origin are cleared.
void pl_reset_thread(Thd *t);

// Whether the session's connection still stands; the connection layer
// installs it, and until then every connection counts as alive.
extern bool (*pl_conn_alive_hook)(SessionState *sess);
