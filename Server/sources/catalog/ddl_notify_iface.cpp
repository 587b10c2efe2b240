// Stand-in: no node registers as a listener yet (see listener_iface), so a
// notice has nobody to reach and the call does nothing.
#include "catalog/ddl_notify_iface.h"

void ddl_notify(int, int, int, int, ZPVar *) {}
