// The storing side of IMPORT and LOAD from a stream: a sink that takes one
// received row at a time, the LOAD pieces over it, and the REPLACE step.
#pragma once

#include <cstdint>

struct Record;
struct SessionState;
struct Table;

enum SirKind { SIR_ROWS = 2, SIR_BULK = 1 };

// The rows of one import into one table. SIR_ROWS: row by row with index
// upkeep and undo, each row a command of its own in the session's
// transaction, so that a row that fails is undone alone. SIR_BULK: through
// the bulk inserter into stores appended for the import (cut off again by
// a rollback or a crash), without index entries: the indexes are rebuilt
// at the end in the same transaction, a duplicate key failing the import
// as a whole. replace (SIR_BULK only): the rows go into fresh stores that
// the commit swaps in for the old ones.
struct SirSink;
SirSink *sir_sink_new(Table *t, SirKind kind, bool replace);
// The table the rows go into (a REPLACE or an index rebuild reopens it).
Table *sir_sink_table(const SirSink *s);
// Turns the row (len bytes, a writable byte behind them) into rec and
// stores it: false when the row format lets it be skipped; a user-level
// error when it is rejected (its work undone). rec's cells are emptied
// afterwards either way.
bool sir_sink_row(SirSink *s, Record *rec, char *row, int len, char separator);
// Ends the last command; SIR_BULK: stores what is buffered and rebuilds
// the indexes.
void sir_sink_finish(SirSink *s);
// After an error: gives up what the sink holds (the caller rolls back).
void sir_sink_fail(SirSink *s);
void sir_sink_free(SirSink *s);

// LOAD: pieces of rows through the table loader (parallel word as LOAD's),
// then the index rebuild; replace as for the sink.
struct SirLoad;
SirLoad *sir_load_new(Table *t, char separator, int32_t parallel, bool replace);
Table *sir_load_table(const SirLoad *l);
// Reads a piece of n rows in len bytes from the connection and hands it to
// the loader; rows_before is the number of rows of the earlier pieces. The
// piece's framing and each row's shape (the text form's field count, the
// binary form's lengths) are checked first: a row that fails raises 1160
// and is remembered by its number. An error a loader task stopped on is
// raised here, with its row's number and message when a row gave it.
void sir_load_piece(SirLoad *l, SessionState *dbc, int32_t n, int32_t len, long long rows_before);
// Ends the loader: what was handed on is stored. True when a loader task
// had stopped on an error, which is then the thread's error (its row then
// sir_load_error_row's). With watch_stop, a stop of the session meanwhile
// drops what the tasks still hold and is raised once they have ended; a
// failed checkpoint of the stored rows is raised, not reported.
bool sir_load_end(SirLoad *l, bool watch_stop = false);
// The index rebuild over the stored rows (13001 for a duplicate key) and
// the close of a REPLACE's fresh stores.
void sir_load_rebuild(SirLoad *l);
// After an error: nothing more is handed on.
void sir_load_fail(SirLoad *l);
// The load is given up: the pieces still queued are dropped unconverted.
void sir_load_drop(SirLoad *l);
// After an error of the statement: gives up the replacement stores.
void sir_load_abandon(SirLoad *l);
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
