// Heap redo records and undo items: writers, replay and rollback.
#include "storage/heap_redo.h"

#include <cstddef>
#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap_change.h"
#include "storage/heap_read.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"

namespace {

// A record or item buffer: on the stack below 1024 bytes, else from the
// current memory context.
class RecBuf {
 public:
  explicit RecBuf(int len) : p_(len < 1024 ? stack_ : static_cast<char *>(mc_alloc0(curr_mem(), len))) {
    if (p_ == stack_) std::memset(stack_, 0, static_cast<size_t>(len));
  }
  ~RecBuf() {
    if (p_ != stack_) mc_free(p_);
  }
  RecBuf(const RecBuf &) = delete;
  RecBuf &operator=(const RecBuf &) = delete;
  char *get() { return p_; }

 private:
  alignas(8) char stack_[1024];
  char *p_;
};

void fill_hdr(XHeapHdr *h, int type, uint64_t chg, uint32_t sto, int blk, int slot) {
  h->h.type = static_cast<uint16_t>(type);
  h->h.chg_no = chg;
  h->sto_no = sto;
  h->blk = static_cast<int16_t>(blk);
  h->slot = static_cast<int16_t>(slot);
}

uint64_t reg_tup(int type, uint64_t chg, uint32_t sto, int blk, int slot, const char *img, int len) {
  int total = len + XHEAP_TUP_EXTRA;
  RecBuf rb(total);
  auto *r = reinterpret_cast<XHeapTup *>(rb.get());
  fill_hdr(&r->r, type, chg, sto, blk, slot);
  r->len = static_cast<uint16_t>(len);
  std::memcpy(rb.get() + offsetof(XHeapTup, img), img, static_cast<size_t>(len));
  return reg_redo_item(r, total);
}

// One entry of a column list: column and length (-1 NULL) and its bytes.
struct ColEntry {
  int16_t col;
  int16_t len;
  const char *bytes;
};

// Record 25 of k entries.
uint64_t reg_part_update(uint64_t chg, uint64_t tid, uint32_t cmd, uint32_t sto, int blk, int slot, uint64_t undo,
                         const ColEntry *e, int k) {
  int data = 0;
  for (int i = 0; i < k; i++)
    if (e[i].len > 0) data += e[i].len;
  int total = XPART_UPDATE_FIXED + 4 * k + data;
  RecBuf rb(total);
  auto *r = reinterpret_cast<XPartUpdate *>(rb.get());
  fill_hdr(&r->r, 25, chg, sto, blk, slot);
  r->undo_pos = undo;
  r->trans_id = tid;
  r->cmd_id = cmd;
  r->col_num = static_cast<int16_t>(k);
  char *p = rb.get() + 46;
  for (int i = 0; i < k; i++) {
    std::memcpy(p, &e[i].col, 2);
    std::memcpy(p + 2, &e[i].len, 2);
    p += 4;
  }
  for (int i = 0; i < k; i++)
    if (e[i].len > 0) {
      std::memcpy(p, e[i].bytes, static_cast<size_t>(e[i].len));
      p += e[i].len;
    }
  return reg_redo_item(r, total);
}

// The changed cells of a record as entries (NULL: -1).
int changed_entries(Record *rec, ColEntry *out) {
  int k = 0;
  for (int i = 0; i < rec->col_num; i++) {
    ZPVar *v = &rec->cols[i];
    if (!(v->flags2 & 0x02)) continue;
    out[k].col = static_cast<int16_t>(i);
    out[k].len = var_is_null(v) ? -1 : static_cast<int16_t>(v->len);
    out[k].bytes = var_is_null(v) ? nullptr : var_data(v);
    k++;
  }
  return k;
}

// ---- replay ---------------------------------------------------------------------------------

// The common steps of replay around one record.
struct Replay {
  Store *s = nullptr;
  BlkHold b;
  bool newer = false;
  // 0 the store is missing, 1 nothing to do (copy state 0 or 3), 2 the
  // block is held X (newer: its change number is older than the record's).
  int begin(const XHeapHdr *r, bool new_blk = false) {
    s = get_store(r->sto_no);
    if (!s) return 0;
    int st = store_state(s);
    if (st == 0 || st == 3) return 1;
    b.reset(lock_store_blk(s, r->blk, BUF_X, new_blk));
    newer = blk_chg_no(b.data()) < r->h.chg_no;
    return 2;
  }
  // Gives the block the record's number when applied and raises the
  // store's change number to the record's, never lowering it.
  int end(const XHeapHdr *r, bool applied) {
    if (applied) blk_set_chg_no(b.data(), r->h.chg_no);
    b.release();
    if (s->lsn < r->h.chg_no) s->lsn = r->h.chg_no;
    sto_mark_dirty(s);
    return 1;
  }
};

int replay_begin(Replay &rp, const void *rec, bool new_blk = false) {
  return rp.begin(static_cast<const XHeapHdr *>(rec), new_blk);
}

// The row of slot for a replay that needs one; null when the slot holds none.
char *replay_row(Replay &rp, int slot) {
  char *blk = rp.b.data();
  return blk_slot_has_row(blk, slot) ? blk_slot_ptr(blk, slot) : nullptr;
}

}  // namespace

// ---- column places ----------------------------------------------------------------------------

bool heap_col_place(const char *row, int col, int &off, int &len) {
  const auto *sr = reinterpret_cast<const SRow *>(row + ROW_HDR_LEN);
  if (col < 0 || col >= srow_col_num(sr)) return false;
  const char *p = srow_col(sr, col, &len);
  off = static_cast<int>(p - row);
  return true;
}

int heap_put_col(char *row, int col, const char *bytes, int len) {
  int off, stored;
  if (!heap_col_place(row, col, off, stored)) return -1;
  char *nb = row + ROW_HDR_LEN + 2 + col / 8;
  if (len < 0) {
    *nb = static_cast<char>(*nb | (1 << (col % 8)));
    return stored;
  }
  std::memset(row + off, 0, static_cast<size_t>(stored));
  std::memcpy(row + off, bytes, static_cast<size_t>(len < stored ? len : stored));
  *nb = static_cast<char>(*nb & ~(1 << (col % 8)));
  return stored;
}

// ---- writers ------------------------------------------------------------------------------------

uint64_t xlog_reg_new_heap_blk(uint32_t sto, int blk) {
  XHeapBlk r{};
  fill_hdr(&r.r, 19, 0, sto, blk, 0);
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *img, int len) {
  return reg_tup(22, chg, sto, blk, slot, img, len);
}

uint64_t xlog_reg_replace_tup(uint64_t chg, uint32_t sto, int blk, int slot, const char *img, int len) {
  return reg_tup(24, chg, sto, blk, slot, img, len);
}

uint64_t xlog_reg_part_update(uint64_t chg, uint64_t trans_id, uint32_t cmd_id, uint32_t sto, int blk, int slot,
                              uint64_t undo_pos, Record *rec) {
  RecBuf eb(static_cast<int>(sizeof(ColEntry)) * (rec->col_num + 1));
  auto *e = reinterpret_cast<ColEntry *>(eb.get());
  int k = changed_entries(rec, e);
  return reg_part_update(chg, trans_id, cmd_id, sto, blk, slot, undo_pos, e, k);
}

uint64_t xlog_reg_heap_mkdel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id, uint32_t cmd_id) {
  XHeapMkDel r{};
  fill_hdr(&r.r, 26, chg, sto, blk, slot);
  r.trans_id = trans_id;
  r.cmd_id = cmd_id;
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_heap_undel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id) {
  XHeapUnDel r{};
  fill_hdr(&r.r, 28, chg, sto, blk, slot);
  r.trans_id = trans_id;
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_seq_val(uint64_t chg, uint32_t sto, int blk, int slot, int64_t curr_val, int64_t min_val) {
  XSeqVal r{};
  fill_hdr(&r.r, 29, chg, sto, blk, slot);
  r.curr_val = curr_val;
  r.min_val = min_val;
  return reg_redo_item(&r, sizeof r);
}

// ---- undo writers ----------------------------------------------------------------------------------

uint64_t undo_reg_heap_insert(uint64_t row_pos) {
  UndoHeapInsert u{};
  u.h.h.type = UNDO_HEAP_INSERT;
  u.row_pos = row_pos;
  return heap_write_undo(&u.h, sizeof u);
}

uint64_t undo_reg_heap_delete(uint64_t row_pos, uint64_t prev_writer, uint64_t prev_undo) {
  UndoHeapDel u{};
  u.h.h.type = UNDO_HEAP_DEL;
  u.prev_writer = prev_writer;
  u.row_pos = row_pos;
  u.prev_undo_pos = prev_undo;
  return heap_write_undo(&u.h, sizeof u);
}

uint64_t undo_reg_heap_replace(uint64_t row_pos, const char *old_row, int len) {
  int total = len + UNDO_REPLACE_EXTRA;
  RecBuf rb(total);
  auto *u = reinterpret_cast<UndoHeapReplace *>(rb.get());
  u->h.h.type = UNDO_HEAP_REPLACE;
  u->row_pos = row_pos;
  u->len = static_cast<uint16_t>(len);
  std::memcpy(rb.get() + offsetof(UndoHeapReplace, row), old_row, static_cast<size_t>(len));
  return heap_write_undo(&u->h, static_cast<uint16_t>(total));
}

uint64_t undo_reg_part_update(uint64_t row_pos, const char *row, Record *rec) {
  int k = 0, data = 0;
  for (int i = 0; i < rec->col_num; i++) {
    if (!(rec->cols[i].flags2 & 0x02)) continue;
    int off, len;
    if (!heap_col_place(row, i, off, len)) continue;
    k++;
    if (!srow_is_null(reinterpret_cast<const SRow *>(row + ROW_HDR_LEN), i)) data += len;
  }
  int total = UNDO_PART_FIXED + 4 * k + data;
  RecBuf rb(total);
  auto *u = reinterpret_cast<UndoPartUpdate *>(rb.get());
  u->h.h.type = UNDO_PART_UPDATE;
  u->row_pos = row_pos;
  u->prev_undo_pos = row_undo_pos(row);
  u->prev_writer = row_writer(row);
  u->col_num = static_cast<int16_t>(k);
  char *ent = rb.get() + offsetof(UndoPartUpdate, cols);
  char *bytes = ent + 4 * k;
  for (int i = 0; i < rec->col_num; i++) {
    if (!(rec->cols[i].flags2 & 0x02)) continue;
    int off, len;
    if (!heap_col_place(row, i, off, len)) continue;
    bool null = srow_is_null(reinterpret_cast<const SRow *>(row + ROW_HDR_LEN), i);
    int16_t c = static_cast<int16_t>(i), l = null ? -1 : static_cast<int16_t>(len);
    std::memcpy(ent, &c, 2);
    std::memcpy(ent + 2, &l, 2);
    ent += 4;
    if (!null) {
      std::memcpy(bytes, row + off, static_cast<size_t>(len));
      bytes += len;
    }
  }
  return heap_write_undo(&u->h, static_cast<uint16_t>(total));
}

// ---- replay -----------------------------------------------------------------------------------------

// Contract: the block is formatted whatever its change number; the store's
// last used block becomes the record's block (never moving back), and the
// store record is saved without redo. The store's change number stays.
int redo_new_heap_blk(const void *rec) {
  const auto *r = static_cast<const XHeapHdr *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec, true);
  if (st < 2) return st;
  format_heap_blk(rp.b.data(), rp.s->encry_id);
  rp.b.release();
  if (rp.s->hot_blk < r->blk) rp.s->hot_blk = r->blk;
  save_store_ctl(rp.s, false, false);
  sto_mark_dirty(rp.s);
  return 1;
}

int redo_blk_link0(const void *rec) {
  const auto *r = static_cast<const XBlkLink *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec, true);
  if (st < 2) return st;
  format_heap_blk(rp.b.data(), rp.s->encry_id);
  blk_set_u16(rp.b.data(), BLK_OFF_NEXT_BLK, static_cast<uint16_t>(r->link));
  return rp.end(&r->r, true);
}

int redo_blk_link(const void *rec) {
  const auto *r = static_cast<const XBlkLink *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  if (rp.newer) blk_set_u16(rp.b.data(), BLK_OFF_NEXT_BLK, static_cast<uint16_t>(r->link));
  return rp.end(&r->r, rp.newer);
}

int redo_insert(const void *rec) {
  const auto *r = static_cast<const XHeapTup *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  bool apply = rp.newer && blk_kind(rp.b.data()) == 1;
  if (apply)
    blk_insert_tup(rp.b.data(), reinterpret_cast<const char *>(rec) + offsetof(XHeapTup, img),
                   static_cast<int16_t>(r->len));
  return rp.end(&r->r, apply);
}

int redo_replace_tup(const void *rec) {
  const auto *r = static_cast<const XHeapTup *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  bool apply = rp.newer && replay_row(rp, r->r.slot);
  if (apply)
    blk_replace_nth_tup(rp.b.data(), r->r.slot, reinterpret_cast<const char *>(rec) + offsetof(XHeapTup, img),
                        static_cast<int16_t>(r->len));
  return rp.end(&r->r, apply);
}

int redo_part_update(const void *rec) {
  const auto *r = static_cast<const XPartUpdate *>(rec);
  if (r->col_num <= 0) return 0;
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  char *row = rp.newer ? replay_row(rp, r->r.slot) : nullptr;
  if (row) {
    row_stamp(row, r->trans_id);
    row_set_undo_pos(row, r->undo_pos);
    const char *ent = static_cast<const char *>(rec) + 46;
    const char *bytes = ent + 4 * r->col_num;
    for (int i = 0; i < r->col_num; i++, ent += 4) {
      int16_t c, l;
      std::memcpy(&c, ent, 2);
      std::memcpy(&l, ent + 2, 2);
      heap_put_col(row, c, bytes, l);
      if (l > 0) bytes += l;
    }
  }
  return rp.end(&r->r, row != nullptr);
}

namespace {

// Replays a delete mark set (deleted) or cleared on the record's row, which
// takes the record's transaction.
int replay_del_mark(const void *rec, const XHeapHdr &hdr, uint64_t trans_id, bool deleted) {
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  char *row = rp.newer ? replay_row(rp, hdr.slot) : nullptr;
  if (row) {
    if (deleted)
      row_set_flag(row, ROW_DELETED);
    else
      row_clr_flag(row, ROW_DELETED);
    row_stamp(row, trans_id);
  }
  return rp.end(&hdr, row != nullptr);
}

}  // namespace

int redo_heap_mkdel(const void *rec) {
  const auto *r = static_cast<const XHeapMkDel *>(rec);
  return replay_del_mark(rec, r->r, r->trans_id, true);
}

int redo_heap_undel(const void *rec) {
  const auto *r = static_cast<const XHeapUnDel *>(rec);
  return replay_del_mark(rec, r->r, r->trans_id, false);
}

// The sequence row's current and minimum values are row columns 8 and 10.
int redo_set_seq_val(const void *rec) {
  const auto *r = static_cast<const XSeqVal *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  char *row = rp.newer ? replay_row(rp, r->r.slot) : nullptr;
  if (row) {
    int off, len;
    if (heap_col_place(row, 8, off, len) && len >= 8) std::memcpy(row + off, &r->curr_val, 8);
    if (heap_col_place(row, 10, off, len) && len >= 8) std::memcpy(row + off, &r->min_val, 8);
  }
  return rp.end(&r->r, row != nullptr);
}

int redo_vacuum_blk(const void *rec) {
  const auto *r = static_cast<const XVacuumBlk *>(rec);
  Replay rp;
  int st = replay_begin(rp, rec);
  if (st < 2) return st;
  if (rp.newer) {
    char *blk = rp.b.data();
    for (int i = 0; i < blk_tup_num(blk); i++) {
      char *row = replay_row(rp, i);
      if (row && (row_flags(row) & ROW_DELETED) && row_writer(row) < r->trans_id) blk_delete_nth_tup(blk, i);
    }
  }
  return rp.end(&r->r, rp.newer);
}

// ---- rollback ------------------------------------------------------------------------------------------

namespace {

// The common steps of a rollback: the store of the local row position
// (none, or an invalid copy: nothing to do) and its block held X.
struct Rollback {
  Store *s = nullptr;
  BlkHold b;
  int slot = 0;
  bool begin(uint64_t row_pos) {
    s = get_store(row_pos_store(row_pos));
    if (!s || store_state(s) == 3) return false;
    slot = row_pos_slot(row_pos);
    b.reset(lock_store_blk(s, row_pos_blk(row_pos), BUF_X));
    return true;
  }
  char *row() { return blk_slot_has_row(b.data(), slot) ? blk_slot_ptr(b.data(), slot) : nullptr; }
};

void raise_no_row(const Rollback &rb) {
  zp_raise(7, ERR_EMP_TUP);
  (void)rb;
}

}  // namespace

thread_local void (*undo_dead_row_hook)(Store *store) = nullptr;

// Contract: the first piece of the row is marked deleted with writer id 1
// under a new change number (record 26, transaction 1, command 0); the row
// lock id, the undo pointer and any continuation pieces stay.
void undo_heap_insert(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoHeapInsert *>(item);
  Rollback rb;
  if (!rb.begin(u->row_pos)) return;
  char *row = rb.row();
  if (!row) return;
  {
    MutexGuard g(store_chg_mutex(rb.s));
    uint64_t chg = store_next_chg(rb.s, rb.b.data());
    if (!store_unlogged(rb.s))
      xlog_set_buff_pos(rb.b.get(), xlog_reg_heap_mkdel(chg, rb.s->sto_no, row_pos_blk(u->row_pos), rb.slot, 1, 0));
  }
  row_set_writer(row, 1);
  row_set_flag(row, ROW_DELETED);
  if (undo_dead_row_hook) undo_dead_row_hook(rb.s);
}

namespace {

// Puts a whole row image (len bytes) back into the rollback's slot. When the
// current row is chained the slot keeps its link: the image's first P - 8
// bytes stay in the slot and the rest is written over the current overflow
// data; the restored image is then marked chained. Logged as record 24 (and
// the pieces' records 27) under a new change number.
void put_back_image(Rollback &rb, uint64_t row_pos, const char *image, int len) {
  char *row = rb.row();
  char *blk = rb.b.data();
  int p = slot_length(blk_slot(blk, rb.slot));
  bool chained = (row_flags(row) & ROW_CONTINUED) != 0;
  RecBuf img(len + ROW_LINK_LEN + 8);
  std::memcpy(img.get(), image, static_cast<size_t>(len));
  int slot_len = len;
  if (chained) {
    row_set_flag(img.get(), ROW_CONTINUED);
    int room = p - ROW_LINK_LEN;
    int64_t link;
    std::memcpy(&link, row + room, 8);
    if (len > room) {
      int rest = replace_ov(rb.s, rb.b.get(), nullptr, link, img.get() + room, len - room, false);
      if (rest != 0) zp_raise(7, ERR_OV_CHAIN);
      std::memcpy(img.get() + room, &link, 8);
      slot_len = p;
    }
  }
  {
    MutexGuard g(store_chg_mutex(rb.s));
    uint64_t chg = store_next_chg(rb.s, blk);
    if (!store_unlogged(rb.s))
      xlog_set_buff_pos(rb.b.get(),
                        xlog_reg_replace_tup(chg, rb.s->sto_no, row_pos_blk(row_pos), rb.slot, img.get(), slot_len));
  }
  blk_replace_nth_tup(blk, rb.slot, img.get(), static_cast<int16_t>(slot_len));
}

}  // namespace

// Contract: the saved image goes back into the slot (see put_back_image: a
// chained row keeps its link and takes the image's tail over its chain).
void undo_heap_replace(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoHeapReplace *>(item);
  Rollback rb;
  if (!rb.begin(u->row_pos)) return;
  if (!rb.row()) raise_no_row(rb);
  put_back_image(rb, u->row_pos, reinterpret_cast<const char *>(item) + offsetof(UndoHeapReplace, row), u->len);
}

namespace {

// The columns of item 106 as entries over its bytes.
void part_entries(const UndoPartUpdate *u, ColEntry *e) {
  const char *ent = reinterpret_cast<const char *>(u->cols);
  const char *bytes = ent + 4 * u->col_num;
  for (int i = 0; i < u->col_num; i++, ent += 4) {
    std::memcpy(&e[i].col, ent, 2);
    std::memcpy(&e[i].len, ent + 2, 2);
    e[i].bytes = bytes;
    if (e[i].len > 0) bytes += e[i].len;
  }
}

// Item 106 on a chained row: the columns, undo pointer and writer go into
// the reassembled image, which is put back whole.
void undo_part_update_chained(Rollback &rb, const UndoPartUpdate *u) {
  ZPVar whole{};
  copy_ai_row(rb.s, rb.b.get(), static_cast<int16_t>(rb.slot), &whole);
  int len = static_cast<int>(whole.len);
  RecBuf img(len);
  std::memcpy(img.get(), var_data(&whole), static_cast<size_t>(len));
  var_free(&whole);
  int k = u->col_num;
  RecBuf eb(static_cast<int>(sizeof(ColEntry)) * (k + 1));
  auto *e = reinterpret_cast<ColEntry *>(eb.get());
  part_entries(u, e);
  for (int i = 0; i < k; i++) heap_put_col(img.get(), e[i].col, e[i].bytes, e[i].len);
  row_set_undo_pos(img.get(), u->prev_undo_pos);
  row_set_writer(img.get(), u->prev_writer);
  put_back_image(rb, u->row_pos, img.get(), len);
}

}  // namespace

// Contract: the listed columns, the undo pointer and the writer id are
// restored (the row lock id stays); on a logged store under a new change
// number with record 25 carrying the restored columns, on an unlogged one
// without raising the change number. A row that a later replacement of the
// same transaction chained (its rollback keeps the slot's link) is
// reassembled, its columns restored in the whole image and the image put
// back over the chain (record 24): columns written in the slot would
// overwrite the link.
void undo_heap_part_update(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoPartUpdate *>(item);
  Rollback rb;
  if (!rb.begin(u->row_pos)) return;
  char *row = rb.row();
  if (!row) raise_no_row(rb);
  if (row_flags(row) & ROW_CONTINUED) {
    undo_part_update_chained(rb, u);
    return;
  }
  int k = u->col_num;
  RecBuf eb(static_cast<int>(sizeof(ColEntry)) * (k + 1));
  auto *e = reinterpret_cast<ColEntry *>(eb.get());
  part_entries(u, e);
  if (!store_unlogged(rb.s)) {
    MutexGuard g(store_chg_mutex(rb.s));
    uint64_t chg = store_next_chg(rb.s, rb.b.data());
    xlog_set_buff_pos(rb.b.get(), reg_part_update(chg, u->prev_writer, 0, rb.s->sto_no, row_pos_blk(u->row_pos),
                                                  rb.slot, u->prev_undo_pos, e, k));
  }
  for (int i = 0; i < k; i++) heap_put_col(row, e[i].col, e[i].bytes, e[i].len);
  row_set_undo_pos(row, u->prev_undo_pos);
  row_set_writer(row, u->prev_writer);
}

// Contract: a position with a negative slot is only traced; otherwise the
// deletion mark goes, the writer id and undo pointer of before the delete
// come back (the row lock id stays), under a new change number with
// record 28.
void undo_heap_delete(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoHeapDel *>(item);
  if (row_pos_slot(u->row_pos) < 0) {
    reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", static_cast<int>(row_pos_slot(u->row_pos)));
    return;
  }
  Rollback rb;
  if (!rb.begin(u->row_pos)) return;
  char *row = rb.row();
  if (!row) return;
  {
    MutexGuard g(store_chg_mutex(rb.s));
    uint64_t chg = store_next_chg(rb.s, rb.b.data());
    if (!store_unlogged(rb.s))
      xlog_set_buff_pos(rb.b.get(),
                        xlog_reg_heap_undel(chg, rb.s->sto_no, row_pos_blk(u->row_pos), rb.slot, u->prev_writer));
  }
  row_set_writer(row, u->prev_writer);
  row_set_undo_pos(row, u->prev_undo_pos);
  row_clr_flag(row, ROW_DELETED);
}
