// Stand-in of the replica senders: with no replica copy listed for the
// store's global store there is nothing to ship and each sender returns at
// once; a store that has a replica cannot be kept in step yet, so the change
// is refused as not supported before the row is written (the heap operations
// ship before they change the row).
#include "storage/heap_sync_iface.h"

#include "frame/error.h"
#include "storage/store.h"

bool store_has_replica(const Store *store) {
  for (int k = 0; k < 2; k++)
    if (((store->flag2 >> (2 * k)) & 3) == 2) return true;
  return false;
}

namespace {
void ship(const Store *store) {
  if (store_has_replica(store)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
}  // namespace

void sync_heap_insert(Store *store, int, int, const char *, int, int, bool) { ship(store); }
void sync_heap_insert_ov(Store *store, int, int, const char *, int, bool) { ship(store); }
void sync_heap_update(Store *store, int, int, Record *, int) { ship(store); }
void sync_heap_replace(Store *store, int, int, const char *, int, int) { ship(store); }
void sync_heap_delete(Store *store, int, int, int) { ship(store); }
void sync_heap_import(Store *store, int, int, const char *, int, int) { ship(store); }
void sync_heap_import_ov(Store *store, int, int, const char *, int, int) { ship(store); }
void sync_heap_seq_val(Store *store, int, int, int64_t, int64_t) { ship(store); }
