// The B-tree probe by a list of keys (BtIdxScan::begin with keys, in
// executor/idxscan.h) and its per-node lookup of routed probes.
#pragma once

#include "frame/containers.h"

struct KeyEx;  // storage/btlet.h: a probe key routed to a let (node, store, key)

// Looks up, on this node, the routed probes from index on that share its
// serving node, store by store, appending global row positions, and moves
// index past them (to the first probe of the next node, or the count).
// cap > 0 keeps at most cap positions per probe.
void collect_bt_rowposs(XVector2<KeyEx> &probes, int key_num, int &index, XVector1K<long long> &pos, int cap = 0);
