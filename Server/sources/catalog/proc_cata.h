// Stored procedures and functions in the catalog: their SYS_PROCEDURES and
// SYS_OBJECTS rows, the open routine kept in the catalog cache, and the
// counted references through which SQL and PL code hold one.
//
// The catalog keeps a routine's source text (DEFINE). Opening it compiles
// that text through the call table the server installs at start-up over
// the PL layer (routine_calls); the catalog never looks inside a compiled
// unit.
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
struct SysFuncArgs;
struct TType;
struct ZPVar;

// Parameter modes (the definition's IN, OUT, IN OUT).
enum : int32_t { PROC_PARAM_IN = 1, PROC_PARAM_OUT = 2, PROC_PARAM_IN_OUT = 3 };

// One formal parameter of a routine, resolved from its definition.
struct ProcParam {
  char *name;
  TType *type;         // null when the type did not resolve
  Node *default_expr;  // the default's parse tree, analysed anew by each call that uses it; null when none
  int32_t len;         // the type's length word (-1 free)
  int32_t mode;        // PROC_PARAM_*
  uint8_t opt1;        // option bytes of the definition, kept as they are
  uint8_t opt2;
};

// An open stored routine: the cache's record of one SYS_PROCEDURES row.
struct StoredProc : ZPDBObj {
  MemCtx *mem;          // owns the record and define
  char *define;         // the stored CREATE text
  List *params;         // ProcParam*, in declaration order (the compiled unit's)
  int32_t param_num;
  TType *return_type;   // null for a procedure
  int32_t return_len;
  int32_t rights;       // 1 owner's rights, 2 caller's rights (AUTHID CURRENT_USER)
  bool pipelined;
  bool valid;           // compiled and callable; false once closed or when its text does not compile
  Procedure *proc;      // the compiled unit (freed through routine_calls.free_unit), null when not compiled
  List *depends;        // the unit's dependency items (AuthChk*), which CREATE registers
  int32_t refs;         // counted references (atomic access only)
  // The record of a package member for SQL's calls: the unit is the
  // package's, which frees it (the record is never cached).
  bool borrowed_unit;
  // A package member whose whole body is a built-in handler that reads
  // only its IN arguments (set when the record is made, cleared with valid
  // when the package goes; atomic access): SQL's calls run the handler
  // directly. Its result may point into an argument's bytes (a lent
  // form), which the caller copies unless they outlive the result. Null
  // for every other routine.
  void (*direct_fn)(SysFuncArgs *args, ZPVar *result);
};

// ---- the upper layers' calls ------------------------------------------------------------
// Installed once at start-up by the server (over the PL compiler and
// interpreter); until then compiling and running a routine raise "not
// supported".
struct RoutineCalls {
  // Compiles sp->define (or def, when given: the parsed definition of the
  // same text) into sp->proc, as sp's owner in sp's schema, and fills
  // params, param_num, return_type, return_len, rights, pipelined and
  // depends. A call through the unit checks sp->valid. Raises the error of
  // a text that does not compile (597 with the recorded errors left in the
  // thread's list).
  void (*compile)(StoredProc *sp, ProcDef *def);
  // Frees a compiled unit.
  void (*free_unit)(Procedure *proc);
  // Runs sp with argc cells, one per formal parameter in order, each of its
  // parameter's type (IN values; OUT and IN OUT cells receive their values
  // back); result receives a function's value (NULL for a procedure).
  // from_sql: the call is part of an SQL statement's evaluation (a query's
  // function), where ending the transaction is refused.
  void (*run)(StoredProc *sp, ZPVar *args, int argc, ZPVar *result, bool from_sql);
};
extern RoutineCalls routine_calls;

// A routine record outside the cache (one reference) for a text about to be
// stored: CREATE compiles it to learn its errors and dependencies. Release
// it with proc_unref.
StoredProc *new_stored_proc(int db, int schema, int owner, int proc_id, const char *name, const char *define);
// routine_calls.compile, or 245 before it is installed.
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
// Whether routines can exist: false before the system tables are open
// (tools and tests of the analysis), when every look-up finds none.
bool proc_catalog_open();
// The same by object id; null when the id is no routine.
StoredProc *open_procedure_by_id(int db, int proc_id, LockT mode);
// Takes and drops a counted reference; the last one frees the routine.
void proc_ref(StoredProc *sp);
void proc_unref(StoredProc *sp);
// Takes a cached routine out of the cache and marks it not usable; its
// memory goes with the last reference (close_procedure of
// catalog/objkind.h is this for a cache object).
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
