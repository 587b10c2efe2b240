// Changes of stored index-organised rows (delete mark, image replacement,
// column update) and their row locks.
#include "storage/iot_row.h"

#include <algorithm>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet_sync_iface.h"
#include "storage/heap_change.h"
#include "storage/iot_redo.h"
#include "storage/iotlet.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow_int.h"
#include "storage/tablespace.h"
#include "types/zpvar.h"

namespace {

// Whether slot i of a leaf holds the stored row with record id want.
bool iotrow_holds(const char *d, int i, uint64_t want) {
  if (i < 0 || i >= blk_tup_num(d) || (blk_slot(d, i) & SLOT_NOT_LIVE)) return false;
  const char *r = blk_tup(d, i);
  return !brow_sentinel(r) && brow_rec_id(r) == want;
}

// The store allocation lock in IX for one row change, released when the
// change ends; the store lock (IX) stays with the transaction.
class IotRowLocks {
 public:
  explicit IotRowLocks(Store *s) : s_(s) {
    store_lock(s, LOCK_IX_MODE);
    store_alloc_lock(s, LOCK_IX_MODE);
    held_ = true;
  }
  ~IotRowLocks() {
    if (held_) store_alloc_unlock(s_, LOCK_IX_MODE);
  }
  IotRowLocks(const IotRowLocks &) = delete;
  IotRowLocks &operator=(const IotRowLocks &) = delete;
  bool major() const { return store_state(s_) == 1; }

 private:
  Store *s_;
  bool held_ = false;
};

// Puts image row into the slot of the held page, stored on store_len bytes
// (the image followed by zero bytes): 0, 47 (nothing changed) or 802. The
// page is released in every case.
int iotrow_put_image(Store *s, int blk, Buffer *b, int slot, const char *row, int store_len) {
  BlkHold hold(b);
  char *d = b->data;
  if (slot < 0 || slot >= blk_tup_num(d) || (blk_slot(d, slot) & SLOT_NOT_LIVE)) return BT_NO_ENTRY;
  if (slot_length(blk_slot(d, slot)) + blk_free_size(d) < store_len) return BT_FULL;
  int len = brow_len(row);
  char *img = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(store_len)));
  std::memcpy(img, row, static_cast<size_t>(std::min(len, store_len)));
  try {
    uint64_t chg = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(d, chg);
      b->redo_pos = xlog_reg_iot_update(chg, s->sto_no, blk, slot, img, store_len);
    }
    blk_replace_nth_tup(d, slot, img, static_cast<int16_t>(store_len));
  } catch (...) {
    mc_free(img);
    throw;
  }
  mc_free(img);
  return BT_OK;
}

}  // namespace

// Contract: a hint that names the row returns b at once; otherwise the
// leaves from the hint rightwards are searched slot by slot, one page held
// at a time (rows only move right). A hint block that is not a leaf, or the
// end of the chain, gives null with the page released.
Buffer *iot_repos(Store *s, Buffer *b, short *blk, short *slot, uint64_t rec_id) {
  uint64_t want = rec_id & BROW_NO_REC_ID;
  if (blk_kind(b->data) == IOT_LEAF && iotrow_holds(b->data, *slot, want)) return b;
  int cur = *blk;
  for (int hops = 0; hops < blks_per_chunk(); hops++) {
    const char *d = b->data;
    if (blk_kind(d) != IOT_LEAF) break;
    for (int i = 0; i < blk_tup_num(d); i++)
      if (iotrow_holds(d, i, want)) {
        *blk = static_cast<short>(cur);
        *slot = static_cast<short>(i);
        return b;
      }
    int next = blk_next_blk(d);
    if (next <= 0 || next == cur) break;
    unlock_buff(b, 1, false);
    b = nullptr;
    b = bt_lock(s, next, BUF_X);
    cur = next;
  }
  unlock_buff(b, 1, false);
  return nullptr;
}

namespace {

// Contract (the head of a change of a row by position): redo barrier; 847
// (level 7) for a missing store; store lock and allocation lock IX, held
// until change returns; 1132 when not the major copy; 802 when the row is
// not found again. Else blk and slot are moved to where the row is now and
// change(page, hold) runs with its page held X; its result is returned.
template <class Change>
int iotrow_change_at(Store *s, short &blk, short &slot, uint64_t rec_id, Change change) {
  heap_redo_barrier();
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  IotRowLocks locks(s);
  if (!locks.major()) return BT_NOT_MAJOR;
  Buffer *b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
  if (!b) return BT_NO_ENTRY;
  BlkHold hold(b);
  return change(b, hold);
}

}  // namespace

// Contract: redo barrier; 847 (level 7) for a missing store; store lock and
// allocation lock IX, 1132 when not the major copy; 802 when the row is not
// found. A live row is shipped (49), undone (item 112 unless flag 2, else
// undo position all ones), numbered and logged (51), then takes the undo
// position, the caller's writer and lock ids and the deleted flag; its slot
// stays, and the delete is counted for the transaction as a heap delete
// is. An already deleted row is left alone (0, nothing shipped or counted).
int delete_iot_row(Store *s, short blk, short slot, uint64_t rec_id, int flags) {
  return iotrow_change_at(s, blk, slot, rec_id, [&](Buffer *b, BlkHold &hold) -> int {
    char *row = blk_tup(b->data, slot);
    if (brow_deleted(row)) return BT_OK;
    uint64_t tid = curr_trans_id();
    sync_iot_delete(s, blk, slot, flags);
    uint64_t undo = BROW_UNDO_NONE;
    if (!(flags & IOT_NO_UNDO))
      undo = undo_reg_iot_delete(s->sto_no, blk, slot, brow_rec_id(row), brow_writer(row), brow_undo_pos(row));
    uint64_t chg = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(b->data, chg);
      b->redo_pos = xlog_reg_iot_mkdel(chg, s->sto_no, blk, slot, tid);
    }
    brow_set_undo_pos(row, undo);
    brow_stamp(row, tid);
    brow_set_deleted(row, true);
    hold.release();
    heap_count_change(s, 0, 1);
    return BT_OK;
  });
}

// Contract: without a buffer the caller's page is locked here (after the
// redo barrier); a caller that passes its held page waited before locking
// it. The image is stored on max(its length, 42) bytes; 802 when the slot
// holds no row, 47 (page unchanged) when the slot's bytes plus the page's
// free bytes cannot take it; else numbered, logged (54) and replaced.
int replace_iot_row(Store *s, short blk, Buffer *b, short slot, const char *row) {
  if (!b) {
    heap_redo_barrier();
    b = bt_lock(s, blk, BUF_X);
  }
  int len = std::max(brow_len(row), static_cast<int>(IOT_MIN_IMAGE));
  return iotrow_put_image(s, blk, b, slot, row, len);
}

void undo_reg_iot_update(uint32_t sto_no, short blk, short slot, const char *old_row, char *new_row) {
  int len = brow_len(old_row);
  int total = len + static_cast<int>(offsetof(UndoIotUpdate, row)) + 6;
  auto *u = static_cast<UndoIotUpdate *>(mc_alloc0(curr_mem(), static_cast<size_t>(total)));
  u->h.h.type = UNDO_IOT_UPDATE;
  u->store_no = sto_no;
  u->blk_no = static_cast<uint16_t>(blk);
  u->slot = static_cast<uint16_t>(slot);
  u->rec_id = brow_rec_id(old_row);
  u->len = static_cast<uint16_t>(len);
  std::memcpy(u->row, old_row, static_cast<size_t>(len));
  uint64_t pos;
  try {
    pos = heap_write_undo(&u->h, static_cast<uint16_t>(total));
  } catch (...) {
    mc_free(u);
    throw;
  }
  mc_free(u);
  brow_set_undo_pos(new_row, pos);
}

// Contract: redo barrier, 847, store locks IX, 1132 and 802 as for a
// delete. The new image is the old row with the record's changed (or
// non-NULL) cells, stamped for the caller under the old record id; an
// image above the row limit raises 268 and one that cannot fit the page
// returns 47, both before anything is shipped or undone. Then it is shipped
// (48), undone (item 111 with the old image unless flag 2) and put in place
// (redo 54).
int update_iot_row(Store *s, short blk, short slot, uint64_t rec_id, Record *rec, int flags) {
  return iotrow_change_at(s, blk, slot, rec_id, [&](Buffer *b, BlkHold &hold) -> int {
    char *d = b->data;
    const char *old = blk_tup(d, slot);
    int old_len = brow_len(old);
    // The old image is copied: the record's cells may point into it.
    char *old_copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(old_len)));
    std::memcpy(old_copy, old, static_cast<size_t>(old_len));
    char *img = nullptr;
    // The cells the builder fills from the old row (NULL and not set by the
    // statement) are made NULL again afterwards: rec is left as it came.
    int n = rec->col_num;
    auto *filled = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n) + 1));
    for (int i = 0; i < n; i++) filled[i] = srow_cell_is_null(&rec->cols[i]) && !(rec->cols[i].flags2 & 0x02);
    auto unfill = [&] {
      for (int i = 0; i < n; i++)
        if (filled[i]) var_set_null(&rec->cols[i]);
      mc_free(filled);
      mc_free(old_copy);
    };
    try {
      img = reinterpret_cast<char *>(make_iot_row(curr_mem(), reinterpret_cast<BRow *>(old_copy), rec));
      int len = brow_len(img);
      if (len > iotlet_max_row_len()) zp_raise(ZP_ERROR, CLU_REC_OVERSIZE);
      int store_len = std::max(len, static_cast<int>(IOT_MIN_IMAGE));
      if (slot_length(blk_slot(d, slot)) + blk_free_size(d) < store_len) {
        mc_free(img);
        unfill();
        return BT_FULL;
      }
      std::memcpy(img, old_copy, 6);
      brow_stamp(img, curr_trans_id());
      brow_set_undo_pos(img, BROW_UNDO_NONE);
      sync_iot_update(s, blk, slot, img, len, flags);
      if (!(flags & IOT_NO_UNDO)) undo_reg_iot_update(s->sto_no, blk, slot, old_copy, img);
      int rc = iotrow_put_image(s, blk, hold.take(), slot, img, store_len);
      mc_free(img);
      unfill();
      return rc;
    } catch (...) {
      if (img) mc_free(img);
      unfill();
      throw;
    }
  });
}

bool iot_lock_holder_active(uint32_t lock_id) { return heap_txn_calls.active_no(lock_id & 0xFFFFFF); }

// Contract: a record id of all ones or a row not found does nothing; the
// caller's own lock is left as it is. While an active transaction holds
// the row, the page is released, that transaction's end awaited (874 when
// the wait fails) and the row found again: the same holder after the wait
// ends the waiting, another active one is waited for in turn. Above read
// committed a row whose writer the caller cannot see raises 372; then the
// caller's 24-bit id is written into bytes 20-22 (nothing shipped, undone
// or logged).
void lock_iot_row(Store *s, short blk, short slot, uint64_t rec_id) {
  if ((rec_id & BROW_NO_REC_ID) == BROW_NO_REC_ID) return;
  uint32_t mine = static_cast<uint32_t>(curr_trans_id() & 0xFFFFFF);
  Buffer *b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
  if (!b) return;
  BlkHold hold(b);
  uint32_t waited_for = 0;
  bool waited = false;
  for (;;) {
    uint32_t h = brow_lock_id(blk_tup(hold.data(), slot));
    if (h == mine) return;
    if (h == 0 || (waited && h == waited_for) || !iot_lock_holder_active(h)) break;
    hold.release();
    if (heap_txn_calls.wait_trans_end(h) == 0) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    waited = true;
    waited_for = h;
    b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
    if (!b) return;
    hold.reset(b);
  }
  char *row = blk_tup(hold.data(), slot);
  if (heap_txn_calls.iso_level() > 1 && !heap_txn_calls.is_visible(brow_writer(row))) {
    hold.release();
    zp_raise(ZP_ERROR, ERR_SERIALIZE);
  }
  brow_set_lock_id(row, mine);
}

void unlock_iot_row(Store *s, short blk, short slot, uint64_t rec_id) {
  if ((rec_id & BROW_NO_REC_ID) == BROW_NO_REC_ID) return;
  Buffer *b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
  if (!b) return;
  BlkHold hold(b);
  char *row = blk_tup(b->data, slot);
  if (brow_lock_id(row) == (curr_trans_id() & 0xFFFFFF)) brow_set_lock_id(row, 0);
}
