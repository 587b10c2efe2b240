// The lock calls the storage layer makes. The lock manager belongs to the
// transaction layer above; it fills store_lock_calls when it is set up
// (init_lock_mgr, init_glock_mgr, and once when its object is loaded), so
// that storage takes and releases locks without including it. Until then
// every call raises "not supported".
#pragma once

#include <cstdint>

struct TransCtl;

// Lock modes.
typedef int32_t LockT;
enum : LockT { LOCK_NONE = 0, LOCK_S = 1, LOCK_X = 2, LOCK_IS = 3, LOCK_IX = 4, LOCK_SIX = 5 };

// Results of lock and glock.
enum {
  LOCK_NOT_GRANTED = 0,
  LOCK_GRANTED = 1,
  LOCK_COVERED = 3,
  LOCK_GRANTED_WAIT = 5,
  LOCK_CONVERTED_WAIT = 7,
};

// The local lock (lock, unlock) and the cluster-wide lock (glock, gunlock)
// for the current transaction, and the release of every lock a transaction
// holds (free_trans_locks); same contracts as the lock manager's.
struct StoreLockCalls {
  int (*lock)(uint64_t id, LockT mode, int timeout_ms);
  void (*unlock)(uint64_t id, LockT mode);
  int (*glock)(uint64_t id, LockT mode, int timeout_ms);
  void (*gunlock)(uint64_t id, LockT mode);
  void (*free_trans_locks)(TransCtl *ctl);
};
extern StoreLockCalls store_lock_calls;

inline int sto_lock(uint64_t id, LockT mode, int timeout_ms) { return store_lock_calls.lock(id, mode, timeout_ms); }
inline void sto_unlock(uint64_t id, LockT mode) { store_lock_calls.unlock(id, mode); }
inline int sto_glock(uint64_t id, LockT mode, int timeout_ms) { return store_lock_calls.glock(id, mode, timeout_ms); }
inline void sto_gunlock(uint64_t id, LockT mode) { store_lock_calls.gunlock(id, mode); }
inline void sto_free_trans_locks(TransCtl *ctl) { store_lock_calls.free_trans_locks(ctl); }
