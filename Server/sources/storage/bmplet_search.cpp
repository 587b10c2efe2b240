// Bitmap let reads and bulk steps: the range search that turns a key range
// into row positions, the rebuild of the non-leaf levels over a bulk-loaded
// leaf chain and the row count of the leaf level.
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/bmplet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/tablespace.h"

namespace {

// A search key against an entry (n key columns): 0 for a key without
// values; a marker decides by its sign; else the values by their type's
// compare (every column ascending), the first difference deciding. A
// sentinel entry is below every key.
int bmps_kcmp(const Key *k, const char *ent, int hdr, int n) {
  if (irow_sentinel(ent, hdr)) return 1;
  int m = k->n < n ? k->n : n;
  for (int i = 0; i < m; i++) {
    const KeyCol *c = key_col(k, i);
    if (c->marker) return c->marker < 0 ? -1 : 1;
    int bl;
    const char *b = irow_col(ent, hdr, n, i, &bl);
    const char *a = var_is_null(&c->val) ? nullptr : var_data(&c->val);
    int r = bt_cmp_val(c->type & 0x7FFF, a, a ? static_cast<int>(c->val.len) : 0, b, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

// The last slot whose entry is strictly below the key (ties go left); 0
// when none is.
int bmps_last_below(const char *b, const Key *k, int n) {
  int hdr = bmp_hdr(b);
  int lo = 0, hi = blk_tup_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (bmps_kcmp(k, blk_tup(b, mid), hdr, n) > 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo < 0 ? 0 : lo;
}

// Appends the positions of the set bits of a leaf entry, byte by byte and
// least significant bit first.
void bmps_emit(const char *ent, XVector1K<long long> &out) {
  int64_t base = bmp_base(ent);
  for (int k = 0; k < 8; k++) {
    unsigned v = static_cast<uint8_t>(ent[8 + k]);
    for (int b = 0; v; b++, v >>= 1)
      if (v & 1) out.add(static_cast<long long>(base + 8 * k + b));
  }
}

}  // namespace

// Range search (contract): appends the positions of every entry whose key
// lies in [low, high] (keys may hold fewer values than the index: a prefix;
// markers -1 and 1 stand below and above every value), ordered by key, base
// and bit. Shared page locks, one page at a time; no store lock. Error 329
// at level 3 past 1000 non-leaf pages, P leaves or a right link beyond the
// store.
void bmplet_get_rowposs(Store *s, const Key *low, const Key *high, int n, XVector1K<long long> &out) {
  int blk = 0, passed = 0;
  Buffer *b = bt_lock(s, 0, BUF_S);
  try {
    while (blk_kind(b->data) != BMP_LEAF) {
      if (blk_tup_num(b->data) == 0) {
        unlock_buff(b, 1, false);
        return;
      }
      int kind = blk_kind(b->data);
      if (kind != BMP_UPPER && kind != BMP_LOWER) bmp_blk_error3(s, blk);
      int child = bmp_nlrow_child(blk_tup(b->data, bmps_last_below(b->data, low, n)));
      if (++passed > BT_MAX_DESCENT) bmp_blk_error3(s, child);
      unlock_buff(b, 1, false);
      b = nullptr;
      blk = child;
      b = bt_lock(s, child, BUF_S);
    }
    int slot = bmps_last_below(b->data, low, n);
    bool started = false;
    int leaves = 0, P = blks_per_chunk();
    for (;;) {
      const char *d = b->data;
      int cnt = blk_tup_num(d);
      for (; slot < cnt; slot++) {
        const char *ent = blk_tup(d, slot);
        if (irow_sentinel(ent, BMP_LHDR)) continue;
        if (!started) {
          if (bmps_kcmp(low, ent, BMP_LHDR, n) > 0) continue;
          started = true;
        }
        if (bmps_kcmp(high, ent, BMP_LHDR, n) < 0) {
          unlock_buff(b, 1, false);
          return;
        }
        bmps_emit(ent, out);
      }
      int next = blk_next_blk(d);
      if (next < 1) break;
      if (next >= P || ++leaves > P) bmp_blk_error3(s, next);
      unlock_buff(b, 1, false);
      b = nullptr;
      b = bt_lock(s, next, BUF_S);
      slot = 0;
    }
    unlock_buff(b, 1, false);
  } catch (...) {
    if (b) unlock_buff(b, 1, false);
    throw;
  }
}

// Builds the non-leaf levels over the leaf chain from block 1 (contract):
// level by level, each page below gives one separator to the level's pages,
// each kept a tenth empty; a level whose separators (total T, slots
// included) fit one page with that reserve becomes the root at block 0,
// the others take new blocks. Closed pages are shipped, and logged as whole
// blocks when log is set and the store keeps redo. Ends by numbering the
// store record, setting its root field to 0, shipping and saving it.
void bmplet_rebuild_nlblks(Store *s, uint8_t n, int T, bool log) {
  bt_rebuild_nlblks_shaped(s, BMP_LET_SHAPE, n, T, log);
}

// The slots of the leaf chain from block 1, sentinel included; 0 for a
// store not yet in use. Error 329 at level 3 past P leaves or for a right
// link beyond the store.
uint32_t bmplet_get_irow_num(Store *s) {
  if (s->hot_blk < 0) return 0;
  uint32_t total = 0;
  int P = blks_per_chunk();
  int blk = 1;
  for (int pages = 0;; pages++) {
    if (blk >= P || pages >= P) bmp_blk_error3(s, blk);
    Buffer *b = bt_lock(s, blk, BUF_S);
    total += static_cast<uint32_t>(blk_tup_num(b->data));
    int next = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
    if (next < 1) break;
    blk = next;
  }
  return total;
}
