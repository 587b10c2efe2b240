// Packages in the catalog: their SYS_PACKAGES and SYS_OBJECTS rows, the open
// package kept in the catalog cache, the counted references through which PL
// code holds one, and the per-session state every session keeps of a
// package (its variables).
//
// The catalog keeps a package's specification and body texts. Opening it
// compiles them through the call table the server installs at start-up over
// the PL layer (package_calls); the catalog never looks inside a compiled
// package.
//
// References work as for routines (catalog/proc_cata.h): the cache holds
// one, every holder (a PL unit that calls a member or reads a variable, a
// running call) one more; closing takes the package out of the cache and
// marks it not usable, the last reference frees it.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "txn/lock.h"

struct List;
struct MemCtx;
struct PLPackage;
struct StoredProc;

// An open package: the cache's record of one SYS_PACKAGES row.
struct StoredPack : ZPDBObj {
  MemCtx *mem;      // owns the record and the texts
  char *spec;       // the stored CREATE PACKAGE text
  char *body;       // the stored CREATE PACKAGE BODY text, null when none
  bool valid;       // VALID: the specification compiles; false once closed
  bool all_ok;      // ALL_OK: the body compiled without errors
  PLPackage *pkg;   // the compiled package (freed through package_calls.free_pkg), null when not compiled
  List *depends;    // the package code's dependency items (AuthChk*), which CREATE registers
  int32_t refs;     // counted references (atomic access only)
};

// ---- the upper layers' calls ------------------------------------------------------------
// Installed once at start-up by the server over the PL compiler; until then
// opening a package raises "not supported" (245).
struct PackageCalls {
  // Compiles sp->spec and, when there is one, sp->body into sp->pkg as the
  // package's owner in its schema. Returns false when the specification
  // does not compile (its errors left in the thread); a body compiled with
  // errors (tolerant: the members that compile stay callable) leaves
  // *body_ok false.
  bool (*compile)(StoredPack *sp, bool tolerant, bool *body_ok);
  // Frees a compiled package.
  void (*free_pkg)(PLPackage *pkg);
  // The routine record through which SQL calls member name of the package
  // with nargs arguments (a counted reference, release it with proc_unref),
  // or null when the package has no such member; *is_private is set for a
  // member defined only in the body. The record refuses calls once the
  // package is freed.
  StoredProc *(*member_routine)(StoredPack *sp, const char *name, int nargs, bool *is_private);
};
extern PackageCalls package_calls;

// ---- opening, references, closing --------------------------------------------------------
// Opens the package name of database db under its object lock in mode
// (LOCK_NONE: no lock), from the catalog cache or else loaded from its
// SYS_PACKAGES row and compiled. schema > 0 looks in that schema only;
// schema <= 0 reads a qualified name ("schema.name") or, unqualified, the
// session's current schema. A name found nowhere is then looked up among
// the system packages of database 1. Returns a counted reference (release it
// with pack_unref), or null when there is no such package. A package whose
// stored VALID is false and whose specification still does not compile
// raises 897.
StoredPack *open_package(int db, int schema, const char *name, LockT mode);
// The same by object id; null when the id is no package of db.
StoredPack *open_package_by_id(int db, int pack_id, LockT mode);
void pack_ref(StoredPack *sp);
void pack_unref(StoredPack *sp);
// One more reference unless the last one is gone already (the record is
// being freed): false then, and nothing changes. For holders that reach a
// record through a pointer the record's own teardown clears under a lock.
bool pack_ref_if_live(StoredPack *sp);
// Takes a cached package out of the cache and marks it not usable; its
// memory goes with the last reference (close_package of
// catalog/objkind.h is this for a cache object).
void close_package(ZPDBObj *obj);
// The lock key of a package's object lock.
uint64_t pack_obj_lock_id(int db, int pack_id);

// ---- per-session state -------------------------------------------------------------------
// Every session's state of the package (its variables) is dropped: each
// session starts afresh, running the package's initialisation again, on
// its next use. Called when the package is replaced, recompiled or dropped.
void remove_package_instances(int db, int pack_id);
// The cell of the generation a session's state of the package must carry
// to be current (read it with an atomic load); remove_package_instances
// advances it. The cell lives as long as the process.
const uint64_t *package_generation_cell(int db, int pack_id);

// ---- catalog rows ------------------------------------------------------------------------
// The values of a package's SYS_PACKAGES row.
struct PackRow {
  int32_t db;
  int32_t schema;
  int32_t owner;
  int32_t pack_id;
  const char *name;
  const char *spec;      // the specification text
  const char *body;      // the body text, null for none
  const char *comments;  // null or empty: none
  bool valid;
  bool all_ok;
};
// Inserts the SYS_PACKAGES row (language "PLSQL", CREATE_TIME now, IS_SYS
// for a negative session user) and the SYS_OBJECTS row (kind 18).
void register_pack(const PackRow &row);
// Rewrites the row of row.pack_id: owner, SPEC, BODY (null clears it),
// CREATE_TIME, VALID, ALL_OK and, when given, COMMENTS.
void replace_pack(const PackRow &row);
// Reads the stored texts and flags of pack_id into row (texts in the
// current context); false when there is no row.
bool read_pack_row(int db, int pack_id, PackRow &row);
// Writes the package's ALL_OK mark in the current transaction.
void set_pack_all_ok(int db, int pack_id, bool ok);
// Deletes a package: its SYS_PACKAGES and SYS_OBJECTS rows, grants, audits
// and dependency rows, every session's state, and closes its cached record,
// all under its exclusive object lock in the caller's transaction.
void drop_package(int db, ObjInfo info);
