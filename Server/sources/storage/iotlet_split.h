// Splits of full iotlets (the lets of index-organised tables) into two
// prepared global stores, and the build service that fills each copy of a
// new iotlet from a stream of rows (service 30).
//
// Every live copy of a target global store is built from its own stream.
// A row whose writer is still active travels to a copy on this node with
// its whole header (writer, undo position, lock id, deleted flag), so that
// readers still reach its older versions through the writer's undo log and
// its row lock still holds; the writer's rollback finds the row again by
// its record id in the stores the split filled (storage/iot_redo.h). To a
// copy on another node such a row would have to be adopted by a proxy of
// its transaction there; such proxies do not exist yet, so a split that
// meets one raises "not supported" (245) and changes nothing that is in
// use. (The writer's activity is asked of this node's transaction table:
// rows stored here are written by transactions registered here.)
#pragma once

#include <cstdint>

struct Btlet;
struct GStore;
struct RpcPipe;

// Registers service 30 with the in-process pipes.
void iotlet_register_services();

// Writes every row of one iotlet leaf block to the pipe in slot order as a
// service-30 row. A row whose writer is still active goes as it stands when
// copy_here (the copy the pipe builds is on this node), else raises 245.
void rpc_send_iot_blk(RpcPipe *p, const char *block, bool copy_here = false);

// Splits the iotlet in local store sto (this node) into the two prepared
// global stores: whole leaves from the start of the chain go to every live
// copy of first until at least half of the bytes its rows take are sent,
// the rest to every live copy of second; the full let's store then leaves
// the major state.
// Returns the second's descriptor (current memory context). k is the key
// column count, keys the table's key column numbers (their first k bytes
// travel in each stream's head).
Btlet *split_iotlet(uint16_t node, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *keys);
// Splits the full iotlet of global store g of flat partition part of an
// index-organised table's primary index, on the master node of g's store
// group, by the protocol of the B-tree let splits (storage/btidx.h): one
// split per split count seen, the lower half staying under g in new local
// stores, the upper half in a new global store right after g in the chain
// and in the list. n and types: the key column count and type words.
void sys_split_iotlet(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                      int copy_num, int n, const uint16_t *types);
