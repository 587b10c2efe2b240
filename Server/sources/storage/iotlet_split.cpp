// Splits of full iotlets and the build of a new iotlet copy from a row
// stream (service 30).
#include "storage/iotlet_split.h"

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "storage/buffer.h"
#include "storage/gstore.h"
#include "storage/heap_change.h"
#include "storage/heap_txn_calls.h"
#include "storage/iotlet.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"

namespace {

constexpr int16_t TAG_END = 0;
constexpr int16_t TAG_IDLE_WRITER = -1;
constexpr int16_t TAG_ROW_AS_IS = -2;
constexpr int WRITER_OFF = 14;

uint64_t writer_of(const char *row) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | static_cast<uint8_t>(row[WRITER_OFF + i]);
  return v;
}

Buffer *new_iot_leaf(Store *s, int b) {
  heap_redo_barrier();
  Buffer *buf = bt_lock(s, b, BUF_X, BUF_NEW_BLK);
  char *d = buf->data;
  std::memset(d, 0, static_cast<size_t>(g_blk_size));
  d[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_kind(d, IOT_LEAF);
  blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(bt_usable()));
  wr16(d, BLK_OFF_NEXT_BLK, -1);
  return buf;
}

void close_iot_leaf(Store *s, int b, Buffer *buf) {
  if (sto_logged(s)) buf->redo_pos = xlog_reg_copy_blk(s, b, buf->data);
  unlock_buff(buf, 1, true);
}

// Service 30 (contract): head u32 local store, u8 key columns k, k bytes of
// the table's key column list (read, not used by the build); then rows, each
// after an i16 tag: -1 a row whose writer is not active (i16 length +
// bytes; it arrives with writer transaction id 1), -2 a row of an active
// transaction of this node sent to a copy on this node (i16 length + bytes,
// kept as they stand: writer, undo position, lock id and deleted flag), 0
// the end. Any other tag (the root node of an active writer elsewhere)
// raises 245: adopting the row needs a proxy of that transaction. The
// store's row count becomes the rows received that are not marked deleted
// (those of an active transaction as they stand: its rollback counts them
// again), its deleted count the others. Leaves are packed from block 0, a new one
// started when less than a third of the current one is free; each closed
// leaf is logged as a block image unless the store is unlogged (every copy
// builds itself, so nothing is shipped). A stream that needs more blocks
// than the store's chunk raises 47. Reply u16 0.
void serve_build_iot(RpcPipe *p) {
  uint32_t sto = rpc_get<uint32_t>(p);
  int k = rpc_get<uint8_t>(p);
  char keys[256];
  if (k) rpc_read(p, keys, static_cast<size_t>(k));
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  s->hot_blk = -1;
  s->root_blk = -1;
  s->lsn = 1;
  sto_mark_dirty(s);
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
  s->hot_blk = 0;
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
  int threshold = g_blk_size / 3;
  int b = 0;
  Buffer *leaf = new_iot_leaf(s, b);
  char *row = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
  int32_t live = 0, dead = 0;
  try {
    for (;;) {
      int16_t tag = rpc_get<int16_t>(p);
      if (tag == TAG_END) break;
      if (tag != TAG_IDLE_WRITER && tag != TAG_ROW_AS_IS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      int16_t len = rpc_get<int16_t>(p);
      if (len < BROW_HDR || len > bt_usable()) zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(sto), b);
      rpc_read(p, row, static_cast<size_t>(len));
      if (tag == TAG_IDLE_WRITER) {
        static const char kWriterOne[6] = {0, 0, 0, 0, 0, 1};
        std::memcpy(row + WRITER_OFF, kWriterOne, 6);
      }
      if (!brow_sentinel(row)) (brow_deleted(row) ? dead : live)++;
      if (blk_free_size(leaf->data) < threshold) {
        if (s->hot_blk >= blks_per_chunk() - 1) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
        s->hot_blk = static_cast<int16_t>(s->hot_blk + 1);
        sto_mark_dirty(s);
        save_store_ctl(s, true, false);
        int next = s->hot_blk;
        wr16(leaf->data, BLK_OFF_NEXT_BLK, next);
        Buffer *done = leaf;
        leaf = nullptr;
        close_iot_leaf(s, b, done);
        b = next;
        leaf = new_iot_leaf(s, b);
      }
      blk_insert_tup(leaf->data, row, len);
    }
    Buffer *done = leaf;
    leaf = nullptr;
    close_iot_leaf(s, b, done);
    mc_free(row);
    row = nullptr;
    {
      MutexGuard g(store_chg_mutex(s));
      s->row_num = live;
      s->del_num = dead;
      sto_mark_dirty(s);
    }
    save_store_ctl(s, true, false);
  } catch (...) {
    if (leaf) unlock_buff(leaf, 1, true);
    if (row) mc_free(row);
    throw;
  }
  iotlet_rebuild_nlblks(s, nullptr, k);
  uint16_t ok = 0;
  rpc_send(p, &ok, sizeof ok);
}

// The open streams to the live copies of one target global store.
struct CopyPipes {
  RpcPipe *p[3] = {};
  bool here[3] = {};  // the copy is on this node
  int n = 0;

  // Opens a stream to every copy whose node is set and alive; a target
  // without one raises 847 (the store is switching copies).
  void open(const GStore &g, int k, const uint16_t *keys) {
    for (int i = 0; i < g.store_num() && i < 3; i++) {
      if (g.node_id[i] == 0 || !clu_node_alive(g.node_id[i])) continue;
      RpcPipe *q = rpc_begin(g.node_id[i], RPC_BUILD_IOT);
      here[n] = g.node_id[i] == my_node_id;
      p[n++] = q;
      uint32_t sto = g.store_no[i];
      uint8_t kb = static_cast<uint8_t>(k);
      rpc_send(q, &sto, 4);
      rpc_send(q, &kb, 1);
      for (int j = 0; j < k; j++) {  // the first k bytes of the key column list
        char c = reinterpret_cast<const char *>(keys)[j];
        rpc_send(q, &c, 1);
      }
    }
    if (n == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  }
  void send(const char *block) {
    for (int i = 0; i < n; i++) rpc_send_iot_blk(p[i], block, here[i]);
  }
  void end() {
    while (n > 0) {
      RpcPipe *q = p[n - 1];
      uint16_t zero = 0, reply = 1;
      rpc_send(q, &zero, 2);
      rpc_flush(q);
      rpc_read(q, &reply, 2);
      p[--n] = nullptr;
      rpc_stop(q);
    }
  }
  void abort() {
    while (n > 0) {
      rpc_abort(p[n - 1]);
      p[--n] = nullptr;
    }
  }
};

// The row bytes of the leaves along the chain from block 0.
int64_t let_row_bytes(Store *s) {
  if (s->hot_blk < 0) return 0;
  int64_t n = 0;
  for (int i = 0, blk = 0; i < blks_per_chunk() && blk >= 0; i++) {
    Buffer *b = bt_lock(s, blk, BUF_S);
    n += bt_leaf_row_bytes(b->data);
    const int next = blk_next_blk(b->data);
    unlock_buff(b, 1, false);
    blk = next <= 0 ? -1 : next;
  }
  return n;
}

bool any_live_copy(const GStore &g) {
  for (int i = 0; i < g.store_num() && i < 3; i++)
    if (g.node_id[i] != 0 && clu_node_alive(g.node_id[i])) return true;
  return false;
}

struct Registrar {
  Registrar() { rpc_register_service(RPC_BUILD_IOT, serve_build_iot); }
};
Registrar registrar;

}  // namespace

void iotlet_register_services() { (void)registrar; }

// Contract: the writer's activity is asked of this node's transaction
// table, which holds every transaction whose rows this node stores (and
// whose undo log is here); an active writer's row travels as it stands only
// to a copy on this node, else 245.
void rpc_send_iot_blk(RpcPipe *p, const char *block, bool copy_here) {
  for (int i = 0; i < blk_tup_num(block); i++) {
    uint32_t e = blk_slot(block, i);
    const char *row = block + slot_offset(e);
    int16_t len = static_cast<int16_t>(slot_length(e));
    int16_t tag = TAG_IDLE_WRITER;
    if (!brow_sentinel(row) && heap_txn_calls.is_active_g(writer_of(row))) {
      if (!copy_here) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      tag = TAG_ROW_AS_IS;
    }
    rpc_send(p, &tag, 2);
    rpc_send(p, &len, 2);
    rpc_send(p, row, static_cast<size_t>(len));
  }
}

// Contract: under the exclusive store space lock of the full let, whole
// leaves from block 0 along the chain go to every live copy of first until
// at least half of the bytes the let's rows take (slot entries included)
// are sent, the other leaves to every live copy of second. The halves go by
// bytes, not by rows: a build fills its leaves only to two thirds, so half
// the rows of a let whose low keys hold long rows and high keys short ones
// (or the reverse) could need more blocks than a chunk has, while half the
// bytes, rebuilt, take about three quarters of the full let's blocks. The
// result is the descriptor of the second part's first row under second's
// number (current memory context), and the full let's store leaves the
// major state. The last leaf always goes to the second part, so a let of
// one leaf raises 47. A target without a live copy raises 847 before any
// row is sent. Any error breaks off the open streams, leaves the full let
// as it was and passes on.
Btlet *split_iotlet(uint16_t, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *keys) {
  sto_lock(STORE_ALLOC_LOCK_ID | sto, LOCK_X, -1);
  CopyPipes pipes;
  Buffer *b = nullptr;
  Btlet *d = nullptr;
  try {
    Store *s = get_store(sto);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    if (!any_live_copy(first) || !any_live_copy(second)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    const int64_t half = let_row_bytes(s) / 2;
    int64_t sent = 0;
    int B = 0;
    while (sent < half && B >= 0) {
      b = bt_lock(s, B, BUF_S);
      int next = blk_next_blk(b->data);
      if (next <= 0) {  // keep the last leaf for the second part
        unlock_buff(b, 1, false);
        b = nullptr;
        if (sent == 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
        break;
      }
      if (pipes.n == 0) pipes.open(first, k, keys);
      pipes.send(b->data);
      sent += bt_leaf_row_bytes(b->data);
      unlock_buff(b, 1, false);
      b = nullptr;
      B = next;
    }
    if (pipes.n == 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    pipes.end();
    b = bt_lock(s, B, BUF_S);
    if (blk_tup_num(b->data) == 0) bt_blk_error(s, B);
    d = make_iotlet(blk_tup(b->data, 0), second.gsto_no, k);
    unlock_buff(b, 1, false);
    b = nullptr;
    pipes.open(second, k, keys);
    while (B >= 0) {
      b = bt_lock(s, B, BUF_S);
      pipes.send(b->data);
      int next = blk_next_blk(b->data);
      unlock_buff(b, 1, false);
      b = nullptr;
      B = next <= 0 ? -1 : next;
    }
    pipes.end();
    set_store_state(sto, 2);
  } catch (...) {
    if (b) unlock_buff(b, 1, false);
    pipes.abort();
    if (d) mc_free(d);
    sto_unlock(STORE_ALLOC_LOCK_ID | sto, LOCK_X);
    throw;
  }
  sto_unlock(STORE_ALLOC_LOCK_ID | sto, LOCK_X);
  return d;
}
