// Shared pieces of the B-tree index files: the scoped holds of a let list's
// read-write lock.
#pragma once

#include <pthread.h>

#include "storage/btidx.h"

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
