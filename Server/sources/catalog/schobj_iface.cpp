// Stand-in of triggers; see
// schobj_iface.h.
#include "catalog/schobj_iface.h"

#include "catalog/tabdef_iface.h"
#include "catalog/table.h"
#include "frame/error.h"


List *load_table_triggers(Table *table) {
  // A table with a SYS_TRIGGERS row fails here, so a null result can only mean it has no triggers.
  if (catalog_has_row("SYS_TRIGGERS", table->db_id, "OBJ_ID", table->obj_id)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;
}
