// Calls inside PL code: the actual arguments of a call (positional or
// named, with defaults, by value or by reference) bound to the callee's
// formal parameters, calls of stored routines (CALL, PACK_CALL) and of the
// unit's own nested procedures (LCALL), and the counted references a unit
// holds on the stored routines it calls.
#pragma once

#include <cstdint>

#include "pl/compiler.h"

struct Ident;
struct List;
struct Node;
struct ProcDef;
struct ProcParam;
struct Procedure;
struct StoredProc;
struct Sequence;

// The catalog look-ups the compiler makes for names that are no variable:
// the catalog's own functions, replaceable by tests that compile without a
// catalog.
struct PlCataCalls {
  // A stored routine with a counted reference, or null (open_procedure).
  StoredProc *(*open_procedure)(int db, int schema, const char *name, int mode);
  void (*unref)(StoredProc *sp);
  // A sequence under its object lock in mode, or null.
  Sequence *(*open_sequence)(int db, int schema, const char *name, int mode);
  // The schema of that name (else the user's), 0 when none.
  int (*schema_id)(int db, const char *name);
  // The object type (OBJ_*) of a name in a schema (-1: the current one), 0
  // when none.
  int (*obj_type)(int db, int schema, const char *name);
};
extern PlCataCalls pl_cata_calls;

// One actual argument: its name (named notation) or null, its type as a
// trial compilation found it, and its expression.
struct PlArg {
  const char *name;
  DType type;
  Node *expr;
};

// Contract: wraps the argument nodes of a call part (plain expressions or
// NamedArg nodes) into PlArg records with their trial types, in order.
// False after recording the error: positional and named arguments mixed
// (1076 with an empty name), a named argument without type (1079 with its
// name), a positional one without type (its own error). No arguments give
// true and an empty list.
bool precompile_rparams(Compiler *c, List *args, List **out);

// Contract: binds args (PlArg*) to formals (ProcParam*, declaration order)
// and pushes one value or reference per formal in formal order, whatever
// the notation: more arguments than formals 532; named and positional
// notation take a formal's default where no argument is given, none: 1077
// (callee, formal); an OUT formal gets a reference to a variable of its
// exact type (734 otherwise), anything else is pushed by value converted
// to the formal's type (734 when it does not convert). False after the
// first error, recorded.
bool compile_rparams(Compiler *c, const char *callee, List *formals, List *args);

// Contract: the arguments, then CALL (PACK_CALL for a package member) with
// the routine's pointer in two words, low word first. The result type is
// the callee's return type with length -1; INTEGER for a T-SQL procedure;
// an empty type for any other procedure and after an error.
DType compile_proc_call(Compiler *c, Procedure *callee, List *args);

// Contract: a call of a stored routine the catalog opened (sp carries the
// caller's counted reference, which the unit now holds until it is freed):
// not usable: 794 recorded; a dependency item (procedure, call) unless it
// is a system routine; then compile_proc_call.
DType compile_stored_call(Compiler *c, StoredProc *sp, List *args);

// Keeps the caller's counted reference of sp with the unit (one per
// routine: a second reference of the same routine is dropped at once).
void hold_routine(Compiler *c, StoredProc *sp);

// Contract: a call of a nested procedure visible here, found by name in
// this order: the innermost unit itself (recursion), its parent, its nested
// procedures, its parent's nested procedures. found is set when one
// matched (then the call is compiled: the arguments and LCALL entry number,
// the entry patched later for a procedure compiled further on). call_args
// are the call part's argument nodes. The result is the callee's return
// type and length, INTEGER for a procedure.
DType compile_local_proc_call(Compiler *c, const char *name, List *call_args, bool &found);

// The formal parameters of a definition as ProcParam records in the current
// context (types resolved in the current scope); 623 raised for a type that
// does not resolve.
List *compile_func_args(Compiler *c, List *funcargs);

// Records the LCALL entry word at address addr of a call to def, patched
// with def's entry once it is known; and the entry of a compiled unit.
void note_unit_entry(Compiler *c, ProcDef *def, int32_t entry);

// Drops the counted references of a list of held routines (StoredProc*).
void pl_release_held(List *held);
