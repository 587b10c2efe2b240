// Stand-in of the storage zones (see the header).
#include "storage/zone_iface.h"

#include "frame/error.h"

StorageZone *get_sto_zone(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}

StorageZone *get_sto_zone(const char *) {
  zp_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}

int open_sto_zones(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

void migrate_zone_store(const char *, int) { zp_raise(3, ERR_NO_SUPPORT); }
