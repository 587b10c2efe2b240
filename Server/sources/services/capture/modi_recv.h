// The receiving side of change capture: the receive queue and its thread
// (kind 24), the records held per transaction until its outcome is known,
// one writer thread per partition (kind 25), the commit acknowledgements,
// the change-sending lock's message thread (kind 36) and FLUSH_MODIFY_LOG.
#pragma once

#include <cstdint>

#include "services/capture/modi_msg.h"

struct SysFuncArgs;
struct ZPVar;

extern volatile bool modi_srv_started;
extern int64_t vtask_modi_num, vtaskcommit_modi_num, vtaskroll_modi_num;

// The commit acknowledgement (kind 13) to the committing node; failed when
// the records could not be written. Tests replace it.
extern void (*modi_ack_fn)(int node, int64_t tran_id, bool failed);

// Boot: the queue, the transaction table of size buckets and the 256 commit
// lists.
void init_modi_log_hash_tab(int size);
// Takes a received message (classes 64 to 67); before the service started a
// commit is acknowledged at once and traced, anything else dropped.
void deliver_modi_msg(ModiMsg *m);
// Handles one message as the receive thread does (class 64: hold the item
// or its per-partition copies; 65 and 66: the control; 67: wake the waiter).
void modi_handle_msg(ModiMsg *m);
void reg_modi_item(ModiData *item);
void handle_modi_ctl_msg(const ModiMsg *m);
// Appends an item to its partition's write queue and posts the writer.
void modi_log_write_item(ModiData *item);
// One round of a partition's writer: waits up to wait_ms for items, writes
// every queued one, forces the logs a waiting strict commit needs and
// acknowledges the commits whose records are all written. Returns the
// number of items written.
int modi_writer_round(int parti, int wait_ms);
// Returns once every message queued before the call has been handled.
void flush_modi_msg_queue();
// The thread loops.
void modi_msg_handle_daem(struct Thd *thd);
void modi_log_wrt_daem(struct Thd *thd);
void modi_wlock_handle_daem(struct Thd *thd);
void init_modi_wlock_mgr();
// A pause (53) or resume (54) request of node for the lock thread.
void deliver_wlock_msg(int fn, int node);

// The number of held transactions (for tests and the monitor).
int modi_held_trans_count();
// The held items of a transaction in a partition (tests), -1 when none.
int modi_held_item_count(uint16_t node, int64_t tran_id, int parti);

// FLUSH_MODIFY_LOG(): true once every partition's log has passed a flush
// record of this call, false after ten waits of 100 ms.
bool flush_modify_log();
void flush_modify_log_fn(SysFuncArgs *args, ZPVar *result);
