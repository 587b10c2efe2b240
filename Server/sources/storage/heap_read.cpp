// Reading heap rows: after, before and visible images, key comparison and
// the key checks over index positions.
#include "storage/heap_read.h"

#include <atomic>
#include <cstring>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/heap_txn_calls.h"
#include "storage/ov_store.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "types/array_iface.h"
#include "types/ttype.h"
#include "types/type_table.h"

std::atomic<uint64_t> heap_key_waits{0};

namespace {
// The reader's version is no longer in the undo log (no named row in the
// error table).
constexpr auto kErrVersionLost = static_cast<ZPErrNo>(565);
}  // namespace

// Contract: a chained row is its first piece (slot length P - 8 bytes) and
// the rest read through the link at P - 8; a broken chain is traced ("OV
// Error 0" for an empty piece, "OV Error" for a short tail) and raises 23
// at level 7. A plain row longer than its slot is traced ("Row Error") and
// raises 928 at level 7.
void copy_ai_row(Store *s, Buffer *buf, int16_t slot, ZPVar *out) {
  char *blk = buf->data;
  if (!blk_slot_has_row(blk, slot)) {
    unlock_buff(buf, 1, false);
    zp_raise(7, ERR_EMP_TUP);
  }
  const char *row = blk_slot_ptr(blk, slot);
  int L = heap_row_len(row);
  int P = slot_length(blk_slot(blk, slot));
  if (row_flags(row) & ROW_CONTINUED) {
    if (P == 0) {
      reg_sys_trace("OV Error 0", "gsto=%d msto=%d size=%d blktype=%d,pice_len=%d", static_cast<int>(s->gsto_no),
                    static_cast<int>(s->sto_no), L, blk_kind(blk), 0);
      zp_raise(7, ERR_OV_CHAIN);
    }
    int here = P - ROW_LINK_LEN;
    char *dst = row_image_out(out, L);
    int first = L < here ? L : here;
    std::memcpy(dst, row, static_cast<size_t>(first));
    if (first < L) {
      int64_t link;
      std::memcpy(&link, row + here, 8);
      int got = copy_ov_data(s, link, dst + first, L - first);
      if (got != L - first) {
        reg_sys_trace("OV Error", "gsto=%d msto=%d opos=%ld size=%d rlen=%d", static_cast<int>(s->gsto_no),
                      static_cast<int>(s->sto_no), static_cast<long>(link), L - first, got);
        var_set_null(out);
        zp_raise(7, ERR_OV_CHAIN);
      }
    }
    return;
  }
  if (P < L) {
    reg_sys_trace("Row Error", "gsto=%d sto=%d size=%d pice=%d", static_cast<int>(s->gsto_no),
                  static_cast<int>(s->sto_no), L, P);
    zp_raise(7, ERR_ROW_PIECE);
  }
  std::memcpy(row_image_out(out, L), row, static_cast<size_t>(L));
}

void copy_ai_row(Store *s, int16_t blk, int16_t slot, ZPVar *out) {
  BlkHold b(lock_store_blk(s, blk, BUF_S));
  if (!blk_slot_has_row(b.data(), slot)) {
    var_set_null(out);
    return;
  }
  copy_ai_row(s, b.get(), slot, out);
}

namespace {

// The start of a version walk: the slot's bytes of a plain row, the
// reassembled image of a chained one.
void bi_start(Store *s, Buffer *buf, int16_t slot, ZPVar *out) {
  char *blk = buf->data;
  const char *row = blk_slot_ptr(blk, slot);
  if (row_flags(row) & ROW_CONTINUED) {
    copy_ai_row(s, buf, slot, out);
    return;
  }
  int P = slot_length(blk_slot(blk, slot));
  std::memcpy(row_image_out(out, P), row, static_cast<size_t>(P));
}

}  // namespace

// A slot without a row has no version: NULL and 0.
int copy_bi_row(Store *s, Buffer *buf, int16_t slot, ZPVar *out) {
  if (!blk_slot_has_row(buf->data, slot)) {
    var_set_null(out);
    return 0;
  }
  const char *row = blk_slot_ptr(buf->data, slot);
  uint64_t undo = row_undo_pos(row), writer = row_writer(row);
  bi_start(s, buf, slot, out);
  return heap_txn_calls.read_bi_row(undo, writer, out);
}

int copy_bi_row(Store *s, Buffer *buf, int16_t slot, ZPVar *out, uint64_t low, uint64_t high) {
  if (!blk_slot_has_row(buf->data, slot)) {
    var_set_null(out);
    return 0;
  }
  const char *row = blk_slot_ptr(buf->data, slot);
  uint64_t undo = row_undo_pos(row), writer = row_writer(row);
  bi_start(s, buf, slot, out);
  return heap_txn_calls.read_bi_row_in(undo, writer, low, high, out);
}

// Contract: with W the row's writer id: a deleted row is NULL when W is
// visible, else its image before the delete (the current image when it has
// no undo pointer); a live row is the current image when W is visible, else
// NULL without an undo pointer (the row did not exist for the reader) or
// the before image. A before image the undo log no longer holds raises 565
// at level 3 (the block released): the reader's version is lost, which is
// not the same as no row.
void copy_vi_row(Store *s, int16_t blk, int16_t slot, ZPVar *out) {
  BlkHold b(lock_store_blk(s, blk, BUF_S));
  if (!blk_slot_has_row(b.data(), slot)) {
    var_set_null(out);
    return;
  }
  const char *row = blk_slot_ptr(b.data(), slot);
  bool deleted = (row_flags(row) & ROW_DELETED) != 0;
  bool vis = heap_txn_calls.is_visible(row_writer(row));
  bool none = row_undo_pos(row) == ROW_UNDO_NONE;
  if (deleted ? vis : (!vis && none)) {
    var_set_null(out);
    return;
  }
  if (vis || none) {
    copy_ai_row(s, b.get(), slot, out);
  } else {
    const int r = copy_bi_row(s, b.get(), slot, out);
    if (r != 1) {
      var_set_null(out);
      if (r < 0) {
        b.release();
        zp_raise(ZP_ERROR, kErrVersionLost);
      }
      return;
    }
  }
  // The version before an unseen delete is a live row: it does not carry
  // the deletion mark the delete put on the stored image.
  if (deleted) {
    char *img = out->buf && var_data(out) == out->buf ? out->buf : nullptr;
    if (img) row_clr_flag(img, ROW_DELETED);
  }
}

// Contract: a compressed row is expanded first; every key column must be
// non-NULL on both sides and compare equal with its type's comparison
// (arrays with the array comparison; a type id without a descriptor by
// its bytes).
bool check_key(const char *row, Key *key, const int *columns, Eval *const *exprs) {
  ZPVar expanded{};
  if (row_flags(row) & ROW_COMPRESSED) {
    row_decompress(reinterpret_cast<Row *>(const_cast<char *>(row)), &expanded);
    row = var_data(&expanded);
  }
  const auto *sr = reinterpret_cast<const SRow *>(row + ROW_HDR_LEN);
  bool equal = true;
  ZPVar computed{};
  for (int i = 0; i < key->n && equal; i++) {
    KeyCol &k = *key_col(key, i);
    int c = columns[i];
    int rlen;
    const char *rb;
    if (exprs && exprs[i]) {
      if (var_is_null(&k.val)) {
        equal = false;
        break;
      }
      var_free(&computed);
      computed = ZPVar{};
      try {
        compute_key_expr(exprs[i], nullptr, reinterpret_cast<const char *>(sr), &computed);
      } catch (...) {
        var_free(&computed);
        var_free(&expanded);
        throw;
      }
      if (var_is_null(&computed)) {
        equal = false;
        break;
      }
      rb = var_data(&computed);
      rlen = static_cast<int>(computed.len);
    } else {
      if (var_is_null(&k.val) || c < 0 || c >= srow_col_num(sr) || srow_is_null(sr, c)) {
        equal = false;
        break;
      }
      rb = srow_col(sr, c, &rlen);
    }
    const char *kb = var_data(&k.val);
    int klen = static_cast<int>(k.val.len);
    int id = k.type & 0x7FFF;
    int cmp;
    if (id >= 10000 && id <= 19999) {
      cmp = array_compare(kb, klen, rb, rlen);
    } else {
      TType *t = (id <= 79 || id == 1008) ? get_type(id) : (id >= 1014 ? get_udt(id, 0) : nullptr);
      if (t && t->compare)
        cmp = t->compare(kb, klen, rb, rlen);
      else
        cmp = klen == rlen ? std::memcmp(kb, rb, static_cast<size_t>(klen)) : 1;
    }
    equal = cmp == 0;
  }
  var_free(&computed);
  var_free(&expanded);
  return equal;
}

namespace {

// The walk shared by both key checks. Rows of other active transactions are
// waited for: the wait counter runs over the whole call, so it waits 99
// times in all; a row still held when the counter passes 99 is counted as
// carrying the key without a further wait. first_only ends the walk at the
// first row that carries the key.
int key_walk(Store *s, XVector1K<long long> &pos, int from, int to, Key *key, const int *cols, bool first_only,
             Eval *const *exprs) {
  uint64_t me = heap_trans_id();
  int count = 0, waits = 0;
  ZPVar img{};
  for (int k = from; k < to; k++) {
    uint64_t p = static_cast<uint64_t>(pos[k]);
    for (;;) {
      BlkHold b(lock_store_blk(s, row_pos_blk(p), BUF_S));
      int16_t slot = row_pos_slot(p);
      if (!blk_slot_has_row(b.data(), slot)) break;
      const char *row = blk_slot_ptr(b.data(), slot);
      uint64_t w = row_writer(row);
      if (w != me && heap_txn_calls.is_active_g(w)) {
        b.release();
        if (++waits <= 99) {
          heap_key_waits.fetch_add(1, std::memory_order_relaxed);
          if (heap_txn_calls.wait_trans_end(w) == 0) {  // -1: woken after a real wait
            var_free(&img);
            zp_raise(3, ERR_TRANS_WAIT);
          }
          continue;
        }
        count++;
        break;
      }
      if (row_flags(row) & ROW_DELETED) break;
      bool hit;
      if (row_flags(row) & ROW_CONTINUED) {
        copy_ai_row(s, b.get(), slot, &img);
        hit = check_key(var_data(&img), key, cols, exprs);
      } else {
        hit = check_key(row, key, cols, exprs);
      }
      if (hit) count++;
      break;
    }
    if (first_only && count > 0) break;
  }
  var_free(&img);
  return count;
}

}  // namespace

int heap_check_ukey(Store *s, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns,
                    Eval *const *exprs) {
  return key_walk(s, positions, from, to, key, columns, false, exprs);
}

int heap_check_fkey(Store *s, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns) {
  return key_walk(s, positions, from, to, key, columns, true, nullptr);
}

// The rewrite evaluates the expressions over each row, and expression
// evaluation is not part of the build yet: refused before anything changes.
void rebuild_heap(Store *, Eval **, int *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
