// The storing side of IMPORT and LOAD from a stream: a sink that takes one
// received row at a time, the LOAD pieces over it, and the REPLACE step.
#pragma once

#include <cstdint>

struct Record;
struct SessionState;
struct Table;

enum SirKind { SIR_ROWS = 2, SIR_BULK = 1 };

// The rows of one import into one table, each a command of its own in the
// session's transaction: a row that fails is undone alone.
struct SirSink;
SirSink *sir_sink_new(Table *t, SirKind kind);
// Turns the row (len bytes, a writable byte behind them) into rec and
// stores it: false when the row format lets it be skipped; a user-level
// error when it is rejected (its work undone). rec's cells are emptied
// afterwards either way.
bool sir_sink_row(SirSink *s, Record *rec, char *row, int len, char separator);
// Ends the last command.
void sir_sink_finish(SirSink *s);
void sir_sink_free(SirSink *s);

// LOAD over the sink: pieces of rows, the first failing row stops it.
struct SirLoad;
SirLoad *sir_load_new(Table *t, char separator, int32_t parallel);
// Reads a piece of n rows in len bytes from the connection and stores its
// rows; rows_before is the number of rows of the earlier pieces. A row that
// fails raises its error (user level) and is remembered by its number.
// A piece whose row lengths do not fit it raises 1160.
void sir_load_piece(SirLoad *l, SessionState *dbc, int32_t n, int32_t len, long long rows_before);
// Stores what is still pending; the error of a row as sir_load_piece.
void sir_load_finish(SirLoad *l);
// After an error: nothing more is stored.
void sir_load_fail(SirLoad *l);
// The number (from 1) of the row whose error stopped the load; 0 when no
// row is to blame.
long long sir_load_error_row(const SirLoad *l);
long long sir_load_stored(const SirLoad *l);
void sir_load_free(SirLoad *l);

// Reads and drops len bytes of the connection.
void sir_skip_bytes(SessionState *dbc, int32_t len);

// REPLACE: deletes every row of t (named name in the statement) with undo, so that the old rows come
// back when the import does not commit (a failure, a crash).
void sir_delete_all_rows(Table *t, const char *name);
