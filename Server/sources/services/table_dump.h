// The table dump as SQL text (BLDIN_DUMP_TABLE): the rows of one table,
// optionally restricted by a condition, as one INSERT statement each,
// optionally after the table's CREATE TABLE and CREATE INDEX texts; sent to
// the client as a result set of one column "SQL", written into a new file
// under the /BACKUP mount, or both.
#pragma once

#include <string>

#include "types/ttype.h"

struct SelectNode;
struct Table;

// The registry handler. Arguments: table name (NULL or empty: 1179),
// condition (one boolean expression, else 90), file name, send to the
// client, write the DDL first (both flags true only when not NULL and 1).
// Texts arrive in the session's character set. 191 when there is no such
// table. A file needs the BACKUP privilege (168), a path under /BACKUP
// (1389), a name not taken (41); it is written under a temporary name and
// takes its own only when the dump ended without error. The result cell is
// left as it is.
void bldin_dump_table(SysFuncArgs *args, ZPVar *result);

// Runs the planned SELECT of every column of table and writes one INSERT
// per row: sent as 'R' rows without line break when send_to_client, and as
// lines ending with "\n" into the file os_path (null: none). The session's
// row count is the number of statements at the end, on an error too. A '.'
// from the client at a flush point (every 200 statements) ends the dump.
void dump_datasql(SelectNode *plan, Table *table, const char *db_path, const char *os_path, bool send_to_client,
                  bool with_ddl);

// The machine path of a file of the dumps and backups: a database path
// under /BACKUP with no ".." part and not ending in '/'; 1389 otherwise.
std::string dump_os_path(const std::string &path);

// Installs bldin_dump_table as the built-in routine BLDIN_DUMP_TABLE.
void init_table_dump();
