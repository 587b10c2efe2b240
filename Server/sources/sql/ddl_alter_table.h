// ALTER TABLE: the one handler every sub-command goes through (checks,
// locks, running as the table's owner, reload of the definition here and
// on the other nodes, rollback and reload on failure) and the simple
// sub-commands that only change a catalog value.
#pragma once

struct AlterTableStmt;

// Runs the whole statement in the DDL bracket; raises on failure. Called
// by the dispatcher only.
void ddl_alter_table(AlterTableStmt *stmt);

// Takes the cached descriptor of global temporary table (db, table_id) out
// of the catalog cache and frees it, closing the session's own open
// instance of the table first; nothing cached: nothing done. Raises
// nothing.
void close_temp_table(int db, int table_id);
