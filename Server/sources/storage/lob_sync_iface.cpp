// Stand-in of the LOB replica senders: with no replica copy listed for the
// store's global store there is nothing to ship and each sender returns at
// once; a store that has a replica cannot be kept in step yet, so the change
// is refused as not supported (the lets ship before they change the unit).
#include "storage/lob_sync_iface.h"

#include "frame/error.h"
#include "storage/heap_sync_iface.h"

namespace {
void lobsync_ship(const Store *store) {
  if (store_has_replica(store)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
}  // namespace

void lob_sync_precheck(const Store *store) { lobsync_ship(store); }
void sync_lob_alloc_info(Store *store, int, int, uint8_t) { lobsync_ship(store); }
void sync_loblet_init_meta(Store *store, uint64_t) { lobsync_ship(store); }
void sync_loblet_save_lob_ctl(Store *store, const LobCtl *, int) { lobsync_ship(store); }
void sync_set_lob_idx(Store *store, uint64_t, int, const int64_t *, int) { lobsync_ship(store); }
void sync_write_lob_data(Store *store, uint64_t, const char *, int, int, bool) { lobsync_ship(store); }
