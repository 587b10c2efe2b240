// Stand-in of the remote-procedure pipes of the cluster's storage services:
// a pipe carries one service's request and answer bytes between two nodes.
// The cluster's messaging does not exist yet: opening a pipe to another
// node raises "node failed" (1125), as for a dead node.
#pragma once

#include <cstddef>

struct RpcPipe;

// RPC services of the storage layer.
constexpr int RPC_SYNC_GSTORES = 5;

// Opens a pipe to node for service; null when the node gives none.
RpcPipe *rpc_begin(int node, int service);
void rpc_send(RpcPipe *p, const void *data, size_t len);
// Reads exactly len bytes.
void rpc_read(RpcPipe *p, void *data, size_t len);
void rpc_flush(RpcPipe *p);
// Ends the call: reads the final status and raises the remote error.
void rpc_stop(RpcPipe *p);
