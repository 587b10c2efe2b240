// Overflow stores: their set-up, taking and returning overflow blocks, the
// piece chains of long rows, their redo and its replay, and the rows of the
// overflow-store views.
#include "storage/ov_store.h"

#include <pthread.h>

#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/chunk.h"
#include "storage/gstore_lookup.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"

namespace {

constexpr int kKeep = 1;  // keep level of page operations
constexpr int kEncrySys = 0;  // the system's encryptor: blocks in clear

pthread_mutex_t ov_mutexes[OV_STORE_NUM];
Store *ov_heads[OV_STORE_NUM];      // persistent, serving data tablespaces
Store *tmp_ov_heads[OV_STORE_NUM];  // temporary, serving temporary tablespaces
bool ov_ready = false;
// Serialises the assignment of overflow stores to new tablespaces.
pthread_mutex_t ov_assign_lock = PTHREAD_MUTEX_INITIALIZER;

// The change mutex of a store: it orders the store's change numbers and
// their redo records.
pthread_mutex_t *op_mutex(const Store *p) { return &__op_mutex1[p->sto_no & 0x7F]; }
pthread_mutex_t *ov_mutex(const Store *ov) { return &ov_mutexes[ov->sto_no % OV_STORE_NUM]; }
bool no_log(const Store *s) { return (s->flag1 & 1) != 0; }
void mark_changed(Store *s) { sto_mark_dirty(s); }

int32_t abs_blk(const Store *s, int blk) { return static_cast<int32_t>(s->chunk_no) * blks_per_chunk() + blk; }
bool has_chunk(const Store *s) { return s->space_id != 0 && s->space_id != OV_NO_SPACE; }

[[noreturn]] void blk_error(uint32_t sto, int blk) {
  report_store_error(sto, blk);
  zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(sto), blk);
}

// Locks block blk of store s in mode (flags as lock_space_buff); a block that
// cannot be had is reported and raised as 329.
Buffer *lock_blk(const Store *s, int blk, int mode, int flags = 0) {
  Buffer *b = nullptr;
  if (blk >= 0 && blk < blks_per_chunk() && has_chunk(s)) b = lock_space_buff(s->space_id, abs_blk(s, blk), mode, flags);
  if (!b) blk_error(s->sto_no, blk);
  return b;
}

bool is_blk(const Buffer *b, const Store *s, int blk) {
  return b && has_chunk(s) && b->space_id == s->space_id && b->blk_sn == abs_blk(s, blk);
}

void release(Buffer *b, bool changed) { unlock_buff(b, kKeep, changed); }
void note_redo(Buffer *b, uint64_t pos) {
  if (pos > b->redo_pos) b->redo_pos = pos;
}

// The store a piece position names: the row's store for 0.
Store *piece_store(Store *p, int64_t pos) {
  uint32_t n = ov_pos_store(pos);
  if (n == 0 || n == p->sto_no) return p;
  Store *s = get_store(n);
  if (!s) zp_raise(ZP_SYSEX, ERR_GSTO_SWITCHING);
  return s;
}

// The block of the piece at pos, locked X: one of the held blocks when it is
// that block.
Buffer *lock_piece_blk(Store *p, int64_t pos, Buffer *held1, Buffer *held2) {
  Store *s = piece_store(p, pos);
  int blk = ov_pos_blk(pos);
  if (is_blk(held1, s, blk)) return held1;
  if (is_blk(held2, s, blk)) return held2;
  return lock_blk(s, blk, BUF_X);
}

void blk_next(const char *b, uint32_t &sto, int16_t &blk) {
  blk = static_cast<int16_t>(blk_u16(b, BLK_OFF_NEXT_BLK));
  sto = blk_u32(b, OV_BLK_OFF_NEXT_STO);
}
void set_blk_next(char *b, uint32_t sto, int16_t blk) {
  blk_set_u16(b, BLK_OFF_NEXT_BLK, static_cast<uint16_t>(blk));
  blk_set_u32(b, OV_BLK_OFF_NEXT_STO, sto);
}

// An empty overflow block with the given change number, encryptor and next
// fields; the buffer layer's bit of the kind byte is kept.
void format_blk(char *b, uint64_t chg, int encry, uint32_t next_sto, int16_t next_blk) {
  uint8_t mark = static_cast<uint8_t>(b[BLK_OFF_TYPE]) & BLK_BACKUP_MARK;
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  blk_set_chg_no(b, chg);
  b[BLK_OFF_TYPE] = static_cast<char>(mark | OV_BLK_KIND);
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(encry);
  blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE));
  set_blk_next(b, next_sto, next_blk);
}

// Formats every block of chunk store c as a new overflow block linked to the
// next one of the chunk; pos is the redo position of the change.
void format_chunk(const Store *c, uint64_t pos) {
  int n = blks_per_chunk();
  for (int i = 0; i < n; i++) {
    Buffer *b = lock_blk(c, i, BUF_X, BUF_NEW_BLK | BUF_SKIP_CHECK);
    bool last = i + 1 == n;
    format_blk(b->data, 0, c->encry_id, last ? 0 : c->sto_no, static_cast<int16_t>(last ? 0 : i + 1));
    note_redo(b, pos);
    release(b, true);
  }
}

// Writes a store record whose change is covered by the redo at pos (0: none).
void save_rec(Store *s, uint64_t pos) {
  sto_take_dirty(s);
  if (!no_log(s)) save_store_ctl1(s, pos);
}

// The overflow store that serves data store p: the temporary one for a
// no-log store, else the persistent one, at the sequence number of p's
// tablespace.
Store *ov_store_for(const Store *p) {
  Store **heads = no_log(p) ? tmp_ov_heads : ov_heads;
  Tablespace *t = get_space(p->space_id);
  if (!ov_ready || !t || t->idx >= OV_STORE_NUM || !heads[t->idx]) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return heads[t->idx];
}

// A temporary overflow store: a chain head without blocks of its own,
// never saved, serving space (null: unassigned).
Store *create_tmp_ov_head(const Tablespace *space) {
  Store *s = create_store(0, 1, 1, kEncrySys, 0, 0, 0);
  // A reused record may still carry the chunk of its former store; a head
  // has none.
  if (s->space_id != 0) free_chunk(s->space_id, static_cast<int32_t>(s->chunk_no));
  s->chunk_no = 0;
  s->space_id = space ? space->id : static_cast<uint16_t>(OV_NO_SPACE);
  return s;
}

// Appends a chunk store to overflow store ov in p's tablespace and makes its
// blocks the free list (ov's mutex held). False when no chunk can be had.
bool add_ov_chunk(Store *ov, const Store *p) {
  Store *c = nullptr;
  try {
    c = append_store(ov, p->space_id);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    return false;
  }
  if (!c || !has_chunk(c)) return false;
  uint64_t pos = 0;
  if (!no_log(c)) {
    XInitOv x{};
    x.type = XT_INIT_OV;
    x.sto_no = c->sto_no;
    pos = reg_redo_item(&x, sizeof x);
  }
  format_chunk(c, pos);
  ov->ov_sto_no = c->sto_no;
  ov->ov_blk_no = 0;
  if (ov->space_id != p->space_id) {
    reg_sys_trace("OV", "repair ov_head(%d) space %d", static_cast<int>(ov->sto_no), static_cast<int>(p->space_id));
    ov->space_id = p->space_id;
  }
  save_store_ctl(ov, true, true);
  return true;
}

// Takes a block from the free list of p's overflow store and makes it p's
// current overflow block; returns it locked X, or null when the overflow
// store cannot grow.
Buffer *take_ov_blk(Store *p, uint32_t &sto, int16_t &blk) {
  Store *ov = ov_store_for(p);
  MutexGuard g(ov_mutex(ov));
  if (ov->ov_sto_no == 0 && !add_ov_chunk(ov, p)) return nullptr;
  Store *fs = get_store(ov->ov_sto_no);
  if (!fs) blk_error(ov->ov_sto_no, ov->ov_blk_no);
  int16_t fb = ov->ov_blk_no;
  Buffer *b = lock_blk(fs, fb, BUF_X);
  uint32_t ns;
  int16_t nb;
  blk_next(b->data, ns, nb);
  ov->ov_sto_no = ns;
  ov->ov_blk_no = nb;
  save_store_ctl(ov, true, true);
  // The block's change number goes on growing across its lives, so that a
  // replay of an older life never overwrites a newer one.
  uint64_t chg = blk_chg_no(b->data) + 1;
  format_blk(b->data, chg, fs->encry_id, p->ov_sto_no, p->ov_blk_no);
  XAppendOv x{};
  x.type = XT_APPEND_OV;
  x.chg_no = chg;
  x.data_sto = p->sto_no;
  x.blk_sto = fs->sto_no;
  x.old_ov_sto = static_cast<int32_t>(p->ov_sto_no);
  x.blk = fb;
  x.old_ov_blk = p->ov_blk_no;
  p->ov_sto_no = fs->sto_no;
  p->ov_blk_no = fb;
  uint64_t pos = no_log(p) ? 0 : reg_redo_item(&x, sizeof x);
  note_redo(b, pos);
  save_rec(p, pos);
  sto = fs->sto_no;
  blk = fb;
  return b;
}

// Restores the bytes of a caller's buffer that a piece's link borrowed.
struct Borrow {
  char *at;
  char saved[OV_LINK_SIZE];
  Borrow(char *where, int64_t link) : at(where) {
    std::memcpy(saved, at, OV_LINK_SIZE);
    std::memcpy(at, &link, OV_LINK_SIZE);
  }
  ~Borrow() { std::memcpy(at, saved, OV_LINK_SIZE); }
  Borrow(const Borrow &) = delete;
  Borrow &operator=(const Borrow &) = delete;
};

// Writes len bytes of data (len > 0) as pieces from block b (locked X) at
// position pos on, taking new blocks as needed. Every block is released as
// the chain moves on, except keep.
void place_chain(Store *p, Buffer *b, int64_t pos, char *data, int len, Buffer *keep) {
  char *d = data;
  int r = len;
  for (;;) {
    char *blk = b->data;
    int fr = blk_free_size(blk);
    Buffer *nb = nullptr;
    int64_t npos = 0;
    int dlen = r;
    if (fr - 12 < r) {
      // b must not be handed out again for the next piece.
      blk_set_u16(blk, BLK_OFF_FREE_SIZE, 0);
      try {
        nb = alloc_ov(p, b, npos);
      } catch (...) {
        blk_set_u16(blk, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(fr));
        throw;
      }
      blk_set_u16(blk, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(fr));
      dlen = fr - 12;
    }
    int plen = dlen + OV_LINK_SIZE;
    Store *ps = piece_store(p, pos);
    int16_t slot = ov_pos_slot(pos);
    {
      Borrow link(d + dlen, npos);
      uint64_t rpos = 0;
      if (!no_log(p)) {
        MutexGuard g(op_mutex(p));
        uint64_t chg = blk_chg_no(blk) + 1;
        blk_set_chg_no(blk, chg);
        rpos = xlog_reg_insert_ov(chg, p->sto_no, ps->sto_no, ov_pos_blk(pos), slot, d, plen);
      }
      note_redo(b, rpos);
      blk_insert_ov_tup(blk, slot, d, static_cast<int16_t>(plen));
    }
    if (b != keep && b != nb) release(b, true);
    r -= dlen;
    d += dlen;
    if (!nb) return;
    b = nb;
    pos = npos;
  }
}

uint64_t log_piece(int type, uint64_t chg, uint32_t row_sto, uint32_t piece_sto, int16_t blk, int16_t slot,
                   const void *bytes, int len) {
  if (len < 0 || len > 0xFFFF - 36) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, len, g_blk_size);
  int n = xinsert_ov_len(len);
  char stack[1024];
  char *r = n > 1023 ? static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n))) : stack;
  XInsertOv h{};
  h.type = static_cast<uint16_t>(type);
  h.chg_no = chg;
  h.row_sto = row_sto;
  h.piece_sto = piece_sto;
  h.blk = blk;
  h.slot = slot;
  h.len = static_cast<uint16_t>(len);
  std::memcpy(r, &h, sizeof h);
  std::memcpy(r + sizeof h, bytes, static_cast<size_t>(len));
  std::memset(r + sizeof h + len, 0, static_cast<size_t>(n) - sizeof h - static_cast<size_t>(len));
  uint64_t pos = 0;
  try {
    pos = reg_redo_item(r, n);
  } catch (...) {
    if (r != stack) mc_free(r);
    throw;
  }
  if (r != stack) mc_free(r);
  return pos;
}

// Replay of a piece record (23 places, 27 rewrites).
int replay_piece(const void *item, bool insert) {
  XInsertOv x;
  std::memcpy(&x, item, sizeof x);
  const char *bytes = static_cast<const char *>(item) + sizeof x;
  Store *rs = get_store(x.row_sto);
  Store *ps = get_store(x.piece_sto);
  if (!rs || !ps) return 0;
  int st = store_state(ps);
  if (st == 0 || st == 3) return 1;
  Buffer *b = lock_blk(ps, x.blk, BUF_X);
  bool applied = false;
  if (blk_kind(b->data) == OV_BLK_KIND && blk_chg_no(b->data) < x.chg_no) {
    if (insert)
      blk_insert_ov_tup(b->data, x.slot, bytes, static_cast<int16_t>(x.len));
    else
      blk_replace_nth_tup(b->data, x.slot, bytes, static_cast<int16_t>(x.len));
    blk_set_chg_no(b->data, x.chg_no);
    applied = true;
  }
  release(b, applied);
  if (ps == rs) {
    // Never lower: records of one store may reach the log out of order.
    if (rs->lsn < x.chg_no) rs->lsn = x.chg_no;
    mark_changed(rs);
  }
  return 1;
}

}  // namespace

// ---- set-up -----------------------------------------------------------------------
void init_ov_mgr() {
  // Contract: on a new database (no local store 3) the 32 persistent
  // overflow stores are created as stores 3 to 34, store i serving data
  // tablespace i (0xFFFF when none), each saved with its redo. On an
  // existing one they are taken back, and a tablespace whose sequence number
  // differs from the index of the store that names it gets that index. In
  // both cases the 32 temporary overflow stores are created anew (they are
  // never saved), store i serving temporary tablespace i.
  for (auto &m : ov_mutexes) pthread_mutex_init(&m, nullptr);
  if (get_store(OV_STORE_FIRST)) {
    for (int i = 0; i < OV_STORE_NUM; i++) {
      Store *s = get_store(static_cast<uint32_t>(OV_STORE_FIRST + i));
      ov_heads[i] = s;
      if (!s || s->space_id == OV_NO_SPACE) continue;
      Tablespace *t = get_space(s->space_id);
      if (t && t->idx != i) {
        reg_sys_trace("OV", "repair space(%d) seq_no to %d", static_cast<int>(t->id), i);
        t->idx = static_cast<uint16_t>(i);
      }
    }
  } else {
    for (int i = 0; i < OV_STORE_NUM; i++) {
      Store *s = create_store(0, 0, 1, kEncrySys, 0, 0, 0);
      if (s->sto_no != static_cast<uint32_t>(OV_STORE_FIRST + i))
        reg_sys_trace("OV", "overflow store %d created as store %d", i, static_cast<int>(s->sto_no));
      Tablespace *t = i < data_space_num ? data_spaces[i] : nullptr;
      s->space_id = t ? t->id : static_cast<uint16_t>(OV_NO_SPACE);
      if (t) t->idx = static_cast<uint16_t>(i);
      save_store_ctl(s, true, true);
      ov_heads[i] = s;
    }
  }
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Tablespace *t = i < temp_space_num ? temp_spaces[i] : nullptr;
    tmp_ov_heads[i] = create_tmp_ov_head(t);
    if (t) t->idx = static_cast<uint16_t>(i);
  }
  ov_ready = true;
}

bool init_ov_mgr4new_space(Tablespace *space) {
  // Contract: a data tablespace takes the first unassigned persistent
  // overflow store (its record saved with redo), a temporary tablespace the
  // first unassigned temporary one (nothing saved); the tablespace's
  // sequence number becomes the store's index. Other kinds change nothing.
  if (!ov_ready || !space || (space->kind != SPACE_DATA && space->kind != SPACE_TEMP)) return false;
  bool temp = space->kind == SPACE_TEMP;
  Store **heads = temp ? tmp_ov_heads : ov_heads;
  MutexGuard g(&ov_assign_lock);
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *s = heads[i];
    if (!s || s->space_id != OV_NO_SPACE) continue;
    MutexGuard m(ov_mutex(s));
    s->space_id = space->id;
    space->idx = static_cast<uint16_t>(i);
    if (!temp) save_store_ctl(s, true, true);
    return true;
  }
  return false;
}

void release_ov_store_of(const Tablespace *space) {
  if (!ov_ready || !space || (space->kind != SPACE_DATA && space->kind != SPACE_TEMP)) return;
  bool temp = space->kind == SPACE_TEMP;
  Store **heads = temp ? tmp_ov_heads : ov_heads;
  MutexGuard g(&ov_assign_lock);
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *s = heads[i];
    if (!s || s->space_id != space->id) continue;
    MutexGuard m(ov_mutex(s));
    s->space_id = static_cast<uint16_t>(OV_NO_SPACE);
    if (!temp) save_store_ctl(s, true, true);
    return;
  }
}

void release_unopened_ov_stores() {
  if (!ov_ready) return;
  MutexGuard g(&ov_assign_lock);
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *s = ov_heads[i];
    // A tablespace being created takes the next id: one at or above the
    // open ids that is not open itself was cut off.
    if (!s || s->space_id == OV_NO_SPACE || s->space_id < all_space_num || get_space(s->space_id)) continue;
    MutexGuard m(ov_mutex(s));
    reg_sys_trace("OV", "overflow store %d released from space %d, which is not open", i, static_cast<int>(s->space_id));
    s->space_id = static_cast<uint16_t>(OV_NO_SPACE);
    save_store_ctl(s, true, true);
  }
}

Store *get_ov_store(int i) { return i >= 0 && i < OV_STORE_NUM ? ov_heads[i] : nullptr; }
Store *get_tmp_ov_store(int i) { return i >= 0 && i < OV_STORE_NUM ? tmp_ov_heads[i] : nullptr; }

void close_ov_mgr() {
  ov_ready = false;
  for (auto &s : ov_heads) s = nullptr;
  for (auto &s : tmp_ov_heads) s = nullptr;
}

// ---- piece chains -------------------------------------------------------------------
Buffer *alloc_ov(Store *p, Buffer *held, int64_t &pos) {
  // Contract: p's current overflow block when it has at least 80 free bytes
  // (the next piece takes its next slot), else a block from the free list of
  // p's overflow store, which becomes p's current block. The block is
  // returned locked X; held is never released here. A no-log store is
  // served by a temporary overflow store and writes no redo.
  if (p->ov_sto_no != 0) {
    Store *cs = get_store(p->ov_sto_no);
    if (!cs) blk_error(p->ov_sto_no, p->ov_blk_no);
    Buffer *b = is_blk(held, cs, p->ov_blk_no) ? held : lock_blk(cs, p->ov_blk_no, BUF_X);
    b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(cs->encry_id);
    if (blk_free_size(b->data) >= OV_MIN_FREE) {
      pos = ov_pos(cs->sto_no, p->ov_blk_no, blk_tup_num(b->data));
      return b;
    }
    if (b != held) release(b, false);
  }
  uint32_t sto = 0;
  int16_t blk = 0;
  Buffer *b = take_ov_blk(p, sto, blk);
  if (!b) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  pos = ov_pos(sto, blk, 0);
  return b;
}

int64_t insert_ov(Store *p, char *data, int len) {
  if (len <= 0) return 0;
  int64_t first = 0;
  Buffer *b = alloc_ov(p, nullptr, first);
  place_chain(p, b, first, data, len, nullptr);
  return first;
}

int replace_ov(Store *p, Buffer *caller_buf, Buffer *first_buf, int64_t first, char *data, int len, bool append) {
  // Contract: the chain from first is rewritten in place piece by piece (a
  // piece keeps its slot length); when it ends before the data, the rest is
  // placed in new pieces behind it. Pieces beyond the new end stay
  // unreachable. Every block is released as the chain moves on, except
  // caller_buf.
  Buffer *b = first_buf ? first_buf : lock_piece_blk(p, first, caller_buf, nullptr);
  if (len <= 0) {
    if (b != caller_buf) release(b, false);
    return 0;
  }
  if (append) {
    place_chain(p, b, first, data, len, caller_buf);
    return 0;
  }
  int64_t pos = first;
  char *d = data;
  int r = len;
  for (;;) {
    Store *ps = piece_store(p, pos);
    int16_t blk_no = ov_pos_blk(pos);
    int16_t slot = ov_pos_slot(pos);
    char *blk = b->data;
    if (slot < 0 || slot >= blk_tup_num(blk) || (blk_slot(blk, slot) & SLOT_DELETED) ||
        slot_length(blk_slot(blk, slot)) < OV_LINK_SIZE)
      blk_error(ps->sto_no, blk_no);
    uint32_t e = blk_slot(blk, slot);
    int n = slot_length(e);
    int64_t old_link;
    std::memcpy(&old_link, blk + slot_offset(e) + n - OV_LINK_SIZE, OV_LINK_SIZE);
    Buffer *nb = nullptr;
    int64_t npos = 0;
    bool last = r <= n - OV_LINK_SIZE;
    bool to_append = false;
    if (!last) {
      if (old_link != 0) {
        npos = old_link;
        nb = lock_piece_blk(p, npos, b, caller_buf);
      } else {
        nb = alloc_ov(p, b, npos);
        to_append = true;
      }
    }
    int wlen = last ? r : n;
    {
      // The link borrows the 8 bytes behind the piece's data; a last piece
      // writes no link.
      char dummy[OV_LINK_SIZE] = {};
      Borrow link(last ? dummy : d + n - OV_LINK_SIZE, npos);
      uint64_t rpos = 0;
      {
        MutexGuard g(op_mutex(p));
        uint64_t chg;
        if (ps == p) {
          chg = ++p->lsn;
          mark_changed(p);
        } else {
          chg = blk_chg_no(blk) + 1;
        }
        blk_set_chg_no(blk, chg);
        if (!no_log(p)) rpos = xlog_reg_replace_ov(chg, p->sto_no, ps->sto_no, blk_no, slot, d, wlen);
      }
      note_redo(b, rpos);
      blk_replace_nth_tup(blk, slot, d, static_cast<int16_t>(wlen));
    }
    if (b != caller_buf && b != nb) release(b, true);
    if (last) return 0;
    r -= n - OV_LINK_SIZE;
    d += n - OV_LINK_SIZE;
    b = nb;
    pos = npos;
    if (to_append) {
      place_chain(p, b, pos, d, r, caller_buf);
      return 0;
    }
  }
}

void delete_ov(Store *p, int64_t first) {
  int64_t pos = first;
  while (pos != 0) {
    int16_t blk_no = ov_pos_blk(pos);
    int16_t slot = ov_pos_slot(pos);
    Buffer *b = lock_blk(p, blk_no, BUF_X);
    b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(p->encry_id);
    char *blk = b->data;
    if (slot < 0 || slot >= blk_tup_num(blk) || (blk_slot(blk, slot) & SLOT_DELETED) ||
        slot_length(blk_slot(blk, slot)) < OV_LINK_SIZE) {
      release(b, false);
      blk_error(p->sto_no, blk_no);
    }
    uint32_t e = blk_slot(blk, slot);
    int64_t link;
    std::memcpy(&link, blk + slot_offset(e) + slot_length(e) - OV_LINK_SIZE, OV_LINK_SIZE);
    if (!no_log(p)) {
      uint64_t chg = blk_chg_no(blk) + 1;
      blk_set_chg_no(blk, chg);
      XDelOv x{};
      x.type = XT_DEL_OV;
      x.chg_no = chg;
      // The piece's own store: a position naming store 0 means p, and the
      // replay has to find the store by number.
      x.sto_no = p->sto_no;
      x.blk = blk_no;
      x.slot = slot;
      note_redo(b, reg_redo_item(&x, sizeof x));
    }
    blk_delete_nth_tup(blk, slot);
    release(b, true);
    pos = link;
  }
}

void free_ov_blks(uint32_t store, int16_t blk) {
  // Contract: with ov_reuse on, every block of the chain from (store, blk)
  // goes to the front of the free list of the overflow store whose chain
  // holds it, newest first. A store with a media error, a missing store or
  // tablespace, or ov_reuse switched off meanwhile ends the walk; the rest
  // of the chain stays where it is.
  if (!ov_reuse || store == 0) return;
  uint32_t sto = store;
  int16_t bno = blk;
  while (sto != 0 && ov_reuse) {
    Store *s = get_store(sto);
    if (!s || (s->flag2 & STO_F2_MEDIA_ERR) || !has_chunk(s) || !get_space(s->space_id)) return;
    // The free list is the one of the overflow store whose chain holds the
    // block, as the replay finds it.
    Store *ov = store_is_head(s) ? s : get_store(s->head_tail);
    if (!ov) return;
    MutexGuard g(ov_mutex(ov));
    Buffer *b = lock_blk(s, bno, BUF_X);
    b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
    uint32_t next_sto;
    int16_t next_blk;
    blk_next(b->data, next_sto, next_blk);
    uint64_t chg = blk_chg_no(b->data) + 1;
    blk_set_chg_no(b->data, chg);
    uint64_t pos = 0;
    if (!no_log(s)) {
      XFreeOvBlk x{};
      x.type = XT_FREE_OV_BLK;
      x.chg_no = chg;
      x.blk_sto = sto;
      x.old_head_sto = static_cast<int32_t>(ov->ov_sto_no);
      x.blk = bno;
      x.old_head_blk = ov->ov_blk_no;
      pos = reg_redo_item(&x, sizeof x);
    }
    // Emptied as its replay leaves it: a free block holds no pieces.
    format_blk(b->data, chg, s->encry_id, ov->ov_sto_no, ov->ov_blk_no);
    ov->ov_sto_no = sto;
    ov->ov_blk_no = bno;
    note_redo(b, pos);
    release(b, true);
    save_rec(ov, pos);
    sto = next_sto;
    bno = next_blk;
  }
}

int copy_ov_data(Store *p, int64_t pos, char *dst, int len) {
  // Contract: copies the chain's data into dst until len bytes are copied or
  // the chain ends; a broken chain ends the copy after an "OV Error" trace.
  // Returns the bytes copied.
  int got = 0;
  if (pos == 0 || len <= 0) return 0;
  while (pos != 0 && got < len) {
    uint32_t osto = ov_pos_store(pos);
    int blk_no = ov_pos_blk(pos);
    int slot = ov_pos_slot(pos);
    Store *s = piece_store(p, pos);
    Buffer *b = lock_blk(s, blk_no, BUF_S);
    const char *blk = b->data;
    if (blk_kind(blk) != OV_BLK_KIND) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=NULL notup", static_cast<int>(p->sto_no),
                    static_cast<int>(osto), blk_no, slot);
      release(b, false);
      return got;
    }
    if (slot < 0 || slot >= blk_tup_num(blk) || (blk_slot(blk, slot) & SLOT_DELETED)) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=%d notup", static_cast<int>(p->sto_no),
                    static_cast<int>(osto), blk_no, slot, blk_tup_num(blk));
      release(b, false);
      return got;
    }
    uint32_t e = blk_slot(blk, slot);
    int n = slot_length(e);
    if (n <= OV_LINK_SIZE) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d LEN=%d nodata", static_cast<int>(p->sto_no),
                    static_cast<int>(osto), blk_no, slot, n);
      release(b, false);
      return got;
    }
    const char *pc = blk + slot_offset(e);
    int take = n - OV_LINK_SIZE;
    if (take >= len - got) {
      std::memcpy(dst + got, pc, static_cast<size_t>(len - got));
      got = len;
      release(b, false);
      return got;
    }
    std::memcpy(dst + got, pc, static_cast<size_t>(take));
    got += take;
    std::memcpy(&pos, pc + take, OV_LINK_SIZE);
    release(b, false);
  }
  return got;
}

// ---- redo -------------------------------------------------------------------------------
uint64_t xlog_reg_insert_ov(uint64_t chg_no, uint32_t row_sto, uint32_t piece_sto, int16_t blk, int16_t slot,
                            const void *bytes, int len) {
  return log_piece(XT_OV_INSERT_PIECE, chg_no, row_sto, piece_sto, blk, slot, bytes, len);
}

uint64_t xlog_reg_replace_ov(uint64_t chg_no, uint32_t row_sto, uint32_t piece_sto, int16_t blk, int16_t slot,
                             const void *bytes, int len) {
  return log_piece(XT_OV_REPLACE_PIECE, chg_no, row_sto, piece_sto, blk, slot, bytes, len);
}

int redo_insert_ov(const void *item) { return replay_piece(item, true); }
int redo_replace_ov(const void *item) { return replay_piece(item, false); }

int redo_init_ov_store(const void *item) {
  // The record re-creates the chunk: no change-number test.
  XInitOv x;
  std::memcpy(&x, item, sizeof x);
  Store *c = get_store(x.sto_no);
  if (!c || !has_chunk(c)) return 0;
  format_chunk(c, 0);
  return 1;
}

int redo_append_ov(const void *item) {
  XAppendOv x;
  std::memcpy(&x, item, sizeof x);
  Store *ds = get_store(x.data_sto);
  Store *bs = get_store(x.blk_sto);
  if (!ds || !bs) return 0;
  Buffer *b = lock_blk(bs, x.blk, BUF_X);
  bool applied = blk_chg_no(b->data) < x.chg_no;
  if (applied)
    format_blk(b->data, x.chg_no, bs->encry_id, static_cast<uint32_t>(x.old_ov_sto), x.old_ov_blk);
  release(b, applied);
  ds->ov_sto_no = x.blk_sto;
  ds->ov_blk_no = x.blk;
  save_rec(ds, 0);
  return 1;
}

int redo_del_ov(const void *item) {
  XDelOv x;
  std::memcpy(&x, item, sizeof x);
  Store *s = get_store(x.sto_no);
  if (!s) return 0;
  Buffer *b = lock_blk(s, x.blk, BUF_X);
  bool applied = blk_kind(b->data) == OV_BLK_KIND && blk_chg_no(b->data) < x.chg_no;
  if (applied) {
    blk_delete_nth_tup(b->data, x.slot);
    blk_set_chg_no(b->data, x.chg_no);
  }
  release(b, applied);
  return 1;
}

int redo_free_ov_blk(const void *item) {
  XFreeOvBlk x;
  std::memcpy(&x, item, sizeof x);
  Store *s = get_store(x.blk_sto);
  if (!s) return 0;
  Store *head = store_is_head(s) ? s : get_store(s->head_tail);
  if (!head) return 0;
  Buffer *b = lock_blk(s, x.blk, BUF_X);
  bool applied = blk_chg_no(b->data) < x.chg_no;
  if (applied) format_blk(b->data, x.chg_no, s->encry_id, static_cast<uint32_t>(x.old_head_sto), x.old_head_blk);
  release(b, applied);
  head->ov_sto_no = x.blk_sto;
  head->ov_blk_no = x.blk;
  save_rec(head, 0);
  return 1;
}

// ---- system view rows ---------------------------------------------------------------------
void sys_ov_stores_rows_maker(MemCtx *, XVector<OvStoreRow> &rows) {
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *h = ov_heads[i];
    if (!h) break;
    MutexGuard g(ov_mutex(h));
    for (Store *s = h; s;) {
      OvStoreRow r{};
      bool head = s == h;
      r.node_id = my_node_id;
      r.store_no = static_cast<int32_t>(s->sto_no);
      r.head_no = head ? 0 : static_cast<int32_t>(s->head_tail);
      r.tail_no = head ? static_cast<int32_t>(s->head_tail) : 0;
      r.prev_no = static_cast<int32_t>(s->prev_no);
      r.next_no = static_cast<int32_t>(s->next_no);
      r.gsto_no = static_cast<int32_t>(s->gsto_no);
      r.chunk_no = static_cast<int32_t>(s->chunk_no);
      r.blk_size = g_blk_size;
      r.blk_num = blks_per_chunk();
      r.space_id = static_cast<int16_t>(s->space_id);
      r.hot_blk_no = s->hot_blk;
      r.root_blk_no = s->root_blk;
      r.store_type = store_type(s);
      r.store_sta = store_state(s);
      r.row_num = s->row_num;
      r.del_num = s->del_num;
      r.lsn = static_cast<int64_t>(s->lsn);
      r.delay_drop = (s->flag1 & STO_F1_DELAY_DROP) != 0;
      r.media_error = (s->flag2 & STO_F2_MEDIA_ERR) != 0;
      r.ov_sto_no = static_cast<int32_t>(s->ov_sto_no);
      r.ov_blk_no = s->ov_blk_no;
      rows.add(r);
      s = s->next_no ? get_store(s->next_no) : nullptr;
    }
  }
}
