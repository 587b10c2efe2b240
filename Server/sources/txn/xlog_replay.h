// Reading redo records back, replaying them, the roll-forward of the redo
// stream at boot and the rollback of the transactions it leaves unfinished.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "txn/undo_apply.h"

// ---- reading back ---------------------------------------------------------------
// Reads the record whose frame starts at pos (dir +1) or ends at pos (dir -1)
// and moves pos past it; returns a copy of the record bytes in the current
// memory context, or null at the end of the readable stream: a zero length,
// lengths that differ on the two sides, or a seal that does not match the
// frame's bytes and position (a frame cut by a torn write, or one of an
// older lap of the files). A frame carrying the bare position stamp (a log
// written before frames were sealed) is read. A seal of 0 is refused unless
// it is one of those values: every frame placed in the stream is sealed.
char *read_x(int dir, uint64_t &pos);
// The same, returning {u16 length, 2 bytes, record}.
char *read_xdata(int dir, uint64_t &pos);

// The most stream one write pass can leave partly written when it is
// interrupted: a pass writes only bytes held in the redo buffers, so at most
// the buffer memory, and one buffer more for where it starts. Readable
// frames may follow a hole that close.
uint64_t xlog_pass_span();

// ---- replay -----------------------------------------------------------------------
// Replays one record: the type's replay operation, or the recovery tables for
// begin and commit records. Group markers succeed; undo items (100 to 113)
// are noted, not applied. A type without a replay operation fails.
bool do_redo_item(const void *item);
// Rolls the stream forward from the checkpoint position (the put position
// given to open_redo_log) to its readable end, or to the first transaction
// begun at or after stop_time (microseconds, > 0) or with an id above
// stop_tid (non-zero). The stream continues where reading stopped; what
// lies there (an incomplete group, or the frames after a stop up to
// stale_end, the end of the stream that is given up) is zeroed in the files
// first. The stream from zeroed_from up to zeroed_to is zeros in the files
// already, synced at this start with nothing written there since (a
// restore applied at this start ended the stream so): when reading stops
// inside it and no redo was registered meanwhile, only what lies past
// zeroed_to is zeroed again. A failed replay ends
// the process with status 3 ("REPAIR_ERR", unless exit_when_redo_err is
// off), an error raised by one too ("REPAIR_CRASH").
void xlog_rollforward(int64_t stop_time, uint64_t stop_tid, uint64_t stale_end = 0, uint64_t zeroed_from = 0,
                      uint64_t zeroed_to = 0);
// Rolls back the transactions roll-forward found unfinished, from the undo
// spaces (or from the redo stream when their undo was written there), then
// writes every buffer and moves the checkpoint position to the end of the
// stream.
void xlog_rollback();
// Frees the recovery tables.
void clean_repair();

// The committed-main table and the uncommitted table (remote-call handlers).
void set_mtrans_commit(uint64_t tid);
bool chk_mtrans_commit(uint64_t tid);
void remove_act_trans(uint64_t tid);

// ---- recovery state (read by tests and diagnostics) ---------------------------
enum { REPAIR_CMT_MAX = 10240 };
extern XVector<Trans> repair_uncommitted;
extern XVector<Trans> repair_committed;
extern int64_t commited_num;
extern uint64_t max_repair_tid;
extern bool use_redo_repair;
extern bool use_undo_repair;
// Where the last roll-forward started and stopped reading.
extern uint64_t repair_start_pos;
extern uint64_t repair_stop_pos;
