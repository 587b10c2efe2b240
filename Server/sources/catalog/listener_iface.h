// Registration of this node as a listener of a catalog object's DDL notices
// at the cluster masters. Stand-in until the cluster's listener table exists.
#pragma once

// Registers this node for notices about (db_id, obj_id).
void reg_listener(int db_id, int obj_id);
// Withdraws the registration; a pair not registered changes nothing.
void unreg_listener(int db_id, int obj_id);
