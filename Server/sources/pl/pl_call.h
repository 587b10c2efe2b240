// Stored routines as the layers below PL use them: compiling a CREATE
// PROCEDURE / FUNCTION definition into a `Procedure` that owns its buffers,
// running one with an argument array (OUT and IN OUT cells written back),
// and freeing it. The catalog, the SQL analysis and the executor reach
// these through the call table of catalog/routine_call.h, which
// install_pl_call_hooks fills at start-up.
#pragma once

#include <cstdint>

#include "catalog/routine_call.h"

struct List;
struct MemCtx;
struct ProcDef;
struct Procedure;
struct ZPVar;

// Contract: see PlCallHooks::compile. The routine's id, database, schema,
// owner and name come from owner; its parameters become FParam records
// (Procedure::params), its return type a copy in its own context, rights
// follow AUTHID (2 for CURRENT_USER, else 1), valid is 1.
Procedure *pl_compile_routine(ProcDef *def, const char *src, const RoutineOwner *owner, MemCtx *parent);
// Contract: see PlCallHooks::run. nargs must equal the parameter count
// (else 532 with the routine's name).
void pl_run_routine(Procedure *p, ZPVar *args, int nargs, ZPVar *result, int mode);
// Frees a routine made by pl_compile_routine (null: nothing).
void pl_free_routine(Procedure *p);

// Fills pl_call_hooks with the calls above; called once at start-up (and by
// tests that compile or run stored routines).
void install_pl_call_hooks();
