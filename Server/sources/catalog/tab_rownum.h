// Row counts of tables, never computed by scanning: every local store keeps
// its count of rows, and a table's count is the sum over the major copies of
// its global stores. This is the single-node form: major copies held by
// another node are not asked (they count nothing here).
#pragma once

#include <cstdint>

struct Store;
struct Table;

// The row count of one local store; with own, as the calling thread's
// transaction sees it (its inserted and deleted rows of every savepoint
// level up to the current one and of the running command added).
int32_t get_store_rownum(Store *s, bool own);
// The row count of a table (heap: the chains of its on-line partitions;
// other kinds 0); refreshes the table's per-partition counts. With lock an
// automatically partitioned table is held by its cluster-wide S lock.
int64_t get_table_row_num(Table *t, bool own, bool lock);
// The same for the table with that id (0 when it cannot be opened).
int64_t get_table_row_num(int db_id, int table_id, bool own);
