// ALTER INDEX: renaming an index, its slow-modify flag, and a new partition
// of a GLOBAL partitioned index. Each change is written to the catalog in
// the statement's transaction, applied to the open index on this node and
// announced to the other nodes.
#pragma once

struct AlterIndexStmt;
struct Index;
struct Table;

// ALTER INDEX table.index ..., in the DDL bracket, as the table's owner in
// its schema.
void ddl_alter_index(AlterIndexStmt *stmt);
// RENAME TO: 241 when the table has an index of the new name.
void ddl_rename_index(Table *t, Index *x, const char *new_name);
// SLOW MODIFY ON (true) / OFF (false).
void ddl_set_idx_slow_modify(Table *t, Index *x, bool flag);
// ADD PARTITION of a GLOBAL RANGE or LIST index; the table is opened again
// afterwards, so t and x must not be used after it returns.
void ddl_add_index_parti(AlterIndexStmt *stmt, Table *t, Index *x);
