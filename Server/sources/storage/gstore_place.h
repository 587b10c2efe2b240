// Placement of a gstore's copies and the mirror information of its copies.
#pragma once

#include "storage/gstore.h"

// Places and creates the copies of rec (at most min(copies, nodes, 3)), sets
// store_num, store_sta and store_type and distributes the mirror
// information. With zone_enable on, the copies of a zone the zone table
// holds go to that zone's nodes (the major by the zone's round-robin cursor,
// 1361 when the zone has no node), except the free zone's at
// free_zone_level 2, which go over every storage node as without zones.
bool sys_create_gstore_copys(GStore &rec, int copies, int type);
// Normalises rec's copy states (a copy on a missing or dead node is invalid;
// without a live major the first valid copy becomes major) and tells every
// copy's node its mirror information.
void sys_set_mirror_info(GStore &rec);
// Empties every major and valid copy of rec on a live node (errors of level
// up to 3 ignored); returns store_num.
int sys_zero_gstore_copys(GStore &rec);
// A random live storage node holding no copy of rec (100 picks), or 0.
int sys_alloc_store_nid(const GStore &rec);
// The same within rec's storage zone when its copies are placed there, else
// any storage node (sys_alloc_store_nid).
int sys_alloc_store_zone_nid(const GStore &rec);
