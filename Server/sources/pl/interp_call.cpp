// Calls, returns, blocks, exceptions and transaction control of the
// interpreter: ADJ_SP and POP, CALL / PACK_CALL / LCALL and the three
// returns, SYS_ARG_TIDS and SYS_CALL, PUSH_FRAME / POP_FRAME and CLR_EX,
// THROW, the exception path that searches the frames' handler tables, and
// the TRANS_* and ATRAN_* instructions.
#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/tab_open.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "pl/interp_calc_ops.h"
#include "pl/interp_run.h"
#include "pl/opcodes.h"
#include "security/auth_txn.h"
#include "txn/autonomous.h"
#include "txn/glock.h"
#include "txn/savepoint.h"
#include "txn/trans_model.h"
#include "types/var_obj.h"

namespace {

// The value a RET hands back, made independent of the slots about to be
// released: an object is deep-copied, bytes the slot owns move, other bytes
// are copied into the current memory context.
void ic_take_result(ZPVar *out, ZPVar *slot) {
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

// The end of the run: every slot of the entry goes, the thread record is
// the caller's again.
void ic_end_run(PlRun &r) {
  const int32_t first_base = r.frames[r.entry_level + 1].var_base;
  pl_release_range(r, first_base, r.top);
  pl_restore_thread(r, first_base);
}

// Moves value into the caller's result cell (null: the value is dropped).
void ic_hand_over(PlRun &r, ZPVar *value) {
  if (r.result != nullptr) {
    pl_release(r.result);
    std::memcpy(static_cast<void *>(r.result), value, sizeof(ZPVar));
  } else {
    pl_release(value);
  }
}

// Leaves k frames for a return and continues in the caller's frame: its
// resume address, user, schema and unit. True when the return left the
// entry's first frame (the run ends).
bool ic_leave_call(PlRun &r, int32_t k) {
  r.level -= k;
  r.depth -= 1;
  r.ex->level = r.level;
  if (r.level <= r.entry_level) return true;
  CallFrame *f = &r.frames[r.level];
  r.ip = f->resume_ip;
  r.thd->user_id = f->user;
  r.thd->schema_id = f->schema;
  r.proc = f->proc;
  r.code = f->code;
  r.pool = f->pool;
  r.base = f->var_base;
  r.ex->proc = r.proc;
  r.ex->code = r.code;
  r.ex->pool = r.pool;
  r.err_reg = 0;
  r.ex_msg[0] = 0;
  return false;
}

// The id handler tables name an error by: a user exception's number, a
// system error's external code (the code the client sees), so WHEN
// NO_DATA_FOUND (19009) catches error 9.
int32_t ic_handler_id(int32_t level, int32_t number) {
  if (level == ZP_USEREX) return number;
  if (number >= 0 && number < ERR_INFO_NUM) return err_info_tab[number].code;
  return number;
}

// The exception table at address t: the handler address for the error of
// handler id e (the first entry naming e or OTHERS, -1), or 0.
int32_t ic_find_handler(const PlRun &r, int32_t t, int32_t e) {
  const int32_t n = r.code[t];
  for (int32_t i = 0; i < n; i++) {
    const int32_t no = r.code[t + 1 + 2 * i];
    if (no == e || no == -1) return r.code[t + 2 + 2 * i];
  }
  return 0;
}

// Pushes a call frame for unit entry of p (code and pool given) with tag;
// resume is the caller's next address. 7 when the chain is too deep.
void ic_push_call(PlRun &r, Procedure *p, const int32_t *code, const char *pool, int32_t entry, int32_t tag,
               int32_t resume) {
  if (r.level + 1 >= PL_FRAME_SLOTS) pl_raise(r, resume, ERR_FRAME_STACK_OV);
  r.frames[r.level].resume_ip = resume;
  r.level += 1;
  r.ex->level = r.level;
  CallFrame *f = &r.frames[r.level];
  f->user = r.thd->user_id;
  f->schema = r.thd->schema_id;
  f->proc = p;
  f->code = code;
  f->pool = pool;
  f->resume_ip = resume;
  f->var_base = f->top_at_push = r.top;
  f->handler_table = code[entry];
  f->unit_word2 = code[entry + 1];
  f->in_handler = 0;
  f->tag = tag;
  r.depth += 1;
  r.base = r.top;
  r.proc = p;
  r.code = code;
  r.pool = pool;
  r.ex->proc = p;
  r.ex->code = code;
  r.ex->pool = pool;
  r.ip = entry + 2;
  if (r.depth >= PL_MAX_CALL_LEVEL) pl_raise(r, r.ip, ERR_FRAME_STACK_OV);
}

// The routine pointer of a CALL or PACK_CALL at ip.
Procedure *ic_routine(const PlRun &r) {
  const uint64_t lo = static_cast<uint32_t>(r.code[r.ip + 1]);
  const uint64_t hi = static_cast<uint32_t>(r.code[r.ip + 2]);
  return reinterpret_cast<Procedure *>(lo | hi << 32);
}

// The privilege list of a unit (its access-check trees) for user; false at
// the first tree that fails.
bool ic_check_depends(int user, int db, List *depends) {
  foreach_cell(c, depends) {
    const auto *tree = static_cast<const AuthChk *>(lfirst(c));
    if (!check_proc_auth(user, db, tree)) return false;
  }
  return true;
}

// The object lock of a catalog object for the transaction: intention
// shared, waiting without limit. Units that are not catalog objects (no
// id) and threads without a transaction take none.
void ic_obj_lock(PlRun &r, int db, int id) {
  if (id <= 0 || r.thd->curr_trans == nullptr) return;
  glock(tab_obj_lock_id(db, id), LOCK_IS, -1);
}

// The checks of transaction control: none in a trigger (1273); none in a
// run SQL started or while a function runs (the thread's in-function flag,
// which also keeps data changes out), unless inside an autonomous
// transaction (984): a function used by a statement cannot commit or roll
// back half of it. p is the address after the instruction.
void ic_check_tcl(PlRun &r, int32_t p) {
  if (r.thd->trig_depth > 0) pl_raise(r, p, ERR_TRIG_NO_DDL);
  if ((r.from_sql || r.thd->in_func != 0) && r.atran == 0) pl_raise(r, p, ERR_FUNC_MODIFIES_DATA);
}

}  // namespace

bool pl_unit_auth_ok(Procedure *p, int user) {
  if (p->depends == nullptr) return true;
  // The key packs the epoch into 32 bits; past that nothing is kept.
  const uint64_t epoch = auth_check_epoch();
  const bool keep = epoch != 0 && epoch <= UINT32_MAX && user > 0;
  const uint64_t key = keep ? (epoch << 32 | static_cast<uint32_t>(user)) : 0;
  if (keep && __atomic_load_n(&p->auth_memo, __ATOMIC_ACQUIRE) == key) return true;
  if (!ic_check_depends(user, p->db_id, p->depends)) return false;
  if (keep) __atomic_store_n(&p->auth_memo, key, __ATOMIC_RELEASE);
  return true;
}

bool check_proc_auth(int user, int db, const AuthChk *node) {
  while (node != nullptr) {
    if (node->kind == AUTH_BOTH) {
      if (!check_proc_auth(user, db, node->node.left)) return false;
      node = node->node.right;
    } else if (node->kind == AUTH_EITHER) {
      if (check_proc_auth(user, db, node->node.left)) return true;
      node = node->node.right;
    } else {
      return sys_check_auth(db, user, node->leaf.obj_id, node->leaf.schema_id, node->leaf.owner_id,
                            node->leaf.obj_type, node->kind);
    }
  }
  return true;
}

// ---- the exception path -----------------------------------------------------------

void pl_drop_atrans(PlRun &r, int32_t level) {
  while (r.atran > 0 && r.atran_at[r.atran - 1] > level) {
    r.atran -= 1;
    TransCtl *c = r.thd->curr_trans;
    if (c == nullptr) continue;
    tx_model->rollback_trans(c);
    pop_autonomous_trans();
  }
}

bool pl_seek_handler(PlRun &r, int32_t level, int32_t number, int32_t p) {
  Thd *t = r.thd;
  if (level == 0) {
    level = t->err_level;
    number = t->err_no;
    std::snprintf(r.ex_msg, sizeof r.ex_msg, "%s", t->err_msg);
  } else if (level == ZP_USEREX) {
    // A user exception carries the THROW's text, else the previous error's.
    if (r.ex_msg[0] == 0) std::snprintf(r.ex_msg, sizeof r.ex_msg, "%s", t->err_msg);
    t->err_level = ZP_USEREX;
    t->err_no = number;
    t->err_code = number;
    std::snprintf(t->err_msg, sizeof t->err_msg, "%s", r.ex_msg);
  }
  r.err_reg = level;
  const int32_t id = ic_handler_id(level, number);
  if (r.level > r.entry_level) {
    r.frames[r.level].resume_ip = p;
    if (t->parse_pos == 0) {
      const CodeSrcPos *row = get_pos_by_ip(r.proc, p - 1);
      if (row != nullptr) t->parse_pos = row->pos == 0 ? ZP_POS_ORIGIN : row->pos;
    }
  }
  if (level == ZP_NOTICE) {
    CallFrame *f = &r.frames[r.level];
    const int32_t h = f->handler_table != 0 && f->in_handler == 0 ? ic_find_handler(r, f->handler_table, id) : 0;
    if (h != 0) {
      // The frame's handler runs: a RAISE in it is searched further out,
      // so the handler does not run a second time.
      f->in_handler = 1;
      r.ip = h;
      f->resume_ip = h;
    } else {
      t->err_level = t->err_no = t->err_code = 0;
      t->err_msg[0] = 0;
      r.ip = p;
    }
    return true;
  }
  while (r.level > r.entry_level) {
    CallFrame *f = &r.frames[r.level];
    if (f->in_handler == 0 && f->handler_table != 0 && r.depth < PL_MAX_CALL_LEVEL) {
      const int32_t h = ic_find_handler(r, f->handler_table, id);
      if (h != 0) {
        f->in_handler = 1;
        f->resume_ip = h;
        r.ip = h;
        // The handler's statements report their own errors' positions; the
        // taken error's stays readable for the error backtrace.
        r.ex->handled_pos = t->parse_pos;
        t->parse_pos = 0;
        return true;
      }
    }
    const bool call_frame = f->tag != -1;
    const int32_t from = call_frame ? f->var_base : f->top_at_push;
    if (r.top > from) pl_release_range(r, from, r.top);
    if (r.top > from) r.top = from;
    f->in_handler = 0;
    r.level -= 1;
    r.ex->level = r.level;
    pl_drop_atrans(r, r.level);
    if (call_frame) {
      r.depth -= 1;
      if (r.level > r.entry_level) {
        const CallFrame *below = &r.frames[r.level];
        r.code = below->code;
        r.pool = below->pool;
        r.base = below->var_base;
        r.proc = below->proc;
        r.ex->proc = r.proc;
        r.ex->code = r.code;
        r.ex->pool = r.pool;
        t->user_id = below->user;
        t->schema_id = below->schema;
      }
    }
  }
  // No handler in this run: its slots are gone; the caller's record is back.
  const int32_t first_base = r.frames[r.entry_level + 1].var_base;
  if (r.top > first_base) pl_release_range(r, first_base, r.top);
  pl_restore_thread(r, first_base);
  return false;
}

void pl_exception(PlRun &r, int32_t p) {
  if (pl_seek_handler(r, r.thd->err_level, r.thd->err_no, p)) throw PlResume{};
  zp_raise0();
}

// ---- frames and the stack -----------------------------------------------------------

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

void pl_op_push_frame(PlRun &r) {
  const int32_t table = r.code[r.ip + 1];
  if (r.level + 1 >= PL_FRAME_SLOTS) pl_raise(r, r.ip + 2, ERR_FRAME_STACK_OV);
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
  if (r.level >= 3 * PL_MAX_CALL_LEVEL) pl_raise(r, r.ip, ERR_FRAME_STACK_OV);
}

void pl_op_pop_frame(PlRun &r) {
  const int32_t from = r.frames[r.level].top_at_push;
  pl_release_range(r, from, r.top);
  r.top = from;
  r.level -= 1;
  r.ex->level = r.level;
  r.ip += 1;
}

void pl_op_clr_ex(PlRun &r) {
  Thd *t = r.thd;
  r.ex_msg[0] = 0;
  if (t->err_level > ZP_NOTICE) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  r.ex->handled_pos = 0;
  r.err_reg = 0;
  r.ip += 1;
}

// ---- returns ---------------------------------------------------------------------------

void pl_op_ret(PlRun &r) {
  const int32_t old_base = r.base;
  ZPVar value;
  ic_take_result(&value, &r.stack[r.top - 1]);
  if (ic_leave_call(r, r.code[r.ip + 1])) {
    ic_end_run(r);
    ic_hand_over(r, &value);
    return;
  }
  pl_release_range(r, old_base, r.top);
  std::memcpy(static_cast<void *>(&r.stack[old_base]), &value, sizeof(ZPVar));
  r.top = old_base + 1;
}

void pl_op_ret_self(PlRun &r) {
  const int32_t old_base = r.base;
  pl_release_range(r, old_base + 1, r.top);
  r.top = old_base + 1;
  if (ic_leave_call(r, r.code[r.ip + 1])) {
    ZPVar *self = &r.stack[old_base];
    ZPVar value;
    if (self->flags & VAR_REF) {
      // SELF passed by reference (a caller's IN OUT cell, which it gets
      // back written): the result is a copy of it.
      ic_take_result(&value, static_cast<ZPVar *>(self->val.ptr));
    } else {
      std::memcpy(static_cast<void *>(&value), self, sizeof(ZPVar));
    }
    std::memset(static_cast<void *>(self), 0, sizeof(ZPVar));
    ic_end_run(r);
    ic_hand_over(r, &value);
  }
}

void pl_op_ret_null(PlRun &r) {
  const int32_t old_base = r.base;
  if (ic_leave_call(r, r.code[r.ip + 1])) {
    ic_end_run(r);
    if (r.result != nullptr) pl_release(r.result);
    return;
  }
  pl_release_range(r, old_base, r.top);
  std::memset(static_cast<void *>(&r.stack[old_base]), 0, sizeof(ZPVar));
  r.top = old_base + 1;
}

// ---- calls -----------------------------------------------------------------------------

void pl_op_call(PlRun &r) {
  Procedure *p = ic_routine(r);
  if (p == nullptr) pl_leave(r, ERR_PROC_PTR_BAD);
  if (!proc_usable(p)) pl_leave(r, ERR_ROUTINE_UNUSABLE, p->name != nullptr ? p->name : "");
  Thd *t = r.thd;
  if (p->package != nullptr)
    ic_obj_lock(r, p->package->db_id, p->package->id);
  else
    ic_obj_lock(r, p->db_id, p->id);
  if (!sys_check_auth(p->db_id, t->user_id, p->id, p->schema_id, p->owner_id, PL_DEP_OBJ_PROC, PL_DEP_ACT_CALL))
    pl_leave(r, ERR_NO_AUTH);
  if (p->rights <= 1) {
    t->user_id = p->owner_id;
    t->schema_id = p->schema_id;
  }
  if (!pl_unit_auth_ok(p, t->user_id)) pl_leave(r, ERR_NO_AUTH);
  ic_push_call(r, p, p->code, p->consts, p->entry, 0, r.ip + 3);
}

void pl_op_pack_call(PlRun &r) {
  Procedure *p = ic_routine(r);
  if (p == nullptr) pl_leave(r, ERR_PROC_PTR_BAD);
  PLPackage *pk = p->package;
  if (!proc_usable(p) || pk == nullptr || !pk->valid)
    pl_leave(r, ERR_PKG_FUNC_UNUSABLE, pk != nullptr && pk->name != nullptr ? pk->name : "",
             p->name != nullptr ? p->name : "");
  Thd *t = r.thd;
  if (!pk->no_lock) ic_obj_lock(r, pk->db_id, pk->id);
  if (!sys_check_auth(t->db_id, t->user_id, pk->id, pk->schema_id, pk->owner_id, PL_DEP_OBJ_PACKAGE,
                      PL_DEP_ACT_CALL))
    pl_leave(r, ERR_NO_AUTH);
  if (p->rights <= 1) {
    t->user_id = p->owner_id;
    t->schema_id = p->schema_id;
  }
  if (!ic_check_depends(t->user_id, pk->db_id, pk->depends)) pl_leave(r, ERR_NO_AUTH);
  r.ex->base = r.base;
  r.ex->top = r.top;
  ic_push_call(r, p, p->code, p->consts, p->entry, 0, r.ip + 3);
}

void pl_op_lcall(PlRun &r) {
  const int32_t unit = r.code[r.ip + 1];
  const int32_t number = r.code[r.ip + 2];
  ic_push_call(r, r.proc, r.code, r.pool, unit, number, r.ip + 3);
}

void pl_op_sys_arg_tids(PlRun &r) {
  r.sys_args.types = reinterpret_cast<TypeID *>(const_cast<char *>(pl_pool_bytes(r, r.code[r.ip + 1])));
  r.ip += 2;
}

void pl_op_sys_call(PlRun &r) {
  const uint64_t lo = static_cast<uint32_t>(r.code[r.ip + 1]);
  const uint64_t hi = static_cast<uint32_t>(r.code[r.ip + 2]);
  SysFuncFn fn = reinterpret_cast<SysFuncFn>(lo | hi << 32);
  const int32_t n = r.code[r.ip + 3];
  const int32_t next = r.ip + 5;
  ZPVar out;
  std::memset(static_cast<void *>(&out), 0, sizeof out);
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  r.sys_args.argc = n;
  r.sys_args.args = &r.stack[r.top - n];
  try {
    fn(&r.sys_args, &out);
  } catch (const ZPEx &e) {
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    var_free(&out);
    r.thd->in_func = r.saved_in_func;
    if (pl_seek_handler(r, e.level, e.number, next)) throw PlResume{};
    zp_raise0();
  }
  pl_release_range(r, r.top - n, r.top);
  r.top -= n;
  std::memcpy(static_cast<void *>(&r.stack[r.top]), &out, sizeof(ZPVar));
  r.top += 1;
  r.ip = next;
}

// ---- exceptions ------------------------------------------------------------------------

void pl_op_throw_(PlRun &r) {
  const int32_t n = r.code[r.ip + 1];
  const int32_t next = r.ip + 2;
  Thd *t = r.thd;
  ZPVar *msg = &r.stack[--r.top];
  if (n > 0) {
    r.ex_msg[0] = 0;
    if (!var_is_null(msg)) {
      uint32_t len = msg->len < sizeof r.ex_msg - 1 ? msg->len : static_cast<uint32_t>(sizeof r.ex_msg - 1);
      std::memcpy(r.ex_msg, var_data(msg), len);
      r.ex_msg[len] = 0;
    }
    pl_release(msg);
    t->in_func = r.saved_in_func;
    if (pl_seek_handler(r, ZP_USEREX, n, next)) throw PlResume{};
    zp_raise0();
  }
  pl_release(msg);
  if (r.err_reg == ZP_NOTICE || t->err_level == ZP_NOTICE) r.err_reg = t->err_level = ZP_ERROR;
  if (t->err_no == 0) {
    r.ip = next;
    return;
  }
  if (pl_seek_handler(r, r.err_reg, t->err_no, next)) throw PlResume{};
  zp_raise0();
}

// ---- transaction control ---------------------------------------------------------------

void pl_op_trans_begin(PlRun &r) {
  ic_check_tcl(r, r.ip + 1);
  tx_model->begin_trans(false);
  r.ip += 1;
}

void pl_op_trans_commit(PlRun &r) {
  ic_check_tcl(r, r.ip + 1);
  tx_model->commit_trans(r.thd->curr_trans);
  tx_model->begin_trans(false);
  r.ip += 1;
}

void pl_op_trans_abort(PlRun &r) {
  ic_check_tcl(r, r.ip + 1);
  tx_model->rollback_trans(r.thd->curr_trans);
  tx_model->begin_trans(false);
  r.ip += 1;
}

void pl_op_trans_rb_to(PlRun &r) {
  ic_check_tcl(r, r.ip + 2);
  rollback_trans_to(pl_pool_bytes(r, r.code[r.ip + 1]));
  r.ip += 2;
}

void pl_op_trans_savepoint(PlRun &r) {
  ic_check_tcl(r, r.ip + 2);
  create_savepoint(pl_pool_bytes(r, r.code[r.ip + 1]));
  r.ip += 2;
}

void pl_op_trans_release(PlRun &r) {
  ic_check_tcl(r, r.ip + 2);
  release_savepoint(pl_pool_bytes(r, r.code[r.ip + 1]));
  r.ip += 2;
}

void pl_op_atran_begin(PlRun &r) {
  if (r.thd->trig_depth > 0) pl_raise(r, r.ip + 1, ERR_TRIG_NO_DDL);
  if (r.atran >= static_cast<int32_t>(sizeof r.atran_at / sizeof r.atran_at[0]))
    pl_raise(r, r.ip + 1, ERR_FRAME_STACK_OV);
  r.thd->in_func = 0;
  begin_autonomous_trans();
  r.atran_at[r.atran++] = r.level;
  r.ip += 1;
}

void pl_op_atran_pop(PlRun &r) {
  r.thd->in_func = r.saved_in_func;
  if (pop_autonomous_trans() && r.atran > 0) r.atran -= 1;
  r.ip += 1;
}
