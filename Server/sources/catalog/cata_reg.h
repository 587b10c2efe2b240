// The object registry: the SYS_OBJECTS row of every schema object, name
// resolution through schema prefixes and synonyms (cache first), the
// qualified name of an object, and close and drop dispatched by kind.
#pragma once

#include <cstdint>
#include <cstring>

#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "types/zpvar.h"

struct UndoOpenObj;

// Key values of a cursor: a not-NULL INTEGER, and a not-NULL character
// value over the caller's text (the cursor copies key values).
inline ZPVar cata_int_key(int32_t v) {
  ZPVar k{};
  std::memcpy(k.val.bytes, &v, 4);
  k.len = 4;
  k.flags = VAR_NOTNULL;
  return k;
}
inline ZPVar cata_str_key(const char *s) {
  ZPVar k{};
  size_t n = std::strlen(s);
  if (n <= 8) {
    std::memcpy(k.val.bytes, s, n);
    k.flags = VAR_NOTNULL;
  } else {
    k.val.ptr = const_cast<char *>(s);
    k.flags = VAR_NOTNULL | VAR_BYPTR;
  }
  k.len = static_cast<uint32_t>(n);
  return k;
}

// The identity fields of an ObjInfo (all but the name) from the current
// SYS_OBJECTS row of a cursor.
void obj_info_of_row(CScan *s, ObjInfo &r);

// The open system table at position pos of sys_tables; error 603 before the
// system tables are open.
Table *cata_sys_table(int pos);

// ---- rows -----------------------------------------------------------------------
// Inserts the SYS_OBJECTS row (DROPED false, reserved columns NULL) in the
// caller's transaction; neither name nor id is tested for uniqueness.
void reg_obj_info(int db, int owner, int schema, int obj_id, const char *name, int obj_type, bool is_sys);
// Deletes the row of obj_id; a missing row is no error.
void delete_obj_info(int db, int obj_id);
// Rewrites DROPED of the row of obj_id; a missing row is no error.
void set_obj_dropped(int db, int obj_id, bool dropped);

// ---- look-ups ---------------------------------------------------------------------
// Not found is never an error: obj_type 0 and name null. A result read from
// the cache by name holds the caller's name pointer; every other result
// holds a copy in the caller's current memory context.

// The object name in one schema, without synonyms; a negative schema is the
// session's current schema, 0 the schema of public synonyms.
ObjInfo get_obj_info_nosyo(int db, int schema, const char *name);
// Full resolution: "schema.name" prefixes, the schema (0 or negative: the
// current one), then public synonyms of schema 0, following synonyms.
ObjInfo get_obj_info(int db, int schema, const char *name);
// get_obj_info, else the trigger of that name.
ObjInfo get_all_obj_info(int db, int schema, const char *name);
// By object id.
ObjInfo get_obj_info(int db, int obj_id);
// "schema.name" of the object in the current memory context; null when the
// object does not exist.
char *get_obj_name(int db, int obj_id);
// Renames a cached object (its cache name key and its name); returns the new
// name, null when new_name is null.
char *change_obj_name(ZPDBObj *obj, const char *new_name);

// ---- close and drop ---------------------------------------------------------------
// Calls the close operation of the object's kind; other kinds are ignored.
void close_obj(ZPDBObj *obj);
// Closes every cached object of the database except its tables.
void close_all_objs(int db);
// Drops the object of obj_id through its kind; unknown ids and other kinds
// are ignored.
void drop_obj(int db, int obj_id);
// Drops every object of the database in cursor order; stops at the first
// error.
void drop_all_objs(int db);

// The rollback of undo item 113 (object opened): closes the object when it
// is cached.
void undo_open_obj(const UndoOpenObj *item);
// Installs undo_open_obj in the undo dispatch (at boot; repeated calls are
// harmless).
void reg_obj_undo_applier();
