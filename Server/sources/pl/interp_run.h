// The inside of the dispatch loop, shared by the files of instructions: the
// registers of one entry of call_user_func, the handler signature of the
// opcode table, and the helpers every instruction uses (push, release,
// variable addressing, raising a PL exception).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "catalog/cur_row.h"
#include "catalog/heap_table.h"
#include "frame/error.h"
#include "pl/interp.h"
#include "pl/pl_unit.h"
#include "types/ttype.h"

struct AuthChk;
struct TransCtl;

// What the last run of a statement reference (by its serial) from a slot
// leaves for the next run of the same reference from the same slot in the
// same transaction (the iterations of a FORALL): the store an INSERT put
// its row into, taken again without looking it up (see HeapInsertScope),
// and, when locked is set, that the plan's object locks were taken while
// the transaction's count of given-up cluster-wide holds was glock_drops.
// A run keeps one carry of each kind: the last INSERT's store and the last
// statement's locks. Emptied when a run fails.
struct PlStmtCarry {
  const ZPVar *slot = nullptr;
  uint64_t stmt = 0;
  const TransCtl *trans = nullptr;
  uint64_t trans_id = 0;
  HeapInsertMemo memo;
  bool locked = false;
  uint32_t glock_drops = 0;
};

// The registers of one entry. The loop keeps ip, top, base, level and depth
// here and publishes them into the Executor before calling out of PL.
struct PlRun {
  Thd *thd;
  Executor *ex;
  ZPVar *stack;
  CallFrame *frames;
  const int32_t *code;
  const char *pool;
  Procedure *proc;
  int32_t ip;
  int32_t top;
  int32_t base;
  int32_t level;
  int32_t depth;
  int32_t entry_level;
  int32_t stack_limit;  // a push that makes top reach this raises error 6
  int64_t goto_count;
  int64_t rep_count;
  ZPVar *result;
  bool done;
  // The run was started by SQL (a function in a statement): transaction
  // control is refused outside an autonomous transaction.
  bool from_sql;
  // Autonomous transactions begun by this run and not yet ended, with the
  // frame level each began at: leaving that frame by an error rolls the
  // transaction back.
  int32_t atran;
  int32_t atran_at[32];
  // The level of the error being handled (0: none) and the message of the
  // last THROW.
  int32_t err_reg;
  char ex_msg[256];
  // The argument block of built-in system functions (SYS_ARG_TIDS sets
  // its type list for the next SYS_CALL).
  SysFuncArgs sys_args;
  // The no-row flag: 1 when the latest CURSOR_NEXT of this entry fetched no
  // row (JZ reads it); 0 when the entry starts.
  uint8_t no_row;
  // Rows PIPE_ROW handed on since its last stop check (every 200th row);
  // 0 when the entry starts.
  uint8_t pipe_rows;
  // What the entry found in the thread record, put back when it ends.
  int32_t saved_user;
  int32_t saved_schema;
  uint8_t saved_in_func;
  int32_t saved_origin;
  CurRow saved_row;
  // What embedded statements carry between their runs (FORALL): the store
  // of the last INSERT, the locks of the last statement.
  PlStmtCarry insert_carry;
  PlStmtCarry lock_carry;
};

// An instruction: runs the instruction at r.ip and leaves r.ip at the next
// one to run (or sets r.done when the run has ended).
typedef void (*PlOpFn)(PlRun &r);

// The opcode table: one handler per opcode 0..395; numbers without an
// instruction of their own hold pl_op_unassigned.
extern const std::array<PlOpFn, 396> pl_op_fns;

// ---- helpers -----------------------------------------------------------------

// Frees what the cell owns (its buffer, or the object it owns) and zeroes it.
inline void pl_release(ZPVar *v) {
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
  if (v->buf) mc_free(v->buf);
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
}
// Releases the slots from..to-1.
inline void pl_release_range(PlRun &r, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; i++) pl_release(&r.stack[i]);
}

// Puts the thread record back as the entry found it, with the published
// level at the entry's and the published top at top.
void pl_restore_thread(PlRun &r, int32_t top);

// Contract: enters the exception path with the error already recorded in
// the thread (set_error); p is the address after the failing instruction.
// A handler that takes it resumes the loop there (PlResume); otherwise the
// statement covering p - 1 becomes the error position, every slot of the
// entry is released, the thread record is restored, and the recorded error
// is raised again.
[[noreturn]] void pl_exception(PlRun &r, int32_t p);

// Contract: the exception path. Entered with level L, number E (L 0: both
// from the thread's recorded error) and the failing position p (the
// address after the failing instruction). Offers the error to the handler
// tables of the run's frames, innermost first, skipping frames whose
// handler runs: true with ip at the handler when one takes it (a notice
// without handler goes on at p, also true); false after every slot of the
// run is released and the thread record restored, the recorded error then
// being the one to raise.
bool pl_seek_handler(PlRun &r, int32_t level, int32_t number, int32_t p);

// Rolls back and ends the run's autonomous transactions begun at a frame
// level above level (an error left their frames).
void pl_drop_atrans(PlRun &r, int32_t level);

// Evaluates one access-check tree of a unit's privilege list for the user.
bool check_proc_auth(int user, int db, const AuthChk *node);

// Contract: whether user passes every tree of the unit's privilege list in
// the unit's database. A pass is kept in the unit (auth_memo) with the
// privilege epoch it was made under, and answers the next call of the same
// user at once while that epoch is current; any committed change of
// grants, roles or memberships moves the epoch, so it takes effect for the
// next statement, and while a change is open anywhere every call checks.
// A failure is never kept.
bool pl_unit_auth_ok(Procedure *p, int user);

// Thrown by pl_exception when a handler took the error: the dispatch loop
// goes on at ip.
struct PlResume {};

// Records error number at level 3 and enters the exception path with the
// address after the failing instruction.
template <class... A>
[[noreturn]] inline void pl_raise(PlRun &r, int32_t p, zp_err::NumOf<A...> number, A... args) {
  set_error(ZP_ERROR, number, args...);
  pl_exception(r, p);
}

// Raises error 6 when a push made top reach the stack's limit.
inline void pl_check_top(PlRun &r, int32_t p) {
  if (__builtin_expect(r.top >= r.stack_limit, 0)) pl_raise(r, p, ERR_FUNC_STACK_OV);
}
// The next free slot, zeroed, after which top advances; p as pl_exception.
inline ZPVar *pl_push(PlRun &r, int32_t p) {
  ZPVar *v = &r.stack[r.top++];
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  pl_check_top(r, p);
  return v;
}

// The slot a variable operand names: a variable of the running call (0 to
// 4095), of an enclosing sub-program (negative), or of a package (above
// 4095), with one reference followed. The running call's own variables,
// the operands of nearly every read and store, are found inline.
ZPVar *pl_var_slot_far(PlRun &r, int32_t v, int32_t p);
inline ZPVar *pl_var_slot(PlRun &r, int32_t v, int32_t p) {
  if (__builtin_expect(static_cast<uint32_t>(v) <= 4095u, 1)) {
    ZPVar *s = &r.stack[r.base + v];
    return (s->flags & VAR_REF) ? static_cast<ZPVar *>(s->val.ptr) : s;
  }
  return pl_var_slot_far(r, v, p);
}

// The literal-pool item at byte offset off: its length and bytes.
inline uint32_t pl_pool_len(const PlRun &r, int32_t off) {
  uint32_t n;
  std::memcpy(&n, r.pool + off, 4);
  return n;
}
inline const char *pl_pool_bytes(const PlRun &r, int32_t off) { return r.pool + off + 4; }

// Publishes the loop's registers into the Executor (before a call out of PL).
inline void pl_publish(PlRun &r) {
  r.ex->level = r.level;
  r.ex->base = r.base;
  r.ex->top = r.top;
  r.frames[r.level].resume_ip = r.ip;
}

// The instructions each file defines, named as the opcode table names them.
// Closes the cursor a cursor cell holds, when the session still lists it.
void pl_close_cell_cursor(Thd *t, ZPVar *cell);

#define PL_OP(name) void pl_op_##name(PlRun &r)
PL_OP(unassigned);
// frame and dispatch loop
PL_OP(nullop);
PL_OP(goto_);
PL_OP(rep);
PL_OP(if_test);
PL_OP(jnull2);  // interp_cond_ext.cpp
// calls, returns, blocks, exceptions and transactions (interp_call.cpp)
PL_OP(adj_sp);
PL_OP(ret);
PL_OP(ret_self);
PL_OP(ret_null);
PL_OP(push_frame);
PL_OP(pop_frame);
PL_OP(pop);
PL_OP(clr_ex);
PL_OP(call);
PL_OP(pack_call);
PL_OP(lcall);
PL_OP(sys_arg_tids);
PL_OP(sys_call);
PL_OP(throw_);
PL_OP(trans_begin);
PL_OP(trans_abort);
PL_OP(trans_commit);
PL_OP(trans_rb_to);
PL_OP(trans_savepoint);
PL_OP(trans_release);
PL_OP(atran_begin);
PL_OP(atran_pop);
// constants, variables, stores and conversions
PL_OP(const_null);
PL_OP(const_bool);
PL_OP(const_i1);
PL_OP(const_i2);
PL_OP(const_i);
PL_OP(const_l);
PL_OP(const_f);
PL_OP(const_d);
PL_OP(const_pool);
PL_OP(const_lob);
PL_OP(load_var);
PL_OP(l_ref);
PL_OP(l_ref0);
PL_OP(l_ref_clr);
PL_OP(para_ref);
PL_OP(get_var_ptr);
PL_OP(sto);
PL_OP(sto_nopop);
PL_OP(sto_n);
PL_OP(sto_str);
PL_OP(sto_rec);
PL_OP(sto_assign);
PL_OP(sto_bit);
PL_OP(sto_varbit);
PL_OP(type_convert);
PL_OP(array_member_type_convert);
PL_OP(set_param);
// cursors and sub-queries (interp_cursor.cpp)
PL_OP(close_cursor);
PL_OP(const_cursor);
PL_OP(dyna_cursor);
PL_OP(cursor_next);
PL_OP(fetch);
PL_OP(fetch_rec);
PL_OP(fetch_bulk);
PL_OP(fetch_bulk_rec);
PL_OP(get_cur_attr);
PL_OP(get_sql_attr);
PL_OP(sub_link);
// embedded statements and dynamic SQL (interp_sql.cpp)
PL_OP(const_dml);
PL_OP(dyna_dml);
PL_OP(free_dml);
PL_OP(exe_dml);
PL_OP(exe_dml_into);
PL_OP(exe_dml_rec);
PL_OP(exe_dml_bulk);
PL_OP(exe_dml_bulk_rec);
PL_OP(dyna_sql);
PL_OP(dyna_utfsql);
PL_OP(dynsql_into);
PL_OP(dynsql_into_rec);
PL_OP(dynsql_bulk);
PL_OP(dynsql_bulk_rec);
