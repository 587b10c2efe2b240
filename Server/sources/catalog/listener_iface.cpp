// Stand-in: the masters' listener table and the calls that reach it come with
// the cluster's change notification. A single node has nobody to register
// with, so both operations do nothing; their callers need no result.
#include "catalog/listener_iface.h"

void reg_listener(int, int) {}
void unreg_listener(int, int) {}
