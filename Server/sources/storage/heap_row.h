// Heap rows in the blocks of a local store: placing new rows (chained over
// following blocks when longer than the room left), bulk imports, rows of
// memory stores, deletion marks, updates in place and replacements whose
// tail moves to the overflow store.
//
// Blocks of a store are used in order: only the last used block takes new
// rows, and a full block is never returned to. A row needs S = max(L,
// bitmap bytes + 32) bytes of a block.
#pragma once

#include <cstdint>

#include "storage/heap_change.h"
#include "storage/mstore.h"

struct Buffer;
struct Record;
struct Row;
struct Store;

// Operation flags (other bits pass through to the replica senders).
enum : int {
  HEAP_F_SAME_SIZE = 1,  // every changed column keeps its stored size
  HEAP_F_NO_UNDO = 2,    // no undo item; the row keeps no before image
  HEAP_F_LOCAL = 4,      // import: no major-copy test and no shipping
  HEAP_F_COMPRESS = 8,   // compress the new image of an update
  HEAP_F_ALLOC_HELD = 16, // import: the caller holds the store's allocation lock
};
enum : int { HEAP_MAX_SPACE = 65536 };


// Places a new row (stamped here for the current transaction) and fills the
// ROWID (global store, block, slot; second word 0). 0, 47 (ROWID first word
// -1) or 1132. Error 230 for S above 65536, before any lock.
int insert_heap_row(Store *store, Row *row, int pctfree, ROWID &rowid, int flags);
// Places a row of a bulk import as it is: no store lock, no stamping, no
// undo, no redo of the row (new blocks are logged).
int import_heap_row(Store *store, Row *row, int pctfree, ROWID &rowid, int flags);
// Places a row into a memory store (writer id 1): 0 or 47.
int insert_mem_heap(MStore *mstore, Row *row, int pctfree, ROWID &rowid);
// Marks a row deleted: 0, 802 (no live row; "DelErr" trace when another
// transaction deleted it), -1338 (the caller's transaction deleted it
// already) or 1132.
int delete_heap_row(Store *store, int16_t blk, int16_t slot, int flags);
// Changes the columns marked changed in rec (one cell per column), in place
// when flag 1 is set, the row is plain and every changed value fits its
// stored place, else by replacing the image. 0 or 1132.
int update_heap_row(Store *store, int16_t blk, int16_t slot, Record *rec, int flags);
// Writes a new image of an existing row into its slot. The caller holds the
// block X in buf and gets back the buffer that holds it afterwards (the
// block may have been released and locked anew). Returns 0.
int replace_heap_row(Store *store, int16_t blk, Buffer *&buf, int16_t slot, Row *row, int flags, bool ship);
// The block for a new row (the store allocation lock held): the last block
// when need fits its room, else a new one; null when the store has no block
// left. room: the bytes the block offers.
Buffer *get_insert_buff(Store *store, int need, int pctfree, int &room, int16_t &blk);
// The store's last used block and its last slot; false when it has none.
bool get_end_row(Store *store, int16_t &blk, int16_t &slot);
