// Read duplicates of gstores and stream sync of bulk-import images.
//
// A read duplicate is a temporary local store on a node that reads a gstore
// often but holds no copy of it, built from the major store. The acting
// master keeps the holders in the record's dup_mask (bit node - 1); each
// holder keeps its duplicate's store number in its cached record
// (dup_sto_no); the major store keeps the holders in its own mask.
#pragma once

#include <cstdint>

#include "storage/gstore.h"

struct MStore;
struct RbcArg;

// Queues a request to build a read duplicate of n on this node.
void build_gstore_dup(uint32_t n);
// Serves the queued requests (store maintenance thread, every pass).
void process_gstore_dup();
// Number of requests waiting (tests and monitoring).
int gstore_dup_queue_len();
// Empties the request queue (tests).
void gstore_dup_queue_clear();

// Master: builds a read duplicate of n on node and records it; 1 when
// built, 0 when it exists already or could not be built.
int sys_build_gstore_dup(uint32_t n, int node);
// Master: forgets node's read duplicate of n; 1 when one was recorded and
// removed.
int sys_remove_gstore_dup(uint32_t n, int node);
// Holder: drops this node's read duplicate of n (none: nothing).
void sys_drop_dup_store(uint32_t n);
// Drops every read duplicate of rec; rec's dup_mask is left as it is.
void sys_drop_gstore_dups(const GStore &rec);
// Master: before a chain is dropped, truncated or re-encrypted, drops every
// read duplicate of every gstore of the chain and clears the masks.
void sys_drop_gstores_dups(uint32_t head);
// Holder: gives up this node's read duplicates of a chain (the object is
// closed here).
void drop_native_dups(uint32_t head);
// Node-death step of the acting master for one record with a nonzero
// dup_mask: when the major lies on the dead node every duplicate is
// dropped, else the dead node's duplicate is forgotten by the major store.
// Changes rec.dup_mask accordingly (the caller saves the record).
void dead_node_dups(GStore &rec, int dead);

// Batched-call item drop_dup (RbcID 3), 24 bytes: kind (i16 at 16), node
// (i16 at 18), value (u32 at 20). Kind 1 drops the duplicate of gstore
// value here; 2 removes node (0: every node) from the duplicate mask of
// local store value; 3 clears node's bit (0: every bit) of the cached
// dup_mask of gstore value. Returns the reply length 16.
enum { DROP_DUP_GSTORE = 1, DROP_DUP_MASK = 2, DROP_DUP_CACHE_BIT = 3 };
int on_rbc_drop_dup(uint16_t node, RbcArg *in, RbcArg *out);

// Task argument of task type 13 (32 bytes): writes the image into one copy
// store of a gstore. The image's owner frees the argument once it has seen
// every task counted in sync_done.
struct StreamSync {
  MStore *mstore;
  uint32_t gsto_no;
  uint16_t target_nid;
  uint16_t rsv0;
  uint32_t target_sto;
  uint32_t rsv1;
  uint64_t rsv2;
};
static_assert(sizeof(StreamSync) == 32, "StreamSync is 32 bytes");

enum { TASK_STREAM_SYNC = 13 };
// Task type 13: counts the task in the image's sync_done, and in
// sync_failed too when the copy failed or raised; raises nothing.
void do_stream_sync(StreamSync *s);
