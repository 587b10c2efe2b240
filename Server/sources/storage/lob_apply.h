// The application of shipped LOB changes on a replica copy (message codes
// 52 to 56), called by the replica synchronisation inside the proxy of the
// originating transaction.
//
// Common steps: the redo barrier; error 847 (level 7) for a missing store or
// one whose kind is neither 2 nor 3; the lock of the change (the allocation
// lock X for 52, 53 and 55, released at the end; the store lock IX for 54
// and 56, kept by the transaction); a copy that is not a replica takes
// nothing and the lock just taken is released again. Then the block (X),
// the change, and under the store's change mutex the store's next change
// number written into the block and, on a logged store, the redo record the
// major copy writes for the same change. Codes 54 and 56 write their undo
// item (108, 109) into the calling transaction unless flags carry 2.
// Errors: 27 (level 7) for an address, map byte or entry range outside the
// store's units; 329 (level 7) for a block that cannot be read.
#pragma once

#include <cstdint>

struct LobCtl;
struct Store;

// 52: block 0's map byte byte_idx and free count set to the values received;
// redo 36.
void on_sync_lob_alloc_info(Store *store, int free_units, int byte_idx, uint8_t value);
// 53: the unit formatted as an empty index unit; redo 35.
void on_sync_loblet_init_meta(Store *store, int64_t unit);
// 54: the received control record, stamped with the calling transaction as
// saver and the new undo position (all ones without undo), written into its
// first unit; redo 37.
void on_sync_loblet_save_lob_ctl(Store *store, LobCtl *ctl, int flags);
// 55: n index entries written from entry first; redo 38.
void on_sync_reg_lob_idx(Store *store, int64_t unit, int first, const int64_t *entries, int n);
// 56: k bytes written at the address's offset, the unit header stamped with
// the new undo position and the calling transaction as writer; redo 39.
void on_sync_write_lob_data(Store *store, int64_t unit, const void *data, int k, int flags);
