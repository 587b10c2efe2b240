// A table without indexes has nothing to reload; no user table carries
// indexes until they are opened from the catalog, so any index here is
// refused rather than left with stale lets.
#include "catalog/idx_reopen_iface.h"

#include "catalog/table.h"
#include "frame/error.h"

int reopen_table_indexes(Table *t) {
  if (t->indexes != nullptr || t->primary != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 1;
}
