// The lock and transaction calls of the storage layer before the
// transaction layer installs its own: see txn_calls.h.
#include "storage/txn_calls.h"

#include "frame/error.h"

namespace {

int no_lock(uint64_t, LockT, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_unlock(uint64_t, LockT) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_free_locks(TransCtl *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_reg_new_gstos(uint32_t, uint64_t, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint64_t no_trans_id() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_idx_delay(void (*)(void *, bool), void *(*)(MemCtx *, void *), void *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool no_idx_del_stopped() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_count_idx_del() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

StoreLockCalls store_lock_calls = {no_lock, no_unlock, no_lock, no_unlock, no_free_locks};
StoreTxnCalls store_txn_calls = {no_reg_new_gstos, no_trans_id, no_idx_delay, no_idx_del_stopped, no_count_idx_del};
