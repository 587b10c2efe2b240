// The SQL cursor statements: DECLARE name CURSOR FOR a query or a prepared
// statement, OPEN name [(arguments)], FETCH [n FROM] name, and "? name AS
// CURSOR c [RETURN n]", which declares, opens and fetches in one statement.
// CLOSE is close_cursor by name (sql/cursor.h) followed by end_command.
//
// A SQL cursor holds the command that DECLARE began until CLOSE, or until a
// FETCH or "? name AS CURSOR" reaches the end of its rows, which closes the
// cursor and ends the command.
#pragma once

struct BoundParam;
struct Cursor;
struct CursorDef;
struct ExePrepareStmt;
struct FetchStmt;
struct OpenCursorStmt;

// DECLARE: 209 for a name the session uses, 1037 once the session's cursor
// quota (0 or more) is reached, 1272 when the session holds more than
// max_cursor_num cursors; 523 when a prepared statement of that name is no
// usable SELECT. The new cursor is on the session's list (not open) and its
// columns have gone to the client ('A').
void create_cursor(CursorDef *def);
// OPEN: 536 for an unknown name, nothing for an open cursor; 168 when the
// current user lacks a right the cursor's query needs; with arguments 537
// for a count other than the cursor's parameters and 538 for one that does
// not convert to its parameter's type.
void open_cursor(OpenCursorStmt *stmt);
// FETCH: 208 for an unknown name, 542 for a cursor not open. Sends the
// column header and up to the count's rows (count 0: every row left, below
// 0: none); at the end of the rows the cursor is closed and the command
// ended.
void cursor_fetch(FetchStmt *stmt);
// "? name AS CURSOR c [RETURN n]": DECLARE c over the prepared statement,
// open it and send its first n rows as FETCH does.
void dml_prepare_call_as_cursor(ExePrepareStmt *stmt);
// Copies the n request parameters src into c's context as its bound
// parameters: names copied, PL objects deep-copied, other values copied
// byte for byte (inline up to 8 bytes, else into a buffer with a zero byte
// after them); nothing changes when n is 0.
void copy_cursor_params(Cursor *c, const BoundParam *src, int n);
