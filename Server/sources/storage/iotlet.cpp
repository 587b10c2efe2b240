// Iotlet pages: rows, separators and descriptors, the descent, inserts and
// imports with page splits, the first page, the rebuild of the non-leaf
// levels and the row count.
#include "storage/iotlet.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "storage/btlet_sync_iface.h"
#include "storage/idalloc.h"
#include "storage/heap_change.h"
#include "storage/iot_redo.h"
#include "storage/tablespace.h"

namespace {

int bm_len(int n) { return (n + 7) / 8; }
int off_w(const char *r) { return (r[24] & 0x20) ? 2 : 1; }
int off_at(const char *r, int n, int i) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(r) + BROW_HDR + bm_len(n);
  return off_w(r) == 2 ? (p[2 * i] << 8 | p[2 * i + 1]) : p[i];
}
void put_be(char *p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}
void put16(char *p, int off, int v) { wr16(p, off, v); }

bool iot_page(int kind) { return kind == IOT_LEAF || kind == IOT_UPPER || kind == IOT_LOWER; }

// A row against a page entry over the k key columns: sentinels (the leaf
// sentinel, the 6-byte separator) are below every row.
int cmp_entry(const char *row, const char *ent, bool leaf, const uint16_t *types, int k) {
  if (leaf ? brow_sentinel(ent) : irow_sentinel(ent, BT_NLHDR)) return 1;
  for (int i = 0; i < k; i++) {
    int al, bl;
    const char *a = brow_col(row, i, &al);
    const char *b = leaf ? brow_col(ent, i, &bl) : irow_col(ent, BT_NLHDR, k, i, &bl);
    int r = bt_cmp_val(types[i], a, al, b, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

// The last slot whose entry is not higher than the row (ties go right).
int last_not_higher(const char *b, const char *row, const uint16_t *types, int k) {
  bool leaf = blk_kind(b) == IOT_LEAF;
  int lo = 0, hi = blk_tup_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (cmp_entry(row, blk_tup(b, mid), leaf, types, k) < 0)
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo < 0 ? 0 : lo;
}

char *new_rec(int type, int len, uint64_t chg, uint32_t sto, int blk) {
  char *r = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  put16(r, 0, type);
  std::memcpy(r + 8, &chg, 8);
  std::memcpy(r + 16, &sto, 4);
  put16(r, 20, blk);
  return r;
}

char *rec_insert(const Store *s, uint64_t chg, int blk, int slot, const char *row, int len) {
  char *r = new_rec(48, len + 32, chg, s->sto_no, blk);
  put16(r, 22, slot);
  put16(r, 24, len);
  std::memcpy(r + 26, row, static_cast<size_t>(len));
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

// A new page block: highest in use plus one (error 329 when none is left).
int iot_new_blk(Store *s) {
  if (s->hot_blk + 1 >= blks_per_chunk()) bt_blk_error(s, -1);
  return bt_new_blk(s);
}

void format_iot_page(const Store *s, char *b, int kind, int right) {
  uint64_t chg = blk_chg_no(b);
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(b, chg);
  b[BLK_OFF_TYPE] = static_cast<char>(kind);
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(b, BLK_OFF_NEXT_BLK, right);
}

// Formats a page on a block newly taken by the store. A block still cached
// keeps the bytes of its previous use (a page of a dropped store, with that
// store's change numbers): the page starts at change number 0, below every
// record of this store, so that replay applies the records that follow.
void format_new_iot_page(const Store *s, char *b, int kind, int right) {
  format_iot_page(s, b, kind, right);
  blk_set_chg_no(b, 0);
}

void append_rows(char *dst, const char *src, int from, int to) {
  for (int i = from; i < to; i++) {
    uint32_t e = blk_slot(src, i);
    blk_insert_tup(dst, src + slot_offset(e), static_cast<int16_t>(slot_length(e)));
  }
}

void set_rowid(const Store *s, uint64_t *rowid, int blk, int slot, uint64_t rec) {
  rowid[0] = static_cast<uint64_t>(s->gsto_no) << 32 | static_cast<uint64_t>(static_cast<uint16_t>(blk)) << 16 |
             static_cast<uint16_t>(slot);
  rowid[1] = rec;
}

struct Held {
  Buffer *v[4 * VSTACK_PAIRS + 8];
  int n = 0;
  void add(Buffer *b) {
    if (n >= static_cast<int>(sizeof v / sizeof v[0])) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
    v[n++] = b;
  }
};
struct Recs {
  void *v[5 * VSTACK_PAIRS + 8];
  int n = 0;
  void add(void *r) {
    if (n >= static_cast<int>(sizeof v / sizeof v[0])) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
    v[n++] = r;
  }
};

// Splits pages up the path to place the row (contract in iot_split_insert);
// import writes no undo, no redo and no page change numbers.
void split_insert(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k, uint64_t *rowid,
                  int flags, bool import) {
  Held held;
  Recs recs;
  held.add(leaf);
  bool logged = !import && sto_logged(s);
  uint64_t rec = brow_rec_id(row);
  Buffer *cur = leaf;
  int curb = blk, pos = slot;
  bool at_leaf = true;
  const char *r = row;
  char *sep = nullptr;
  if (import) sto_next_chg(s);
  try {
    for (;;) {
      int len = at_leaf ? brow_len(r) : irow_len(r, BT_NLHDR);
      int nb = iot_new_blk(s);
      Buffer *nbuf = bt_lock(s, nb, BUF_X, BUF_NEW_BLK);
      held.add(nbuf);
      char *P = cur->data, *N = nbuf->data;
      int kind = blk_kind(P);
      format_new_iot_page(s, N, kind, blk_next_blk(P));
      int a = bt_split_point(P, pos, len);
      char *scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
      std::memcpy(scratch, P, static_cast<size_t>(g_blk_size));
      format_iot_page(s, P, kind, nb);
      append_rows(P, scratch, 0, a);
      append_rows(N, scratch, a, blk_tup_num(scratch));
      mc_free(scratch);
      if (logged) {
        uint64_t c1 = sto_next_chg(s);
        blk_set_chg_no(P, c1);
        char *x = new_rec(49, 28, c1, s->sto_no, curb);
        put16(x, 22, nb);
        put16(x, 24, a);
        recs.add(x);
        uint64_t c2 = sto_next_chg(s);
        blk_set_chg_no(N, c2);
        int d = 4 * blk_tup_num(N);
        int f = g_blk_size - d - blk_free_size(N);
        char *y = new_rec(50, f + d + 32, c2, s->sto_no, nb);
        put16(y, 22, f);
        put16(y, 24, d);
        std::memcpy(y + 26, N, static_cast<size_t>(f));
        std::memcpy(y + 26 + f, N + g_blk_size - d, static_cast<size_t>(d));
        recs.add(y);
      }
      char *tb = pos < a ? P : N;
      int tblk = pos < a ? curb : nb, ts = pos < a ? pos : pos - a;
      if (at_leaf && !import && !(flags & 2)) undo_reg_iot_insert(s, tblk, ts, rec);
      if (logged) {
        uint64_t c3 = sto_next_chg(s);
        blk_set_chg_no(tb, c3);
        recs.add(rec_insert(s, c3, tblk, ts, r, len));
      }
      blk_insert_nth_tup_i(tb, ts, r, len);
      if (at_leaf) set_rowid(s, rowid, tblk, ts, rec);
      char *nsep = at_leaf ? make_prow(blk_tup(N, 0), nb, k) : make_prow1(blk_tup(N, 0), nb);
      if (sep) mc_free(sep);
      sep = nsep;
      int p, t;
      vstack_pop(path, p, t);
      int slen = irow_len(sep, BT_NLHDR);
      if (p < 0) {  // the split page was the root: a new root above it
        int rb = iot_new_blk(s);
        Buffer *rbuf = bt_lock(s, rb, BUF_X, BUF_NEW_BLK);
        held.add(rbuf);
        int rkind = at_leaf ? IOT_LOWER : IOT_UPPER;
        format_new_iot_page(s, rbuf->data, rkind, -1);
        char first[BT_NL_SENTINEL_LEN] = {};
        put16(first, 0, curb);
        put16(first, 2, BT_NL_SENTINEL_LEN);
        if (logged) {
          uint64_t c4 = sto_next_chg(s);
          blk_set_chg_no(rbuf->data, c4);
          char *x = new_rec(47, slen + 42, c4, s->sto_no, rb);
          int32_t kk = rkind;
          std::memcpy(x + 24, &kk, 4);
          put16(x, 28, BT_NL_SENTINEL_LEN);
          put16(x, 30, slen);
          std::memcpy(x + 32, first, BT_NL_SENTINEL_LEN);
          std::memcpy(x + 38, sep, static_cast<size_t>(slen));
          recs.add(x);
        }
        blk_insert_tup(rbuf->data, first, BT_NL_SENTINEL_LEN);
        blk_insert_tup(rbuf->data, sep, static_cast<int16_t>(slen));
        s->root_blk = static_cast<int16_t>(rb);
        sto_mark_dirty(s);
        save_store_ctl(s, true, false);
        break;
      }
      Buffer *pb = bt_lock(s, p, BUF_X);
      held.add(pb);
      if (slen + 4 < blk_free_size(pb->data)) {
        if (logged) {
          uint64_t c5 = sto_next_chg(s);
          blk_set_chg_no(pb->data, c5);
          recs.add(rec_insert(s, c5, p, t + 1, sep, slen));
        }
        blk_insert_nth_tup_i(pb->data, t + 1, sep, slen);
        break;
      }
      cur = pb;
      curb = p;
      pos = t + 1;
      at_leaf = false;
      r = sep;
    }
  } catch (...) {
    if (sep) mc_free(sep);
    for (int i = 0; i < recs.n; i++) mc_free(recs.v[i]);
    throw;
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
  }
  for (int i = 0; i < held.n; i++) {
    held.v[i]->redo_pos = g;
    unlock_buff(held.v[i], 1, true);
  }
}

}  // namespace

void (*iotlet_upgrade_hook)(Store *s) = nullptr;

namespace {

constexpr int IOT_KEY_WAIT = -2;     // put_row: wait for *wait_tid, then try again
constexpr int IOT_KEY_WAITS_MAX = 100;

// A stored row with the new row's key against the insert: BT_OK no
// conflict (a row deleted by a finished transaction or by the caller's
// own), IOT_DUP_KEY a live row, IOT_KEY_WAIT a row another active
// transaction inserted, changed or deleted (*wait_tid: that transaction).
int iot_judge_key_row(const char *ent, uint64_t me, uint64_t *wait_tid) {
  uint64_t w = brow_writer(ent);
  if (brow_deleted(ent)) {
    if (w == (me & 0xFFFFFFFFFFFFull) || !heap_txn_calls.is_active_g(w)) return BT_OK;
  } else if (w == (me & 0xFFFFFFFFFFFFull) || !heap_txn_calls.is_active_g(w)) {
    return IOT_DUP_KEY;
  }
  *wait_tid = w;
  return IOT_KEY_WAIT;
}

// The leftmost leaf that may hold rows with the row's key: at each level
// the last separator strictly below the key (non-leaf pages share-locked
// one at a time; the leaf itself is not locked). held: the leaf the caller
// holds, returned at once when it is the root.
int iot_first_leaf_for(Store *s, int held, const char *row, const uint16_t *types, int k) {
  int blk = s->root_blk;
  if (blk == held) return held;
  for (int depth = 0; depth < BT_MAX_DESCENT; depth++) {
    Buffer *b = bt_lock(s, blk, BUF_S);
    const char *d = b->data;
    int kind = blk_kind(d);
    if (kind == IOT_LEAF || !iot_page(kind) || blk_tup_num(d) == 0) {
      unlock_buff(b, 1, false);
      return blk;
    }
    int lo = 0, hi = blk_tup_num(d) - 1;
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if (cmp_entry(row, blk_tup(d, mid), false, types, k) > 0)
        lo = mid;
      else
        hi = mid - 1;
    }
    int child = nlrow_child(blk_tup(d, lo));
    unlock_buff(b, 1, false);
    if (kind == IOT_LOWER) return child;
    blk = child;
  }
  bt_blk_error(s, blk);
  return -1;
}

// Contract (uniqueness of an insert, under the leaf's exclusive lock): the
// rows with the new row's key, from the insert position leftwards and,
// when they reach the leaf's start, in the leaves before it (share-locked
// one at a time, left to right: inserts of the key all go to the held
// leaf and splits are kept out by the allocation lock the insert holds).
int iot_key_conflict(Store *s, Buffer *leaf, int blk, int slot, const char *row, const uint16_t *types, int k,
                     uint64_t *wait_tid) {
  uint64_t me = curr_trans_id();
  const char *d = leaf->data;
  for (int i = slot; i >= 0; i--) {
    if (blk_slot(d, i) & SLOT_NOT_LIVE) continue;
    const char *ent = blk_tup(d, i);
    if (cmp_entry(row, ent, true, types, k) != 0) return BT_OK;
    int c = iot_judge_key_row(ent, me, wait_tid);
    if (c != BT_OK) return c;
  }
  int from = iot_first_leaf_for(s, blk, row, types, k);
  for (int hops = 0; from >= 0 && from != blk && hops < blks_per_chunk(); hops++) {
    Buffer *b = bt_lock(s, from, BUF_S);
    const char *p = b->data;
    int rc = BT_OK;
    bool past = false;
    for (int i = 0; i < blk_tup_num(p) && !past && rc == BT_OK; i++) {
      if (blk_slot(p, i) & SLOT_NOT_LIVE) continue;
      const char *ent = blk_tup(p, i);
      int c = cmp_entry(row, ent, true, types, k);
      if (c < 0) past = true;
      if (c == 0) rc = iot_judge_key_row(ent, me, wait_tid);
    }
    int next = blk_next_blk(p);
    unlock_buff(b, 1, false);
    if (rc != BT_OK || past) return rc;
    from = next > 0 ? next : -1;
  }
  return BT_OK;
}

// Places a row that fits at slot of the locked leaf: numbered, shipped,
// undone and logged as one insertion (no redo, undo or page number on import).
void place_fitting(Store *s, Buffer *leaf, int blk, int slot, const char *row, int len, int flags, bool import) {
  if (import) {
    sto_next_chg(s);
    sync_iot_import(s, blk, slot, row, len);
    blk_insert_nth_tup_i(leaf->data, slot, row, len);
    return;
  }
  uint64_t chg = sto_next_chg(s);
  sync_iot_insert(s, blk, slot, row, len, flags);
  if (!(flags & 2)) undo_reg_iot_insert(s, blk, slot, brow_rec_id(row));
  if (sto_logged(s)) {
    blk_set_chg_no(leaf->data, chg);
    leaf->redo_pos = write_rec(rec_insert(s, chg, blk, slot, row, len), len + 32);
  }
  blk_insert_nth_tup_i(leaf->data, slot, row, len);
}

// The insert and import (contract in insert_iot_row); lock is the allocation
// lock mode held, leaf the page held, so that an error releases both.
int put_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid, int flags, bool import, int &lock,
            Buffer *&leaf, uint64_t *wait_tid) {
  int len = brow_len(row);
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  if (s->root_blk < 0) {
    store_alloc_unlock(s, lock);
    lock = 0;
    store_alloc_lock(s, LOCK_X_MODE);
    lock = LOCK_X_MODE;
    if (store_state(s) != 1) return BT_NOT_MAJOR;
    if (s->root_blk < 0) {
      iotlet_init_root_page(s);
      leaf = bt_lock(s, s->root_blk, BUF_X);
      place_fitting(s, leaf, s->root_blk, 1, row, len, flags, import);
      set_rowid(s, rowid, s->root_blk, 1, brow_rec_id(row));
      unlock_buff(leaf, 1, true);
      leaf = nullptr;
      return BT_OK;
    }
  }
  VStack path;
  vstack_clear(path);
  leaf = find_insert_page(s, row, types, k, &path, false);
  int b, sl;
  vstack_pop(path, b, sl);
  bool fits = len + 8 < blk_free_size(leaf->data);
  if (!fits) {
    unlock_buff(leaf, 1, false);
    leaf = nullptr;
    if (lock != LOCK_X_MODE) {
      store_alloc_unlock(s, lock);
      lock = 0;
      if (iotlet_upgrade_hook) iotlet_upgrade_hook(s);
      store_alloc_lock(s, LOCK_X_MODE);
      lock = LOCK_X_MODE;
      // While no allocation lock was held a let split may have moved the
      // rows to new lets and taken this copy out of the major state; a row
      // placed now would stay behind in it.
      if (store_state(s) != 1) return BT_NOT_MAJOR;
    }
    vstack_clear(path);
    leaf = find_insert_page(s, row, types, k, &path, true);
    vstack_pop(path, b, sl);
    fits = len + 8 < blk_free_size(leaf->data);
  }
  if (!import && k > 0) {
    int c = iot_key_conflict(s, leaf, b, sl, row, types, k, wait_tid);
    if (c != BT_OK) {
      unlock_buff(leaf, 1, false);
      leaf = nullptr;
      return c;
    }
  }
  if (!fits) {
    if (s->hot_blk >= blks_per_chunk() - BT_RESERVE_BLKS) {
      unlock_buff(leaf, 1, false);
      leaf = nullptr;
      rowid[0] = ~0ull;
      rowid[1] = 0xFFFFFFFFFFFFull;
      return BT_FULL;
    }
    if (import)
      sync_iot_split_import(s, &path, b, sl + 1, row, len, k);
    else
      sync_iot_split_insert(s, &path, b, sl + 1, row, len, k, flags);
    Buffer *page = leaf;
    leaf = nullptr;  // the split releases it
    split_insert(s, path, b, sl + 1, page, row, k, rowid, flags, import);
    return BT_OK;
  }
  place_fitting(s, leaf, b, sl + 1, row, len, flags, import);
  set_rowid(s, rowid, b, sl + 1, brow_rec_id(row));
  unlock_buff(leaf, 1, true);
  leaf = nullptr;
  return BT_OK;
}

int insert_or_import(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid, int flags, bool import) {
  int len = brow_len(row);
  if (len > iotlet_max_row_len()) zp_raise(ZP_ERROR, CLU_REC_OVERSIZE);
  if (!import) heap_redo_barrier();
  put_be(row, alloc_rec_id() & 0xFFFFFFFFFFFFull, 6);
  if (!import) {
    uint64_t t = curr_trans_id();
    put_be(row + 14, t & 0xFFFFFFFFFFFFull, 6);
    put_be(row + 20, t & 0xFFFFFF, 3);
  }
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  store_lock(s, LOCK_IX_MODE);
  for (int waits = 0;; waits++) {
    store_alloc_lock(s, LOCK_IX_MODE);
    int lock = LOCK_IX_MODE;
    Buffer *leaf = nullptr;
    uint64_t wait_tid = 0;
    int rc;
    try {
      rc = put_row(s, row, types, k, rowid, flags, import, lock, leaf, &wait_tid);
    } catch (...) {
      if (leaf) unlock_buff(leaf, 1, false);
      if (lock) store_alloc_unlock(s, lock);
      throw;
    }
    if (leaf) unlock_buff(leaf, 1, false);
    if (lock) store_alloc_unlock(s, lock);
    if (rc != IOT_KEY_WAIT) return rc;
    // Another active transaction holds a row with the key: its end decides,
    // awaited with no page and no allocation lock held.
    if (waits >= IOT_KEY_WAITS_MAX || heap_txn_calls.wait_trans_end(wait_tid) == 0)
      zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  }
}

}  // namespace

// ---- rows, separators, descriptors ------------------------------------------------

int brow_len(const char *r) {
  int n = brow_ncols(r);
  return BROW_HDR + bm_len(n) + n * off_w(r) + (n ? off_at(r, n, 0) : 0);
}

const char *brow_col(const char *r, int i, int *len) {
  int n = brow_ncols(r);
  if (i >= n || (static_cast<uint8_t>(r[BROW_HDR + i / 8]) >> (i % 8) & 1)) {
    *len = 0;
    return nullptr;
  }
  int dl = off_at(r, n, 0);
  int start = i == 0 ? 0 : off_at(r, n, i);
  int end = i + 1 < n ? off_at(r, n, i + 1) : dl;
  *len = end - start;
  return r + BROW_HDR + bm_len(n) + n * off_w(r) + start;
}

char *make_brow(int n, const char *const *vals, const int *lens, int *out_len) {
  int dl = 0;
  for (int i = 0; i < n; i++)
    if (vals[i]) dl += lens[i];
  int w = dl > 255 ? 2 : 1;
  int len = BROW_HDR + bm_len(n) + n * w + dl;
  char *r = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  std::memset(r + 6, 0xFF, 8);
  r[24] = static_cast<char>(((n & 3) << 6) | (w == 2 ? 0x20 : 0) | ((n >> 10) & 1) << 4);
  r[25] = static_cast<char>((n >> 2) & 0xFF);
  char *offs = r + BROW_HDR + bm_len(n);
  char *data = offs + n * w;
  int at = 0;
  for (int i = 0; i < n; i++) {
    if (i > 0) put_be(offs + i * w, static_cast<uint64_t>(at), w);
    if (!vals[i]) {
      r[BROW_HDR + i / 8] = static_cast<char>(r[BROW_HDR + i / 8] | (1 << (i % 8)));
      continue;
    }
    std::memcpy(data + at, vals[i], static_cast<size_t>(lens[i]));
    at += lens[i];
  }
  if (n) put_be(offs, static_cast<uint64_t>(dl), w);
  *out_len = len;
  return r;
}

int iotlet_max_row_len() { return std::min(static_cast<int>(IOT_ROW_MAX), bt_usable() / 3); }

int key_cmp_brow(const Key *key, const char *row) {
  for (int i = 0; i < key->n; i++) {
    const KeyCol *c = key_col(key, i);
    if (c->marker) return c->marker < 0 ? -1 : 1;
    int bl;
    const char *b = brow_col(row, i, &bl);
    const char *a = var_is_null(&c->val) ? nullptr : var_data(&c->val);
    int r = bt_cmp_val(c->type, a, a ? static_cast<int>(c->val.len) : 0, b, bl);
    if (r) return r;
  }
  return 0;
}

char *make_prow(const char *row, int child, int k) {
  if (brow_sentinel(row)) {
    char *p = static_cast<char *>(mc_alloc0(curr_mem(), BT_NL_SENTINEL_LEN));
    put16(p, 0, child);
    put16(p, 2, BT_NL_SENTINEL_LEN);
    return p;
  }
  int len = BT_NLHDR + 2 * k;
  for (int i = 0; i < k; i++) {
    int l;
    if (brow_col(row, i, &l)) len += l;
  }
  if (len > IOT_ROW_MAX) zp_raise(ZP_ERROR, ERR_IDX_DATA, static_cast<int>(IOT_ROW_MAX));
  char *p = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  put16(p, 0, child);
  put16(p, 2, len);
  int at = BT_NLHDR + 2 * k;
  for (int i = 0; i < k; i++) {
    int l;
    const char *c = brow_col(row, i, &l);
    if (!c) {
      put16(p, BT_NLHDR + 2 * i, -at);
      continue;
    }
    put16(p, BT_NLHDR + 2 * i, at);
    std::memcpy(p + at, c, static_cast<size_t>(l));
    at += l;
  }
  return p;
}

char *make_prow1(const char *nl, int child) {
  int len = irow_len(nl, BT_NLHDR);
  char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(p, nl, static_cast<size_t>(len));
  put16(p, 0, child);
  return p;
}

Btlet *make_iotlet(const char *row, uint32_t gsto_no, int k) {
  if (brow_sentinel(row)) {
    Btlet *d = static_cast<Btlet *>(mc_alloc0(curr_mem(), 8));
    d->gsto_no = gsto_no;
    d->len = 8;
    return d;
  }
  int len = 6 + 2 * k;
  for (int i = 0; i < k; i++) {
    int l;
    if (brow_col(row, i, &l)) len += l;
  }
  char *d = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(d, &gsto_no, 4);
  put16(d, 4, len);
  int at = 6 + 2 * k;
  for (int i = 0; i < k; i++) {
    int l;
    const char *c = brow_col(row, i, &l);
    put16(d, 6 + 2 * i, at);
    if (c) {
      std::memcpy(d + at, c, static_cast<size_t>(l));
      at += l;
    }
  }
  return reinterpret_cast<Btlet *>(d);
}

// ---- pages ----------------------------------------------------------------------------

// Descends from the root to the leaf where the row belongs (ties go right):
// non-leaf pages shared and released before the child; leaves exclusive (a
// root that is a leaf is re-locked exclusively and looked at again). Deeper
// than the path's 40 pairs raises error 329.
Buffer *find_insert_page(Store *s, const char *row, const uint16_t *types, int k, VStack *path, bool exclusive) {
  vstack_clear(*path);
  vstack_push(*path, s, -1, -1);
  int blk = s->root_blk;
  Buffer *b = bt_lock(s, blk, BUF_S);
  if (blk_kind(b->data) == IOT_LEAF) {
    unlock_buff(b, 1, false);
    b = bt_lock(s, blk, BUF_X);
  }
  for (;;) {
    int kind = blk_kind(b->data);
    if (!iot_page(kind) || blk_tup_num(b->data) == 0) {
      unlock_buff(b, 1, false);
      bt_blk_error(s, blk);
    }
    int slot = last_not_higher(b->data, row, types, k);
    vstack_push(*path, s, blk, slot);
    if (kind == IOT_LEAF) return b;
    int child = nlrow_child(blk_tup(b->data, slot));
    unlock_buff(b, 1, false);
    blk = child;
    b = bt_lock(s, child, exclusive || kind == IOT_LOWER ? BUF_X : BUF_S);
  }
}

void iotlet_init_root_page(Store *s) {
  int blk = iot_new_blk(s);
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  format_new_iot_page(s, b->data, IOT_LEAF, -1);
  sto_next_chg(s);
  char sent[IOT_SENTINEL_LEN] = {};
  sent[24] = 0x43;
  try {
    sync_iot_init(s, blk);
    if (sto_logged(s)) {
      char *x = new_rec(46, 55, blk_chg_no(b->data), s->sto_no, blk);
      uint32_t l = IOT_SENTINEL_LEN;
      std::memcpy(x + 24, &l, 4);
      std::memcpy(x + 28, sent, IOT_SENTINEL_LEN);
      b->redo_pos = write_rec(x, 55);
    }
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  blk_insert_tup(b->data, sent, IOT_SENTINEL_LEN);
  unlock_buff(b, 1, true);
  s->root_blk = static_cast<int16_t>(blk);
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
}

// Inserts a row (contract): rows longer than iotlet_max_row_len raise 268
// before a record id is taken; the row gets a record id and the caller's
// transaction; store lock and allocation lock IX (1132 when not the major
// copy). The first row creates the root. A row that fits its leaf (length + 8
// below the free bytes) is placed at once; otherwise the allocation lock is
// taken X and, while 10 blocks are left, the leaf is split. 47 when full,
// with the ROWID (-1, 0xFFFFFFFFFFFF). The store lock stays with the
// transaction.
// Contract (row counts): a stored row counts as the heap's do: an insert
// goes into the running command's counts of the current transaction (the
// store's count takes it at commit), an import straight into the store's.
int insert_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid, int flags) {
  int rc = insert_or_import(s, row, types, k, rowid, flags, false);
  if (rc == BT_OK) heap_count_change(s, 1, 0);
  return rc;
}

int import_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid) {
  int rc = insert_or_import(s, row, types, k, rowid, 2, true);
  if (rc == BT_OK) {
    MutexGuard g(store_chg_mutex(s));
    s->row_num++;
    sto_mark_dirty(s);
  }
  return rc;
}

// Places the row at (blk, slot) of the full leaf by splitting it and, as
// needed, its ancestors; a split of the root puts a new root above it. Each
// page keeps one row at least; every record of the split gets its own change
// number and the records are written as one group; all touched pages are
// released at the end.
void iot_split_insert(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid, int flags) {
  split_insert(s, path, blk, slot, leaf, row, k, rowid, flags, false);
}

void iot_split_import(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid) {
  split_insert(s, path, blk, slot, leaf, row, k, rowid, 2, true);
}

// Builds the non-leaf levels over the leaf chain from block 0: one separator
// per page below, each new page kept a tenth empty and logged as a whole
// block; the level of one page is the root.
void iotlet_rebuild_nlblks(Store *s, const uint16_t *, int k) {
  int below = 0;
  bool below_leaf = true;
  int reserve = g_blk_size / 10;
  for (int level = 0; level < 100; level++) {
    heap_redo_barrier();
    Buffer *in = bt_lock(s, below, BUF_X);
    if (blk_next_blk(in->data) <= 0) {
      unlock_buff(in, 1, false);
      break;
    }
    int ob = iot_new_blk(s);
    int first = ob;
    Buffer *out = bt_lock(s, ob, BUF_X, BUF_NEW_BLK);
    format_new_iot_page(s, out->data, below_leaf ? IOT_LOWER : IOT_UPPER, -1);
    int inb = below;
    auto close = [&](Buffer *o, int no) {
      if (sto_logged(s)) o->redo_pos = xlog_reg_copy_blk(s, no, o->data);
      unlock_buff(o, 1, true);
    };
    for (;;) {
      const char *r0 = blk_tup(in->data, 0);
      char *sep = below_leaf ? make_prow(r0, inb, k) : make_prow1(r0, inb);
      int slen = irow_len(sep, BT_NLHDR);
      if (blk_free_size(out->data) < slen + reserve) {
        int nb = iot_new_blk(s);
        wr16(out->data, BLK_OFF_NEXT_BLK, nb);
        close(out, ob);
        ob = nb;
        out = bt_lock(s, ob, BUF_X, BUF_NEW_BLK);
        format_new_iot_page(s, out->data, below_leaf ? IOT_LOWER : IOT_UPPER, -1);
      }
      blk_insert_tup(out->data, sep, static_cast<int16_t>(slen));
      mc_free(sep);
      int next = blk_next_blk(in->data);
      unlock_buff(in, 1, false);
      if (next <= 0) break;
      inb = next;
      in = bt_lock(s, next, BUF_X);
    }
    close(out, ob);
    below = first;
    below_leaf = false;
  }
  s->root_blk = static_cast<int16_t>(below);
  sto_mark_dirty(s);
  s->lsn++;
  save_store_ctl(s, true, false);
}

int iotlet_get_irow_num(Store *s) {
  if (s->hot_blk < 0) return 0;
  int n = 0, blk = 0;
  for (int i = 0; i < blks_per_chunk() && blk >= 0; i++) {
    Buffer *b = bt_lock(s, blk, BUF_S);
    n += blk_tup_num(b->data);
    int next = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
    if (next <= 0) break;
    blk = next;
  }
  return n;
}

// The descriptor of the iotlet in a local store (contract): error 847 when
// the store is missing; under the store lock X, a store without a page gets
// its first page; the descriptor is built from block 0's slot-0 row.
Btlet *get_iotlet_info(uint16_t, uint32_t sto_no, int n) {
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  store_lock(s, LOCK_X_MODE);
  Btlet *d = nullptr;
  try {
    if (s->hot_blk < 0) iotlet_init_root_page(s);
    Buffer *b = bt_lock(s, 0, BUF_X);
    try {
      d = make_iotlet(blk_tup(b->data, 0), s->gsto_no, n);
    } catch (...) {
      unlock_buff(b, 1, false);
      throw;
    }
    unlock_buff(b, 1, false);
  } catch (...) {
    store_unlock(s, LOCK_X_MODE);
    throw;
  }
  store_unlock(s, LOCK_X_MODE);
  return d;
}
