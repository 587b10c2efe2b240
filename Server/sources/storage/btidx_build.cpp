// Bulk builds of B-tree lets from a stream of index rows in key order
// (service 26), and the split of a full let into two global stores over
// that service.
#include <cstdint>
#include <cstring>
#include <new>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/buffer.h"
#include "storage/ftidx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/iotlet_split.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"

namespace {

// Upper-level estimate of one closed leaf from its first row.
int leaf_estimate(const char *leaf, int k) {
  if (blk_tup_num(leaf) == 0) return 0;
  const char *r = blk_tup(leaf, 0);
  int l = rd16(r, 8), o = rd16(r, BT_LHDR);
  return o == 0 ? 10 : abs16(l) - abs16(o) + 2 * k + 8;
}

Buffer *new_leaf(Store *s, int b, int kind) {
  heap_redo_barrier();
  Buffer *buf = bt_lock(s, b, BUF_X, BUF_NEW_BLK);
  char *d = buf->data;
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_kind(d, kind);
  blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE));
  wr16(d, BLK_OFF_NEXT_BLK, -1);
  return buf;
}

void ship_leaf(Store *s, int b, Buffer *buf, bool log) {
  if (!sto_logged(s)) return;
  sync_block_data(s, b, buf->data, false);
  if (log) buf->redo_pos = xlog_reg_copy_blk(s, b, buf->data);
}

// Services 26 and 29 (contract): head u32 local store, u8 key columns k, u8
// log flag (service 28 reads its own head and comes in below, with k 0 and
// a fill limit of a quarter block); then rows as i16 length + bytes, ended
// by length 0. Leaves are packed from block 1: a new leaf starts before a
// row when the current one has less than block size / fill_div free (a
// fifth for 26 and 29) or fewer bytes than the row and its slot take. Each
// closed leaf is shipped to the replicas as a block image (and logged when
// asked), then the upper levels are built over the chain by rebuild (est:
// the separators of the closed leaves by sep_len). A stream that needs more
// blocks than the store's chunk raises 47; a row that does not fit an empty
// leaf raises the block's error. Reply u16 0.
}  // namespace

void serve_build_leaves(RpcPipe *p, int leaf_kind, int (*sep_len)(const char *leaf, int k),
                        void (*rebuild)(Store *s, int k, int sep_total, bool log)) {
  uint32_t sto = rpc_get<uint32_t>(p);
  int k = rpc_get<uint8_t>(p);
  bool log = rpc_get<uint8_t>(p) != 0;
  serve_build_leaves_of(p, sto, k, log, leaf_kind, 5, sep_len, rebuild);
}

void serve_build_leaves_of(RpcPipe *p, uint32_t sto, int k, bool log, int leaf_kind, int fill_div,
                           int (*sep_len)(const char *leaf, int k),
                           void (*rebuild)(Store *s, int k, int sep_total, bool log)) {
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  s->hot_blk = 1;
  s->root_blk = -1;
  s->lsn = 1;
  sto_mark_dirty(s);
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
  int threshold = g_blk_size / fill_div;
  int b = 1, est = 0;
  Buffer *leaf = new_leaf(s, b, leaf_kind);
  char *row = static_cast<char *>(mc_alloc(curr_mem(), 32768));
  try {
    for (;;) {
      int16_t len = rpc_get<int16_t>(p);
      if (len <= 0) break;
      rpc_read(p, row, static_cast<size_t>(len));
      // A row longer than a fifth of the block may not fit a leaf that
      // still has that much free.
      if (blk_free_size(leaf->data) < threshold || blk_free_size(leaf->data) < len + 4) {
        if (s->hot_blk >= blks_per_chunk() - 1) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
        s->hot_blk = static_cast<int16_t>(s->hot_blk + 1);
        sto_mark_dirty(s);
        save_store_ctl(s, true, false);
        int next = s->hot_blk;
        est += sep_len(leaf->data, k);
        wr16(leaf->data, BLK_OFF_NEXT_BLK, next);
        ship_leaf(s, b, leaf, log);
        unlock_buff(leaf, 1, true);
        leaf = nullptr;
        b = next;
        leaf = new_leaf(s, b, leaf_kind);
      }
      blk_insert_tup(leaf->data, row, len);
    }
    est += sep_len(leaf->data, k);
    ship_leaf(s, b, leaf, log);
    unlock_buff(leaf, 1, true);
    leaf = nullptr;
    mc_free(row);
    row = nullptr;
  } catch (...) {
    if (leaf) unlock_buff(leaf, 1, true);
    if (row) mc_free(row);
    throw;
  }
  rebuild(s, k, est, log);
  uint16_t ok = 0;
  rpc_send(p, &ok, sizeof ok);
}

namespace {

void serve_build_bt(RpcPipe *p) {
  serve_build_leaves(p, BT_LEAF, leaf_estimate, btlet_rebuild_nlblks);
}

void serve_unsupported(RpcPipe *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

struct Registrar {
  Registrar() {
    rpc_register_service(RPC_BUILD_BT, serve_build_bt);
    // R-tree lets do not exist yet.
    rpc_register_service(RPC_BUILD_RT, serve_unsupported);
    rpc_register_service(RPC_BUILD_FT, serve_build_ft);
    rpc_register_service(RPC_BUILD_BMP, serve_build_bmp);
    iotlet_register_services();  // service 30 builds iotlet copies
  }
};
Registrar registrar;

void send_leaf(RpcPipe *p, const char *b) {
  for (int i = 0; i < blk_tup_num(b); i++) {
    uint32_t e = blk_slot(b, i);
    uint16_t len = static_cast<uint16_t>(slot_length(e));
    rpc_send(p, &len, 2);
    rpc_send(p, b + slot_offset(e), len);
  }
}

void end_stream(RpcPipe *&p) { idx_end_build(p); }

// The row bytes (slot entries included) of the leaves along the chain from
// block 1.
int64_t let_leaf_bytes(Store *s) {
  int64_t n = 0;
  for (int i = 0, D = 1; i < blks_per_chunk() && D > 0; i++) {
    Buffer *b = bt_lock(s, D, BUF_S);
    n += bt_leaf_row_bytes(b->data);
    D = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
  }
  return n;
}

}  // namespace

// Contract: see btidx_int.h.
void idx_end_build(RpcPipe *&p) {
  uint16_t zero = 0, reply = 1;
  rpc_send(p, &zero, 2);
  rpc_flush(p);
  rpc_read(p, &reply, 2);
  RpcPipe *q = p;
  p = nullptr;
  rpc_stop(q);
}

void btidx_register_services() { (void)registrar; }

// Contract: see btidx_int.h.
void idx_major_copy(const GStore &g, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3; i++) {
    if (g.store_sta(i) == 1 && g.node_id[i]) {
      node = g.node_id[i];
      sto = g.store_no[i];
      return;
    }
  }
  zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
}

void idx_build_let_gstore(uint32_t head, bool first, GStore &rec) {
  if (first) {
    if (!get_gstore(head, rec)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    return;
  }
  uint32_t tail = get_tail_gstore(head, nullptr);
  append_gstore(head, tail, &rec);
}

RpcPipe *rpc_build_bt(uint16_t node, uint32_t sto, int k, bool log) {
  return idx_begin_build(node, RPC_BUILD_BT, sto, k, log);
}

// The let a bulk build writes at the moment: its global store, the open
// build call and the descriptor it will be listed under. Whatever is open
// goes when the build fails.
struct BtBulkLet {
  GStore rec{};
  RpcPipe *pipe = nullptr;
  Btlet *desc = nullptr;
  bool first = false;
  ~BtBulkLet() {
    if (pipe != nullptr) rpc_abort(pipe);
    if (desc != nullptr) mc_free(desc);
  }
};

// Contract: see btidx.h. The store is taken (the head, or a new one at the
// chain's tail) before the pipe opens; a failure after that frees the let.
BtBulkLet *btidx_let_open(Index *x, int part, const char *row, bool first, bool log) {
  auto *l = new (mc_alloc0(curr_mem(), sizeof(BtBulkLet))) BtBulkLet();
  try {
    l->first = first;
    idx_build_let_gstore(x->partis[part].head_gsto, first, l->rec);
    uint16_t node = 0;
    uint32_t sto = 0;
    idx_major_copy(l->rec, node, sto);
    l->pipe = rpc_build_bt(node, sto, x->key_num, log);
    if (first) {
      char s[BT_LEAF_SENTINEL_LEN] = {};
      irow_set_pos(s, BT_POS_NONE);
      wr16(s, 8, BT_LEAF_SENTINEL_LEN);
      l->desc = make_btlet(s, l->rec.gsto_no, x->key_num);
      btidx_let_send(l, s, BT_LEAF_SENTINEL_LEN);
    } else {
      l->desc = make_btlet(row, l->rec.gsto_no, x->key_num);
    }
  } catch (...) {
    btidx_let_drop(l);
    throw;
  }
  return l;
}

void btidx_let_send(BtBulkLet *l, const char *row, int len) {
  auto l16 = static_cast<int16_t>(len);
  rpc_send(l->pipe, &l16, 2);
  rpc_send(l->pipe, row, static_cast<size_t>(len));
}

void btidx_let_close(Index *x, int part, BtBulkLet *l) {
  try {
    idx_end_build(l->pipe);
    if (!l->first) append_new_btlet(x, part, l->desc);
  } catch (...) {
    btidx_let_drop(l);
    throw;
  }
  btidx_let_drop(l);
}

void btidx_let_drop(BtBulkLet *l) {
  if (l == nullptr) return;
  l->~BtBulkLet();
  mc_free(l);
}

// Contract: the rows go to the lets in the order given. The first let is
// the partition's head store and begins with the 12-byte leaf sentinel (its
// descriptor is the partition's lowest); before each row, a let that holds
// 3/5 of a chunk or more is closed and the row opens a new store appended
// at the chain's tail, described by that row's key. A closed let other than
// the head joins the index's let list on this node. Each let is written by
// the build service on its store's major copy (847 when none) with the log
// flag given. A row longer than btlet_max_row_len raises 15 with that
// limit. No rows: nothing is written.
void btidx_bulk_load(Index *x, int part, BtLRow *const *rows, size_t n, bool log) {
  if (n == 0) return;
  RpcReqReuse reuse;  // the lets' streams share one buffer
  const int max = btlet_max_row_len();
  const int64_t full = static_cast<int64_t>(blks_per_chunk()) * g_blk_size * 3 / 5;
  BtBulkLet *l = nullptr;
  int64_t bytes = 0;  // row length + 4 of every row sent, 16 for the sentinel
  bool first = true;
  try {
    for (size_t i = 0; i < n; i++) {
      const char *row = reinterpret_cast<const char *>(rows[i]);
      const int len = irow_len(row, BT_LHDR);
      if (len > max) zp_raise(ZP_ERROR, ERR_IDX_DATA, max);
      if (l != nullptr && bytes >= full) {
        BtBulkLet *done = l;
        l = nullptr;
        btidx_let_close(x, part, done);
      }
      if (l == nullptr) {
        l = btidx_let_open(x, part, row, first, log);
        bytes = first ? BT_LEAF_SENTINEL_LEN + 4 : 0;
        first = false;
      }
      btidx_let_send(l, row, len);
      bytes += len + 4;
    }
    BtBulkLet *done = l;
    l = nullptr;
    btidx_let_close(x, part, done);
  } catch (...) {
    btidx_let_drop(l);
    throw;
  }
}

// Contract: see btidx_int.h.
RpcPipe *idx_begin_build(uint16_t node, int service, uint32_t sto, int k, bool log) {
  RpcPipe *p = rpc_begin(node, service);
  uint8_t kb = static_cast<uint8_t>(k), lb = log ? 1 : 0;
  try {
    rpc_send(p, &sto, 4);
    rpc_send(p, &kb, 1);
    rpc_send(p, &lb, 1);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  return p;
}

// Contract: under the exclusive store lock of the full let, whole leaves
// from the start of its chain go to the first global store's major copy
// until at least half of the bytes the let's rows take (slot entries
// included) are sent, the other leaves to the second's. The halves go by
// bytes, not by rows: the build fills its leaves only to four fifths, so
// half the rows of a let whose low keys are long and high keys short (or
// the reverse) could need more blocks than a chunk has, while half the
// bytes, rebuilt, stay well inside one. The result is the descriptor of the
// second part's first row under the second global store's number (current
// memory context). The last leaf always goes to the second part, so both
// parts get rows; a let of a single leaf cannot be split at a leaf boundary
// and raises 47. Any error breaks off the open build and passes on.
Btlet *split_let_leaves(uint32_t sto, GStore &first, GStore &second, int k,
                        RpcPipe *(*begin)(uint16_t node, uint32_t sto, int k, bool log),
                        Btlet *(*make)(const char *row, uint32_t gsto_no, int k)) {
  sto_lock(STORE_LOCK_ID | sto, LOCK_X, -1);
  RpcPipe *p = nullptr;
  Buffer *b = nullptr;
  Btlet *d = nullptr;
  try {
    Store *s = get_store(sto);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    const int64_t half = let_leaf_bytes(s) / 2;
    uint16_t node;
    uint32_t lsto;
    idx_major_copy(second, node, lsto);  // both targets are checked before a row is sent
    idx_major_copy(first, node, lsto);
    int64_t sent = 0;
    int D = 1;
    while (sent < half && D > 0) {
      b = bt_lock(s, D, BUF_S);
      int next = blk_next_blk(b->data);
      if (next <= 0) {  // keep the last leaf for the second part
        unlock_buff(b, 1, false);
        b = nullptr;
        if (sent == 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
        break;
      }
      if (!p) p = begin(node, lsto, k, true);
      send_leaf(p, b->data);
      sent += bt_leaf_row_bytes(b->data);
      unlock_buff(b, 1, false);
      b = nullptr;
      D = next;
    }
    if (!p) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    end_stream(p);
    b = bt_lock(s, D, BUF_S);
    if (blk_tup_num(b->data) == 0) bt_blk_error(s, D);
    d = make(blk_tup(b->data, 0), second.gsto_no, k);
    unlock_buff(b, 1, false);
    b = nullptr;
    idx_major_copy(second, node, lsto);
    p = begin(node, lsto, k, true);
    while (D > 0) {
      b = bt_lock(s, D, BUF_S);
      send_leaf(p, b->data);
      D = blk_next_blk(b->data);
      unlock_buff(b, 1, false);
      b = nullptr;
    }
    end_stream(p);
  } catch (...) {
    if (b) unlock_buff(b, 1, false);
    rpc_abort(p);
    if (d) mc_free(d);
    sto_unlock(STORE_LOCK_ID | sto, LOCK_X);
    throw;
  }
  sto_unlock(STORE_LOCK_ID | sto, LOCK_X);
  return d;
}

Btlet *split_btlet(uint16_t, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *) {
  return split_let_leaves(sto, first, second, k, rpc_build_bt, make_btlet);
}
