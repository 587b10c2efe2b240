// Stand-ins: see tabdrop_iface.h.
#include "catalog/tabdrop_iface.h"

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "frame/error.h"
#include "frame/memctx.h"

namespace tabdrop_iface_impl {

// Deletes the rows of system table systab in database db whose integer
// column key equals v (and whose column key2 equals v2 when key2 is given);
// each deleted row's integer column id_col (when given) goes to done.
void delete_rows(const char *systab, int db, const char *key, int v, const char *key2, int v2,
                 const char *id_col = nullptr, void (*done)(int db, int id) = nullptr) {
  Table *t = get_sys_table(0, systab);
  ZPVar k = cata_int_key(v);
  ZPVar k2 = cata_int_key(v2);
  CScanHold s(cscan_new(curr_mem(), db, t, key, &k, true));
  if (key2 != nullptr) s->add_key(key2, &k2);
  if (!s->begin()) return;
  while (s->next()) {
    int id = id_col != nullptr ? get_field_i4(s.get(), id_col) : 0;
    s->remove();
    if (done != nullptr) done(db, id);
  }
}

}  // namespace tabdrop_iface_impl

void delete_trig_defines(int db, int table_id) {
  tabdrop_iface_impl::delete_rows("SYS_TRIGGERS", db, "OBJ_ID", table_id, nullptr, 0, "TRIG_ID", delete_obj_info);
}
