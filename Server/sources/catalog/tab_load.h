// Loading a table definition from the catalog: the SYS_TABLES row, its
// columns (SYS_COLUMNS), large-object stores (SYS_LOBS), stores and insert
// controls become one Table record.
#pragma once

#include <cstdint>

struct Table;

// Loads the table table_id of database db (schema schema_id, name as the
// caller wrote it, for messages) from the system tables into a new Table;
// null when the catalog rows describe no usable table (the reason is
// traced). Called by the table opener under the database open lock only.
Table *disk_open_table(int db, int schema_id, int table_id, const char *name);
