// IMPORT [APPEND | REPLACE] TABLE name [(columns)] FROM query: the rows of a
// query run in the server, stored into a table.
#pragma once

struct List;
struct SelectStmt;

// mode 1 append, 2 replace (the old rows deleted with undo after the query
// was analysed, so that 135, 112, 220 and 90 leave them). Rows go in one by
// one with index upkeep and undo; the session's IDENTITY_MODE applies to
// identity columns. create_lobs: LOB values stored as new LOBs of the table
// (try_insert_blob), else kept in memory (try_insert_mblob). A failing row
// fails the statement. Returns the rows read.
long import_table_from_select(const char *name, int mode, List *columns, SelectStmt *query, bool create_lobs);
