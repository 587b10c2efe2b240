// The in-memory table of the storage zones (groups of storage nodes that the
// gstores of a zone are placed in), by zone number. Zone 0 is the free zone,
// which holds every storage node not given to another zone; 1 to 15 are
// system zones; user zones take 16 to 126. The catalog fills and changes the
// table from SYS_STO_ZONES (catalog/sto_zone.*); this layer only keeps it.
//
// A published zone record is never changed or freed while the server runs
// (but for its placement cursor, which the placement of copies moves under
// its node-selection mutex): a change publishes a new record in the slot and
// keeps the old one on a retired list, so a reader may use a record it got
// without a lock. A
// statement's transaction saves the slots before its first change and puts
// them back when it rolls back (zone_tab_save / zone_tab_restore).
#pragma once

#include <cstdint>

struct ZoneNode {
  uint16_t node;
  uint8_t disabled;  // 1: the node is disabled in the zone
  uint8_t spare;
};

struct StorageZone {
  int32_t zone_no;  // 0 the free zone; up to 126
  const char *name;
  int32_t node_num;
  int32_t cursor;   // round-robin position of the placement (moved in place)
  ZoneNode *nodes;
  uint8_t is_sys;
  uint8_t is_local;
  uint8_t enable;
};

enum : int {
  ZONE_SLOTS = 127,      // zone numbers 0 to 126
  ZONE_FIRST_USER = 16,  // below: system zones
};

// The zone of a number (none for an unused number, one outside 0 to 126 or
// with the high bit set) or of a name (catalog name comparison); null when
// there is none.
StorageZone *get_sto_zone(int zone_no);
StorageZone *get_sto_zone(const char *name);
// 1 when zone zone_no is in the table, 0 when there is none (zones not set
// up).
int open_sto_zones(int zone_no);
// Queues the balancing task of a zone (BLDIN_MIGRATE_STORAGE's arguments).
void migrate_zone_store(const char *zone, int node);

// A new unpublished record: a copy of name and of count nodes (either may be
// null / 0), in the global memory.
StorageZone *zone_rec_new(int zone_no, const char *name, const ZoneNode *nodes, int count);
// A copy of z to change before it is published.
StorageZone *zone_rec_copy(const StorageZone *z);
// Frees a record that was never published.
void zone_rec_free(StorageZone *z);
// Publishes z in its slot (null z with zone_no empties slot zone_no); the
// record it replaces is retired.
void zone_tab_put(int zone_no, StorageZone *z);
// Empties every slot (records retired): before a load.
void zone_tab_clear();

// The slots as they stand, to put back on a rollback; the snapshot lives in
// the memory the caller gives.
struct ZoneTabSnap {
  StorageZone *slots[ZONE_SLOTS];
};
void zone_tab_save(ZoneTabSnap *snap);
void zone_tab_restore(const ZoneTabSnap *snap);

// Frees every record, published or retired: at shutdown and in tests.
void zone_tab_free_all();
