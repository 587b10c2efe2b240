// Writing rows of tables as the catalog does it: insert, update and delete
// with everything the table layer does for a row.
//
// Stand-in until the table-row operations exist: it serves the stored system
// tables only, with the heap row operations on the table's store chain and
// the entries of the table's system indexes. Any other table, and a
// non-NULL large-object value, raise "not supported" (245).
#pragma once

#include "storage/heap_change.h"

struct Record;
struct Table;

// Inserts rec (one cell per column) as a new row in the current
// transaction; flags 0. Returns 1, the number of rows inserted. Raises on
// any failure.
int insert_table_row(Table *table, Record *rec, int flags);
// Replaces the row at rowid (old: its current values) by rec: cells of rec
// left NULL and not marked assigned (second flag 0x02) keep the stored
// value. The flag and mode are not read (false and 0 here). Returns 1.
int update_table_row(Table *table, ROWID rowid, Record *old, Record *rec, bool flag, int mode);
// Deletes the row at rowid (old: its current values); mode 0. Returns 1.
int delete_table_row(Table *table, ROWID rowid, Record *old, int mode);
