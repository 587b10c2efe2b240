// Stand-in of the remote call that applies a change of the connection
// rules on other nodes. Cluster messaging is not built yet: the call
// raises "not supported" (245) before any node changes.
#pragma once

// Runs alter_conn_policy with these values on the listed nodes.
void rmc_alter_conn_policy(const int *nodes, int node_num, const char *from, const char *to, const char *user,
                           const char *database, int action, int kind, bool all);
