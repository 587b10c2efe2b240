// The replica senders of LOB changes as the LOB lets call them. The replica
// synchronisation is not built yet: see lob_sync_iface.cpp.
#pragma once

#include <cstdint>

struct LobCtl;
struct Store;

// Raises "not supported" when the store has a replica copy that cannot be
// kept in step yet; the lets call it before they change anything, so that a
// refused change leaves no unit changed without its redo.
void lob_sync_precheck(const Store *store);

// Each ships one change of the store to the replica copies of its global
// store (the message code in the comment).
void sync_lob_alloc_info(Store *store, int free_units, int byte_idx, uint8_t value);            // 52
void sync_loblet_init_meta(Store *store, uint64_t unit);                                        // 53
void sync_loblet_save_lob_ctl(Store *store, const LobCtl *ctl, int flags);                      // 54
void sync_set_lob_idx(Store *store, uint64_t unit, int first, const int64_t *entries, int n);  // 55
// last: the last piece of a write, whose acknowledgement is asked for.
void sync_write_lob_data(Store *store, uint64_t unit, const char *data, int k, int flags, bool last);  // 56
