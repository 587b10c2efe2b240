// ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION: a range or list table
// gains a partition, a partition goes with its rows, or a partition is
// emptied. The partition-numbered catalog rows (SYS_PARTIS, SYS_LOBS,
// SYS_IDX_PARTIS) stay aligned position for position, the stores of the
// data, the LOB columns and the local indexes follow the partition, and the
// global indexes are rebuilt or marked invalid.
//
// The three handlers run inside ALTER TABLE's own bracket and locks, in the
// caller's transaction, and raise on failure.
#pragma once

struct AlterTableStmt;

// ADD PARTITION name VALUES LESS THAN (...) | VALUES (...).
void ddl_add_table_parti(AlterTableStmt *st);
// DROP PARTITION name [REBUILD GLOBAL INDEX].
void ddl_drop_table_parti(AlterTableStmt *st);
// TRUNCATE PARTITION name [REBUILD GLOBAL INDEX].
void ddl_trunc_table_parti(AlterTableStmt *st);
