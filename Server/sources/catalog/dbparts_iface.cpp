// Stand-in: jobs and the recycle bin of a database, as far as dropping the
// database needs them; see dbparts_iface.h.
#include "catalog/dbparts_iface.h"

#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "frame/memctx.h"

namespace dbparts_impl {

// Deletes the database's rows of a system table; with skip_sys the rows
// whose IS_SYS is true stay.
void delete_db_rows(const char *table, int db, bool skip_sys) {
  Table *t = get_sys_table(0, table);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next())
    if (!skip_sys || !get_field_bool(s.get(), "IS_SYS")) s->remove();
}

}  // namespace dbparts_impl

void drop_all_job(int db) { dbparts_impl::delete_db_rows("SYS_JOBS", db, true); }

void drop_db_recycle_objs(int db) { dbparts_impl::delete_db_rows("SYS_RECYCLEBIN", db, false); }
