// Stored routines as the layers around PL use them: compiling a CREATE
// PROCEDURE / FUNCTION definition into a `Procedure` that owns its buffers,
// running one with an argument array (OUT and IN OUT cells written back),
// and freeing it. The routine catalog reaches these through its call table
// (`routine_calls`, catalog/proc_cata.h), which the server fills at
// start-up; install_pl_call_hooks sets what PL itself installs below it.
#pragma once

#include <cstdint>

#include "catalog/proc_cata.h"
#include "pl/interp.h"

struct List;
struct MemCtx;
struct ProcDef;
struct Procedure;
struct ZPVar;

// Who a stored routine belongs to, as the catalog knows it.
struct RoutineOwner {
  int32_t id;  // object id
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  const char *name;  // stored name (copied)
};

// Contract: compiles a parsed CREATE PROCEDURE / FUNCTION definition into a
// new routine that owns every buffer in a memory context of its own, a
// child of parent (null: the global context). def null: src is parsed in
// that context (the first statement must be the definition), so the
// routine's parameter defaults live as long as it does; a def given must
// outlive the routine. The routine's id, database, schema, owner and name
// come from owner (null: the session's); its formal parameters become
// ProcParam records (Procedure::params) with their resolved types, rights
// follow AUTHID (2 for CURRENT_USER, else 1), valid is 1. live, when given,
// is the holder's usable flag: a call through a stored pointer checks it
// and refuses the routine (794) once it turns false. A definition that
// fails to compile raises 597 with the recorded errors left in the
// thread's parse-error list; nothing is kept.
Procedure *pl_compile_routine(ProcDef *def, const char *src, const RoutineOwner *owner, MemCtx *parent,
                              const bool *live = nullptr);
// Contract: runs the routine once on the calling thread. args holds one
// cell per formal parameter in declaration order, each already of its
// parameter's type: IN values are read, OUT and IN OUT cells are written
// back when the routine returns (an OUT cell reads as NULL inside). result
// (may be null) receives a function's value (NULL for a procedure), its
// bytes in the current context. mode is call_user_func's (0: the routine's
// own rights rule), with PL_RUN_FROM_SQL (pl/interp.h) added when SQL
// evaluation runs the routine (a function in a statement): its transaction
// control then raises 984 outside an autonomous transaction. nargs must equal the parameter count (else 532). Errors
// are raised; the thread's user and schema are the caller's again.
void pl_run_routine(Procedure *p, ZPVar *args, int nargs, ZPVar *result, int mode);
// Frees a routine made by pl_compile_routine (null: nothing), with the
// counted references its code holds on the routines it calls.
void pl_free_routine(Procedure *p);
// The formal parameters (List of ProcParam), the return type and its
// length word (null type for a procedure).
List *pl_routine_params(const Procedure *p);
TType *pl_routine_return_type(const Procedure *p, int32_t *len);

// Contract: the handler of a function whose whole body is a built-in call
// (LANGUAGE C: ADJ_SP, SYS_CALL, RET) when that handler reads only its
// arguments (bldin_args_only), every parameter is IN, the call passes all
// of them and the unit has no privilege list of its own; null for every
// other unit. Such a call from SQL needs nothing of the interpreter: the
// handler may run on the argument cells directly. It is the handler's lent
// form when it has one (bldin_direct_fn): its result may point into an
// argument's bytes, which the caller copies unless they outlive it.
SysFuncFn pl_unit_direct_fn(const Procedure *p);

// Sets the hooks PL installs below itself (none yet besides those of
// interp.h); called once at start-up.
void install_pl_call_hooks();
