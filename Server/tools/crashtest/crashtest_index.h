// The workload's B-tree index: one 8-byte integer key per heap row. Kept in
// a file of its own since the let and heap-read headers each define a
// search-key record.
#pragma once

#include <cstdint>

struct Store;

// Formats the index's root page (with redo).
void ct_index_format(Store *idx);
// Adds the entry (key, heap row position).
void ct_index_insert(Store *idx, uint64_t pos, int64_t key);
// Whether the entry (key, heap row position) is there.
bool ct_index_has(Store *idx, uint64_t pos, int64_t key);
// Walks the leaves (faults printed on standard output) and returns the
// number of live entries.
int ct_index_check(Store *idx);
