// BACKUP DATABASE, and the pieces of a dump that every BACKUP kind writes
// the same way (services/backup.cpp): the dump being written, its table
// entries.
#pragma once

#include <cstdint>
#include <string>

#include "storage/backup_file.h"

struct BackupInfo;
struct BackupStmt;
struct Table;

// The open dump being written, removed with its temporary file unless it
// was committed.
struct DumpOut {
  SimpleBackupFile *bf = nullptr;
  DumpOut() = default;
  DumpOut(const DumpOut &) = delete;
  DumpOut &operator=(const DumpOut &) = delete;
  ~DumpOut() { bf_close(bf); }
};

inline std::string backup_utf8(const char *n) { return n != nullptr ? n : ""; }
// The name of schema schema_id of database db ("" when none).
std::string backup_schema_name(int db, int schema_id);

// A new dump under the temporary name beside os, with its header and
// attribute entries; 834 naming db_path when it cannot be made.
void backup_create_dump(DumpOut &out, const std::string &os, const std::string &db_path, const BackupStmt *stmt);

// Contract: one table entry "schema.table", rows read through the backup's
// transaction (at its snapshot); the 'M' progress text; returns the rows
// written. info (when given) counts the rows.
int64_t backup_export_table(SimpleBackupFile *bf, Table *t, BackupInfo *info);

// Contract: BACKUP DATABASE of the session's database into the temporary
// file beside os, in the backup's transaction (begun by the caller at the
// snapshot every entry is read at): the header and attribute entries,
// "$SYS_TABLES" (the catalog rows of the database, table by table),
// "$USER_TABLES" and one entry per user table. The database is held in
// share mode to the end of the transaction, so that it is neither altered
// nor dropped while it is read. 181 when the database is gone.
void backup_database(BackupStmt *stmt, const std::string &os);

// The database held in share mode to the end of the transaction (ALTER
// and DROP DATABASE take it exclusively), then a forced checkpoint.
void backup_hold_database(int db);
// The data of a "$SYS_TABLES" entry for database db, read in the backup's
// transaction (the caller begins and ends the entry).
void backup_write_sys_tables(BackupFile *bf, int db);
