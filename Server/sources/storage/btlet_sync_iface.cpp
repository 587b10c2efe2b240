// Stand-in of the replica senders (see btlet_sync_iface.h).
#include "storage/btlet_sync_iface.h"

#include "frame/error.h"

namespace {
// Every sender below ends here, so the outcome depends on the store alone: the block, slot, row
// and length arguments are never looked at, whatever their values.
void ship(const Store *s) {
  // This test has to come first, since a store without a replica must get through each change with
  // no error.
  if (!store_has_replica(s)) return;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
}  // namespace

// The senders return nothing, so a caller learns of a refusal only through the raised error.
void sync_btlet_init(Store *s) { ship(s); }
void sync_btlet_insert(Store *s, int, int, const char *, int) { ship(s); }
// The path stack is neither read nor altered, so the caller's stack is the same after the call.
void sync_btlet_split_insert(Store *s, VStack *, int, int, const char *, int, int) { ship(s); }
void sync_btlet_delete(Store *s, int, int) { ship(s); }
void sync_store_ctl(Store *s) { ship(s); }
// The wait flag has no effect here: true and false both return without blocking when there is no
// replica.
void sync_block_data(Store *s, int, const char *, bool) { ship(s); }
void sync_bmplet_init(Store *s) { ship(s); }
void sync_bmplet_insert(Store *s, int, int, const char *, int) { ship(s); }
void sync_bmplet_split_insert(Store *s, VStack *, int, int, const char *, int, int) { ship(s); }
void sync_bmplet_split1(Store *s, int, int, int) { ship(s); }
// Neither byte range is read, so their lengths are not checked against anything.
void sync_bmplet_split2(Store *s, int, const char *, int, const char *, int) { ship(s); }
void sync_bmplet_set_bit(Store *s, int, int, int) { ship(s); }
void sync_bmplet_clr_bit(Store *s, int, int, int) { ship(s); }
void sync_ftlet_init(Store *s) { ship(s); }
void sync_ftlet_insert_row(Store *s, int16_t, int16_t, const void *, int) { ship(s); }
void sync_ftlet_append_item(Store *s, int16_t, int16_t, int, int64_t, int) { ship(s); }
void sync_ftlet_insert_item(Store *s, int16_t, int16_t, int, int64_t, int) { ship(s); }
void sync_ftlet_split_insert(Store *s, VStack *, int16_t, int16_t, const void *, int) { ship(s); }
void sync_ftlet_delete_item(Store *s, int16_t, int16_t, int) { ship(s); }
void sync_iot_init(Store *s, int) { ship(s); }
void sync_iot_insert(Store *s, int, int, const char *, int, int) { ship(s); }
void sync_iot_split_insert(Store *s, VStack *, int, int, const char *, int, int, int) { ship(s); }
void sync_iot_update(Store *s, int, int, const char *, int, int) { ship(s); }
void sync_iot_delete(Store *s, int, int, int) { ship(s); }
void sync_iot_import(Store *s, int, int, const char *, int) { ship(s); }
void sync_iot_split_import(Store *s, VStack *, int, int, const char *, int, int) { ship(s); }
// RtLRow, like Rect below, is only forward-declared in the header; that suffices because the
// pointers are never dereferenced.
void sync_rt_init(Store *s, int16_t, const RtLRow *, uint64_t) { ship(s); }
void sync_rt_insert(Store *s, int16_t, int16_t, const RtLRow *, uint64_t) { ship(s); }
void sync_rt_set_bound(Store *s, int16_t, int16_t, const Rect *, uint64_t) { ship(s); }
void sync_rt_split(Store *s, VStack *, int16_t, const RtLRow *, uint64_t) { ship(s); }
void sync_rt_delete(Store *s) { ship(s); }
