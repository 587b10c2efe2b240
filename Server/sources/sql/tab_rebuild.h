// Table store rebuild: a table's rows move into newly created global stores
// while the table keeps its identity (database, table id, name, catalog
// rows); only the store numbers recorded in its catalog rows change. The
// rows are read through a temporary definition that still names the old
// stores and copied into the table as reloaded from the updated catalog;
// the old stores are queued for dropping once the copy succeeded. ALTER
// TABLE REBUILD HEAP runs the whole rebuild; the column changes of ALTER
// TABLE use the four steps directly. The caller holds the database and the
// table exclusively for the whole rebuild.
#pragma once

struct List;
struct AlterTableStmt;
struct Table;

// Rebuilds the table the statement names, in the session's database: 191
// when there is none, 402 for a system table, 403 for a temporary table,
// 410 for a table of another kind than heap or index-organised. Errors of
// the copy are handled as transfer_table_rows says and raised again; the
// other steps' errors pass through. A failure rolls the steps back and
// drops the new stores.
void rebuild_table_store(AlterTableStmt *stmt);

// The second half of a store rebuild: t (open, its catalog rows already
// describing the new definition) gets new stores and every row of tmp, the
// copy of its old definition made by dup_temp_table; old_indexes are the
// index stores recreate_index_stores replaced. Closes t; name is the
// table's name for errors. On failure the new stores go and no cached
// definition names them, so the table reopens on its old stores.
void move_rows_to_new_stores(Table *t, Table *tmp, List *old_indexes, const char *name);

// A temporary definition of t's current storage, from the current memory
// context: same database, table and schema ids, the name "ALT_TMP__S"
// followed by three numbers, the columns (descriptors copied whole, names
// duplicated), the storage attributes, the partitioning (every partition on
// line) with each partition's head store (heap) or a copy of the primary
// index with its lets (index-organised), and with_lobs the LOB columns'
// stores (heap). Its column descriptors point into t until t is freed.
Table *dup_temp_table(Table *t, bool with_lobs);

// Creates the new data stores of the table (of its primary index when
// index_id is not 0) and, with_lobs, its LOB stores, and writes them into
// GSTO_NO, GSTO_NOS and LOB_GSTOS of its catalog rows in the caller's
// transaction. The stores are recorded as the running statement's
// (ddl_new_gstore), for its failure path to drop. A missing SYS_TABLES / SYS_INDEXES row creates no data
// store.
void recreate_table_stores(int db, int table_id, int index_id, int encry_id, bool with_lobs);

// Gives every index in t's index list new stores in its catalog rows
// (SYS_INDEXES, or SYS_IDX_PARTIS when partitioned), made like the data's
// so that a rollback or a crash before the commit drops them again. The
// copy then builds the indexes in the new stores while the old ones stay
// whole for the definition a rollback brings back. Returns the old index
// stores (a List of uint32 in the current memory context) for
// drop_old_index_stores once the copy succeeded.
struct List;
List *recreate_index_stores(Table *t);
// Queues the stores recreate_index_stores returned for dropping when the
// statement ends.
void drop_old_index_stores(int db, int table_id, List *old);

// Copies every row of src (a temporary definition) into target (the table
// reloaded over its new stores) in an autonomous transaction. A column
// named alike in both takes its old value when the old type converts to the
// new one, else NULL; a new column takes its default; a new column without
// one is left to its default filling. A NOT NULL column that a copied row
// would leave NULL fails the copy with 134 naming it. On failure: one
// "ALT_TAB" trace line, target's stores queued for dropping (unless it is
// a temporary table), target taken out of the catalog cache and freed, and
// the error raised again; the thread's error record is as before on
// success.
void transfer_table_rows(Table *src, Table *target, bool copy_lobs);

// Queues every global store chain of the definition for dropping when the
// statement ends: an index-organised table's primary-index partitions; a
// heap table's partition stores and, with_lobs, its LOB stores.
void drop_table_stores(Table *t, bool with_lobs);
