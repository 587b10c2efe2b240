// Definition-change notices to the other nodes that listen to an object.
// Stand-in until the cluster's change notification exists.
#pragma once

struct ZPVar;

// Tells the listeners of (db, obj_id) that its definition changed: action
// 12 reopen an index of the table (arg: the index), 13 index dropped, 24
// close and reopen a trigger (arg: the trigger), 26 definition changed
// (reload or close), 32 object closed; arg and value are the action's
// details.
void ddl_notify(int db, int obj_id, int action, int arg, ZPVar *value);

// Test hook: sees every notice ddl_notify is asked to send.
extern void (*ddl_notify_hook)(int db, int obj_id, int action, int arg);
