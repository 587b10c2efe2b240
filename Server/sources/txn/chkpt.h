// Checkpoints: moving the control record's CHKPT_XPOS, the redo position from
// which roll-forward starts, forward. It may move to a position P only once
// every block changed before P is in its data file.
//
// A candidate (redo position, millisecond clock, minute) is gathered every
// 10 seconds into a ring of 720 slots; the smooth checkpoint retires the
// candidates older than checkpoint_delay minutes (earlier when the redo grows
// fast) and writes only the buffers dirtied before the youngest one retired.
// A forced checkpoint serves boot, shutdown, redo resizing, the CHECKPOINT
// statement and the redo writer's barrier.
#pragma once

#include <cstdint>

struct Thd;

enum { CHKPT_SLOT_NUM = 720 };

struct ChkptSlot {
  uint32_t flush_clock;  // millisecond clock when gathered, plus 50
  int32_t minute;        // seconds clock / 60 when gathered
  uint64_t pos;          // put position when gathered
};

// The ring and its live range min_chk_no <= n < max_chk_no (slot n at index
// n mod 720). Read them under the gather lock (tests read them at rest).
extern ChkptSlot chkpt_ctls[CHKPT_SLOT_NUM];
extern uint32_t min_chk_no;
extern uint32_t max_chk_no;

// True when millisecond clock x is later than y across the 32-bit wrap:
// (x - y) mod 2^32 lies in 1 .. 2^31.
bool chkpt_clock_later(uint32_t x, uint32_t y);

// Both numbers back to 1, the ring cleared, the locks and the semaphore made.
void init_checkpoint();
// Undoes init_checkpoint (tests and tools; the checkpoint threads are not
// running): redo registration no longer waits for checkpoints.
void close_checkpoint();
// Adds one candidate; false (and a "CKPT" trace) when 718 are live already.
bool create_checkpoint();
// The periodic checkpoint.
void smoothly_checkpoint();
// A forced checkpoint; full takes the current put position and writes every
// buffer changed so far. Raises when the redo or a block write fails; the
// checkpoint position then stays where it was.
void forcibly_checkpoint(bool full);
// A full checkpoint on every live node (one node: forcibly_checkpoint(true)).
// Errors of the ZPEx1 class end it quietly.
void sys_checkpoint();
// The checkpoint a statement takes before it commits blocks written without
// redo: the forced full checkpoint run by the checkpoint thread while the
// caller waits; raises when it fails (any class: those blocks are durable
// only once it ended well); false when the caller's work was stopped
// meanwhile (the stop is taken from it, the caller raises it; the
// checkpoint goes on without it).
bool sys_checkpoint_watched();
// Wakes the checkpoint thread (the redo writer, when it sets its barrier).
void wakeup_chkpt_maint();

// The redo barrier's sleep: while xlog_barriar is raised, sleeps at most ms
// milliseconds and returns as soon as chkpt_barrier_lower lowers it.
void chkpt_barrier_wait(int ms);
// Lowers xlog_barriar (the redo writer, once the checkpoint has caught up)
// and wakes the threads sleeping at it.
void chkpt_barrier_lower();

// The start of the redo piece that holds CHKPT_XPOS as saved in the control
// file (while a checkpoint saves a new one, the one it moves from; the
// position itself before the files are sized). Roll-forward reads from
// CHKPT_XPOS on, so the stream must end before this start + 2 x the redo
// file size: the piece there goes into the file of the checkpoint's own
// piece and overwrites the redo still needed.
uint64_t chkpt_piece_start();
// Redo registration calls this before it places len more bytes: when the
// stream would come near chkpt_piece_start() + 2 x the redo file size, the
// caller waits while a forced checkpoint moves CHKPT_XPOS. Threads that hold
// buffers, the checkpoint thread and the redo writer do not wait.
void chkpt_wait_redo_room(uint64_t len);
// Set by the thread running a checkpoint (it registers redo itself).
bool chkpt_in_checkpoint();

// The threads: kind 34 gathers a candidate every 10 seconds, kind 35 runs the
// smooth checkpoint every 10 seconds and forced ones when woken with the redo
// barrier set. stop_chkpt_thds asks both to end and waits for them.
void chkpt_gather_daem(Thd *self);
void chkpt_maint_daem(Thd *self);
void stop_chkpt_thds();
// True while the kind-35 thread runs its loop (it serves
// sys_checkpoint_watched's requests).
bool chkpt_maint_alive();
