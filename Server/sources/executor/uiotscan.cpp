// Storage-side scans of one iotlet: see uiotscan.h.
#include "executor/uiotscan.h"

#include <cstring>

#include "executor/uiotscan_rpc_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/iot_image.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/rowpos.h"
#include "storage/rpc_pipe.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

// The reader's older version is no longer in the undo log (a row of the
// error table without a name of its own).
constexpr int UIOT_BI_LOST = 565;
constexpr int UIOT_KEEP = 2;
constexpr uint64_t UIOT_NO_CHG = ~0ull;
constexpr int UIOT_READ_COMMITTED = 1;

int uiot_iso_level() {
  TransCtl *c = curr_thd()->curr_trans;
  return c ? c->iso_level : UIOT_READ_COMMITTED;
}

bool uiot_visible(uint64_t writer) { return tx_model->is_visible_trans(writer); }

}  // namespace

UIotScanBase::UIotScanBase(int32_t node_tag, Eval **cols, int n, Eval *filt, bool lock)
    : UScan(node_tag, cols, n, filt, lock, false, static_cast<int32_t>(sizeof(UIotState))) {}

void UIotScanBase::init(char *ws) {
  UIotState *s = ist(ws);
  values_free(s->targets, target_num);
  var_free(&s->copy);
  std::memset(static_cast<void *>(s), 0, sizeof(UIotState));
  s->targets = values_alloc(target_num);
  s->mem_chg = UIOT_NO_CHG;
  s->mem_rec = BROW_NO_REC_ID;
}

// No page is held between two calls: nothing to give back.
void UIotScanBase::pause(char *) {}

void UIotScanBase::stop(char *ws) {
  UIotState *s = ist(ws);
  iot_release(s);
  var_free(&s->copy);
  s->copy = ZPVar{};
  s->cur = nullptr;
  s->image = IOT_ROW_NONE;
  s->mem_chg = UIOT_NO_CHG;
  s->mem_rec = BROW_NO_REC_ID;
}

void UIotScanBase::clean(char *ws) {
  UIotState *s = ist(ws);
  values_free(s->targets, target_num);
  var_free(&s->copy);
  s->copy = ZPVar{};
}

void UIotScanBase::set_let(char *ws, uint16_t node, uint32_t sto_no) {
  UIotState *s = ist(ws);
  s->node = node;
  s->store_no = sto_no;
}

void UIotIScan::set_bounds(char *ws, Key *low, Key *high) {
  UIotState *s = ist(ws);
  s->low = low;
  s->high = high;
}

void UIotScanBase::iot_release(UIotState *s) {
  if (s->held) {
    Buffer *b = s->held;
    s->held = nullptr;
    unlock_buff(b, UIOT_KEEP, false);
  }
}

void UIotScanBase::end_scan(UIotState *s) {
  iot_release(s);
  s->ended = 1;
  s->mem_chg = UIOT_NO_CHG;
  s->mem_rec = BROW_NO_REC_ID;
  clear_targets(s);
}

// The current row image into the thread's current-row slots.
void UIotScanBase::publish_row(UIotState *s) {
  CurRow &cr = cur_row();
  cr.body = s->cur + 24;
  cr.pos = make_row_pos(s->gsto_no, s->cur_blk, s->cur_slot);
  cr.ver = brow_writer(s->cur);
  cr.rec_id = brow_rec_id(s->cur);
}

// The row at the current slot of the held page into the row copy (state 3).
void UIotScanBase::copy_current(UIotState *s) {
  copy_ai_brow(s->held, s->cur_slot, &s->copy);
  s->cur = s->copy.buf;
  s->image = IOT_ROW_COPIED;
  publish_row(s);
}

// Finds the remembered record id from slot 0 of the held page and then in
// the pages to its right (locked in mode, one at a time): rows only move
// right. False with no page held when it is not found.
bool UIotScanBase::relocate(UIotState *s, int mode) {
  if (s->mem_rec == BROW_NO_REC_ID) {
    iot_release(s);
    return false;
  }
  for (;;) {
    const char *pg = s->held->data;
    for (int i = 0, n = blk_tup_num(pg); i < n; i++) {
      if (blk_slot_has_row(pg, i) && brow_rec_id(blk_tup(pg, i)) == s->mem_rec) {
        s->cur_slot = static_cast<int16_t>(i);
        return true;
      }
    }
    int next = blk_next_blk(pg);
    iot_release(s);
    if (next <= 0) return false;
    s->cur_blk = static_cast<int16_t>(next);
    s->held = bt_lock(s->store, next, mode);
  }
}

// The held page back from exclusive to shared (never given up meanwhile).
void UIotScanBase::back_to_share(UIotState *s) { chg_buff_lock(s->held, BUF_S); }

// Whether the row lies above the upper bound: a marker decides by its sign
// (below every value: above; above every value: not), a NULL bound value
// ends the range, otherwise the first column that differs; equal is inside.
bool UIotScanBase::above_high(const UIotState *s, const char *row) const {
  const Key *h = s->high;
  if (!h) return false;
  for (int i = 0; i < h->n; i++) {
    const KeyCol *c = key_col(h, i);
    if (c->marker) return c->marker < 0;
    if (var_is_null(&c->val)) return true;
    int bl;
    const char *b = brow_col(row, i, &bl);
    int r = bt_cmp_val(c->type, var_data(&c->val), static_cast<int>(c->val.len), b, bl);
    if (r) return r < 0;
  }
  return false;
}

void UIotScanBase::begin_local(UIotState *s) {
  if (lock_rows) lock(store_lock_id(s->store_no), LOCK_IX, -1);
  s->store = get_store(s->store_no);
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  s->gsto_no = s->store->gsto_no;
  s->mem_chg = UIOT_NO_CHG;
  s->mem_rec = BROW_NO_REC_ID;
  s->ended = -1;
}

// Contract (row lock): m = the low 24 bits of the caller's transaction, h
// the row's lock id. h = m: the row is the caller's already; a deleted row
// is passed over, an older version gives way to the row in the page, which
// must still pass the filter. Otherwise the page goes exclusive; while an
// active transaction holds the row the page is let go, its end awaited
// (874 when the wait fails) and the row found again by its record id. Above
// read committed a writer the caller cannot see raises 372. A deleted row,
// or one failing the filter, is passed over with the page shared again;
// else m is written into the row (no redo, undo or shipping: the holder's
// transaction lock is what others wait on).
bool UIotScanBase::lock_row(char *ws) {
  UIotState *s = ist(ws);
  uint32_t me = static_cast<uint32_t>(curr_trans_id() & 0xFFFFFF);
  char *row = blk_tup(s->held->data, s->cur_slot);
  if (brow_lock_id(row) == me) {
    if (brow_deleted(row)) return false;
    s->mem_chg = blk_chg_no(s->held->data);
    if (s->image == IOT_ROW_OLDER) {
      s->image = IOT_ROW_IN_PAGE;
      s->cur = row;
      publish_row(s);
      if (!pass_filter(ws)) return false;
    }
    copy_current(s);
    iot_release(s);
    return true;
  }
  uint64_t seen = blk_chg_no(s->held->data);
  if (chg_buff_lock(s->held, BUF_X) != 0 && blk_chg_no(s->held->data) != seen && !relocate(s, BUF_X)) return false;
  for (;;) {
    row = blk_tup(s->held->data, s->cur_slot);
    uint32_t holder = brow_lock_id(row);
    if (holder == 0 || holder == me || !iot_lock_holder_active(holder)) break;
    s->mem_chg = blk_chg_no(s->held->data);
    iot_release(s);
    // Without a time limit the wait ends woken or finds no holder; only a
    // wait that gave up (0) fails.
    if (wait_unlock(trans_lock_id(holder), -1) == 0) zp_raise(3, ERR_TRANS_WAIT);
    s->held = bt_lock(s->store, s->cur_blk, BUF_X);
    if (blk_chg_no(s->held->data) != s->mem_chg && !relocate(s, BUF_X)) return false;
    if (brow_lock_id(blk_tup(s->held->data, s->cur_slot)) == holder) {
      row = blk_tup(s->held->data, s->cur_slot);
      break;
    }
  }
  if (uiot_iso_level() > UIOT_READ_COMMITTED && !uiot_visible(brow_writer(row))) {
    iot_release(s);
    s->mem_chg = UIOT_NO_CHG;
    zp_raise(3, ERR_SERIALIZE);
  }
  if (brow_deleted(row)) {
    s->mem_chg = blk_chg_no(s->held->data);
    back_to_share(s);
    return false;
  }
  s->image = IOT_ROW_IN_PAGE;
  s->cur = row;
  publish_row(s);
  if (!pass_filter(ws)) {
    s->mem_chg = blk_chg_no(s->held->data);
    back_to_share(s);
    return false;
  }
  brow_set_lock_id(row, me);
  copy_current(s);
  s->mem_chg = blk_chg_no(s->held->data);
  iot_release(s);
  return true;
}

// Contract (local next): the current page is locked shared; when its change
// number differs from the remembered one, the remembered row is found again
// by its record id (not found: the scan ends). Slots are walked in order and
// along the right links; empty slots and the sentinel are passed over, and
// so are rows the reader cannot see: deleted by a writer it sees, or live
// with no older version and a writer it does not see. A range scan ends at
// the first row above its upper bound. A row whose writer is unseen and that
// has older versions is read in the version the reader sees (none: passed
// over; unreadable: 565, except that a range scan at read committed takes
// the row in the page when its writer has become visible). Then the filter,
// then the row lock or the copy of the row and the release of the page, then
// the outputs from the copy.
bool UIotScanBase::next_local(char *ws, bool ranged) {
  UIotState *s = ist(ws);
  if (s->ended == 1) {
    clear_targets(s);
    return false;
  }
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  try {
    s->held = bt_lock(s->store, s->cur_blk, BUF_S);
    if (s->mem_chg != UIOT_NO_CHG && blk_chg_no(s->held->data) != s->mem_chg && !relocate(s, BUF_S)) {
      end_scan(s);
      return false;
    }
    for (;;) {
      if (!s->held) s->held = bt_lock(s->store, s->cur_blk, BUF_S);  // lock_row lost its row
      s->cur_slot++;
      const char *pg = s->held->data;
      if (s->cur_slot >= blk_tup_num(pg)) {
        int next = blk_next_blk(pg);
        iot_release(s);
        if (next <= 0) {
          end_scan(s);
          return false;
        }
        s->cur_blk = static_cast<int16_t>(next);
        s->cur_slot = -1;
        s->held = bt_lock(s->store, next, BUF_S);
        continue;
      }
      if (!blk_slot_has_row(pg, s->cur_slot)) continue;
      char *row = blk_tup(s->held->data, s->cur_slot);
      if (brow_sentinel(row)) continue;
      bool visible = uiot_visible(brow_writer(row));
      bool older = brow_undo_pos(row) != BROW_UNDO_NONE;
      bool deleted = brow_deleted(row);
      if (deleted ? visible : (!older && !visible)) continue;
      if (ranged && above_high(s, row)) {
        end_scan(s);
        return false;
      }
      s->rec_id = brow_rec_id(row);
      s->mem_rec = s->rec_id;
      s->image = IOT_ROW_IN_PAGE;
      s->cur = row;
      publish_row(s);
      if (older && !visible) {
        int r = copy_bi_brow(s->held, s->cur_slot, &s->copy);
        if (r == 0) continue;
        if (r > 0) {
          s->image = IOT_ROW_OLDER;
          s->cur = s->copy.buf;
          brow_set_deleted(s->cur, false);  // the version before an unseen delete is live
        } else {
          bool still = brow_undo_pos(row) != BROW_UNDO_NONE && !uiot_visible(brow_writer(row));
          if (!ranged || uiot_iso_level() != UIOT_READ_COMMITTED || still) {
            end_scan(s);
            zp_raise(3, UIOT_BI_LOST);
          }
          if (brow_deleted(row)) continue;
        }
        publish_row(s);
      }
      if (!pass_filter(ws)) continue;
      if (lock_rows) {
        if (!lock_row(ws)) continue;
      } else {
        if (s->image == IOT_ROW_IN_PAGE) copy_current(s);
        s->mem_chg = blk_chg_no(s->held->data);
        iot_release(s);
      }
      break;
    }
  } catch (...) {
    iot_release(s);
    throw;
  }
  for (int i = 0; i < target_num; i++) {
    var_set_null(&s->targets[i]);
    compute_expr(targets[i], &s->targets[i], ws);
  }
  return true;
}

// Contract (remote next): each row is a u16 length and an SRow of the
// output values, already filtered and locked on the serving node; length 0
// ends the stream for good. Values up to 8 bytes are copied into the
// outputs, longer ones referenced in the row copy until the next row.
bool UIotScanBase::next_remote(char *ws) {
  UIotState *s = ist(ws);
  if (s->done) {
    clear_targets(s);
    return false;
  }
  RpcPipe *p = static_cast<RpcPipe *>(s->pipe);
  uint16_t len = rpc_get<uint16_t>(p);
  if (len == 0) {
    s->done = 1;
    clear_targets(s);
    return false;
  }
  ZPVar &c = s->copy;
  if (!c.buf || c.cap < len) {
    uint32_t size = c.buf ? 2u * len + 1 : len + 1u;
    if (c.buf) mc_free(c.buf);
    c.buf = nullptr;
    c.buf = static_cast<char *>(mc_alloc(curr_mem(), size));
    c.cap = size - 1;
  }
  rpc_read(p, c.buf, len);
  c.buf[len] = 0;
  c.len = len;
  c.val.ptr = c.buf;
  c.flags = static_cast<uint8_t>(VAR_NOTNULL | VAR_BYPTR);
  const auto *row = reinterpret_cast<const SRow *>(c.buf);
  for (int i = 0; i < target_num; i++) {
    ZPVar *v = &s->targets[i];
    if (i >= srow_col_num(row) || srow_is_null(row, i)) {
      var_set_null(v);
      continue;
    }
    int l;
    const char *b = srow_col(row, i, &l);
    var_clear(v);
    v->len = static_cast<uint32_t>(l);
    if (l > 8) {
      v->val.ptr = const_cast<char *>(b);
      v->flags = static_cast<uint8_t>(VAR_NOTNULL | VAR_BYPTR);
    } else {
      std::memcpy(v->val.bytes, b, static_cast<size_t>(l));
      v->flags = VAR_NOTNULL;
    }
  }
  return true;
}

// ---- UIotScan ----------------------------------------------------------------------

UIotScan::UIotScan(Eval **columns, int count, Eval *filt, bool lock)
    : UIotScanBase(TAG_UIOT_SCAN, columns, count, filt, lock) {}

// Contract: a remote iotlet opens its scan request; a local one takes the
// store lock IX with the lock flag (kept by the transaction) and starts
// before slot 0 of block 0, the leftmost leaf. An iotlet that has no page yet
// has no rows.
bool UIotScan::begin(char *ws) {
  UIotState *s = ist(ws);
  s->done = 0;
  s->pipe = nullptr;
  if (s->node != my_node_id) {
    s->pipe = rpc_uiot_scan(ws, s->node, s->store_no, target_num, targets, filter, lock_rows != 0);
    return true;
  }
  begin_local(s);
  s->cur_blk = 0;
  s->cur_slot = -1;
  if (s->store->root_blk < 0) s->ended = 1;
  return true;
}

bool UIotScan::next(char *ws) { return ist(ws)->pipe ? next_remote(ws) : next_local(ws, false); }

// ---- UIotIScan ---------------------------------------------------------------------

UIotIScan::UIotIScan(Eval **columns, int count, int keys, Eval *filt, bool lock)
    : UIotScanBase(TAG_UIOT_ISCAN, columns, count, filt, lock), key_count(keys) {}

// Contract: as UIotScan's begin, but a local iotlet without a page gives
// false, and the scan starts at the last row lower than the lower bound in
// the leaf the bound leads to (the first next examines that row; rows below
// the bound are left to the filter).
bool UIotIScan::begin(char *ws) {
  UIotState *s = ist(ws);
  s->done = 0;
  s->pipe = nullptr;
  if (s->node != my_node_id) {
    s->pipe = rpc_uiot_iscan(ws, s->node, s->store_no, key_count, target_num, targets, s->low, s->high, filter,
                             lock_rows != 0);
    return true;
  }
  begin_local(s);
  if (s->store->root_blk < 0) {
    s->ended = 1;
    return false;
  }
  short blk, slot;
  Buffer *b = iot_find_lower_leaf(s->store, s->low, key_count, &blk, &slot);
  s->cur_blk = blk;
  s->cur_slot = static_cast<int16_t>((slot < 0 ? 0 : slot) - 1);
  s->image = IOT_ROW_POSITIONED;
  unlock_buff(b, UIOT_KEEP, false);
  return true;
}

bool UIotIScan::next(char *ws) { return ist(ws)->pipe ? next_remote(ws) : next_local(ws, true); }
