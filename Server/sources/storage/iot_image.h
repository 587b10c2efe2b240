// Row images and key presence of index-organised rows (BRow, storage/iotlet.h).
//
// Images are returned in a value cell holding the whole BRow, header bytes
// included: the bytes in the cell's owned buffer (image length + 1 at
// first, twice the length + 1 when it must grow), followed by one 0 byte,
// marked not NULL and held by pointer. A NULL result frees the cell's buffer
// and zeroes it.
//
// The rows of an IOT move right when pages split, so a row is addressed by a
// position hint (block, slot) and its record id (iot_repos,
// storage/iot_row.h). Older versions come from the transaction layer's undo
// chain of the row (heap_txn_calls.read_bi_brow).
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct Buffer;
struct Store;
struct Key;
struct ZPVar;

// The current image of the row with that record id at the address or to
// its right; NULL when it is not found. The page is released on return.
void copy_ai_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out);
// The current image of the row at a slot of a page the caller holds (and
// keeps); a slot outside the page or without a row releases the page and
// raises error 20 at level 3.
void copy_ai_brow(Buffer *b, short slot, ZPVar *out);
// The version of the row at a slot of a held page that the current
// transaction sees: 1 out holds it, 0 no version is visible, -1 the older
// versions can no longer be read. A slot without a row gives NULL and 0.
int copy_bi_brow(Buffer *b, short slot, ZPVar *out);
// The same for the version whose writer id lies in [low, high).
int copy_bi_brow(Buffer *b, short slot, ZPVar *out, uint64_t low, uint64_t high);
// The image of the row (found as copy_ai_brow finds it) that the current
// transaction sees, or NULL; error 565 at level 3 when that version can no
// longer be read.
void copy_vi_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out);
// The number of live rows of the iotlet whose key equals the search key
// (key_count: the key columns of the iotlet's separators), counting stops at
// 2. A row deleted by a transaction the caller cannot see yet counts, and so
// does a row inserted by one that has not committed. The unique and the
// foreign-key check are the same walk.
int iot_check_ukey(Store *s, const Key *key, int key_count);
int iot_check_fkey(Store *s, const Key *key, int key_count);

// Where a row of the iotlet was met: block, slot and its record id (the
// block and slot are a hint: a later split may move the row right).
struct IotRowAt {
  short blk;
  short slot;
  uint64_t rec_id;
};
// The rows iot_check_ukey counts for the key, all of them, appended to
// rows with their places; returns how many were appended. A replacing
// insert removes them by these places.
int iot_ukey_rows(Store *s, const Key *key, int key_count, XVector1K<IotRowAt> &rows);

// The leaf of the iotlet where the rows not lower than the key begin,
// locked shared, and in *slot the last slot of that leaf whose row is lower
// than the key (the sentinel counts as lower; -1 when no row of the leaf
// is). Null key: the leftmost leaf and the sentinel's slot. The root must
// exist; the store lock is the caller's.
Buffer *iot_find_lower_leaf(Store *s, const Key *key, int key_count, short *blk, short *slot);
