// The lock calls of the storage layer before the lock manager installs its
// own: see txn_calls.h.
#include "storage/txn_calls.h"

#include "frame/error.h"

namespace {

int no_lock(uint64_t, LockT, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_unlock(uint64_t, LockT) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_free_locks(TransCtl *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

StoreLockCalls store_lock_calls = {no_lock, no_unlock, no_lock, no_unlock, no_free_locks};
