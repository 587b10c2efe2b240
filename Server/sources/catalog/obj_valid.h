// The validity flag and the owner of schema objects in their own system
// tables, and the task that marks an object invalid in a transaction of its
// own (task kind 14).
#pragma once

#include <cstdint>

struct ObjValidRec;

// Sets VALID of the object's row in its kind's own system table (tables,
// routines, sequences, views, triggers, packages, user-defined types); other
// kinds, and an object without a row, change nothing. SYS_OBJECTS and the
// catalog cache are not touched. Runs in the caller's transaction.
void set_obj_valid(int db, int obj_type, int obj_id, bool valid);

// Makes new_owner the owner of the object: USER_ID of its SYS_OBJECTS row,
// of its own system-table row, and owner_id of its cached copy. Runs in the
// caller's transaction; missing rows are no error.
void chg_obj_owner(int db, int obj_id, int new_owner);

// The kind-14 task: writes the record's VALID (false; true for a routine
// that compiled again at its open) in a transaction
// of its own and frees the record. Installed in the task pool by
// init_obj_valid_task (boot, with the catalog cache).
void obj_valid_task(void *data);
void init_obj_valid_task();

// Test hook: called inside the task's transaction after the change and
// before the commit; an error it raises must leave no change behind.
extern void (*obj_valid_task_hook)(const ObjValidRec *rec);
