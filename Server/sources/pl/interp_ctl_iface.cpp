// Stand-in of the call, return and block instructions until calls and
// exception handlers exist: ADJ_SP, POP, the returns that end the run (those
// that leave the entry's first frame), blocks without handlers (PUSH_FRAME
// 0, POP_FRAME). A return to a caller frame and a block with handlers need
// calls and the handler search; they raise "not supported" (245) at their
// statement, as every other instruction of calls and transactions does
// through the opcode table.
#include "pl/interp_run.h"
#include "pl/opcodes.h"
#include "types/var_obj.h"

namespace {

// The value a RET hands back, made independent of the slots about to be
// released: an object is deep-copied, bytes the slot owns move, other bytes
// are copied into the current memory context.
void take_result(ZPVar *out, ZPVar *slot) {
  std::memset(static_cast<void *>(out), 0, sizeof(ZPVar));
  if (slot->flags & VAR_OBJECT) {
    out->val.ptr = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(slot->val.ptr));
    out->len = slot->len;
    out->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    out->flags2 = VAR2_OWNS_OBJ;
    return;
  }
  if (slot->len == 0 || ((slot->flags & VAR_BYPTR) && slot->buf != nullptr && slot->val.ptr == slot->buf)) {
    std::memcpy(static_cast<void *>(out), slot, sizeof(ZPVar));
    out->flags2 &= static_cast<uint8_t>(~(VAR2_GLOBAL));
    slot->buf = nullptr;
    slot->cap = 0;
    slot->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
    return;
  }
  const uint8_t keep = slot->flags & (VAR_NOTNULL | VAR_OBJECT);
  var_set_bytes(out, var_data(slot), slot->len);
  out->len = slot->len;
  out->flags = static_cast<uint8_t>((out->flags & VAR_BYPTR) | keep);
}

// Leaves k frames, which must end the run (the entry's first frame is
// left). A return into a caller frame needs calls: 245 at the statement.
void leave_for_return(PlRun &r, int32_t k, int32_t p) {
  if (r.level - k > r.entry_level) pl_raise(r, p, ERR_NO_SUPPORT);
  r.level -= k;
  r.depth -= 1;
}

// The end of the run: every slot of the entry goes, the thread record is
// the caller's again.
void end_run(PlRun &r) {
  const int32_t first_base = r.frames[r.entry_level + 1].var_base;
  pl_release_range(r, first_base, r.top);
  pl_restore_thread(r, first_base);
}

}  // namespace

void pl_op_adj_sp(PlRun &r) {
  const int32_t locals = r.code[r.ip + 1];
  const int32_t args = r.code[r.ip + 2];
  const int32_t new_top = r.top + locals;
  if (locals < 0 || new_top >= r.stack_limit) pl_raise(r, r.ip + 3, ERR_FUNC_STACK_OV);
  r.base = r.top - args;
  r.frames[r.level].var_base = r.base;
  std::memset(static_cast<void *>(&r.stack[r.top]), 0, sizeof(ZPVar) * static_cast<size_t>(locals));
  r.top = new_top;
  r.ip += 3;
}

void pl_op_pop(PlRun &r) {
  pl_release(&r.stack[--r.top]);
  r.ip += 1;
}

void pl_op_ret(PlRun &r) {
  leave_for_return(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar value;
  take_result(&value, &r.stack[r.top - 1]);
  end_run(r);
  if (r.result != nullptr) {
    pl_release(r.result);
    std::memcpy(static_cast<void *>(r.result), &value, sizeof(ZPVar));
  } else {
    pl_release(&value);
  }
}

void pl_op_ret_self(PlRun &r) {
  leave_for_return(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar *self = &r.stack[r.base];
  if (r.result != nullptr) {
    pl_release(r.result);
    std::memcpy(static_cast<void *>(r.result), self, sizeof(ZPVar));
    std::memset(static_cast<void *>(self), 0, sizeof(ZPVar));
  }
  end_run(r);
}

void pl_op_ret_null(PlRun &r) {
  leave_for_return(r, r.code[r.ip + 1], r.ip + 2);
  end_run(r);
  if (r.result != nullptr) pl_release(r.result);
}

void pl_op_push_frame(PlRun &r) {
  const int32_t table = r.code[r.ip + 1];
  // Exception handlers come with the handler search.
  if (table != 0) pl_raise(r, r.ip + 2, ERR_NO_SUPPORT);
  if (r.level + 1 >= 3 * PL_MAX_CALL_LEVEL) pl_raise(r, r.ip + 2, ERR_FRAME_STACK_OV);
  r.level += 1;
  r.ex->level = r.level;
  CallFrame *f = &r.frames[r.level];
  f->user = r.thd->user_id;
  f->schema = r.thd->schema_id;
  f->proc = r.proc;
  f->code = r.code;
  f->pool = r.pool;
  f->resume_ip = r.ip + 1;
  f->var_base = r.base;
  f->top_at_push = r.top;
  f->handler_table = table;
  f->in_handler = 0;
  f->unit_word2 = 0;
  f->tag = -1;
  r.ip += 2;
}

void pl_op_pop_frame(PlRun &r) {
  const int32_t from = r.frames[r.level].top_at_push;
  pl_release_range(r, from, r.top);
  r.top = from;
  r.level -= 1;
  r.ex->level = r.level;
  r.ip += 1;
}
