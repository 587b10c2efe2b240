// Stand-ins of the later parts of a table's definition; see tabdef_iface.h.
#include "catalog/tabdef_iface.h"

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/zpvar.h"

// Answers an existence question by scanning the system table with id as a 4-byte integer key and
// stopping at the first match; an unknown table name raises an error instead of giving false.
bool catalog_has_row(const char *systab, int db, const char *key, int id) {
  Table *t = get_sys_table(0, systab);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, systab);
  ZPVar v{};
  std::memcpy(v.val.bytes, &id, 4);
  v.len = 4;
  v.flags = VAR_NOTNULL;
  CScanHold s(cscan_new(curr_mem(), db, t, key, &v, false));
  // A scan whose begin() gives false counts as no row, and next() is then not called.
  return s->begin() && s->next();
}
