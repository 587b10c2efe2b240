// Replica copies of iotlets: the appliers of the changes their major copy
// ships (MsgSync codes 45 to 51). The replica holds the same pages as the
// major copy and applies each change at the shipped block and slot.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet_sync_iface.h"
#include "storage/heap_change.h"
#include "storage/iot_redo.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/tablespace.h"

namespace {

// The store lock X of one applied change, taken by store number; released
// when the change ends.
class IotApplyLock {
 public:
  explicit IotApplyLock(uint32_t sto_no) : id_(STORE_LOCK_ID + sto_no) { sto_lock(id_, LOCK_X, -1); }
  ~IotApplyLock() { sto_unlock(id_, LOCK_X); }
  IotApplyLock(const IotApplyLock &) = delete;
  IotApplyLock &operator=(const IotApplyLock &) = delete;

 private:
  uint64_t id_;
};

// The store of a shipped change: 847 (level 7) when missing.
Store *iota_store(uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s || s->space_id == 0) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return s;
}

// A copy of a shipped row in the current memory context.
char *iota_copy(const char *row, int len) {
  char *r = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(r, row, static_cast<size_t>(len));
  return r;
}

bool iota_has_row(const char *d, int slot) {
  return slot >= 0 && slot < blk_tup_num(d) && !(blk_slot(d, slot) & SLOT_NOT_LIVE);
}

// Runs apply(store) for a shipped change on a replica copy: redo barrier,
// store lock X for the change, nothing on a store of another state.
template <class F>
void iota_run(uint32_t sto_no, F apply) {
  heap_redo_barrier();
  Store *s = iota_store(sto_no);
  IotApplyLock lock(sto_no);
  if (store_state(s) == 2) apply(s);
}

}  // namespace

// Contract: the store lock is taken before the store is looked up; the
// block becomes an empty leaf with the sentinel under a new change number
// (redo 46 carrying it), the store's root and its highest block in use.
void on_sync_iot_init(uint32_t sto_no, uint64_t, short blk) {
  heap_redo_barrier();
  IotApplyLock lock(sto_no);
  Store *s = iota_store(sto_no);
  if (store_state(s) != 2) return;
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  BlkHold hold(b);
  char *d = b->data;
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  d[BLK_OFF_TYPE] = static_cast<char>(IOT_LEAF);
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(d, BLK_OFF_NEXT_BLK, -1);
  char sent[IOT_SENTINEL_LEN] = {};
  sent[24] = 0x43;
  uint64_t chg = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(d, chg);
    XIotInit x{};
    x.r.h.type = XT_IOT_INIT;
    x.r.h.chg_no = chg;
    x.r.sto_no = s->sto_no;
    x.r.blk = blk;
    x.row_len = IOT_SENTINEL_LEN;
    std::memcpy(x.row, sent, IOT_SENTINEL_LEN);
    b->redo_pos = reg_redo_item(&x, sizeof x);
  }
  blk_insert_tup(d, sent, IOT_SENTINEL_LEN);
  hold.release();
  s->root_blk = blk;
  if (s->hot_blk < blk) s->hot_blk = blk;
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
}

void on_sync_iot_insert(uint32_t sto_no, short blk, short slot, const char *row, int len, int flags) {
  iota_run(sto_no, [&](Store *s) {
    char *r = iota_copy(row, len);
    try {
      brow_stamp(r, curr_trans_id());
      BlkHold hold(bt_lock(s, blk, BUF_X));
      if (!(flags & IOT_NO_UNDO)) undo_reg_iot_insert(s, blk, slot, brow_rec_id(r));
      uint64_t chg = sto_next_chg(s);
      if (sto_logged(s)) {
        blk_set_chg_no(hold.data(), chg);
        hold.get()->redo_pos = xlog_reg_iot_insert(chg, s->sto_no, blk, slot, r, len);
      }
      blk_insert_nth_tup_i(hold.data(), slot, r, len);
    } catch (...) {
      mc_free(r);
      throw;
    }
    mc_free(r);
  });
}

void on_sync_iot_split_insert(uint32_t sto_no, VStack *path, short blk, short slot, const char *row, int len, int k,
                              int flags) {
  iota_run(sto_no, [&](Store *s) {
    char *r = iota_copy(row, len);
    try {
      brow_stamp(r, curr_trans_id());
      uint64_t rowid[2];
      iot_split_insert(s, *path, blk, slot, bt_lock(s, blk, BUF_X), r, k, rowid, flags);
    } catch (...) {
      mc_free(r);
      throw;
    }
    mc_free(r);
  });
}

// Contract: a slot without a row is not applied; else the new image takes
// the applying transaction, the old one goes to undo item 111 (unless the
// no-undo flag) and the image replaces it (redo 54).
void on_sync_iot_update(uint32_t sto_no, short blk, short slot, const char *row, int len, int flags) {
  iota_run(sto_no, [&](Store *s) {
    Buffer *b = bt_lock(s, blk, BUF_X);
    BlkHold hold(b);
    if (!iota_has_row(b->data, slot)) return;
    char *r = iota_copy(row, len);
    try {
      brow_stamp(r, curr_trans_id());
      brow_set_undo_pos(r, BROW_UNDO_NONE);
      if (!(flags & IOT_NO_UNDO)) undo_reg_iot_update(s->sto_no, blk, slot, blk_tup(b->data, slot), r);
      replace_iot_row(s, blk, hold.take(), slot, r);
    } catch (...) {
      mc_free(r);
      throw;
    }
    mc_free(r);
  });
}

void on_sync_iot_delete(uint32_t sto_no, short blk, short slot, int flags) {
  iota_run(sto_no, [&](Store *s) {
    BlkHold hold(bt_lock(s, blk, BUF_X));
    char *d = hold.data();
    if (!iota_has_row(d, slot)) return;
    char *row = blk_tup(d, slot);
    uint64_t tid = curr_trans_id();
    uint64_t undo = BROW_UNDO_NONE;
    if (!(flags & IOT_NO_UNDO))
      undo = undo_reg_iot_delete(s->sto_no, blk, slot, brow_rec_id(row), brow_writer(row), brow_undo_pos(row));
    uint64_t chg = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(d, chg);
      hold.get()->redo_pos = xlog_reg_iot_mkdel(chg, s->sto_no, blk, slot, tid);
    }
    brow_set_undo_pos(row, undo);
    brow_stamp(row, tid);
    brow_set_deleted(row, true);
  });
}

void on_sync_iot_import(uint32_t sto_no, short blk, short slot, const char *row, int len) {
  iota_run(sto_no, [&](Store *s) {
    BlkHold hold(bt_lock(s, blk, BUF_X));
    sto_next_chg(s);
    blk_insert_nth_tup_i(hold.data(), slot, row, len);
  });
}

// Contract: the row is placed as shipped (imports carry no transaction, so
// the copies stay equal to the major copy's pages).
void on_sync_iot_split_import(uint32_t sto_no, VStack *path, short blk, short slot, const char *row, int len, int k) {
  iota_run(sto_no, [&](Store *s) {
    char *r = iota_copy(row, len);
    try {
      uint64_t rowid[2];
      iot_split_import(s, *path, blk, slot, bt_lock(s, blk, BUF_X), r, k, rowid);
    } catch (...) {
      mc_free(r);
      throw;
    }
    mc_free(r);
  });
}
