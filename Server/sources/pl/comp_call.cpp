// Calls, parameters and returns: formal parameters of units, the binding of
// actual arguments to formals, CALL / PACK_CALL / LCALL, nested procedures,
// RETURN, and a routine call written cl_as a statement.
#include "pl/comp_call.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/pack_cata.h"
#include "catalog/proc_cata.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/request.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_ident.h"
#include "pl/comp_scope.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "types/type_table.h"

namespace {

// The empty type is returned for a failed call and also for a callee that yields no value, so it
// does not by itself mean that an error was recorded.
constexpr DType kCallNoType{0, nullptr, -1};

template <class T>
T *cl_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

const char *cl_nz(const char *s) { return s != nullptr ? s : ""; }

// A unit's entry by definition, and an LCALL entry word waiting for one.
struct PlUnitEntry {
  ProcDef *def;
  int32_t entry;
};
struct PlLcallRef {
  ProcDef *def;
  // Index in the code of the LCALL's entry operand; the opcode is the word just before it, which
  // note_unit_entry relies on.
  int32_t addr;
};

// Compares definition pointers, not names, so procedures of the same name in different units stay
// apart. When nothing matches, *entry is not written and the caller must have initialised it.
bool cl_entry_of(const Compiler *c, const ProcDef *def, int32_t *entry) {
  foreach_cell(cell, c->unit_entries) {
    const PlUnitEntry *e = static_cast<const PlUnitEntry *>(lfirst(cell));
    if (e->def == def) {
      *entry = e->entry;
      return true;
    }
  }
  return false;
}

// The OUT argument of a formal: a reference (or, for a formal parameter or
// a client parameter of the block, what the rules give); 0 handled, 1 not
// a reference (compile by value), -1 failed (recorded).
int cl_out_arg(Compiler *c, const char *callee, const ProcParam *f, Node *expr) {
  // Returning 1 sends the argument back to cl_rparam, which compiles it by value.
  if (expr == nullptr || expr->tag != T_Ident) return 1;
  const Ident *id = cl_as<Ident>(expr);
  if (id->part_kind == IDENT_PARAM) {
    // The unit's own formals are looked up first, so one of them hides a client parameter of the
    // same name. Its value is converted to the callee's formal, where a plain variable further
    // down must match the type exactly.
    if (PlVar *p = get_func_arg(c, id->name)) {
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(p->slot));
      DType got = compile_member(c, id, p->type);
      if (got.type == nullptr) return -1;
      if (!compile_type_convert(c, got, DType{0, f->type, f->len})) {
        add_parse_error(ERR_ARG_MISSING, cl_nz(id->name));
        return -1;
      }
      return 0;
    }
    // A client parameter has no members to select, so a dotted path after it is refused.
    if (id->next != nullptr) {
      add_parse_error(ERR_BAD_ARG_EXPR, ident_text(expr));
      return -1;
    }
    const Request *rq = c->request;
    const int count = rq != nullptr && rq->params != nullptr ? rq->per_group : 0;
    int index = -1;
    if (id->name != nullptr && id->name[0] != 0) {
      for (int i = 0; i < count; i++)
        if (pl_name_eq(rq->params[i].name, id->name)) index = i;
      if (index < 0) {
        add_parse_error(ERR_ARG_MISSING, id->name);
        return -1;
      }
    } else {
      // Numbered parameters count from 1 and the array from 0: with 5 parameters, number 3 gives
      // index 2, while 0 and 6 are refused.
      if (id->param_no < 1 || id->param_no > count) {
        add_parse_error(ERR_ARG_NO_MISSING, id->param_no);
        return -1;
      }
      index = id->param_no - 1;
    }
    ZPParam *rp = &rq->params[index];
    // The bit is added to the direction, not assigned, so what the parameter was already marked
    // for is kept.
    rp->direction |= 2;
    // A type id of 0 or less means that the client declared no type, and then a formal of any type
    // is accepted. Only the type ids are compared, not the lengths.
    if (rp->type_id > 0 && f->type != nullptr && rp->type_id != f->type->type_id) {
      add_parse_error(ERR_CMD_PARAM_TYPE);
      return -1;
    }
    emit_op(c, PLOP_PARA_REF, static_cast<uint32_t>(index));
    return 0;
  }
  if (id->part_kind != IDENT_NAME) return 1;
  PlVarDesc d = get_var_dtype(c, id->name);
  // A name that is no variable, or a read-only one, gives nothing to write back to, so it goes the
  // by-value way without an error here.
  if (d.type == nullptr || d.read_only) return 1;
  int32_t kind = PL_LV_VAR;
  PlVarDesc t = compile_lvar(c, expr, &kind);
  if (t.type == nullptr) return -1;
  // A reference cannot pass through a conversion as a value can, so the variable must already have
  // the formal's type.
  if (f->type == nullptr || !is_same_type(t.type, f->type)) {
    add_parse_error(ERR_CALL_ARGS_MISMATCH, callee);
    return -1;
  }
  // The address is emitted last, after the type check, from the address and kind that compile_lvar
  // found for the whole path.
  make_lvar_addr(c, t.addr, kind);
  return 0;
}

// The declared type of a client parameter of the block an argument names
// (:name or :n, not a formal of the unit), the NULL type when it names none
// of them, null for any other argument. Such an argument is typed by its
// declaration, not by a trial compilation.
TType *request_param_type(Compiler *c, Node *expr) {
  if (expr == nullptr || expr->tag != T_Ident) return nullptr;
  const Ident *id = cl_as<Ident>(expr);
  // Null here makes precompile_rparams type the argument by a trial compilation instead.
  if (id->part_kind != IDENT_PARAM || id->next != nullptr || get_func_arg(c, id->name) != nullptr) return nullptr;
  const Request *rq = c->request;
  const int count = rq != nullptr && rq->params != nullptr ? rq->per_group : 0;
  for (int i = 0; i < count; i++) {
    const bool hit = id->name != nullptr && id->name[0] != 0 ? pl_name_eq(rq->params[i].name, id->name)
                                                             : id->param_no == i + 1;
    // A parameter the client left untyped gets the NULL type, not null, so the caller still treats
    // it as found and skips the trial.
    if (hit) return pl_type_by_id(rq->params[i].type_id > 0 ? rq->params[i].type_id : TID_NULL);
  }
  // None of them: the binding reports the missing parameter (730, 731).
  return get_type(TID_NULL);
}

// One argument for formal f (Part of compile_rparams' contract).
bool cl_rparam(Compiler *c, const char *callee, const ProcParam *f, Node *expr) {
  // This tests one bit, so a mode that combines IN with OUT also tries the reference first.
  if (f->mode & PROC_PARAM_OUT) {
    const int r = cl_out_arg(c, callee, f, expr);
    // 0 and -1 are final and become true and false; only 1 goes on to the by-value code below.
    if (r <= 0) return r == 0;
  }
  DType target{0, f->type, f->len};
  if (f->type == nullptr) {
    add_parse_error(ERR_CALL_ARGS_MISMATCH, callee);
    return false;
  }
  // A constant is built directly in the formal's type and length, so no conversion is emitted for
  // it.
  if (expr != nullptr && expr->tag == T_ConstNode) {
    compile_const_as(c, expr, target);
    return true;
  }
  DType d = compile_expr(c, expr);
  // An expression without a type and a value that does not convert both end in the same error,
  // which names the callee.
  if (d.type == nullptr || !compile_type_convert(c, d, target)) {
    add_parse_error(ERR_CALL_ARGS_MISMATCH, callee);
    return false;
  }
  return true;
}

// The return type of a nested definition, resolved on first use.
DType cl_def_return(Compiler *c, ProcDef *def) {
  Typenam *rt = cl_as<Typenam>(def->ret_type);
  // A definition without a return type is a procedure, and its call counts as INTEGER.
  if (rt == nullptr) return DType{0, get_type(TID_I4), -1};
  Typenam *tn = compile_typenam(c, rt);
  if (tn == nullptr) return kCallNoType;
  return DType{0, tn->resolved, tn->type_mod};
}

// The nested definitions a name may call from the innermost unit, in the
// order of the rule: the unit itself, its parent, its nested procedures,
// its parent's nested procedures; with the number of each.
bool cl_find_local(const Compiler *c, const char *name, ProcDef **def, int32_t *number) {
  const PlUnit *u = innermost_unit(c);
  if (u == nullptr || name == nullptr) return false;
  // Testing the unit itself first makes a recursive call win over a nested procedure of the same
  // name.
  if (u->def != nullptr && u->def->name != nullptr && pl_name_eq(u->def->name, name)) {
    *def = u->def;
    *number = u->number;
    return true;
  }
  const PlUnit *p = u->parent;
  if (p != nullptr && p->def != nullptr && pl_name_eq(p->def->name, name)) {
    *def = p->def;
    *number = p->number;
    return true;
  }
  for (const PlUnit *w : {u, p}) {
    if (w == nullptr) continue;
    // The numbers are kept in a second list parallel to subprocs and stepped together with it.
    // Both must be filled in the same order, or LCALL gets another procedure's number.
    List *num = w->subproc_numbers;
    foreach_cell(cell, w->subprocs) {
      ProcDef *s = static_cast<ProcDef *>(lfirst(cell));
      const int32_t n = lfirsti(num);
      num = lnext(num);
      if (pl_name_eq(s->name, name)) {
        *def = s;
        *number = n;
        return true;
      }
    }
  }
  return false;
}

// The end of an autonomous unit's code before each return.
void cl_emit_commit(Compiler *c, const PlUnit *u) {
  // Units that are not autonomous get no extra code, so compile_return can call this before each
  // of its return instructions without testing first.
  if (u == nullptr || !u->autonomous) return;
  // The commit has to precede the pop so that it applies to the autonomous transaction, not to the
  // one beneath it.
  emit_op(c, PLOP_TRANS_COMMIT);
  emit_op(c, PLOP_ATRAN_POP);
}

bool cl_tsql_def(const ProcDef *def) { return def != nullptr && pl_word_eq(def->ext_language, "TSQL"); }

// This and the next two functions are plain forwarders that give the table functions of exactly
// its pointer types; proc_unref and get_schema_id already fit and are entered directly.
StoredProc *cata_open_proc(int db, int schema, const char *name, int mode) {
  return open_procedure(db, schema, name, mode);
}
Sequence *cata_open_seq(int db, int schema, const char *name, int mode) { return open_sequence(db, schema, name, mode); }
int cata_obj_type(int db, int schema, const char *name) { return get_obj_info(db, schema, name).obj_type; }

}  // namespace

// References are also dropped through this table, by hold_routine and pl_release_held, so whoever
// replaces open_procedure must supply an unref that matches it.
PlCataCalls pl_cata_calls = {cata_open_proc, proc_unref, cata_open_seq, get_schema_id, cata_obj_type};

// ---- arguments ------------------------------------------------------------------------

bool precompile_rparams(Compiler *c, List *args, List **out) {
  *out = nullptr;
  if (args == nullptr) return true;
  MemCtx *m = curr_mem();
  // The first argument fixes the notation for the whole call: in p(1, b => 2) the second one is
  // refused.
  const bool named = static_cast<Node *>(lfirst(args))->tag == T_NamedArg;
  // The list is built aside and handed over only at the end, so after a failure *out is still
  // empty.
  List *list = nullptr;
  foreach_cell(cell, args) {
    Node *n = static_cast<Node *>(lfirst(cell));
    const bool is_named = n != nullptr && n->tag == T_NamedArg;
    if (is_named != named) {
      add_parse_error(ERR_PROC_BIND_MIXED, "");
      return false;
    }
    PlArg *a = static_cast<PlArg *>(mc_alloc0(m, sizeof(PlArg)));
    a->name = is_named ? cl_as<NamedArg>(n)->name : nullptr;
    a->expr = is_named ? cl_as<NamedArg>(n)->value : n;
    TType *declared = request_param_type(c, a->expr);
    a->type = declared != nullptr ? DType{0, declared, -1} : get_expr_dtype(c, a->expr);
    if (a->type.type == nullptr) {
      if (is_named) add_parse_error(ERR_PARAM_COMPILE, cl_nz(a->name));
      return false;
    }
    list = lappend(list, a);
  }
  *out = list;
  return true;
}

bool compile_rparams(Compiler *c, const char *callee, List *formals, List *args) {
  const int nargs = length(args);
  // Only a surplus is refused here: three arguments for two formals fail at once, while one
  // argument for two formals goes on and needs a default for the other.
  if (nargs > 0 && (formals == nullptr || nargs > length(formals))) {
    add_parse_error(ERR_CALL_ARG_COUNT, callee);
    return false;
  }
  // Looking at the first entry is enough, since precompile_rparams has refused mixed notation.
  const bool named = nargs > 0 && static_cast<PlArg *>(lfirst(args))->name != nullptr;
  List *next_arg = args;
  // The loop runs over the formals, not the arguments, so values are pushed in declaration order.
  // For p(a, b DEFAULT 5, c), the call p(c => 3, a => 1) pushes 1, 5, 3.
  foreach_cell(cell, formals) {
    const ProcParam *f = static_cast<const ProcParam *>(lfirst(cell));
    Node *expr = nullptr;
    if (named) {
      foreach_cell(ac, args) {
        const PlArg *a = static_cast<const PlArg *>(lfirst(ac));
        if (pl_name_eq(a->name, f->name)) {
          expr = a->expr;
          break;
        }
      }
    } else if (next_arg != nullptr) {
      expr = static_cast<PlArg *>(lfirst(next_arg))->expr;
      next_arg = lnext(next_arg);
    }
    // A default is compiled at the place of the call, through the same path as a written argument.
    if (expr == nullptr) expr = f->default_expr;
    if (expr == nullptr) {
      add_parse_error(ERR_PROC_ARG_NO_VALUE, callee, cl_nz(f->name));
      return false;
    }
    // Code already emitted for earlier formals is not taken back when a later one fails.
    if (!cl_rparam(c, callee, f, expr)) return false;
  }
  return true;
}

List *compile_func_args(Compiler *c, List *funcargs) {
  MemCtx *m = curr_mem();
  List *out = nullptr;
  foreach_cell(cell, funcargs) {
    FuncArg *a = static_cast<FuncArg *>(lfirst(cell));
    Typenam *tn = compile_typenam(c, cl_as<Typenam>(a->type));
    // This raises instead of recording, so the list never holds a formal without a type.
    if (tn == nullptr || tn->resolved == nullptr) zp_raise(ZP_ERROR, ERR_PARAM_TYPE_WRONG, cl_nz(a->name));
    ProcParam *f = static_cast<ProcParam *>(mc_alloc0(m, sizeof(ProcParam)));
    f->name = a->name;
    f->type = tn->resolved;
    f->len = tn->type_mod;
    f->default_expr = a->default_expr;
    // 0 means that no mode was written, which counts as IN. compile_param applies the same rule,
    // and the two must agree or caller and callee would treat a parameter differently.
    f->mode = a->in_out == 0 ? PROC_PARAM_IN : a->in_out;
    out = lappend(out, f);
  }
  return out;
}

// ---- calls -----------------------------------------------------------------------------

DType compile_proc_call(Compiler *c, Procedure *callee, List *args) {
  if (!compile_rparams(c, cl_nz(callee->name), callee->params, args)) return kCallNoType;
  const uint64_t p = reinterpret_cast<uint64_t>(callee);
  // The routine's address itself goes into the code, split in two words: 0x00007F1234567890 is
  // stored as 0x34567890, then 0x00007F12. The routine must therefore stay in memory as long as
  // the code can run.
  emit_op(c, callee->package != nullptr ? PLOP_PACK_CALL : PLOP_CALL, static_cast<uint32_t>(p),
          static_cast<uint32_t>(p >> 32));
  // The callee's declared length is not carried over; -1 stands in its place.
  if (callee->return_type != nullptr) return DType{0, callee->return_type, -1};
  if (callee->dialect == 1) return DType{0, get_type(TID_I4), -1};
  return kCallNoType;
}

void hold_routine(Compiler *c, StoredProc *sp) {
  // The routine is already held, so the new reference is surplus. Keeping it would leave the count
  // one too high, since pl_release_held drops one reference per list entry.
  if (member(sp, c->held))
    pl_cata_calls.unref(sp);
  else
    c->held = mc_lappend(c->mem != nullptr ? c->mem : curr_mem(), c->held, sp);
}

DType compile_stored_call(Compiler *c, StoredProc *sp, List *args) {
  // The unit holds the reference while its code keeps the pointer.
  hold_routine(c, sp);
  // Checked only after the unit has taken the reference, so this exit needs no release of its own.
  if (!sp->valid || sp->proc == nullptr) {
    add_parse_error(ERR_ROUTINE_UNUSABLE, cl_nz(sp->name));
    return kCallNoType;
  }
  if (!sp->is_sys) add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, PL_DEP_OBJ_PROC, PL_DEP_ACT_CALL);
  // The error is recorded without leaving, so the arguments are still compiled and their errors
  // recorded too.
  if (sp->pipelined) add_parse_error(ERR_NO_SUPPORT);
  return compile_proc_call(c, sp->proc, args);
}

DType compile_local_proc_call(Compiler *c, const char *name, List *call_args, bool &found) {
  ProcDef *def = nullptr;
  int32_t number = 0;
  // found is set before the arguments are compiled and stays true when they fail. An empty type
  // together with found therefore means a failed local call, not an unknown name.
  found = cl_find_local(c, name, &def, &number);
  if (!found) return kCallNoType;
  List *args = nullptr;
  if (!precompile_rparams(c, call_args, &args)) return kCallNoType;
  List *formals = compile_func_args(c, def->params);
  if (!compile_rparams(c, cl_nz(def->name), formals, args)) return kCallNoType;
  // 0 is the placeholder that stays in the code until note_unit_entry overwrites it.
  int32_t entry = 0;
  const bool known = cl_entry_of(c, def, &entry);
  emit_op(c, PLOP_LCALL, static_cast<uint32_t>(entry), static_cast<uint32_t>(number));
  // A trial compilation's code is dropped: its entry word must not be
  // patched later (the address may hold other code by then).
  if (!known && !c->trial) {
    PlLcallRef *ref = static_cast<PlLcallRef *>(mc_alloc(curr_mem(), sizeof(PlLcallRef)));
    ref->def = def;
    // LCALL takes three words: opcode, entry, number. Emitted from word 40 it leaves code_len at
    // 43, so the entry word is 41 and the opcode 40.
    ref->addr = c->code_len - 2;
    c->lcall_refs = lappend(c->lcall_refs, ref);
  }
  return cl_def_return(c, def);
}

void note_unit_entry(Compiler *c, ProcDef *def, int32_t entry) {
  PlUnitEntry *e = static_cast<PlUnitEntry *>(mc_alloc(curr_mem(), sizeof(PlUnitEntry)));
  e->def = def;
  e->entry = entry;
  // The entry is stored for calls compiled from now on; the loop below then fills in the calls
  // compiled before it was known.
  c->unit_entries = lappend(c->unit_entries, e);
  foreach_cell(cell, c->lcall_refs) {
    const PlLcallRef *r = static_cast<const PlLcallRef *>(lfirst(cell));
    // References are never removed from the list, so each is checked again before writing: the
    // address must still lie inside the code and follow an LCALL opcode. Otherwise the word may
    // belong to another instruction.
    if (r->def == def && r->addr < c->code_len && c->code[r->addr - 1] == PLOP_LCALL)
      c->code[r->addr] = static_cast<uint32_t>(entry);
  }
}

// The list is neither emptied nor freed here, so it must be released only once; a second pass
// would drop references the unit no longer owns.
void pl_release_held(List *held) {
  foreach_cell(cell, held) {
    // Packages a unit uses are held in the same list.
    auto *o = static_cast<ZPDBObj *>(lfirst(cell));
    // The object type decides the cast, so it is read through the common base before either
    // release function is chosen.
    if (o->obj_type == OBJ_PACKAGE)
      pack_unref(static_cast<StoredPack *>(o));
    else
      pl_cata_calls.unref(static_cast<StoredProc *>(o));
  }
}

// ---- units ------------------------------------------------------------------------------

// A formal parameter of unit u: its type resolved, the next parameter slot.
int compile_param(Compiler *c, PlUnit *u, Node *arg) {
  FuncArg *a = cl_as<FuncArg>(arg);
  if (a->type == nullptr) {
    // The position is set before the error is recorded, so that the error refers to this
    // parameter.
    pl_set_pos(arg);
    add_parse_error(ERR_PARAM_TYPE_BAD, cl_nz(a->name));
    return 1;
  }
  pl_set_pos(arg);
  Typenam *tn = compile_typenam(c, cl_as<Typenam>(a->type));
  PlVar *v = static_cast<PlVar *>(mc_alloc0(curr_mem(), sizeof(PlVar)));
  v->name = a->name;
  v->decl = arg;
  v->what = PLV_PARAM;
  v->mode = static_cast<uint8_t>(a->in_out == 0 ? PROC_PARAM_IN : a->in_out);
  // The slot is the unit's current argument count, which is read here but not advanced.
  v->slot = u->args;
  v->len = tn != nullptr ? tn->type_mod : -1;
  // A type that does not resolve still leaves a parameter in the list, with a null type and length
  // -1, so its name stays known to the rest of the unit.
  v->type = tn != nullptr ? tn->resolved : nullptr;
  if (tn != nullptr) add_udt_depend_item(c, tn->resolved, PL_DEP_ACT_DECL);
  u->params = lappend(u->params, v);
  pl_clear_pos();
  return 1;
}

void compile_subproc(Compiler *c, PlUnit *parent, ProcDef *def, int number) {
  compile_unit(c, def, parent, number);
  // Clears the position left by the nested unit, so that it does not stick to what the parent
  // compiles next.
  pl_clear_pos();
}

// RETURN in the innermost unit; see the rules of each kind of unit.
void compile_return(Compiler *c, Node *stmt) {
  // The kinds are tested from the narrowest down: constructor, function, then procedure or plain
  // block. Each branch returns by itself, and a constructor must come first so that it never
  // reaches the function rules.
  PlUnit *u = innermost_unit(c);
  ProcDef *def = u != nullptr ? u->def : nullptr;
  Node *value = cl_as<ReturnStmt>(stmt)->value;
  // The operand is one more than the current frame depth: 1 at depth 0, 3 at depth 2.
  const uint32_t frames = static_cast<uint32_t>(c->frame_depth + 1);
  const char *uname = def != nullptr ? cl_nz(def->name) : "";
  if (def != nullptr && def->member_kind == MEMBER_CONSTRUCTOR) {
    const Ident *id = value != nullptr && value->tag == T_Ident ? cl_as<Ident>(value) : nullptr;
    // A constructor may write RETURN alone or RETURN SELF; a path such as SELF.x is refused
    // because it has a next part.
    if (value != nullptr && (id == nullptr || id->next != nullptr || !pl_name_eq(id->name, "SELF"))) {
      add_parse_error(ERR_CTOR_RETURN);
      return;
    }
    cl_emit_commit(c, u);
    emit_op(c, PLOP_RET_SELF, frames);
    return;
  }
  if (def != nullptr && def->ret_type != nullptr) {
    if (value == nullptr) {
      // T-SQL and pipelined functions may return without a value and then give NULL; in any other
      // function this is an error.
      if (cl_tsql_def(def) || def->pipelined) {
        cl_emit_commit(c, u);
        emit_op(c, PLOP_RET_NULL, frames);
        return;
      }
      add_parse_error(ERR_FUNC_RETURN_NO_VALUE, uname);
      return;
    }
    // Recorded without leaving, so the value is still compiled and checked against the return
    // type.
    if (def->pipelined) add_parse_error(ERR_PIPELINED_RETURN);
    Typenam *rt = compile_typenam(c, cl_as<Typenam>(def->ret_type));
    if (rt == nullptr) return;
    DType target{0, rt->resolved, rt->type_mod};
    if (value->tag == T_ConstNode) {
      compile_const_as(c, value, target);
    } else {
      DType d = compile_expr(c, value);
      if (d.type == nullptr || !compile_type_convert(c, d, target)) {
        add_parse_error(ERR_FUNC_RETURN_TYPE, uname);
        return;
      }
    }
    // The commit comes after the value's code, so the expression is still evaluated inside the
    // autonomous transaction, and directly before RET, since nothing behind that would run.
    cl_emit_commit(c, u);
    emit_op(c, PLOP_RET, frames);
    return;
  }
  // Without a declared return type a value is still allowed, provided that it converts to BIGINT.
  if (value != nullptr) {
    DType target{0, get_type(TID_I8), -1};
    if (value->tag == T_ConstNode) {
      compile_const_as(c, value, target);
    } else {
      DType d = compile_expr(c, value);
      if (d.type == nullptr || !compile_type_convert(c, d, target)) {
        add_parse_error(ERR_PROC_RETURN_INT, uname);
        return;
      }
    }
    cl_emit_commit(c, u);
    emit_op(c, PLOP_RET, frames);
    return;
  }
  // A bare RETURN in a procedure or block also ends an autonomous transaction before it leaves.
  cl_emit_commit(c, u);
  emit_op(c, PLOP_RET_NULL, frames);
}
