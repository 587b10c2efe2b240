// The common header of every object kept open in the catalog cache, the
// description record that look-ups of named objects return, and the object
// type numbers with their display texts.
#pragma once

#include <cstdint>

// Object type numbers of OBJ_TYPE and of every catalog column naming a kind.
enum : int32_t {
  OBJ_DATABASE = 1,
  OBJ_TABLESPACE = 2,
  OBJ_UNDO_SEG = 3,
  OBJ_SCHEMA = 4,
  OBJ_TABLE = 5,
  OBJ_FIELD = 6,
  OBJ_PROCEDURE = 7,
  OBJ_SEQUENCE = 8,
  OBJ_VIEW = 9,
  OBJ_INDEX = 10,
  OBJ_TRIGGER = 11,
  OBJ_DBLINK = 12,
  OBJ_REPLICATION = 13,
  OBJ_MVIEW = 14,
  OBJ_SYNONYM = 15,
  OBJ_USER = 16,
  OBJ_ROLE = 17,
  OBJ_PACKAGE = 18,
  OBJ_UDT = 19,
  OBJ_DIRECTORY = 20,
  OBJ_CLUSTER = 21,
  OBJ_JOB = 22,
  OBJ_POLICY = 23,
  OBJ_USER_POLICY = 24,
  OBJ_TABLE_POLICY = 25,
  OBJ_AUDIT = 26,
  OBJ_SESSION = 27,
  OBJ_VIEW_FIELD = 28,
  OBJ_DOMAIN = 29,
  OBJ_VPD = 30,
  OBJ_TAB_PARTI = 31,
  OBJ_TAB_SUBPARTI = 32,
  OBJ_IDX_PARTI = 33,
  OBJ_IDX_SUBPARTI = 34,
  OBJ_PUBLIC_SYNONYM = 35,
};

// The description of one named object, returned by value. A failed look-up
// leaves obj_type 0 and name null. Whether name is the caller's pointer or a
// copy in the caller's current context is stated by each look-up.
struct ObjInfo {
  int32_t schema_id;
  int32_t owner_id;
  int32_t obj_id;
  char *name;
  int32_t obj_type;  // 0: not found
  bool is_sys;
  int64_t stamp;     // microseconds; 0 when read from SYS_OBJECTS
  bool dropped;
};

struct MemCtx;

// The header every object in the catalog cache begins with (tables, views,
// procedures, sequences, packages, user-defined types, temporary-table
// descriptors and synonyms).
struct ZPDBObj {
  int32_t obj_id;
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  int64_t row_ver;   // ROWVER of the object's catalog row when it was loaded
  char *name;
  int32_t obj_type;
  int64_t ref_count; // use count of a session temporary table
  bool is_sys;
  int64_t stamp;     // microseconds: entry into the cache, last trace-switch change
  bool dropped;
};

// The display text of an object type number; "Unknow" outside 1 to 35.
const char *obj_type_name(int32_t type);
