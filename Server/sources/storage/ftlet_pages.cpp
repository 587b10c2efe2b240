// Full-text let pages: word order, the let descriptor, formatting a new
// let, the insertion, deletion and search descents, the prefix search,
// the rebuild of the non-leaf levels over bulk-built leaves, the order of
// word items and the word-row count.
#include <algorithm>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btlet_sync_iface.h"
#include "storage/media_err.h"
#include "storage/ftlet.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {

constexpr int kMaxDescent = 1000;  // pages a descent may pass

// The leaf row's key position: the decoded position of its first item, 0
// for a row without items (the placeholder of the leftmost leaf).
int64_t leaf_key_pos(const char *r) { return ftrow_items(r) ? ftrow_item_pos(r, 0) : 0; }

// (word, pos) against the key of an entry of a page of the given kind.
int cmp_target(const char *w, int wl, int64_t pos, const char *ent, bool leaf) {
  int c = leaf ? ft_word_cmp(w, wl, ftrow_word(ent), ftrow_word_len(ent))
               : ft_word_cmp(w, wl, ftnl_word(ent), ftnl_word_len(ent));
  if (c) return c;
  int64_t ep = leaf ? leaf_key_pos(ent) : ftnl_pos(ent);
  return pos < ep ? -1 : pos > ep ? 1 : 0;
}

// The last slot of 1 .. count - 1 for which below(entry) holds (the
// entries are ordered so that it holds for a prefix of them); slot 0 when
// none does.
template <class Pred>
int last_slot(const char *b, Pred below) {
  int lo = 0, hi = blk_tup_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (below(blk_tup(b, mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo < 0 ? 0 : lo;
}

bool nonleaf_kind(int k) { return k == FT_UPPER || k == FT_LOWER; }

void push_path(VStack *path, int page, int slot) {
  path->v[path->n++] = page;
  path->v[path->n++] = slot;
}

// The 14-byte root row of a fresh let (position 0, child 1, empty word,
// two zero bytes) and the 4-byte empty-word leaf row.
void fresh_rows(char nl[14], char lf[4]) {
  std::memset(nl, 0, 14);
  wr16(nl, 8, 1);
  std::memset(lf, 0, 4);
}

}  // namespace

// ---- order, errors, pages ------------------------------------------------------------

int ft_word_cmp(const char *a, int alen, const char *b, int blen) {
  int n = std::min(alen, blen);
  int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

void ft_page_error(const Store *s, int page, int level) {
  report_store_error(s->sto_no, page);
  zp_raise(level, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->sto_no), page);
}

int ft_new_page(Store *s) {
  if (s->hot_blk < 0 || s->hot_blk + 1 >= blks_per_chunk()) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  s->hot_blk = static_cast<int16_t>(s->hot_blk + 1);
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
  return s->hot_blk;
}

FtNLRow *ft_make_separator(const char *page, int child) {
  const char *r = blk_tup(page, 0);
  bool leaf = blk_kind(page) == FT_LEAF;
  int wl = leaf ? ftrow_word_len(r) : ftnl_word_len(r);
  const char *w = leaf ? ftrow_word(r) : ftnl_word(r);
  int64_t pos = leaf ? leaf_key_pos(r) : ftnl_pos(r);
  char *sep = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(FT_NLHDR + wl)));
  std::memcpy(sep, &pos, 8);
  wr16(sep, 8, child);
  wr16(sep, 10, wl);
  if (wl) std::memcpy(sep + FT_NLHDR, w, static_cast<size_t>(wl));
  return sep;
}

void ft_format_let(Store *s, uint64_t chg, uint64_t g, bool log) {
  char nl[14], lf[4];
  fresh_rows(nl, lf);
  bt_format_let(s, FT_LOWER, FT_LEAF, chg, g, nl, 14, lf, 4, log);
}

// ---- descriptor ------------------------------------------------------------------------

Ftlet *make_ftlet(const FtLRow *row, uint32_t gsto_no) {
  int len = ftrow_word_len(row);
  size_t size = std::max(sizeof(Ftlet), static_cast<size_t>(6 + len));
  Ftlet *d = static_cast<Ftlet *>(mc_alloc0(curr_mem(), size));
  d->gsto_no = gsto_no;
  d->len = static_cast<uint16_t>(len);
  if (len) std::memcpy(d->key, ftrow_word(row), static_cast<size_t>(len));
  return d;
}

// Formats and describes the let of a local store (contract): error 847
// (level 7) when the store is missing. Under the store's change mutex a
// store without a tree (last-used page not above 0, and it or the root mark
// negative) is formatted: shipped (code 33), numbered, logged as record 62
// unless the store keeps no redo, pages 0 and 1 written and the store record
// saved. Then a tree that is not in place, or a page 1 without a row, raises
// 329 at level 3 for page 0; otherwise the descriptor of page 1's slot-0 row.
Ftlet *get_ftlet_info(uint16_t, uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  {
    MutexGuard g(store_chg_mutex(s));
    if (s->hot_blk <= 0 && (s->hot_blk < 0 || s->root_blk < 0)) {
      sync_ftlet_init(s);
      uint64_t chg = sto_next_chg(s);
      uint64_t pos = 0;
      if (sto_logged(s)) pos = bt_write_rec(bt_new_rec(XT_FT_INIT, FT_REC_INIT_LEN, chg, s->sto_no), FT_REC_INIT_LEN);
      ft_format_let(s, chg, pos, true);
    }
  }
  if (s->root_blk != 0 || s->hot_blk <= 0) ft_page_error(s, 0, ZP_ERROR);
  Buffer *b = bt_lock(s, 1, BUF_S);
  Ftlet *d = nullptr;
  if (blk_tup_num(b->data) > 0) {
    try {
      d = make_ftlet(blk_tup(b->data, 0), s->gsto_no);
    } catch (...) {
      unlock_buff(b, 1, false);
      throw;
    }
  }
  unlock_buff(b, 1, false);
  if (!d) ft_page_error(s, 0, ZP_ERROR);
  return d;
}

// ---- descents ----------------------------------------------------------------------------

// The insertion descent (contract): the caller's path is cleared; it gets
// the bottom marker (-1, -1) and one (page, slot) pair per level, the leaf's
// last. In every page the last slot whose key is not above (word, pos): a
// separator's word and position, a leaf row's word and the decoded position
// of its first item. Children of kind-12 pages are locked shared, those of
// kind-13 pages exclusively; the leaf comes back locked. A path of more than
// 40 pairs raises 47 (a tree too deep for the path to record), an unknown
// or empty non-leaf page, a leaf under a kind-12 page or more than 1000
// pages raise 329 at level 7.
Buffer *find_insert_page(Store *s, Word *w, int64_t pos, VStack *path) {
  push_path(path, -1, -1);
  int page = 0, passed = 0;
  bool excl = false;
  Buffer *buf = bt_lock(s, 0, BUF_S);
  for (;;) {
    const char *b = buf->data;
    int kind = blk_kind(b);
    bool leaf = kind == FT_LEAF;
    int slot = last_slot(b, [&](const char *e) { return cmp_target(w->text, w->len, pos, e, leaf) >= 0; });
    if (path->n + 2 > 2 * VSTACK_PAIRS) {
      unlock_buff(buf, 1, false);
      zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    }
    if (leaf) {
      if (!excl) {
        unlock_buff(buf, 1, false);
        ft_page_error(s, page, ZP_SYSEX);
      }
      push_path(path, page, slot);
      return buf;
    }
    if (!nonleaf_kind(kind) || blk_tup_num(b) == 0) {
      unlock_buff(buf, 1, false);
      ft_page_error(s, page, ZP_SYSEX);
    }
    push_path(path, page, slot);
    int child = ftnl_child(blk_tup(b, slot));
    unlock_buff(buf, 1, false);
    if (++passed > kMaxDescent) ft_page_error(s, child, ZP_SYSEX);
    page = child;
    excl = kind == FT_LOWER;
    buf = bt_lock(s, child, excl ? BUF_X : BUF_S);
  }
}

Buffer *ft_find_delete_page(Store *s, const char *word, int len, int64_t pos, int *page_out, int *slot_out) {
  int page = 0, passed = 0;
  Buffer *buf = bt_lock(s, 0, BUF_S);
  bool excl = false;
  for (;;) {
    const char *b = buf->data;
    int kind = blk_kind(b);
    if (kind == FT_LEAF) {
      if (!excl) {
        unlock_buff(buf, 1, false);
        ft_page_error(s, page, ZP_ERROR);
      }
      // The last row with a smaller word, or with the word and a last item
      // below the position.
      *slot_out = last_slot(b, [&](const char *e) {
        int c = ft_word_cmp(ftrow_word(e), ftrow_word_len(e), word, len);
        if (c) return c < 0;
        int n = ftrow_items(e);
        return n > 0 && ftrow_item_pos(e, n - 1) < pos;
      });
      *page_out = page;
      return buf;
    }
    if (!nonleaf_kind(kind) || blk_tup_num(b) == 0) {
      unlock_buff(buf, 1, false);
      ft_page_error(s, page, ZP_ERROR);
    }
    int slot = last_slot(b, [&](const char *e) { return cmp_target(word, len, pos, e, false) > 0; });
    int child = ftnl_child(blk_tup(b, slot));
    unlock_buff(buf, 1, false);
    if (++passed > kMaxDescent) ft_page_error(s, child, ZP_ERROR);
    page = child;
    excl = kind == FT_LOWER;
    buf = bt_lock(s, child, excl ? BUF_X : BUF_S);
  }
}

namespace {

// The search descent: every page shared, in each the last slot whose word
// is below the target's; null when a non-leaf page is empty.
Buffer *find_search_page(Store *s, const char *word, int len, int *slot_out) {
  int page = 0, passed = 0;
  Buffer *buf = bt_lock(s, 0, BUF_S);
  for (;;) {
    const char *b = buf->data;
    int kind = blk_kind(b);
    bool leaf = kind == FT_LEAF;
    if (!leaf && blk_tup_num(b) == 0) {
      unlock_buff(buf, 2, false);
      return nullptr;
    }
    if (!leaf && !nonleaf_kind(kind)) {
      unlock_buff(buf, 1, false);
      ft_page_error(s, page, ZP_ERROR);
    }
    int slot = last_slot(b, [&](const char *e) {
      return leaf ? ft_word_cmp(ftrow_word(e), ftrow_word_len(e), word, len) < 0
                  : ft_word_cmp(ftnl_word(e), ftnl_word_len(e), word, len) < 0;
    });
    if (leaf) {
      *slot_out = slot;
      return buf;
    }
    int child = ftnl_child(blk_tup(b, slot));
    unlock_buff(buf, 1, false);
    if (++passed > kMaxDescent) ft_page_error(s, child, ZP_ERROR);
    page = child;
    buf = bt_lock(s, child, BUF_S);
  }
}

}  // namespace

// The prefix search (contract): appends, in leaf order and item order, every
// stored position above 0 of the word and of every longer word beginning
// with it; rows with smaller words are passed over, the first row with a
// greater word not beginning with the target ends the search, as does a
// right link below 1. A word longer than any row can hold finds nothing.
// Error 847 for a null store. One shared page is held at a time.
void ftlet_get_rowposs(Store *s, const char *word, int len, XVector1K<long long> &out) {
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  if (len > FT_MAX_WORD || len < 0) return;
  int slot = 0;
  Buffer *buf = find_search_page(s, word, len, &slot);
  if (!buf) return;
  int pages = 0;
  try {
    for (;;) {
      const char *b = buf->data;
      int cnt = blk_tup_num(b);
      for (; slot < cnt; slot++) {
        const char *r = blk_tup(b, slot);
        int rl = ftrow_word_len(r);
        const char *rw = ftrow_word(r);
        bool prefixed = rl >= len && (len == 0 || std::memcmp(rw, word, static_cast<size_t>(len)) == 0);
        if (!prefixed) {
          if (ft_word_cmp(rw, rl, word, len) < 0) continue;
          unlock_buff(buf, 2, false);
          return;
        }
        int n = ftrow_items(r);
        for (int i = 0; i < n; i++) {
          int64_t v = ftrow_item_raw(r, i);
          if (v > 0) out.add(v);
        }
      }
      int next = blk_next_blk(b);
      if (next < 1) break;
      if (++pages > blks_per_chunk()) {
        unlock_buff(buf, 1, false);
        buf = nullptr;
        ft_page_error(s, next, ZP_ERROR);
      }
      unlock_buff(buf, 1, false);
      buf = nullptr;
      buf = bt_lock(s, next, BUF_S);
      slot = 0;
    }
  } catch (...) {
    if (buf) unlock_buff(buf, 1, false);
    throw;
  }
  unlock_buff(buf, 2, false);
}

// ---- the non-leaf levels over bulk-built leaves ------------------------------------------

// Builds the non-leaf levels above the leaf chain from page 1 (contract):
// level by level from the leaves up, one separator per page below, each new
// page keeping a tenth of a block free. A level whose estimated separators
// (est, then the sum of word length + 16 over the slot-0 rows of the pages
// the level closed) fit one page with that reserve is built in page 0 and
// ends the rebuild; every other page is a new page (47 when the store has
// none left). Should the estimate prove short, the rows written to page 0
// move to a new page and the level is not the root. Closed pages are
// shipped whole and, with log, logged as block copies (neither without
// redo). At most 100 levels; ends by numbering the store, setting the root
// mark to 0 and shipping and saving the store record.
void ftlet_rebuild_nlblks(Store *s, int est, bool log) {
  const int reserve = g_blk_size / 10;
  int c = 1, E = est;
  auto close_page = [&](Buffer *out, int ob) {
    if (sto_logged(s)) {
      sync_block_data(s, ob, out->data, log);
      if (log) out->redo_pos = xlog_reg_copy_blk(s, ob, out->data);
    }
    int add = blk_tup_num(out->data) ? ftnl_word_len(blk_tup(out->data, 0)) + 16 : 0;
    unlock_buff(out, 1, true);
    return add;
  };
  for (int level = 0; level < 100 && c != 0; level++) {
    heap_redo_barrier();
    int kind = level == 0 ? FT_LOWER : FT_UPPER;
    Buffer *in = bt_lock(s, c, BUF_X);
    Buffer *out = nullptr;
    char *sep = nullptr;
    try {
      bool root = E + reserve < bt_usable();
      int ob = root ? 0 : ft_new_page(s);
      int first = ob;
      auto open_page = [&](int pg) {
        Buffer *o = bt_lock(s, pg, BUF_X, BUF_NEW_BLK);
        std::memset(o->data, 0, static_cast<size_t>(g_blk_size));
        bt_format_page(s, o->data, kind, -1);
        return o;
      };
      out = open_page(ob);
      E = 0;
      int inp = c, pages = 0;
      for (;;) {
        sep = ft_make_separator(in->data, inp);
        int wl = ftnl_word_len(sep);
        if (wl + reserve + 16 >= blk_free_size(out->data) && blk_tup_num(out->data) > 0) {
          if (ob == 0) {
            // The level does not fit the root after all: its rows so far
            // move to a new first page, and page 0 waits for a level above.
            int x = ft_new_page(s);
            Buffer *xb = bt_lock(s, x, BUF_X, BUF_NEW_BLK);
            std::memcpy(xb->data, out->data, static_cast<size_t>(g_blk_size));
            bt_format_page(s, out->data, kind, -1);
            unlock_buff(out, 1, true);
            out = xb;
            ob = first = x;
            root = false;
          }
          int nb = ft_new_page(s);
          wr16(out->data, BLK_OFF_NEXT_BLK, nb);
          Buffer *closing = out;
          out = nullptr;
          E += close_page(closing, ob);
          ob = nb;
          out = open_page(ob);
        }
        blk_insert_tup(out->data, sep, static_cast<int16_t>(FT_NLHDR + wl));
        mc_free(sep);
        sep = nullptr;
        int next = blk_next_blk(in->data);
        unlock_buff(in, 1, false);
        in = nullptr;
        if (next < 1) break;
        if (++pages > blks_per_chunk()) ft_page_error(s, next, ZP_SYSEX);
        inp = next;
        in = bt_lock(s, next, BUF_X);
      }
      Buffer *closing = out;
      out = nullptr;
      E += close_page(closing, ob);
      c = root ? 0 : first;
    } catch (...) {
      if (sep) mc_free(sep);
      if (in) unlock_buff(in, 1, false);
      if (out) unlock_buff(out, 1, false);
      throw;
    }
  }
  sto_mark_dirty(s);
  s->lsn++;
  __atomic_store_n(&s->root_blk, static_cast<int16_t>(0), __ATOMIC_RELEASE);
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
}

// ---- word items and counts -----------------------------------------------------------------

// Word items (u16 count, u16 word length, the word): a null item after every
// other, two nulls equal; then bytewise over the shorter length, a shorter
// first word that compares equal or lower going first, a shorter second
// word going first unless the first word is lower there; counts ignored.
int wi_cmp(const void *a, int, const void *b, int) {
  if (!a || !b) return !a && !b ? 0 : (!a ? 1 : -1);
  const char *x = static_cast<const char *>(a), *y = static_cast<const char *>(b);
  uint16_t lx, ly;
  std::memcpy(&lx, x + 2, 2);
  std::memcpy(&ly, y + 2, 2);
  int n = std::min(lx, ly);
  int c = n ? std::memcmp(x + 4, y + 4, static_cast<size_t>(n)) : 0;
  if (lx < ly) return c <= 0 ? -1 : 1;
  if (ly < lx) return c < 0 ? -1 : 1;
  return c;
}

uint32_t ftlet_get_irow_num(Store *s) {
  uint32_t n = 0;
  int page = 1, P = blks_per_chunk();
  for (int i = 0; i < P && page > 0; i++) {
    Buffer *b = bt_lock(s, page, BUF_S);
    n += static_cast<uint32_t>(blk_tup_num(b->data));
    page = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
  }
  return n;
}
