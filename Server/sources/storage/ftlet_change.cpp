// Full-text let changes on the major copy: inserting one occurrence of a
// word, splitting pages (the root included) when a new word row does not
// fit, and marking the items of a deleted table row. Every change is
// shipped, numbered and logged under the store's change mutex, so that the
// replicas and the redo log see a store's changes in change-number order.
#include <algorithm>
#include <optional>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "storage/btlet_sync_iface.h"
#include "storage/datafile.h"
#include "storage/ftlet.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {

constexpr int kNeedX = -1;  // the insertion needs the exclusive store lock

void put16(char *p, int off, int v) { wr16(p, off, v); }
void put32(char *p, int off, uint32_t v) { std::memcpy(p + off, &v, 4); }
void put64(char *p, int off, uint64_t v) { std::memcpy(p + off, &v, 8); }

int16_t clamp_count(int c) { return static_cast<int16_t>(std::clamp(c, 0, 0x7FFF)); }

// A leaf row of one word with the single item (stored value, count), in the
// current memory context.
char *one_item_row(const char *w, int wl, int64_t raw, int count) {
  char *r = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(FT_LHDR + wl + FT_ITEM)));
  ftrow_set_head(r, wl, 1);
  if (wl) std::memcpy(r + FT_LHDR, w, static_cast<size_t>(wl));
  std::memcpy(r + FT_LHDR + wl, &raw, 8);
  put16(r, FT_LHDR + wl + 8, clamp_count(count));
  return r;
}

void set_item(char *r, int i, int64_t raw, int count) {
  int at = FT_LHDR + ftrow_word_len(r) + FT_ITEM * i;
  std::memcpy(r + at, &raw, 8);
  put16(r, at + 8, clamp_count(count));
}

// Records 67 and 68 (44 bytes): built, in the current memory context, or
// written alone.
char *new_item_rec(int type, uint64_t chg, uint32_t sto, int page, int slot, int item, int64_t pos, int count) {
  char *r = bt_new_rec(type, FT_REC_ITEM_LEN, chg, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put16(r, 24, item);
  put64(r, 28, static_cast<uint64_t>(pos));
  put64(r, 36, static_cast<uint64_t>(static_cast<uint16_t>(count)));
  return r;
}
uint64_t write_item_rec(int type, uint64_t chg, uint32_t sto, int page, int slot, int item, int64_t pos, int count) {
  return bt_write_rec(new_item_rec(type, chg, sto, page, slot, item, pos, count), FT_REC_ITEM_LEN);
}

// A record built and not yet written, freed unless handed on.
struct PendingRec {
  char *r = nullptr;
  PendingRec() = default;
  explicit PendingRec(char *x) : r(x) {}
  PendingRec(const PendingRec &) = delete;
  PendingRec &operator=(const PendingRec &) = delete;
  ~PendingRec() {
    if (r) mc_free(r);
  }
};

// Record 69 (28 bytes), written alone.
uint64_t write_del_rec(uint64_t chg, uint32_t sto, int page, int slot, int item) {
  char *r = bt_new_rec(XT_FT_DEL_ITEM, FT_REC_DEL_LEN, chg, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put16(r, 24, item);
  return bt_write_rec(r, FT_REC_DEL_LEN);
}

// The records of a split, gathered for one redo group.
char *rec_insert_tup(const Store *s, uint64_t chg, int page, int slot, const char *row, int len) {
  char *r = bt_new_rec(XT_FT_INSERT_TUP, len + 32, chg, s->sto_no);
  put16(r, 20, page);
  put16(r, 22, slot);
  put32(r, 24, static_cast<uint32_t>(len));
  std::memcpy(r + 28, row, static_cast<size_t>(len));
  return r;
}

char *rec_split1(const Store *s, uint64_t chg, int page, int right, int kept) {
  char *r = bt_new_rec(XT_FT_SPLIT1, FT_REC_SPLIT1_LEN, chg, s->sto_no);
  put16(r, 20, page);
  put16(r, 22, right);
  put16(r, 24, kept);
  return r;
}

char *rec_root(const Store *s, uint64_t chg, const char *a, int la, const char *b, int lb) {
  char *r = bt_new_rec(XT_FT_ROOT, la + lb + 32, chg, s->sto_no);
  put32(r, 20, static_cast<uint32_t>(la));
  put32(r, 24, static_cast<uint32_t>(lb));
  std::memcpy(r + 28, a, static_cast<size_t>(la));
  std::memcpy(r + 28 + la, b, static_cast<size_t>(lb));
  return r;
}

int row_len(const char *r, bool leaf) { return leaf ? ftrow_size(r) : ftnl_size(r); }

// Places a row at a slot of a page held by a split: numbered, stamped and
// recorded (record 64) unless the store keeps no redo.
void place_row(Store *s, char *b, int page, int slot, const char *row, int len, List *&recs) {
  uint64_t chg = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(b, chg);
    recs = lappend(recs, rec_insert_tup(s, chg, page, slot, row, len));
  }
  blk_insert_nth_tup_i(b, slot, row, len);
}

void free_list(List *l, bool items) {
  while (l) {
    List *n = l->next;
    if (items && l->data.ptr) mc_free(l->data.ptr);
    mc_free(l);
    l = n;
  }
}

// Takes a new page for a split, locked as new, cleared and added to the held
// pages: the given kind and right link, an empty directory.
Buffer *split_page(Store *s, int kind, int right, int *page, List *&held) {
  *page = ft_new_page(s);
  Buffer *b = bt_lock(s, *page, BUF_X, BUF_NEW_BLK);
  held = lappend(held, b);
  std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
  bt_format_page(s, b->data, kind, right);
  return b;
}

}  // namespace

// Splits the root while a separator goes to its slot v (contract): two new
// pages A and B (in that order) of the root's kind take the root's rows cut
// at the split point, A linked to B, B's link 0, each logged whole (66);
// the separator goes to the side of its slot (64); page 0 is rebuilt as a
// kind-12 page holding the separators of A and B (63, whose change number
// it keeps). Pages taken go to held, records built to recs.
void ftlet_split_root_page(Store *s, Buffer *root, const FtNLRow *sep, int v, List *&held, List *&recs) {
  char *r0 = root->data;
  int kind = blk_kind(r0);
  int pa, pb;
  Buffer *ab = split_page(s, kind, 0, &pa, held);
  Buffer *bb = split_page(s, kind, 0, &pb, held);
  wr16(ab->data, BLK_OFF_NEXT_BLK, pb);
  char *A = ab->data, *B = bb->data;
  int len = ftnl_size(sep);
  int k = bt_split_point(r0, v, len);
  bt_append_rows(A, r0, 0, k);
  uint64_t c = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(A, c);
    recs = lappend(recs, bt_rec_image(XT_FT_SPLIT2, s, pa, A));
  }
  bt_append_rows(B, r0, k, blk_tup_num(r0));
  c = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(B, c);
    recs = lappend(recs, bt_rec_image(XT_FT_SPLIT2, s, pb, B));
  }
  if (v < k)
    place_row(s, A, pa, v, sep, len, recs);
  else
    place_row(s, B, pb, v - k, sep, len, recs);
  char *sa = ft_make_separator(A, pa);
  char *sb = ft_make_separator(B, pb);
  int la = ftnl_size(sa), lb = ftnl_size(sb);
  c = sto_next_chg(s);
  if (sto_logged(s)) {
    blk_set_chg_no(r0, c);
    char *x = rec_root(s, c, sa, la, sb, lb);
    recs = lappend(recs, x);
  }
  bt_format_page(s, r0, FT_UPPER, -1);
  blk_insert_tup(r0, sa, static_cast<int16_t>(la));
  blk_insert_tup(r0, sb, static_cast<int16_t>(lb));
  mc_free(sa);
  mc_free(sb);
}

// Places a row that does not fit its page by splitting (contract): page
// (locked exclusively, buf) takes the row at slot; the path holds the pages
// above it from the bottom marker up to the parent. Each split takes a new
// page N after the page P being split (N gets P's kind and right link, P's
// link becomes N), cuts P at the split point (65), moves the rest to N (66)
// and places the row on its side (64); N's separator then goes to the
// parent popped from the path, splitting it in turn when it has no room, up
// to the root (ftlet_split_root_page). Page 0 is locked first; every page
// stays held until the records are written as one redo group, then each
// takes the group's position and is released. The pages the split may need
// (one per level and two for a root) are checked first: 47 is raised
// before any page is taken when the store lacks them. A lead record goes
// first into the group, so that the change it records and the split that
// completes it are replayed together or not at all. Returns 0.
int ft_split_insert(Store *s, VStack &path, int16_t page, int16_t slot, Buffer *buf, const FtLRow *row,
                    char *lead) {
  List *held = nullptr, *recs = nullptr;
  char *sep = nullptr;
  uint64_t g = 0;
  try {
    if (lead) {
      recs = lappend(recs, lead);
      lead = nullptr;
    }
    int need = path.n / 2 + 1;
    if (s->hot_blk < 0 || s->hot_blk + need >= blks_per_chunk()) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    Buffer *root = page == 0 ? buf : bt_lock(s, 0, BUF_X);
    held = lappend(held, root);
    if (buf != root) held = lappend(held, buf);
    if (page == 0) {
      ftlet_split_root_page(s, root, row, slot, held, recs);
    } else {
      Buffer *cur = buf;
      int curp = page, v = slot;
      const char *r = row;
      bool leaf = blk_kind(cur->data) == FT_LEAF;
      Buffer *q = nullptr;
      int qp = 0, qs = 0;
      for (;;) {
        int len = row_len(r, leaf);
        char *P = cur->data;
        int kind = blk_kind(P);
        int np;
        Buffer *nb = split_page(s, kind, blk_next_blk(P), &np, held);
        char *N = nb->data;
        int k = bt_split_point(P, v, len);
        char *scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
        std::memcpy(scratch, P, static_cast<size_t>(g_blk_size));
        bt_format_page(s, P, kind, np);
        bt_append_rows(P, scratch, 0, k);
        uint64_t c = sto_next_chg(s);
        if (sto_logged(s)) {
          blk_set_chg_no(P, c);
          recs = lappend(recs, rec_split1(s, c, curp, np, k));
        }
        bt_append_rows(N, scratch, k, blk_tup_num(scratch));
        mc_free(scratch);
        c = sto_next_chg(s);
        if (sto_logged(s)) {
          blk_set_chg_no(N, c);
          recs = lappend(recs, bt_rec_image(XT_FT_SPLIT2, s, np, N));
        }
        if (v < k)
          place_row(s, P, curp, v, r, len, recs);
        else
          place_row(s, N, np, v - k, r, len, recs);
        char *nsep = ft_make_separator(N, np);
        if (sep) mc_free(sep);
        sep = nsep;
        int j;
        vstack_pop(path, qp, j);
        if (qp < 0) ft_page_error(s, curp, ZP_SYSEX);
        qs = j + 1;
        int slen = ftnl_size(sep);
        if (qp == 0) {
          if (slen + 4 < blk_free_size(root->data)) {
            q = root;
          } else {
            ftlet_split_root_page(s, root, sep, qs, held, recs);
            q = nullptr;
          }
          break;
        }
        q = bt_lock(s, qp, BUF_X);
        held = lappend(held, q);
        if (slen + 4 < blk_free_size(q->data)) break;
        cur = q;
        curp = qp;
        v = qs;
        r = sep;
        leaf = false;
      }
      if (q) place_row(s, q->data, qp, qs, sep, ftnl_size(sep), recs);
    }
    if (sep) mc_free(sep);
    sep = nullptr;
    if (recs) {
      void *items[4 * VSTACK_PAIRS + 8];
      int n = 0;
      foreach_cell(cell, recs) {
        if (n >= static_cast<int>(sizeof items / sizeof items[0])) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
        items[n++] = cell->data.ptr;
      }
      g = reg_xgroup(items, n);
      free_list(recs, true);
      recs = nullptr;
      crash_point(CP_LET_SPLIT);
    }
  } catch (...) {
    if (lead) mc_free(lead);
    if (sep) mc_free(sep);
    free_list(recs, true);
    bool own_buf = false;
    foreach_cell(cell, held) {
      if (cell->data.ptr == buf) own_buf = true;
      unlock_buff(static_cast<Buffer *>(cell->data.ptr), 1, false);
    }
    if (!own_buf) unlock_buff(buf, 1, false);
    free_list(held, false);
    throw;
  }
  foreach_cell(cell, held) {
    Buffer *h = static_cast<Buffer *>(cell->data.ptr);
    h->redo_pos = g;
    unlock_buff(h, 1, true);
  }
  free_list(held, false);
  return 0;
}

namespace {

// The insertion at the leaf the descent reached (page pg, slot sl, buffer
// leaf, path above it). Under the intention-exclusive store lock (excl
// false) it makes no change that would need a split: kNeedX then, with the
// leaf released. Under the exclusive lock a split runs while the store keeps
// its reserve of pages; without it the let is marked full (47). A row whose
// in-row insertion would push its greatest item out to a row that needs
// such a split is left alone until that split is certain, so that 47 never
// follows a change. The in-row insertion's record and the record of the row
// that takes the moved item are written as one redo group (the split's when
// the row needs one): alone, a replayed in-row insertion would drop the
// moved item. Without a split the change mutex is held from the one change
// to the other, so that the group keeps the store's change-number order.
int insert_at_leaf(Store *s, const Word *w, int64_t pos, VStack &path, int pg, int sl, Buffer *&leaf, bool excl) {
  char *b = leaf->data;
  const int L = w->len;
  // The reserve: 10 pages, and no fewer than a split along this path may
  // take (one a level and two for the root), so that ft_split_insert never
  // refuses a split already shipped.
  const bool reserve =
      s->hot_blk < blks_per_chunk() - FT_RESERVE_PAGES && s->hot_blk + path.n / 2 + 1 < blks_per_chunk();
  int64_t raw = pos;
  int count = w->count;
  // The record of an in-row insertion, not yet written, and the change
  // mutex held since it was numbered.
  PendingRec moved;
  std::optional<MutexGuard> chg_lock;
  auto give_up = [&](int rc) {
    unlock_buff(leaf, 1, false);
    leaf = nullptr;
    if (rc == BT_FULL) s->flag2 |= STO_F2_LET_FULL;
    return rc;
  };
  const char *row = blk_tup_num(b) > sl ? blk_tup(b, sl) : nullptr;
  if (row && ft_word_cmp(ftrow_word(row), ftrow_word_len(row), w->text, L) == 0) {
    int n = ftrow_items(row);
    int size = ftrow_size(row);
    if (n < FT_MAX_ITEMS && blk_free_size(b) > 14) {
      // Append: the item goes after every item not above the position.
      int at = 0;
      while (at < n && ftrow_item_pos(row, at) <= pos) at++;
      char *nr = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(size + FT_ITEM)));
      int head = FT_LHDR + L + FT_ITEM * at;
      std::memcpy(nr, row, static_cast<size_t>(head));
      std::memcpy(nr + head + FT_ITEM, row + head, static_cast<size_t>(size - head));
      ftrow_set_head(nr, L, n + 1);
      set_item(nr, at, pos, count);
      try {
        blk_replace_nth_tup(b, sl, nr, static_cast<int16_t>(size + FT_ITEM));
        mc_free(nr);
        nr = nullptr;
        MutexGuard g(store_chg_mutex(s));
        sync_ftlet_append_item(s, static_cast<int16_t>(pg), static_cast<int16_t>(sl), at, pos, clamp_count(count));
        uint64_t chg = sto_next_chg(s);
        if (sto_logged(s)) {
          blk_set_chg_no(b, chg);
          leaf->redo_pos =
              write_item_rec(XT_FT_APPEND_ITEM, chg, s->sto_no, pg, sl, at, pos, clamp_count(count));
        }
      } catch (...) {
        if (nr) mc_free(nr);
        throw;
      }
      unlock_buff(leaf, 2, true);
      leaf = nullptr;
      return BT_OK;
    }
    int64_t last = n > 0 ? ftrow_item_pos(row, n - 1) : 0;
    if (n > 0 && pos <= last) {
      // In-row insertion: the greatest item moves to a new row after this
      // one, which must have room or a split must be certain.
      if (!(blk_free_size(b) > L + 16)) {
        if (!excl) return give_up(kNeedX);
        if (!reserve) return give_up(BT_FULL);
      }
      int at = 0;
      while (at < n && ftrow_item_pos(row, at) < pos) at++;
      int64_t drop_raw = ftrow_item_raw(row, n - 1);
      int drop_count = ftrow_item_count(row, n - 1);
      char *nr = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(size)));
      int head = FT_LHDR + L + FT_ITEM * at;
      std::memcpy(nr, row, static_cast<size_t>(head));
      std::memcpy(nr + head + FT_ITEM, row + head, static_cast<size_t>(size - head - FT_ITEM));
      set_item(nr, at, pos, count);
      try {
        blk_replace_nth_tup(b, sl, nr, static_cast<int16_t>(size));
        mc_free(nr);
        nr = nullptr;
        chg_lock.emplace(store_chg_mutex(s));
        sync_ftlet_insert_item(s, static_cast<int16_t>(pg), static_cast<int16_t>(sl), at, pos, clamp_count(count));
        uint64_t chg = sto_next_chg(s);
        if (sto_logged(s)) {
          blk_set_chg_no(b, chg);
          moved.r = new_item_rec(XT_FT_INSERT_ITEM, chg, s->sto_no, pg, sl, at, pos, clamp_count(count));
        }
      } catch (...) {
        if (nr) mc_free(nr);
        throw;
      }
      // The moved item keeps its stored value (a deletion mark included)
      // and its count.
      raw = drop_raw;
      count = drop_count;
    }
  }
  // A new word row at sl + 1.
  if (count > 127) count = 127;
  const int rlen = FT_LHDR + L + FT_ITEM;
  if (blk_free_size(b) > L + 16) {
    char *nr = one_item_row(w->text, L, raw, count);
    try {
      {
        if (!chg_lock) chg_lock.emplace(store_chg_mutex(s));
        sync_ftlet_insert_row(s, static_cast<int16_t>(pg), static_cast<int16_t>(sl + 1), nr, rlen);
        uint64_t chg = sto_next_chg(s);
        if (sto_logged(s)) {
          blk_set_chg_no(b, chg);
          if (moved.r) {
            PendingRec tup{rec_insert_tup(s, chg, pg, sl + 1, nr, rlen)};
            void *items[2] = {moved.r, tup.r};
            leaf->redo_pos = reg_xgroup(items, 2);
          } else {
            leaf->redo_pos = xlog_reg_ft_insert_row(chg, s->sto_no, static_cast<int16_t>(pg),
                                                    static_cast<int16_t>(sl + 1), nr, rlen);
          }
        }
        chg_lock.reset();
      }
      blk_insert_nth_tup_i(b, sl + 1, nr, rlen);
    } catch (...) {
      mc_free(nr);
      throw;
    }
    mc_free(nr);
    unlock_buff(leaf, 2, true);
    leaf = nullptr;
    return BT_OK;
  }
  if (!excl) return give_up(kNeedX);
  if (!reserve) return give_up(BT_FULL);
  // The exclusive store lock orders the split's changes after the in-row
  // insertion's.
  chg_lock.reset();
  char *nr = one_item_row(w->text, L, raw, count);
  try {
    sync_ftlet_split_insert(s, &path, static_cast<int16_t>(pg), static_cast<int16_t>(sl + 1), nr, rlen);
    Buffer *p = leaf;
    leaf = nullptr;  // the split releases it
    char *lead = moved.r;
    moved.r = nullptr;  // the split writes and frees it
    ft_split_insert(s, path, static_cast<int16_t>(pg), static_cast<int16_t>(sl + 1), p, nr, lead);
  } catch (...) {
    mc_free(nr);
    throw;
  }
  mc_free(nr);
  return BT_OK;
}

// The insertion under the store lock; mode is the mode now held (0 none),
// leaf the page held, so that an error releases both.
int insert_locked(Store *s, const Word *w, int64_t pos, int &mode, Buffer *&leaf) {
  for (;;) {
    if (store_state(s) != 1) return BT_NOT_MAJOR;
    if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
    VStack path;
    vstack_clear(path);
    Word wk = *w;
    leaf = find_insert_page(s, &wk, pos, &path);
    int pg, sl;
    vstack_pop(path, pg, sl);
    int rc = insert_at_leaf(s, w, pos, path, pg, sl, leaf, mode == LOCK_X_MODE);
    if (rc != kNeedX) return rc;
    store_unlock(s, mode);
    mode = 0;
    store_lock(s, LOCK_X_MODE);
    mode = LOCK_X_MODE;
  }
}

}  // namespace

// Inserts one occurrence of a word at a row position (contract): a word
// longer than a row can hold is passed over (0, nothing written). After the
// redo barrier the store lock is taken intention-exclusive: 1132 when the
// store is not the major copy, 47 when the let is marked full. The descent
// reaches the leaf slot of the last key not above (word, pos); a row of the
// same word there takes the item in place while it has fewer than 32 items
// and the page more than 14 free bytes; a full row whose last position is
// not below pos takes it in its place and pushes its last item (stored value
// and count kept) into a new row after it; otherwise the item starts a new
// row (count at most 127) after the slot. Whatever needs a split runs again
// under the exclusive store lock, from the descent on; the split then needs
// the store's reserve of 10 pages, without which the let is marked full and
// 47 returned before anything changed.
int ftlet_insert_item(Store *s, Word *w, int64_t pos) {
  if (w->len > FT_MAX_WORD) return BT_OK;
  heap_redo_barrier();
  store_lock(s, LOCK_IX_MODE);
  int mode = LOCK_IX_MODE;
  Buffer *leaf = nullptr;
  int rc;
  try {
    rc = insert_locked(s, w, pos, mode, leaf);
  } catch (...) {
    if (leaf) unlock_buff(leaf, 1, false);
    if (mode) store_unlock(s, mode);
    throw;
  }
  if (leaf) unlock_buff(leaf, 1, false);
  if (mode) store_unlock(s, mode);
  return rc;
}

// Marks the items of a deleted table row (contract): the row gives the word
// and, as its first item, the position p. Under the locks of LetDeleteLocks
// (1132 when not the major copy; a let marked full waits out its split) the
// deletion descent reaches
// the leaf slot to start at; the scan runs right over rows and leaves until
// a greater word or the end of the leaf level, and in each row of the word
// the item storing p is marked -p - 2: shipped (40), numbered and logged
// (69) under the change mutex. 0 when an item was marked, 802 when none was
// (a row without items or with a marked position finds none).
int ftlet_delete(Store *s, const FtLRow *row) {
  heap_redo_barrier();
  LetDeleteLocks locks(s);
  if (locks.take() != BT_OK) return BT_NOT_MAJOR;
  const char *w = ftrow_word(row);
  int L = ftrow_word_len(row);
  if (ftrow_items(row) == 0 || ftrow_item_raw(row, 0) < 0) return BT_NO_ENTRY;
  int64_t p = ftrow_item_raw(row, 0);
  int marked = 0;
  Buffer *buf = nullptr;
  try {
    int pg, sl;
    buf = ft_find_delete_page(s, w, L, p, &pg, &sl);
    bool changed = false;
    int pages = 0;
    for (;;) {
      char *b = buf->data;
      int cnt = blk_tup_num(b);
      bool done = false;
      for (; sl < cnt; sl++) {
        char *r = blk_tup(b, sl);
        int c = ft_word_cmp(ftrow_word(r), ftrow_word_len(r), w, L);
        if (c < 0) continue;
        if (c > 0) {
          done = true;
          break;
        }
        int n = ftrow_items(r);
        for (int i = 0; i < n; i++) {
          if (ftrow_item_raw(r, i) != p) continue;
          {
            MutexGuard g(store_chg_mutex(s));
            sync_ftlet_delete_item(s, static_cast<int16_t>(pg), static_cast<int16_t>(sl), i);
            uint64_t chg = sto_next_chg(s);
            if (sto_logged(s)) {
              blk_set_chg_no(b, chg);
              buf->redo_pos = write_del_rec(chg, s->sto_no, pg, sl, i);
            }
          }
          int64_t mark = -p - 2;
          std::memcpy(r + FT_LHDR + L + FT_ITEM * i, &mark, 8);
          changed = true;
          marked++;
          break;
        }
      }
      int next = blk_next_blk(b);
      if (done || next < 1) break;
      if (++pages > blks_per_chunk()) ft_page_error(s, next, ZP_ERROR);
      Buffer *old = buf;
      buf = nullptr;
      unlock_buff(old, 1, changed);
      changed = false;
      buf = bt_lock(s, next, BUF_X);
      pg = next;
      sl = 0;
    }
    unlock_buff(buf, 1, changed);
    buf = nullptr;
  } catch (...) {
    if (buf) unlock_buff(buf, 1, false);
    throw;
  }
  return marked ? BT_OK : BT_NO_ENTRY;
}
