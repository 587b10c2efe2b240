// The rows of the tablespace, data-file, global-store and store views, the
// global-store services 5 to 7 and SHOW GSTORES; see store_views.h.
#include "storage/store_views.h"

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_sync.h"
#include "storage/rpc_pipe.h"
#include "storage/srow.h"
#include "storage/srow_cells.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "types/reply.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kSvSpaceCols = 8, kSvFileCols = 8, kSvGstoCols = 21, kSvStoCols = 25;
constexpr int64_t kSvMiB = 1048576;

// One row under construction, refilled per row and serialised into ctx; a
// cell not set for a row stays NULL.
template <int N>
struct SvRow : SRowCells<N> {
  MemCtx *ctx;
  explicit SvRow(MemCtx *c) : ctx(c) {}
  void emit(XVector<SRow *> &rows) {
    CurrMemScope in(ctx);
    SRowCells<N>::emit(rows);
  }
};
using SvGstoRow = SvRow<kSvGstoCols>;
using SvStoRow = SvRow<kSvStoCols>;

const char *sv_space_type(int kind) {
  switch (kind) {
    case SPACE_GSYS: return "GSYS_SPACE";
    case SPACE_LSYS: return "LSYS_SPACE";
    case SPACE_DATA: return "DATA_SPACE";
    case SPACE_UNDO: return "UNDO_SPACE";
    case SPACE_USYS: return "USYS_SPACE";
    default: return "TEMP_SPACE";
  }
}

// ---- global stores ----------------------------------------------------------------

int sv_group_count() { return master_grp_num > 0 ? master_grp_num : 1; }

// The 21 cells of a gstore record; rep: SYS_GSTORES shows 0 as the
// replication clock and flag, the views of the local cache NULL.
void sv_fill_gstore(SvGstoRow &r, const GStore &g, bool rep) {
  const bool head = g.is_head();
  r.i4(0, static_cast<int32_t>(g.gsto_no));
  r.i4(1, static_cast<int32_t>(head ? g.gsto_no : g.head_tail_no));
  r.i4(2, static_cast<int32_t>(head ? g.head_tail_no : 0));
  r.i4(3, static_cast<int32_t>(g.next_no));
  r.i4(4, g.split_num());
  r.i4(5, g.copies & 0x3F);
  r.i4(6, g.store_num());
  for (int k = 0; k < 3; k++) {
    r.i4(7 + k, g.node_id[k]);
    r.i4(10 + k, static_cast<int32_t>(g.store_no[k]));
  }
  r.i8(13, static_cast<int64_t>(g.lsn));
  r.i4(14, static_cast<int32_t>(g.obj_key >> 32));
  r.i4(15, static_cast<int32_t>(g.obj_key & 0xFFFFFFFFu));
  r.i4(16, g.encry_id);
  r.i4(17, g.zone_id & 0x7F);
  r.i4(18, my_node_id);
  if (rep) {
    r.i8(19, 0);
    r.b(20, false);
  } else {
    r.null(19);
    r.null(20);
  }
}

// Calls f with a copy of every cached record of group g whose number is not
// 0, in slot order, without the cache lock (each copy is read whole).
template <class F>
void sv_each_cached(int g, F &&f) {
  if (!gstore_tabs || g < 1 || g > sv_group_count() || !gstore_tabs[g - 1]) return;
  GStoreTab *t = gstore_tabs[g - 1];
  const int batches = t->batch_num.load();
  for (int b = 0; b < batches; b++) {
    const GStore *batch = t->batches[b].load();
    if (!batch) continue;
    for (int k = 0; k < GSTO_BATCH_RECS; k++) {
      GStore r;
      gstore_load(&batch[k], r);
      if (r.gsto_no != 0) f(r);
    }
  }
}

// Reads streamed records up to the zero record.
void sv_read_records(RpcPipe *p, void (*take)(const GStore &rec, void *arg), void *arg) {
  for (;;) {
    GStore r;
    rpc_read(p, &r, sizeof r);
    if (r.gsto_no == 0) return;
    take(r, arg);
  }
}

// ---- local stores -----------------------------------------------------------------

void sv_fill_store(SvStoRow &r, const Store &s) {
  r.i4(0, my_node_id);
  r.i4(1, static_cast<int32_t>(s.sto_no));
  r.i4(2, static_cast<int32_t>(s.prev_no));
  r.i4(3, static_cast<int32_t>(s.next_no));
  r.i4(4, static_cast<int32_t>(s.gsto_no));
  r.i4(5, static_cast<int32_t>(s.chunk_no));
  r.i4(6, g_blk_size);
  r.i4(7, blks_per_chunk());
  r.i4(8, s.space_id);
  r.i4(9, s.hot_blk);
  r.i4(10, s.root_blk);
  r.i4(11, s.flag1 & 7);
  r.i4(12, (s.flag1 >> 5) & 3);
  r.i4(13, s.flag2 & 0x0F);
  r.i4(14, s.mirror_nid[0]);
  r.i4(15, s.mirror_nid[1]);
  r.i4(16, static_cast<int32_t>(s.mirror_sto[0]));
  r.i4(17, static_cast<int32_t>(s.mirror_sto[1]));
  r.i4(18, s.row_num);
  r.i4(19, s.del_num);
  r.i8(20, static_cast<int64_t>(s.lsn));
  r.b(21, (s.flag1 & STO_F1_DELAY_DROP) != 0);
  r.b(22, (s.flag2 & STO_F2_MEDIA_ERR) != 0);
  r.i4(23, static_cast<int32_t>(s.ov_sto_no));
  r.i4(24, s.ov_blk_no);
}

// Copies the control record of store n from its block of the local system
// space (read shared); error 328 when the block cannot be read.
void sv_read_ctl_rec(uint32_t n, Store &out) {
  const auto per_blk = static_cast<uint32_t>(sto_recs_per_blk());
  const auto blk = static_cast<int32_t>(n / per_blk);
  Buffer *b = lock_space_buff(sys_space_id, blk, BUF_S, 0);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
  std::memcpy(&out, b->data + 12 + STO_REC_SIZE * (n % per_blk), STO_REC_SIZE);
  unlock_buff(b, 0, false);
}

// Contract: under the local system space's mutex, the anchor's next field
// from block 0, then each store of the chain from its control block, one
// block latch at a time, until the next field is 0. A chain longer than the
// space has slots is cut there (a damaged list must not hang the reader).
void sv_list_rows(MemCtx *ctx, XVector<SRow *> &rows, uint32_t anchor) {
  if (!sys_space) return;
  SvStoRow r(ctx);
  MutexGuard g(&sys_space->mutex);
  Store s;
  sv_read_ctl_rec(anchor, s);
  const int64_t slots = space_blk_count(sys_space_id) * sto_recs_per_blk();
  int64_t seen = 0;
  for (uint32_t n = s.next_no; n != 0 && seen < slots; n = s.next_no, seen++) {
    sv_read_ctl_rec(n, s);
    sv_fill_store(r, s);
    r.emit(rows);
  }
}

void sv_take_row(const GStore &rec, void *arg) {
  auto *w = static_cast<std::pair<SvGstoRow *, XVector<SRow *> *> *>(arg);
  sv_fill_gstore(*w->first, rec, true);
  w->first->emit(*w->second);
}

void sv_send_show_row(const GStore &g, void *arg) {
  auto *dbc = static_cast<SessionState *>(arg);
  reply_byte(dbc, 'R');
  const int32_t v[12] = {static_cast<int32_t>(g.gsto_no),
                         static_cast<int32_t>(g.head_tail_no),
                         static_cast<int32_t>(g.next_no),
                         g.split_num(),
                         g.copies & 0x3F,
                         g.store_num(),
                         g.node_id[0],
                         g.node_id[1],
                         g.node_id[2],
                         static_cast<int32_t>(g.store_no[0]),
                         static_cast<int32_t>(g.store_no[1]),
                         static_cast<int32_t>(g.store_no[2])};
  for (int32_t x : v) reply_i32_value(dbc, x);
}

struct SvRegistrar {
  SvRegistrar() {
    rpc_register_service(RPC_SYNC_GSTORES, serve_sync_gstores);
    rpc_register_service(RPC_GET_GSTORES, serve_get_gstores);
    rpc_register_service(RPC_LOAD_GSTORES, serve_load_gstores);
  }
} store_views_registrar;

}  // namespace

// ---- tablespaces and data files -------------------------------------------------

// Contract: under space_cata_lock (released on an error too), the open
// tablespaces in id order; the chunk counts are read without the space
// mutexes. Global system spaces are named "GSYS"; kinds without chunk
// bitmaps show 0 free chunks.
void sys_spaces_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvRow<kSvSpaceCols> r(ctx);
  MutexGuard g(&space_cata_lock);
  for (int id = 0; id < all_space_num; id++) {
    const Tablespace *sp = all_spaces[id];
    if (!sp) continue;
    r.i4(0, my_node_id);
    r.i4(1, sp->id);
    r.text(2, sp->kind == SPACE_GSYS ? "GSYS" : sp->name ? sp->name : "");
    r.i4(3, sp->file_num);
    r.text(4, sv_space_type(sp->kind));
    r.b(5, sp->media_err != 0);
    r.i8(6, sp->chunk_num);
    const bool bitmaps = sp->kind == SPACE_DATA || sp->kind == SPACE_TEMP;
    r.i8(7, bitmaps ? __atomic_load_n(&sp->free_chunk_num, __ATOMIC_RELAXED) : 0);
    r.emit(rows);
  }
}

// Contract: under space_cata_lock, the files of each open tablespace in id
// order and list order, numbered from 1. Sizes in MiB rounded toward zero;
// a maximum below 1 byte is shown as stored (-1 unlimited); RESERVED1 NULL.
void sys_dfile_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvRow<kSvFileCols> r(ctx);
  MutexGuard g(&space_cata_lock);
  for (int id = 0; id < all_space_num; id++) {
    const Tablespace *sp = all_spaces[id];
    if (!sp) continue;
    int no = 0;
    for (const DataFile *f = sp->files; f; f = f->next) {
      r.i4(0, my_node_id);
      r.i4(1, sp->id);
      r.text(2, f->path ? f->path : "");
      r.i4(3, ++no);
      r.i8(4, f->max_size < 1 ? f->max_size : f->max_size >> 20);
      r.i4(5, static_cast<int32_t>(f->step / kSvMiB));
      r.i8(6, f->size / kSvMiB);
      r.emit(rows);
    }
  }
}

// ---- global stores ----------------------------------------------------------------

int gstores_master_of_db(int32_t db_id) {
  const int g = db_id >= 1 ? (db_id - 1) % sv_group_count() : 0;
  return gsto_acting_master(g + 1);
}

void rpc_get_gstores(int node, void (*take)(const GStore &rec, void *arg), void *arg) {
  RpcPipe *p = rpc_begin(node, RPC_GET_GSTORES);
  try {
    rpc_flush(p);
    sv_read_records(p, take, arg);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  rpc_stop(p);
}

// Contract: a record with copy count 0 is not in use and not sent.
void serve_get_gstores(RpcPipe *p) {
  for (int g = 1; g <= sv_group_count(); g++) {
    if (!get_space(g)) continue;
    sv_each_cached(g, [&](const GStore &r) {
      if (r.store_num() != 0) rpc_send(p, &r, sizeof r);
    });
  }
  GStore zero{};
  rpc_send(p, &zero, sizeof zero);
  rpc_flush(p);
}

// Contract: the chain is followed through the next fields while the record
// is cached; a chain longer than a group can hold is cut there.
void serve_load_gstores(RpcPipe *p) {
  uint32_t n = 0;
  rpc_read(p, &n, sizeof n);
  int64_t left = static_cast<int64_t>(GSTO_BATCH_RECS) * GSTO_MAX_BATCHES;
  GStore r;
  while (n != 0 && left-- > 0 && lock_cache_get_gstore(n, r)) {
    rpc_send(p, &r, sizeof r);
    n = r.next_no;
  }
  GStore zero{};
  rpc_send(p, &zero, sizeof zero);
  rpc_flush(p);
}

void pipe_load_gstores(int node, uint32_t head, void (*take)(GStore &rec)) {
  RpcPipe *p = rpc_begin(node, RPC_LOAD_GSTORES);
  try {
    rpc_send(p, &head, sizeof head);
    rpc_flush(p);
    for (;;) {
      GStore r;
      rpc_read(p, &r, sizeof r);
      if (r.gsto_no == 0) break;
      take(r);
    }
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  rpc_stop(p);
}

void sys_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvGstoRow r(ctx);
  std::pair<SvGstoRow *, XVector<SRow *> *> w{&r, &rows};
  rpc_get_gstores(gstores_master_of_db(curr_thd()->db_id), sv_take_row, &w);
}

// Contract: every master group, every batch, without the cache lock;
// records with a number and copies.
void sys_lgstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvGstoRow r(ctx);
  for (int g = 1; g <= sv_group_count(); g++) {
    sv_each_cached(g, [&](const GStore &rec) {
      if (rec.store_num() == 0) return;
      sv_fill_gstore(r, rec, false);
      r.emit(rows);
    });
  }
}

// Contract: for each group whose global system space is open here, under
// that space's mutex, record 0 (the anchor) and then the free chain through
// the next fields. A number of the chain that is not cached ends the group's
// walk there (the rest of the chain cannot be reached without it), and so
// does a chain longer than the group can hold.
void sys_free_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvGstoRow r(ctx);
  for (int g = 1; g <= sv_group_count(); g++) {
    Tablespace *sp = get_space(g);
    if (!sp || !gstore_tabs) continue;
    MutexGuard sg(&sp->mutex);
    const GStore *anchor = cache_get_gstore(g, 0);
    if (!anchor) continue;
    GStore rec;
    gstore_load(anchor, rec);
    int64_t left = static_cast<int64_t>(GSTO_BATCH_RECS) * GSTO_MAX_BATCHES;
    for (;;) {
      sv_fill_gstore(r, rec, false);
      r.emit(rows);
      if (rec.next_no == 0 || left-- <= 0) break;
      const GStore *next = cache_get_gstore(rec.next_no);
      if (!next) break;
      gstore_load(next, rec);
    }
  }
}

void send_gstores_info(SessionState *dbc) {
  static const char *const kNames[12] = {"GSTO_NO",  "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                                         "NODE_ID1", "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};
  ReplyCol cols[12];
  for (int i = 0; i < 12; i++) cols[i] = ReplyCol{kNames[i], TID_I4, -1, 0};
  reply_header(dbc, cols, 12);
  rpc_get_gstores(gstores_master_of_db(dbc->db_id), sv_send_show_row, dbc);
}

// ---- local stores -----------------------------------------------------------------

// Contract: every batch of the in-memory table, without a lock; records
// whose global store number is not 0.
void sys_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  SvStoRow r(ctx);
  const int batches = __atomic_load_n(&store_batch_num, __ATOMIC_ACQUIRE);
  for (int b = 0; b < batches; b++) {
    const Store *batch = store_batch_tab ? __atomic_load_n(&store_batch_tab[b], __ATOMIC_ACQUIRE) : nullptr;
    if (!batch) continue;
    for (int k = 0; k < STO_BATCH_SIZE; k++) {
      Store s;
      std::memcpy(&s, &batch[k], sizeof s);
      if (s.gsto_no == 0) continue;
      sv_fill_store(r, s);
      r.emit(rows);
    }
  }
}

void sys_delay_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) { sv_list_rows(ctx, rows, STO_ANCHOR_DELAY); }
void sys_dropped_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) { sv_list_rows(ctx, rows, STO_ANCHOR_DROPPED); }
void sys_free_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) { sv_list_rows(ctx, rows, STO_ANCHOR_FREE); }
