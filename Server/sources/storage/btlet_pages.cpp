// B-tree let pages: formatting, comparisons, the insert descent, inserts
// with page and root splits, deletes and the let descriptor.
#include <algorithm>
#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"
#include "types/numeric/int_type.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

struct PtrList {  // buffers held by a split, or its redo records
  void *v[4 * VSTACK_PAIRS + 8];
  int n = 0;
  void add(void *p) {
    if (n >= static_cast<int>(sizeof v / sizeof v[0])) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
    v[n++] = p;
  }
};

void put16(char *p, int off, int v) { wr16(p, off, v); }
void put32(char *p, int off, uint32_t v) { std::memcpy(p + off, &v, 4); }
void put64(char *p, int off, uint64_t v) { std::memcpy(p + off, &v, 8); }

char *new_rec(int type, int len, uint64_t chg, uint32_t sto) {
  char *r = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  put16(r, 0, type);
  put64(r, 8, chg);
  put32(r, 16, sto);
  return r;
}

// Clears a page and gives it a kind, a right link and an empty directory.
void format_page(const Store *s, char *b, int kind, int right) {
  uint64_t chg = blk_chg_no(b);
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(b, chg);
  b[BLK_OFF_TYPE] = static_cast<char>(kind);
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(b, BLK_OFF_NEXT_BLK, right);
}

int tup_size(const char *b, int i) { return slot_length(blk_slot(b, i)) + 4; }

// The split point of a page about to take a row of rlen bytes at slot pos:
// the left page keeps the first a rows, a the largest count whose sizes stay
// below half the page; then moved so that each side keeps one row at least
// and the side that takes the new row still has room for it.
int split_point(const char *b, int pos, int rlen) {
  int cnt = blk_tup_num(b);
  int half = bt_usable() / 2;
  int a = 0, sum = 0;
  while (a < cnt && sum + tup_size(b, a) < half) sum += tup_size(b, a++);
  if (cnt <= 1) return cnt;
  a = std::clamp(a, 1, cnt - 1);
  auto side = [&](int from, int to, bool with_row) {
    int t = 0;
    for (int i = from; i < to; i++) t += tup_size(b, i);
    return t + (with_row ? rlen + 4 : 0);
  };
  // A side fits when the row's length + 4 stays below its free bytes, the
  // test the replay of the row's record applies.
  for (int guard = 0; guard < cnt; guard++) {
    if (side(a, cnt, pos >= a) >= bt_usable() && a < cnt - 1)
      a++;
    else if (side(0, a, pos < a) >= bt_usable() && a > 1)
      a--;
    else
      break;
  }
  return a;
}

}  // namespace

int bt_split_point(const char *b, int pos, int rlen) { return split_point(b, pos, rlen); }
void bt_format_page(const Store *s, char *b, int kind, int right) { format_page(s, b, kind, right); }
char *bt_new_rec(int type, int len, uint64_t chg, uint32_t sto) { return new_rec(type, len, chg, sto); }

// Records 41 to 44; a new root's change number restarts at 0 (the record's
// when logged), and rebuilt pages are shipped only with redo.
const BtLetShape BT_LET_SHAPE{BT_LEAF,    BT_UPPER,     BT_LOWER,     BT_LHDR,      BT_NLHDR,
                              XT_BT_ROOT, XT_BT_INSERT, XT_BT_SPLIT1, XT_BT_SPLIT2, bt_make_separator,
                              bt_new_blk, bt_blk_error, true,         false};

namespace {

void append_rows(char *dst, const char *src, int from, int to) {
  for (int i = from; i < to; i++) {
    uint32_t e = blk_slot(src, i);
    blk_insert_tup(dst, src + slot_offset(e), static_cast<int16_t>(slot_length(e)));
  }
}

}  // namespace

void bt_append_rows(char *dst, const char *src, int from, int to) { append_rows(dst, src, from, to); }

char *bt_rec_image(int type, const Store *s, int blk, const char *b) {
  int d = 4 * blk_tup_num(b);
  int f = g_blk_size - d - blk_free_size(b);
  char *r = new_rec(type, f + d + 32, blk_chg_no(b), s->sto_no);
  put16(r, 20, blk);
  put16(r, 22, f);
  put16(r, 24, d);
  std::memcpy(r + 26, b, static_cast<size_t>(f));
  std::memcpy(r + 26 + f, b + g_blk_size - d, static_cast<size_t>(d));
  return r;
}

namespace {

// A row record (type 42 or 72): block, slot, length and the row.
char *rec_insert(int type, const Store *s, uint64_t chg, int blk, int slot, const char *row, int len) {
  char *r = new_rec(type, len + 32, chg, s->sto_no);
  put16(r, 20, blk);
  put16(r, 22, slot);
  put16(r, 24, len);
  std::memcpy(r + 26, row, static_cast<size_t>(len));
  return r;
}

// Places a row at a slot of a page held for a split, numbered and recorded.
void place_row(Store *s, const BtLetShape &k, char *b, int blk, int slot, const char *row, int len, PtrList &recs) {
  uint64_t chg = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(b, chg);
    recs.add(rec_insert(k.rec_insert, s, chg, blk, slot, row, len));
  }
  blk_insert_nth_tup_i(b, slot, row, len);
}

// The separator of a page from its first row: a non-leaf row with the
// page as child and the row's complete key (the 6-byte sentinel for a
// sentinel leaf row); above the leaf level a copy of the first row.
}  // namespace

char *bt_make_separator(const char *b, int child, int n) {
  const char *r = blk_tup(b, 0);
  if (blk_kind(b) != BT_LEAF) {
    int len = irow_len(r, BT_NLHDR);
    char *sep = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    std::memcpy(sep, r, static_cast<size_t>(len));
    put16(sep, 0, child);
    return sep;
  }
  if (irow_sentinel(r, BT_LHDR)) {
    char *sep = static_cast<char *>(mc_alloc0(curr_mem(), BT_NL_SENTINEL_LEN));
    put16(sep, 0, child);
    put16(sep, 2, BT_NL_SENTINEL_LEN);
    return sep;
  }
  int shift = BT_LHDR - BT_NLHDR;
  int len = irow_len(r, BT_LHDR) - shift;
  char *sep = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  put16(sep, 0, child);
  put16(sep, 2, len);
  for (int i = 0; i < n; i++) {
    int o = rd16(r, BT_LHDR + 2 * i);
    put16(sep, BT_NLHDR + 2 * i, o < 0 ? o + shift : o - shift);
  }
  std::memcpy(sep + BT_NLHDR + 2 * n, r + BT_LHDR + 2 * n, static_cast<size_t>(len - BT_NLHDR - 2 * n));
  return sep;
}

namespace {

// Splits the full root under a new root at block 0 and places the row (a
// separator) at slot t: the old rows go to two new pages L and R of the old
// root's kind (L linked to R), the row to the side of its slot, and block 0
// is rewritten as an upper page with one row for each, without right link.
void split_root_page(Store *s, const BtLetShape &k, Buffer *root, const char *row, int t, PtrList &held,
                     PtrList &recs) {
  int lb = k.new_blk(s);
  Buffer *lbuf = bt_lock(s, lb, BUF_X, BUF_NEW_BLK);
  held.add(lbuf);
  int rb = k.new_blk(s);
  Buffer *rbuf = bt_lock(s, rb, BUF_X, BUF_NEW_BLK);
  held.add(rbuf);
  char *r0 = root->data, *L = lbuf->data, *R = rbuf->data;
  int kind = blk_kind(r0);
  format_page(s, L, kind, rb);
  format_page(s, R, kind, 0);
  int len = irow_len(row, k.nlhdr);
  int a = split_point(r0, t, len);
  append_rows(L, r0, 0, a);
  uint64_t c1 = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(L, c1);
    recs.add(bt_rec_image(k.rec_split2, s, lb, L));
  }
  append_rows(R, r0, a, blk_tup_num(r0));
  uint64_t c2 = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(R, c2);
    recs.add(bt_rec_image(k.rec_split2, s, rb, R));
  }
  if (t < a)
    place_row(s, k, L, lb, t, row, len, recs);
  else
    place_row(s, k, R, rb, t - a, row, len, recs);
  char *lrow = k.make_sep(L, lb, 0);
  char *rrow = k.make_sep(R, rb, 0);
  int l1 = irow_len(lrow, k.nlhdr), l2 = irow_len(rrow, k.nlhdr);
  uint64_t c4 = sto_next_chg(s);
  if (sto_logged(s)) {
    char *x = new_rec(k.rec_root, l1 + l2 + 28, c4, s->sto_no);
    put16(x, 20, l1);
    put16(x, 22, l2);
    std::memcpy(x + 24, lrow, static_cast<size_t>(l1));
    std::memcpy(x + 24 + l1, rrow, static_cast<size_t>(l2));
    recs.add(x);
  }
  if (k.root_chg_from_zero) std::memset(r0, 0, static_cast<size_t>(g_blk_size));
  format_page(s, r0, k.upper, -1);
  if (sto_logged(s)) blk_set_chg_no(r0, c4);
  blk_insert_tup(r0, lrow, static_cast<int16_t>(l1));
  blk_insert_tup(r0, rrow, static_cast<int16_t>(l2));
  mc_free(lrow);
  mc_free(rrow);
}

}  // namespace

// ---- rows, keys and comparisons ------------------------------------------------------

char *make_bt_lrow(uint64_t pos, int n, const char *const *vals, const int *lens) {
  return bt_build_row(BT_LHDR, pos, n, vals, lens);
}

char *bt_build_row(int hdr, uint64_t first, int n, const char *const *vals, const int *lens) {
  int len = hdr + 2 * n;
  for (int i = 0; i < n; i++)
    if (vals[i]) len += lens[i];
  char *r = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  irow_set_pos(r, first);
  put16(r, hdr - 2, len);
  int f = hdr + 2 * n;
  for (int i = 0; i < n; i++) {
    if (!vals[i]) {
      put16(r, hdr + 2 * i, -f);
      continue;
    }
    put16(r, hdr + 2 * i, f);
    std::memcpy(r + f, vals[i], static_cast<size_t>(lens[i]));
    f += lens[i];
  }
  return r;
}

Key *key_alloc(int n) {
  Key *k = static_cast<Key *>(mc_alloc0(curr_mem(), key_size(n)));
  k->n = n;
  return k;
}

void key_free(Key *k) {
  if (!k) return;
  for (int i = 0; i < k->n; i++) var_free(&key_col(k, i)->val);
  mc_free(k);
}

int bt_cmp_val(int t, const char *a, int alen, const char *b, int blen) {
  int r;
  if (!a || !b) {
    r = (!a && !b) ? 0 : (!a ? 1 : -1);
  } else {
    int tid = t & 0x7FFF;
    const TType *tt = tid < SYS_DTYPE_SLOTS ? sys_dtypes[tid] : nullptr;
    if (!tt || !tt->compare) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    r = tt->compare(a, alen, b, blen);
  }
  return (t & 0x8000) ? -r : r;
}

int bt_cmp_row(const char *row, int rh, const char *ent, int eh, const uint16_t *types, int n) {
  if (irow_sentinel(ent, eh)) return 1;
  for (int i = 0; i < n; i++) {
    int al, bl;
    const char *a = irow_col(row, rh, n, i, &al);
    const char *b = irow_col(ent, eh, n, i, &bl);
    int r = bt_cmp_val(types[i], a, al, b, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

// Contract: as bt_cmp_val for each column of the key over [from, to), the
// first difference deciding (a marker decides by its sign). Two non-NULL
// values of the 32- and 64-bit integer types are compared here as their
// compare does (it reads the value bytes alone, whatever the lengths).
int bt_cmp_key(const Key *k, int from, int to, const char *ent, int eh, int n) {
  for (int i = from; i < to; i++) {
    const KeyCol *c = key_col(k, i);
    if (c->marker) return c->marker < 0 ? -1 : 1;
    int bl;
    const char *b = irow_col(ent, eh, n, i, &bl);
    const char *a = var_is_null(&c->val) ? nullptr : var_data(&c->val);
    int r;
    const int tid = c->type & 0x7FFF;
    const TType *tt = a && b && tid < SYS_DTYPE_SLOTS ? sys_dtypes[tid] : nullptr;
    if (tt != nullptr && tt->compare == int_cmp) {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      r = x < y ? -1 : (x > y ? 1 : 0);
      if (c->type & 0x8000) r = -r;
    } else if (tt != nullptr && tt->compare == long_cmp) {
      int64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      r = x < y ? -1 : (x > y ? 1 : 0);
      if (c->type & 0x8000) r = -r;
    } else {
      r = bt_cmp_val(c->type, a, a ? static_cast<int>(c->val.len) : 0, b, bl);
    }
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

void bt_key_lead(const Key *k, BtKeyLead *lead) {
  *lead = BtKeyLead{};
  if (k->n < 1) return;
  const KeyCol *c = key_col(k, 0);
  if (c->marker || var_is_null(&c->val)) return;
  const int tid = c->type & 0x7FFF;
  const TType *tt = tid < SYS_DTYPE_SLOTS ? sys_dtypes[tid] : nullptr;
  if (tt == nullptr) return;
  const char *a = var_data(&c->val);
  if (tt->compare == int_cmp) {
    int32_t x;
    std::memcpy(&x, a, 4);
    lead->v = x;
    lead->width = 4;
  } else if (tt->compare == long_cmp) {
    std::memcpy(&lead->v, a, 8);
    lead->width = 8;
  } else {
    return;
  }
  lead->desc = (c->type & 0x8000) != 0;
}

int btlet_max_row_len() { return std::min(def_index_row_length, bt_usable() / 3); }

void vstack_push(VStack &s, const Store *st, int blk, int slot) {
  if (s.n + 2 > 2 * VSTACK_PAIRS) bt_blk_error(st, blk);
  s.v[s.n++] = blk;
  s.v[s.n++] = slot;
}

Buffer *bt_lock(Store *s, int b, int mode, int flags) {
  if (b < 0 || b >= blks_per_chunk()) bt_blk_error(s, b);
  Buffer *buf = lock_space_buff(s->space_id, static_cast<int32_t>(s->chunk_no) * blks_per_chunk() + b, mode, flags);
  if (!buf) bt_blk_error(s, b);
  if (static_cast<uint8_t>(buf->data[BLK_OFF_ENCRYPTOR]) != s->encry_id)
    buf->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  return buf;
}

int bt_new_blk(Store *s) {
  if (s->hot_blk + 1 >= blks_per_chunk()) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  s->hot_blk = static_cast<int16_t>(s->hot_blk + 1);
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
  return s->hot_blk;
}

// ---- formatting ---------------------------------------------------------------------

void btlet_init_root_page(Store *s, bool log, bool ship, uint64_t replay_chg) {
  if (ship) sync_btlet_init(s);
  uint64_t chg = replay_chg;
  if (chg == 0) {
    chg = sto_next_chg(s);
  } else {
    if (s->lsn < chg) s->lsn = chg;
    sto_mark_dirty(s);
  }
  uint64_t g = 0;
  if (sto_logged(s) && log) {
    char *x = new_rec(40, 20, chg, s->sto_no);
    try {
      g = reg_redo_item(x, 20);
    } catch (...) {
      mc_free(x);
      throw;
    }
    mc_free(x);
  }
  char nl[BT_NL_SENTINEL_LEN] = {};
  put16(nl, 0, 1);
  put16(nl, 2, BT_NL_SENTINEL_LEN);
  char lf[BT_LEAF_SENTINEL_LEN] = {};
  irow_set_pos(lf, BT_POS_NONE);
  put16(lf, 8, BT_LEAF_SENTINEL_LEN);
  bt_format_let(s, BT_LOWER, BT_LEAF, chg, g, nl, BT_NL_SENTINEL_LEN, lf, BT_LEAF_SENTINEL_LEN, log);
}

void bt_format_let(Store *s, int root_kind, int leaf_kind, uint64_t chg, uint64_t g, const char *nl, int nl_len,
                   const char *lf, int lf_len, bool log) {
  Buffer *r = bt_lock(s, 0, BUF_X, BUF_NEW_BLK);
  r->redo_pos = g;
  format_page(s, r->data, root_kind, -1);
  blk_set_chg_no(r->data, chg);
  blk_insert_tup(r->data, nl, static_cast<int16_t>(nl_len));
  unlock_buff(r, 1, true);
  Buffer *l = bt_lock(s, 1, BUF_X, BUF_NEW_BLK);
  l->redo_pos = g;
  format_page(s, l->data, leaf_kind, -1);
  blk_set_chg_no(l->data, chg);
  blk_insert_tup(l->data, lf, static_cast<int16_t>(lf_len));
  unlock_buff(l, 1, true);
  s->root_blk = 0;
  s->hot_blk = 1;
  sto_mark_dirty(s);
  save_store_ctl(s, log, false);
}

// ---- insert ---------------------------------------------------------------------------

uint64_t bt_reg_row_rec(int type, uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len) {
  // Index rows are short: the record is built on the stack when it fits.
  char local[1100];
  char *r = len + 32 <= static_cast<int>(sizeof local)
                ? local
                : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 32));
  std::memset(r, 0, 32);
  put16(r, 0, type);
  put64(r, 8, chg);
  put32(r, 16, sto);
  put16(r, 20, blk);
  put16(r, 22, slot);
  put16(r, 24, len);
  std::memcpy(r + 26, row, static_cast<size_t>(len));
  std::memset(r + 26 + len, 0, 6);
  uint64_t pos;
  try {
    pos = reg_redo_item(r, len + 32);
  } catch (...) {
    if (r != local) mc_free(r);
    throw;
  }
  if (r != local) mc_free(r);
  return pos;
}

uint64_t xlog_reg_btlet_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len) {
  return bt_reg_row_rec(XT_BT_INSERT, chg, sto, blk, slot, row, len);
}

// Descends from the root to the leaf that takes the row: in every page the
// last slot whose entry is at or below the row (equal keys go right, a
// sentinel is below every row). The path gets (-1, -1), then one pair per
// level; the leaf comes back locked exclusively (shared under an upper page
// that is a leaf never happens: leaves hang under kind-4 pages only).
Buffer *find_insert_page(Store *s, const char *row, const uint16_t *types, int n, VStack *path) {
  return bt_descend_insert(
      s, BtDescentKinds{BT_LEAF, BT_UPPER, BT_LOWER, BT_LHDR, BT_NLHDR}, path,
      [&](const char *ent, int hdr) { return bt_cmp_row(row, BT_LHDR, ent, hdr, types, n); }, nlrow_child);
}

namespace {

// The insert under the store lock; mode is the mode now held (0 none), leaf
// the page held, so that an error releases both.
int insert_locked(Store *s, const char *row, int len, const uint16_t *types, int n, int &mode, Buffer *&leaf) {
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
  auto fast = [&](int b, int slot) {
    {
      MutexGuard g(store_chg_mutex(s));
      sync_btlet_insert(s, b, slot, row, len);
      uint64_t chg = sto_next_chg(s);
      if (sto_logged(s)) {
        blk_set_chg_no(leaf->data, chg);
        leaf->redo_pos = xlog_reg_btlet_insert(chg, s->sto_no, b, slot, row, len);
      }
    }
    blk_insert_nth_tup_i(leaf->data, slot, row, len);
    unlock_buff(leaf, 1, true);
    leaf = nullptr;
  };
  VStack path;
  vstack_clear(path);
  leaf = find_insert_page(s, row, types, n, &path);
  int b, sl;
  vstack_pop(path, b, sl);
  if (len + 4 < blk_free_size(leaf->data)) {
    fast(b, sl + 1);
    return BT_OK;
  }
  unlock_buff(leaf, 1, false);
  leaf = nullptr;
  store_unlock(s, mode);
  mode = 0;
  store_lock(s, LOCK_X_MODE);
  mode = LOCK_X_MODE;
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  // While no store lock was held the let may have been marked full and its
  // rows moved to new stores by a let split; a row placed now would stay
  // behind in the old store, so the mark is read again.
  if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
  vstack_clear(path);
  leaf = find_insert_page(s, row, types, n, &path);
  vstack_pop(path, b, sl);
  if (len + 4 < blk_free_size(leaf->data)) {
    fast(b, sl + 1);
    return BT_OK;
  }
  if (s->hot_blk < blks_per_chunk() - BT_RESERVE_BLKS) {
    sync_btlet_split_insert(s, &path, b, sl + 1, row, len, n);
    Buffer *page = leaf;
    leaf = nullptr;  // the split releases it
    btlet_split_insert(s, path, b, sl + 1, page, row, n);
    return BT_OK;
  }
  unlock_buff(leaf, 1, false);
  leaf = nullptr;
  s->flag2 |= STO_F2_LET_FULL;
  return BT_FULL;
}

}  // namespace

// Inserts an index row (contract): waits out the redo barrier, takes the
// store lock IX; 1132 when the store is not the valid major copy, 47 when the
// let is marked full. A row that fits its leaf (length + 4 below the free
// bytes) is placed at once: shipped, numbered and logged under the change
// mutex, then written. Otherwise the store lock is taken X, the major state
// and the full mark are tested again (1132, 47), the descent runs again and,
// while the store keeps 10 blocks in reserve, the split insert
// places the row; without the reserve the let is marked full (47). Rows
// longer than btlet_max_row_len raise error 15.
int btlet_insert(Store *s, const char *row, const uint16_t *types, int n) {
  int len = irow_len(row, BT_LHDR);
  int max = btlet_max_row_len();
  if (len > max) zp_raise(ZP_ERROR, ERR_IDX_DATA, max);
  heap_redo_barrier();
  store_lock(s, LOCK_IX_MODE);
  int mode = LOCK_IX_MODE;
  Buffer *leaf = nullptr;
  int rc;
  try {
    rc = insert_locked(s, row, len, types, n, mode, leaf);
  } catch (...) {
    if (leaf) unlock_buff(leaf, 1, false);
    if (mode) store_unlock(s, mode);
    throw;
  }
  if (leaf) unlock_buff(leaf, 1, false);
  if (mode) store_unlock(s, mode);
  return rc;
}

// Places a row with splits (contract): the given page (block blk, locked X)
// is split in two around the point of split_point, the row placed at slot,
// and the new page's separator is carried to the parent popped from the
// path, splitting parents as needed and the root at block 0 under a new
// root. Every page stays held until the split's redo records are written as
// one group; then each takes the group's position and is released in the
// order taken. Runs under the exclusive store lock.
void btlet_split_insert(Store *s, VStack &path, int blk, int slot, Buffer *page, const char *row, int n) {
  bt_split_insert_shaped(s, BT_LET_SHAPE, path, blk, slot, page, row, n);
}

void bt_split_insert_shaped(Store *s, const BtLetShape &k, VStack &path, int blk, int slot, Buffer *page,
                            const char *row, int n) {
  PtrList held, recs;
  Buffer *root = page;
  if (blk != 0) root = bt_lock(s, 0, BUF_X);
  held.add(root);
  if (page != root) held.add(page);
  Buffer *cur = page;
  int curb = blk, pos = slot;
  bool leaf = true;
  const char *r = row;
  char *sep = nullptr;
  for (;;) {
    int len = irow_len(r, leaf ? k.lhdr : k.nlhdr);
    int nb = k.new_blk(s);
    Buffer *nbuf = bt_lock(s, nb, BUF_X, BUF_NEW_BLK);
    held.add(nbuf);
    char *P = cur->data, *N = nbuf->data;
    int kind = blk_kind(P);
    format_page(s, N, kind, blk_next_blk(P));
    int a = split_point(P, pos, len);
    char *scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
    std::memcpy(scratch, P, static_cast<size_t>(g_blk_size));
    format_page(s, P, kind, nb);
    append_rows(P, scratch, 0, a);
    uint64_t c1 = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(P, c1);
      char *x = new_rec(k.rec_split1, 28, c1, s->sto_no);
      put16(x, 20, curb);
      put16(x, 22, nb);
      put16(x, 24, a);
      recs.add(x);
    }
    append_rows(N, scratch, a, blk_tup_num(scratch));
    mc_free(scratch);
    uint64_t c2 = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(N, c2);
      recs.add(bt_rec_image(k.rec_split2, s, nb, N));
    }
    if (pos < a)
      place_row(s, k, P, curb, pos, r, len, recs);
    else
      place_row(s, k, N, nb, pos - a, r, len, recs);
    char *nsep = k.make_sep(N, nb, n);
    if (sep) mc_free(sep);
    sep = nsep;
    int p, t;
    vstack_pop(path, p, t);
    int slen = irow_len(sep, k.nlhdr);
    if (p < 0) bt_blk_error(s, curb);
    if (p == 0) {
      if (slen + 4 < blk_free_size(root->data))
        place_row(s, k, root->data, 0, t + 1, sep, slen, recs);
      else
        split_root_page(s, k, root, sep, t + 1, held, recs);
      break;
    }
    Buffer *pb = bt_lock(s, p, BUF_X);
    held.add(pb);
    if (slen + 4 < blk_free_size(pb->data)) {
      place_row(s, k, pb->data, p, t + 1, sep, slen, recs);
      break;
    }
    cur = pb;
    curb = p;
    pos = t + 1;
    leaf = false;
    r = sep;
  }
  mc_free(sep);
  uint64_t g = 0;
  if (recs.n) {
    try {
      g = reg_xgroup(recs.v, recs.n);
    } catch (...) {
      for (int i = 0; i < recs.n; i++) mc_free(recs.v[i]);
      throw;
    }
    for (int i = 0; i < recs.n; i++) mc_free(recs.v[i]);
    crash_point(CP_LET_SPLIT);
  }
  for (int i = 0; i < held.n; i++) {
    Buffer *h = static_cast<Buffer *>(held.v[i]);
    h->redo_pos = g;
    unlock_buff(h, 1, true);
  }
}

// ---- delete -----------------------------------------------------------------------------

// Deletes the entry with the row's key and row position (contract): the
// locks of LetDeleteLocks (1132 when not the valid major copy; a let marked
// full waits out its split); a descent where ties go left reaches the
// leftmost leaf that may hold the key and the scan runs right until the key
// is passed (802). Slot 0 keeps its tuple as the page's fence: only its row
// position becomes all ones. The locks are released on every path.
int btlet_delete(Store *s, const char *row, const uint16_t *types, int n) {
  heap_redo_barrier();
  LetDeleteLocks locks(s);
  if (locks.take() != BT_OK) return BT_NOT_MAJOR;
  uint64_t pos = irow_pos(row);
  int blk, k;
  Buffer *buf = bt_descend_delete(
      s, BtDescentKinds{BT_LEAF, BT_UPPER, BT_LOWER, BT_LHDR, BT_NLHDR},
      [&](const char *ent, int hdr) { return bt_cmp_row(row, BT_LHDR, ent, hdr, types, n); }, nlrow_child,
      bt_blk_error, blk, k);
  int leaves = 0;
  for (;;) {
    const char *b = buf->data;
    int cnt = blk_tup_num(b);
    bool found = false;
    for (; k < cnt; k++) {
      const char *e = blk_tup(b, k);
      if (irow_sentinel(e, BT_LHDR)) continue;
      int c = bt_cmp_row(row, BT_LHDR, e, BT_LHDR, types, n);
      if (c < 0) break;
      if (c == 0 && irow_pos(e) == pos) {
        found = true;
        break;
      }
    }
    if (found) break;
    int next = blk_next_blk(b);
    unlock_buff(buf, 1, false);
    if (k < cnt || next < 1 || ++leaves > blks_per_chunk()) return BT_NO_ENTRY;
    blk = next;
    buf = bt_lock(s, next, BUF_X);
    k = 0;
  }
  try {
    MutexGuard g(store_chg_mutex(s));
    sync_btlet_delete(s, blk, k);
    uint64_t chg = sto_next_chg(s);
    if (sto_logged(s)) {
      blk_set_chg_no(buf->data, chg);
      char x[24] = {};
      put16(x, 0, 45);
      put64(x, 8, chg);
      put32(x, 16, s->sto_no);
      put16(x, 20, blk);
      put16(x, 22, k);
      buf->redo_pos = reg_redo_item(x, 24);
    }
  } catch (...) {
    unlock_buff(buf, 1, false);
    throw;
  }
  if (k > 0)
    blk_delete_nth_tup_i(buf->data, k);
  else
    irow_set_pos(blk_tup(buf->data, 0), BT_POS_NONE);
  unlock_buff(buf, 1, true);
  return BT_OK;
}

// ---- descriptor ---------------------------------------------------------------------------

Btlet *make_btlet(const char *row, uint32_t gsto_no, int n) {
  if (irow_sentinel(row, BT_LHDR)) {
    Btlet *d = static_cast<Btlet *>(mc_alloc0(curr_mem(), 8));
    d->gsto_no = gsto_no;
    d->len = 8;
    return d;
  }
  int first = abs16(rd16(row, BT_LHDR));
  int len = 2 * n + 6 + (irow_len(row, BT_LHDR) - first);
  char *d = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  put32(d, 0, gsto_no);
  put16(d, 4, len);
  int f = 2 * n + 6;
  for (int i = 0; i < n; i++) {
    int cl;
    const char *c = irow_col(row, BT_LHDR, n, i, &cl);
    if (!c) {
      put16(d, 6 + 2 * i, -f);
      continue;
    }
    put16(d, 6 + 2 * i, f);
    std::memcpy(d + f, c, static_cast<size_t>(cl));
    f += cl;
  }
  return reinterpret_cast<Btlet *>(d);
}
