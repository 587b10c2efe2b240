// Bitmap let pages: rows and comparison, formatting and the descriptor,
// the insert (bit set or new row) with page and root splits, and the delete
// (bit clear).
#include <algorithm>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "parser/nodes.h"
#include "storage/bmplet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/media_err.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

void bmpp_put32(char *p, int off, uint32_t v) { std::memcpy(p + off, &v, 4); }

// The page row of an insert: the run base of the position in the row's
// first field and the position's bit set; current memory context.
char *bmpp_page_row(const char *row, int len, int *bit) {
  char *r = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(r, row, static_cast<size_t>(len));
  int64_t p = bmp_base(row);
  *bit = static_cast<int>(p & (BMP_RUN - 1));
  bmp_set_base(r, bmp_run_base(p));
  std::memset(r + 8, 0, 8);
  r[8 + (*bit >> 3)] = static_cast<char>(1 << (p & 7));
  return r;
}

// A type-75 or 76 record, written alone.
uint64_t bmpp_reg_bit(int type, uint64_t chg, uint32_t sto, int blk, int slot, int bit) {
  char x[28] = {};
  wr16(x, 0, type);
  std::memcpy(x + 8, &chg, 8);
  bmpp_put32(x, 16, sto);
  wr16(x, 20, blk);
  wr16(x, 22, slot);
  wr16(x, 24, bit);
  return reg_redo_item(x, 28);
}

}  // namespace

// ---- rows and comparison ----------------------------------------------------------

char *make_bmp_lrow(int64_t pos, int n, const char *const *vals, const int *lens) {
  return bt_build_row(BMP_LHDR, static_cast<uint64_t>(pos), n, vals, lens);
}

int bmp_cmp_row(const char *row, int rh, const char *ent, int eh, const uint16_t *types, int n) {
  if (irow_sentinel(ent, eh)) return 1;
  for (int i = 0; i < n; i++) {
    int al, bl;
    const char *a = irow_col(row, rh, n, i, &al);
    const char *b = irow_col(ent, eh, n, i, &bl);
    int r = bt_cmp_val(types[i] & 0x7FFF, a, al, b, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  int64_t x = bmp_base(row), y = bmp_base(ent);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The separator of a page for its parent (current memory context): above
// the leaf level a copy of the page's first row with the page as child; at
// the leaf level the first row with its bitmap dropped (length and offsets 6
// lower, NULL columns stay NULL), or the 14-byte sentinel separator.
char *bmp_make_separator(const char *page, int child, int n) {
  const char *f = blk_tup(page, 0);
  if (blk_kind(page) != BMP_LEAF) {
    int len = irow_len(f, BMP_NLHDR);
    char *sep = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    std::memcpy(sep, f, static_cast<size_t>(len));
    wr16(sep, 8, child);
    return sep;
  }
  if (irow_sentinel(f, BMP_LHDR)) {
    char *sep = static_cast<char *>(mc_alloc0(curr_mem(), BMP_NL_SENTINEL_LEN));
    bmp_set_base(sep, bmp_base(f));
    wr16(sep, 8, child);
    wr16(sep, 10, BMP_NL_SENTINEL_LEN);
    return sep;
  }
  const int shift = BMP_LHDR - BMP_NLHDR;
  int len = irow_len(f, BMP_LHDR) - shift;
  char *sep = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  bmp_set_base(sep, bmp_base(f));
  wr16(sep, 8, child);
  wr16(sep, 10, len);
  for (int i = 0; i < n; i++) {
    int o = rd16(f, BMP_LHDR + 2 * i);
    wr16(sep, BMP_NLHDR + 2 * i, o < 0 ? o + shift : o - shift);
  }
  std::memcpy(sep + BMP_NLHDR + 2 * n, f + BMP_LHDR + 2 * n, static_cast<size_t>(len - BMP_NLHDR - 2 * n));
  return sep;
}

// Records 71 to 74; a new root keeps block 0's change number unless logged,
// and rebuilt pages are shipped also without redo.
const BtLetShape BMP_LET_SHAPE{BMP_LEAF,    BMP_UPPER,      BMP_LOWER,     BMP_LHDR,      BMP_NLHDR,
                               XT_BMP_ROOT, XT_BMP_INSERT,  XT_BMP_SPLIT1, XT_BMP_SPLIT2, bmp_make_separator,
                               bmp_new_blk, bmp_blk_error3, false,         true};

int bmplet_max_row_len() { return std::min(static_cast<int>(BMP_MAX_ROW_LEN), bt_usable() / 3); }

int bmp_new_blk(Store *s) {
  if (s->hot_blk + 1 >= blks_per_chunk()) bt_blk_error(s, s->hot_blk + 1);
  return bt_new_blk(s);
}

void bmp_blk_error3(const Store *s, int b) {
  report_store_error(s->sto_no, b);
  zp_raise(ZP_ERROR, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->sto_no), b);
}

// ---- formatting and the descriptor -------------------------------------------------

void bmplet_format(Store *s, uint64_t chg, uint64_t g, bool log) {
  char nl[BMP_NL_SENTINEL_LEN] = {};
  wr16(nl, 8, 1);
  wr16(nl, 10, BMP_NL_SENTINEL_LEN);
  char lf[BMP_LEAF_SENTINEL_LEN] = {};
  bmp_set_base(lf, -1);
  wr16(lf, 16, BMP_LEAF_SENTINEL_LEN);
  bt_format_let(s, BMP_LOWER, BMP_LEAF, chg, g, nl, BMP_NL_SENTINEL_LEN, lf, BMP_LEAF_SENTINEL_LEN, log);
}

// Contract: formats the let afresh (bmplet_format, with redo) under the next
// change number, logging record 70 first when the store is logged; the
// caller holds the store's change mutex where other threads may change it.
void bmplet_init_logged(Store *s) {
  uint64_t chg = sto_next_chg(s);
  uint64_t pos = 0;
  if (sto_logged(s)) {
    XBmpInit x{};
    x.h.type = XT_BMP_INIT;
    x.h.chg_no = chg;
    x.sto_no = s->sto_no;
    pos = reg_redo_item(&x, sizeof x);
  }
  bmplet_format(s, chg, pos, true);
}

// The descriptor of the let in a local store (contract): error 847 when the
// store is missing; a new store (H not above 0 and H or the root field
// negative) is formatted first under the change mutex: shipped (code 26),
// numbered, logged (record 70) and saved with redo. A let being loaded or
// damaged (root field not 0, or H not above 0) raises 329 at level 3; the
// descriptor is built from block 1's first row.
Bmplet *get_bmplet_info(uint16_t, uint32_t sto_no, int n) {
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  {
    MutexGuard g(store_chg_mutex(s));
    if ((s->hot_blk < 0 || s->root_blk < 0) && s->hot_blk <= 0) {
      sync_bmplet_init(s);
      bmplet_init_logged(s);
    }
  }
  if (s->root_blk != 0 || s->hot_blk <= 0) bmp_blk_error3(s, 0);
  Buffer *b = bt_lock(s, 1, BUF_S);
  Bmplet *d = nullptr;
  if (blk_tup_num(b->data) > 0) {
    try {
      d = make_bmplet(as_lrow(blk_tup(b->data, 0)), s->gsto_no, n);
    } catch (...) {
      unlock_buff(b, 1, false);
      throw;
    }
  }
  unlock_buff(b, 1, false);
  if (!d) bmp_blk_error3(s, 0);
  return d;
}

Bmplet *make_bmplet(const BmpLRow *lrow, uint32_t gsto_no, int n) {
  const char *row = row_bytes(lrow);
  if (irow_sentinel(row, BMP_LHDR)) {
    Bmplet *d = static_cast<Bmplet *>(mc_alloc0(curr_mem(), 8));
    d->gsto_no = gsto_no;
    d->len = 8;
    return d;
  }
  int first = abs16(rd16(row, BMP_LHDR));
  int len = 6 + 2 * n + (irow_len(row, BMP_LHDR) - first);
  char *d = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  bmpp_put32(d, 0, gsto_no);
  wr16(d, 4, len);
  int f = 6 + 2 * n;
  for (int i = 0; i < n; i++) {
    int cl;
    const char *c = irow_col(row, BMP_LHDR, n, i, &cl);
    wr16(d, 6 + 2 * i, f);
    if (!c) continue;
    std::memcpy(d + f, c, static_cast<size_t>(cl));
    f += cl;
  }
  return reinterpret_cast<Bmplet *>(d);
}

// ---- insert -------------------------------------------------------------------------

uint64_t xlog_reg_bmplet_insert(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, const char *row, int len) {
  return bt_reg_row_rec(XT_BMP_INSERT, chg, sto, blk, slot, row, len);
}

// Descends to the leaf that takes the row (contract): in every page the last
// slot whose entry is at or below the row by key and base (a sentinel is
// below every row; ties go right). The path gets (-1, -1), then one pair
// per level; children of kind-9 pages are locked shared, those of kind-10
// pages (leaves) exclusively. Error 329 at level 7 past 1000 non-leaf pages.
Buffer *bmp_find_insert_page(Store *s, const BmpLRow *lrow, const uint16_t *types, uint8_t n, VStack *path) {
  const char *row = row_bytes(lrow);
  return bt_descend_insert(
      s, BtDescentKinds{BMP_LEAF, BMP_UPPER, BMP_LOWER, BMP_LHDR, BMP_NLHDR}, path,
      [&](const char *ent, int hdr) { return bmp_cmp_row(row, BMP_LHDR, ent, hdr, types, n); }, bmp_nlrow_child);
}

namespace {

struct BmppIns {
  Store *s;
  const char *row;  // the page row
  int len;
  int bit;
  const uint16_t *types;
  int n;
  int mode = 0;          // store lock mode held
  Buffer *leaf = nullptr;  // page held
};

// Sets the bit in the entry at (b, sl) when it has the row's key and base.
bool bmpp_try_set_bit(BmppIns &c, int b, int sl) {
  const char *d = c.leaf->data;
  if (sl < 0 || sl >= blk_tup_num(d)) return false;
  char *e = blk_tup(c.leaf->data, sl);
  if (irow_sentinel(e, BMP_LHDR) || bmp_cmp_row(c.row, BMP_LHDR, e, BMP_LHDR, c.types, c.n) != 0) return false;
  {
    MutexGuard g(store_chg_mutex(c.s));
    sync_bmplet_set_bit(c.s, b, sl, c.bit);
    uint64_t chg = sto_next_chg(c.s);
    if (sto_logged(c.s)) {
      blk_set_chg_no(c.leaf->data, chg);
      c.leaf->redo_pos = bmpp_reg_bit(XT_BMP_SET_BIT, chg, c.s->sto_no, b, sl, c.bit);
    }
  }
  e[8 + (c.bit >> 3)] = static_cast<char>(e[8 + (c.bit >> 3)] | (1 << (c.bit & 7)));
  unlock_buff(c.leaf, 1, true);
  c.leaf = nullptr;
  return true;
}

// Places the row at (b, slot) of the held leaf: shipped, numbered and
// logged under the change mutex, then written.
void bmpp_fast_insert(BmppIns &c, int b, int slot, bool always_number) {
  {
    MutexGuard g(store_chg_mutex(c.s));
    sync_bmplet_insert(c.s, b, slot, c.row, c.len);
    uint64_t chg = sto_next_chg(c.s);
    if (always_number || sto_logged(c.s)) blk_set_chg_no(c.leaf->data, chg);
    if (sto_logged(c.s))
      c.leaf->redo_pos = xlog_reg_bmplet_insert(chg, c.s->sto_no, static_cast<int16_t>(b), static_cast<int16_t>(slot),
                                                c.row, c.len);
  }
  blk_insert_nth_tup_i(c.leaf->data, slot, c.row, c.len);
  unlock_buff(c.leaf, 1, true);
  c.leaf = nullptr;
}

int bmpp_insert_locked(BmppIns &c) {
  Store *s = c.s;
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
  VStack path;
  vstack_clear(path);
  c.leaf = bmp_find_insert_page(s, as_lrow(c.row), c.types, static_cast<uint8_t>(c.n), &path);
  int b, sl;
  vstack_pop(path, b, sl);
  if (bmpp_try_set_bit(c, b, sl)) return BT_OK;
  if (c.len + 4 < blk_free_size(c.leaf->data)) {
    bmpp_fast_insert(c, b, sl + 1, true);
    return BT_OK;
  }
  unlock_buff(c.leaf, 1, false);
  c.leaf = nullptr;
  store_unlock(s, c.mode);
  c.mode = 0;
  store_lock(s, LOCK_X_MODE);
  c.mode = LOCK_X_MODE;
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  // Without the store lock the let may have been marked full and its rows
  // moved to new stores by a let split: a row placed now would stay behind.
  if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
  vstack_clear(path);
  c.leaf = bmp_find_insert_page(s, as_lrow(c.row), c.types, static_cast<uint8_t>(c.n), &path);
  vstack_pop(path, b, sl);
  // Another insert may have added the row while no lock was held: one row
  // per key and run keeps the delete's scan and the search exact.
  if (bmpp_try_set_bit(c, b, sl)) return BT_OK;
  if (c.len + 4 < blk_free_size(c.leaf->data)) {
    bmpp_fast_insert(c, b, sl + 1, false);
    return BT_OK;
  }
  if (s->hot_blk < blks_per_chunk() - BT_RESERVE_BLKS) {
    sync_bmplet_split_insert(s, &path, b, sl + 1, c.row, c.len, c.n);
    Buffer *page = c.leaf;
    c.leaf = nullptr;  // the split releases it
    bmp_split_insert(s, path, static_cast<int16_t>(b), static_cast<int16_t>(sl + 1), page, as_lrow(c.row), c.n);
    return BT_OK;
  }
  unlock_buff(c.leaf, 1, false);
  c.leaf = nullptr;
  s->flag2 |= STO_F2_LET_FULL;
  return BT_FULL;
}

}  // namespace

// Inserts an index entry (contract): the row's first field holds the row
// position p; the page row has the run base of p and the bit of p. Waits out
// the redo barrier and takes the store lock IX: 1132 when the store is not
// the valid major copy, 47 when the let is marked full (also for a bit set).
// An entry with the row's key and base gets the bit (record 75); else a row
// that fits its leaf is placed (record 72); else under the store lock X the
// tests, the descent and the bit test run again and the row is placed, with
// a split while the store keeps 10 blocks in reserve, or the let is marked
// full (47). The caller's row is not changed. Rows longer than the smaller
// of 1024 bytes and a third of the page raise error 15.
int bmplet_insert(Store *s, const BmpLRow *lrow, const uint16_t *types, uint8_t n) {
  const char *row = row_bytes(lrow);
  int len = irow_len(row, BMP_LHDR);
  int max = bmplet_max_row_len();
  if (len > max) zp_raise(ZP_ERROR, ERR_IDX_DATA, max);
  heap_redo_barrier();
  BmppIns c{s, nullptr, len, 0, types, n};
  char *prow = bmpp_page_row(row, len, &c.bit);
  c.row = prow;
  store_lock(s, LOCK_IX_MODE);
  c.mode = LOCK_IX_MODE;
  int rc;
  try {
    rc = bmpp_insert_locked(c);
  } catch (...) {
    if (c.leaf) unlock_buff(c.leaf, 1, false);
    if (c.mode) store_unlock(s, c.mode);
    mc_free(prow);
    throw;
  }
  if (c.leaf) unlock_buff(c.leaf, 1, false);
  if (c.mode) store_unlock(s, c.mode);
  mc_free(prow);
  return rc;
}

// Places a row with splits (contract): the given page (block blk, locked X)
// is split around the point of bt_split_point, the row placed at slot on its
// side, and the new page's separator carried to the parent popped from the
// path, splitting parents in turn and the root at block 0 under a new root.
// Every page stays held until the split's records (73, 74, 72, 71) are
// written as one group; then each takes the group's position and is
// released. Runs under the exclusive store lock (on a replica copy, on the
// copy's apply thread).
void bmp_split_insert(Store *s, VStack &path, int16_t blk, int16_t slot, Buffer *page, const BmpLRow *lrow, int n) {
  bt_split_insert_shaped(s, BMP_LET_SHAPE, path, blk, slot, page, row_bytes(lrow), n);
}

// ---- delete ------------------------------------------------------------------------

// Clears the bit of an index entry (contract): the row's first field holds
// the row position p; the entry is the row with the row's key and the run
// base of p. The locks of LetDeleteLocks (1132 when not the valid major
// copy; a let marked full waits out its split); a descent
// where ties go left reaches the leftmost leaf that may hold it and the
// scan runs right until passed (802, nothing changed). The change is
// shipped (code 32), numbered and logged (record 76), then the bit is
// cleared whether or not it was set. The caller's row is not changed.
int bmplet_delete(Store *s, const BmpLRow *lrow, const uint16_t *types, uint8_t n) {
  const char *given = row_bytes(lrow);
  int len = irow_len(given, BMP_LHDR);
  heap_redo_barrier();
  int64_t p = bmp_base(given);
  int k = static_cast<int>(p & (BMP_RUN - 1));
  char *row = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(row, given, static_cast<size_t>(len));
  bmp_set_base(row, bmp_run_base(p));
  LetDeleteLocks locks(s);
  Buffer *buf = nullptr;
  auto done = [&](int rc) {
    if (buf) unlock_buff(buf, 1, false);
    locks.release();
    mc_free(row);
    return rc;
  };
  try {
    if (locks.take() != BT_OK) return done(BT_NOT_MAJOR);
    int blk, e;
    buf = bt_descend_delete(
        s, BtDescentKinds{BMP_LEAF, BMP_UPPER, BMP_LOWER, BMP_LHDR, BMP_NLHDR},
        [&](const char *ent, int hdr) { return bmp_cmp_row(row, BMP_LHDR, ent, hdr, types, n); }, bmp_nlrow_child,
        bmp_blk_error3, blk, e);
    int leaves = 0, P = blks_per_chunk();
    for (;;) {
      const char *b = buf->data;
      int cnt = blk_tup_num(b);
      int c = 1;
      for (; e < cnt; e++) {
        const char *ent = blk_tup(b, e);
        if (irow_sentinel(ent, BMP_LHDR)) continue;
        c = bmp_cmp_row(row, BMP_LHDR, ent, BMP_LHDR, types, n);
        if (c <= 0) break;
      }
      if (c == 0) break;
      if (c < 0) return done(BT_NO_ENTRY);
      int next = blk_next_blk(b);
      if (next < 1) return done(BT_NO_ENTRY);
      if (next >= P || ++leaves > P) bmp_blk_error3(s, next);
      unlock_buff(buf, 1, false);
      buf = nullptr;
      blk = next;
      buf = bt_lock(s, next, BUF_X);
      e = 0;
    }
    {
      MutexGuard g(store_chg_mutex(s));
      sync_bmplet_clr_bit(s, blk, e, k);
      uint64_t chg = sto_next_chg(s);
      if (sto_logged(s)) {
        blk_set_chg_no(buf->data, chg);
        buf->redo_pos = bmpp_reg_bit(XT_BMP_CLR_BIT, chg, s->sto_no, blk, e, k);
      }
    }
    char *ent = blk_tup(buf->data, e);
    ent[8 + (k >> 3)] = static_cast<char>(ent[8 + (k >> 3)] & ~(1 << (k & 7)));
    unlock_buff(buf, 1, true);
    buf = nullptr;
    return done(BT_OK);
  } catch (...) {
    done(0);
    throw;
  }
}
