// Redo replay of the let records 40 to 45, the application of shipped let
// changes on replica copies and the conversion of the older let layout.
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/tablespace.h"

namespace {

uint64_t rec_chg(const char *r) {
  uint64_t v;
  std::memcpy(&v, r + 8, 8);
  return v;
}
uint32_t rec_sto(const char *r) {
  uint32_t v;
  std::memcpy(&v, r + 16, 4);
  return v;
}
int rec16(const char *r, int off) { return rd16(r, off); }
int recu16(const char *r, int off) { return static_cast<uint16_t>(rd16(r, off)); }

bool page_kind_ok(const char *b) {
  int k = blk_kind(b);
  return k == BT_LEAF || k == BT_UPPER || k == BT_LOWER;
}

// Clears a page: kind (without the buffer layer's bit), encryptor id, free
// bytes, right link; the change number is kept.
void reset_page(const Store *s, char *b, int kind, int right) {
  uint64_t chg = blk_chg_no(b);
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(b, chg);
  b[BLK_OFF_TYPE] = static_cast<char>(kind & 0x7F);
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(b, BLK_OFF_NEXT_BLK, right);
}

// Cuts a page back to its first k rows with a new right link.
void cut_page(const Store *s, char *b, int right, int k) {
  char *copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
  std::memcpy(copy, b, static_cast<size_t>(g_blk_size));
  reset_page(s, b, blk_kind(copy), right);
  int cnt = blk_tup_num(copy);
  for (int i = 0; i < k && i < cnt; i++) {
    uint32_t e = blk_slot(copy, i);
    blk_insert_tup(b, copy + slot_offset(e), static_cast<int16_t>(slot_length(e)));
  }
  mc_free(copy);
}

// Rebuilds a page from its front part and slot directory.
void load_image(const Store *s, char *b, const char *front, int flen, const char *dir, int dlen) {
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  std::memcpy(b, front, static_cast<size_t>(flen));
  std::memcpy(b + g_blk_size - dlen, dir, static_cast<size_t>(dlen));
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
}

void delete_entry(char *b, int slot) {
  if (slot > 0)
    blk_delete_nth_tup_i(b, slot);
  else
    irow_set_pos(blk_tup(b, 0), BT_POS_NONE);
}

// The store of a record to replay: null when it does not exist (result 0)
// or when it is neither a major nor a replica copy (nothing to do).
Store *replay_store(const char *r, int *res) {
  Store *s = get_store(rec_sto(r));
  *res = s ? 1 : 0;
  if (!s) return nullptr;
  int st = store_state(s);
  return (st == 1 || st == 2) ? s : nullptr;
}

// The store's change number becomes the record's unless it already counts
// further: records of one store may reach the log out of number order, and a
// lowered number would hand out again numbers its pages already carry.
void replayed(Store *s, const char *r) {
  sto_mark_dirty(s);
  if (s->lsn < rec_chg(r)) s->lsn = rec_chg(r);
}

// The replica copy a shipped change applies to: error 847 when the store is
// missing, null when it is not a valid replica.
Store *apply_store(uint32_t sto_no) {
  heap_redo_barrier();
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return store_state(s) == 2 ? s : nullptr;
}

void put16(char *p, int off, int v) { wr16(p, off, v); }

char *new_rec(int type, int len, uint64_t chg, uint32_t sto) {
  char *r = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  put16(r, 0, type);
  std::memcpy(r + 8, &chg, 8);
  std::memcpy(r + 16, &sto, 4);
  return r;
}

uint64_t write_rec(char *r, int len) {
  uint64_t pos;
  try {
    pos = reg_redo_item(r, len);
  } catch (...) {
    mc_free(r);
    throw;
  }
  mc_free(r);
  return pos;
}

}  // namespace

void bt_cut_page(const Store *s, char *b, int right, int k) { cut_page(s, b, right, k); }
void bt_load_image(const Store *s, char *b, const char *front, int flen, const char *dir, int dlen) {
  load_image(s, b, front, flen, dir, dlen);
}
Store *bt_replay_store(const char *r, int *res) { return replay_store(r, res); }
void bt_replayed(Store *s, const char *r) { replayed(s, r); }
Store *bt_apply_store(uint32_t sto_no) { return apply_store(sto_no); }
uint64_t bt_write_rec(char *r, int len) { return write_rec(r, len); }

// ---- redo replay ------------------------------------------------------------------

int redo_btlet_init(const void *rec) {
  int res;
  Store *s = replay_store(static_cast<const char *>(rec), &res);
  if (s) btlet_init_root_page(s, false, false, rec_chg(static_cast<const char *>(rec)));
  return res;
}

int redo_btlet_root(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = replay_store(r, &res);
  if (!s) return res;
  int l1 = recu16(r, 20), l2 = recu16(r, 22);
  Buffer *b = bt_lock(s, 0, BUF_X, BUF_NEW_BLK);
  reset_page(s, b->data, BT_UPPER, -1);
  blk_insert_tup(b->data, r + 24, static_cast<int16_t>(l1));
  blk_insert_tup(b->data, r + 24 + l1, static_cast<int16_t>(l2));
  blk_set_chg_no(b->data, rec_chg(r));
  unlock_buff(b, 1, true);
  replayed(s, r);
  return 1;
}

namespace {

// Contract: replays a record that changes one existing page, whose number is
// at byte 20. apply(store, page) runs only on a page of this kind older than
// the record; the page then takes the record's change number.
template <class F>
int replay_page_change(const char *r, F apply) {
  int res;
  Store *s = replay_store(r, &res);
  if (!s) return res;
  Buffer *b = bt_lock(s, rec16(r, 20), BUF_X);
  char *d = b->data;
  if (page_kind_ok(d) && blk_chg_no(d) < rec_chg(r)) {
    apply(s, d);
    blk_set_chg_no(d, rec_chg(r));
  }
  unlock_buff(b, 1, true);
  replayed(s, r);
  return 1;
}

}  // namespace

int redo_btlet_insert(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *, char *d) {
    int len = recu16(r, 24);
    if (len < blk_free_size(d) - 4) blk_insert_nth_tup_i(d, rec16(r, 22), r + 26, len);
  });
}

int redo_btlet_split1(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *s, char *d) { cut_page(s, d, rec16(r, 22), recu16(r, 24)); });
}

int redo_btlet_split2(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = replay_store(r, &res);
  if (!s) return res;
  int blk = rec16(r, 20), f = recu16(r, 22), d = recu16(r, 24);
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  if (blk > s->hot_blk) s->hot_blk = static_cast<int16_t>(blk);
  load_image(s, b->data, r + 26, f, r + 26 + f, d);
  blk_set_chg_no(b->data, rec_chg(r));
  unlock_buff(b, 1, true);
  replayed(s, r);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_btlet_del(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *, char *d) {
    int slot = rec16(r, 22);
    if (slot >= 0 && slot < blk_tup_num(d)) delete_entry(d, slot);
  });
}

// ---- replica apply ----------------------------------------------------------------

void on_sync_btlet_init(uint32_t sto_no) {
  Store *s = apply_store(sto_no);
  if (s) btlet_init_root_page(s, true, false);
}

void on_sync_btlet_insert(uint32_t sto_no, int blk, int slot, const char *row, int len) {
  Store *s = apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X);
  if (sto_logged(s)) {
    blk_set_chg_no(b->data, chg);
    b->redo_pos = xlog_reg_btlet_insert(chg, s->sto_no, blk, slot, row, len);
  }
  blk_insert_nth_tup_i(b->data, slot, row, len);
  unlock_buff(b, 1, true);
}

void on_sync_btlet_split_insert(uint32_t sto_no, VStack &path, int blk, int slot, const char *row, int n) {
  Store *s = apply_store(sto_no);
  if (!s) return;
  store_lock(s, LOCK_X_MODE);
  try {
    if (store_state(s) == 2) {
      Buffer *b = bt_lock(s, blk, BUF_X);
      btlet_split_insert(s, path, blk, slot, b, row, n);
    }
  } catch (...) {
    store_unlock(s, LOCK_X_MODE);
    throw;
  }
  store_unlock(s, LOCK_X_MODE);
}

void on_sync_btlet_split1(uint32_t sto_no, int blk, int right, int keep) {
  Store *s = apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X);
  cut_page(s, b->data, right, keep);
  if (sto_logged(s)) {
    blk_set_chg_no(b->data, chg);
    char *x = new_rec(43, 28, chg, s->sto_no);
    put16(x, 20, blk);
    put16(x, 22, right);
    put16(x, 24, keep);
    b->redo_pos = write_rec(x, 28);
  }
  unlock_buff(b, 2, true);
}

void on_sync_btlet_split2(uint32_t sto_no, int blk, const char *front, int flen, const char *dir, int dlen) {
  Store *s = apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  load_image(s, b->data, front, flen, dir, dlen);
  if (sto_logged(s)) {
    blk_set_chg_no(b->data, chg);
    char *x = new_rec(44, flen + dlen + 32, chg, s->sto_no);
    put16(x, 20, blk);
    put16(x, 22, flen);
    put16(x, 24, dlen);
    std::memcpy(x + 26, front, static_cast<size_t>(flen));
    std::memcpy(x + 26 + flen, dir, static_cast<size_t>(dlen));
    b->redo_pos = write_rec(x, flen + dlen + 32);
  }
  unlock_buff(b, 2, true);
  s->hot_blk = static_cast<int16_t>(blk);
  save_store_ctl(s, true, false);
}

void on_sync_btlet_delete(uint32_t sto_no, int blk, int slot) {
  Store *s = apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X);
  if (sto_logged(s)) {
    blk_set_chg_no(b->data, chg);
    char x[24] = {};
    put16(x, 0, 45);
    std::memcpy(x + 8, &chg, 8);
    std::memcpy(x + 16, &s->sto_no, 4);
    put16(x, 20, blk);
    put16(x, 22, slot);
    b->redo_pos = reg_redo_item(x, 24);
  }
  if (slot < 0 || slot >= blk_tup_num(b->data) || (blk_slot(b->data, slot) & SLOT_NOT_LIVE)) {
    unlock_buff(b, 1, true);
    zp_raise(ZP_SYSEX, ERR_SLOT_EMPTY);
  }
  delete_entry(b->data, slot);
  unlock_buff(b, 1, true);
}

// Converts a let of the older layout, whose leaves form one chain from
// block 0 (contract): every block is copied aside and cleared, the chain is
// written in order to blocks 1, 2, ... (each page shipped when ship is set
// and logged as a whole block when the store keeps redo), and the non-leaf
// levels are rebuilt over it with block 0 as root.
void convert_btlet_format(Store *s, int n, bool ship) {
  int P = blks_per_chunk();
  char *scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(P) * static_cast<size_t>(g_blk_size)));
  int total = 0;
  try {
    for (int i = 0; i < P; i++) {
      Buffer *b = bt_lock(s, i, BUF_X);
      std::memcpy(scratch + static_cast<size_t>(i) * g_blk_size, b->data, static_cast<size_t>(g_blk_size));
      std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
      unlock_buff(b, 1, true);
    }
    s->hot_blk = 0;
    s->root_blk = 0;
    int old = 0;
    for (int pages = 0; pages < P - 1; pages++) {
      char *img = scratch + static_cast<size_t>(old) * g_blk_size;
      int f = ++s->hot_blk;
      Buffer *b = bt_lock(s, f, BUF_X);
      int next = blk_next_blk(img);
      wr16(img, BLK_OFF_NEXT_BLK, next < 1 ? -1 : f + 1);
      img[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
      if (blk_tup_num(img) > 0) {
        const char *r0 = blk_tup(img, 0);
        total += irow_sentinel(r0, BT_LHDR) ? 10 : 2 * n + irow_len(r0, BT_LHDR) - abs16(rd16(r0, BT_LHDR)) + 8;
      }
      if (ship) sync_block_data(s, f, img, false);
      if (sto_logged(s)) b->redo_pos = xlog_reg_copy_blk(s, f, img);
      std::memcpy(b->data, img, static_cast<size_t>(g_blk_size));
      unlock_buff(b, 1, true);
      if (next < 1) break;
      if (next >= P) bt_blk_error(s, next);
      old = next;
    }
  } catch (...) {
    mc_free(scratch);
    throw;
  }
  mc_free(scratch);
  btlet_rebuild_nlblks(s, n, total, true);
}
