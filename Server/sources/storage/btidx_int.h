// Shared pieces of the index files (B-tree and bitmap): the scoped holds of a
// let list's read-write lock and the key values of a table row.
#pragma once

#include <pthread.h>

#include "storage/btidx.h"

struct IdxParti;
struct ZPVar;

// Let list arrays (descriptors of the shape of Btlet: u32 global store, u16
// length, then the key): capacity for count entries (steps of 128), a copy
// of a descriptor in the index's context, an insertion at position at that
// grows the array by 128 entries when full, and the release of the
// descriptors (and of the array when asked; the list is then empty).
int idx_list_cap(int count);
Btlet *idx_let_copy(Index *x, const Btlet *l);
void idx_list_insert(Index *x, IdxParti &p, int at, Btlet *d);
void idx_list_free(IdxParti &p, bool array);

// Most key columns an index row is built from.
constexpr int IDX_MAX_KEYS = 64;

// One key value of a table row: its bytes (null: NULL) and length.
struct IdxColVal {
  const char *p;
  int len;
};
// The key values of a record, or of a stored heap row image (decompressed
// into buf when compressed; the caller frees buf), in key order. Expression
// keys need the executor's evaluator: 245. At most IDX_MAX_KEYS columns.
void idx_key_vals(Index *x, Record *r, IdxColVal *vals);
void idx_key_vals(Index *x, Row *r, IdxColVal *vals, ZPVar *buf);

class BtListLock {
 public:
  BtListLock(const void *list, bool exclusive) : l_(btlist_lock(list)) {
    if (exclusive) {
      pthread_rwlock_wrlock(l_);
    } else {
      pthread_rwlock_rdlock(l_);
    }
  }
  ~BtListLock() { pthread_rwlock_unlock(l_); }
  BtListLock(const BtListLock &) = delete;
  BtListLock &operator=(const BtListLock &) = delete;

 private:
  pthread_rwlock_t *l_;
};
