// The storage zones of the catalog: the SYS_STO_ZONES rows and the zone
// table of storage/zone_iface.h kept in step with them. Zone 0, the free
// zone, holds every storage node not given to a user zone (16 to 126).
//
// Every change writes its rows in the caller's transaction and publishes the
// changed zones at once; the first change of a transaction saves the zone
// table, which a rollback puts back. Zone statements run one at a time (the
// caller holds the system database's database lock to its commit).
#pragma once

#include "storage/zone_iface.h"

// The free zone's name and number.
extern const char *const kFreeZoneName;
constexpr int kFreeZoneNo = 0;

// Loads every SYS_STO_ZONES row into the zone table (emptied first). With
// zone_enable on, a missing free zone is created holding every storage node
// of no user zone, and the zone count is recounted. Runs in the caller's
// writing transaction.
void init_sto_zone();
// Recounts sto_zones_num: the zones with a non-zero number, plus one when
// zone_level is not 1.
void init_sto_zones_num();

// Fills z's node list from text: node numbers separated by commas, the
// non-digits before and after each number ignored, empty items skipped. A
// number with other characters inside, or larger than 65535, is kept as
// 65535 for the range check. No number at all for a user zone is 1349.
void format_sto_str_to_list(StorageZone *z, const char *text);
// Whether some user zone holds node; whether zone z holds it.
bool check_zone_node(int node);
bool check_zone_node(const StorageZone *z, int node);

// Checks the nodes of new zone z (an unpublished record) against the free
// zone and the zone level, inserts its SYS_STO_ZONES row with comment, takes
// its nodes out of the free zone and publishes z (the table owns it then).
void do_sto_create_zone(StorageZone *z, const char *comment);
// Moves z's nodes into the free zone (back, dir 1) or out of it (dir 0),
// rewriting the free zone's SRV_NUM and STO_NODES.
void update_free_zone(const StorageZone *z, int dir);
// Deletes the rows of zone zone_no; when the zone is in the table, gives its
// nodes back to the free zone and empties its slot. The caller has checked
// that nothing uses it.
void sto_zone_remove(int zone_no);
// Whether a SYS_STO_ZONES row has that ZONE_NAME (catalog name rule); fills
// its ZONE_ID and IS_SYS (either may be null).
bool find_sto_zone_row(const char *name, int *zone_no, bool *is_sys);
// Whether a table, database, schema or user of any database is assigned to
// zone zone_no (its STO_ZONE column).
bool sto_zone_in_use(int zone_no);

// The ALTER ZONE changes of one zone named by its name; an unknown zone is
// 1352.
void sto_zone_rename(const char *name, const char *new_name);
void sto_zone_add_node(const char *name, int node);
void sto_zone_drop_node(const char *name, int node, bool option);
void sto_zone_alter_comment(const char *name, const char *comment);
void sto_zone_disable_node(const char *name, int node, bool enable);

// The checks of a node joining a user zone, in this order: 1347 outside 1
// to max_node_num; 1351 without the storage role; 1353 when a user zone
// holds it; 1351 when the free zone does not.
void sto_zone_check_new_node(int node);
