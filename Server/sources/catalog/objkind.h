// Close and drop of the kinds of schema objects the registry dispatches to:
// tables, procedures and functions, sequences, views, triggers, packages and
// user-defined types, each built by its own module: tables
// (catalog/tab_open.h, catalog/tab_drop.h), sequences (catalog/sequence.h),
// routines (catalog/proc_cata.h), triggers (catalog/trig_cata.h), packages
// (catalog/pack_cata.h) and user-defined types (catalog/udt_cata.h).
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "catalog/sequence.h"

struct Table;
struct TType;

// Takes the object out of this node's catalog cache and frees it (a
// temporary table also drops its stores; flag is passed through).
void close_table(Table *table, int flag);
void close_procedure(ZPDBObj *obj);
void close_view(ZPDBObj *obj);
void close_package(ZPDBObj *obj);
void close_udt(ZPDBObj *obj);

// Deletes the object's catalog rows (its SYS_OBJECTS row included), grants,
// audits and dependencies, and closes what depends on it.
void drop_table(int db, ObjInfo info);
void drop_procedure(int db, ObjInfo info);
void drop_view(int db, ObjInfo info);
void drop_trigger(int db, ObjInfo info);
void drop_package(int db, ObjInfo info);
void drop_udt(int db, ObjInfo info);
