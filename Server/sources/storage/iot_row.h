// Changes of stored index-organised rows and their row locks.
//
// A stored row (BRow, storage/iotlet.h) is addressed by a position hint
// (block, slot) and its record id: page splits move rows to the right, so
// every operation finds the row again by its record id from the hint on.
// Changes mark a row deleted or replace its image in place; each is shipped
// to the replicas, numbered, undone (items 111 and 112, storage/iot_redo.h)
// and logged like an insertion. A row lock is the holder's 24-bit
// transaction number in bytes 20-22; it counts only while that transaction
// is active and is never shipped, undone or logged.
//
// Return codes: 0 done, 47 the new image does not fit its page, 802 no row
// with that record id at the hint or to its right, 1132 the store is not the
// major copy. flags bit value 2: the no-undo flag (no undo item; the row's
// undo position becomes all ones).
#pragma once

#include <cstdint>

struct Buffer;
struct Store;
struct Record;

enum : int { IOT_NO_UNDO = 2, IOT_MIN_IMAGE = 42 };

// The buffer b is block *blk of the store, locked exclusively. Returns the
// exclusively locked buffer of the leaf that holds the row with rec_id
// (48 bits compared) and sets *blk and *slot to its place; b itself when
// the hint is right. Null, with nothing held, when neither that block nor
// any leaf to its right holds the row.
Buffer *iot_repos(Store *s, Buffer *b, short *blk, short *slot, uint64_t rec_id);
// Marks the row deleted for the current transaction (an already deleted
// row is left as it is and 0 returned): 0, 802 or 1132.
int delete_iot_row(Store *s, short blk, short slot, uint64_t rec_id, int flags);
// Puts image row (padded with zero bytes to at least 42 bytes) into the
// slot; b is that block locked exclusively, or null to lock it here. The
// buffer is released in every case. 0, 47 (page unchanged) or 802. Writes
// redo 54 but neither undo nor shipping: the callers do.
int replace_iot_row(Store *s, short blk, Buffer *b, short slot, const char *row);
// Sets the record's changed (or non-NULL) cells in the row: 0, 47, 802 or
// 1132; 47 and 802 change nothing.
int update_iot_row(Store *s, short blk, short slot, uint64_t rec_id, Record *rec, int flags);
// Writes undo item 111 holding old_row (of the store's row at blk, slot)
// and puts its undo position into bytes 6-13 of new_row.
void undo_reg_iot_update(uint32_t sto_no, short blk, short slot, const char *old_row, char *new_row);
// Takes the row lock for the current transaction, waiting for an active
// holder; 372 above read committed when the row's writer is invisible.
// A record id of all ones or a row not found: nothing happens.
void lock_iot_row(Store *s, short blk, short slot, uint64_t rec_id);
// Gives up the current transaction's row lock (nothing when another holds
// it or the row is not found).
void unlock_iot_row(Store *s, short blk, short slot, uint64_t rec_id);
// Whether a 24-bit row lock id names an active transaction (the
// active-transaction bitmap).
bool iot_lock_holder_active(uint32_t lock_id);
