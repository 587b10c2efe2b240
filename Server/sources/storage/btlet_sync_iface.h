// Shipping of B-tree let, bitmap let, full-text let and iotlet changes,
// page images and store records to the replica copies of a store's global
// store. Replica synchronisation is not built yet: a store whose global
// store lists no replica ships nothing and the calls return at once; with a
// replica they raise error 245 (not supported) until the cluster's
// synchronisation exists.
#pragma once

#include "storage/btlet.h"
#include "storage/heap_sync_iface.h"  // store_has_replica


void sync_btlet_init(Store *s);                                                      // code 19
void sync_btlet_insert(Store *s, int blk, int slot, const char *row, int len);       // code 21
void sync_btlet_split_insert(Store *s, VStack *path, int blk, int slot, const char *row, int len, int n);  // 22
void sync_btlet_delete(Store *s, int blk, int slot);                                 // code 25
void sync_store_ctl(Store *s);                                                       // code 3
void sync_block_data(Store *s, int blk, const char *image, bool wait);               // code 4

// Bitmap let changes (codes 26 to 32).
void sync_bmplet_init(Store *s);                                                     // code 26
void sync_bmplet_insert(Store *s, int blk, int slot, const char *row, int len);      // code 27
void sync_bmplet_split_insert(Store *s, VStack *path, int blk, int slot, const char *row, int len, int n);  // 28
void sync_bmplet_split1(Store *s, int blk, int right, int keep);                     // code 29
void sync_bmplet_split2(Store *s, int blk, const char *front, int flen, const char *dir, int dlen);  // 30
void sync_bmplet_set_bit(Store *s, int blk, int slot, int bit);                      // code 31
void sync_bmplet_clr_bit(Store *s, int blk, int slot, int bit);                      // code 32

// Full-text let changes (codes 33 to 37 and 40; 38 and 39 have no sender
// on this system, a split travels as 37).
void sync_ftlet_init(Store *s);                                                               // code 33
void sync_ftlet_insert_row(Store *s, int16_t page, int16_t slot, const void *row, int len);   // code 34
void sync_ftlet_append_item(Store *s, int16_t page, int16_t slot, int item, int64_t pos, int count);  // 35
void sync_ftlet_insert_item(Store *s, int16_t page, int16_t slot, int item, int64_t pos, int count);  // 36
void sync_ftlet_split_insert(Store *s, VStack *path, int16_t page, int16_t slot, const void *row, int len);  // 37
void sync_ftlet_delete_item(Store *s, int16_t page, int16_t slot, int item);                  // code 40

// R-tree let changes (codes 41 to 44). A deletion has no change code: with
// a replica it is refused (245).
struct Rect;
struct RtLRow;
void sync_rt_init(Store *s, int16_t blk, const RtLRow *entry, uint64_t chg);                          // 41
void sync_rt_insert(Store *s, int16_t blk, int16_t index, const RtLRow *entry, uint64_t chg);         // 42
void sync_rt_set_bound(Store *s, int16_t blk, int16_t index, const Rect *rect, uint64_t chg);         // 43
void sync_rt_split(Store *s, VStack *path, int16_t blk, const RtLRow *entry, uint64_t chg);           // 44
void sync_rt_delete(Store *s);

// Iotlet changes (codes 45 to 51).
void sync_iot_init(Store *s, int blk);
void sync_iot_insert(Store *s, int blk, int slot, const char *row, int len, int flags);
void sync_iot_split_insert(Store *s, VStack *path, int blk, int slot, const char *row, int len, int k, int flags);
void sync_iot_update(Store *s, int blk, int slot, const char *row, int len, int flags);  // code 48
void sync_iot_delete(Store *s, int blk, int slot, int flags);                            // code 49
void sync_iot_import(Store *s, int blk, int slot, const char *row, int len);
void sync_iot_split_import(Store *s, VStack *path, int blk, int slot, const char *row, int len, int k);
