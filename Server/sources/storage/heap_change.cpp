// The steps of the store change protocol shared by the heap operations.
#include "storage/heap_change.h"

#include <atomic>
#include <unistd.h>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"
#include "txn/xlog.h"

// Gives heap reads, changes, replay and rollback their shared ways to lock a store's blocks,
// number its changes and test or size its rows. A block number within a store is first mapped to a
// tablespace block, then locked in the buffer pool and given the store's encryptor id. A change
// then raises the store's counter and copies the value into the block. Replay later compares that
// number with the record's to decide whether the change is still to be applied.
int heap_row_len(const char *row) { return row_len(reinterpret_cast<const Row *>(row)); }

int heap_row_space(const char *row) {
  int len = heap_row_len(row);
  if (row_flags(row) & ROW_COMPRESSED) return len;
  int n = srow_col_num(reinterpret_cast<const SRow *>(row + ROW_HDR_LEN));
  // With 20 columns the bitmap takes 3 bytes, so the least space is 35: a 30-byte row counts as
  // 35, a 50-byte row as 50.
  int least = (n + 7) / 8 + 32;
  return len > least ? len : least;
}

void heap_redo_barrier() {
  Thd *thd = curr_thd();
  while (xlog_barriar) {
    // The caller gets no sign of this early return, and the barrier may still be up.
    if (__atomic_load_n(&thd->abort_code, __ATOMIC_RELAXED) != 0) return;
    heap_txn_calls.barrier_wait(10);
  }
}

int heap_lock_store(Store *store) {
  sto_lock(store_lock_id(store->sto_no), LOCK_IX, -1);
  // The state is read once the lock is held; on HEAP_NOT_MAJOR the lock is kept too.
  return store_state(store) == 1 ? HEAP_OK : HEAP_NOT_MAJOR;
}

int32_t store_blk_sn(const Store *store, int blk) {
  // With 128 blocks per chunk, block 5 of a store starting at chunk 3 is 3 * 128 + 5 = 389.
  return static_cast<int32_t>(store->chunk_no) * blks_per_chunk() + blk;
}

// Sets the block's encryptor byte to its store's. Readers under a shared
// lock come here too, so the byte is read first and written only when it
// differs: concurrent readers then never write the block, nor dirty its
// header's cache line, once it holds the right value.
static void heap_stamp_encryptor(Buffer *b, const Store *store) {
  std::atomic_ref<char> byte(b->data[BLK_OFF_ENCRYPTOR]);
  const char want = static_cast<char>(store->encry_id);
  if (byte.load(std::memory_order_relaxed) != want) byte.store(want, std::memory_order_relaxed);
}

Buffer *lock_store_blk(Store *store, int blk, int mode, bool new_blk) {
  int flags = new_blk ? (BUF_NEW_BLK | BUF_SKIP_CHECK) : 0;
  Buffer *b = lock_space_buff(store->space_id, store_blk_sn(store, blk), new_blk ? BUF_X : mode, flags);
  if (!b) {
    report_store_error(store->sto_no, blk);
    zp_raise(7, ERR_BLK_ERROR, static_cast<int>(my_node_id), static_cast<int>(store->sto_no), blk);
  }
  heap_stamp_encryptor(b, store);
  return b;
}

Buffer *lock_cached_store_blk(Store *store, int blk, int mode) {
  Buffer *b = lock_cached_space_buff(store->space_id, store_blk_sn(store, blk), mode);
  if (b) heap_stamp_encryptor(b, store);
  return b;
}

uint64_t store_next_chg(Store *store, char *blk) {
  // fetch_add returns the old value, hence the + 1: from 41, both store and block end at 42.
  const uint64_t n = std::atomic_ref<uint64_t>(store->lsn).fetch_add(1, std::memory_order_relaxed) + 1;
  sto_mark_dirty(store);
  blk_set_chg_no(blk, n);
  return n;
}

bool heap_single_node() { return clu_node_num <= 1; }

void format_heap_blk(char *blk, int encryptor) {
  // Saved before the memset, which would wipe the backup mark.
  uint8_t mark = static_cast<uint8_t>(blk[BLK_OFF_TYPE]) & BLK_BACKUP_MARK;
  std::memset(blk, 0, static_cast<size_t>(g_blk_size));
  blk[BLK_OFF_TYPE] = static_cast<char>(mark | 1);
  blk[BLK_OFF_ENCRYPTOR] = static_cast<char>(encryptor);
  blk_set_u16(blk, BLK_OFF_NEXT_BLK, 0xFFFE);
  blk_set_u16(blk, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE));
}

bool blk_slot_has_row(const char *blk, int slot) {
  // Tested first, so that no slot entry outside the block's slot count is read.
  if (slot < 0 || slot >= blk_tup_num(blk)) return false;
  return (blk_slot(blk, slot) & SLOT_NOT_LIVE) == 0;
}

AllocLockHold::AllocLockHold(Store *store) : sto_(store->sto_no), held_(false) {
  sto_lock(store_alloc_lock_id(sto_), LOCK_X, -1);
  held_ = true;
}

void AllocLockHold::release() {
  // held_ keeps the destructor from unlocking again after an explicit release.
  if (held_) sto_unlock(store_alloc_lock_id(sto_), LOCK_X);
  held_ = false;
}
