// The record format of rows that a client streams to IMPORT and LOAD: one
// row as bytes turned into the column values of a table.
//
// Text form (separator byte not 0): field, separator, field, separator, ...
// one field per column that is not dropped (a column hidden by a label
// policy takes one too), the last one followed by the separator as well. No
// quoting, no escaping; an empty field, or NULL in any letter case, is NULL.
//
// Binary form (separator 0): a flag header of ceil(m / 4) bytes, m the
// input columns (neither dropped nor hidden by a label policy), two bits per
// input column i at bit 2 * (i % 4) of byte i / 4: the low bit NULL (no
// bytes follow), the high bit a u32 length instead of a u16 one; then per
// input column not NULL the big-endian length and the bytes. A field of
// length 0, or NULL in any letter case, is NULL.
//
// Every other field goes to its column type's import function (mode 1 for
// text, 2 for binary) with the column's type modifier.
#pragma once

struct Record;
struct Table;

// Contract: turns the row of len bytes into record (one cell per column of
// table, every cell emptied first: columns that take no field stay NULL).
// The row must have one writable byte behind its len bytes; bytes are
// changed only while a field converts (a NUL behind it) and put back, so
// the caller can still report the row as received.
//
// Text form: true when the fields match the columns one for one (nothing
// but the last separator at the end of the row). A mismatch by the system
// parameter stream_import_error: 0 raises 1160; 1 writes the trace line
// IMPORT_ERROR "error data: <row>" and returns false; other values return
// false silently.
// Binary form: true when the table has an input column. A length that runs
// past the row, or is above max_allow_lob_len, raises 1160 (in every error
// mode: the row cannot be traced as text).
// Errors of a type's import function pass through.
bool text2record(Table *table, char *row, int len, char separator, Record *record);

// A NUL-terminated row (len is its strlen): meant for the text form; a
// binary row holds NUL bytes and needs its length.
bool text2record(Table *table, char *row, char separator, Record *record);
