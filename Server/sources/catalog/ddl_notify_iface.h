// Definition-change notices to the other nodes that listen to an object.
// Stand-in until the cluster's change notification exists.
#pragma once

struct ZPVar;

// Tells the listeners of (db, obj_id) that its definition changed: action
// 13 index dropped, 26 synonym changed, 32 table dropped; arg and value are
// the action's details.
void ddl_notify(int db, int obj_id, int action, int arg, ZPVar *value);
