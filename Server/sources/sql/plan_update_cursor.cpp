// The cursor of WHERE CURRENT OF as the UPDATE and DELETE planners read it;
// see plan_update.h.
#include "catalog/table.h"
#include "sql/cursor.h"
#include "sql/plan_update.h"

Scan *cursor_root_op(const Cursor *c) { return static_cast<Scan *>(c->plan_root); }

const char *cursor_name_of(const Cursor *c) { return c->name != nullptr ? c->name : ""; }

// cursor_table_slot: the same open table, or the same database and object
// id (a table record reloaded since the cursor was opened).
int cursor_table_slot(const Cursor *c, const Table *t) {
  if (t == nullptr || c->tabs == nullptr) return -1;
  for (int i = 0; i < c->tab_num; i++) {
    const Table *u = c->tabs[i];
    if (u == t || (u != nullptr && u->db_id == t->db_id && u->obj_id == t->obj_id)) return i;
  }
  return -1;
}
