// A walk over the stored rows of a table for DDL checks that test every
// row (new constraints, a domain's new rules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Constraint;
struct Record;
struct Table;

// Contract: calls fn(rec) for every row of t the transaction sees, in store
// order, with rec holding the values of the columns wanted (borrowed from
// the scan; valid during the call only; the other cells NULL). No column
// wanted, or one that is not a live column of t, reads every live column.
// Heap and index-organised tables; other kinds raise 245. The scan, its
// workspace and the record live in a context of their own, freed however
// the walk ends.
void ddl_each_row(Table *t, const std::vector<int> &wanted, const std::function<void(Record *)> &fn);

// The keys of one foreign key whose referenced row a walk over the stored
// rows has found already (their column bytes), so that the many rows that
// share a key look it up once: an open-addressing table of (hash, offset)
// slots over the keys' bytes. Bounded: once full it takes no more keys;
// keys that hardly repeat leave it unused.
struct DdlFkSeen {
  struct Slot {
    uint32_t hash;
    uint32_t at;  // 1 + the offset of the key's length word in bytes; 0: empty
  };
  std::vector<Slot> slots;
  std::vector<char> bytes;  // per key: a u32 length, then the key
  size_t used = 0;
  // Lookups and hits of the current window: a table that hardly ever hits
  // costs more than it saves and is given up (off).
  uint32_t looks = 0, hits = 0;
  bool off = false;
  std::string key;   // scratch: the key of the row being checked
  std::string last;  // the key found last
  bool has_last = false;
};

// Contract: as check_fkey(c, t, rec, nullptr, 'i') for a stored row (233
// when its referenced row is missing, false for a parent kind without
// probes), except that a key with every column non-NULL whose referenced
// row was found for an earlier row of the walk passes without a lookup;
// equal bytes make the same lookup, so only the repetition is saved. A key
// that refers to its own table, or one not linked yet, is checked every
// time.
bool ddl_check_fkey_seen(DdlFkSeen &seen, Constraint *c, Table *t, Record *rec);
