// Stand-ins: see ddl_drop_iface.h.
#include "sql/ddl_drop_iface.h"

#include "frame/error.h"

void drop_trigger(int, const char *, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void enable_trigger(int, const char *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void (*set_all_job_disable_fn)(int) = nullptr;
void set_all_job_disable(int db_id) {
  if (set_all_job_disable_fn != nullptr) set_all_job_disable_fn(db_id);
}
void drop_all_modify_info(int) {}
