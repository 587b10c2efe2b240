// Stand-in of row-level policies; see
// schobj_iface.h.
#include "catalog/schobj_iface.h"

#include "catalog/tabdef_iface.h"
#include "catalog/table.h"
#include "frame/error.h"


List *load_obj_vpd_policies(int db, int id) {
  if (catalog_has_row("SYS_VPD_POLICIES", db, "OBJECT_ID", id)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;
}
