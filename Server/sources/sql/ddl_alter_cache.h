// ALTER TABLE ... SET CACHE BY (columns) and SET CACHE OFF: the hash-key
// list of a table's row hash cache, kept in the "CACHE_HASH_KEY" column of
// its SYS_TABLES row (catalog/tab_hcache.h). The cache itself is built when
// the definition is next loaded.
#pragma once

struct AlterTableStmt;

// Checks and writes the statement's column list (cache_cols; empty: NULL)
// for its table. audited: the caller already wrote the audit step of the
// statement (the ALTER TABLE handler), so it is not written twice.
void set_cache_heap_data(AlterTableStmt *st, bool audited = false);
