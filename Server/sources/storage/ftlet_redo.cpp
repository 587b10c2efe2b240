// Redo records 62 to 69 of the full-text lets: writing, roll-forward and the
// application of shipped let changes (codes 33 to 40) on replica copies.
#include <algorithm>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/ftlet.h"
#include "txn/xlog.h"

namespace {

void put16(char *p, int off, int v) { wr16(p, off, v); }
void put32(char *p, int off, uint32_t v) { std::memcpy(p + off, &v, 4); }
void put64(char *p, int off, uint64_t v) { std::memcpy(p + off, &v, 8); }
int32_t get32(const char *p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
int64_t get64(const char *p, int off) {
  int64_t v;
  std::memcpy(&v, p + off, 8);
  return v;
}
uint64_t rec_chg(const char *r) { return static_cast<uint64_t>(get64(r, 8)); }
int recu16(const char *r, int off) { return static_cast<uint16_t>(rd16(r, off)); }

// Longest row a record 64 carries: a leaf row of the longest word and a
// full set of items (non-leaf rows are shorter).
constexpr int FT_ROW_MAX = FT_LHDR + FT_MAX_WORD + FT_ITEM * 63;

// The header shared by every record: type, change number, store number.
void rec_head(char *r, int type, uint64_t chg, uint32_t sto) {
  put16(r, 0, type);
  put64(r, 8, chg);
  put32(r, 16, sto);
}

uint64_t reg_init_rec(uint64_t chg, uint32_t sto) {
  char r[FT_REC_INIT_LEN] = {};
  rec_head(r, XT_FT_INIT, chg, sto);
  return reg_redo_item(r, FT_REC_INIT_LEN);
}

uint64_t reg_split1_rec(uint64_t chg, uint32_t sto, int page, int right, int keep) {
  char r[FT_REC_SPLIT1_LEN] = {};
  rec_head(r, XT_FT_SPLIT1, chg, sto);
  put16(r, 20, page);
  put16(r, 22, right);
  put16(r, 24, keep);
  return reg_redo_item(r, FT_REC_SPLIT1_LEN);
}

// Record 66 of a page whose front part is flen bytes and whose slot
// directory is dlen bytes.
uint64_t reg_split2_rec(uint64_t chg, uint32_t sto, int page, const char *b, int flen, int dlen) {
  char *r = bt_new_rec(XT_FT_SPLIT2, flen + dlen + 32, chg, sto);
  put16(r, 20, page);
  put16(r, 22, flen);
  put16(r, 24, dlen);
  std::memcpy(r + 26, b, static_cast<size_t>(flen));
  std::memcpy(r + 26 + flen, b + g_blk_size - dlen, static_cast<size_t>(dlen));
  return bt_write_rec(r, flen + dlen + 32);
}

uint64_t reg_item_rec(int type, uint64_t chg, uint32_t sto, int page, int slot, int item, int64_t pos, int count) {
  char r[FT_REC_ITEM_LEN] = {};
  rec_head(r, type, chg, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put16(r, 24, item);
  put64(r, 28, static_cast<uint64_t>(pos));
  // The 16-bit count, widened.
  put64(r, 36, static_cast<uint64_t>(static_cast<uint16_t>(count)));
  return reg_redo_item(r, FT_REC_ITEM_LEN);
}

uint64_t reg_del_rec(uint64_t chg, uint32_t sto, int page, int slot, int item) {
  char r[FT_REC_DEL_LEN] = {};
  rec_head(r, XT_FT_DEL_ITEM, chg, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put16(r, 24, item);
  return reg_redo_item(r, FT_REC_DEL_LEN);
}

// ---- page steps shared by replay and replica apply -----------------------------

bool ft_page_kind(const char *b) {
  int k = blk_kind(b);
  return k == FT_LEAF || k == FT_UPPER || k == FT_LOWER;
}

// The word row of a leaf slot, or null when the page is no leaf, the slot is
// out of range or empty, or the slot's bytes do not hold the whole row.
char *leaf_row(char *b, int slot) {
  if (blk_kind(b) != FT_LEAF || slot < 0 || slot >= blk_tup_num(b)) return nullptr;
  uint32_t e = blk_slot(b, slot);
  if (e & SLOT_NOT_LIVE) return nullptr;
  int len = slot_length(e);
  char *r = b + slot_offset(e);
  if (len < FT_LHDR || slot_offset(e) + len > g_blk_size || ftrow_size(r) > len) return nullptr;
  return r;
}

void set_item(char *r, int i, int64_t pos, int count) {
  char *p = r + FT_LHDR + ftrow_word_len(r) + FT_ITEM * i;
  std::memcpy(p, &pos, 8);
  int16_t c = static_cast<int16_t>(count);
  std::memcpy(p + 8, &c, 2);
}

// Appends an item to the row of a leaf slot when the row has at most 31
// items and the page more than 14 free bytes: before the first item whose
// decoded position is greater (after equal ones). The item's index, or -1
// when nothing was changed.
int step_append_item(char *b, int slot, int64_t pos, int count) {
  char *r = leaf_row(b, slot);
  if (!r) return -1;
  int n = ftrow_items(r);
  if (n >= FT_MAX_ITEMS || blk_free_size(b) <= FT_ITEM + 4) return -1;
  int at = 0;
  while (at < n && ftrow_item_pos(r, at) <= pos) at++;
  int size = ftrow_size(r);
  int head = FT_LHDR + ftrow_word_len(r) + FT_ITEM * at;
  char row[FT_ROW_MAX + FT_ITEM];
  std::memcpy(row, r, static_cast<size_t>(head));
  std::memcpy(row + head + FT_ITEM, r + head, static_cast<size_t>(size - head));
  ftrow_set_head(row, ftrow_word_len(r), n + 1);
  set_item(row, at, pos, count);
  blk_replace_nth_tup(b, slot, row, static_cast<int16_t>(size + FT_ITEM));
  return at;
}

// Inserts an item into the row of a leaf slot whose last item's decoded
// position is not below pos: at the first item whose decoded position is not
// below it, the row's last item dropped. The item's index, or -1.
int step_insert_item(char *b, int slot, int64_t pos, int count) {
  char *r = leaf_row(b, slot);
  if (!r) return -1;
  int n = ftrow_items(r);
  if (n == 0 || ftrow_item_pos(r, n - 1) < pos) return -1;
  int at = 0;
  while (at < n && ftrow_item_pos(r, at) < pos) at++;
  char *first = r + FT_LHDR + ftrow_word_len(r);
  std::memmove(first + FT_ITEM * (at + 1), first + FT_ITEM * at, static_cast<size_t>(FT_ITEM * (n - 1 - at)));
  set_item(r, at, pos, count);
  return at;
}

// Marks item i of the row of a leaf slot deleted (-v - 2); an item already
// marked keeps its mark. True when an item was marked.
bool step_delete_item(char *b, int slot, int i) {
  char *r = leaf_row(b, slot);
  if (!r || i < 0 || i >= ftrow_items(r)) return false;
  int64_t v = ftrow_item_raw(r, i);
  if (v < 0) return false;
  int64_t m = -v - 2;
  std::memcpy(r + FT_LHDR + ftrow_word_len(r) + FT_ITEM * i, &m, 8);
  return true;
}

// Whether a front part of flen bytes and a directory of dlen bytes make a
// page image.
bool image_ok(int flen, int dlen) {
  return flen >= BLK_HEAD_SIZE && dlen >= 0 && dlen % 4 == 0 && flen + dlen <= g_blk_size;
}

// ---- replay ---------------------------------------------------------------------

// The replayed record's number becomes the store's change counter unless
// the store already counts further (a store record saved after the record).
void replayed(Store *s, const char *r) {
  sto_mark_dirty(s);
  if (s->lsn < rec_chg(r)) s->lsn = rec_chg(r);
}

// Contract: replays a record that changes one existing page, whose number is
// at byte 20: apply(store, page) runs only when the page is a full-text page
// older than the record, which then takes the record's change number whether or
// not apply changed anything. 0 when the store is missing, else 1.
template <class F>
int replay_page_change(const char *r, F apply) {
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  Buffer *b = bt_lock(s, rd16(r, 20), BUF_X);
  char *d = b->data;
  try {
    if (ft_page_kind(d) && blk_chg_no(d) < rec_chg(r)) {
      apply(s, d);
      blk_set_chg_no(d, rec_chg(r));
    }
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, true);
  replayed(s, r);
  return 1;
}

}  // namespace

// Record 64: i16 page at 20, i16 slot at 22, i32 row size at 24, the row at
// 28 and four zero bytes after it (len + 32 bytes in all).
uint64_t xlog_reg_ft_insert_row(uint64_t chg, uint32_t sto, int16_t page, int16_t slot, const void *row, int len) {
  if (len < 0 || len > FT_ROW_MAX) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  char r[FT_ROW_MAX + 32];
  std::memset(r, 0, 28);
  rec_head(r, XT_FT_INSERT_TUP, chg, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put32(r, 24, static_cast<uint32_t>(len));
  if (len) std::memcpy(r + 28, row, static_cast<size_t>(len));
  std::memset(r + 28 + len, 0, 4);
  return reg_redo_item(r, len + 32);
}

// 62: pages 0 and 1 become a fresh let. They take the record's change
// number, not one drawn from the store: the store record may have been saved
// after later records of this let, whose pages would then look newer than
// those records and never be replayed.
int redo_ft_new_init(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  ft_format_let(s, rec_chg(r), 0, false);
  replayed(s, r);
  return 1;
}

// 63: page 0 becomes a root of kind 12 holding the record's two rows.
int redo_ft_root(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  int32_t l1 = get32(r, 20), l2 = get32(r, 24);
  if (l1 < 0 || l2 < 0 || l1 + l2 + 8 > bt_usable()) bt_blk_error(s, 0);
  Buffer *b = bt_lock(s, 0, BUF_X, BUF_NEW_BLK);
  bt_format_page(s, b->data, FT_UPPER, -1);
  blk_insert_tup(b->data, r + 28, static_cast<int16_t>(l1));
  blk_insert_tup(b->data, r + 28 + l1, static_cast<int16_t>(l2));
  blk_set_chg_no(b->data, rec_chg(r));
  unlock_buff(b, 1, true);
  replayed(s, r);
  return 1;
}

int redo_ft_insert_row(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *, char *d) {
    int32_t len = get32(r, 24);
    int slot = rd16(r, 22);
    if (len >= 0 && slot >= 0 && len + 4 < blk_free_size(d)) blk_insert_nth_tup_i(d, slot, r + 28, len);
  });
}

int redo_ftlet_split1(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *s, char *d) { bt_cut_page(s, d, rd16(r, 22), rd16(r, 24)); });
}

// 66: the record's image replaces the page; the last-used page number takes
// the page when it lies beyond.
int redo_ftlet_split2(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  int page = rd16(r, 20), f = recu16(r, 22), d = recu16(r, 24);
  if (!image_ok(f, d)) bt_blk_error(s, page);
  Buffer *b = bt_lock(s, page, BUF_X, BUF_NEW_BLK);
  bt_load_image(s, b->data, r + 26, f, r + 26 + f, d);
  blk_set_chg_no(b->data, rec_chg(r));
  unlock_buff(b, 1, true);
  if (page > s->hot_blk) s->hot_blk = static_cast<int16_t>(page);
  replayed(s, r);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_ft_append_item(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(
      r, [r](Store *, char *d) { step_append_item(d, rd16(r, 22), get64(r, 28), static_cast<int>(get64(r, 36))); });
}

int redo_ft_insert_item(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(
      r, [r](Store *, char *d) { step_insert_item(d, rd16(r, 22), get64(r, 28), static_cast<int>(get64(r, 36))); });
}

int redo_ftlet_del_item(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_page_change(r, [r](Store *, char *d) { step_delete_item(d, rd16(r, 22), rd16(r, 24)); });
}

// ---- replica apply ----------------------------------------------------------------
// Each applier runs after the redo barrier on the replica copy named by the
// message (error 847 when it is missing; a store that is no replica copy
// ignores the message), raises the copy's change counter, repeats the major
// copy's change and writes the copy's own redo record unless the store
// keeps no redo.

namespace {

// Contract: the change of one existing page under a new change number: the
// page is locked exclusively, change(page, chg) makes the change and writes
// its record when the store is logged (the page stamped with chg first), and
// the page is released with keep priority keep. A failure releases it with
// its change number as it was.
template <class F>
void apply_page_change(Store *s, int page, int keep, F change) {
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, page, BUF_X);
  uint64_t old = blk_chg_no(b->data);
  try {
    if (sto_logged(s)) blk_set_chg_no(b->data, chg);
    uint64_t g = change(b->data, chg);
    if (g) b->redo_pos = g;
  } catch (...) {
    blk_set_chg_no(b->data, old);
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, keep, true);
}

}  // namespace

void on_sync_ftlet_init(uint32_t sto_no) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  uint64_t chg = sto_next_chg(s);
  uint64_t g = sto_logged(s) ? reg_init_rec(chg, s->sto_no) : 0;
  ft_format_let(s, chg, g, true);
}

void on_sync_ftlet_insert_row(uint32_t sto_no, int16_t page, int16_t slot, const FtLRow *row, int len) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  // Every word row has at least its two header bytes.
  if (len < FT_LHDR || !row) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  apply_page_change(s, page, 2, [&](char *b, uint64_t chg) -> uint64_t {
    // A row that does not fit raises 31 before anything is logged.
    if (len > blk_free_size(b) - 4) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, len, blk_free_size(b) - 4);
    uint64_t g = sto_logged(s) ? xlog_reg_ft_insert_row(chg, s->sto_no, page, slot, row, len) : 0;
    blk_insert_nth_tup_i(b, slot, row, len);
    return g;
  });
}

void on_sync_ftlet_append_item(uint32_t sto_no, int16_t page, int16_t slot, int item, int64_t pos, int count) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  apply_page_change(s, page, 2, [&](char *b, uint64_t chg) -> uint64_t {
    // The index found here goes to the record; the major copy's is kept
    // only when nothing was inserted.
    int at = step_append_item(b, slot, pos, count);
    if (!sto_logged(s)) return 0;
    return reg_item_rec(XT_FT_APPEND_ITEM, chg, s->sto_no, page, slot, at < 0 ? item : at, pos, count);
  });
}

void on_sync_ftlet_insert_item(uint32_t sto_no, int16_t page, int16_t slot, int item, int64_t pos, int count) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  apply_page_change(s, page, 2, [&](char *b, uint64_t chg) -> uint64_t {
    int at = step_insert_item(b, slot, pos, count);
    if (!sto_logged(s)) return 0;
    return reg_item_rec(XT_FT_INSERT_ITEM, chg, s->sto_no, page, slot, at < 0 ? item : at, pos, count);
  });
}

// The split repeats the major copy's along the shipped path, taking its new
// pages from this copy's last-used page number; it raises the counter,
// logs and releases its pages itself.
void on_sync_ftlet_split_insert(uint32_t sto_no, VStack &path, int16_t page, int16_t slot, const FtLRow *row, int len) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  if (len <= 0 || !row || ftrow_size(row) != len) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  Buffer *b = bt_lock(s, page, BUF_X);
  ft_split_insert(s, path, page, slot, b, row);
}

void on_sync_ftlet_split1(uint32_t sto_no, int16_t page, int16_t right, int16_t keep) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  apply_page_change(s, page, 2, [&](char *b, uint64_t chg) -> uint64_t {
    bt_cut_page(s, b, right, keep);
    return sto_logged(s) ? reg_split1_rec(chg, s->sto_no, page, right, keep) : 0;
  });
}

void on_sync_ftlet_split2(uint32_t sto_no, int16_t page, const void *front, int flen, const void *dir, int dlen) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  if (!image_ok(flen, dlen) || !front || (dlen && !dir)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  uint64_t chg = sto_next_chg(s);
  Buffer *b = bt_lock(s, page, BUF_X, BUF_NEW_BLK);
  try {
    // An empty directory may come as a null pointer.
    const char *d = dir ? static_cast<const char *>(dir) : static_cast<const char *>(front);
    bt_load_image(s, b->data, static_cast<const char *>(front), flen, d, dlen);
    if (sto_logged(s)) {
      blk_set_chg_no(b->data, chg);
      b->redo_pos = reg_split2_rec(chg, s->sto_no, page, b->data, flen, dlen);
    }
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 2, true);
  // The page a split took is the highest in use; never step back below a
  // page already handed out.
  if (page > s->hot_blk) s->hot_blk = page;
  save_store_ctl(s, true, false);
}

void on_sync_ftlet_delete_item(uint32_t sto_no, int16_t page, int16_t slot, int item) {
  Store *s = bt_apply_store(sto_no);
  if (!s) return;
  apply_page_change(s, page, 1, [&](char *b, uint64_t chg) -> uint64_t {
    uint64_t g = sto_logged(s) ? reg_del_rec(chg, s->sto_no, page, slot, item) : 0;
    step_delete_item(b, slot, item);
    return g;
  });
}
