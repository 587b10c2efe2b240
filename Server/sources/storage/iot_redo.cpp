// Redo records and undo items of index-organised rows: writers, replay and
// rollback.
#include "storage/iot_redo.h"

#include <cstddef>
#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/node_id.h"
#include "frame/memctx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/tablespace.h"

namespace {

void iotx_fill(XIotHdr *h, int type, uint64_t chg, uint32_t sto, int blk) {
  h->h.type = static_cast<uint16_t>(type);
  h->h.chg_no = chg;
  h->sto_no = sto;
  h->blk = static_cast<int16_t>(blk);
}

// Records 48 and 54: head, slot, length and the image (length + 32 bytes).
uint64_t iotx_reg_row(int type, uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len) {
  int total = len + static_cast<int>(sizeof(XIotInsert));
  auto *r = static_cast<XIotInsert *>(mc_alloc0(curr_mem(), static_cast<size_t>(total)));
  iotx_fill(&r->r, type, chg, sto, blk);
  r->slot = static_cast<int16_t>(slot);
  r->len = static_cast<uint16_t>(len);
  std::memcpy(r->row, row, static_cast<size_t>(len));
  uint64_t pos;
  try {
    pos = reg_redo_item(r, total);
  } catch (...) {
    mc_free(r);
    throw;
  }
  mc_free(r);
  return pos;
}

uint64_t iotx_write_undo(UndoItem *item, int len) { return heap_write_undo(item, static_cast<uint16_t>(len)); }

// Whether slot holds a row (in range, not a deleted or overflow entry).
bool iotx_has_row(const char *d, int slot) {
  return slot >= 0 && slot < blk_tup_num(d) && !(blk_slot(d, slot) & SLOT_NOT_LIVE);
}

bool iotx_page_kind(const char *d) {
  int k = blk_kind(d);
  return k == IOT_LEAF || k == IOT_UPPER || k == IOT_LOWER;
}

// Clears a page to an empty one of kind with right link right; the change
// number is kept.
void iotx_format(const Store *s, char *d, int kind, int right) {
  uint64_t chg = blk_chg_no(d);
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(d, chg);
  d[BLK_OFF_TYPE] = static_cast<char>(kind & 0x7F);
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(d, BLK_OFF_NEXT_BLK, right);
}

// The common steps of a replay. begin: 0 the store is missing, 1 nothing to
// do (copy state 0 or 3), 2 the page is held X and older tells whether its
// change number is below the record's; a page that is not of an iotlet
// kind never counts as older. Records that build a page (any_page) lock it
// without checking its old bytes, which may be anything.
struct IotReplay {
  Store *s = nullptr;
  BlkHold b;
  bool older = false;
  int begin(const void *rec, bool any_page = false) {
    const auto *r = static_cast<const XIotHdr *>(rec);
    s = get_store(r->sto_no);
    if (!s || s->space_id == 0) return 0;
    int st = store_state(s);
    if (st == 0 || st == 3) return 1;
    b.reset(bt_lock(s, r->blk, BUF_X, any_page ? BUF_SKIP_CHECK : 0));
    const char *d = b.data();
    older = iotx_page_kind(d) && blk_chg_no(d) < r->h.chg_no;
    return 2;
  }
  // The page takes the record's number when applied; the store's number
  // becomes the larger of its own and the record's. ok false: the record
  // could not be applied (result 0).
  int end(const void *rec, bool applied, bool ok = true) {
    const auto *r = static_cast<const XIotHdr *>(rec);
    if (applied) blk_set_chg_no(b.data(), r->h.chg_no);
    b.release();
    if (s->lsn < r->h.chg_no) s->lsn = r->h.chg_no;
    sto_mark_dirty(s);
    return ok ? 1 : 0;
  }
  // A page built by the record raises the store's highest block in use;
  // with root set the page also becomes the store's root. The store
  // record is saved without redo. Result 1.
  int end_built(const void *rec, bool applied, bool root) {
    const auto *r = static_cast<const XIotHdr *>(rec);
    end(rec, applied);
    if (root) s->root_blk = r->blk;
    if (s->hot_blk < r->blk) s->hot_blk = r->blk;
    save_store_ctl(s, false, false);
    return 1;
  }
};

// Contract (replay of the records that change one slot of a page): a page
// not older than the record is left as it is; on an older page a slot that
// valid rejects fails the replay, else apply changes the page.
template <class Valid, class Apply>
int iotx_replay_slot(const void *rec, Valid valid, Apply apply) {
  IotReplay rp;
  int st = rp.begin(rec);
  if (st < 2) return st;
  char *d = rp.b.data();
  if (!rp.older) return rp.end(rec, false);
  if (!valid(d)) return rp.end(rec, false, false);
  apply(d);
  return rp.end(rec, true);
}

// Global stores a rolled-back row is looked for in after a split moved it.
constexpr int IOT_MOVED_CHAIN_MAX = 4096;

// The local store of this node that is the major copy of global store r
// (null when none is, or when it is not in use). A listed copy in state 2
// still holds its rows: a split of it that a crash cut before its link
// took it out of the major state, and the split's new stores go at the
// next start.
Store *iotx_major_here(const GStore &r) {
  for (int i = 0; i < r.store_num() && i < 3; i++) {
    if (r.store_sta(i) != GSTO_STA_MAJOR || r.node_id[i] != my_node_id) continue;
    Store *t = get_store(r.store_no[i]);
    const int st = t && t->space_id != 0 ? store_state(t) : 0;
    return st == 1 || st == 2 ? t : nullptr;
  }
  return nullptr;
}

// Whether local store s is still one of the copies its global store lists.
bool iotx_listed(const GStore &r, const Store *s) {
  for (int i = 0; i < r.store_num() && i < 3; i++)
    if (r.node_id[i] == my_node_id && r.store_no[i] == s->sto_no) return true;
  return false;
}

// The row count of a store whose rows a split brought in with their
// writers' changes as they stood: taking such a change back counts here
// (the transaction's own counts belong to the store it wrote in).
void iotx_count_moved(Store *s, int live) {
  MutexGuard g(store_chg_mutex(s));
  s->row_num += live;
  s->del_num -= live;
  sto_mark_dirty(s);
}

// The common steps of a rollback: the store of the item (none, without a
// chunk, or a copy in state 0 or 3: nothing to do) and the row found by its
// record id from the item's place on, its page held X. A store in state 2
// that its global store no longer lists lost its rows to a split (moved):
// the row is then looked for from block 0 in this node's major copy of the
// same global store and, since a split only moves rows into the stores
// after it, in those of the global stores after it in the chain.
struct IotRollback {
  Store *s = nullptr;
  BlkHold b;
  short blk = 0, slot = 0;
  bool moved = false;
  bool begin(uint32_t sto_no, int item_blk, int item_slot, uint64_t rec_id) {
    s = get_store(sto_no);
    if (!s || s->space_id == 0) return false;
    int st = store_state(s);
    if (st == 0 || st == 3) return false;
    GStore r{};
    if (st == 2 && s->gsto_no != 0 && get_gstore(s->gsto_no, r) && !iotx_listed(r, s)) return relocate(r, rec_id);
    return find(item_blk, item_slot, rec_id);
  }
  bool find(int item_blk, int item_slot, uint64_t rec_id) {
    blk = static_cast<short>(item_blk);
    slot = static_cast<short>(item_slot);
    Buffer *x = iot_repos(s, bt_lock(s, blk, BUF_X), &blk, &slot, rec_id);
    if (!x) return false;
    b.reset(x);
    return true;
  }
  bool relocate(GStore r, uint64_t rec_id) {
    moved = true;
    for (int hops = 0; hops < IOT_MOVED_CHAIN_MAX; hops++) {
      Store *t = iotx_major_here(r);
      if (t && t->hot_blk >= 0) {
        s = t;
        if (find(0, 0, rec_id)) return true;
      }
      uint32_t next = r.next_no;
      if (next == 0 || !get_gstore(next, r)) break;
    }
    return false;
  }
  char *row() { return blk_tup(b.data(), slot); }
};

}  // namespace

// ---- writers ----------------------------------------------------------------------

uint64_t xlog_reg_iot_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len) {
  return iotx_reg_row(XT_IOT_INSERT, chg, sto, blk, slot, row, len);
}

uint64_t xlog_reg_iot_update(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len) {
  return iotx_reg_row(XT_IOT_UPDATE, chg, sto, blk, slot, row, len);
}

uint64_t xlog_reg_iot_mkdel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id) {
  XIotMkDel r{};
  iotx_fill(&r.r, XT_IOT_MKDEL, chg, sto, blk);
  r.slot = static_cast<int16_t>(slot);
  r.trans_id = trans_id;
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_iot_undel(uint64_t chg, uint32_t sto, int blk, int slot) {
  XIotDel r{};
  iotx_fill(&r.r, XT_IOT_UNDEL, chg, sto, blk);
  r.slot = static_cast<int16_t>(slot);
  return reg_redo_item(&r, sizeof r);
}

uint64_t undo_reg_iot_insert(Store *s, int blk, int slot, uint64_t rec_id) {
  UndoIotInsert u{};
  u.h.h.type = UNDO_IOT_INSERT;
  u.store_no = s->sto_no;
  u.blk_no = static_cast<uint16_t>(blk);
  u.slot = static_cast<uint16_t>(slot);
  u.rec_id = rec_id & BROW_NO_REC_ID;
  return iotx_write_undo(&u.h, sizeof u);
}

uint64_t undo_reg_iot_delete(uint32_t sto_no, int blk, int slot, uint64_t rec_id, uint64_t prev_writer,
                             uint64_t prev_undo) {
  UndoIotDel u{};
  u.h.h.type = UNDO_IOT_DEL;
  u.prev_writer = prev_writer;
  u.prev_undo_pos = prev_undo;
  u.store_no = sto_no;
  u.blk_no = static_cast<uint16_t>(blk);
  u.slot = static_cast<uint16_t>(slot);
  u.rec_id = rec_id & BROW_NO_REC_ID;
  return iotx_write_undo(&u.h, sizeof u);
}

// ---- replay -----------------------------------------------------------------------

// Contract: formats the page whatever its number (leaf, sentinel at slot 0,
// right link -1) with the record's change number; the page becomes the
// store's root and raises its highest block in use; the store record is
// saved without redo.
int redo_iot_init(const void *rec) {
  const auto *r = static_cast<const XIotInit *>(rec);
  IotReplay rp;
  int st = rp.begin(rec, true);
  if (st < 2) return st;
  iotx_format(rp.s, rp.b.data(), IOT_LEAF, -1);
  blk_insert_tup(rp.b.data(), r->row, IOT_SENTINEL_LEN);
  return rp.end_built(rec, true, true);
}

// Contract: the page becomes a non-leaf page of the recorded kind holding
// the two recorded rows whatever its number (as the first page does); the
// page is the store's root from then on and raises its highest block in use.
// The block was new when the record was written: its bytes on disk may be
// a page of a dropped store that had the same blocks, whose change numbers
// tell nothing about this store's, and every later change of the page
// follows this record in the log and is replayed after it.
int redo_iot_root(const void *rec) {
  const auto *r = static_cast<const XIotRoot *>(rec);
  IotReplay rp;
  int st = rp.begin(rec, true);
  if (st < 2) return st;
  iotx_format(rp.s, rp.b.data(), r->kind, -1);
  blk_insert_tup(rp.b.data(), r->rows, r->len1);
  blk_insert_tup(rp.b.data(), r->rows + r->len1, r->len2);
  return rp.end_built(rec, true, true);
}

int redo_iot_insert(const void *rec) {
  const auto *r = static_cast<const XIotInsert *>(rec);
  IotReplay rp;
  int st = rp.begin(rec);
  if (st < 2) return st;
  char *d = rp.b.data();
  bool apply = rp.older;
  bool ok = !apply || (r->slot >= 0 && r->slot <= blk_tup_num(d) && r->len + 4 <= blk_free_size(d));
  if (apply && ok) blk_insert_nth_tup_i(d, r->slot, r->row, r->len);
  return rp.end(rec, apply && ok, ok);
}

// Contract: an older page keeps its first rows (the recorded count), in
// order and packed, and links to the new page on its right.
int redo_iot_split(const void *rec) {
  const auto *r = static_cast<const XIotSplit *>(rec);
  IotReplay rp;
  int st = rp.begin(rec);
  if (st < 2) return st;
  bool apply = rp.older;
  if (apply) {
    char *d = rp.b.data();
    char *copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
    std::memcpy(copy, d, static_cast<size_t>(g_blk_size));
    iotx_format(rp.s, d, blk_kind(copy), r->new_blk);
    for (int i = 0; i < r->keep && i < blk_tup_num(copy); i++) {
      uint32_t e = blk_slot(copy, i);
      blk_insert_tup(d, copy + slot_offset(e), static_cast<int16_t>(slot_length(e)));
    }
    mc_free(copy);
  }
  return rp.end(rec, apply);
}

// Contract: the page (new when the record was written, as for a new root)
// is rebuilt from the recorded front bytes and slot directory whatever its
// number; the page raises the store's highest block in use.
int redo_iot_page(const void *rec) {
  const auto *r = static_cast<const XIotPage *>(rec);
  if (r->n < BLK_HEAD_SIZE || r->c < 0 || r->n + r->c > g_blk_size) return 0;
  IotReplay rp;
  int st = rp.begin(rec, true);
  if (st < 2) return st;
  char *d = rp.b.data();
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  std::memcpy(d, r->img, static_cast<size_t>(r->n));
  std::memcpy(d + g_blk_size - r->c, r->img + r->n, static_cast<size_t>(r->c));
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(rp.s->encry_id);
  return rp.end_built(rec, true, false);
}

// Contract: on an older page the row at the slot is marked deleted with the
// record's transaction as writer (undo position and lock id untouched); a
// slot without a row fails the replay.
int redo_iot_mark_del(const void *rec) {
  const auto *r = static_cast<const XIotMkDel *>(rec);
  return iotx_replay_slot(
      rec, [&](const char *d) { return iotx_has_row(d, r->slot); },
      [&](char *d) {
        char *row = blk_tup(d, r->slot);
        brow_set_writer(row, r->trans_id);
        brow_set_deleted(row, true);
      });
}

int redo_iot_del(const void *rec) {
  const auto *r = static_cast<const XIotDel *>(rec);
  return iotx_replay_slot(
      rec, [&](const char *d) { return r->slot >= 0 && r->slot < blk_tup_num(d); },
      [&](char *d) { blk_delete_nth_tup_i(d, r->slot); });
}

int redo_iot_undel(const void *rec) {
  const auto *r = static_cast<const XIotUnDel *>(rec);
  return iotx_replay_slot(
      rec, [&](const char *d) { return iotx_has_row(d, r->slot); },
      [&](char *d) { brow_set_deleted(blk_tup(d, r->slot), false); });
}

// Contract: on an older page the slot's image is replaced by the record's;
// a slot without a row, or an image the page cannot take, fails the replay.
int redo_iot_update(const void *rec) {
  const auto *r = static_cast<const XIotUpdate *>(rec);
  return iotx_replay_slot(
      rec,
      [&](const char *d) {
        return iotx_has_row(d, r->slot) && slot_length(blk_slot(d, r->slot)) + blk_free_size(d) >= r->len;
      },
      [&](char *d) { blk_replace_nth_tup(d, r->slot, r->row, static_cast<int16_t>(r->len)); });
}

// ---- rollback -----------------------------------------------------------------------

// Contract: a live row is marked deleted under a new change number (redo 51
// with the current transaction): undo position all ones, the current
// transaction as writer; the lock id and the slot stay. A row a split moved
// leaves the count of the store it was found in.
void undo_iot_insert(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoIotInsert *>(item);
  IotRollback rb;
  if (!rb.begin(u->store_no, static_cast<int16_t>(u->blk_no), static_cast<int16_t>(u->slot), u->rec_id)) return;
  char *row = rb.row();
  if (brow_deleted(row)) return;
  uint64_t tid = curr_trans_id();
  uint64_t chg = sto_next_chg(rb.s);
  if (sto_logged(rb.s)) {
    blk_set_chg_no(rb.b.data(), chg);
    rb.b.get()->redo_pos = xlog_reg_iot_mkdel(chg, rb.s->sto_no, rb.blk, rb.slot, tid);
  }
  brow_set_undo_pos(row, BROW_UNDO_NONE);
  brow_set_writer(row, tid);
  brow_set_deleted(row, true);
  rb.b.release();
  if (rb.moved) iotx_count_moved(rb.s, -1);
}

// Contract: the saved image goes back into the row's slot (redo 54).
void undo_iot_update(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoIotUpdate *>(item);
  IotRollback rb;
  if (!rb.begin(u->store_no, static_cast<int16_t>(u->blk_no), static_cast<int16_t>(u->slot), u->rec_id)) return;
  int rc = replace_iot_row(rb.s, rb.blk, rb.b.take(), rb.slot, u->row);
  if (rc != 0) zp_raise(ZP_SYSEX, ERR_BLK_ERROR, 0, static_cast<int>(u->store_no), static_cast<int>(rb.blk));
}

// Contract: the delete mark goes under a new change number (redo 53); the
// writer id and undo position of before the delete come back, the row lock
// id of the deleting transaction stays. A row a split moved counts again in
// the store it was found in.
void undo_iot_mkdel(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoIotDel *>(item);
  IotRollback rb;
  if (!rb.begin(u->store_no, static_cast<int16_t>(u->blk_no), static_cast<int16_t>(u->slot), u->rec_id)) return;
  char *row = rb.row();
  bool was_deleted = brow_deleted(row);
  uint64_t chg = sto_next_chg(rb.s);
  if (sto_logged(rb.s)) {
    blk_set_chg_no(rb.b.data(), chg);
    rb.b.get()->redo_pos = xlog_reg_iot_undel(chg, rb.s->sto_no, rb.blk, rb.slot);
  }
  brow_set_writer(row, u->prev_writer);
  brow_set_undo_pos(row, u->prev_undo_pos);
  brow_set_deleted(row, false);
  rb.b.release();
  if (rb.moved && was_deleted) iotx_count_moved(rb.s, 1);
}
