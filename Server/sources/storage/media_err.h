// Media errors: a data file that cannot be read or written stops the use of
// the damaged part. A failed block I/O or an unreadable store block queues
// an event for the system maintenance thread; its reactions mark the whole
// tablespace or the store owning the block and, in a cluster, tell the
// masters of the affected global stores that this node's copies are lost.
// Where no other copy can take over (one node, a system or undo system
// space) the process stops with status 3 before anything is marked, so the
// control file never records the mark and the next start is not refused.
#pragma once

#include <cstddef>
#include <cstdint>

// The calls of the reactions that reach the cluster and the checkpoint
// manager, which sit above storage. The defaults: a notice to this node is
// handed to its own notice handler (on_msg_gsto_not), a notice to another
// node reaches nobody (no cluster messaging yet), and the checkpoint does
// nothing until the transaction layer installs forcibly_checkpoint(true).
struct MediaErrCalls {
  // Posts one whole MsgGStoNot message of len bytes to node.
  void (*post_gsto_not)(int node, const char *msg, size_t len);
  // A full checkpoint.
  void (*checkpoint)();
  // Bytes of one cluster message, header included (msg_data_size).
  int msg_room;
};
extern MediaErrCalls media_err_calls;

// MsgGStoNot (cluster message type 25): the 24-byte header, the notice kind
// at 24, the payload length at 28 and the payload from 32.
enum { MSG_GSTO_NOT = 25, GSTO_NOT_HEAD = 32, GSTO_NOT_INVALID_COPY = 4, GSTO_NOT_MEDIA_ERR = 6 };

// Installs the reactions to events 2 (space error), 8 (block error), 3
// (store error) and 4 (replica-sync error) in event_handler_tab.
void init_media_err();

// Queues event 2 or 8 for a failed I/O on block blk of a tablespace: nothing
// for a missing or marked space or a block no file holds; event 2 when
// ioerr_report_mode is not 0, the block lies in the first chunk or the
// file's path no longer checks out, else event 8.
void report_space_error(int32_t space_id, int32_t blk_sn);
// Queues event 3 for a store block that cannot be had: the global store
// number and the store number of the copy (the chain's head store) and the
// block index. Also traces "STORE_ERR".
void report_store_error(uint32_t store_no, int32_t blk_idx);
// Reports of both kinds made so far (diagnostics and tests).
uint64_t space_error_count();

// Event 2 and the built-in invalidation of a data space: marks the whole
// tablespace and notifies the masters in batched kind-6 notices.
void on_space_error_batch(int32_t space_id, int32_t blk_sn);
// Event 8: marks the head store owning the block's chunk, or escalates to
// the whole space.
void on_block_error(int32_t space_id, int32_t blk_sn);
// Marks a whole tablespace like on_space_error_batch, with one kind-4
// notice per store instead of batches.
void on_space_error(int32_t space_id, int32_t blk_sn);
// Events 3 and 4: tells the acting master of the gstore's group that this
// node's copy is invalid; on one node (no other copy) it only traces.
void on_store_error(uint32_t gsto_no, uint32_t store_no);

// Posts a kind-4 MsgGStoNot (44 bytes: gstore at 32, node at 36, store at
// 40) to the acting master of gstore gno's group.
void rnt_invalid_copy(uint32_t gno, int node, uint32_t store_no);
