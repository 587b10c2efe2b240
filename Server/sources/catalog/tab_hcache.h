// The row hash cache of a table: every stored row of a heap table kept in
// memory, hashed by the columns listed in the "CACHE_HASH_KEY" column of
// its SYS_TABLES row, so that equality lookups on those columns can read
// memory instead of storage.
//
// Layout on the Table: hash_key_num and hash_keys (column numbers), the
// bucket array hash_buckets (2^20 HashRow pointers from the table's
// context; null: no cache) and the chain row_cache of shared-pool blocks
// the entries are bump-allocated from. An entry is a HashRow: the next
// entry of its bucket, the row's hash, the row's serialised image. A row's
// hash chains tag_hash from 0 over the bytes of each key column in list
// order, a NULL column counting as zero bytes; its bucket is the hash &
// 0xFFFFF; entries are pushed at the head of their bucket, so a bucket
// lists its rows in reverse scan order.
//
// The cache holds the rows as they were when it was built. The first row
// change of the table afterwards (insert, update, delete, truncate, or the
// rollback of a change) drops it: the buckets are freed and the blocks go
// back to the pool; the next load of the definition builds it again.
#pragma once

#include <cstdint>

struct MemCtx;
struct SRow;
struct Table;

enum : uint32_t {
  HCACHE_BUCKETS = 1u << 20,
  HCACHE_MASK = HCACHE_BUCKETS - 1,
};

// Builds (or rebuilds) the cache of t over its hash-key columns from the
// rows its stores hold now. When the shared pool (or the chain's quota)
// runs out, or a transaction has changes open on t (uncommitted rows, which
// the cache would show to every reader) before or during the build, t is
// left without a cache and nothing is raised. An error of the scan passes
// out with t left without a cache.
void build_tab_hash_cache(Table *t);
// Drops t's cache, if it has one; any number of threads may call it.
// While scans read the cache (pin_tab_hash_cache) the drop only detaches
// it: later readers find none, and the last reader frees it.
void drop_tab_hash_cache(Table *t);
// Readers of the cache: the bucket array with the cache pinned, or null
// (no cache, nothing pinned). A pinned cache, its entries and their rows
// stay valid until the matching unpin, even when it is dropped meanwhile.
void **pin_tab_hash_cache(Table *t);
void unpin_tab_hash_cache(Table *t);
// The hash of a serialised row over t's hash-key columns (a key column the
// row does not hold counts as NULL).
uint32_t tab_hash_row(const Table *t, const SRow *row);

// The "CACHE_HASH_KEY" text of n column names: each double-quoted with
// inner quotes doubled, joined by ','; null for n = 0. In the current
// memory context.
char *cache_hash_key_text(const char *const *names, int n);
// Writes text (null: NULL) into "CACHE_HASH_KEY" of the SYS_TABLES row of
// table table_id in database db; false when there is no such row.
bool write_cache_hash_key(int db, int table_id, const char *text);

// Writes the CACHE_HASH_KEY text of t's hash-key columns under their
// current names (after a column rename); nothing when t has none.
void rewrite_cache_hash_key(Table *t);

// Installs the rollback side: the heap row undo actions are wrapped so
// that taking back a row change drops the cache of the table that owns the
// row's store. Run after the transaction layer installed its actions;
// again after it installs them anew.
void install_hash_cache_undo();
