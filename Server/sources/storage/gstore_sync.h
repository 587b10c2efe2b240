// Copying the gstore records of every master group from the other master
// when a master node joins (RPC service 5), and the serving side.
#pragma once

struct RpcPipe;

// Loads the records of every group whose space is open here from node:
// grows the local space to the peer's size, then saves the received
// records. Mode 1 (cluster start) keeps a local record that is newer than
// the received one; mode 2 (joining a running cluster) takes every record.
// Nothing is done when node is 0 or not alive; a failed call raises.
void sync_all_gstores(int node, int mode);
// Service 5 on the other master: reads the group index, then, holding the
// group lock exclusively and the space's mutex, sends the space's chunk
// count, every cached record in use and a zero record, and reads the
// client's 16-bit acknowledgement. A group whose space is not open here
// gets the chunk count 0 and the zero record alone, then the same
// acknowledgement.
void serve_sync_gstores(RpcPipe *p);
