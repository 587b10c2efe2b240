// Stand-ins of the index paths; see plan_index_iface.h.
#include "sql/plan_index_iface.h"

PathTabScan *path_idx_scan(Query *, RTable *) { return nullptr; }

Path *make_idx_join_path(Query *, Path *, Path *, List *, List *, List *, List *, int) { return nullptr; }
