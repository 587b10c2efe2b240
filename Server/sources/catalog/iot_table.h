// Whole rows of index-organised tables: routing a row to its partition and
// to the iotlet of its primary index that holds its key, running the row
// operation on the major copy of that iotlet's store with the answers
// "iotlet full" (47: split, route again) and "not the major copy" (1132:
// route again), reading a row back by ROWID, and the key checks of the
// table's primary index. The rows carry no entries in other indexes.
//
// A ROWID of an index-organised row: global store << 32 | block << 16 |
// slot, and the row's record id.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/heap_change.h"

struct Index;
struct Record;
struct SRow;
struct Table;
struct ZPVar;

// The iotlet of flat partition part that takes the row's key (from a record
// or from a stored row image): node | local store << 32 of its major copy;
// gstore and split_count receive its global store and that store's split
// count as seen now. gstore 0: the partition's list holds no iotlet.
uint64_t get_iotlet(Table *t, int part, Record *rec, uint32_t &gstore, uint32_t &split_count);
uint64_t get_iotlet(Table *t, int part, const char *brow, uint32_t &gstore, uint32_t &split_count);

// Inserts rec as a new row of t; flags are the row operation's mode bits
// (0x2: no undo). Returns the new row's ROWID.
ROWID insert_iot_table(Table *t, Record *rec, int flags);
// Stores a ready row image (make_iot_row) as insert_iot_table stores a
// record's: key checked (12), stamped for the current transaction, undone
// with it unless flags hold 0x2; the image's header is filled here.
void import_iot_table(Table *t, char *brow, int flags);
// Updates the row at rowid with rec's marked columns; returns its ROWID
// afterwards (a new one with a new record id when a key column changed).
ROWID update_iot_table_row(Table *t, ROWID rowid, Record *old, Record *rec, int flags);
// Marks the row at rowid deleted on its store's major copy: 0, or the
// negative code of the storage delete; positive codes are raised.
int delete_iot_table_row(Table *t, ROWID rowid, int flags);
// The row's image into out: its current one, or with visible the version
// the current transaction sees (NULL when there is none).
void load_iot_row(Table *t, ROWID rowid, ZPVar *out, bool visible);

// The number of live rows of x's table whose key equals the row's values
// of columns[0..count) (stops at 2): unique form, and foreign-key form (mode
// is the match letter, not read by the probe).
int iot_check_unique(Index *x, Record *rec, int *columns, int count, char mode);
int iot_check_fkey(Index *x, Record *rec, int *columns, int count, char mode);
int iot_check_unique(Index *x, SRow *row, int *columns, int count, char mode);
int iot_check_fkey(Index *x, SRow *row, int *columns, int count, char mode);
// The rows that hold the key of rec's columns[0..count) (those the unique
// check counts), appended to rows by their full ROWIDs (record id
// included); returns how many were appended. A replacing insert deletes
// them.
int iot_uk_conflicts(Index *x, Record *rec, int *columns, int count, XVector1K<ROWID> &rows);
