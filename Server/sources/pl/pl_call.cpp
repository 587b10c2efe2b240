// Stored routines for the layers below PL: compiling a definition into a
// routine that owns its buffers, running it with an argument array, freeing
// it, and the call table those layers use (catalog/routine_call.h).
#include "pl/pl_call.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/bldin_funcs.h"
#include "pl/comp_call.h"
#include "pl/compiler.h"
#include "pl/disasm.h"
#include "pl/interp.h"
#include "pl/interp_sql.h"
#include "pl/opcodes.h"
#include "pl/pl_unit.h"
#include "types/zpvar.h"

namespace {

// Builds a routine inside a memory context of its own, runs it on the thread's executor stack and
// frees it by destroying that context. Compilation fills a Compiler in the context and then hands
// its buffers to a Procedure beside it, so nothing is copied between the two except names. The
// parameter records made at that point are what a later run pairs with its argument array, by
// position. User, schema, error list and stack top are shared thread state, restored on both the
// normal and the error path.
constexpr int kRoutineMemTag = 110;

template <class T>
T *rt_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// The definition of a CREATE PROCEDURE / FUNCTION text, parsed in the
// current context; 597 when the text holds none.
ProcDef *parse_routine_text(const char *src) {
  List *stmts = src != nullptr ? parse_str(src, 0, 0) : nullptr;
  Node *first = stmts != nullptr ? static_cast<Node *>(lfirst(stmts)) : nullptr;
  if (first != nullptr && first->tag == T_CreProcedureStmt) first = rt_as<CreProcedureStmt>(first)->proc;
  if (first == nullptr || first->tag != T_ProcDef || rt_as<ProcDef>(first)->name == nullptr)
    zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  return rt_as<ProcDef>(first);
}

// The formal parameters of a compiled definition rt_as ProcParam records in m.
List *routine_params(MemCtx *m, ProcDef *def) {
  List *out = nullptr;
  foreach_cell(cell, def->params) {
    FuncArg *a = static_cast<FuncArg *>(lfirst(cell));
    Typenam *tn = rt_as<Typenam>(a->type);
    ProcParam *fp = static_cast<ProcParam *>(mc_alloc0(m, sizeof(ProcParam)));
    fp->name = mc_strdup(m, a->name);
    fp->type = tn != nullptr ? tn->resolved : nullptr;
    fp->len = tn != nullptr ? tn->type_mod : -1;
    fp->default_expr = a->default_expr;
    // An in_out of 0 counts as IN, so the mode tests at run time need no case for an unset mode.
    fp->mode = a->in_out == 0 ? PROC_PARAM_IN : a->in_out;
    out = mc_lappend(m, out, fp);
  }
  return out;
}

}  // namespace

Procedure *pl_compile_routine(ProcDef *def, const char *src, const RoutineOwner *owner, MemCtx *parent,
                              const bool *live) {
  Thd *t = curr_thd();
  BinMem *m = create_bin_mem(parent != nullptr ? parent : &g_mem.head, 8192, true, kRoutineMemTag);
  ParseErr *saved_errs = t->parse_errs, *saved_tail = t->parse_errs_tail;
  const int32_t user = t->user_id, schema = t->schema_id;
  // Stays null until the Compiler exists, which tells the handler below whether there are
  // references to release.
  List **held = nullptr;
  try {
    CurrMemScope scope(&m->head);
    if (def == nullptr) def = parse_routine_text(src);
    // Starting from an empty list makes the check after compile see this routine's errors only,
    // not those the caller already had.
    t->parse_errs = t->parse_errs_tail = nullptr;
    Compiler *c = static_cast<Compiler *>(mc_alloc0(&m->head, sizeof(Compiler)));
    held = &c->held;
    compile(c, &m->head, def, src, nullptr);
    t->user_id = user;
    t->schema_id = schema;
    // Errors that were recorded without a raise still fail the routine here, through the handler
    // below.
    if (t->parse_errs != nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    t->parse_errs = saved_errs;
    t->parse_errs_tail = saved_tail;

    Procedure *p = static_cast<Procedure *>(mc_alloc0(&m->head, sizeof(Procedure)));
    // The Procedure lies in the very context it names, so freeing that context frees the record
    // too.
    p->mem = &m->head;
    if (owner != nullptr) {
      p->id = owner->id;
      p->db_id = owner->db_id;
      p->schema_id = owner->schema_id;
      p->owner_id = owner->owner_id;
      p->name = mc_strdup(&m->head, owner->name != nullptr ? owner->name : def->name);
    } else {
      p->db_id = t->db_id;
      p->schema_id = schema;
      p->owner_id = user;
      p->name = mc_strdup(&m->head, def->name);
    }
    Typenam *rt = rt_as<Typenam>(def->ret_type);
    p->return_type = rt != nullptr ? rt->resolved : nullptr;
    p->return_len = rt != nullptr ? rt->type_mod : -1;
    p->depends = c->depends;
    p->consts = c->consts;
    p->code = reinterpret_cast<int32_t *>(c->code);
    p->entry = 0;
    p->pos_count = c->pos_count;
    p->positions = c->positions;
    p->var_info_count = c->var_info_count;
    p->var_infos = c->var_infos;
    for (int i = 0; i < p->var_info_count; i++)
      p->var_infos[i].name = mc_strdup(&m->head, p->var_infos[i].name);
    p->params = routine_params(&m->head, def);
    p->rights = def->authid == AUTHID_CURRENT_USER ? 2 : 1;
    p->valid = 1;
    p->live = live;
    p->pipelined = def->pipelined;
    p->code_len = c->code_len;
    p->const_len = c->const_len;
    // The counted references pass to the routine here; pl_free_routine gives them back.
    p->held = c->held;
    return p;
  } catch (ZPEx &) {
    t->user_id = user;
    t->schema_id = schema;
    // The new errors stay for the caller, after the ones it had.
    if (saved_errs != nullptr && t->parse_errs != saved_errs) {
      // Example: the caller had A, B and this compilation recorded C, D. The head returns to A, B
      // links to C and the tail stays D. With nothing added, the tail returns to B. A caller that
      // had no errors skips this and gets the new list as it stands.
      ParseErr *added = t->parse_errs;
      t->parse_errs = saved_errs;
      if (added != nullptr) {
        saved_tail->next = added;
      } else {
        t->parse_errs_tail = saved_tail;
      }
    }
    // Must precede the destroy, because held points into the Compiler inside that context.
    if (held != nullptr) pl_release_held(*held);
    destroy_mem_ctx(&m->head);
    throw;
  }
}

void pl_run_routine(Procedure *p, ZPVar *args, int nargs, ZPVar *result, int mode) {
  if (p == nullptr) zp_raise(ZP_ERROR, ERR_PROC_PTR_BAD);
  if (nargs != length(p->params)) zp_raise(ZP_ERROR, ERR_CALL_ARG_COUNT, p->name != nullptr ? p->name : "");
  Executor *ex = pl_thread_exec();
  const int32_t top = ex->top;
  // With stack_cap 100 and top 90, 8 arguments pass (98 < 99) and 9 raise. Checked before any cell
  // is written.
  if (top + nargs >= ex->stack_cap - 1) zp_raise(ZP_ERROR, ERR_FUNC_STACK_OV);
  int i = 0;
  foreach_cell(cell, p->params) {
    const ProcParam *fp = static_cast<const ProcParam *>(lfirst(cell));
    ZPVar *s = &ex->stack[top + i];
    ZPVar *a = &args[i];
    std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
    if (fp->mode & PROC_PARAM_OUT) {
      // OUT and IN OUT: the callee reads and writes the caller's cell.
      if (fp->mode == PROC_PARAM_OUT) var_set_null(a);
      // The slot refers to the caller's cell, so writes land there directly and no copy back
      // follows the call; args must stay in place until it returns.
      s->flags = VAR_REF;
      s->val.ptr = a;
    } else {
      // IN: a borrowed view of the caller's value.
      std::memcpy(static_cast<void *>(s), a, sizeof(ZPVar));
      // Without a buffer or capacity, the slot shares the value but claims no ownership of the
      // caller's bytes.
      s->buf = nullptr;
      s->cap = 0;
      s->flags2 = 0;
    }
    i++;
  }
  ex->top = top + nargs;
  try {
    call_user_func(p, result, mode);
  } catch (ZPEx &) {
    // An error must drop the argument cells as well, or each failed call would leave the stack
    // nargs higher.
    ex->top = top;
    throw;
  }
  ex->top = top;
}

void pl_free_routine(Procedure *p) {
  if (p == nullptr) return;
  // Plans and references are reached through p, which itself lies in p->mem, so the context goes
  // last.
  pl_free_unit_plans(p);
  pl_release_held(p->held);
  destroy_mem_ctx(p->mem);
}

List *pl_routine_params(const Procedure *p) { return p->params; }

TType *pl_routine_return_type(const Procedure *p, int32_t *len) {
  if (len != nullptr) *len = p->return_type != nullptr ? p->return_len : -1;
  return p->return_type;
}

SysFuncFn pl_unit_direct_fn(const Procedure *p) {
  if (p == nullptr || p->code == nullptr || p->return_type == nullptr || p->depends != nullptr) return nullptr;
  const int n = length(p->params);
  foreach_cell(cell, p->params) {
    if (static_cast<const ProcParam *>(lfirst(cell))->mode != PROC_PARAM_IN) return nullptr;
  }
  // The unit's two header words, then ADJ_SP 0 n, SYS_CALL lo hi n type,
  // RET: the body compile_language_c writes, nothing before or between.
  const int32_t at = p->entry + 2;
  // Nine words are read from at: 3 for ADJ_SP, 5 for SYS_CALL, 1 for RET. With entry 0 they are
  // words 2 to 10, so code_len must be at least 11.
  if (p->entry < 0 || at + 9 > p->code_len) return nullptr;
  const int32_t *c = p->code + at;
  if (c[0] != static_cast<int32_t>(PLOP_ADJ_SP) || c[1] != 0 || c[2] != n) return nullptr;
  if (c[3] != static_cast<int32_t>(PLOP_SYS_CALL) || c[6] != n) return nullptr;
  if (c[8] != static_cast<int32_t>(PLOP_RET)) return nullptr;
  // Each half passes through uint32_t first; a low word with its top bit set would otherwise
  // sign-extend over the high half of the address.
  const uint64_t lo = static_cast<uint32_t>(c[4]), hi = static_cast<uint32_t>(c[5]);
  SysFuncFn fn = reinterpret_cast<SysFuncFn>(lo | hi << 32);
  return bldin_direct_fn(fn);
}

void install_pl_call_hooks() { install_pl_code_calls(); }
