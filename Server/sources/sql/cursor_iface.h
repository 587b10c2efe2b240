// The session cursors as the reply writers see them. The statement layer
// that owns cursors is not part of the build yet: fetching and closing a
// cursor raise "not supported" until it is.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct DBC;
struct MemCtx;
struct Table;
struct Target;

struct Cursor {
  Cursor *next;  // the session's cursor list
  char *name;    // UTF-8
  int32_t kind;
  bool for_update;
  bool opened;
  MemCtx *mem;
  Target *targets;  // the plan's output columns (sql/plan_target.h)
  int32_t col_num;
  void *plan_root;  // the root operator
  int64_t row_count;
  int32_t tab_num;  // the tables the cursor reads, in the cursor's order
  Table **tabs;
  ZPVar *values;    // the current row: col_num cells
};

// Fetches the next row into the targets; false at the end.
bool cursor_next(Cursor *cursor, bool forward);
// Takes the cursor off the session's lists and releases it.
void close_cursor(DBC *dbc, Cursor *cursor);
// The open cursor of the session named name, or null: sessions keep no
// cursor list yet, so there is none.
Cursor *find_cursor(DBC *dbc, const char *name);
