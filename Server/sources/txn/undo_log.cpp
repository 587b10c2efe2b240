// The undo log of a transaction: writing items into its tail block, moving
// to fresh blocks, reading items back and the redo of undo blocks.
#include "txn/undo_log.h"

#include <cstring>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "txn/transctl.h"
#include "txn/undo_space.h"

namespace {

constexpr int kKeep = 3;
constexpr int kPieceHdr = static_cast<int>(sizeof(UndoPiece));

void wr16(char *p, uint16_t v) { std::memcpy(p, &v, 2); }
void wr32(char *p, int32_t v) { std::memcpy(p, &v, 4); }
void wr64(char *p, uint64_t v) { std::memcpy(p, &v, 8); }

// Bytes a tail block can take in frames.
int blk_room() { return g_blk_size - UNDO_BLK_DATA; }

TransCtl *curr_ctl() { return curr_thd()->curr_trans; }

// The writing-undo flag of the thread's redo cache, set for one item and
// cleared also when the write raises; left clear while several threads
// write the transaction's undo (trans_share_begin).
struct UndoWriting {
  XCache *c = thd_xcache();
  explicit UndoWriting(bool park) { c->undo_writing = park ? 1 : 0; }
  ~UndoWriting() { c->undo_writing = 0; }
};

// Takes a unit's block as the fresh tail block of a log: zero-filled without
// a read, locked exclusively, kept off the held-resource stack.
void take_tail_blk(UndoLog *log, const UndoUnit &u) {
  Buffer *b = lock_space_buff(u.space_id, u.blk_sn, BUF_X, BUF_NEW_BLK | BUF_NO_PUSH);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, u.space_id, u.blk_sn);
  std::memset(b->data, 0, UNDO_BLK_HEAD_LEN);
  log->tail_buff = b;
  log->tail_blk = b->data;
  log->offset = 0;
}

bool held_x(const Buffer *b) { return (__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & BUF_LOCK_MASK) == BUF_X; }

// Writes one frame of len bytes (hdr then body) at the log's offset: the
// block becomes the transaction's, the frame is logged and the block goes
// back to shared mode. Returns the frame's position.
uint64_t put_frame(UndoLog *log, uint64_t trans_id, const void *hdr, int hdr_len, const void *body, int body_len) {
  Buffer *b = log->tail_buff;
  if (!held_x(b)) chg_buff_lock(b, BUF_X);
  char *blk = log->tail_blk;
  int off = log->offset;
  int len = hdr_len + body_len;
  char *f = blk + UNDO_BLK_DATA + off;
  wr64(blk + UNDO_BLK_OWNER, trans_id);
  wr16(f, static_cast<uint16_t>(len));
  if (hdr_len) std::memcpy(f + 2, hdr, static_cast<size_t>(hdr_len));
  if (body_len) std::memcpy(f + 2 + hdr_len, body, static_cast<size_t>(body_len));
  uint64_t rp = xlog_reg_undo_data(b->space_id, b->blk_sn, static_cast<uint16_t>(off), f, static_cast<uint16_t>(len + 2));
  xlog_set_buff_pos(b, rp);
  log->offset = off + len + 2;
  wr16(blk + UNDO_BLK_USED, static_cast<uint16_t>(log->offset));
  chg_buff_lock(b, BUF_S);
  return make_undo_pos(b->space_id, b->blk_sn, off);
}

// A block to read: the current transaction's tail block as it is held, or
// the block locked shared (null when it cannot be had).
struct ReadBlk {
  Buffer *b = nullptr;
  bool own = false;
  const char *data = nullptr;
  ReadBlk(int space_id, int blk_sn) {
    TransCtl *c = curr_ctl();
    Buffer *t = c ? c->undo_log.tail_buff : nullptr;
    if (t && t->space_id == space_id && t->blk_sn == blk_sn) {
      b = t;
      data = c->undo_log.tail_blk;
      return;
    }
    b = lock_space_buff(space_id, blk_sn, BUF_S, BUF_NO_PUSH);
    own = b != nullptr;
    data = b ? b->data : nullptr;
  }
  ~ReadBlk() { release(); }
  void release() {
    if (own) nochk_unlock_buff(b, kKeep);
    own = false;
  }
  ReadBlk(const ReadBlk &) = delete;
  ReadBlk &operator=(const ReadBlk &) = delete;
};

// The item at pos as written by trans_id, with its length; see
// read_undo_item for pos on failure.
char *read_item(uint64_t &pos, uint64_t trans_id, int &len) {
  int space_id = undo_pos_space(pos), blk_sn = undo_pos_blk(pos), off = undo_pos_off(pos);
  if (static_cast<int64_t>(pos) < 0 || space_id < 1) {
    pos = static_cast<uint64_t>(UNDO_POS_NONE);
    return nullptr;
  }
  ReadBlk r(space_id, blk_sn);
  if (!r.data) {
    pos = static_cast<uint64_t>(UNDO_POS_NONE);
    return nullptr;
  }
  int used = load_host<uint16_t>(r.data + UNDO_BLK_USED);
  int l = off + 2 <= used ? load_host<uint16_t>(r.data + UNDO_BLK_DATA + off) : 0;
  if (off >= used || load_host<uint64_t>(r.data + UNDO_BLK_OWNER) != trans_id || l < kPieceHdr || off + 2 + l > used) {
    pos = static_cast<uint64_t>(UNDO_POS_NONE);
    return nullptr;
  }
  const char *f = r.data + UNDO_BLK_DATA + off + 2;
  if (load_host<uint16_t>(f) != UNDO_PIECE) {
    char *item = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(l)));
    std::memcpy(item, f, static_cast<size_t>(l));
    len = l;
    return item;
  }
  UndoPiece p;
  std::memcpy(&p, f, sizeof p);
  int n = p.n, total = p.rest;
  if (n + kPieceHdr != l || total < n || n < 24) {
    pos = static_cast<uint64_t>(UNDO_POS_NONE);
    return nullptr;
  }
  int next_space = load_host<int32_t>(r.data + UNDO_BLK_NEXT_SPACE), next_blk = load_host<int32_t>(r.data + UNDO_BLK_NEXT_BLK);
  char *item = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(total)));
  std::memcpy(item, f + kPieceHdr, static_cast<size_t>(n));
  r.release();
  if (!read_undo_pices(next_space, next_blk, item + n, static_cast<uint16_t>(total - n), trans_id)) {
    pos = load_host<uint64_t>(item + 16);
    mc_free(item);
    return nullptr;
  }
  len = total;
  return item;
}

}  // namespace

// Contract: the item goes whole into the tail block when it fits; otherwise
// into a fresh block when fewer than 64 bytes are free and it fits there;
// otherwise it is cut into pieces of which every one but the last fills its
// block (the first starting here when 64 bytes or more are free). Every
// frame is logged (redo 95) under the thread's writing-undo flag.
uint64_t write_undo_item(UndoLog *log, UndoItem *item, uint16_t len) {
  TransCtl *c = curr_ctl();
  if (!c || len < sizeof(UndoItem)) zp_raise(3, ERR_BAD_ARGS);
  UndoWriting writing(!trans_shared(c));
  if (log->head == 0) {
    UndoUnit u;
    int unit = alloc_undo_unit(0, &u);
    int head;
    try {
      head = alloc_undo_head(c->trans_id, c->root_node, c->root_trans_id, unit);
    } catch (...) {
      free_undo_unit(unit, true);
      throw;
    }
    log->head = head;
    log->tail_unit = unit;
    log->prev_unit = 0;
    take_tail_blk(log, u);
  } else if (log->head < 0) {
    set_undo_head(-log->head, c->trans_id, c->root_node, c->root_trans_id, log->tail_unit);
    log->head = -log->head;
  }
  int need = len + 2;
  int F = static_cast<uint16_t>(blk_room() - log->offset);
  if (need <= F) return put_frame(log, c->trans_id, nullptr, 0, item, len);
  if (F < UNDO_PIECE_MIN_FREE) {
    append_undo_log(log);
    if (need <= blk_room()) return put_frame(log, c->trans_id, nullptr, 0, item, len);
  }
  const char *src = reinterpret_cast<const char *>(item);
  int R = len;
  uint64_t first = 0;
  UndoPiece p{};
  p.type = UNDO_PIECE;
  while (R > 0) {
    F = blk_room() - log->offset;
    if (R + 18 > F && F < UNDO_PIECE_MIN_FREE) {
      append_undo_log(log);
      F = blk_room();
    }
    int n = R < F - 18 ? R : F - 18;
    p.n = static_cast<uint16_t>(n);
    p.rest = static_cast<uint16_t>(R);
    if (R == len) {
      Buffer *b = log->tail_buff;
      p.first_pos = make_undo_pos(b->space_id, b->blk_sn, log->offset);
      first = p.first_pos;
    }
    put_frame(log, c->trans_id, &p, kPieceHdr, src, n);
    src += n;
    R -= n;
  }
  return first;
}

void append_undo_log(UndoLog *log) {
  TransCtl *c = curr_ctl();
  UndoUnit u;
  int old_unit = log->tail_unit;
  int unit = alloc_undo_unit(old_unit, &u);
  log->prev_unit = old_unit;
  log->tail_unit = unit;
  int head = log->head < 0 ? -log->head : log->head;
  set_undo_head(head, c->trans_id, c->root_node, c->root_trans_id, unit);
  Buffer *old = log->tail_buff;
  XUndoBlkLk r{};
  r.h.type = XT_UNDO_BLK_LK;
  r.space_id = old->space_id;
  r.blk_sn = old->blk_sn;
  r.next_space_id = u.space_id;
  r.next_blk_sn = u.blk_sn;
  if (!held_x(old)) chg_buff_lock(old, BUF_X);
  uint64_t pos = reg_redo_item(&r, sizeof r);
  wr32(log->tail_blk + UNDO_BLK_NEXT_SPACE, u.space_id);
  wr32(log->tail_blk + UNDO_BLK_NEXT_BLK, u.blk_sn);
  xlog_set_buff_pos(old, pos);
  log->tail_buff = nullptr;
  log->tail_blk = nullptr;
  nochk_unlock_buff(old, kKeep);
  take_tail_blk(log, u);
}

void reset_undo_log(UndoLog *log) {
  if (log->head <= 0 || log->tail_unit == 0) return;
  reset_undo_head(log->head);
  if (log->tail_buff) clr_buff_dirty(log->tail_buff);
  if (log->prev_unit != 0) {
    int u = trunc_undo_unit(log->tail_unit);
    log->prev_unit = 0;
    while (u != 0) u = free_undo_unit(u, true);
  }
  log->offset = 0;
  log->head = -log->head;
}

void destroy_undo_log(UndoLog *log) {
  if (log->head == 0) return;
  int head = log->head < 0 ? -log->head : log->head;
  if (log->tail_buff) nochk_unlock_buff(log->tail_buff, kKeep);
  log->tail_buff = nullptr;
  log->tail_blk = nullptr;
  int u = log->tail_unit;
  while (u != 0) u = free_undo_unit(u, true);
  free_undo_head(head);
  std::memset(log, 0, sizeof *log);
}

UndoItem *read_undo_item(uint64_t &pos, uint64_t trans_id) {
  int len = 0;
  return reinterpret_cast<UndoItem *>(read_item(pos, trans_id, len));
}

char *read_undo_data(uint64_t pos, uint64_t trans_id) {
  int len = 0;
  char *item = read_item(pos, trans_id, len);
  if (!item) return nullptr;
  char *rec = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 4));
  wr16(rec, static_cast<uint16_t>(len));
  wr16(rec + 2, 0);
  std::memcpy(rec + 4, item, static_cast<size_t>(len));
  mc_free(item);
  return rec;
}

bool read_undo_pices(int space_id, int blk_sn, char *dst, uint16_t len, uint64_t trans_id) {
  int left = len;
  while (left > 0 && space_id >= 1) {
    ReadBlk r(space_id, blk_sn);
    if (!r.data) return false;
    int used = load_host<uint16_t>(r.data + UNDO_BLK_USED);
    if (used == 0 || load_host<uint64_t>(r.data + UNDO_BLK_OWNER) != trans_id) return false;
    int l = load_host<uint16_t>(r.data + UNDO_BLK_DATA);
    const char *f = r.data + UNDO_BLK_DATA + 2;
    if (l < kPieceHdr || l + 2 > used || load_host<uint16_t>(f) != UNDO_PIECE) return false;
    int n = load_host<uint16_t>(f + 2);
    if (n != l - kPieceHdr || n > left) return false;
    std::memcpy(dst, f + kPieceHdr, static_cast<size_t>(n));
    dst += n;
    left -= n;
    space_id = load_host<int32_t>(r.data + UNDO_BLK_NEXT_SPACE);
    blk_sn = load_host<int32_t>(r.data + UNDO_BLK_NEXT_BLK);
  }
  return left == 0;
}

uint64_t get_last_undo_pos(int space_id, int blk_sn, uint64_t trans_id) {
  const uint64_t none = static_cast<uint64_t>(UNDO_POS_NONE);
  if (space_id < 1) return none;
  ReadBlk r(space_id, blk_sn);
  if (!r.data) return none;
  if (load_host<uint64_t>(r.data + UNDO_BLK_OWNER) != trans_id) return none;
  int used = load_host<uint16_t>(r.data + UNDO_BLK_USED);
  int off = 0;
  while (off + 2 <= used) {
    int l = load_host<uint16_t>(r.data + UNDO_BLK_DATA + off);
    if (l == 0) return none;
    if (off + 2 + l >= used) {
      const char *f = r.data + UNDO_BLK_DATA + off + 2;
      int type = l >= 2 ? load_host<uint16_t>(f) : 0;
      if (type == UNDO_PIECE && l >= kPieceHdr) return load_host<uint64_t>(f + 8);
      if (type >= UNDO_CMD_BEGIN && type <= UNDO_DROP_GSTOS) return make_undo_pos(space_id, blk_sn, off);
      return none;
    }
    off += l + 2;
  }
  return none;
}

// ---- redo ---------------------------------------------------------------------------
uint64_t xlog_reg_undo_data(int space_id, int blk_sn, uint16_t offset, const void *data, uint16_t len) {
  int total = static_cast<int>(sizeof(XUndoData)) + len;
  char stack[256];
  char *buf = total <= 255 ? stack : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(total)));
  XUndoData *r = reinterpret_cast<XUndoData *>(buf);
  std::memset(r, 0, sizeof *r);
  r->h.type = XT_UNDO_DATA;
  r->space_id = space_id;
  r->blk_sn = blk_sn;
  TransCtl *c = curr_ctl();
  r->trans_id = c ? c->trans_id : 0;
  r->offset = offset;
  r->len = len;
  std::memcpy(buf + sizeof(XUndoData), data, len);
  uint64_t pos;
  try {
    pos = reg_redo_item(buf, total);
  } catch (...) {
    if (buf != stack) mc_free(buf);
    throw;
  }
  if (buf != stack) mc_free(buf);
  return pos;
}

// Contract: 0 when the block cannot be taken (unreadable, or its lock
// refused): the link is not applied, and roll-forward reports the record.
int redo_undo_blk_link(const XUndoBlkLk *r) {
  Buffer *b = lock_space_buff(r->space_id, r->blk_sn, BUF_X, BUF_SKIP_CHECK);
  if (!b) return 0;
  wr32(b->data + UNDO_BLK_NEXT_SPACE, r->next_space_id);
  wr32(b->data + UNDO_BLK_NEXT_BLK, r->next_blk_sn);
  unlock_buff(b, kKeep, false);
  return 1;
}

// A frame at offset 0 is the first of a block taken as a fresh tail block:
// the block is taken the way the writer took it (no read of the old image,
// head zeroed), since every byte the log uses after it comes from this
// record and the ones after it. Reading it back cost one synchronous block
// read per undo block replayed.
// Contract: 0, nothing applied, for a frame that does not fit in the block
// and when the block cannot be taken (unreadable, or its lock refused):
// the frame is then missing from the undo log, and roll-forward reports the
// record (and stops, unless exit_when_redo_err is off).
int redo_undo_data(const XUndoData *r) {
  if (r->offset + r->len > blk_room()) return 0;
  int flags = r->offset == 0 ? BUF_SKIP_CHECK | BUF_NEW_BLK : BUF_SKIP_CHECK;
  Buffer *b = lock_space_buff(r->space_id, r->blk_sn, BUF_X, flags);
  if (!b) return 0;
  if (r->offset == 0) std::memset(b->data, 0, UNDO_BLK_HEAD_LEN);
  wr64(b->data + UNDO_BLK_OWNER, r->trans_id);
  std::memcpy(b->data + UNDO_BLK_DATA + r->offset, reinterpret_cast<const char *>(r) + sizeof(XUndoData), r->len);
  wr32(b->data + UNDO_BLK_NEXT_SPACE, 0);
  wr32(b->data + UNDO_BLK_NEXT_BLK, 0);
  wr16(b->data + UNDO_BLK_USED, static_cast<uint16_t>(r->offset + r->len));
  unlock_buff(b, kKeep, false);
  return 1;
}
