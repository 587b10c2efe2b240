// Stand-in of the storage zones (groups of storage nodes that gstores of a
// zone are placed in). Not built yet: every operation raises "not
// supported" (245); with zone_enable off nothing calls them.
#pragma once

#include <cstdint>

struct ZoneNode {
  uint16_t node;
  uint8_t disabled;  // 1: the node is disabled in the zone
  uint8_t spare;
};

struct StorageZone {
  int32_t zone_no;  // 0 the free zone; up to 127
  const char *name;
  int32_t node_num;
  int32_t cursor;
  ZoneNode *nodes;
};

// The zone of a number or a name; null when there is none.
StorageZone *get_sto_zone(int zone_no);
StorageZone *get_sto_zone(const char *name);
// Loads zone zone_no; 0 when there is none (zones not set up).
int open_sto_zones(int zone_no);
// Queues the balancing task of a zone (BLDIN_MIGRATE_STORAGE's arguments).
void migrate_zone_store(const char *zone, int node);
