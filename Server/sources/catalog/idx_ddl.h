// Building and dropping indexes: filling a new index from its table's rows
// through the builder of its kind, DROP INDEX, the removal of an open index
// with its constraint and catalog rows, and the removal of an index's
// catalog rows with its stores queued to be dropped when the statement
// ends.
#pragma once

#include <cstdint>

struct Index;
struct Table;

// Fills index from its table's rows by its kind: a B-tree through the
// B-tree build (online, a and b passed on); a bitmap index only on a heap
// table. R-tree, full-text and bitmap builds are not supported yet (245).
void build_index(Index *index, Table *table, bool online, int a, int b);

// DROP INDEX of "table.index" (the table part may carry a schema) in
// database db. A bare name raises 239, a name that is no table 191, a
// table in the recycle bin 1318, a table the transaction uses 1115, a
// missing privilege 168, a missing index 240 (a notice with if_exists), an
// index-organised table 993, a primary-key index or one a foreign key
// refers to 415.
void drop_index(int db, const char *name, bool if_exists);
// Removes an open index from its table (already out of the table's list or
// not), its unique or primary-key constraint rows and record, and its
// catalog rows; frees it. An index without a table is left alone.
void drop_index(Index *index);
// Deletes the catalog rows of an index (SYS_INDEXES, SYS_IDX_PARTIS,
// SYS_IDX_SUBPARTIS) and queues its stores; nothing without a row.
void disk_drop_index(int db, int index_id);
// The recycle bin's purge of an index: a primary-key index raises 293.
void recyclebin_drop_index(int db, int index_id);
// Drops the open index of the table whose key-list text in the catalog is
// keys; nothing when no such index is open on the table.
void drop_uk_index(Table *table, const char *keys);
// The DROP INDEX statement sent to change capture: "DROP INDEX" and the
// schema, table and index names, each quoted as an identifier, in a
// buffer of the current memory context sized to the names.
char *drop_index_ddl_text(const char *schema, const char *table, const char *index);
