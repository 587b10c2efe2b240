// Loading a table definition from the catalog: the SYS_TABLES row, its
// columns (SYS_COLUMNS), large-object stores (SYS_LOBS), stores and insert
// controls become one Table record.
#pragma once

#include <cstdint>

struct Index;
struct Table;

// Loads the table table_id of database db (schema schema_id, name as the
// caller wrote it, for messages) from the system tables into a new Table;
// null when the catalog rows describe no usable table (the reason is
// traced). A table one of whose column defaults this thread is planning
// (the default names the table, directly or through another table's
// default) raises 407 instead of loading it again. Called by the table
// opener under the database open lock only.
Table *disk_open_table(int db, int schema_id, int table_id, const char *name);

// Gives an index-organised table the partitioning of its organising index x
// (type, keys, names, bounds, at both levels; a count of 0 becomes 1). The
// arrays are shared with x, not copied.
void tab_take_index_partis(Table *t, const Index *x);
