// The session cursors as the reply writers see them. The statement layer
// that owns cursors is not part of the build yet: fetching, closing and the
// column header of a cursor raise "not supported" until it is.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct DBC;
struct MemCtx;
struct Table;

// One column of a cursor row: its value and the optional operation that
// writes the value in its client form.
struct Target {
  ZPVar value;
  void (*output)(DBC *dbc, ZPVar *value);
};

struct Cursor {
  Cursor *next;  // the session's cursor list
  char *name;    // UTF-8
  int32_t kind;
  bool for_update;
  bool opened;
  MemCtx *mem;
  Target *targets;
  int32_t col_num;
  void *plan_root;  // the root operator
  int64_t row_count;
  int32_t tab_num;  // the tables the cursor reads, in the cursor's order
  Table **tabs;
};

// Fetches the next row into the targets; false at the end.
bool cursor_next(Cursor *cursor, bool forward);
// Takes the cursor off the session's lists and releases it.
void close_cursor(DBC *dbc, Cursor *cursor);
// Sends the 'A' column header of the cursor's columns.
void send_field_descri(DBC *dbc, Target *targets, int count);
// The open cursor of the session named name, or null: sessions keep no
// cursor list yet, so there is none.
Cursor *find_cursor(DBC *dbc, const char *name);
