// Stand-ins: see ddl_drop_iface.h.
#include "sql/ddl_drop_iface.h"

#include "frame/error.h"

// Forwards two DROP DATABASE steps to installable hooks; while a hook is null, its step is skipped
// without an error.
void (*set_all_job_disable_fn)(int) = nullptr;
void set_all_job_disable(int db_id) {
  if (set_all_job_disable_fn != nullptr) set_all_job_disable_fn(db_id);
}
void (*drop_all_modify_info_fn)(int) = nullptr;
void drop_all_modify_info(int db_id) {
  if (drop_all_modify_info_fn != nullptr) drop_all_modify_info_fn(db_id);
}
