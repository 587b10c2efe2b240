// The operations on one LOB (create, open, read, write, set the length,
// delete), loading whole values into memory, and the installation of the
// LOB store at start-up. The building blocks are in lob_ops_idx.cpp.
#include <climits>
#include <cstring>

#include "storage/block.h"
#include "storage/lob_layout.h"
#include "storage/lob_ops_int.h"
#include "storage/lob_rfc_iface.h"
#include "storage/rpc_pipe.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

namespace {

int lobops_data() { return lob_unit_data(g_blk_size); }

// The longest a LOB can be with this block size (at most 2^32 - 1).
uint64_t lobops_max_len() { return lob_max_len(g_blk_size); }

// Bytes the allocated units of ctl can hold.
int64_t lobops_capacity(const LobCtl &ctl) {
  return static_cast<int64_t>(lobops_data()) * ctl.unit_num - LOB_CTL_LEN;
}

// The first position, in-unit offset and number of positions of the bytes
// [off, off + n).
struct LobopsSpan {
  int64_t first;
  int off;
  int64_t count;
};
LobopsSpan lobops_span(uint64_t off, uint64_t n) {
  LobPlace at = lob_byte_place(off, g_blk_size);
  uint64_t d = static_cast<uint64_t>(lobops_data());
  return {at.pos, at.off, static_cast<int64_t>((n + static_cast<uint64_t>(at.off) + d - 1) / d)};
}

// Frees what a create that failed half way holds: its data units and the
// index units recorded in ctl; inside a LobTakeScope they are noted and the
// rollback gives them back (freeing them here too could free units another
// transaction took meanwhile). Errors here would hide the first one.
void lobops_undo_create(const int64_t *units, int n, const LobCtl &ctl) {
  if (lob_take_noted()) return;
  try {
    release_lob_blks(units, n);
    lob_free_index_units(ctl);
  } catch (...) {
  }
}

// The large-value calls of the types layer.
void lobops_hook_open(LobCtl *ctl, int64_t id, int flag) { open_lob(*ctl, id, flag != 0); }
int64_t lobops_hook_read(LobCtl *ctl, int64_t off, void *dst, int64_t len) {
  if (off < 0 || off > UINT32_MAX || len <= 0) return 0;
  int n = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  return read_lob(*ctl, static_cast<uint32_t>(off), static_cast<char *>(dst), n);
}

}  // namespace

// ---- one LOB -------------------------------------------------------------------------

// Contract: (len + 120 + D - 1) / D units from the chain of gsto (D the data
// bytes of a unit); fewer raises 18 and gives back what was taken (inside a
// LobTakeScope the rollback of its notes does, as after any failure). The
// first unit gets the control record (transaction and lock id 0, undo
// position all ones) and the first data bytes, the rest of the data the
// other units, all without undo. A negative length or one past what a LOB
// can hold raises 57; null data makes a LOB of len zero bytes.
void create_lob(LobCtl &ctl, uint32_t gsto, const char *data, int len, int) {
  if (len < 0 || static_cast<uint64_t>(len) > lobops_max_len()) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  const int d = lobops_data();
  int64_t need = lob_units_for(static_cast<uint64_t>(len), g_blk_size);
  LobScratch<int64_t> units(static_cast<size_t>(need));
  int got = alloc_lob_blks(gsto, units.get(), static_cast<int>(need));
  std::memset(&ctl, 0, sizeof ctl);
  if (got < need) {
    lobops_undo_create(units.get(), got, ctl);
    zp_raise(ZP_ERROR, ERR_LOB_ALLOC);
  }
  try {
    LobScratch<char> zeros(data || len == 0 ? 0 : static_cast<size_t>(len), true);
    const char *src = data ? data : zeros.get();
    ctl.undo_pos = LOB_UNDO_NONE;
    ctl.len = static_cast<uint32_t>(len);
    ctl.unit_num = got;
    for (int i = 0; i < got && i < 8; i++) ctl.units[i] = units[i];
    if (got > 8) reg_lob_poss(&ctl, gsto, units.get() + 8, 8, got - 8);
    int head = len < d - LOB_CTL_LEN ? len : d - LOB_CTL_LEN;
    LobScratch<char> first(static_cast<size_t>(LOB_CTL_LEN + head));
    std::memcpy(first.get(), &ctl, LOB_CTL_LEN);
    if (head) std::memcpy(first.get() + LOB_CTL_LEN, src, static_cast<size_t>(head));
    lob_write_data(units.get(), 1, first.get(), LOB_CTL_LEN + head, LOB_F_NO_UNDO);
    if (len > head) lob_write_data(units.get() + 1, got - 1, src + head, len - head, LOB_F_NO_UNDO);
  } catch (...) {
    lobops_undo_create(units.get(), got, ctl);
    std::memset(&ctl, 0, sizeof ctl);
    throw;
  }
}

// Contract: ctl is cleared, then filled by the open of the major copy of
// the id's global store; it stays clear when that store has no major copy.
void open_lob(LobCtl &ctl, int64_t id, bool writer) {
  std::memset(&ctl, 0, sizeof ctl);
  uint32_t g = lob_addr_gsto(static_cast<uint64_t>(id));
  if (!lob_gsto_has_major(g)) return;
  lob_on_major(
      g, [&](Store *s) { return loblet_open_lob(s, id, ctl, writer); },
      [&](int node, uint32_t sto) { return rfc_loblet_open_lob(node, sto, id, ctl, writer); });
}

int read_lob(LobCtl &ctl, uint32_t off, char *buf, int len) {
  if (len <= 0 || off >= ctl.len) return 0;
  uint32_t left = ctl.len - off;
  int n = static_cast<uint32_t>(len) < left ? len : static_cast<int>(left);
  LobopsSpan sp = lobops_span(off, static_cast<uint64_t>(n));
  LobScratch<int64_t> units(static_cast<size_t>(sp.count));
  get_lob_poss(&ctl, sp.first, units.get(), static_cast<int>(sp.count));
  if (units[0] == 0) return 0;
  units[0] |= sp.off;
  return lob_read_data(units.get(), static_cast<int>(sp.count), buf, n);
}

int read_lob(int64_t id, uint32_t off, char *buf, int len) {
  LobCtl ctl;
  open_lob(ctl, id, false);
  return read_lob(ctl, off, buf, len);
}

void lob_save_ctl(LobCtl &ctl, int flags) {
  int64_t id = ctl.units[0];
  lob_on_major(
      lob_addr_gsto(static_cast<uint64_t>(id)), [&](Store *s) { return loblet_save_lob_ctl(s, &ctl, flags); },
      [&](int node, uint32_t sto) { return rfc_loblet_save_lob_ctl(node, sto, &ctl, flags); });
}

// Contract: writes at min(off, length). A write whose end passes what a LOB
// can hold (at most 2^32 - 1 bytes) raises 57 before anything changes. When
// the write reaches past the allocated units, the missing units come from
// the chain of position 0's global store, are registered and counted, and
// the control record is saved at once without undo; fewer units than
// needed raise 18 after that save. Bytes over units the LOB had before are
// written with the caller's flags (so they can be undone), the rest
// without undo. The caller's copy grows to off + len; the stored length
// changes only with trunc_lob. A unit found missing raises 19.
int write_lob(LobCtl &ctl, uint32_t off, const char *data, int len, int flags) {
  if (len < 0) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  if (off > ctl.len) off = ctl.len;
  if (static_cast<uint64_t>(off) + static_cast<uint64_t>(len) > lobops_max_len()) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  if (len == 0) return 0;
  if (ctl.unit_num <= 0 || ctl.units[0] == 0) zp_raise(ZP_ERROR, ERR_INVALID_LOB);
  const int d = lobops_data();
  LobopsSpan sp = lobops_span(off, static_cast<uint64_t>(len));
  int64_t before = ctl.unit_num;
  if (sp.first + sp.count > before) {
    int64_t need = sp.first + sp.count - before;
    uint32_t head = get_head_gstore(lob_addr_gsto(static_cast<uint64_t>(ctl.units[0])), nullptr);
    if (head == 0) head = lob_addr_gsto(static_cast<uint64_t>(ctl.units[0]));
    LobScratch<int64_t> fresh(static_cast<size_t>(need));
    int got = alloc_lob_blks(head, fresh.get(), static_cast<int>(need));
    if (got > 0) {
      reg_lob_poss(&ctl, head, fresh.get(), before, got);
      ctl.unit_num += got;
      lob_save_ctl(ctl, LOB_F_NO_UNDO);
    }
    if (got < need) zp_raise(ZP_ERROR, ERR_LOB_ALLOC);
  }
  LobScratch<int64_t> units(static_cast<size_t>(sp.count));
  get_lob_poss(&ctl, sp.first, units.get(), static_cast<int>(sp.count));
  units[0] |= sp.off;
  // Bytes that fall into the units the LOB had before this write.
  int64_t old_bytes = static_cast<int64_t>(d) * (before - sp.first) - sp.off;
  int old_units = static_cast<int>(before - sp.first);
  int done = 0;
  if (old_bytes >= len) {
    done = lob_write_data(units.get(), static_cast<int>(sp.count), data, len, flags);
  } else if (old_bytes > 0) {
    done = lob_write_data(units.get(), old_units, data, static_cast<int>(old_bytes), flags);
    if (done == old_bytes)
      done += lob_write_data(units.get() + old_units, static_cast<int>(sp.count) - old_units, data + done, len - done,
                             flags | LOB_F_NO_UNDO);
  } else {
    done = lob_write_data(units.get(), static_cast<int>(sp.count), data, len, flags | LOB_F_NO_UNDO);
  }
  if (done < len) zp_raise(ZP_ERROR, ERR_INVALID_LOB);
  if (static_cast<uint64_t>(off) + static_cast<uint64_t>(len) > ctl.len) ctl.len = off + static_cast<uint32_t>(len);
  return len;
}

// Contract: a length past what the allocated units hold raises 19 and
// changes nothing; otherwise the copy gets the length and is saved with the
// caller's flags. Units are not freed when a LOB gets shorter.
void trunc_lob(LobCtl &ctl, uint32_t len, int flags) {
  if (static_cast<int64_t>(len) > lobops_capacity(ctl)) zp_raise(ZP_ERROR, ERR_INVALID_LOB);
  uint32_t was = ctl.len;
  ctl.len = len;
  try {
    lob_save_ctl(ctl, flags);
  } catch (...) {
    ctl.len = was;
    throw;
  }
}

void trunc_lob(int64_t id, uint32_t len, int flags) {
  LobCtl ctl;
  open_lob(ctl, id, true);
  trunc_lob(ctl, len, flags);
}

// Contract: frees the units of positions 0 .. unit count - 1, then the
// index units of every level, so that every unit the LOB held returns to
// its store.
void delete_lob(LobCtl &ctl) {
  if (ctl.unit_num > 0) {
    LobScratch<int64_t> units(static_cast<size_t>(ctl.unit_num));
    get_lob_poss(&ctl, 0, units.get(), ctl.unit_num);
    release_lob_blks(units.get(), ctl.unit_num);
  }
  lob_free_index_units(ctl);
}

void delete_lob(int64_t id) {
  LobCtl ctl;
  open_lob(ctl, id, true);
  delete_lob(ctl);
}

// ---- whole values ------------------------------------------------------------------------

// Contract: a stored LOB is opened as a reader and read whole; in-line and
// in-memory descriptors are copied. Null for a descriptor of length 0, a
// stored LOB of length 0 or a null pointer (and for the client-held kind,
// whose bytes are not here).
char *load_lob_data(const Blob *b) {
  if (!b || b->len == 0) return nullptr;
  if (blob_kind(b) == LOB_STORED) {
    LobCtl ctl;
    open_lob(ctl, b->ref.lob_id, false);
    if (ctl.len == 0) return nullptr;
    auto *buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(ctl.len) + 1));
    int got;
    try {
      got = read_lob(ctl, 0, buf, static_cast<int>(ctl.len > INT_MAX ? INT_MAX : ctl.len));
    } catch (...) {
      mc_free(buf);
      throw;
    }
    buf[got] = 0;
    return buf;
  }
  const char *p = blob_bytes(b);
  if (!p) return nullptr;
  auto *buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(b->len) + 1));
  std::memcpy(buf, p, b->len);
  buf[b->len] = 0;
  return buf;
}

// Contract: in-line and in-memory descriptors answer their bytes. A stored
// LOB is read into a new buffer that the cell then owns through a new
// in-memory descriptor (length 16, flags 0x0B and 0x04); the descriptor's
// length is the reference's, cut to the bytes that could be read, so that
// it never claims more than the buffer holds. Null for an empty stored LOB
// and for any other kind.
char *LobDPtr(ZPVar *v) {
  Blob *b = var_blob(v);
  if (!b) return nullptr;
  switch (blob_kind(b)) {
    case LOB_INLINE:
      return b->ref.data;
    case LOB_BORROWED:
    case LOB_OWNED:
      return b->ref.ptr;
    case LOB_STORED:
      break;
    default:
      return nullptr;
  }
  LobCtl ctl;
  open_lob(ctl, b->ref.lob_id, false);
  if (ctl.len == 0) return nullptr;
  uint32_t want = b->len < ctl.len ? b->len : ctl.len;
  if (want > INT_MAX) want = INT_MAX;
  MemCtx *mem = curr_mem();
  auto *buf = static_cast<char *>(mc_alloc(mem, static_cast<size_t>(want) + 1));
  Blob *nb = nullptr;
  try {
    int got = read_lob(ctl, 0, buf, static_cast<int>(want));
    buf[got] = 0;
    nb = static_cast<Blob *>(mc_alloc0(mem, sizeof(Blob)));
    blob_set_kind(nb, LOB_OWNED);
    nb->cs_id = b->cs_id;
    nb->len = static_cast<uint32_t>(got);
    nb->ref.ptr = buf;
  } catch (...) {
    mc_free(buf);
    throw;
  }
  var_set_blob(v, nb);
  return buf;
}

// ---- start-up ---------------------------------------------------------------------------

void lob_store_install() {
  lob_store_calls.open = lobops_hook_open;
  lob_store_calls.read = lobops_hook_read;
  rpc_register_service(RPC_LOB_ALLOC, _rpc_loblet_alloc_blks);
  rpc_register_service(RPC_LOB_WRITE, loblet_write_data);
  rpc_register_service(RPC_LOB_READ, loblet_read_data);
}
