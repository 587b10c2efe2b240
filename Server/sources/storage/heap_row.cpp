// Heap rows in a local store: insert, import, memory-store insert, delete,
// update in place and replacement.
#include "storage/heap_row.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap_read.h"
#include "storage/heap_redo.h"
#include "storage/heap_sync_iface.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {

// A row image with at least S bytes behind its start (padding zero) and 8
// spare bytes, for rows whose space exceeds their length. A short padded
// row (the common narrow row, whose space is its least space) is copied
// into the object itself, so that an insert allocates nothing for it.
class RowSpace {
 public:
  RowSpace(Row *row, int space) {
    int len = heap_row_len(row_bytes(row));
    if (space + ROW_LINK_LEN <= len + ROW_SPARE_LEN) {
      p_ = row_bytes(row);
      return;
    }
    const auto n = static_cast<size_t>(space + ROW_LINK_LEN);
    if (n <= sizeof small_) {
      p_ = small_;
    } else {
      own_.resize(n);
      p_ = own_.data();
    }
    std::memcpy(p_, row_bytes(row), static_cast<size_t>(len));
    std::memset(p_ + len, 0, n - static_cast<size_t>(len));
  }
  RowSpace(const RowSpace &) = delete;
  RowSpace &operator=(const RowSpace &) = delete;
  char *get() { return p_; }
  // Copies the stamped header back into the caller's image.
  void sync_back(Row *row) {
    if (p_ != row_bytes(row)) std::memcpy(row_bytes(row), p_, ROW_HDR_LEN + 1);
  }

 private:
  alignas(8) char small_[256];
  std::vector<char> own_;
  char *p_ = nullptr;
};

int blk_room(const char *blk, int pctfree) {
  int free = blk_free_size(blk);
  if (blk_tup_num(blk) == 0) return free - 4;
  return free - pctfree * g_blk_size / 100 - 4;
}

void link_at(char *p, uint64_t link) { std::memcpy(p, &link, 8); }

// Takes block blk + 1 of the store as a new heap block, logged with record
// 19 unless the store is unlogged, and makes it the store's last block.
Buffer *new_heap_blk(Store *s) {
  int blk = s->hot_blk + 1;
  Buffer *b = lock_store_blk(s, blk, BUF_X, true);
  format_heap_blk(b->data, s->encry_id);
  s->hot_blk = static_cast<int16_t>(blk);
  sto_mark_dirty(s);
  if (!store_unlogged(s)) {
    uint64_t pos = xlog_reg_new_heap_blk(s->sto_no, blk);
    xlog_set_buff_pos(b, pos);
    save_store_ctl2(s, pos);
  }
  return b;
}

// The long-row limit: the bytes after the first piece must fit the blocks
// left in the chunk.
bool chain_fits(int rest, int last_blk) {
  return rest < (blks_per_chunk() - last_blk - 1) * (g_blk_size - 40);
}

// Contract: writes the first piece of a row of S bytes longer than the
// block's room. When the rest (past room less the link) fits a chain of the
// following blocks, the row is marked continued (in the image and in row),
// the link to the next block stands in for the bytes at the piece's end
// while put() writes the piece, and those bytes are put back; first is the
// row bytes the piece holds. False, writing nothing, when the rest does not
// fit.
template <class Put>
bool put_first_piece(RowSpace &img, Row *row, int S, int room, int16_t blk, int &first, Put put) {
  char *p = img.get();
  first = room - ROW_LINK_LEN;
  if (!chain_fits(S - first, blk)) return false;
  row_set_flag(p, ROW_CONTINUED);
  img.sync_back(row);
  char saved[ROW_LINK_LEN];
  std::memcpy(saved, p + first, ROW_LINK_LEN);
  link_at(p + first, make_row_pos(0, blk + 1, 0));
  put();
  std::memcpy(p + first, saved, ROW_LINK_LEN);
  return true;
}

// Writes the continuation pieces of a chained row: img[off, len) goes into
// slot 0 of the blocks after first_blk, each piece ending with the link to
// the next (0 in the last). With logged set each piece is shipped, numbered
// and logged under the change mutex (record 23); an import ships it with
// code 17 unless local.
void write_chain(Store *s, const char *img, int off, int len, bool logged, bool import, int flags) {
  int full = g_blk_size - BLK_HEAD_SIZE - 12;
  std::vector<char> piece(static_cast<size_t>(full + ROW_LINK_LEN));
  while (off < len) {
    BlkHold nb(new_heap_blk(s));
    int blk = s->hot_blk;
    int n = len - off > full ? full : len - off;
    bool last = off + n >= len;
    std::memcpy(piece.data(), img + off, static_cast<size_t>(n));
    link_at(piece.data() + n, last ? 0 : make_row_pos(0, blk + 1, 0));
    int plen = n + ROW_LINK_LEN;
    if (logged) {
      MutexGuard g(store_chg_mutex(s));
      sync_heap_insert_ov(s, blk, 0, piece.data(), plen, last);
      uint64_t chg = store_next_chg(s, nb.data());
      if (!store_unlogged(s))
        xlog_set_buff_pos(nb.get(), xlog_reg_insert_ov(chg, s->sto_no, s->sto_no, static_cast<int16_t>(blk), 0,
                                                       piece.data(), plen));
    } else if (import && !(flags & HEAP_F_LOCAL)) {
      sync_heap_import_ov(s, blk, 0, piece.data(), plen, flags);
    }
    blk_insert_ov_tup(nb.data(), 0, piece.data(), static_cast<int16_t>(plen));
    off += n;
  }
}

// Contract: writes undo item 104 for the row just appended as the block's
// last slot. When the write raises, the slot leaves the block again before
// the error passes on: without its item neither the statement's rollback
// nor the boot rollback would find the row, which would stay behind as a
// row of the failed statement (no redo was written for it yet, and the
// raised change number only grows, so the block stays consistent with the
// redo stream).
void undo_new_slot(char *data, int slot, uint64_t local) {
  try {
    undo_reg_heap_insert(local);
  } catch (const ZPEx &) {
    blk_delete_nth_tup_i(data, slot);
    throw;
  }
}

}  // namespace

// Contract: with the store allocation lock held, need = min(S, block size /
// 4) is tried against the last block's room (free - 4 for an empty block,
// else free - pctfree% of the block - 4); when it does not fit, the next
// block of the chunk becomes a new heap block (record 19, the store record
// saved with its position), unless the last block is the chunk's last.
Buffer *get_insert_buff(Store *s, int need, int pctfree, int &room, int16_t &blk) {
  if (s->hot_blk >= 0) {
    Buffer *b = lock_store_blk(s, s->hot_blk, BUF_X);
    room = blk_room(b->data, pctfree);
    if (need <= room) {
      blk = s->hot_blk;
      return b;
    }
    unlock_buff(b, 1, false);
  }
  if (s->hot_blk >= blks_per_chunk() - 1) return nullptr;
  Buffer *b = new_heap_blk(s);
  blk = s->hot_blk;
  room = blk_free_size(b->data) - 4;
  return b;
}

// Contract (insert): redo barrier; S > 65536 raises 230 before any lock;
// the row is stamped and the ROWID's second word cleared; store lock IX
// (1132 when not major), allocation lock X, block choice (47, ROWID -1).
// A row that fits goes into a new slot under the change mutex (shipped with
// acknowledgement, new change number; on a single node the mutex goes
// before the undo item 104 and redo record 22). A longer row is chained
// when the rest fits the chunk (else 47): the first piece (room - 8 row
// bytes and the link) as above without acknowledgement, then one piece per
// new block (record 23). The insert is counted in the transaction.
int insert_heap_row(Store *s, Row *row, int pctfree, ROWID &rowid, int flags) {
  heap_redo_barrier();
  int S = heap_row_space(row_bytes(row));
  if (S > HEAP_MAX_SPACE) zp_raise(3, ERR_REC_LEN);
  uint64_t tid = heap_trans_id();
  rowid.rec_id = 0;
  if (heap_lock_store(s) != HEAP_OK) return HEAP_NOT_MAJOR;
  RowSpace img(row, S);
  char *p = img.get();
  row_stamp(p, tid);
  row_set_undo_pos(p, ROW_UNDO_NONE);
  AllocLockHold alloc(s);
  int room = 0;
  int16_t blk = -1;
  int need = S < g_blk_size / 4 ? S : g_blk_size / 4;
  BlkHold b(get_insert_buff(s, need, pctfree, room, blk));
  if (!b.get()) {
    rowid.pos = ~0ull;
    return HEAP_FULL;
  }
  char *data = b.data();
  int slot = blk_tup_num(data);
  bool logged = !store_unlogged(s);
  bool no_undo = (flags & HEAP_F_NO_UNDO) != 0;
  uint64_t local = make_row_pos(s->sto_no, blk, slot);
  if (room >= S) {
    rowid.pos = make_row_pos(s->gsto_no, blk, slot);
    MutexGuard g(store_chg_mutex(s));
    sync_heap_insert(s, blk, slot, p, S, flags, true);
    blk_insert_tup(data, p, static_cast<int16_t>(S));
    uint64_t chg = store_next_chg(s, data);
    if (heap_single_node()) g.unlock();
    if (!no_undo) undo_new_slot(data, slot, local);
    if (logged) xlog_set_buff_pos(b.get(), xlog_reg_insert(chg, s->sto_no, blk, slot, p, S));
  } else {
    int first = 0;
    bool fits = put_first_piece(img, row, S, room, blk, first, [&] {
      rowid.pos = make_row_pos(s->gsto_no, blk, slot);
      MutexGuard g(store_chg_mutex(s));
      sync_heap_insert(s, blk, slot, p, room, flags, false);
      blk_insert_tup(data, p, static_cast<int16_t>(room));
      uint64_t chg = store_next_chg(s, data);
      if (!no_undo) undo_new_slot(data, slot, local);
      if (logged) xlog_set_buff_pos(b.get(), xlog_reg_insert(chg, s->sto_no, blk, slot, p, room));
    });
    if (!fits) {
      rowid.pos = ~0ull;
      return HEAP_FULL;
    }
    write_chain(s, p, first, S, true, false, flags);
  }
  img.sync_back(row);
  b.release();
  alloc.release();
  heap_count_change(s, 1, 0);
  return HEAP_OK;
}

// Contract (import): as the insert, without the store lock, the stamping,
// the undo item and the redo record of the row: the allocation lock, the
// major-copy test unless local (1132), block choice and the long-row limit
// (47), the row or first piece written and shipped (code 16 unless local),
// further pieces written without change numbers of their own (code 17);
// new blocks are logged. Then the store's row count and change number rise
// by one. With HEAP_F_ALLOC_HELD the caller holds the allocation lock (a
// batch of rows takes it once).
int import_heap_row(Store *s, Row *row, int pctfree, ROWID &rowid, int flags) {
  int S = heap_row_space(row_bytes(row));
  if (S > HEAP_MAX_SPACE) {
    std::printf("row_size(%d) error.\n", S);
    zp_raise(3, ERR_REC_LEN);
  }
  rowid.rec_id = 0;
  std::optional<AllocLockHold> alloc;
  if ((flags & HEAP_F_ALLOC_HELD) == 0) alloc.emplace(s);
  bool local = (flags & HEAP_F_LOCAL) != 0;
  if (!local && store_state(s) != 1) return HEAP_NOT_MAJOR;
  RowSpace img(row, S);
  char *p = img.get();
  int room = 0;
  int16_t blk = -1;
  int need = S < g_blk_size / 4 ? S : g_blk_size / 4;
  BlkHold b(get_insert_buff(s, need, pctfree, room, blk));
  if (!b.get()) {
    rowid.pos = ~0ull;
    return HEAP_FULL;
  }
  int slot = blk_tup_num(b.data());
  if (room >= S) {
    if (!local) sync_heap_import(s, blk, slot, p, S, flags);
    blk_insert_tup(b.data(), p, static_cast<int16_t>(S));
    rowid.pos = make_row_pos(s->gsto_no, blk, slot);
    b.release();
  } else {
    int first = 0;
    bool fits = put_first_piece(img, row, S, room, blk, first, [&] {
      if (!local) sync_heap_import(s, blk, slot, p, room, flags);
      blk_insert_tup(b.data(), p, static_cast<int16_t>(room));
    });
    if (!fits) {
      rowid.pos = ~0ull;
      return HEAP_FULL;
    }
    rowid.pos = make_row_pos(s->gsto_no, blk, slot);
    b.release();
    write_chain(s, p, first, S, false, true, flags);
  }
  {
    MutexGuard g(store_chg_mutex(s));
    s->row_num++;
    s->lsn++;
    sto_mark_dirty(s);
  }
  return HEAP_OK;
}

// Contract (memory store): no locks, shipping or logging; writer and row
// lock id 1, undo pointer all ones; block choice and the long-row limit as
// the insert (47), each changed block taking the next change number.
int insert_mem_heap(MStore *m, Row *row, int pctfree, ROWID &rowid) {
  int S = heap_row_space(row_bytes(row));
  if (S > HEAP_MAX_SPACE) {
    std::printf("row_size(%d) error.\n", S);
    zp_raise(3, ERR_REC_LEN);
  }
  (void)rowid;
  RowSpace img(row, S);
  char *p = img.get();
  row_stamp(p, 1);
  row_set_undo_pos(p, ROW_UNDO_NONE);
  auto blk_at = [m](int b) { return m->blks + static_cast<size_t>(b) * static_cast<size_t>(g_blk_size); };
  int need = S < g_blk_size / 4 ? S : g_blk_size / 4;
  int room;
  if (m->last_blk < 0) {
    format_heap_blk(blk_at(0), 0);
    m->last_blk = 0;
    room = blk_free_size(blk_at(0)) - 4;
  } else {
    room = blk_room(blk_at(m->last_blk), pctfree);
    if (need > room) {
      if (m->last_blk >= blks_per_chunk() - 1) return HEAP_FULL;
      m->last_blk++;
      format_heap_blk(blk_at(m->last_blk), 0);
      room = blk_free_size(blk_at(m->last_blk)) - 4;
    }
  }
  char *data = blk_at(m->last_blk);
  if (room >= S) {
    blk_insert_tup(data, p, static_cast<int16_t>(S));
    blk_set_chg_no(data, ++m->chg_no);
  } else {
    int first = room - ROW_LINK_LEN;
    if (!chain_fits(S - first, m->last_blk)) return HEAP_FULL;
    row_set_flag(p, ROW_CONTINUED);
    char saved[ROW_LINK_LEN];
    std::memcpy(saved, p + first, ROW_LINK_LEN);
    link_at(p + first, make_row_pos(0, m->last_blk + 1, 0));
    blk_insert_tup(data, p, static_cast<int16_t>(room));
    blk_set_chg_no(data, ++m->chg_no);
    std::memcpy(p + first, saved, ROW_LINK_LEN);
    int full = g_blk_size - BLK_HEAD_SIZE - 12;
    char piece[BLK_SIZE_MAX];
    for (int off = first; off < S;) {
      char *nb = blk_at(++m->last_blk);
      format_heap_blk(nb, 0);
      int n = S - off > full ? full : S - off;
      std::memcpy(piece, p + off, static_cast<size_t>(n));
      link_at(piece + n, off + n >= S ? 0 : make_row_pos(0, m->last_blk + 1, 0));
      blk_insert_ov_tup(nb, 0, piece, static_cast<int16_t>(n + ROW_LINK_LEN));
      blk_set_chg_no(nb, ++m->chg_no);
      off += n;
    }
  }
  img.sync_back(row);
  m->row_num++;
  return HEAP_OK;
}

// Contract (delete): redo barrier, store lock IX (1132), block X; a slot
// without a row is 802. An already deleted row: -1338 when the caller's
// transaction deleted it, else 802 with the "DelErr" trace. Otherwise,
// under the change mutex: shipped (acknowledged), undo item 107 (its
// position, or all ones with flag 2, becomes the undo pointer), new change
// number, redo record 26; then the row is stamped and marked deleted, and
// the delete is counted.
int delete_heap_row(Store *s, int16_t blk, int16_t slot, int flags) {
  heap_redo_barrier();
  if (heap_lock_store(s) != HEAP_OK) return HEAP_NOT_MAJOR;
  uint64_t tid = heap_trans_id();
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *data = b.data();
  if (!blk_slot_has_row(data, slot)) return HEAP_NO_ROW;
  char *row = blk_slot_ptr(data, slot);
  if (row_flags(row) & ROW_DELETED) {
    uint64_t w = row_writer(row);
    if (w == tid) return HEAP_OWN_DEL;
    reg_sys_trace("DelErr", "delete heap row(sto:%d,blk:%d,row:%d) error tid1=%ld,lid1=%d,tid2=%ld,lid2=%d",
                  static_cast<int>(s->sto_no), static_cast<int>(blk), static_cast<int>(slot), static_cast<long>(w),
                  static_cast<int>(row_lock_no(row)), static_cast<long>(tid), static_cast<int>(tid & 0xFFFFFF));
    return HEAP_NO_ROW;
  }
  uint64_t undo = ROW_UNDO_NONE;
  {
    MutexGuard g(store_chg_mutex(s));
    sync_heap_delete(s, blk, slot, flags);
    if (!(flags & HEAP_F_NO_UNDO))
      undo = undo_reg_heap_delete(make_row_pos(s->sto_no, blk, slot), row_writer(row), row_undo_pos(row));
    uint64_t chg = store_next_chg(s, data);
    if (!store_unlogged(s)) xlog_set_buff_pos(b.get(), xlog_reg_heap_mkdel(chg, s->sto_no, blk, slot, tid, heap_cmd_id()));
  }
  row_set_undo_pos(row, undo);
  row_stamp(row, tid);
  row_set_flag(row, ROW_DELETED);
  b.release();
  heap_count_change(s, 0, 1);
  return HEAP_OK;
}

namespace {

// Whether every changed, non-NULL value fits its stored place; the first
// that does not is traced with "ROW_WARNING".
bool changes_fit(Store *s, int blk, int slot, const char *row, Record *rec) {
  for (int i = 0; i < rec->col_num; i++) {
    ZPVar *v = &rec->cols[i];
    if (!(v->flags2 & 0x02) || var_is_null(v)) continue;
    int off, len;
    if (!heap_col_place(row, i, off, len)) return false;
    if (static_cast<int>(v->len) > len) {
      reg_sys_trace("ROW_WARNING", "rowpos=%ld colno=%d no space old_len(%d) < new_len(%d) use row replace",
                    static_cast<long>(make_row_pos(s->gsto_no, blk, slot)), i, len, static_cast<int>(v->len));
      return false;
    }
  }
  return true;
}

}  // namespace

// Contract (update): redo barrier, store lock IX (1132), block X; the slot
// must hold a row (error 20). In place when the column counts agree, flag 1
// is set, the row is neither chained nor compressed and every changed value
// fits its stored place (checked always: a value is never cut): shipped,
// undo item 106 (its position the new undo pointer, all ones with flag 2),
// new change number, redo record 25 under the change mutex, then the
// columns are written and the row stamped. Otherwise the record is completed
// from the old image, a new image built (compressed with flag 8) and
// stamped, undo item 105 holds the old stored image, and replace_heap_row
// writes it. Error 1285 when a row of fewer columns than the record must
// move its tail to the overflow store and its piece cannot hold the new
// header.
int update_heap_row(Store *s, int16_t blk, int16_t slot, Record *rec, int flags) {
  heap_redo_barrier();
  if (heap_lock_store(s) != HEAP_OK) return HEAP_NOT_MAJOR;
  uint64_t tid = heap_trans_id();
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *data = b.data();
  if (!blk_slot_has_row(data, slot)) {
    b.release();
    zp_raise(7, ERR_EMP_TUP);
  }
  char *row = blk_slot_ptr(data, slot);
  uint8_t rf = row_flags(row);
  bool plain = !(rf & (ROW_CONTINUED | ROW_COMPRESSED));
  int cols = plain ? srow_col_num(reinterpret_cast<const SRow *>(row + ROW_HDR_LEN)) : -1;
  bool no_undo = (flags & HEAP_F_NO_UNDO) != 0;
  if (plain && cols == rec->col_num && (flags & HEAP_F_SAME_SIZE) && changes_fit(s, blk, slot, row, rec)) {
    uint64_t undo = ROW_UNDO_NONE;
    {
      MutexGuard g(store_chg_mutex(s));
      sync_heap_update(s, blk, slot, rec, flags);
      if (!no_undo) undo = undo_reg_part_update(make_row_pos(s->sto_no, blk, slot), row, rec);
      uint64_t chg = store_next_chg(s, data);
      if (!store_unlogged(s))
        xlog_set_buff_pos(b.get(),
                          xlog_reg_part_update(chg, tid, heap_cmd_id(), s->sto_no, blk, slot, undo, rec));
    }
    for (int i = 0; i < rec->col_num; i++) {
      ZPVar *v = &rec->cols[i];
      if (!(v->flags2 & 0x02)) continue;
      heap_put_col(row, i, var_is_null(v) ? nullptr : var_data(v), var_is_null(v) ? -1 : static_cast<int>(v->len));
    }
    row_set_undo_pos(row, undo);
    row_stamp(row, tid);
    return HEAP_OK;
  }
  // Replace: the old stored image (reassembled when chained), and the old
  // row expanded when compressed.
  ZPVar stored{};
  ZPVar expanded{};
  copy_ai_row(s, b.get(), slot, &stored);
  const char *old = var_data(&stored);
  int old_len = static_cast<int>(stored.len);
  const char *oldx = old;
  if (rf & ROW_COMPRESSED) {
    row_decompress(reinterpret_cast<Row *>(const_cast<char *>(old)), &expanded);
    oldx = var_data(&expanded);
  }
  const auto *osr = reinterpret_cast<const SRow *>(oldx + ROW_HDR_LEN);
  int ocols = srow_col_num(osr);
  // The cells filled from the old image point into it: they are put back
  // as they were once the new image is built, since the old image goes.
  std::vector<std::pair<int, uint32_t>> filled;
  for (int i = 0; i < rec->col_num && i < ocols; i++) {
    ZPVar *v = &rec->cols[i];
    int olen;
    const char *ob = srow_col(osr, i, &olen);
    if (v->flags2 & 0x02) {
      if (var_is_null(v)) v->len = static_cast<uint32_t>(olen);
      continue;
    }
    if (!var_is_null(v)) continue;
    filled.emplace_back(i, v->len);
    if (srow_is_null(osr, i)) {
      v->len = static_cast<uint32_t>(olen);
      continue;
    }
    if (olen <= 8) {
      std::memcpy(v->val.bytes, ob, static_cast<size_t>(olen));
      v->flags = static_cast<uint8_t>((v->flags & ~VAR_BYPTR) | VAR_NOTNULL);
    } else {
      v->val.ptr = const_cast<char *>(ob);
      v->flags = static_cast<uint8_t>(v->flags | VAR_BYPTR | VAR_NOTNULL);
    }
    v->len = static_cast<uint32_t>(olen);
  }
  Row *nrow = nullptr;
  try {
    nrow = make_heap_row(curr_mem(), rec, (flags & HEAP_F_COMPRESS) != 0);
  } catch (...) {
    for (auto &[i, len] : filled) {
      var_set_null(&rec->cols[i]);
      rec->cols[i].len = len;
    }
    var_free(&stored);
    var_free(&expanded);
    throw;
  }
  for (auto &[i, len] : filled) {
    var_set_null(&rec->cols[i]);
    rec->cols[i].len = len;
  }
  char *np = row_bytes(nrow);
  int S = heap_row_space(np);
  int P = slot_length(blk_slot(data, slot));
  if (ocols != rec->col_num) {
    bool in_slot = (rf & ROW_CONTINUED) ? S <= P - ROW_LINK_LEN : S <= P + blk_free_size(data) - 4;
    if (!in_slot && P - ROW_LINK_LEN < (rec->col_num + 7) / 8 + 22) {
      var_free(&stored);
      var_free(&expanded);
      mc_free(nrow);
      b.release();
      zp_raise(3, ERR_STO_BLK_3115);
    }
  }
  row_stamp(np, tid);
  uint64_t undo = ROW_UNDO_NONE;
  if (!no_undo) undo = undo_reg_heap_replace(make_row_pos(s->sto_no, blk, slot), old, old_len);
  row_set_undo_pos(np, undo);
  var_free(&stored);
  var_free(&expanded);
  Buffer *buf = b.take();
  try {
    replace_heap_row(s, blk, buf, slot, nrow, flags, true);
  } catch (...) {
    b.reset(buf);
    mc_free(nrow);
    throw;
  }
  b.reset(buf);
  mc_free(nrow);
  return HEAP_OK;
}

// Contract (replace), with the block held X and the new image's space S,
// the slot's length P:
//  A. the old row is plain and S <= P + free - 4: the image is written into
//     the slot (chained mark cleared);
//  B. the old row is chained and S <= P - 8: the image, marked chained, is
//     written over the start of the piece; the link and the tail stay;
//  C. otherwise the block is released, the allocation lock taken, the image
//     shipped and the block locked again; the first P - 8 bytes stay in the
//     slot with the link, the rest is written over the old tail (chained
//     row) or into a new chain of the overflow store.
// A and B ship, number and log (record 24) under the change mutex; C numbers
// and logs the P bytes of the slot.
int replace_heap_row(Store *s, int16_t blk, Buffer *&buf, int16_t slot, Row *row, int flags, bool ship) {
  char *np = row_bytes(row);
  int S = heap_row_space(np);
  RowSpace img(row, S);
  char *p = img.get();
  char *data = buf->data;
  int P = slot_length(blk_slot(data, slot));
  char *old = blk_slot_ptr(data, slot);
  bool chained = (row_flags(old) & ROW_CONTINUED) != 0;
  bool logged = !store_unlogged(s);
  if ((!chained && S <= P + blk_free_size(data) - 4) || (chained && S <= P - ROW_LINK_LEN)) {
    if (chained)
      row_set_flag(p, ROW_CONTINUED);
    else
      row_clr_flag(p, ROW_CONTINUED);
    MutexGuard g(store_chg_mutex(s));
    if (ship) sync_heap_replace(s, blk, slot, p, S, flags);
    uint64_t chg = store_next_chg(s, data);
    if (logged) xlog_set_buff_pos(buf, xlog_reg_replace_tup(chg, s->sto_no, blk, slot, p, S));
    g.unlock();
    blk_replace_nth_tup(data, slot, p, static_cast<int16_t>(S));
    img.sync_back(row);
    return HEAP_OK;
  }
  // C: the tail goes to the overflow store.
  unlock_buff(buf, 1, true);
  buf = nullptr;
  AllocLockHold alloc(s);
  if (ship) sync_heap_replace(s, blk, slot, p, S, flags);
  buf = lock_store_blk(s, blk, BUF_X);
  data = buf->data;
  P = slot_length(blk_slot(data, slot));
  old = blk_slot_ptr(data, slot);
  chained = (row_flags(old) & ROW_CONTINUED) != 0;
  row_set_flag(p, ROW_CONTINUED);
  int keep = P - ROW_LINK_LEN;
  int64_t link = 0;
  if (chained) {
    std::memcpy(&link, old + keep, 8);
    int rest = replace_ov(s, buf, nullptr, link, p + keep, S - keep, false);
    if (rest != 0) zp_raise(7, ERR_OV_CHAIN);
  } else {
    link = insert_ov(s, p + keep, S - keep);
  }
  char saved[ROW_LINK_LEN];
  std::memcpy(saved, p + keep, ROW_LINK_LEN);
  std::memcpy(p + keep, &link, ROW_LINK_LEN);
  {
    MutexGuard g(store_chg_mutex(s));
    uint64_t chg = store_next_chg(s, data);
    if (logged) xlog_set_buff_pos(buf, xlog_reg_replace_tup(chg, s->sto_no, blk, slot, p, P));
  }
  blk_replace_nth_tup(data, slot, p, static_cast<int16_t>(P));
  std::memcpy(p + keep, saved, ROW_LINK_LEN);
  img.sync_back(row);
  return HEAP_OK;
}

bool get_end_row(Store *s, int16_t &blk, int16_t &slot) {
  if (s->hot_blk < 0) return false;
  BlkHold b(lock_store_blk(s, s->hot_blk, BUF_S));
  blk = s->hot_blk;
  slot = static_cast<int16_t>(blk_tup_num(b.data()) - 1);
  return true;
}
