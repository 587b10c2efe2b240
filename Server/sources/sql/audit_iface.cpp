// Stand-ins: see audit_iface.h.
#include "sql/audit_iface.h"

#include "catalog/tabdef_iface.h"
#include "frame/error.h"

int find_audit_def(int db, int, int obj_id, int) {
  // User and action play no part in the lookup, so a definition meant for another user or action
  // raises too.
  if (catalog_has_row("SYS_AUDIT_DEFS", db, "OBJ_ID", obj_id)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}

void audit_reg(int, int, int, int, const char *, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
