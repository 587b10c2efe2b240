// The interpreter's entry and dispatch loop: call_user_func, the opcode
// table, the loop guard of GOTO and REP, IF_TEST, the exit and the
// exception exit, variable addressing and the position look-up.
#include "pl/interp.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "frame/request.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "pl/interp_calc_ops.h"
#include "pl/interp_member_ops.h"
#include "pl/interp_pack.h"
#include "pl/interp_run.h"
#include "pl/interp_sql.h"
#include "pl/opcodes.h"
#include "pl/pl_coll_reads.h"
#include "pl/interp_coll.h"
#include "pl/pls_itab.h"
#include "pl/pls_obj.h"
#include "pl/tracer.h"
#include "sql/plcoll_calls.h"
#include "txn/transctl.h"

namespace {

bool conn_always_alive(SessionState *) { return true; }

// The frame array and value stack of a thread that was not started as a
// service thread (tools and tests) come from the global context when it
// first runs PL; they live as long as the process.
void bind_thread_areas(Thd *t, Executor *ex) {
  if (ex->frames != nullptr) return;
  if (t->call_frames == nullptr) t->call_frames = mc_alloc0(&g_mem.head, sizeof(CallFrame) * PL_FRAME_SLOTS);
  if (t->value_stack == nullptr)
    t->value_stack = mc_alloc0(&g_mem.head, sizeof(ZPVar) * (static_cast<size_t>(function_stack_size) + PL_STACK_SPARE));
  ex->frames = static_cast<CallFrame *>(t->call_frames);
  ex->stack = static_cast<ZPVar *>(t->value_stack);
  // Both areas were sized by function_stack_size when they were made; it
  // cannot change while the server runs, so the stack holds this many.
  ex->stack_cap = function_stack_size;
}

// Records the position of the statement that covers address a as the
// thread's error position (the first one recorded stays).
void record_pos(PlRun &r, int32_t a) {
  if (r.thd->parse_pos != 0) return;
  const CodeSrcPos *row = get_pos_by_ip(r.proc, a);
  if (row != nullptr) r.thd->parse_pos = row->pos == 0 ? ZP_POS_ORIGIN : row->pos;
}

// The loop guard after a GOTO or REP that brought its counter to c.
void loop_guard(PlRun &r, int64_t c, bool is_goto) {
  if (c % 100 != 0) return;
  int32_t *kill = &r.thd->abort_code;
  if (__atomic_load_n(kill, __ATOMIC_ACQUIRE) != 0 && __atomic_exchange_n(kill, 0, __ATOMIC_ACQ_REL) == 101) {
    pl_release_range(r, r.frames[r.entry_level + 1].var_base, r.top);
    pl_restore_thread(r, r.frames[r.entry_level + 1].var_base);
    zp_raise(ZP_ABORT, ERR_ABORT);
  }
  SessionState *sess = r.thd->conn;
  const bool gone = sess != nullptr && !pl_conn_alive_hook(sess);
  if (gone || (max_loop_num > 0 && c > max_loop_num)) {
    record_pos(r, r.ip);
    pl_release_range(r, r.frames[r.entry_level + 1].var_base, r.top);
    pl_restore_thread(r, r.frames[r.entry_level + 1].var_base);
    zp_raise(ZP_ERROR, ERR_PROC_LOOP_MAX, max_loop_num);
  }
  if (c % 1000000 == 0 && sess != nullptr) {
    char msg[48];
    const int n = std::snprintf(msg, sizeof msg, is_goto ? "GOTO_LOOP_NUM(%lld)" : "LOOP_NUM(%lld)",
                                static_cast<long long>(c));
    unsigned char head[5] = {'M', static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                             static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    dbc_send(sess, head, 5);
    dbc_send(sess, msg, n);
    dbc_flush(sess);
  }
}

// Leaves n block frames (GOTO out of blocks): their slots are released.
void leave_frames(PlRun &r, int32_t n) {
  if (n <= 0) return;
  const int32_t from = r.frames[r.level - n + 1].top_at_push;
  r.level -= n;
  r.ex->level = r.level;
  pl_release_range(r, from, r.top);
  r.top = from;
}

// The slot a variable operand names, without following a reference.
ZPVar *var_slot_raw(PlRun &r, int32_t v, int32_t p) {
  if (v >= 0 && v <= 4095) return &r.stack[r.base + v];
  if (v < 0) {
    const int32_t tag = (v >> 12) & 0x3FFFF;
    const int32_t i = v & 0xFFF;
    for (int32_t l = r.level - 1; l > r.entry_level; l--)
      if (r.frames[l].tag == tag) return &r.stack[r.frames[l].var_base + i];
    pl_raise(r, p, ERR_NO_SUPPORT);
  }
  return pl_pack_var_slot(r, v, p);
}

// The instructions run_inline takes, in the order of its label table
// (entry 0 of the table leaves the loop).
constexpr uint32_t inline_ops[] = {
    PLOP_LOAD_VAR,  PLOP_LOAD_OBJ, PLOP_CONST_I,  PLOP_STO,      PLOP_INC_I,    PLOP_DEC_I,    PLOP_INC_L,
    PLOP_DEC_L,     PLOP_CMPJGI,   PLOP_CMPJLI,   PLOP_CMPJEI,   PLOP_CMPJNEI,  PLOP_CMPJGEI,  PLOP_CMPJLEI,
    PLOP_CMPJGL,    PLOP_CMPJLL,   PLOP_CMPJEL,   PLOP_CMPJNEL,  PLOP_CMPJGEL,  PLOP_CMPJLEL,  PLOP_ADD_I,
    PLOP_SUB_I,     PLOP_MUL_I,    PLOP_ADD_L,    PLOP_SUB_L,    PLOP_MUL_L,    PLOP_TYPE_CONVERT,
    PLOP_GET_ITAB_MEMBER, PLOP_JZ, PLOP_JTRUE,    PLOP_POP,      PLOP_REP,      PLOP_GOTO,
    PLOP_SET_ITAB_MEMBER,
};
constexpr size_t kInlineOps = sizeof inline_ops / sizeof inline_ops[0];

// Opcode -> its entry in run_inline's label table (1 + its index above),
// 0 for every opcode the loop leaves to the table.
constexpr std::array<uint8_t, 396> make_inline_index() {
  std::array<uint8_t, 396> ix{};
  for (size_t i = 0; i < kInlineOps; i++) ix[inline_ops[i]] = static_cast<uint8_t>(i + 1);
  return ix;
}
constexpr std::array<uint8_t, 396> inline_index = make_inline_index();

// Contract: runs the commonest instructions in place, with the registers
// in locals, until one comes that this loop leaves to its table handler: an
// opcode it does not take, or one of its opcodes in a case off the plain
// path (a NULL or by-pointer operand, an overflow, a stack that would
// reach its limit, a variable of another call or a package, a store that
// must free or copy, the loop guard's every 100th jump). Such a case
// changes nothing here, so the handler then runs the instruction from its
// start with its own checks and errors. On return r.ip and r.top name that
// instruction and the stack as it stands. Each case does what its handler
// does on the plain path, to the byte. Every case ends in its own jump to
// the next one, which the processor predicts apart.
void run_inline(PlRun &r) {
  const int32_t *const code = r.code;
  ZPVar *const stack = r.stack;
  const int32_t base = r.base;
  const int32_t limit = r.stack_limit;
  int32_t ip = r.ip;
  int32_t top = r.top;
  // A local variable of the running call with one reference followed, or
  // null for every other operand.
  auto local = [&](int32_t v) -> ZPVar * {
    if (static_cast<uint32_t>(v) > 4095u) return nullptr;
    ZPVar *s = &stack[base + v];
    return (s->flags & VAR_REF) ? static_cast<ZPVar *>(s->val.ptr) : s;
  };
  auto fixed = [](const ZPVar *v) { return (v->flags & (VAR_NOTNULL | static_cast<uint8_t>(VAR_BYPTR))) == VAR_NOTNULL; };
  auto put_int = [](ZPVar *v, const void *x, uint32_t n) {
    v->val.i8 = 0;
    std::memcpy(v->val.bytes, x, n);
    v->len = n;
    v->flags = static_cast<uint8_t>((v->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
  };
  // In the order of inline_ops, after the exit.
  static const void *const labels[] = {
      &&out,     &&load_var, &&load_var, &&const_i,  &&sto,     &&inc_i,    &&dec_i,    &&inc_l,    &&dec_l,
      &&cmpjgi,  &&cmpjli,   &&cmpjei,   &&cmpjnei,  &&cmpjgei,  &&cmpjlei,  &&cmpjgl,   &&cmpjll,   &&cmpjel,
      &&cmpjnel, &&cmpjgel,  &&cmpjlel,  &&add_i,    &&sub_i,    &&mul_i,    &&add_l,    &&sub_l,    &&mul_l,
      &&type_convert, &&get_itab, &&jz, &&jtrue, &&pop, &&rep, &&goto_, &&set_itab,
  };
  static_assert(sizeof labels / sizeof labels[0] == kInlineOps + 1, "one label per instruction run here");
#define PL_NEXT                                                                                  \
  do {                                                                                           \
    const uint32_t op_ = static_cast<uint32_t>(code[ip]);                                        \
    goto *labels[op_ < inline_index.size() ? inline_index[op_] : 0];                             \
  } while (0)

  PL_NEXT;

load_var: {
  const ZPVar *s = local(code[ip + 1]);
  if (s == nullptr || top + 1 >= limit) goto out;
  ZPVar *v = &stack[top++];
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  v->len = s->len;
  v->flags = s->flags;
  v->flags2 = static_cast<uint8_t>(s->flags2 & ~VAR2_OWNS_OBJ);
  v->val = s->val;
  ip += 2;
  PL_NEXT;
}
const_i: {
  if (top + 1 >= limit) goto out;
  ZPVar *v = &stack[top++];
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  std::memcpy(v->val.bytes, &code[ip + 1], 4);
  v->len = 4;
  v->flags = VAR_NOTNULL;
  ip += 2;
  PL_NEXT;
}
sto: {
  ZPVar *d = local(code[ip + 1]);
  ZPVar *s = &stack[top - 1];
  // A value of its own over a variable that owns nothing: it moves. The
  // cell is copied by its fields, as its writer stored them (a load across
  // several fresh stores would wait for them).
  if (d == nullptr || d == s || (d->flags2 & (VAR2_GLOBAL | static_cast<uint8_t>(VAR2_OWNS_OBJ))) || d->buf != nullptr ||
      (s->flags & (VAR_BYPTR | VAR_OBJECT)))
    goto out;
  d->len = s->len;
  d->flags = s->flags;
  std::memcpy(d->pad1_, s->pad1_, sizeof d->pad1_);
  d->cap = s->cap;
  d->flags2 = s->flags2;
  std::memcpy(d->pad2_, s->pad2_, sizeof d->pad2_);
  d->val = s->val;
  d->buf = s->buf;
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
  top--;
  ip += 2;
  PL_NEXT;
}
#define PL_INLINE_COUNT(label, T, step)                                                        \
  label : {                                                                                    \
    ZPVar *v = &stack[base + code[ip + 1]];                                                    \
    T x;                                                                                       \
    std::memcpy(&x, v->val.bytes, sizeof(T));                                                  \
    x = static_cast<T>(x + step);                                                              \
    std::memcpy(v->val.bytes, &x, sizeof(T));                                                  \
    v->len = sizeof(T);                                                                        \
    v->flags = static_cast<uint8_t>((v->flags & ~VAR_BYPTR) | VAR_NOTNULL);                    \
    ip += 2;                                                                                   \
    PL_NEXT;                                                                                   \
  }
  PL_INLINE_COUNT(inc_i, uint32_t, 1u)
  PL_INLINE_COUNT(dec_i, uint32_t, ~0u)
  PL_INLINE_COUNT(inc_l, uint64_t, uint64_t{1})
  PL_INLINE_COUNT(dec_l, uint64_t, ~uint64_t{0})
#undef PL_INLINE_COUNT
#define PL_INLINE_CMPJ(label, T, expr)                                                         \
  label : {                                                                                    \
    top -= 2;                                                                                  \
    const ZPVar *left = &stack[top];                                                           \
    const ZPVar *right = left + 1;                                                             \
    T a, b;                                                                                    \
    std::memcpy(&a, left->val.bytes, sizeof(T));                                               \
    std::memcpy(&b, right->val.bytes, sizeof(T));                                              \
    const bool hold = !var_is_null(left) && !var_is_null(right) && (expr);                     \
    ip = hold ? code[ip + 1] : code[ip + 2];                                                   \
    PL_NEXT;                                                                                   \
  }
  PL_INLINE_CMPJ(cmpjgi, int32_t, a > b)
  PL_INLINE_CMPJ(cmpjli, int32_t, a < b)
  PL_INLINE_CMPJ(cmpjei, int32_t, a == b)
  PL_INLINE_CMPJ(cmpjnei, int32_t, a != b)
  PL_INLINE_CMPJ(cmpjgei, int32_t, a >= b)
  PL_INLINE_CMPJ(cmpjlei, int32_t, a <= b)
  PL_INLINE_CMPJ(cmpjgl, int64_t, a > b)
  PL_INLINE_CMPJ(cmpjll, int64_t, a < b)
  PL_INLINE_CMPJ(cmpjel, int64_t, a == b)
  PL_INLINE_CMPJ(cmpjnel, int64_t, a != b)
  PL_INLINE_CMPJ(cmpjgel, int64_t, a >= b)
  PL_INLINE_CMPJ(cmpjlel, int64_t, a <= b)
#undef PL_INLINE_CMPJ
#define PL_INLINE_ARITH(label, T, builtin)                                                     \
  label : {                                                                                    \
    ZPVar *left = &stack[top - 2];                                                             \
    const ZPVar *right = left + 1;                                                             \
    if (!fixed(left) || !fixed(right)) goto out;                                               \
    T a, b, x;                                                                                 \
    std::memcpy(&a, left->val.bytes, sizeof(T));                                               \
    std::memcpy(&b, right->val.bytes, sizeof(T));                                              \
    if (builtin(a, b, &x)) goto out;                                                           \
    put_int(left, &x, sizeof(T));                                                              \
    top--;                                                                                     \
    ip += 1;                                                                                   \
    PL_NEXT;                                                                                   \
  }
  PL_INLINE_ARITH(add_i, int32_t, __builtin_add_overflow)
  PL_INLINE_ARITH(sub_i, int32_t, __builtin_sub_overflow)
  PL_INLINE_ARITH(mul_i, int32_t, __builtin_mul_overflow)
  PL_INLINE_ARITH(add_l, int64_t, __builtin_add_overflow)
  PL_INLINE_ARITH(sub_l, int64_t, __builtin_sub_overflow)
  PL_INLINE_ARITH(mul_l, int64_t, __builtin_mul_overflow)
#undef PL_INLINE_ARITH
type_convert: {
  // INTEGER widened to BIGINT in place.
  ZPVar *x = &stack[top - 1];
  if (code[ip + 1] != TID_I4 || code[ip + 3] != TID_I8 || !fixed(x)) goto out;
  int32_t v;
  std::memcpy(&v, x->val.bytes, 4);
  x->val.i8 = v;
  x->len = 8;
  ip += 5;
  PL_NEXT;
}
get_itab:
  // An INTEGER key found in a table a slot views (pls_itab.h).
  if (!itab_read_int_slots(&stack[top - 2])) goto out;
  top--;
  ip += 1;
  PL_NEXT;
set_itab:
  // An inline value stored under an INTEGER key of a table a slot views
  // (pls_itab.h). A new entry's allocation may raise: the registers are
  // written back first.
  r.ip = ip;
  r.top = top;
  if (!itab_store_int_slots(&stack[top - 3])) goto out;
  top -= 3;
  ip += 1;
  PL_NEXT;
jz:
  ip = r.no_row ? code[ip + 1] : ip + 2;
  PL_NEXT;
jtrue: {
  ZPVar *v = &stack[top - 1];
  if (v->buf != nullptr || (v->flags2 & VAR2_OWNS_OBJ)) goto out;
  const bool hold = !var_is_null(v) && static_cast<int8_t>(v->val.bytes[0]) > 0;
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  top--;
  ip = hold ? code[ip + 1] : code[ip + 2];
  PL_NEXT;
}
pop: {
  ZPVar *v = &stack[top - 1];
  if (v->buf != nullptr || (v->flags2 & VAR2_OWNS_OBJ)) goto out;
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  top--;
  ip += 1;
  PL_NEXT;
}
rep:
  if ((r.rep_count + 1) % 100 == 0) goto out;
  r.rep_count++;
  ip = code[ip + 1];
  PL_NEXT;
goto_:
  if (code[ip + 2] != 0 || (r.goto_count + 1) % 100 == 0) goto out;
  r.goto_count++;
  ip = code[ip + 1];
  PL_NEXT;
#undef PL_NEXT

out:
  r.ip = ip;
  r.top = top;
}

// Runs the loop until a return leaves the entry's first frame. A handler
// that took an error resumes the loop at its address; an error of levels 1
// to 3 thrown by code an instruction called (a conversion, SQL, a nested
// run) is offered to the handlers first, the failing instruction's address
// standing for the failing position.
void dispatch(PlRun &r) {
  // ---- tracer hook ----
  // The session's tracer link, read once per instruction the table runs:
  // while a tracer is bound to this session, pl_trace_hook runs before each
  // instruction and the fast loop is not taken, so every instruction meets
  // the hook. A tracer bound while the fast loop runs is seen when the loop
  // hands an instruction to the table (at the latest at the loop guard's
  // every 100th jump).
  static void *const no_tracer = nullptr;
  void *const *const trace_link = r.thd->conn != nullptr ? &r.thd->conn->tracer : &no_tracer;
  // ---- end of tracer hook ----
  for (;;) {
    try {
      while (!r.done) {
        if (__builtin_expect(__atomic_load_n(trace_link, __ATOMIC_RELAXED) == nullptr, 1) || !pl_trace_hook(r))
          run_inline(r);
        const uint32_t op = static_cast<uint32_t>(r.code[r.ip]);
        if (__builtin_expect(op > static_cast<uint32_t>(PL_OPCODE_LAST_EXEC), 0))
          pl_op_unassigned(r);
        else
          pl_op_fns[op](r);
      }
      return;
    } catch (const PlResume &) {
      continue;
    } catch (const ZPEx &e) {
      if (r.done || e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
      if (!pl_seek_handler(r, e.level, e.number, r.ip + 1)) throw;
    }
  }
}

}  // namespace

bool (*pl_conn_alive_hook)(SessionState *sess) = conn_always_alive;

Executor *pl_thread_exec() {
  Thd *t = curr_thd();
  Executor *ex = thd_exec(t);
  bind_thread_areas(t, ex);
  return ex;
}

const CodeSrcPos *get_pos_by_ip(const Procedure *proc, int address) {
  if (proc == nullptr || proc->positions == nullptr) return nullptr;
  int lo = 0, hi = proc->pos_count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const CodeSrcPos *row = &proc->positions[mid];
    if (address < row->start)
      hi = mid - 1;
    else if (address > row->end)
      lo = mid + 1;
    else
      return row;
  }
  return nullptr;
}

void init_proc_env() {
  // The arena has no parent: its blocks come from the heap and it lives as
  // long as the process.
  static BinMem gmem;
  if (proc_gmem != nullptr) return;
  init_bin_mem(&gmem, 4u << 20, true, nullptr, 107);
  proc_gmem = &gmem.head;
  pls_install_calls();
  pl_install_coll_reads();
}

void pl_reset_thread(Thd *t) {
  Executor *ex = thd_exec(t);
  ex->level = ex->base = ex->top = 0;
  ex->params = nullptr;
  ex->param_num = 0;
  t->in_func = 0;
  t->stmt_origin = 0;
}

void pl_restore_thread(PlRun &r, int32_t top) {
  Thd *t = r.thd;
  // Autonomous transactions still open here were left by an error.
  if (r.atran > 0) pl_drop_atrans(r, -1);
  t->user_id = r.saved_user;
  t->schema_id = r.saved_schema;
  t->in_func = r.saved_in_func;
  t->stmt_origin = r.saved_origin;
  cur_row() = r.saved_row;
  r.top = top;
  r.level = r.entry_level;
  r.ex->top = top;
  r.ex->level = r.entry_level;
  r.done = true;
}

ZPVar *pl_var_slot_far(PlRun &r, int32_t v, int32_t p) {
  ZPVar *s = var_slot_raw(r, v, p);
  if (s->flags & VAR_REF) s = static_cast<ZPVar *>(s->val.ptr);
  return s;
}

void call_user_func(Procedure *proc, ZPVar *result, int mode) {
  Thd *t = curr_thd();
  if (proc == nullptr || !proc_usable(proc) || proc->code == nullptr)
    zp_raise(ZP_ERROR, ERR_PROC_UNUSABLE, proc != nullptr && proc->name != nullptr ? proc->name : "");
  if (t->err_level > 1) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  // The run's errors carry the run's own positions.
  t->parse_pos = 0;
  Executor *ex = thd_exec(t);
  bind_thread_areas(t, ex);
  ex->coll_mem = &t->own_mem.head;

  PlRun r;
  r.thd = t;
  r.ex = ex;
  r.stack = ex->stack;
  r.frames = ex->frames;
  r.saved_user = t->user_id;
  r.saved_schema = t->schema_id;
  r.saved_in_func = t->in_func;
  r.saved_origin = t->stmt_origin;
  r.saved_row = cur_row();
  r.entry_level = ex->level;
  r.result = result;
  r.done = false;
  r.from_sql = (mode & PL_RUN_FROM_SQL) != 0;
  mode &= ~PL_RUN_FROM_SQL;
  r.atran = 0;
  r.err_reg = 0;
  r.ex_msg[0] = 0;
  r.sys_args = SysFuncArgs{0, nullptr, nullptr};
  r.no_row = 0;
  r.pipe_rows = 0;
  r.goto_count = r.rep_count = 0;

  // A nested entry pushes its first frame above the caller's; the frame
  // array must not overrun (error 7, as a block push that goes too deep).
  if (r.entry_level + 1 >= 3 * PL_MAX_CALL_LEVEL) zp_raise(ZP_ERROR, ERR_FRAME_STACK_OV);

  if (mode == 1 || (mode == 0 && proc->rights != 2)) {
    t->user_id = proc->owner_id;
    t->schema_id = proc->schema_id;
  }
  if (!pl_unit_auth_ok(proc, t->user_id)) {
    t->user_id = r.saved_user;
    t->schema_id = r.saved_schema;
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  t->in_func = proc->return_type != nullptr ? 1 : 0;
  ex->code = proc->code;
  ex->pool = proc->consts;
  ex->proc = proc;
  t->stmt_origin = 2;

  r.top = r.base = ex->top;
  r.level = r.entry_level + 1;
  ex->level = r.level;
  r.stack_limit = (function_stack_size < ex->stack_cap ? function_stack_size : ex->stack_cap) - 1;
  r.code = proc->code;
  r.pool = proc->consts;
  r.proc = proc;
  CallFrame *f = &r.frames[r.level];
  f->user = t->user_id;
  f->schema = t->schema_id;
  f->proc = proc;
  f->code = proc->code;
  f->pool = proc->consts;
  f->resume_ip = 0;
  f->var_base = f->top_at_push = r.top;
  f->in_handler = 0;
  f->handler_table = proc->code[proc->entry];
  f->unit_word2 = proc->code[proc->entry + 1];
  f->tag = 0;
  r.ip = proc->entry + 2;
  r.depth = 1;

  // The outermost run of a block or CALL is one statement of the session:
  // when it fails, none of its changes stay.
  const bool outermost = r.entry_level == 0 && !r.from_sql;
  PlUndoMark mark;
  if (outermost) pl_undo_mark(t, &mark);
  // A run that SQL started (a function of a statement) reads only; the
  // commands its queries begin must not move the statement's own command
  // on: the statement's rows keep its number and its writing command stays
  // writing, so that its failure undoes all of them.
  struct CmdKeep {
    TransCtl *c;
    int32_t cmd_id;
    uint8_t read_only;
    ~CmdKeep() {
      if (c != nullptr && curr_thd()->curr_trans == c) {
        c->cmd_id = cmd_id;
        c->cmd_read_only = read_only;
      }
    }
  } keep{r.from_sql ? t->curr_trans : nullptr, 0, 0};
  if (keep.c != nullptr) {
    keep.cmd_id = keep.c->cmd_id;
    keep.read_only = keep.c->cmd_read_only;
  }
  try {
    dispatch(r);
  } catch (ZPEx &e) {
    // An error thrown by code an instruction called (a conversion, an
    // allocation) leaves at once: the run's slots go and the caller gets
    // its thread record back. Errors raised through the exit paths above
    // have done this already.
    if (!r.done) {
      record_pos(r, r.ip);
      const int32_t first_base = r.frames[r.entry_level + 1].var_base;
      pl_release_range(r, first_base, r.top);
      pl_restore_thread(r, first_base);
    }
    if (outermost && e.level >= ZP_NOTICE && e.level <= ZP_ERROR) pl_undo_since(t, mark);
    throw;
  }
}

// ---- instructions of the loop -------------------------------------------------

// Opcodes without an instruction, those above the last one and the end
// marker: the code is damaged or uses an instruction not built yet; the run
// fails at that statement rather than end as if it had succeeded.
void pl_op_unassigned(PlRun &r) { pl_raise(r, r.ip + 1, ERR_NO_SUPPORT); }

void pl_op_nullop(PlRun &r) { r.ip += 1; }

void pl_op_goto_(PlRun &r) {
  const int32_t target = r.code[r.ip + 1];
  leave_frames(r, r.code[r.ip + 2]);
  r.ip = target;
  loop_guard(r, ++r.goto_count, true);
}

void pl_op_rep(PlRun &r) {
  r.ip = r.code[r.ip + 1];
  loop_guard(r, ++r.rep_count, false);
}

void pl_op_if_test(PlRun &r) {
  const int32_t k = r.code[r.ip + 1];
  ZPVar *v = &r.stack[--r.top];
  const bool is_null = var_is_null(v);
  const bool is_true = !is_null && var_data(v)[0] != 0;
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  bool hold;
  switch (k) {
    case 0: hold = is_true; break;
    case 1: hold = !is_true; break;
    case 2: hold = !is_null && !is_true; break;
    case 3: hold = is_null || is_true; break;
    case 4: hold = is_null; break;
    case 5: hold = !is_null; break;
    default: r.ip += 4; return;
  }
  r.ip = hold ? r.code[r.ip + 2] : r.code[r.ip + 3];
}

// ---- the opcode table ---------------------------------------------------------

namespace {

struct OpRow {
  uint32_t op;
  PlOpFn fn;
};

// The opcodes that have an instruction; every other number runs
// pl_op_unassigned.
constexpr OpRow op_rows[] = {
    {PLOP_NULLOP, pl_op_nullop},
    {PLOP_POP_FRAME, pl_op_pop_frame},
    {PLOP_PUSH_FRAME, pl_op_push_frame},
    {PLOP_CONST_NULL, pl_op_const_null},
    {PLOP_CONST_BOOL, pl_op_const_bool},
    {PLOP_CONST_I1, pl_op_const_i1},
    {PLOP_CONST_I2, pl_op_const_i2},
    {PLOP_CONST_I, pl_op_const_i},
    {PLOP_CONST_L, pl_op_const_l},
    {PLOP_CONST_F, pl_op_const_f},
    {PLOP_CONST_D, pl_op_const_d},
    {PLOP_CONST_N, pl_op_const_pool},
    {PLOP_CONST_STR, pl_op_const_pool},
    {PLOP_CONST_UTFSTR, pl_op_const_pool},
    {PLOP_CONST_GUID, pl_op_const_pool},
    {PLOP_CONST_BIN, pl_op_const_pool},
    {PLOP_CONST_BIT, pl_op_const_pool},
    {PLOP_CONST_BLOB, pl_op_const_lob},
    {PLOP_CONST_CLOB, pl_op_const_lob},
    {PLOP_CONST_JSON, pl_op_const_lob},
    {PLOP_CONST_XML, pl_op_const_lob},
    {PLOP_CONST_ARRAY, pl_op_const_lob},
    {PLOP_LOAD_VAR, pl_op_load_var},
    {PLOP_LOAD_OBJ, pl_op_load_var},
    {PLOP_L_REF, pl_op_l_ref},
    {PLOP_L_REF0, pl_op_l_ref0},
    {PLOP_L_REF_CLR, pl_op_l_ref_clr},
    {PLOP_PARA_REF, pl_op_para_ref},
    {PLOP_GET_VAR_PTR, pl_op_get_var_ptr},
    {PLOP_STO, pl_op_sto},
    {PLOP_STO_NOPOP, pl_op_sto_nopop},
    {PLOP_STO_N, pl_op_sto_n},
    {PLOP_STO_STR, pl_op_sto_str},
    {PLOP_STO_REC, pl_op_sto_rec},
    {PLOP_STO_BIN, pl_op_sto_assign},
    {PLOP_STO_BIT, pl_op_sto_bit},
    {PLOP_STO_VARBIT, pl_op_sto_varbit},
    {PLOP_STO_LOB, pl_op_sto_assign},
    {PLOP_STO_OBJ, pl_op_sto_assign},
    {PLOP_TYPE_CONVERT, pl_op_type_convert},
    {PLOP_ARRAY_MEMBER_TYPE_CONVERT, pl_op_array_member_type_convert},
    {PLOP_SET_PARAM, pl_op_set_param},
    {PLOP_RET, pl_op_ret},
    {PLOP_RET_SELF, pl_op_ret_self},
    {PLOP_RET_NULL, pl_op_ret_null},
    {PLOP_POP, pl_op_pop},
    {PLOP_GOTO, pl_op_goto_},
    {PLOP_REP, pl_op_rep},
    {PLOP_IF_TEST, pl_op_if_test},
    {PLOP_JNULL2, pl_op_jnull2},
    {PLOP_ADJ_SP, pl_op_adj_sp},
    {PLOP_CLR_EX, pl_op_clr_ex},
    {PLOP_CALL, pl_op_call},
    {PLOP_PACK_CALL, pl_op_pack_call},
    {PLOP_LCALL, pl_op_lcall},
    {PLOP_SYS_ARG_TIDS, pl_op_sys_arg_tids},
    {PLOP_SYS_CALL, pl_op_sys_call},
    {PLOP_THROW, pl_op_throw_},
    {PLOP_TRANS_BEGIN, pl_op_trans_begin},
    {PLOP_TRANS_ABORT, pl_op_trans_abort},
    {PLOP_TRANS_COMMIT, pl_op_trans_commit},
    {PLOP_TRANS_RB_TO, pl_op_trans_rb_to},
    {PLOP_TRANS_SAVEPOINT, pl_op_trans_savepoint},
    {PLOP_TRANS_RELEASE, pl_op_trans_release},
    {PLOP_ATRAN_BEGIN, pl_op_atran_begin},
    {PLOP_ATRAN_POP, pl_op_atran_pop},
// Cursors, sub-queries, embedded statements and dynamic SQL
// (interp_cursor.cpp, interp_sql.cpp).
    {PLOP_CLOSE_CURSOR, pl_op_close_cursor},
    {PLOP_CONST_CURSOR, pl_op_const_cursor},
    {PLOP_DYNA_CURSOR, pl_op_dyna_cursor},
    {PLOP_CURSOR_NEXT, pl_op_cursor_next},
    {PLOP_FETCH, pl_op_fetch},
    {PLOP_FETCH_REC, pl_op_fetch_rec},
    {PLOP_FETCH_BULK, pl_op_fetch_bulk},
    {PLOP_FETCH_BULK_REC, pl_op_fetch_bulk_rec},
    {PLOP_GET_CUR_ATTR, pl_op_get_cur_attr},
    {PLOP_GET_SQL_ATTR, pl_op_get_sql_attr},
    {PLOP_SUB_LINK, pl_op_sub_link},
    {PLOP_CONST_DML, pl_op_const_dml},
    {PLOP_DYNA_DML, pl_op_dyna_dml},
    {PLOP_FREE_DML, pl_op_free_dml},
    {PLOP_EXE_DML, pl_op_exe_dml},
    {PLOP_EXE_DML_INTO, pl_op_exe_dml_into},
    {PLOP_EXE_DML_REC, pl_op_exe_dml_rec},
    {PLOP_EXE_DML_BULK, pl_op_exe_dml_bulk},
    {PLOP_EXE_DML_BULK_REC, pl_op_exe_dml_bulk_rec},
    {PLOP_DYNA_SQL, pl_op_dyna_sql},
    {PLOP_DYNA_UTFSQL, pl_op_dyna_utfsql},
    {PLOP_DYNSQL_INTO, pl_op_dynsql_into},
    {PLOP_DYNSQL_INTO_REC, pl_op_dynsql_into_rec},
    {PLOP_DYNSQL_BULK, pl_op_dynsql_bulk},
    {PLOP_DYNSQL_BULK_REC, pl_op_dynsql_bulk_rec},
// Arithmetic, comparisons and branches (interp_arith.cpp, interp_cmp.cpp).
#define PL_CALC_OP_ROW(opcode, name) {opcode, pl_op_##name},
    PL_ARITH_OPS(PL_CALC_OP_ROW)
    PL_CMP_OPS(PL_CALC_OP_ROW)
// Membership and range tests, JSON, index-by tables and the pipelined row
// (interp_member.cpp, interp_itab.cpp, interp_pipe.cpp).
    PL_MEMBER_OPS(PL_CALC_OP_ROW)
// Records, objects, nested tables, varrays, session variables (interp_coll.cpp).
    PL_COLL_OPS(PL_CALC_OP_ROW)
#undef PL_CALC_OP_ROW
};

constexpr std::array<PlOpFn, 396> make_op_table() {
  std::array<PlOpFn, 396> fns{};
  for (auto &f : fns) f = pl_op_unassigned;
  for (const OpRow &row : op_rows) fns[row.op] = row.fn;
  return fns;
}

}  // namespace

constinit const std::array<PlOpFn, 396> pl_op_fns = make_op_table();
