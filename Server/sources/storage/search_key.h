// The search key of the index trees and of the heap key checks: a count,
// then per key column its type word (type id in bits 0-14, bit 15
// descending), its marker (0: the cell holds the value; -1 below every
// value; +1 above) and its value cell. One definition for every area: the
// B-tree searches and the unique and foreign-key checks over heap rows take
// the same key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/zpvar.h"

struct KeyCol {
  int32_t type;
  int32_t marker;
  ZPVar val;
};
// A count, then the columns (key_col).
struct Key {
  int32_t n;
  int32_t rsv;
};
inline KeyCol *key_col(Key *k, int i) { return reinterpret_cast<KeyCol *>(reinterpret_cast<char *>(k) + 8) + i; }
inline const KeyCol *key_col(const Key *k, int i) {
  return reinterpret_cast<const KeyCol *>(reinterpret_cast<const char *>(k) + 8) + i;
}
inline size_t key_size(int n) { return 8 + sizeof(KeyCol) * static_cast<size_t>(n); }
