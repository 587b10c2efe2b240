// Stand-in: the B-tree lets are not part of the server yet, so no index tree
// can be opened. Callers take the failure path (a system index is left out
// of its table, which is then read by sequential scans).
#include "catalog/btidx_iface.h"

bool open_btidx_parti(IndexDef *, int, uint32_t) { return false; }
