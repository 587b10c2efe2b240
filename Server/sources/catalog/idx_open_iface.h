// What opening and closing indexes use of parts not built yet:
// - the let splits cached on a table while it is being opened (dropped
//   after each partition load, merged once all indexes are open);
// - the constraint record of a unique or primary-key index;
// - the preload of an index's stores on the nodes that hold them.
// Stand-ins with the smallest honest bodies: nothing to do while there is
// nothing cached or linked, "not supported" (245) when there is, so that
// neither a let split nor a constraint link is silently lost.
#pragma once

#include <cstdint>

struct Index;
struct Table;

// Drops the splits cached on the table for the store chain at head_gsto.
// No split is cached: nothing; any cached split: 245 (the open fails and is
// tried again).
void remove_cached_idxlets(Table *table, unsigned head_gsto);
// Applies and drops every cached split; the caller holds the table-id
// mutex. Nothing cached: nothing; else 245.
void merge_cached_idxlets(Table *table);
// Removes the table's unique or primary-key constraint record that points
// at the index, when there is one. The table has no constraint records:
// nothing; else 245.
void remove_index_cons(Table *table, Index *index);
// Asks node to read the blocks of the n local stores into its buffer pool;
// 245 (the caller ignores a failed preload).
void preload_stores(uint16_t node, const uint32_t *stores, int n);
