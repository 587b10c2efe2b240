// Stored procedures and functions in the catalog: their SYS_PROCEDURES and
// SYS_OBJECTS rows, the open routine kept in the catalog cache, and the
// counted references through which SQL and PL code hold one.
//
// The catalog keeps a routine's source text (DEFINE). Opening it compiles
// that text through the call table the PL layer installs at start-up
// (pl_call_hooks, catalog/routine_call.h); the catalog never looks inside a
// compiled unit.
//
// References: the cache holds one reference to every routine it keeps, and
// every holder (a running call, an analysed statement, a PL unit's call
// word) holds one more, taken by open_procedure or proc_ref. Closing a
// routine (DROP, OR REPLACE, invalidation) takes it out of the cache and
// marks it not usable; the last reference frees it. A holder that meets a
// routine that is no longer usable refuses the call instead of running
// freed code.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "txn/lock.h"

struct List;
struct MemCtx;
struct Node;
struct ProcDef;
struct Procedure;
struct TType;
struct ZPVar;

// An open stored routine: the cache's record of one SYS_PROCEDURES row. The
// compiled unit is the PL layer's (catalog/routine_call.h); params and
// return_type are read from it once it is compiled.
struct StoredProc : ZPDBObj {
  MemCtx *mem;          // owns the record and define
  char *define;         // the stored CREATE text
  List *params;         // FParam* (catalog/routine_call.h), in declaration order; the unit's
  int32_t param_num;
  TType *return_type;   // null for a procedure
  int32_t return_len;
  bool pipelined;
  bool valid;           // compiled and callable; false once closed or when its text does not compile
  Procedure *proc;      // the compiled unit (freed through pl_call_hooks.free), null when not compiled
  int32_t refs;         // counted references (atomic access only)
};

// A routine record outside the cache (one reference) for a text about to be
// stored: CREATE compiles it to learn its errors and dependencies. Release
// it with proc_unref.
StoredProc *new_stored_proc(int db, int schema, int owner, int proc_id, const char *name, const char *define);
// Compiles sp->define (or def, when given: the parsed definition of the
// same text) into sp->proc through the PL layer's calls and fills params,
// param_num, return_type and return_len. Raises the error of a text that
// does not compile (597 with the recorded errors left in the thread's
// list).
void compile_stored_proc(StoredProc *sp, ProcDef *def);

// ---- opening, references, closing --------------------------------------------------------
// Opens the routine name of database db under its object lock in mode
// (LOCK_NONE: no lock), from the catalog cache or else loaded from its
// SYS_PROCEDURES row and compiled. schema >= 0 looks in that schema only;
// schema < 0 reads a qualified name ("schema.name", a database part ignored)
// or, unqualified, the session's current schema, then the public synonyms.
// Returns a counted reference (release it with proc_unref), or null when
// the name is no routine. A routine whose VALID is false is compiled again:
// when it compiles it is published valid and VALID turns true; when it does
// not, it is returned not usable (valid false).
StoredProc *open_procedure(int db, int schema, const char *name, LockT mode);
// The same by object id; null when the id is no routine.
StoredProc *open_procedure_by_id(int db, int proc_id, LockT mode);
// Takes and drops a counted reference; the last one frees the routine.
void proc_ref(StoredProc *sp);
void proc_unref(StoredProc *sp);
// Takes a cached routine out of the cache and marks it not usable; its
// memory goes with the last reference (close_procedure of
// catalog/objkind_iface.h is this for a cache object).
void close_procedure(ZPDBObj *obj);
// The lock key of a routine's object lock (object ids are unique in a
// database: the key space of table locks).
uint64_t proc_obj_lock_id(int db, int proc_id);

// ---- catalog rows ------------------------------------------------------------------------
// The values of a routine's SYS_PROCEDURES row.
struct ProcRow {
  int32_t db;
  int32_t schema;
  int32_t owner;
  int32_t proc_id;
  const char *name;
  const char *ret_type;  // the return type's name; null for a procedure
  const char *define;    // the statement text
  const char *comments;  // null or empty: none
  bool valid;
  bool pipelined;
};
// Inserts the SYS_PROCEDURES row (language "PLSQL", CREATE_TIME now, IS_SYS
// for a negative session user) and the SYS_OBJECTS row (kind 7).
void register_proc(const ProcRow &row);
// Rewrites the SYS_PROCEDURES row of row.proc_id: owner, return type,
// DEFINE, CREATE_TIME (now), VALID, PIPELINED and, when given, COMMENTS.
void replace_proc(const ProcRow &row);
// Deletes a routine: its SYS_PROCEDURES and SYS_OBJECTS rows, grants,
// audits and dependency rows, and closes its cached record, all under its
// exclusive object lock in the caller's transaction.
void drop_procedure(int db, ObjInfo info);
