// Whole-let operations: the descriptor of the let a store holds, entry
// counts, the consistency walk, the smallest and largest keys and the
// rebuild of the non-leaf levels over a chain of leaves.
#include <cstdio>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/tablespace.h"

namespace {

// Walks the leaf chain from block 1, one shared page at a time; fn(page,
// block) for each page. At most P pages.
template <class F>
void walk_leaves(Store *s, F fn) {
  int P = blks_per_chunk();
  int blk = 1;
  for (int i = 0; i < P && blk >= 1; i++) {
    Buffer *b = bt_lock(s, blk, BUF_S);
    try {
      fn(b->data, blk);
    } catch (...) {
      unlock_buff(b, 1, false);
      throw;
    }
    int next = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
    blk = next;
  }
}

void reset_cells(ZPVar *cells, int n) {
  for (int i = 0; i < n; i++) var_set_null(&cells[i]);
}

// The key columns of a leaf row into cells; a NULL column stays a NULL
// cell (an empty value would compare as a real one).
void fill_cells(const char *row, ZPVar *cells, int n) {
  for (int i = 0; i < n; i++) {
    int len;
    const char *c = irow_col(row, BT_LHDR, n, i, &len);
    if (c == nullptr) {
      var_set_null(&cells[i]);
      continue;
    }
    var_set_bytes(&cells[i], c, static_cast<uint32_t>(len));
    cells[i].len = static_cast<uint32_t>(len);
    cells[i].flags |= VAR_NOTNULL;
  }
}

int first_row_size(const char *page) { return blk_tup_num(page) ? slot_length(blk_slot(page, 0)) + 4 : 0; }

}  // namespace

// The descriptor of the let in a local store (contract): error 847 when the
// store is missing; a new store (highest block not above 0 and that or the
// root field negative) is formatted first, under the change mutex, with redo
// and shipping; a formatted let gives the descriptor of block 1's first row;
// anything else raises 329 for block 0.
Btlet *get_btlet_info(uint16_t, uint32_t sto_no, int n) {
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  {
    MutexGuard g(store_chg_mutex(s));
    if (s->hot_blk <= 0 && (s->hot_blk < 0 || s->root_blk < 0)) btlet_init_root_page(s, true, true);
  }
  if (s->root_blk == 0 && s->hot_blk > 0) {
    Buffer *b = bt_lock(s, 1, BUF_S);
    Btlet *d = nullptr;
    if (blk_tup_num(b->data) > 0) {
      try {
        d = make_btlet(blk_tup(b->data, 0), s->gsto_no, n);
      } catch (...) {
        unlock_buff(b, 1, false);
        throw;
      }
    }
    unlock_buff(b, 1, false);
    if (d) return d;
  }
  bt_blk_error(s, 0);
}

uint32_t btlet_get_irow_num(Store *s) {
  uint32_t n = 0;
  walk_leaves(s, [&](const char *b, int) { n += static_cast<uint32_t>(blk_tup_num(b)); });
  return n;
}

int btlet_check_irows(Store *s) {
  int n = 0;
  walk_leaves(s, [&](const char *b, int) {
    for (int i = 0; i < blk_tup_num(b); i++) {
      const char *e = blk_tup(b, i);
      if (!irow_sentinel(e, BT_LHDR) && irow_pos(e) != BT_POS_NONE) n++;
    }
  });
  return n;
}

// The consistency walk (contract): the live entries of the leaves in chain
// order must not descend and each row's length must match its slot; faults
// are printed on standard output, never raised. Returns the live entries.
int btlet_check_irows(Store *s, const uint16_t *types, int n) {
  int count = 0;
  char *prev = nullptr;
  try {
    walk_leaves(s, [&](const char *b, int blk) {
      for (int i = 0; i < blk_tup_num(b); i++) {
        const char *e = blk_tup(b, i);
        if (irow_sentinel(e, BT_LHDR) || irow_pos(e) == BT_POS_NONE) continue;
        if (prev) {
          if (bt_cmp_row(e, BT_LHDR, prev, BT_LHDR, types, n) < 0)
            std::printf("Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", static_cast<int>(s->gsto_no), blk, i);
          mc_free(prev);
          prev = nullptr;
        }
        int len = irow_len(e, BT_LHDR);
        int slen = slot_length(blk_slot(b, i));
        if (len == 0)
          std::printf("irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", static_cast<int>(s->gsto_no),
                      static_cast<int>(s->sto_no), blk, i);
        else if (len != slen)
          std::printf("irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", len, slen,
                      static_cast<int>(s->gsto_no), static_cast<int>(s->sto_no), blk, i);
        int keep = len > 0 && len <= slen ? len : slen;
        prev = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(keep > BT_LHDR ? keep : BT_LHDR + 2)));
        std::memcpy(prev, e, static_cast<size_t>(keep));
        if (keep < BT_LHDR + 2) wr16(prev, BT_LHDR, 0);  // too short to compare: treat as a sentinel
        count++;
      }
    });
  } catch (...) {
    if (prev) mc_free(prev);
    throw;
  }
  if (prev) mc_free(prev);
  return count;
}

bool btlet_adjacent_equal(Store *s, const uint16_t *types, int n, std::string *prev) {
  bool found = false;
  walk_leaves(s, [&](const char *b, int) {
    for (int i = 0; i < blk_tup_num(b) && !found; i++) {
      const char *e = blk_tup(b, i);
      if (irow_sentinel(e, BT_LHDR) || irow_pos(e) == BT_POS_NONE) continue;
      bool has_null = false;
      for (int c = 0; c < n && !has_null; c++) {
        int len;
        has_null = irow_col(e, BT_LHDR, n, c, &len) == nullptr;
      }
      // Equal keys sort next to each other, and a key with a NULL equals
      // nothing: such entries are passed over.
      if (has_null) continue;
      if (!prev->empty() && bt_cmp_row(e, BT_LHDR, prev->data(), BT_LHDR, types, n) == 0) {
        found = true;
        return;
      }
      prev->assign(e, static_cast<size_t>(slot_length(blk_slot(b, i))));
    }
  });
  return found;
}

void btlet_get_max_val(uint32_t sto_no, ZPVar *cells, int n) {
  reset_cells(cells, n);
  Store *s = get_store(sto_no);
  if (!s) return;
  int blk = 0, passed = 0;
  Buffer *b = bt_lock(s, 0, BUF_S);
  while (blk_kind(b->data) != BT_LEAF) {
    int cnt = blk_tup_num(b->data);
    if (cnt == 0 || ++passed > BT_MAX_DESCENT) {
      unlock_buff(b, 1, false);
      bt_blk_error(s, blk);
    }
    blk = nlrow_child(blk_tup(b->data, cnt - 1));
    unlock_buff(b, 1, false);
    b = bt_lock(s, blk, BUF_S);
  }
  int cnt = blk_tup_num(b->data);
  if (cnt > 0 && !irow_sentinel(blk_tup(b->data, cnt - 1), BT_LHDR)) fill_cells(blk_tup(b->data, cnt - 1), cells, n);
  unlock_buff(b, 1, false);
}

void btlet_get_min_val(uint32_t sto_no, ZPVar *cells, int n) {
  reset_cells(cells, n);
  Store *s = get_store(sto_no);
  if (!s) return;
  Buffer *b = bt_lock(s, 1, BUF_S);
  const char *d = b->data;
  int cnt = blk_tup_num(d);
  const char *row = cnt > 0 ? blk_tup(d, 0) : nullptr;
  if (row && irow_sentinel(row, BT_LHDR)) row = cnt >= 2 && !irow_sentinel(blk_tup(d, 1), BT_LHDR) ? blk_tup(d, 1) : nullptr;
  if (row) fill_cells(row, cells, n);
  unlock_buff(b, 1, false);
}

// Builds the non-leaf levels over the leaf chain from block 1 (contract):
// level by level, each page below gives one separator to the level's
// output pages, each kept a tenth empty; a level whose separators (total a,
// slots included) fit one page with that reserve becomes the root at block
// 0, the others take new blocks. Closed pages are shipped when the store
// keeps redo and logged as whole blocks when log is set. Ends by numbering
// the store record and setting its root to block 0.
void btlet_rebuild_nlblks(Store *s, int n, int a, bool log) { bt_rebuild_nlblks_shaped(s, BT_LET_SHAPE, n, a, log); }

void bt_rebuild_nlblks_shaped(Store *s, const BtLetShape &k, int n, int a, bool log) {
  int below = 1;
  bool below_leaf = true;
  int reserve = g_blk_size / 10;
  auto close_page = [&](Buffer *out, int ob) {
    if (k.ship_unlogged || sto_logged(s)) sync_block_data(s, ob, out->data, false);
    if (log && sto_logged(s)) out->redo_pos = xlog_reg_copy_blk(s, ob, out->data);
    int sz = first_row_size(out->data);
    unlock_buff(out, 1, true);
    return sz;
  };
  auto open_page = [&](int ob) {
    Buffer *out = bt_lock(s, ob, BUF_X, BUF_NEW_BLK);
    std::memset(out->data, 0, static_cast<size_t>(g_blk_size));
    bt_format_page(s, out->data, below_leaf ? k.lower : k.upper, -1);
    return out;
  };
  for (int level = 0; level < 100; level++) {
    heap_redo_barrier();
    Buffer *in = bt_lock(s, below, BUF_X);
    Buffer *out = nullptr;
    try {
      bool root = a + reserve < bt_usable();
      int ob = root ? 0 : k.new_blk(s);
      int first_out = ob;
      out = open_page(ob);
      int next_a = 0;
      int inb = below;
      for (;;) {
        char *sep = k.make_sep(in->data, inb, n);
        int slen = irow_len(sep, k.nlhdr);
        if (slen + 4 + reserve >= blk_free_size(out->data) && blk_tup_num(out->data) > 0) {
          if (root) {  // the estimate was short: the level cannot be the root
            mc_free(sep);
            k.blk_error(s, 0);
          }
          int nb;
          try {
            nb = k.new_blk(s);
          } catch (...) {
            mc_free(sep);
            throw;
          }
          wr16(out->data, BLK_OFF_NEXT_BLK, nb);
          Buffer *closing = out;
          out = nullptr;
          next_a += close_page(closing, ob);
          ob = nb;
          out = open_page(ob);
        }
        blk_insert_tup(out->data, sep, static_cast<int16_t>(slen));
        mc_free(sep);
        int next = blk_next_blk(in->data);
        unlock_buff(in, 1, false);
        in = nullptr;
        if (next < 1) break;
        inb = next;
        in = bt_lock(s, next, BUF_X);
      }
      Buffer *closing = out;
      out = nullptr;
      next_a += close_page(closing, ob);
      if (root) break;
      below = first_out;
      below_leaf = false;
      a = next_a;
    } catch (...) {
      if (in) unlock_buff(in, 1, false);
      if (out) unlock_buff(out, 1, false);
      throw;
    }
  }
  sto_mark_dirty(s);
  s->lsn++;
  s->root_blk = 0;
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
}
