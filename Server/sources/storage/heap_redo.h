// Redo records and undo items of heap rows: their layouts, writers, replay
// and rollback.
//
// Redo records share the block-record header (type at 0, stamp at 4, the
// change number given to the block at 8, local store at 16, block at 20,
// slot at 22). Replay finds the store (none: 0), skips stores whose copy
// state is 0 or 3, applies a record only when the block's change number is
// older (record 19 and 20 format without the test) and sets the store's
// change number to the larger of its own and the record's: one store's
// records may reach the log out of change-number order, and a lowered number
// would be handed out again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/undo_item.h"
#include "txn/xlog.h"

struct Record;
struct Store;

#pragma pack(push, 4)
struct XHeapHdr {  // the 24-byte header of every heap record
  XItem h;
  uint32_t sto_no;
  int16_t blk;
  int16_t slot;
};
struct XHeapBlk {  // 19, 24 bytes; 20 and 21 add an i16 link at 24
  XHeapHdr r;
};
struct XBlkLink {  // 20, 21: 28 bytes
  XHeapHdr r;
  int16_t link;
  int16_t rsv;
};
struct XHeapTup {  // 22 and 24: L + 32 bytes
  XHeapHdr r;
  uint16_t len;
  char img[6];  // L bytes of image; the last 6 bytes of the record carry nothing
};
struct XPartUpdate {  // 25: 56 + 4k + D bytes
  XHeapHdr r;
  uint64_t undo_pos;
  uint64_t trans_id;
  uint32_t cmd_id;
  int16_t col_num;  // k
  // k {i16 column, i16 new length or -1 for NULL}, then the new bytes, then
  // 10 bytes that carry nothing
};
struct XHeapMkDel {  // 26: 36 bytes
  XHeapHdr r;
  uint64_t trans_id;
  uint32_t cmd_id;
};
struct XHeapUnDel {  // 28: 32 bytes
  XHeapHdr r;
  uint64_t trans_id;
};
struct XSeqVal {  // 29: 40 bytes
  XHeapHdr r;
  int64_t curr_val;
  int64_t min_val;
};
struct XVacuumBlk {  // 78: 32 bytes
  XHeapHdr r;
  uint64_t trans_id;
};
#pragma pack(pop)
static_assert(sizeof(XHeapHdr) == 24 && sizeof(XHeapBlk) == 24 && sizeof(XBlkLink) == 28, "heap record headers");
static_assert(sizeof(XHeapTup) == 32 && sizeof(XHeapMkDel) == 36, "heap record sizes");
static_assert(sizeof(XHeapUnDel) == 32 && sizeof(XSeqVal) == 40 && sizeof(XVacuumBlk) == 32, "heap record sizes");
static_assert(offsetof(XPartUpdate, col_num) == 44, "record 25 lists its columns from byte 46");
enum : int { XPART_UPDATE_FIXED = 56, XHEAP_TUP_EXTRA = 32, UNDO_REPLACE_EXTRA = 52, UNDO_PART_FIXED = 72 };

// ---- writers (each returns the redo position; 0 when nothing was written) ---------
uint64_t xlog_reg_new_heap_blk(uint32_t sto, int blk);
uint64_t xlog_reg_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *img, int len);
uint64_t xlog_reg_replace_tup(uint64_t chg, uint32_t sto, int blk, int slot, const char *img, int len);
// Record 25 from the cells of rec marked changed: non-NULL values give
// their bytes, NULL values the length -1.
uint64_t xlog_reg_part_update(uint64_t chg, uint64_t trans_id, uint32_t cmd_id, uint32_t sto, int blk, int slot,
                              uint64_t undo_pos, Record *rec);
uint64_t xlog_reg_heap_mkdel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id, uint32_t cmd_id);
uint64_t xlog_reg_heap_undel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id);
// Record 29: the current and minimum values of a sequence row.
uint64_t xlog_reg_seq_val(uint64_t chg, uint32_t sto, int blk, int slot, int64_t curr_val, int64_t min_val);

// ---- undo writers ------------------------------------------------------------------------
// Item 105 with the whole old image (len bytes); returns its position.
uint64_t undo_reg_heap_replace(uint64_t row_pos, const char *old_row, int len);
// Item 106 with the row's current values of the columns marked changed in
// rec (row: the stored, uncompressed row image).
uint64_t undo_reg_part_update(uint64_t row_pos, const char *row, Record *rec);
uint64_t undo_reg_heap_insert(uint64_t row_pos);
uint64_t undo_reg_heap_delete(uint64_t row_pos, uint64_t prev_writer, uint64_t prev_undo);

// ---- replay ----------------------------------------------------------------------------------
int redo_new_heap_blk(const void *rec);  // 19
int redo_blk_link0(const void *rec);     // 20
int redo_blk_link(const void *rec);      // 21
int redo_insert(const void *rec);        // 22
int redo_replace_tup(const void *rec);   // 24
int redo_part_update(const void *rec);   // 25
int redo_heap_mkdel(const void *rec);    // 26
int redo_heap_undel(const void *rec);    // 28
int redo_set_seq_val(const void *rec);   // 29
int redo_vacuum_blk(const void *rec);    // 78

// ---- rollback ------------------------------------------------------------------------------
void undo_heap_insert(const UndoItem *item);       // 104
// Called by undo_heap_insert for each row it marks deleted (also one that a
// rollback before a crash marked already) when set: the boot rollback
// counts these rows as dead in their store.
extern thread_local void (*undo_dead_row_hook)(Store *store);
void undo_heap_replace(const UndoItem *item);      // 105
void undo_heap_part_update(const UndoItem *item);  // 106
void undo_heap_delete(const UndoItem *item);       // 107
// The transaction layer installs these four in its undo dispatch
// (install_heap_txn_calls in txn/heap_txn_install.cpp).

// ---- column places of a stored row ---------------------------------------------------------
// The place of column col of an uncompressed row: offset from the row start
// and stored length; false when the row has no such column.
bool heap_col_place(const char *row, int col, int &off, int &len);
// Writes a column in place: len -1 sets its NULL bit; else the stored column
// is zeroed, min(len, stored) bytes are copied and the NULL bit cleared.
// Returns the stored length.
int heap_put_col(char *row, int col, const char *bytes, int len);
