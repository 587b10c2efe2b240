// The log of an index built online: while the index is in state 2 the
// table-row operations do not change it; each changed row becomes one or two
// rows of a log table that belongs to the index, and the build merges that
// table into the index once its bulk pass is done.
//
// A log row holds, in this order: NODEID (this node's number), INDEX_ID, OP
// (1 a row inserted, 0 a row deleted), ROWPOS (the row's position), the
// index's partition key columns, its sub-partition key columns, then per
// key the table column it reads (an expression key: every column its
// expression reads), each with the row's value.
#pragma once

#include <cstdint>

struct Index;
struct Record;
struct Table;

// Columns of a log row before the logged values.
constexpr int ONLINELOG_FIXED_COLS = 4;

// The table columns whose values a log row of x carries after ROWPOS, in
// order: x's partition key columns, its sub-partition key columns, then per
// key its column (an expression key: the columns it reads). Writes at most
// max numbers into cols; returns how many there are.
int onlinelog_value_cols(const Index *x, int32_t *cols, int max);

// The name of a new log table in buf (64 bytes): "ONLINELOG_S" followed by
// a draw of the shared name generator (0 to 32767), the low 32 bits of the
// clock in seconds and a process-wide counter that starts at 1, in decimal.
void make_onlinelog_name(char *buf);

// A new log record for log table log (opened by the caller) of index x:
// the row's values rec at position pos with operation op (1 inserted, 0
// deleted), in the current memory context. The record has a cell per
// column of log plus two spare ones; values are copied, so the record never
// shares the caller's buffers.
Record *make_onlinelog_rec(Table *log, Index *x, Record *rec, int64_t pos, int8_t op);
// Frees a record made by make_onlinelog_rec with its value buffers.
void free_onlinelog_rec(Record *r);

// Logs one change of a row of t for index x in state 2: op 1 the row rec
// was inserted at pos, op 0 it was deleted (an update logs 0 with the old
// values, then 1 with the new ones). Inserts the record into the index's
// log table.
void log_online_change(Table *t, Index *x, Record *rec, long long pos, int op);
