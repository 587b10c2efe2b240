// Redo replay of the bitmap let records 70 to 76 and the application of
// shipped bitmap let changes (codes 26 to 32) on replica copies. Index
// pages keep no undo: nothing here is rolled back.
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/bmplet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/tablespace.h"

namespace {

const char *bmpr_bytes(const void *rec) { return static_cast<const char *>(rec); }

uint64_t bmpr_chg(const char *r) {
  uint64_t v;
  std::memcpy(&v, r + 8, 8);
  return v;
}

bool bmpr_kind_ok(const char *b) {
  int k = blk_kind(b);
  return k == BMP_LEAF || k == BMP_UPPER || k == BMP_LOWER;
}

// Whether slot i of a page holds an entry.
bool bmpr_live(const char *b, int i) {
  return i >= 0 && i < blk_tup_num(b) && (blk_slot(b, i) & SLOT_NOT_LIVE) == 0;
}

// Sets or clears bit 'bit' (0 ... 63) of the bitmap of the entry in a leaf
// slot; a slot without an entry, a non-leaf page or another bit number
// changes nothing.
void bmpr_flip(char *b, int slot, int bit, bool set) {
  if (blk_kind(b) != BMP_LEAF || !bmpr_live(b, slot) || bit < 0 || bit >= BMP_RUN) return;
  if (slot_length(blk_slot(b, slot)) < BMP_LHDR) return;
  char *e = blk_tup(b, slot);
  char m = static_cast<char>(1 << (bit & 7));
  e[8 + (bit >> 3)] = static_cast<char>(set ? (e[8 + (bit >> 3)] | m) : (e[8 + (bit >> 3)] & ~m));
}

// Contract: replays a record that changes one existing page, whose number
// is at byte 20. apply(store, page) runs only on a bitmap let page whose
// change number (unsigned) is below the record's; the page then takes the
// record's change number when numbered is set. The store takes the
// record's change number in every case.
template <class F>
int bmpr_page_change(const char *r, bool numbered, F apply) {
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  Buffer *b = bt_lock(s, rd16(r, 20), BUF_X);
  char *d = b->data;
  try {
    if (bmpr_kind_ok(d) && blk_chg_no(d) < bmpr_chg(r)) {
      apply(s, d);
      if (numbered) blk_set_chg_no(d, bmpr_chg(r));
    }
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, true);
  bt_replayed(s, r);
  return 1;
}

int bmpr_bit(const char *r, bool set) {
  Store *s = get_store(static_cast<const XBmpSetBit *>(static_cast<const void *>(r))->sto_no);
  if (!s || s->chunk_no == 0) return 0;
  int slot = rd16(r, 22), bit = rd16(r, 24);
  return bmpr_page_change(r, false, [&](Store *, char *d) { bmpr_flip(d, slot, bit, set); });
}

// The records the apply functions write: the major copy's, with the copy's
// own change number.
char *bmpr_rec_bits(int type, uint64_t chg, uint32_t sto, int blk, int slot, int bit) {
  char *x = bt_new_rec(type, 28, chg, sto);
  wr16(x, 20, blk);
  wr16(x, 22, slot);
  wr16(x, 24, bit);
  return x;
}

// A shipped change to block blk of the replica copy sto_no (none: nothing):
// the copy's next change number, the page locked X; change(s, page, chg)
// logs and writes it. The page is released, marked changed unless change
// fails.
template <class F>
void bmpr_apply_page(uint32_t sto_no, int blk, F change) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X);
  try {
    change(s, b, chg);
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, true);
}

void bmpr_apply_bit(uint32_t sto_no, int blk, int slot, int bit, bool set) {
  bmpr_apply_page(sto_no, blk, [&](Store *s, Buffer *b, uint64_t chg) {
    if (sto_logged(s)) {
      b->redo_pos = bt_write_rec(bmpr_rec_bits(set ? XT_BMP_SET_BIT : XT_BMP_CLR_BIT, chg, s->sto_no, blk, slot, bit), 28);
      blk_set_chg_no(b->data, chg);
    }
    bmpr_flip(b->data, slot, bit, set);
  });
}

}  // namespace

// ---- redo replay ---------------------------------------------------------------

// Record 70 builds blocks 0 and 1 whatever they hold (the store's blocks may
// still hold the pages of a dropped store). The pages take the record's
// change number, so that the records written after the formatting apply
// over them; the store keeps the larger of its change number and the
// record's.
int redo_bmp_init(const XBmpInit *rec) {
  const char *r = bmpr_bytes(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  uint64_t chg = rec->h.chg_no;
  if (s->lsn < chg) s->lsn = chg;
  bmplet_format(s, chg, 0, false);
  return 1;
}

int redo_bmp_root(const XBmpRoot *rec) {
  const char *r = bmpr_bytes(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  int l1 = rec->l1, l2 = rec->l2;
  Buffer *b = bt_lock(s, 0, BUF_X, BUF_NEW_BLK);
  bt_format_page(s, b->data, BMP_UPPER, -1);
  blk_insert_tup(b->data, r + 24, static_cast<int16_t>(l1));
  blk_insert_tup(b->data, r + 24 + l1, static_cast<int16_t>(l2));
  blk_set_chg_no(b->data, bmpr_chg(r));
  unlock_buff(b, 1, true);
  bt_replayed(s, r);
  return 1;
}

int redo_bmplet_insert(const XBmpInsert *rec) {
  const char *r = bmpr_bytes(rec);
  return bmpr_page_change(r, true, [r, rec](Store *, char *d) {
    int len = rec->len;
    if (len + 4 < blk_free_size(d) && rec->slot >= 0 && rec->slot <= blk_tup_num(d))
      blk_insert_nth_tup_i(d, rec->slot, r + 26, len);
  });
}

int redo_bmplet_split1(const XBmpSplit1 *rec) {
  return bmpr_page_change(bmpr_bytes(rec), true,
                          [rec](Store *s, char *d) { bt_cut_page(s, d, rec->right, static_cast<uint16_t>(rec->keep)); });
}

// Record 74 writes the page image whatever the block holds.
int redo_bmplet_split2(const XBmpSplit2 *rec) {
  const char *r = bmpr_bytes(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  int blk = rec->blk, f = rec->flen, d = rec->dlen;
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  if (blk > s->hot_blk) s->hot_blk = static_cast<int16_t>(blk);
  bt_load_image(s, b->data, r + 26, f, r + 26 + f, d);
  blk_set_chg_no(b->data, bmpr_chg(r));
  unlock_buff(b, 1, true);
  bt_replayed(s, r);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_bmp_set_bit(const XBmpSetBit *rec) { return bmpr_bit(bmpr_bytes(rec), true); }

int redo_bmp_clr_bit(const XBmpClrBit *rec) { return bmpr_bit(bmpr_bytes(rec), false); }

// ---- replica apply --------------------------------------------------------------
// Each waits out the redo barrier, raises error 847 for a missing store and
// does nothing on a store that is not a replica copy.

void on_sync_bmplet_init(uint32_t sto_no) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  bmplet_init_logged(s);
}

void on_sync_bmplet_insert(uint32_t sto_no, int16_t blk, int16_t slot, const char *row, int len) {
  bmpr_apply_page(sto_no, blk, [&](Store *s, Buffer *b, uint64_t chg) {
    // A row that does not fit is refused before it is logged.
    int avail = blk_free_size(b->data) - 4;
    if (len < 0 || len > avail) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, len, avail);
    if (sto_logged(s)) {
      b->redo_pos = xlog_reg_bmplet_insert(chg, s->sto_no, blk, slot, row, len);
      blk_set_chg_no(b->data, chg);
    }
    blk_insert_nth_tup_i(b->data, slot, row, len);
  });
}

void on_sync_bmplet_split_insert(uint32_t sto_no, VStack &path, int16_t blk, int16_t slot, const char *row, int,
                                 int n) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  Buffer *b = bt_lock(s, blk, BUF_X);
  bmp_split_insert(s, path, blk, slot, b, as_lrow(row), n);
}

void on_sync_bmplet_split1(uint32_t sto_no, int16_t blk, int16_t right, int16_t keep) {
  bmpr_apply_page(sto_no, blk, [&](Store *s, Buffer *b, uint64_t chg) {
    if (sto_logged(s)) {
      char *x = bt_new_rec(XT_BMP_SPLIT1, 28, chg, s->sto_no);
      wr16(x, 20, blk);
      wr16(x, 22, right);
      wr16(x, 24, keep);
      b->redo_pos = bt_write_rec(x, 28);
      blk_set_chg_no(b->data, chg);
    }
    bt_cut_page(s, b->data, right, static_cast<uint16_t>(keep));
  });
}

void on_sync_bmplet_split2(uint32_t sto_no, int16_t blk, const char *front, int flen, const char *dir, int dlen) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  // The image comes from another node: its parts must make one page.
  if (flen < BLK_HEAD_SIZE || dlen < 0 || dlen % 4 != 0 || flen + dlen > g_blk_size)
    zp_raise(ZP_ERROR, ERR_ROW_SIZE, flen + dlen, g_blk_size);
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  try {
    bt_load_image(s, b->data, front, flen, dir, dlen);
    if (sto_logged(s)) {
      blk_set_chg_no(b->data, chg);
      char *x = bt_new_rec(XT_BMP_SPLIT2, flen + dlen + 32, chg, s->sto_no);
      wr16(x, 20, blk);
      wr16(x, 22, flen);
      wr16(x, 24, dlen);
      std::memcpy(x + 26, b->data, static_cast<size_t>(flen));
      std::memcpy(x + 26 + flen, dir, static_cast<size_t>(dlen));
      b->redo_pos = bt_write_rec(x, flen + dlen + 32);
    }
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, true);
  if (blk > s->hot_blk) s->hot_blk = blk;
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
}

void on_sync_bmplet_set_bit(uint32_t sto_no, int16_t blk, int16_t slot, int bit) {
  bmpr_apply_bit(sto_no, blk, slot, bit, true);
}

void on_sync_bmplet_clr_bit(uint32_t sto_no, int16_t blk, int16_t slot, int bit) {
  bmpr_apply_bit(sto_no, blk, slot, bit, false);
}
