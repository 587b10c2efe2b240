// Registration of this node as a listener of a catalog object's DDL notices
// at the cluster masters, and the masters' lists of listeners. Stand-in
// until the cluster's listener table exists.
#pragma once

#include "frame/containers.h"

// Registers this node for notices about (db_id, obj_id).
void reg_listener(int db_id, int obj_id);
// Withdraws the registration; a pair not registered changes nothing.
void unreg_listener(int db_id, int obj_id);
// Appends to out the nodes other than node that this master node has
// registered as holding (db, obj) open. Nothing registers while the
// registration above keeps nothing, so nothing is appended.
void get_listen_tab(unsigned short node, int db, int obj, XVector<unsigned short> &out);
// The same list asked of master node master: this node answers from its
// own registry; any other node cannot be reached yet (1125).
void rfc_get_listen_tab(unsigned short master, int db, int obj, XVector<unsigned short> &out);
