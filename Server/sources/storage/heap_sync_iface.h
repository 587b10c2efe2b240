// The replica senders of heap changes as the heap operations call them. The
// replica synchronisation is not built yet: see heap_sync_iface.cpp.
#pragma once

#include <cstdint>

struct Store;
struct Record;

// Each ships one change of the store to the replica copies of its global
// store (the message code in the comment); with ack the transaction waits at
// commit for the copies' answers.
void sync_heap_insert(Store *store, int blk, int slot, const char *row, int len, int flags, bool ack);  // 6
void sync_heap_insert_ov(Store *store, int blk, int slot, const char *piece, int len, bool ack);     // 7
void sync_heap_update(Store *store, int blk, int slot, Record *rec, int flags);                      // 8
void sync_heap_replace(Store *store, int blk, int slot, const char *row, int len, int flags);        // 9
void sync_heap_delete(Store *store, int blk, int slot, int flags);                                   // 10
void sync_heap_import(Store *store, int blk, int slot, const char *row, int len, int flags);         // 16
void sync_heap_import_ov(Store *store, int blk, int slot, const char *piece, int len, int flags);    // 17
void sync_heap_seq_val(Store *store, int blk, int slot, int64_t curr_val, int64_t min_val);              // 18
// Whether the store's global store lists a replica copy.
bool store_has_replica(const Store *store);
