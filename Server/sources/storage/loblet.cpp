// The LOB lets on the data node: see loblet.h.
#include "storage/loblet.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/heap_change.h"
#include "storage/lob_redo.h"
#include "storage/lob_sync_iface.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"
#include "storage/undo_item.h"

namespace {

// Runs f when the scope ends, also when an error passes through.
template <class F>
struct LoblOnExit {
  F f;
  ~LoblOnExit() { f(); }
};
template <class F>
LoblOnExit(F) -> LoblOnExit<F>;

bool lobl_major(const Store *s) { return store_state(s) == 1; }

void lobl_lock_store(Store *s) { sto_lock(store_lock_id(s->sto_no), LOCK_IX, -1); }

// The allocation lock in IX until release() or the end of the scope.
class LoblAllocHold {
 public:
  explicit LoblAllocHold(Store *s) : id_(store_alloc_lock_id(s->sto_no)) {
    sto_lock(id_, LOCK_IX, -1);
    held_ = true;
  }
  ~LoblAllocHold() { release(); }
  LoblAllocHold(const LoblAllocHold &) = delete;
  LoblAllocHold &operator=(const LoblAllocHold &) = delete;
  void release() {
    if (held_) sto_unlock(id_, LOCK_IX);
    held_ = false;
  }

 private:
  uint64_t id_;
  bool held_ = false;
};

// The start of unit u in a block image.
char *lobl_unit(char *blk, int u) { return blk + lob_unit_off(g_blk_size, u); }

bool lobl_visible(uint64_t tid) { return tid == 0 || heap_txn_calls.is_visible(tid); }

// Map counts of block 0.
int32_t lobl_map_free(const char *b0) {
  int32_t v;
  std::memcpy(&v, b0 + LOB_MAP_FREE, 4);
  return v;
}
void lobl_set_map_free(char *b0, int32_t v) { std::memcpy(b0 + LOB_MAP_FREE, &v, 4); }

// Contract: under the change mutex ships the map byte, raises the change
// number and writes redo 36 on a logged store.
void lobl_log_map_byte(Store *s, Buffer *b0, int idx) {
  char *d = b0->data;
  int32_t free_units = lobl_map_free(d);
  uint8_t v = static_cast<uint8_t>(d[LOB_MAP_BYTES + idx]);
  lob_log_change(s, b0, [&] { sync_lob_alloc_info(s, free_units, idx, v); }, [&](uint64_t chg) {
    auto x = lob_xrec<XAllocLob>(XT_ALLOC_LOB, chg, s->sto_no);
    x.free_units = static_cast<uint16_t>(free_units);
    x.byte_idx = static_cast<uint16_t>(idx);
    x.value = v;
    return reg_redo_item(&x, sizeof x);
  });
}

// Contract: writes the units of one write in turn, taking each unit's k
// bytes from fill(dst, k) (which copies them straight into the unit); undo
// 109 unless flags carry 2, the writer stamped, shipped (code 56), the change
// number raised and redo 39 written per unit. The caller has taken the store
// lock and tested the copy state. Returns the bytes written.
template <class Fill>
int lobl_write_units(Store *s, const int64_t *units, int n, int len, int flags, Fill fill) {
  const int dlen = lob_unit_data(g_blk_size);
  uint64_t me = heap_trans_id();
  int written = 0;
  BlkHold b;
  int held_blk = -1;
  for (int i = 0; i < n && written < len; i++) {
    uint64_t a = static_cast<uint64_t>(units[i]);
    lob_check_addr(a, true);
    int off = lob_addr_off(a), blk = lob_addr_blk(a), u = lob_addr_unit(a);
    int k = len - written < dlen - off ? len - written : dlen - off;
    if (blk != held_blk) {
      b.reset(lock_store_blk(s, blk, BUF_X));
      held_blk = blk;
    }
    char *data = b.data();
    blk_set_kind(data, LOB_KIND_UNIT);
    char *hdr = lobl_unit(data, u);
    uint64_t undo = LOB_UNDO_NONE;
    int16_t b16 = static_cast<int16_t>(blk), u16 = static_cast<int16_t>(u);
    if (!(flags & LOB_F_NO_UNDO)) undo = undo_reg_replace_lob_data(s->sto_no, b16, u16, hdr, off, k);
    lob_set_undo_pos(hdr, undo);
    lob_set_writer(hdr, me);
    char *dst = hdr + LOB_TUP_LEN + off;
    fill(dst, k);
    bool last = written + k == len || i + 1 == n;
    lob_log_change(s, b.get(), [&] { sync_write_lob_data(s, a, dst, k, flags, last); }, [&](uint64_t chg) {
      return xlog_reg_set_lob_data(chg, s->sto_no, b16, u16, hdr, off, k);
    });
    written += k;
  }
  return written;
}

}  // namespace

// Contract: block 0 taken as a new block and formatted as the bit map (kind
// 17, every unit free); the change number raised and, on a logged store,
// redo 34 written. Nothing is shipped: every copy formats its own store.
int loblet_init_bmp(Store *s) {
  heap_redo_barrier();
  AllocLockHold al(s);
  BlkHold b(lock_store_blk(s, 0, BUF_X, true));
  lob_format_bmp_blk(b.data(), s->encry_id);
  lob_log_change(s, b.get(), [] {}, [&](uint64_t chg) {
    auto x = lob_xrec<XInitLobBmp>(XT_INIT_LOB_BMP, chg, s->sto_no);
    return reg_redo_item(&x, sizeof x);
  });
  return 0;
}

// Contract: the control record of LOB id as the caller may see it. A writer
// first waits for another active transaction named by the lock id, then
// (after a wait) takes the lock id; its copy has length 0 when the last
// saver is invisible. A reader walks the record's undo chain (items 108)
// back to the newest version it may see: length and version words only.
int loblet_open_lob(Store *s, int64_t id, LobCtl &ctl, bool writer) {
  lob_check_kind(s);
  lobl_lock_store(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  uint64_t a = static_cast<uint64_t>(id);
  lob_check_addr(a, false);
  int blk = lob_addr_blk(a), u = lob_addr_unit(a);
  BlkHold b(lock_store_blk(s, blk, writer ? BUF_X : BUF_S));
  char *rec = lobl_unit(b.data(), u) + LOB_TUP_LEN;
  if (writer) {
    uint64_t me = heap_trans_id();
    uint32_t mine = static_cast<uint32_t>(me & 0xFFFFFF);
    std::memcpy(&ctl, rec, LOB_CTL_LEN);
    uint32_t lk = lob_ctl_lock_no(ctl);
    bool waited = false;
    while (lk != mine && heap_txn_calls.active_no(lk)) {
      b.release();
      if (heap_txn_calls.wait_trans_end(lk) == 0) zp_raise(3, ERR_TRANS_WAIT);
      waited = true;
      b.reset(lock_store_blk(s, blk, BUF_X));
      rec = lobl_unit(b.data(), u) + LOB_TUP_LEN;
      std::memcpy(&ctl, rec, LOB_CTL_LEN);
      uint32_t again = lob_ctl_lock_no(ctl);
      if (again == lk) break;
      lk = again;
    }
    if (waited) {
      if (heap_txn_calls.iso_level() > 1 && !lobl_visible(lob_ctl_saver(ctl))) {
        b.release();
        zp_raise(3, ERR_SERIALIZE);
      }
      lob_ctl_set_lock_no(ctl, mine);
      std::memcpy(rec + 14, ctl.lock_no, 3);
    }
    if (!lobl_visible(lob_ctl_saver(ctl))) ctl.len = 0;
    return 0;
  }
  std::memcpy(&ctl, rec, LOB_CTL_LEN);
  b.release();
  uint64_t t = lob_ctl_saver(ctl);
  while (ctl.undo_pos != LOB_UNDO_NONE && !lobl_visible(t)) {
    char *raw = heap_txn_calls.read_undo(ctl.undo_pos, t);
    if (!raw) break;
    const auto *it = reinterpret_cast<const UndoLobCtl *>(raw + 4);
    bool ok = it->h.h.type == UNDO_LOB_CTL;
    if (ok) std::memcpy(&ctl, it->old, 24);
    mc_free(raw);
    if (!ok) break;
    t = lob_ctl_saver(ctl);
  }
  return 0;
}

// Contract: the unit formatted as an empty index unit (kind 18, all zeros);
// shipped (53), change number raised, redo 35 on a logged store.
int loblet_init_meta(Store *s, int64_t unit) {
  heap_redo_barrier();
  lob_check_kind(s);
  LoblAllocHold al(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  int blk = lob_addr_blk(a), u = lob_addr_unit(a);
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  blk_set_kind(d, LOB_KIND_UNIT);
  lob_log_change(s, b.get(), [&] { sync_loblet_init_meta(s, a); }, [&](uint64_t chg) {
    auto x = lob_xrec<XInitLobMeta>(XT_INIT_LOB_META, chg, s->sto_no);
    x.blk_no = static_cast<int16_t>(blk);
    x.unit = static_cast<int16_t>(u);
    return reg_redo_item(&x, sizeof x);
  });
  std::memset(lobl_unit(d, u), 0, static_cast<size_t>(lob_unit_len(g_blk_size)));
  return 0;
}

// Contract: the caller's record written into its LOB's first unit with the
// caller's transaction as saver; unless flags carry 2 the stored words 0-2
// go first into undo item 108, whose position becomes word 0 (else all
// ones). Shipped (54), change number raised, redo 37 on a logged store.
int loblet_save_lob_ctl(Store *s, LobCtl *ctl, int flags) {
  heap_redo_barrier();
  lob_check_kind(s);
  lobl_lock_store(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  uint64_t a = static_cast<uint64_t>(ctl->units[0]);
  lob_check_addr(a, false);
  int blk = lob_addr_blk(a), u = lob_addr_unit(a);
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  char *rec = lobl_unit(d, u) + LOB_TUP_LEN;
  uint64_t undo = LOB_UNDO_NONE;
  if (!(flags & LOB_F_NO_UNDO))
    undo = undo_reg_lob_ctl(s->sto_no, static_cast<int16_t>(blk), static_cast<int16_t>(u), rec);
  blk_set_kind(d, LOB_KIND_UNIT);
  lob_ctl_set_saver(*ctl, heap_trans_id());
  ctl->undo_pos = undo;
  lob_log_change(s, b.get(), [&] { sync_loblet_save_lob_ctl(s, ctl, flags); }, [&](uint64_t chg) {
    auto x = lob_xrec<XLobCtl>(XT_LOB_CTL, chg, s->sto_no);
    x.blk_no = static_cast<int16_t>(blk);
    x.unit = static_cast<int16_t>(u);
    x.ctl = *ctl;
    return reg_redo_item(&x, sizeof x);
  });
  std::memcpy(rec, ctl, LOB_CTL_LEN);
  return 0;
}

int loblet_get_lob_meta_idx(Store *s, int64_t unit, short i, int64_t &out) {
  out = 0;
  lob_check_kind(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  lob_check_entries(a, i, 1);
  BlkHold b(lock_store_blk(s, lob_addr_blk(a), BUF_S));
  std::memcpy(&out, lobl_unit(b.data(), lob_addr_unit(a)) + LOB_TUP_LEN + 8 * i, 8);
  return 0;
}

int loblet_get_lob_idx(Store *s, int64_t unit, int first, int64_t *out, int n) {
  lob_check_kind(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  lob_check_entries(a, first, n);
  BlkHold b(lock_store_blk(s, lob_addr_blk(a), BUF_S));
  std::memcpy(out, lobl_unit(b.data(), lob_addr_unit(a)) + LOB_TUP_LEN + 8 * first, 8 * static_cast<size_t>(n));
  return 0;
}

// Contract: ships (55) and logs (38) under the change mutex before the block
// is locked; then writes the change number and the n entries into the unit.
int loblet_reg_lob_idx(Store *s, int64_t unit, int first, const int64_t *in, int n) {
  heap_redo_barrier();
  lob_check_kind(s);
  LoblAllocHold al(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  uint64_t a = static_cast<uint64_t>(unit);
  lob_check_addr(a, false);
  lob_check_entries(a, first, n);
  int blk = lob_addr_blk(a), u = lob_addr_unit(a);
  LobLogged lg = lob_log_change(s, nullptr, [&] { sync_set_lob_idx(s, a, first, in, n); }, [&](uint64_t chg) {
    return xlog_reg_set_lob_idx(chg, s->sto_no, static_cast<int16_t>(blk), static_cast<int16_t>(u), first, in, n);
  });
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  char *d = b.data();
  blk_set_kind(d, LOB_KIND_UNIT);
  blk_set_chg_no(d, lg.chg);
  if (lg.pos) xlog_set_buff_pos(b.get(), lg.pos);
  std::memcpy(lobl_unit(d, u) + LOB_TUP_LEN + 8 * first, in, 8 * static_cast<size_t>(n));
  return 0;
}

// ---- units taken for a LOB being made -------------------------------------------------

namespace {
struct LobTakeState {
  bool open = false;
  int64_t id = 0;
};
thread_local LobTakeState lob_take_state;
}  // namespace

LobTakeScope::LobTakeScope() {
  if (lob_take_state.open) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  lob_take_state = LobTakeState{true, 0};
}
LobTakeScope::~LobTakeScope() { lob_take_state = LobTakeState{}; }
int64_t LobTakeScope::id() { return lob_take_state.id; }

bool lob_take_noted() { return lob_take_state.open; }

// Contract: the item goes into the transaction's undo before the caller
// changes the byte; an error of the write passes on with nothing noted.
void lob_note_taken(uint64_t unit, uint8_t mask) {
  if (!lob_take_state.open || mask == 0) return;
  const uint32_t g = lob_addr_gsto(unit);
  const int byte = lob_map_byte(lob_addr_blk(unit));
  if (lob_take_state.id == 0) lob_take_state.id = static_cast<int64_t>(lob_map_addr(g, byte, __builtin_ctz(mask)));
  UndoLobTaken it{};
  it.h.h.type = UNDO_LOB_REF;
  it.lob_id = lob_take_state.id;
  it.op = LOB_REF_TAKEN;
  it.mask = mask;
  it.unit = static_cast<int64_t>(unit);
  heap_write_undo(&it.h, sizeof it);
}

void lob_note_taken_units(const int64_t *units, int n) {
  if (!lob_take_state.open) return;
  for (int i = 0; i < n;) {
    const uint64_t a = static_cast<uint64_t>(units[i]);
    const uint32_t g = lob_addr_gsto(a);
    const int byte = lob_map_byte(lob_addr_blk(a));
    uint8_t mask = 0;
    for (; i < n; i++) {
      const uint64_t c = static_cast<uint64_t>(units[i]);
      if (lob_addr_gsto(c) != g || lob_map_byte(lob_addr_blk(c)) != byte) break;
      mask = static_cast<uint8_t>(mask | (1u << lob_map_bit(lob_addr_blk(c), lob_addr_unit(c))));
    }
    lob_note_taken(a, mask);
  }
}

// Contract: hands out the lowest free units of the map, byte by byte (each
// changed byte noted first inside a LobTakeScope, then shipped as code 52
// and logged as redo 36); got is fewer than n when the map runs out.
int loblet_alloc_blks(Store *s, int64_t *out, int n, int &got) {
  got = 0;
  heap_redo_barrier();
  lob_check_kind(s);
  LoblAllocHold al(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  BlkHold b(lock_store_blk(s, 0, BUF_X));
  char *d = b.data();
  blk_set_kind(d, LOB_KIND_UNIT);
  int bytes = lob_map_len(blks_per_chunk());
  for (int i = 0; i < bytes && got < n; i++) {
    uint8_t v = static_cast<uint8_t>(d[LOB_MAP_BYTES + i]);
    if (v == 0xFF) continue;
    uint8_t taken = 0;
    int k = 0;
    for (int j = 0; j < 8 && got + k < n; j++)
      if (!(v & (1u << j))) {
        taken = static_cast<uint8_t>(taken | (1u << j));
        k++;
      }
    if (taken != 0) lob_note_taken(lob_map_addr(s->gsto_no, i, __builtin_ctz(taken)), taken);
    d[LOB_MAP_BYTES + i] = static_cast<char>(v | taken);
    lobl_set_map_free(d, lobl_map_free(d) - k);
    lobl_log_map_byte(s, b.get(), i);
    for (int j = 0; j < 8; j++)
      if (taken & (1u << j)) out[got++] = static_cast<int64_t>(lob_map_addr(s->gsto_no, i, j));
  }
  return 0;
}

// Contract: clears the bits of the given units, gathering consecutive
// addresses of one map byte into one change; the free count rises only by
// the bits that were set. Addresses are checked first (27), so a bad one
// changes nothing.
int loblet_free_blks(Store *s, const int64_t *units, int n) {
  lob_check_kind(s);
  LoblAllocHold al(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  for (int i = 0; i < n; i++) lob_check_addr(static_cast<uint64_t>(units[i]), false);
  for (int i = 0; i < n;) {
    uint64_t a = static_cast<uint64_t>(units[i]);
    int idx = lob_map_byte(lob_addr_blk(a));
    uint8_t mask = 0;
    for (; i < n; i++) {
      uint64_t c = static_cast<uint64_t>(units[i]);
      if (lob_map_byte(lob_addr_blk(c)) != idx) break;
      mask = static_cast<uint8_t>(mask | (1u << lob_map_bit(lob_addr_blk(c), lob_addr_unit(c))));
    }
    BlkHold b(lock_store_blk(s, 0, BUF_X));
    char *d = b.data();
    uint8_t v = static_cast<uint8_t>(d[LOB_MAP_BYTES + idx]);
    int cleared = __builtin_popcount(v & mask);
    d[LOB_MAP_BYTES + idx] = static_cast<char>(v & ~mask);
    lobl_set_map_free(d, lobl_map_free(d) + cleared);
    lobl_log_map_byte(s, b.get(), idx);
  }
  return 0;
}

int loblet_write_data(Store *s, const int64_t *units, int n, const char *data, int len, int &written, int flags) {
  written = 0;
  heap_redo_barrier();
  lob_check_kind(s);
  lobl_lock_store(s);
  if (!lobl_major(s)) return LOB_NOT_MAJOR;
  lob_sync_precheck(s);
  const char *src = data;
  written = lobl_write_units(s, units, n, len, flags, [&](char *dst, int k) {
    std::memcpy(dst, src, static_cast<size_t>(k));
    src += k;
  });
  return 0;
}

// Contract: copies min(len, the units' data) bytes from the addresses in
// turn, each unit's bytes as the caller may see them; block mode is S for
// local reads and X for the service. Returns the bytes read.
template <class Out>
static int lobl_read_units(Store *s, const int64_t *units, int n, int len, int mode, Out out) {
  const int dlen = lob_unit_data(g_blk_size);
  int done = 0;
  BlkHold b;
  int held_blk = -1;
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(dlen)));
  LoblOnExit free_tmp{[&] { mc_free(tmp); }};
  for (int i = 0; i < n && done < len; i++) {
    uint64_t a = static_cast<uint64_t>(units[i]);
    lob_check_addr(a, false);
    int off = lob_addr_off(a), blk = lob_addr_blk(a), u = lob_addr_unit(a);
    if (off >= dlen) break;
    int k = len - done < dlen - off ? len - done : dlen - off;
    if (blk != held_blk) {
      b.reset(lock_store_blk(s, blk, mode));
      held_blk = blk;
    }
    const char *hdr = lobl_unit(b.data(), u);
    std::memcpy(tmp, hdr + LOB_TUP_LEN + off, static_cast<size_t>(k));
    if (lob_undo_pos(hdr) != LOB_UNDO_NONE && !lobl_visible(lob_writer(hdr))) read_lob_bi_data(tmp, hdr, off, k);
    out(tmp, k);
    done += k;
  }
  return done;
}

int loblet_read_data(Store *s, const int64_t *units, int n, char *buf, int len) {
  char *dst = buf;
  return lobl_read_units(s, units, n, len, BUF_S, [&](const char *p, int k) {
    std::memcpy(dst, p, static_cast<size_t>(k));
    dst += k;
  });
}

// Contract: follows the chain of items 109 from the header's undo position
// while the writer is invisible, copying each item's overlap with [offset,
// offset + len) into buf; an item that cannot be read or is of another type
// ends the walk.
void read_lob_bi_data(char *buf, const char *header, int offset, int len) {
  uint64_t t = lob_writer(header), u = lob_undo_pos(header);
  while (u != LOB_UNDO_NONE && !lobl_visible(t)) {
    char *raw = heap_txn_calls.read_undo(u, t);
    if (!raw) return;
    const auto *it = reinterpret_cast<const UndoLobData *>(raw + 4);
    if (it->h.h.type != UNDO_LOB_DATA) {
      mc_free(raw);
      return;
    }
    int o = it->off, m = it->n;
    int lo = offset > o ? offset : o;
    int hi = offset + len < o + m ? offset + len : o + m;
    if (hi > lo) std::memcpy(buf + (lo - offset), it->data + (lo - o), static_cast<size_t>(hi - lo));
    t = lob_writer(it->rec_head);
    u = lob_undo_pos(it->rec_head);
    mc_free(raw);
  }
}

namespace {

// The request's unit addresses: n read and checked against a sane bound.
int64_t *lobl_read_units_req(RpcPipe *p, int &n) {
  n = rpc_get<int32_t>(p);
  if (n < 0 || n > 1 << 20) zp_raise(7, ERR_INVALID_BLK, n);
  auto *units = static_cast<int64_t *>(mc_alloc(curr_mem(), 8 * static_cast<size_t>(n > 0 ? n : 1)));
  if (n) rpc_read(p, units, 8 * static_cast<size_t>(n));
  return units;
}

}  // namespace

// Contract (service 32): reads flags, store, addresses and length; a store
// that is not the major copy answers 1132 and 0 and nothing else is read or
// written. Otherwise the data are read unit by unit straight into the units
// and the answer is 0, the bytes written and the participant nodes (none:
// this store reports no further nodes).
void loblet_write_data(RpcPipe *p) {
  int flags = rpc_get<int32_t>(p);
  uint32_t sto_no = rpc_get<uint32_t>(p);
  int n;
  int64_t *units = lobl_read_units_req(p, n);
  LoblOnExit free_units{[&] { mc_free(units); }};
  int len = rpc_get<int32_t>(p);
  heap_redo_barrier();
  Store *s = get_store(sto_no);
  lob_check_kind(s);
  lobl_lock_store(s);
  if (!lobl_major(s)) {
    rpc_put<int32_t>(p, LOB_NOT_MAJOR);
    rpc_put<int32_t>(p, 0);
    rpc_flush(p);
    return;
  }
  lob_sync_precheck(s);
  if (len < 0) len = 0;
  int written = lobl_write_units(s, units, n, len, flags, [&](char *dst, int k) { rpc_read(p, dst, static_cast<size_t>(k)); });
  rpc_put<int32_t>(p, 0);
  rpc_put<int32_t>(p, written);
  rpc_put<int32_t>(p, 0);
  rpc_put<uint64_t>(p, 0);
  rpc_flush(p);
}

// Contract (service 33): reads store, addresses and the bytes wanted; answers
// each unit's bytes as {i16 k, k bytes} as the caller may see them, then i16
// 0.
void loblet_read_data(RpcPipe *p) {
  uint32_t sto_no = rpc_get<uint32_t>(p);
  int n;
  int64_t *units = lobl_read_units_req(p, n);
  LoblOnExit free_units{[&] { mc_free(units); }};
  int len = rpc_get<int32_t>(p);
  Store *s = get_store(sto_no);
  if (!s) zp_raise(7, ERR_STORE_SWITCHING);
  lobl_read_units(s, units, n, len < 0 ? 0 : len, BUF_X, [&](const char *d, int k) {
    rpc_put<int16_t>(p, static_cast<int16_t>(k));
    rpc_send(p, d, static_cast<size_t>(k));
  });
  rpc_put<int16_t>(p, 0);
  rpc_flush(p);
}
