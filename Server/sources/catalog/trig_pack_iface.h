// What the dependency code uses of triggers and packages: the object a
// trigger belongs to, closing and reopening a trigger on its open table or
// view (built in catalog/trig_cata.cpp), and the all-ok mark of a package.
#pragma once

#include "catalog/cata_obj.h"

// The ObjInfo of the table or view trigger trig_id belongs to (obj_id and
// obj_type); obj_type 0 when the trigger is unknown.
ObjInfo get_trig_obj_info(int db, int trig_id);
// Removes the trigger from the open object's trigger list and frees it.
void close_trigger(ZPDBObj *obj, int trig_id);
// Loads the trigger from SYS_TRIGGERS, compiles it and attaches it to the
// open object.
void open_trigger(ZPDBObj *obj, int trig_id);
// Writes the package's all-ok mark in the current transaction (built in
// catalog/pack_cata.cpp).
void set_pack_all_ok(int db, int pack_id, bool ok);
