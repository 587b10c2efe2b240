// The replica apply of LOB changes: see lob_apply.h.
#include "storage/lob_apply.h"

#include <cstring>

#include "frame/error.h"
#include "storage/lob_redo.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"

namespace {

// The lock of one apply: released at the end of the scope unless keep()
// hands it to the transaction.
class LobaLock {
 public:
  // If sto_lock raises, the object was never constructed, so the destructor does not run and
  // nothing is unlocked.
  LobaLock(uint64_t id, LockT mode) : id_(id), mode_(mode) {
    sto_lock(id_, mode_, -1);
    held_ = true;
  }
  ~LobaLock() {
    if (held_) sto_unlock(id_, mode_);
  }
  // A copy would unlock the same id a second time.
  LobaLock(const LobaLock &) = delete;
  LobaLock &operator=(const LobaLock &) = delete;
  void keep() { held_ = false; }

 private:
  uint64_t id_;
  LockT mode_;
  bool held_ = false;
};

// Steps 1 and 2 of every apply: the redo barrier, then the store's kind.
void loba_enter(const Store *s) {
  // The barrier comes before any store or block lock is taken.
  heap_redo_barrier();
  lob_check_kind(s);
}

// Each apply asks this only once its lock is held, and an early return then lets LobaLock release
// that lock.
bool loba_replica(const Store *s) { return store_state(s) == 2; }

// With 8192-byte blocks a unit is (8192 - 12) / 4 = 2045 bytes, so unit 2 starts at 12 + 2 * 2045
// = 4102. The result points at the unit's 16-byte header, not at its data.
char *loba_unit(char *blk, int u) { return blk + lob_unit_off(g_blk_size, u); }

}  // namespace

void on_sync_lob_alloc_info(Store *s, int free_units, int byte_idx, uint8_t value) {
  loba_enter(s);
  LobaLock lk(store_alloc_lock_id(s->sto_no), LOCK_X);
  if (!loba_replica(s)) return;
  // Checked before the block is locked, so a bad index changes nothing. A chunk of 128 blocks has
  // 64 map bytes, and indexes 0 to 63 pass.
  if (byte_idx < 0 || byte_idx >= lob_map_len(blks_per_chunk())) zp_raise(7, ERR_INVALID_BLK, 0);
  BlkHold b(lock_store_blk(s, 0, BUF_X));
  char *d = b.data();
  int32_t f = free_units;
  std::memcpy(d + LOB_MAP_FREE, &f, 4);
  d[LOB_MAP_BYTES + byte_idx] = static_cast<char>(value);
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    auto x = lob_xrec<XAllocLob>(XT_ALLOC_LOB, chg, s->sto_no);
    x.free_units = static_cast<uint16_t>(free_units);
    x.byte_idx = static_cast<uint16_t>(byte_idx);
    x.value = value;
    return reg_redo_item(&x, sizeof x);
  });
}

void on_sync_loblet_init_meta(Store *s, int64_t unit) {
  loba_enter(s);
  LobaLock lk(store_alloc_lock_id(s->sto_no), LOCK_X);
  if (!loba_replica(s)) return;
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  // Address 0x0000000500032000 gives block 3, unit 2. Its upper half, global store 5, is not used
  // here, since s already names the store.
  int16_t blk = lob_addr_blk(a), u = static_cast<int16_t>(lob_addr_unit(a));
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  blk_set_kind(d, LOB_KIND_UNIT);
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    auto x = lob_xrec<XInitLobMeta>(XT_INIT_LOB_META, chg, s->sto_no);
    x.blk_no = blk;
    x.unit = u;
    return reg_redo_item(&x, sizeof x);
  });
  // Clears the header as well as the entries, so every entry of the new index unit reads as 0.
  std::memset(loba_unit(d, u), 0, static_cast<size_t>(lob_unit_len(g_blk_size)));
}

void on_sync_loblet_save_lob_ctl(Store *s, LobCtl *ctl, int flags) {
  loba_enter(s);
  LobaLock lk(store_lock_id(s->sto_no), LOCK_IX);
  if (!loba_replica(s)) return;
  // Kept only after the replica check. From here on, even a raised error leaves the lock with the
  // transaction.
  lk.keep();
  uint64_t a = static_cast<uint64_t>(ctl->units[0]);
  lob_check_addr(a, false);
  int16_t blk = lob_addr_blk(a), u = static_cast<int16_t>(lob_addr_unit(a));
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  char *rec = loba_unit(d, u) + LOB_TUP_LEN;
  uint64_t undo = LOB_UNDO_NONE;
  // Must run before rec is overwritten, while it still holds the old control record.
  if (!(flags & LOB_F_NO_UNDO)) undo = undo_reg_lob_ctl(s->sto_no, blk, u, rec);
  // Both stamps go into the caller's ctl and must precede the redo record and the copy into the
  // block, which each take the whole record.
  lob_ctl_set_saver(*ctl, heap_trans_id());
  ctl->undo_pos = undo;
  blk_set_kind(d, LOB_KIND_UNIT);
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    auto x = lob_xrec<XLobCtl>(XT_LOB_CTL, chg, s->sto_no);
    x.blk_no = blk;
    x.unit = u;
    x.ctl = *ctl;
    return reg_redo_item(&x, sizeof x);
  });
  std::memcpy(rec, ctl, LOB_CTL_LEN);
}

void on_sync_reg_lob_idx(Store *s, int64_t unit, int first, const int64_t *entries, int n) {
  loba_enter(s);
  LobaLock lk(store_alloc_lock_id(s->sto_no), LOCK_X);
  if (!loba_replica(s)) return;
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  lob_check_entries(a, first, n);
  int16_t blk = lob_addr_blk(a), u = static_cast<int16_t>(lob_addr_unit(a));
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  blk_set_kind(d, LOB_KIND_UNIT);
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    return xlog_reg_set_lob_idx(chg, s->sto_no, blk, u, first, entries, n);
  });
  // Entries are 8 bytes wide and start behind the header, so entry 3 lies at unit offset 16 + 24 =
  // 40.
  std::memcpy(loba_unit(d, u) + LOB_TUP_LEN + 8 * first, entries, 8 * static_cast<size_t>(n));
}

// Contract: the k bytes must lie inside the unit's data area (27 otherwise,
// nothing changed), as the major copy's write keeps them.
void on_sync_write_lob_data(Store *s, int64_t unit, const void *data, int k, int flags) {
  loba_enter(s);
  LobaLock lk(store_lock_id(s->sto_no), LOCK_IX);
  if (!loba_replica(s)) return;
  lk.keep();
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, true);
  int16_t blk = lob_addr_blk(a), u = static_cast<int16_t>(lob_addr_unit(a));
  int off = lob_addr_off(a);
  // With 8192-byte blocks a unit has 2029 data bytes: at offset 2000, 29 bytes fit and 30 raise. A
  // k of 0 passes and only restamps the header.
  if (k < 0 || off + k > lob_unit_data(g_blk_size)) zp_raise(7, ERR_INVALID_BLK, static_cast<int>(blk));
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  char *hdr = loba_unit(d, u);
  uint64_t undo = LOB_UNDO_NONE;
  // Registered while hdr still carries the previous writer, undo position and data bytes; the
  // lines below replace all three.
  if (!(flags & LOB_F_NO_UNDO)) undo = undo_reg_replace_lob_data(s->sto_no, blk, u, hdr, off, k);
  lob_set_undo_pos(hdr, undo);
  lob_set_writer(hdr, heap_trans_id());
  std::memcpy(hdr + LOB_TUP_LEN + off, data, static_cast<size_t>(k));
  blk_set_kind(d, LOB_KIND_UNIT);
  // This record is built from the unit through hdr, so the stamps and the data must already be in
  // the block.
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    return xlog_reg_set_lob_data(chg, s->sto_no, blk, u, hdr, off, k);
  });
}
