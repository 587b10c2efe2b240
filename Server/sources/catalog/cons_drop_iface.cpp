// Stand-in: see cons_drop_iface.h.
#include "catalog/cons_drop_iface.h"

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"

void remove_constraints(int db, int table_id) {
  Table *t = get_sys_table(0, "SYS_CONSTRAINTS");
  ZPVar k = cata_int_key(table_id);
  // Two passes, because a row can name the table as owner or as target; a self-referencing key
  // carries the id in both columns.
  static const char *const keys[] = {"TABLE_ID", "REF_TABLE_ID"};
  for (const char *key : keys) {
    // True as in the other scan that changes rows; the read-only cons_cursor passes false.
    CScanHold s(cscan_new(curr_mem(), db, t, key, &k, true));
    if (!s->begin()) continue;
    while (s->next()) s->remove();
  }
}

// An index without a table, or whose table has a null list, gives false.
bool have_fk_depend(Index *index) {
  if (index->table != nullptr && index->table->constraints != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return false;
}

void remove_index_cons(Index *index) {
  if (index->table != nullptr && index->table->constraints != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
