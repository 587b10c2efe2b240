// Cluster services the storage layer calls: the master groups, node states
// and the remote calls that id allocation and path mapping use. The cluster
// layer does not exist yet: the stand-in describes a single server that is
// its own master, and every remote call raises "not supported".
#pragma once

#include <cstdint>

struct MasterPair {
  uint16_t master;         // first master of the group
  uint16_t mirror_master;  // second master of the group (0 none)
};

extern MasterPair masters[1];  // per master group
extern int master_grp_num;     // number of master groups
extern int mirror_nid;         // the other master of this node's group (0 none)

// Whether node n is alive (this node always is).
bool clu_node_alive(int node);
// Whether node n has handed its master role to the other master of its group.
bool clu_node_master_out(int node);
// RFC 14: the database id allocated by alloc_db_id on that node.
int32_t rfc_alloc_db_id(int node);
// RFC 153 sent to a node with one 32-bit value; waits for the empty reply.
void rfc_send_sync_db_id(int node, int32_t value);
// RPC 70: the installation directory of another node (null when empty).
char *rpc_get_install_dir(int node);
