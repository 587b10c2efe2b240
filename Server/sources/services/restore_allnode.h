// RESTORE TABLE, SCHEMA, USER and DATABASE ... ALL NODE: the directory
// trees of BACKUP ... ALL NODE (services/backup_allnode.h) read back. The
// path names the object's own directory; a schema, user or database
// directory is walked level by level ("SCHEMA$", "TABLE$" and "USER$"
// sub-directories; files and "*.part" trees of unfinished backups are
// passed over). Each table is created from table.sql (unless it exists),
// filled by every worker node from its own data files (RPC 65), and its
// indexes built: with WITH REINDEX those of index.sql too, without it the
// indexes the CREATE TABLE made.
#pragma once

struct ImportStmt;

// Contract: kinds 2 to 4, called by do_restore in the restore's
// transaction (its commit or rollback is do_restore's): 1389 for a path
// outside /BACKUP; 839 for a META.INFO, table.sql or index.sql that no
// node holds; 1121 for a wrong or missing password, before any table is
// created; 1176 when META.INFO has no entry of the table; 1199 and 822 for
// an unfinished or damaged file; 279 and 305 for a bad name.
void restore_allnode(ImportStmt *stmt);
// Contract: RESTORE DATABASE ... ALL NODE, committing itself as the
// single-file database restore does (services/restore_db.h): 1234 unless
// the database is empty; the catalog rows from the tree's META.INFO (839
// when no node holds it), then every USER$ directory.
void restore_db_allnode(ImportStmt *stmt);

// The RPC services of the cluster restore.
constexpr int RPC_RESTORE_TABLE_DATA = 65;
constexpr int RPC_RESTORE_SYS_TABLES = 66;
constexpr int RPC_RESTORE_META_INFO = 67;
constexpr int RPC_RESTORE_TABLE_DEFINE = 68;
constexpr int RPC_RESTORE_INDEX_DEFINE = 69;
