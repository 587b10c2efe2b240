// Remote cluster calls the storage layer makes: those of id allocation and
// path mapping. The master groups and node states are in frame/node_id.h.
// The cluster's messaging does not exist yet: every remote call raises
// "not supported".
#pragma once

#include <cstdint>

#include "frame/node_id.h"

// RFC 14: the database id allocated by alloc_db_id on that node.
int32_t rfc_alloc_db_id(int node);
// RFC 153 sent to a node with one 32-bit value; waits for the empty reply.
void rfc_send_sync_db_id(int node, int32_t value);
// RPC 70: the installation directory of another node (null when empty).
char *rpc_get_install_dir(int node);
