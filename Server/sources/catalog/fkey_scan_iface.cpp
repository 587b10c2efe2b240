// Stand-in of the referenced-key scans; see fkey_scan_iface.h.
#include "catalog/fkey_scan_iface.h"

Scan *make_fkey_scan(Table *, FkeyCons *) { return nullptr; }
