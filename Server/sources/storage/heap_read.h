// Reading heap rows of a local store: the current image (after image), an
// earlier version (before image) and the version the reading transaction
// sees (visible image); key comparisons and the unique and foreign-key
// checks over row positions found by an index search; the rewrite of every
// row of a store.
//
// Images are returned in a value cell: the bytes in the cell's owned buffer
// (image length + 1 at first, twice the length + 1 when grown), the length
// the image length, marked not NULL and held by pointer. A NULL cell means
// there is no row. A compressed row is returned compressed.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/containers.h"
#include "storage/search_key.h"
#include "types/zpvar.h"

struct Buffer;
struct Eval;
struct Store;

// The current image of the row of a block the caller holds; error 20 at
// level 7 (the block released) when the slot holds no row.
void copy_ai_row(Store *store, Buffer *buf, int16_t slot, ZPVar *out);
// The same with the block locked S here; NULL when the slot holds no row.
void copy_ai_row(Store *store, int16_t blk, int16_t slot, ZPVar *out);
// A version of the row the calling transaction sees: 1 found, 0 none, -1
// the undo log could not be read. The slot must hold a row.
int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZPVar *out);
// The same where a version counts when its writer id lies in [low, high).
int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZPVar *out, uint64_t low, uint64_t high);
// The version visible to the calling transaction, or NULL; 565 when that
// version is no longer in the undo log.
void copy_vi_row(Store *store, int16_t blk, int16_t slot, ZPVar *out);
// Whether every key column equals row column columns[i] (both not NULL);
// where exprs is given and exprs[i] is set, key column i is compared with
// that expression's value over the row instead.
bool check_key(const char *row, Key *key, const int *columns, Eval *const *exprs = nullptr);
// The number of live rows among positions[from, to) that carry the key;
// rows of other active transactions are waited for (99 waits in all, a row
// still held at the 100th counts as a conflict).
int heap_check_ukey(Store *store, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns,
                    Eval *const *exprs = nullptr);
// Waits of the key checks for rows of other active transactions (a
// statistic).
extern std::atomic<uint64_t> heap_key_waits;
// Non-zero as soon as one live row among the positions carries the key.
int heap_check_fkey(Store *store, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns);
// Rewrites every live row of the store with the values of n expressions.
void rebuild_heap(Store *store, Eval **exprs, int *lengths, int n);
