// Dependency-driven locking, closing and invalidation: the objects that
// depend on a changed object, directly or through others, are found over
// SYS_DEPENDS; the DDL handler may lock them (cluster-wide X), close their
// open copies on this node and mark compiled ones invalid, and tells the
// other nodes through DDL notices.
#pragma once

#include <cstdint>

struct List;

// One dependent: the depended-on object of the row that led to it and the
// depending object.
struct DependObj {
  int32_t type1;
  int32_t id1;
  int32_t type2;
  int32_t id2;
};

// The object lock key of (db, id).
uint64_t depend_lock_key(int db, int obj_id);

// Every direct and indirect dependent of obj_id, breadth first, each once,
// obj_id never: a List of DependObj* in the current memory context. Tables
// and indexes are listed but not followed. With lock, the lock phase runs
// on the list before it is returned (obj_type: the changed object's type).
List *get_depend_list(int db, int obj_id);
List *get_depend_list(int db, int obj_type, int obj_id, int timeout_ms, bool lock);
// The lock phase alone; the list is freed.
void lock_depend_objs(int db, int obj_type, int obj_id, int timeout_ms);
// Optional lock phase, then closes the dependents' open copies on this
// node by the closing rules; with notify, tells the other nodes.
void close_depend_objs(int db, int obj_type, int obj_id, int timeout_ms, bool lock, bool notify);
// Optional lock phase, then invalidates the dependents.
void invalidate_depend_objs(int db, int obj_type, int obj_id, int timeout_ms, bool lock, bool notify,
                            bool view_invalid);
// Invalidates the entries of a list from get_depend_list and frees it.
void invalidate_depend_list(int db, List *list, bool notify, bool view_invalid);
// Invalidates one dependent by its type.
void invalidate_obj(int db, const DependObj *d, bool notify, bool view_invalid);
// Reopens every dependent trigger of obj_id on its table or view, here and
// on the other nodes; triggers that belong to obj_id itself are skipped.
void ddl_notify_reopen_trig(int db, int obj_id);
