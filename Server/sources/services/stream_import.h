// IMPORT and LOAD TABLE ... FROM STREAM: rows the client sends on its
// connection right after the statement, stored into a table.
//
// The exchange (integers big-endian): the server sends '<'; the client an
// i64 import number (0 or less: no resume); the server the i64 position,
// the rows already received under that number. Then IMPORT reads rows (i32
// length L > 0, L bytes) and LOAD pieces (i32 row count n > 0, i32 piece
// length L, L bytes of n rows each as i32 length and bytes), both up to an
// i32 0, or up to an i32 -1 in place of a length or count: the client was
// cancelled and sends nothing more; the statement then fails as a
// cancelled request does (its transaction rolled back, nothing of the
// stream kept) and the session goes on. Rows are in the text or binary
// form of services/stream_record.h.
// A rejected IMPORT row is answered at once with 'W', u32 M + L, the
// message with its NUL and the row's L bytes; LOAD's first error with 'W',
// u32 M and the message, after which the pieces up to the 0 are read and
// dropped. Each message ends with " (row N)", N counting this statement's
// rows from 1 (LOAD: across pieces), so that a client can name the line.
#pragma once

#include <cstdint>

struct ImportStmt;
struct Node;
struct SessionState;
struct Table;

// IMPORT (kind 5, from a stream or a query) and LOAD (kind 6); other kinds
// do nothing. Runs in a transaction of its own: the session's work is
// committed first, the statement's at its end, and a new one begun.
void do_import(ImportStmt *stmt);

// IMPORT from the stream into the table named name. mode 1 append, 2
// replace (the old rows are deleted with undo, so that a crash brings them
// back); import mode 1 stores through the bulk inserter without index
// entries (the indexes are rebuilt before the commit), 2 row by row with
// index upkeep. separator 0 selects the binary form. Returns the rows
// stored (the rejected ones are not loaded; the recorded position counts
// every row received).
long import_table_from_stream(const char *name, int mode, int import_mode, char separator);

// LOAD from the stream (pieces through the table loader; the indexes are
// rebuilt before the commit). Returns 0.
long load_table_from_stream(ImportStmt *stmt);

// The position exchange on the session's connection; the position looked
// up belongs to the number and to table t.
void send_last_pos(SessionState *dbc, Table *t, long long *import_no, long long *position);
// Records previous position + rows under the number for table t, in an
// autonomous transaction; nothing when the number or rows is 0 or less.
void reg_import_pos(Table *t, long long import_no, long long position, long long rows);

// Installs do_import as the statement dispatcher's IMPORT and LOAD handler.
void init_stream_import();
