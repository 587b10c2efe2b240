// The undo log as the transaction manager uses it. The undo layer is not
// built yet: see undo_iface.cpp for what its stand-ins can and cannot do.
#pragma once

#include <cstdint>

struct TransCtl;

// The undo log handle embedded in every transaction control block. Its first
// word (head) is nonzero while the log holds undo space.
struct UndoLog {
  int32_t head;       // undo head number; 0 nothing held; negative: kept for reuse
  int32_t tail_unit;  // the unit whose block takes the next item
  int32_t prev_unit;  // the unit before the tail unit
  int32_t offset;     // bytes used in the tail block
  void *tail_buff;    // the tail block's buffer
  void *tail_blk;     // that buffer's data
};

inline bool undo_holds_space(const UndoLog *log) { return log->head != 0; }

// Undoes the items of command cmd_id of the transaction.
void undo_cmd(TransCtl *ctl, uint32_t cmd_id);
// Undoes every item of the transaction; afterwards modify_count is 0 and
// last_undo_pos -1.
void undo_trans(TransCtl *ctl);
// Ends the log of a transaction whose block stays with its owner.
void delay_drop_undo(UndoLog *log);
// Ends the log of a block given back to the pool.
void delay_free_undo(UndoLog *log);
