// The store locks of the local lock manager as the let operations take
// them; the redo barrier and the change mutexes are the heap's
// (storage/heap_change.h).
#include <unistd.h>

#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"
#include "txn/xlog.h"

// Turns a store number into lock ids by adding it to a base, one for the store and one for its
// allocation, and combines store and chain locks for a delete.
void store_lock(const Store *s, int mode) { sto_lock(STORE_LOCK_ID + s->sto_no, mode, -1); }

void store_unlock(const Store *s, int mode) { sto_unlock(STORE_LOCK_ID + s->sto_no, mode); }

void bt_blk_error(const Store *s, int b) {
  // Comes first, since zp_raise does not return.
  report_store_error(s->sto_no, b);
  zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->sto_no), b);
}

void store_alloc_lock(const Store *s, int mode) { sto_lock(STORE_ALLOC_LOCK_ID + s->sto_no, mode, -1); }

void store_alloc_unlock(const Store *s, int mode) { sto_unlock(STORE_ALLOC_LOCK_ID + s->sto_no, mode); }

// BT_NOT_MAJOR also leaves the locks held; store_ and chain_ record what release() must undo.
int LetDeleteLocks::take() {
  store_lock(s_, LOCK_IX_MODE);
  store_ = true;
  if (store_state(s_) != 1) return BT_NOT_MAJOR;
  if (!(s_->flag2 & STO_F2_LET_FULL) || sto_is_tmp(s_->sto_no) || s_->gsto_no == 0) return BT_OK;
  // Let go so that the chain lock is not waited for under the store lock.
  store_unlock(s_, LOCK_IX_MODE);
  store_ = false;
  sto_lock(GSTO_CHAIN_LOCK | s_->gsto_no, LOCK_IS, -1);
  chain_ = s_->gsto_no;
  store_lock(s_, LOCK_IX_MODE);
  store_ = true;
  // Checked again, as the state may have changed while the store was unlocked.
  return store_state(s_) == 1 ? BT_OK : BT_NOT_MAJOR;
}

// Clears both marks, so a second call does nothing.
void LetDeleteLocks::release() {
  if (store_) store_unlock(s_, LOCK_IX_MODE);
  store_ = false;
  if (chain_) sto_unlock(GSTO_CHAIN_LOCK | chain_, LOCK_IS);
  chain_ = 0;
}
