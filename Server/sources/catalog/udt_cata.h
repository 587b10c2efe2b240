// User-defined types in the catalog: their SYS_TYPES and SYS_OBJECTS rows,
// the descriptors kept in the catalog cache (loaded on first use), the
// lookups by name and by id with the object lock, and the closing and the
// removal of a type.
//
// A cached type is a UdtEntry: the catalog object header, the memory that
// owns the descriptor (and its element and member copies) and the
// descriptor itself. Object types are built and their bodies compiled by
// the PL layer through udt_build_calls; VARRAY and nested-table descriptors
// are built here.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "txn/lock.h"

struct MemCtx;
struct StoredProc;
struct Node;
struct TType;
struct TObject;

struct UdtEntry : ZPDBObj {
  MemCtx *mem;  // owns the entry and the descriptor
  TType *type;
};

// The values of a SYS_TYPES row.
struct UdtRow {
  int32_t db = 0, schema = 0, owner = 0, type_id = 0;
  const char *name = nullptr;
  int32_t udt_type = 0;  // 1001, 1004, 1005
  int32_t super_id = 0;
  const char *member_dt = nullptr;  // element type's full name (collections)
  int32_t member_scale = -1;        // element length word as written
  int32_t member_num = 0;           // VARRAY maximum
  const char *spec = nullptr;       // object types: the CREATE TYPE text
  const char *body = nullptr;       // object types: the TYPE BODY text, null when none
  const char *comments = nullptr;
  bool valid = true;
  bool is_sys = false;
};

// ---- the PL layer's calls ---------------------------------------------------------------
// Installed at start-up by the PL layer; until then an object type cannot
// be built (245).
struct UdtBuildCalls {
  // Builds an object type's descriptor in mem from decl (an UdtDecl) or,
  // when decl is null, from the CREATE TYPE text spec. Raises the
  // declaration's errors.
  TObject *(*make_obj)(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name, const char *spec,
                       Node *decl);
  // Compiles the body (an UdtBody, or body_text when null) into type.
  // A text that does not parse leaves the methods not compiled; a body that
  // does not compile raises 597.
  void (*compile_body)(int db, TObject *type, const char *body_text, Node *body);
  // Gives back the compiled methods of an object type about to be freed.
  void (*free_methods)(TObject *type);
  // Records the dependencies of the type's compiled code.
  void (*reg_depends)(int db, TObject *type, int owner, int type_id);
  // The method of type (or a supertype) named name taking nargs arguments
  // whose kind bits share one with mask: false when none; else its routine
  // record (null while its body is not compiled; the type's entry owns it)
  // and kind bits.
  bool (*find_method)(TObject *type, const char *name, int mask, int nargs, StoredProc **unit, int *kind);
};
extern UdtBuildCalls udt_build_calls;

// ---- descriptors ------------------------------------------------------------------------
// Builds a VARRAY (max_count > 0, else 1265) or nested-table descriptor in
// mem; the element name is resolved as a built-in or user-defined type
// (358 when unknown, 345 for a large-value element).
TType *make_udt_varray(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name,
                       const char *elem_name, int max_count, int elem_modifier);
TType *make_udt_tab(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name, const char *elem_name,
                    int elem_modifier);
// Records that (obj_type, owner, obj_id) depends on type when it is a
// catalog type (non-zero udt_id).
void reg_udt_depend(int db, const TType *type, int obj_type, int owner, int obj_id);
// The full name of a type as SYS_TYPES.MEMBER_DT keeps it: "db.schema.name"
// for a user-defined type, the plain name otherwise (current context).
const char *udt_member_dt_name(const TType *t);

// ---- cache and lookups ---------------------------------------------------------------------
// The descriptor of type name (may carry "schema." or "db.schema." in
// front) of schema (0 or less: the session's current one) in db, loaded on
// first use; mode LOCK_NONE takes no lock, else the type's object lock in
// mode, held to the end of the transaction. Null when there is no such
// type or it does not load (the thread's error state is then cleared).
TType *udt_lookup(int db, int schema, const char *name, LockT mode);
// The same by type id (db 0: the session's database); no lock when cached.
TType *udt_lookup_id(int type_id, int db);
// The cache entry of a type id, null when not cached.
UdtEntry *udt_cached(int db, int type_id);
// A new entry for a descriptor about to be built, with its own memory under
// the catalog memory.
UdtEntry *udt_new_entry(int db, int schema, int owner, int type_id, const char *name);
// While it lives, the calling thread's lookups of the type (by name or id)
// find type, whose body is compiling: its methods call one another, and a
// body that names its own type neither finds the cached descriptor it
// replaces nor loads the type again.
struct UdtBuildingScope {
  UdtBuildingScope(int db, int type_id, TType *type);
  ~UdtBuildingScope();
  UdtBuildingScope(const UdtBuildingScope &) = delete;
  UdtBuildingScope &operator=(const UdtBuildingScope &) = delete;
};
// Frees an entry that never entered the cache.
void udt_free_entry(UdtEntry *e);
// Puts e into the cache unless the type is there already (then e is freed
// and the cached one returned).
UdtEntry *udt_publish(UdtEntry *e);
// Takes a cached type out of the cache and frees it.
void close_udt(ZPDBObj *obj);
// The lock key of a type's object lock.
uint64_t udt_obj_lock_id(int db, int type_id);
// Loads (or reloads) the descriptor of a row into a new entry; raises the
// builder's errors.
UdtEntry *udt_build_entry(const UdtRow &row);

// ---- rows -------------------------------------------------------------------------------
void udt_insert_row(const UdtRow &row);
// Replace mode: the row of row.type_id gets the kind's columns of row, the
// others of the kind cleared (BODY NULL); COMMENTS only when given.
void udt_replace_row(const UdtRow &row, bool set_comments);
// Reads the row of type_id (texts in the current context); false when none.
bool udt_read_row(int db, int type_id, UdtRow &row);
// Stores a new BODY (and CREATE_TIME) in the row of type_id.
void udt_store_body(int db, int type_id, const char *body);
// Deletes the type's rows: SYS_TYPES, SYS_OBJECTS, grants, audits,
// synonyms and dependency rows, and closes the cached descriptor.
void drop_udt(int db, ObjInfo info);

// Installs udt_lookup and udt_lookup_id as the type table's lookups (done
// once at start-up).
void install_udt_lookups();
