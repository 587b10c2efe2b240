// REINDEX: rebuilding an index, one partition of a local index, or every
// index of a table from the table's rows. A rebuild marks the index invalid
// and commits that mark before any store is emptied, so that a failure or a
// crash at any later point leaves an index that queries do not use until a
// later REINDEX completes it.
#pragma once

#include <cstdint>

struct Index;
struct ReindexStmt;
struct Table;

// REINDEX t.idx [PARTITION p] and REINDEX t.*, in the DDL bracket; a
// checkpoint follows a statement that succeeded.
void ddl_reindex(ReindexStmt *stmt);
// Rebuilds the index index_id of the table (opened by id under its
// exclusive object lock; no such table or index: nothing) in the caller's
// bracket; sends no notice. The partition maintenance uses it for REBUILD
// GLOBAL INDEX.
void rebuild_idx_by_id(int db, int table_id, int index_id);
// Rebuilds one partition of a local B-tree index without sub-partitions.
// The caller holds the table's counted object lock (inc_lock_ref); on any
// failure this releases it before raising.
void reindex_parti(Table *t, Index *x, const char *parti_name, int workers);
// Registers every store entry of the index with the transaction so that a
// crash before its end empties (never drops) the stores at the boot
// rollback.
void reindex_reg_undo(Index *x);
// The counted object lock of a table: 0x20 << 56 | db << 32 | table id.
uint64_t reindex_obj_lock_id(int db, int table_id);
