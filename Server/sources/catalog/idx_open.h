// Opening, reloading, closing and renaming the indexes of an open table:
// each index is built from its SYS_INDEXES row and KEYS text, and the let
// list of each of its partitions is loaded from the partition's store chain
// under the let lock of the chain's head (S) and the table's index lock
// (IX). An index whose partitions cannot be loaded stays on the table,
// invalid.
#pragma once

#include <cstdint>

struct Index;
struct Table;

// Lock keys: the let lock of a store chain and the index lock of a table.
inline uint64_t let_lock_id(uint32_t head) { return 0x5000000000000000ull + head; }
inline uint64_t idx_lock_id(int db, int table_id) {
  return 0x3000000000000000ull | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) |
         static_cast<uint32_t>(table_id);
}

// Opens every index of the table from the rows with TABLE_ID = table_id, in
// catalog order: (invalid count) << 16 | valid count. An index whose
// partitions fail to load is kept invalid and reported (object-validity
// task); the primary-key index marks its key columns.
int open_table_indexes(Table *table, int table_id);
// Opens the one index index_id of an open table (no row: nothing); a failed
// partition leaves it invalid without a report.
void open_table_index(Table *table, int index_id);
// Loads the partition rows of a partitioned index and opens each partition;
// false when any partition failed (the others are still opened).
bool load_index_partis(Index *index);
// Reloads the lets of every partition of every index in the table's list;
// each index becomes valid when all its partitions load, else invalid.
// 1 when every index reloaded, else 0.
int reopen_table_indexes(Table *table);
// The same for one index (list or primary slot; none: nothing); invalid
// whatever the outcome when mark_invalid is set.
void reopen_table_index(Table *table, int index_id, bool mark_invalid);
// Takes the index off the table and frees it (none: nothing): its
// constraint link goes, a primary-key index clears its columns' primary-key
// flags, and its store chains leave this node's cache.
void close_table_index(Table *table, int index_id);
// Gives an open index a new name; the stored copy, null when the index is
// not found or name is null (the index then has no name).
char *rename_table_index(Table *table, int index_id, const char *name);
// The open index of a cached table by ids (the index storage's resolver of
// let-split notices); null when the table is not cached here.
Index *find_cached_index(int db, int table_id, int index_id);
