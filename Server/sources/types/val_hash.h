// The value hash table: a set of distinct values (by length and bytes) held
// as owned copies in value cells, in chained buckets from the current memory
// context. It does not lock.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct HashItem {
  HashItem *next;
  int32_t hash;
  ZPVar val;  // owned copy of the value
};

// A set of distinct values (bytes and length).
struct HashTable {
  int64_t n;  // bucket count
  HashItem **buckets;
};

// n buckets (at least one); record and buckets from the current context.
HashTable *create_hash_table(int64_t n);
// Adds a copy of value unless an equal one (same length and bytes) is
// present; returns 1 when added, 0 when present. An object value is copied
// with the cells' object copy (types/var_obj.h).
int add_hash_item(HashTable *table, const ZPVar *value);
// Frees the items' cloned objects and owned buffers, the buckets and the
// record; the item records stay with the context they came from.
void delete_hash_table(HashTable *table);
