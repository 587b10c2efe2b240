// The undo log of a transaction: a chain of undo blocks, one unit of the
// undo tables per block, described by one undo head.
//
// Undo position (u64): (space id << 48) | (block number << 16) | offset, the
// offset counted from byte 34 of the block; -1 no item; -2 (in a stored row)
// older versions not available.
//
// Undo block:
//   0   16 bytes  block header, zeroed when the block becomes a tail block
//   16  u64       owner: transaction id of the writer of its items
//   24  i32, i32  space id and block number of the log's next block (0 none)
//   32  u16       bytes of frames in use, counted from byte 34
//   34  frames    [u16 L][L bytes of item], without gaps
// An item that does not fit is cut into pieces (type 100); the first piece
// is the last frame of its block, each following piece the first frame of
// the next block of the log.
#pragma once

#include <cstdint>

#include "storage/undo_item.h"
#include "txn/xlog.h"

struct Buffer;

// The undo log handle embedded in every transaction control block. Its first
// word (head) is nonzero while the log holds undo space.
struct UndoLog {
  int32_t head;       // undo head number; 0 nothing held; negative: kept for reuse
  int32_t tail_unit;  // the unit whose block takes the next item
  int32_t prev_unit;  // the unit before the tail unit
  int32_t offset;     // bytes used in the tail block
  Buffer *tail_buff;  // the tail block's buffer, locked shared between writes
  char *tail_blk;     // that buffer's data
};

inline bool undo_holds_space(const UndoLog *log) { return log->head != 0; }

enum {
  UNDO_BLK_OWNER = 16,
  UNDO_BLK_NEXT_SPACE = 24,
  UNDO_BLK_NEXT_BLK = 28,
  UNDO_BLK_USED = 32,
  UNDO_BLK_DATA = 34,
  UNDO_BLK_HEAD_LEN = 40,  // bytes zeroed when a block becomes a tail block
  UNDO_PIECE_MIN_FREE = 64,
};

constexpr int64_t UNDO_POS_NONE = -1;
constexpr int64_t UNDO_POS_UNAVAIL = -2;

inline uint64_t make_undo_pos(int space_id, int blk_sn, int offset) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(space_id)) << 48) |
         (static_cast<uint64_t>(static_cast<uint32_t>(blk_sn)) << 16) | static_cast<uint16_t>(offset);
}
inline int undo_pos_space(uint64_t pos) { return static_cast<int>(pos >> 48); }
inline int undo_pos_blk(uint64_t pos) { return static_cast<int>(static_cast<uint32_t>(pos >> 16)); }
inline int undo_pos_off(uint64_t pos) { return static_cast<int>(pos & 0xFFFF); }

// The item types, the item header and the item layouts are in
// storage/undo_item.h; a piece of a split item is framed as follows.
#pragma pack(push, 4)
struct UndoPiece {  // type 100, followed by n bytes of the split item
  uint16_t type;
  uint16_t n;        // bytes of the split item in this piece
  uint16_t rest;     // bytes from this piece to the item's end
  uint16_t rsv;
  uint64_t first_pos;  // position of the first piece
};
static_assert(sizeof(UndoPiece) == 16, "a piece header is 16 bytes");

// ---- redo records of undo blocks ------------------------------------------------
struct XUndoBlkLk {  // type 94, 32 bytes
  XItem h;
  int32_t space_id;  // the old tail block
  int32_t blk_sn;
  int32_t next_space_id;  // the block that follows it
  int32_t next_blk_sn;
};
struct XUndoData {  // type 95, 36 + len bytes
  XItem h;
  int32_t space_id;
  int32_t blk_sn;
  uint64_t trans_id;
  uint16_t offset;
  uint16_t len;
  // the frame bytes follow (length field and item)
};
#pragma pack(pop)
static_assert(sizeof(XUndoBlkLk) == 32 && sizeof(XUndoData) == 36, "undo block redo record sizes");

// ---- writing -----------------------------------------------------------------------
// Appends an item of len bytes to the log of the current transaction and
// returns its position. The caller holds trans_op_lock and has set the
// item's type, transaction id, type fields and previous position.
uint64_t write_undo_item(UndoLog *log, UndoItem *item, uint16_t len);
// Moves the log to a fresh block (a new unit).
void append_undo_log(UndoLog *log);
// Empties a log for the next transaction of the same control block: keeps
// the head (reset) and the tail unit, frees the other units.
void reset_undo_log(UndoLog *log);
// Frees all units and the head and clears the handle.
void destroy_undo_log(UndoLog *log);

// ---- reading -----------------------------------------------------------------------
// A copy of the item at pos written by trans_id (reassembled when split), in
// the current memory context, or null: pos -1 when the block no longer holds
// it, the item's previous position when a continuation is missing.
UndoItem *read_undo_item(uint64_t &pos, uint64_t trans_id);
// The same item as {u16 length, u16 0, item bytes}, or null.
char *read_undo_data(uint64_t pos, uint64_t trans_id);
// Copies len bytes of continuation pieces starting with the given block.
bool read_undo_pices(int space_id, int blk_sn, char *dst, uint16_t len, uint64_t trans_id);
// Position of the last item of a block that trans_id owns, -1 when none
// (also when the block holds another transaction's frames: a unit taken
// just before a crash whose first frame never reached the redo keeps the
// bytes of its earlier owner).
uint64_t get_last_undo_pos(int space_id, int blk_sn, uint64_t trans_id);

// ---- redo --------------------------------------------------------------------------
// Writes the redo record of one frame (type 95).
uint64_t xlog_reg_undo_data(int space_id, int blk_sn, uint16_t offset, const void *data, uint16_t len);
// The replays of types 94 and 95: 1 when applied, 0 when the record could
// not be applied (its block cannot be taken, or a frame that does not fit).
int redo_undo_blk_link(const XUndoBlkLk *r);
int redo_undo_data(const XUndoData *r);

// ---- ending a log (undo maintenance) ---------------------------------------------
// The control block goes back to the pool: the head is freed, the units are
// handed to the maintenance thread, the handle is cleared.
void delay_free_undo(UndoLog *log);
// The control block stays with its thread: the head is reset and kept, the
// units are handed over, a fresh unit becomes the tail.
void delay_drop_undo(UndoLog *log);
// Starts the delay list and the maintenance thread (kind 27).
void start_undo_maint();
