// The calling thread's current-row slots: the row a scan found, published
// before a filter or a column expression of that row is evaluated; column
// references and the pseudo columns read them. The executor's scans fill
// them; the catalog's constraint checks and referential actions save and
// restore them around the expressions they evaluate.
#pragma once

#include <cstdint>

struct CurRow {
  const char *body;  // the row body (an SRow), expanded when compressed
  uint64_t pos;      // global store << 32 | block << 16 | slot
  uint64_t ver;      // the writer transaction id of the image
  uint64_t rec_id;   // the record id of an index-organised row, 0 for a heap row
};
// The slots, reached inline: every column read of every expression goes
// through them, row after row.
extern thread_local constinit CurRow zp_cur_row_slots;
inline CurRow &cur_row() { return zp_cur_row_slots; }
