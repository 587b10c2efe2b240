// Stand-in: no node registers as a listener yet (see listener_iface), so a
// notice has nobody to reach and the call sends nothing.
#include "catalog/ddl_notify_iface.h"

void (*ddl_notify_hook)(int db, int obj_id, int action, int arg) = nullptr;

void ddl_notify(int db, int obj_id, int action, int arg, ZPVar *) {
  if (ddl_notify_hook) ddl_notify_hook(db, obj_id, action, arg);
}
