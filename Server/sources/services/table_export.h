// EXPORT TABLE and EXPORT DATABASE: the rows of tables as a range of
// transactions left them, sent to the client as result sets in the
// protocol's binary value form, each row with its live/deleted flag and its
// row position. Nothing is written on the server.
#pragma once

#include <cstdint>

// One result set for the table named name (as the session resolves table
// names): the header "#F1" (BOOLEAN), "#F2" (BIGINT) and
// "schema.table.column" per column that is not dropped, in the form of
// the connection's protocol version; then one row per stored row last
// written in [from, to), or whose before image gives its version for the
// range: "T" or "F" (deleted, its columns empty), the ROWPOS and the
// values. 191 when there is no such table. A '.' from the client at a
// flush point (every 200 rows) ends the set.
void export_table(const char *name, uint64_t from, uint64_t to);
// One result set per table of the current database, in the order of its
// table catalog.
void export_database(uint64_t from, uint64_t to);

// Installs EXPORT as the dispatcher's handler of BackupStmt kinds 6 and 7.
void init_table_export();
