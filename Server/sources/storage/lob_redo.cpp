// Redo and undo of LOB stores: see lob_redo.h.
#include "storage/lob_redo.h"

#include <cstddef>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/store.h"
#include "storage/tablespace.h"

// ---- checks ---------------------------------------------------------------------------

void lob_check_kind(const Store *s) {
  if (!s || (store_type(s) != 2 && store_type(s) != 3)) zp_raise(7, ERR_STORE_SWITCHING);
}

void lob_check_addr(uint64_t a, bool write) {
  int blk = lob_addr_blk(a);
  bool bad = blk < 1 || blk >= blks_per_chunk() || lob_addr_unit(a) > 3;
  if (write && lob_addr_off(a) >= lob_unit_data(g_blk_size)) bad = true;
  if (bad) zp_raise(7, ERR_INVALID_BLK, blk);
}

void lob_check_entries(uint64_t a, int first, int n) {
  if (first < 0 || n < 0 || first + n > lob_idx_entries(g_blk_size))
    zp_raise(7, ERR_INVALID_BLK, static_cast<int>(lob_addr_blk(a)));
}

void lob_format_bmp_blk(char *d, int encryptor) {
  uint8_t mark = static_cast<uint8_t>(d[BLK_OFF_TYPE]) & BLK_BACKUP_MARK;
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  d[BLK_OFF_TYPE] = static_cast<char>(mark | LOB_KIND_MAP);
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(encryptor);
  lob_format_map(d, g_blk_size, blks_per_chunk());
}

namespace {

// A record or item buffer of len zeroed bytes: on the stack below 1024
// bytes, else from the current memory context.
class LobrBuf {
 public:
  explicit LobrBuf(size_t len) : p_(len < sizeof stack_ ? stack_ : static_cast<char *>(mc_alloc0(curr_mem(), len))) {
    if (p_ == stack_) std::memset(stack_, 0, len);
  }
  ~LobrBuf() {
    if (p_ != stack_) mc_free(p_);
  }
  LobrBuf(const LobrBuf &) = delete;
  LobrBuf &operator=(const LobrBuf &) = delete;
  char *get() { return p_; }

 private:
  alignas(8) char stack_[1024];
  char *p_;
};

char *lobr_unit(char *blk, int u) { return blk + lob_unit_off(g_blk_size, u); }

// Whether a unit address taken from a record or an item is sound: a unit
// block of the chunk and a unit of 0 to 3.
bool lobr_addr_ok(int blk, int u) { return blk >= 1 && blk < blks_per_chunk() && u >= 0 && u <= 3; }

// Whether bytes [off, off + k) lie in a unit's data area.
bool lobr_span_ok(int off, int k) { return off >= 0 && k >= 0 && off + k <= lob_unit_data(g_blk_size); }

}  // namespace

// ---- writers ----------------------------------------------------------------------------

uint64_t xlog_reg_set_lob_data(uint64_t chg, uint32_t sto, int16_t blk, int16_t unit, const char *header, int offset,
                               int k) {
  size_t len = sizeof(XLobData) + static_cast<size_t>(k);
  LobrBuf rb(len);
  auto *x = reinterpret_cast<XLobData *>(rb.get());
  x->h.type = XT_LOB_DATA;
  x->h.chg_no = chg;
  x->store_no = sto;
  x->blk_no = blk;
  x->unit = unit;
  x->off = static_cast<int16_t>(offset);
  x->k = static_cast<int16_t>(k);
  std::memcpy(&x->undo_pos, header, 8);
  std::memcpy(&x->writer, header + 8, 8);
  std::memcpy(rb.get() + sizeof(XLobData), header + LOB_TUP_LEN + offset, static_cast<size_t>(k));
  return reg_redo_item(x, static_cast<int>(len));
}

uint64_t xlog_reg_set_lob_idx(uint64_t chg, uint32_t sto, int16_t blk, int16_t unit, int first,
                              const int64_t *entries, int n) {
  size_t len = sizeof(XLobIdx) + 8 * static_cast<size_t>(n);
  LobrBuf rb(len);
  auto *x = reinterpret_cast<XLobIdx *>(rb.get());
  x->h.type = XT_LOB_IDX;
  x->h.chg_no = chg;
  x->store_no = sto;
  x->blk_no = blk;
  x->unit = unit;
  x->first = first;
  x->n = n;
  std::memcpy(rb.get() + sizeof(XLobIdx), entries, 8 * static_cast<size_t>(n));
  return reg_redo_item(x, static_cast<int>(len));
}

uint64_t undo_reg_replace_lob_data(uint32_t sto, int16_t blk, int16_t unit, const char *header, int offset, int k) {
  size_t len = offsetof(UndoLobData, data) + static_cast<size_t>(k);
  LobrBuf rb(len);
  auto *it = reinterpret_cast<UndoLobData *>(rb.get());
  it->h.h.type = UNDO_LOB_DATA;
  it->store_no = sto;
  it->blk_no = static_cast<uint16_t>(blk);
  it->rec_idx = static_cast<uint16_t>(unit);
  it->off = static_cast<uint16_t>(offset);
  it->n = static_cast<uint16_t>(k);
  std::memcpy(it->rec_head, header, LOB_TUP_LEN);
  std::memcpy(rb.get() + offsetof(UndoLobData, data), header + LOB_TUP_LEN + offset, static_cast<size_t>(k));
  return heap_write_undo(&it->h, static_cast<uint16_t>(len));
}

uint64_t undo_reg_lob_ctl(uint32_t sto, int16_t blk, int16_t unit, const char *rec) {
  UndoLobCtl it{};
  it.h.h.type = UNDO_LOB_CTL;
  it.store_no = sto;
  it.blk_no = static_cast<uint16_t>(blk);
  it.rec_idx = static_cast<uint16_t>(unit);
  std::memcpy(it.old, rec, sizeof it.old);
  return heap_write_undo(&it.h, sizeof it);
}

// ---- replay ---------------------------------------------------------------------------------

namespace {

// The common steps of replay around one record.
struct LobrReplay {
  Store *s = nullptr;
  BlkHold b;
  // 0 the store is missing, 1 nothing to do (copy state 0 or 3), 2 the
  // block is held X (new_blk: taken without being read).
  int begin(const void *rec, int blk, bool new_blk = false) {
    uint32_t sto;
    std::memcpy(&sto, static_cast<const char *>(rec) + 16, 4);
    s = get_store(sto);
    if (!s) return 0;
    int st = store_state(s);
    if (st == 0 || st == 3) return 1;
    b.reset(lock_store_blk(s, blk, BUF_X, new_blk));
    return 2;
  }
  char *data() { return b.data(); }
  // A unit block that took the record's whole contents: kind 18, the larger
  // of its change number and the record's.
  void unit_done(uint64_t chg) {
    char *d = b.data();
    blk_set_kind(d, LOB_KIND_UNIT);
    if (blk_chg_no(d) < chg) blk_set_chg_no(d, chg);
  }
  // Releases the block; the store's change number rises to the record's,
  // never lower.
  int end(uint64_t chg) {
    b.release();
    if (s->lsn < chg) s->lsn = chg;
    sto_mark_dirty(s);
    return 1;
  }
};

}  // namespace

int redo_init_lob_bmp(const void *rec) {
  const auto *r = static_cast<const XInitLobBmp *>(rec);
  LobrReplay rp;
  int st = rp.begin(rec, 0, true);
  if (st < 2) return st;
  lob_format_bmp_blk(rp.data(), rp.s->encry_id);
  blk_set_chg_no(rp.data(), r->h.chg_no);
  return rp.end(r->h.chg_no);
}

int redo_init_lob_meta(const void *rec) {
  const auto *r = static_cast<const XInitLobMeta *>(rec);
  if (!lobr_addr_ok(r->blk_no, r->unit)) return 0;
  LobrReplay rp;
  int st = rp.begin(rec, r->blk_no);
  if (st < 2) return st;
  std::memset(lobr_unit(rp.data(), r->unit), 0, static_cast<size_t>(lob_unit_len(g_blk_size)));
  rp.unit_done(r->h.chg_no);
  return rp.end(r->h.chg_no);
}

// Contract: the map byte and the free count (the u16 widened) are set only
// on a block 0 older than the record, which then takes its number.
int redo_alloc_lob(const void *rec) {
  const auto *r = static_cast<const XAllocLob *>(rec);
  if (r->byte_idx >= lob_map_len(blks_per_chunk())) return 0;
  LobrReplay rp;
  int st = rp.begin(rec, 0);
  if (st < 2) return st;
  char *d = rp.data();
  if (blk_chg_no(d) < r->h.chg_no) {
    int32_t free_units = r->free_units;
    std::memcpy(d + LOB_MAP_FREE, &free_units, 4);
    d[LOB_MAP_BYTES + r->byte_idx] = static_cast<char>(r->value);
    blk_set_chg_no(d, r->h.chg_no);
  }
  return rp.end(r->h.chg_no);
}

int redo_set_lob_ctl(const void *rec) {
  const auto *r = static_cast<const XLobCtl *>(rec);
  if (!lobr_addr_ok(r->blk_no, r->unit)) return 0;
  LobrReplay rp;
  int st = rp.begin(rec, r->blk_no);
  if (st < 2) return st;
  std::memcpy(lobr_unit(rp.data(), r->unit) + LOB_TUP_LEN, &r->ctl, LOB_CTL_LEN);
  rp.unit_done(r->h.chg_no);
  return rp.end(r->h.chg_no);
}

int redo_set_lob_idx(const void *rec) {
  const auto *r = static_cast<const XLobIdx *>(rec);
  if (!lobr_addr_ok(r->blk_no, r->unit) || r->first < 0 || r->n < 0 ||
      r->first + r->n > lob_idx_entries(g_blk_size))
    return 0;
  LobrReplay rp;
  int st = rp.begin(rec, r->blk_no);
  if (st < 2) return st;
  std::memcpy(lobr_unit(rp.data(), r->unit) + LOB_TUP_LEN + 8 * r->first,
              static_cast<const char *>(rec) + sizeof(XLobIdx), 8 * static_cast<size_t>(r->n));
  rp.unit_done(r->h.chg_no);
  return rp.end(r->h.chg_no);
}

int redo_lob_data(const void *rec) {
  const auto *r = static_cast<const XLobData *>(rec);
  if (!lobr_addr_ok(r->blk_no, r->unit) || !lobr_span_ok(r->off, r->k)) return 0;
  LobrReplay rp;
  int st = rp.begin(rec, r->blk_no);
  if (st < 2) return st;
  char *hdr = lobr_unit(rp.data(), r->unit);
  std::memcpy(hdr, &r->undo_pos, 8);
  std::memcpy(hdr + 8, &r->writer, 8);
  std::memcpy(hdr + LOB_TUP_LEN + r->off, static_cast<const char *>(rec) + sizeof(XLobData),
              static_cast<size_t>(r->k));
  rp.unit_done(r->h.chg_no);
  return rp.end(r->h.chg_no);
}

// ---- rollback ------------------------------------------------------------------------------

namespace {

// The common steps of a rollback: the item's store (none, or a copy that is
// neither major nor replica: nothing to do) and its block held X. An
// address outside the chunk raises 27 (level 7).
struct LobrUndo {
  Store *s = nullptr;
  BlkHold b;
  bool begin(uint32_t sto, int blk, int u) {
    s = get_store(sto);
    if (!s) return false;
    int st = store_state(s);
    if (st != 1 && st != 2) return false;
    if (!lobr_addr_ok(blk, u)) zp_raise(7, ERR_INVALID_BLK, blk);
    b.reset(lock_store_blk(s, blk, BUF_X));
    return true;
  }
};

}  // namespace

// Contract: words 0 to 2 of the control record (undo position, saver and
// lock id, length) come back; the units and index units stay as the
// rolled-back save left them. Logged as record 37 of the whole record.
void undo_lob_ctl(const UndoItem *item) {
  const auto *it = reinterpret_cast<const UndoLobCtl *>(item);
  int16_t blk = static_cast<int16_t>(it->blk_no), u = static_cast<int16_t>(it->rec_idx);
  LobrUndo rb;
  if (!rb.begin(it->store_no, blk, u)) return;
  char *rec = lobr_unit(rb.b.data(), u) + LOB_TUP_LEN;
  std::memcpy(rec, it->old, sizeof it->old);
  lob_log_change(rb.s, rb.b.get(), [] {}, [&](uint64_t chg) {
    auto x = lob_xrec<XLobCtl>(XT_LOB_CTL, chg, rb.s->sto_no);
    x.blk_no = blk;
    x.unit = u;
    std::memcpy(&x.ctl, rec, LOB_CTL_LEN);
    return reg_redo_item(&x, sizeof x);
  });
}

// Contract: the unit header (undo position and writer of the version
// before) and the saved bytes come back; logged as record 39 of the
// restored header and bytes. An item whose bytes lie outside the data area
// raises 27 (level 7).
void undo_lob_data(const UndoItem *item) {
  const auto *it = reinterpret_cast<const UndoLobData *>(item);
  int16_t blk = static_cast<int16_t>(it->blk_no), u = static_cast<int16_t>(it->rec_idx);
  int off = it->off, k = it->n;
  LobrUndo rb;
  if (!rb.begin(it->store_no, blk, u)) return;
  if (!lobr_span_ok(off, k)) zp_raise(7, ERR_INVALID_BLK, static_cast<int>(blk));
  char *hdr = lobr_unit(rb.b.data(), u);
  std::memcpy(hdr, it->rec_head, LOB_TUP_LEN);
  std::memcpy(hdr + LOB_TUP_LEN + off, reinterpret_cast<const char *>(item) + offsetof(UndoLobData, data),
              static_cast<size_t>(k));
  lob_log_change(rb.s, rb.b.get(), [] {}, [&](uint64_t chg) {
    return xlog_reg_set_lob_data(chg, rb.s->sto_no, blk, u, hdr, off, k);
  });
}
