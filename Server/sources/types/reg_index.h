// Private helpers of the registries: the stable merge sort of record tables
// and the hash index from a name to the run of records that carry it.
#pragma once

#include <cstdint>

// Stable top-down merge sort with an in-place insertion merge; `name_of`
// gives a record's name, compared by reg_strcmp with `fold`.
void reg_merge_sort(void **tab, int n, const char *(*name_of)(const void *), bool fold);

struct RegNameSlot {
  uint32_t hash;
  int32_t first;  // position in the order array of the first record of the name
  int32_t count;
  const char *name;
};

struct RegNameIndex {
  RegNameSlot *slots;
  uint32_t mask;
  bool fold;
};

// Index `n` names given in an order where equal names are adjacent.
void reg_index_build(RegNameIndex *ix, const char *const *names, int n, bool fold);
// The run of a name: its first position and count, or false.
bool reg_index_find(const RegNameIndex *ix, const char *name, int *first, int *count);
void reg_index_free(RegNameIndex *ix);
