// The lock calls the storage layer makes. The lock manager belongs to the
// transaction layer above; it fills store_lock_calls when it is set up
// (init_lock_mgr, init_glock_mgr, and once when its object is loaded), so
// that storage takes and releases locks without including it. Until then
// every call raises "not supported".
#pragma once

#include <cstddef>
#include <cstdint>

struct MemCtx;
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

// The transaction calls of the storage layer other than locks. The
// transaction layer fills store_txn_calls (install_store_txn_calls: from
// init_trans_mgr, from the lock calls' install, and once when its object is
// loaded); until then every call raises "not supported".
struct StoreTxnCalls {
  // Writes the undo item that registers a new global-store chain (head, of
  // object key) in the calling thread's transaction, with its id and
  // command; raises "not supported" without a transaction. drop: 1 the
  // chain is dropped, 0 emptied, 2 (UNDO_GSTO_CUT, storage/gstore_ops.h) a
  // member appended for a bulk import is cut off again.
  void (*reg_new_gstos)(uint32_t head, uint64_t key, int drop);
  // The id of the calling thread's transaction; 0 without one.
  uint64_t (*curr_trans_id)();
  // Registers a deferred index deletion with the calling thread's current
  // command: under the transaction's mutex, make(tm, arg) builds the item in
  // the transaction's memory tm, and fn(item, ok) is registered to run at
  // the command's success (then at commit). Raises "not supported" without
  // a transaction.
  void (*add_idx_delay)(void (*fn)(void *item, bool ok), void *(*make)(MemCtx *tm, void *arg), void *arg);
  // Whether the calling thread's transaction stopped performing the
  // deletions of non-unique secondary indexes (too many deferred deletions
  // done); false without a transaction.
  bool (*idx_del_stopped)();
  // Counts one performed deferred deletion in the calling thread's
  // transaction (none without one); past the limit idx_delay_del_limit the
  // transaction stops those of non-unique secondary indexes.
  void (*count_idx_del)();
};
extern StoreTxnCalls store_txn_calls;

inline uint64_t sto_curr_trans_id() { return store_txn_calls.curr_trans_id(); }
