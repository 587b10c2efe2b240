// RESTORE DATABASE from one dump file written by BACKUP DATABASE, and the
// pieces of the table restore (services/restore.cpp) it shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct CharSet;
struct ImportStmt;
struct Table;
class SimpleBackupFile;
struct ThdErrSave;

// "name" in double quotes, inner quotes doubled.
std::string restore_quoted(const std::string &name);
// The 'M' text of an index step: label, then "table.index" padded with '-'
// to 63 characters (as it is when longer), then " success.".
void restore_send_index_step(const char *label, const std::string &table, const std::string &index);
// Contract: the dump's CREATE TABLE text for schema.table, checked to be
// exactly one CREATE TABLE of that name, created in the restore's
// transaction; the new table open exclusively.
Table *restore_create_table(const std::string &ddl, const std::string &schema, const std::string &table);
// A name "table" or "schema.table" split; the current schema's name when
// none is written. 279 for a second full stop, 305 for a part of 128 bytes
// or more.
void restore_split_name(const std::string &name, std::string *schema, std::string *table);
// Contract: the CREATE INDEX texts of a table entry (a newline after each),
// each one CREATE INDEX on schema.table (71 otherwise), made in the
// restore's transaction with the 'M' step of each; the number made.
int restore_create_indexes(const std::string &text, const std::string &schema, const std::string &table);
// The character set of a table entry's values; the database's when the
// name is unknown.
const CharSet *restore_dump_charset(const std::string &name);

// Contract: the rows of the current table entry (positioned at its rows)
// into t (heap: whole store chunks without index entries, rebuilt by the
// caller; index-organised: with their index entries); the rows read. With
// skipped null a row the table refuses fails the whole import; otherwise it
// is passed over, counted in *skipped, and the first refusal is kept in
// *first_err. A row that cannot be read raises 822 naming entry.
int64_t restore_import_rows(SimpleBackupFile *bf, Table *t, const CharSet *cs, const std::string &entry,
                            int64_t *skipped, std::unique_ptr<ThdErrSave> *first_err);

// Whether the current database holds nothing of its own: no row of a
// stored catalog table but the built-in users, roles, schemas, role members
// and grants made with the database (ids 1 to 100).
bool is_empty_database();

// Contract: RESTORE DATABASE into the session's current database (the
// statement's name is not used), called with the session's work committed
// and the privilege checked. 1234 when the database is not empty; the dump
// checked whole before anything is read (1199, 822, 835, 841, 1121). The
// catalog rows of "$SYS_TABLES" (with new, empty stores for every table,
// partition, LOB column and index) and the rows of every table entry go in
// one transaction, committed together: an error, or a crash before that
// commit, leaves the database empty. Rows a table refuses are passed over
// and counted in a 'W' to the client. The restored indexes are not valid
// until WITH REINDEX rebuilds them, each in a transaction of its own after
// that commit.
void restore_database(ImportStmt *stmt);

// The state of one database restore (services/restore_db.cpp).
struct DbRestore;
// Contract: the frame of a database restore: 181, 1234 when the database
// is not empty; body restores the catalog rows and the tables' rows in the
// restore's transaction, committed together when it returns (rolled back,
// with the stores and definitions it made, when it raises); then the
// users read again and, with WITH REINDEX, every index rebuilt.
void restore_database_run(ImportStmt *stmt, const std::function<void(DbRestore &)> &body);
// The data of a "$SYS_TABLES" entry (bf positioned at its start) into the
// catalog of the database being restored.
void restore_db_sys_entry(DbRestore &r, SimpleBackupFile *bf);
// A table made by the restore outside the catalog rows, to be reindexed.
void restore_db_note_table(DbRestore &r, int32_t table_id);
