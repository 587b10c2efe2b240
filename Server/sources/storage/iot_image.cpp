// Index-organised row images and the key presence check: see iot_image.h.
#include "storage/iot_image.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/heap_txn_calls.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/row_image.h"

namespace {

// Older version of the reader no longer in the undo log (a row of the error
// table without a name of its own).
constexpr int IOTIMG_BI_LOST = 565;

// A NULL result: the buffer (or owned object) released, every field zeroed.
void iotimg_null(ZPVar *out) {
  var_free(out);
  *out = ZPVar{};
}

bool iotimg_has_row(const char *b, int slot) { return slot >= 0 && slot < blk_tup_num(b) && blk_slot_has_row(b, slot); }

// The stored row at a slot that holds one: its image length, never past the
// slot (a replaced row may be padded behind its image).
void iotimg_copy(const char *b, int slot, ZPVar *out) {
  const char *row = blk_tup(b, slot);
  int len = brow_len(row);
  int room = slot_length(blk_slot(b, slot));
  if (len > room) len = room;
  std::memcpy(row_image_out(out, len), row, static_cast<size_t>(len));
}

int iotimg_bi(Buffer *b, short slot, ZPVar *out, bool ranged, uint64_t low, uint64_t high) {
  if (!iotimg_has_row(b->data, slot)) {
    iotimg_null(out);
    return 0;
  }
  const char *row = blk_tup(b->data, slot);
  uint64_t pos = brow_undo_pos(row), writer = brow_writer(row);
  iotimg_copy(b->data, slot, out);
  int r = ranged ? heap_txn_calls.read_bi_brow_in(pos, writer, low, high, out)
                 : heap_txn_calls.read_bi_brow(pos, writer, out);
  if (r == -2) {  // the chain says the current image is the version
    iotimg_copy(b->data, slot, out);
    return 1;
  }
  return r;
}

// Whether the separator at slot is lower than the key (the lowest
// separator always is; a marker decides by its sign; equal is not lower).
bool iotimg_sep_lower(const char *b, int slot, const Key *key, int key_count) {
  const char *ent = blk_tup(b, slot);
  if (irow_sentinel(ent, BT_NLHDR)) return true;
  int n = key->n < key_count ? key->n : key_count;
  return bt_cmp_key(key, 0, n, ent, BT_NLHDR, key_count) > 0;
}

// Whether the leaf row at slot is lower than the key (the sentinel is).
bool iotimg_row_lower(const char *b, int slot, const Key *key) {
  const char *row = blk_tup(b, slot);
  if (brow_sentinel(row)) return true;
  return key_cmp_brow(key, row) > 0;
}

// The last slot of a page whose entry is lower than the key (middle taken
// upward); -1 when none is.
int iotimg_last_lower(const char *b, const Key *key, int key_count, bool leaf) {
  int lo = -1, hi = blk_tup_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    bool lower = leaf ? iotimg_row_lower(b, mid, key) : iotimg_sep_lower(b, mid, key, key_count);
    if (lower)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// The descent from a root page the caller locked shared (its block in
// *blk): in each non-leaf page the last separator lower than the key, pages
// shared, each released before its child is locked; returns the leaf with
// the last slot lower than the key (-1: none; 0 without a key).
Buffer *iotimg_descend(Store *s, const Key *key, int key_count, short *blk, short *slot, Buffer *root) {
  Buffer *b = root;
  for (;;) {
    int kind = blk_kind(b->data);
    if ((kind != IOT_LEAF && kind != IOT_UPPER && kind != IOT_LOWER) || blk_tup_num(b->data) == 0) {
      unlock_buff(b, 1, false);
      bt_blk_error(s, *blk);
    }
    int at = key ? iotimg_last_lower(b->data, key, key_count, kind == IOT_LEAF) : 0;
    if (kind == IOT_LEAF) {
      *slot = static_cast<short>(at);
      return b;
    }
    if (at < 0) at = 0;
    int child = nlrow_child(blk_tup(b->data, at));
    unlock_buff(b, 1, false);
    *blk = static_cast<short>(child);
    b = bt_lock(s, child, BUF_S);
  }
}

// Contract: the presence walk of both key checks and of the row lookup
// (see iot_check_ukey): every row equal to the key that is not deleted, or
// deleted by a writer the caller cannot see, is handed to take(buffer data,
// block, slot) while its page is held shared; the walk ends when take
// answers false, at the first row higher than the key or at the end of the
// leaf chain.
template <class Take>
void iotimg_walk_key(Store *s, const Key *key, int key_count, Take take) {
  // The store lock IS only while the root is found; a hold the transaction
  // already has (its IX after a change) covers it and is kept.
  uint64_t lock_id = STORE_LOCK_ID + s->sto_no;
  int got = sto_lock(lock_id, LOCK_IS, -1);
  auto let_go = [&] {
    if (got != LOCK_COVERED) sto_unlock(lock_id, LOCK_IS);
  };
  short blk = s->root_blk, slot;
  if (blk < 0) {
    let_go();
    return;
  }
  Buffer *b;
  try {
    b = bt_lock(s, blk, BUF_S);
  } catch (...) {
    let_go();
    throw;
  }
  let_go();
  b = iotimg_descend(s, key, key_count, &blk, &slot, b);
  try {
    for (;;) {
      for (int i = slot < 0 ? 0 : slot; i < blk_tup_num(b->data); i++) {
        if (!blk_slot_has_row(b->data, i)) continue;
        const char *row = blk_tup(b->data, i);
        if (brow_sentinel(row)) continue;
        int c = key_cmp_brow(key, row);
        if (c > 0) continue;  // the last lower row the walk starts at
        if (c < 0) {
          unlock_buff(b, 1, false);
          return;
        }
        if (!brow_deleted(row) || !heap_txn_calls.is_visible(brow_writer(row))) {
          if (!take(b->data, blk, static_cast<short>(i))) {
            unlock_buff(b, 1, false);
            return;
          }
        }
      }
      int next = blk_next_blk(b->data);
      unlock_buff(b, 1, false);
      b = nullptr;
      if (next < 0) return;
      blk = static_cast<short>(next);
      b = bt_lock(s, next, BUF_S);
      slot = 0;
    }
  } catch (...) {
    if (b) unlock_buff(b, 1, false);
    throw;
  }
}

int iotimg_count_key(Store *s, const Key *key, int key_count) {
  int count = 0;
  iotimg_walk_key(s, key, key_count, [&](const char *, short, short) { return ++count < 2; });
  return count;
}

// Contract (readers of a row by position): the row is found again from its
// block, slot and record id (its page locked X); not found: out is NULL.
// Else read(page, slot) runs with the page held, and the page is released
// after it, also when it raises.
template <class Read>
void iotimg_at_row(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out, Read read) {
  Buffer *b = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
  if (!b) {
    iotimg_null(out);
    return;
  }
  try {
    read(b, slot);
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, false);
}

}  // namespace

Buffer *iot_find_lower_leaf(Store *s, const Key *key, int key_count, short *blk, short *slot) {
  *blk = s->root_blk;
  return iotimg_descend(s, key, key_count, blk, slot, bt_lock(s, *blk, BUF_S));
}

void copy_ai_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out) {
  iotimg_at_row(s, blk, slot, rec_id, out, [&](Buffer *b, short at) { iotimg_copy(b->data, at, out); });
}

void copy_ai_brow(Buffer *b, short slot, ZPVar *out) {
  if (!iotimg_has_row(b->data, slot)) {
    unlock_buff(b, 1, false);
    zp_raise(ZP_ERROR, ERR_EMP_TUP);
  }
  iotimg_copy(b->data, slot, out);
}

int copy_bi_brow(Buffer *b, short slot, ZPVar *out) { return iotimg_bi(b, slot, out, false, 0, 0); }

int copy_bi_brow(Buffer *b, short slot, ZPVar *out, uint64_t low, uint64_t high) {
  return iotimg_bi(b, slot, out, true, low, high);
}

// Contract: with w the row's writer: a deleted row is NULL when w is
// visible, else the version before the delete (the current image when the
// row has no older version); a live row is the current image when w is
// visible, else NULL without older versions (the row did not exist for the
// reader) or the version the reader sees. A chain that ends without a
// visible version gives NULL; one that can no longer be read raises 565.
// The version before an unseen delete is a live row: its deleted mark is
// cleared.
void copy_vi_brow(Store *s, short blk, short slot, uint64_t rec_id, ZPVar *out) {
  iotimg_at_row(s, blk, slot, rec_id, out, [&](Buffer *b, short at) {
    const char *row = blk_tup(b->data, at);
    bool deleted = brow_deleted(row);
    bool vis = heap_txn_calls.is_visible(brow_writer(row));
    bool older = brow_undo_pos(row) != BROW_UNDO_NONE;
    if (deleted ? vis : (!vis && !older)) {
      iotimg_null(out);
    } else if (vis || !older) {
      iotimg_copy(b->data, at, out);
    } else {
      int r = copy_bi_brow(b, at, out);
      if (r < 0) zp_raise(ZP_ERROR, IOTIMG_BI_LOST);
      if (r == 0) iotimg_null(out);
    }
    if (deleted && !var_is_null(out)) brow_set_deleted(out->buf, false);
  });
}

// Contract: the store lock IS is held only while the root block number is
// read and the root locked. The descent takes in each non-leaf page the last
// separator lower than the key, in the leaf the last row lower than it; from
// there the rows are walked along the slots and the right links (one page
// held at a time, shared): the sentinel is passed over, a row equal to the
// key counts unless it is deleted by a writer the caller sees, the count
// stops at 2, and the first row higher than the key ends the walk.
int iot_check_ukey(Store *s, const Key *key, int key_count) { return iotimg_count_key(s, key, key_count); }

int iot_check_fkey(Store *s, const Key *key, int key_count) { return iotimg_count_key(s, key, key_count); }

// Contract: the rows iot_check_ukey counts, every one of them (no stop at
// 2), appended in key walk order with the block and slot where the walk met
// them and their record ids; the count appended is returned.
int iot_ukey_rows(Store *s, const Key *key, int key_count, XVector1K<IotRowAt> &rows) {
  int n = 0;
  iotimg_walk_key(s, key, key_count, [&](const char *data, short blk, short slot) {
    rows.add(IotRowAt{blk, slot, brow_rec_id(blk_tup(data, slot))});
    n++;
    return true;
  });
  return n;
}
