// The cluster call that applies an automatically added partition on the
// other nodes holding its table open. Stand-in until the cluster's remote
// calls exist: on one node there is nobody else to tell.
#pragma once

#include "frame/containers.h"

// Runs on_extend_parti on each listed node with this node as the source
// and the same arguments. This node in the list is skipped (it applied the
// partition itself); any other node cannot be reached yet (1125).
void rmc_extend_parti(XVector<unsigned short> &nodes, int db, int table_id, int p, int old_num, char *name,
                      char *val, XVector<int> &index_ids, XVector<unsigned int> &gstos);
