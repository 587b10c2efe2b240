// Bitmap index entry maintenance: the choice of the let that takes a row,
// inserts with let splits and retries, deferred and immediate deletions.
#include <cstdio>
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/txn_calls.h"

namespace {

uint32_t bmpm_gsto(const Bmplet *l) {
  uint32_t g;
  std::memcpy(&g, l, 4);
  return g;
}

int bmpm_let_insert(Index *x, uint64_t loc, const BmpLRow *row) {
  uint16_t node = static_cast<uint16_t>(loc & 0xFFFF);
  uint32_t sto = static_cast<uint32_t>(loc >> 32);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return bmplet_insert(s, row, x->key_types, static_cast<uint8_t>(x->key_num));
}

// Has the full let split: on this node for a temporary table, else by the
// master of its store group.
void bmpm_split_full(Index *x, int part, unsigned g, unsigned split) {
  if (idx_is_tmp(x)) {
    split_tmp_bmplet(x, part, g);
    return;
  }
  int master = gsto_acting_master(gsto_group(g));
  if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote split: no transport yet
  sys_split_bmplet(x->db_id, x->table_id, static_cast<int>(x->index_id), part, x->partis[part].head_gsto, g, split,
                   x->copy_num, x->key_num, x->key_types);
}

// Contract: the built row goes into the chosen let; a full let (47) is split
// and the let chosen again, at most 100 splits for one row (the 101st full
// answer raises 47); a copy that is no longer the major one (1132) makes the
// choice again with the store record read afresh (at most major_retry_num
// times, then 847, so that a lost major copy cannot hold the statement);
// any other code is printed as "ERR_NO=%d" and raised. The row is not
// changed by the let, so the same row serves every retry.
void bmpm_put_irow(Index *x, int part, const BmpLRow *row) {
  idx_put_with_retries(
      [&](bool refresh, unsigned &g, unsigned &split) { return get_ins_bmplet(x, part, row, g, split, refresh); },
      [&](uint64_t loc) { return bmpm_let_insert(x, loc, row); },
      [&](unsigned g, unsigned split) { bmpm_split_full(x, part, g, split); }, "ERR_NO=%d\r\n");
}

// A deferred deletion: the index, its row (null: the table row has no
// entry), the flat partition (0 when computed at commit) and the partition
// key values of an automatically partitioned table's local index.
struct BmpDelItem {
  Index *x;
  BmpLRow *row;
  int part;
  Key *pkey;
};

// Frees a row however the caller leaves.
class BmpRowHold {
 public:
  explicit BmpRowHold(BmpLRow *r) : r_(r) {}
  ~BmpRowHold() {
    if (r_) mc_free(r_);
  }
  BmpRowHold(const BmpRowHold &) = delete;
  BmpRowHold &operator=(const BmpRowHold &) = delete;
  BmpLRow *get() const { return r_; }

 private:
  BmpLRow *r_;
};

}  // namespace

// Contract: under the list's shared lock: with fewer than two lets let 0,
// else the last let whose lowest key is strictly below the row's key (let 0
// when none); its store record is read again from the master when refresh
// is set, and the major copy is looked up before the lock goes (a split
// changes the list and the record under the exclusive lock, so choice and
// copy belong to the same side of it). An empty list (not loaded) is 847.
uint64_t get_ins_bmplet(Index *x, int part, const BmpLRow *row, unsigned &gsto, unsigned &split, bool refresh) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  if (p.let_num == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  Bmplet **lets = bmp_lets(x, part);
  int at = bmp_last_let(lets, p.let_num, [&](const Bmplet *l) { return bmplet_cmp_row(x, row, l) > 0; });
  gsto = bmpm_gsto(lets[at]);
  return idx_major_loc(gsto, split, refresh);
}

namespace {

// The lowest let of the partition, for a key that has no entry.
uint64_t bmpm_first_let(Index *x, int part, unsigned &gsto, unsigned &split, bool refresh) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  if (p.let_num == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  gsto = bmpm_gsto(bmp_lets(x, part)[0]);
  return idx_major_loc(gsto, split, refresh);
}

}  // namespace

uint64_t get_ins_bmplet(Index *x, int part, Record *r, unsigned &gsto, unsigned &split, bool refresh) {
  BmpRowHold row(make_bmp_irow(x, r, 0, curr_mem()));
  if (!row.get()) return bmpm_first_let(x, part, gsto, split, refresh);
  return get_ins_bmplet(x, part, row.get(), gsto, split, refresh);
}

uint64_t get_ins_bmplet(Index *x, int part, Row *r, unsigned &gsto, unsigned &split, bool refresh) {
  BmpRowHold row(make_bmp_irow(x, r, 0, curr_mem()));
  if (!row.get()) return bmpm_first_let(x, part, gsto, split, refresh);
  return get_ins_bmplet(x, part, row.get(), gsto, split, refresh);
}

// Contract: the lets from the last one whose lowest key is strictly below
// the row's key to the last one whose lowest key is at or below it, with
// their major copies (looked up under the list's shared lock), in the
// current memory context; count 0 and null for none.
LetPair *get_del_bmplets(Index *x, int part, BmpLRow *row, int &count, bool refresh) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  Bmplet **lets = bmp_lets(x, part);
  count = 0;
  if (p.let_num == 0) return nullptr;
  int start = bmp_last_let(lets, p.let_num, [&](const Bmplet *b) { return bmplet_cmp_row(x, row, b) > 0; });
  int end = bmp_last_let(lets, p.let_num, [&](const Bmplet *b) { return bmplet_cmp_row(x, row, b) >= 0; });
  if (end < start) return nullptr;
  count = end - start + 1;
  return idx_let_pairs(p, start, count, refresh);
}

void insert_bmpidx(Index *x, Record *r, long long pos) {
  int part = btidx_flat_parti(x, r);
  BmpRowHold row(make_bmp_irow(x, r, pos, curr_mem()));
  if (!row.get()) return;
  bmpm_put_irow(x, part, row.get());
}

void insert_bmpidx(Index *x, Row *r, long long pos) {
  BmpRowHold row(make_bmp_irow(x, r, pos, curr_mem()));
  if (!row.get()) return;
  bmpm_put_irow(x, btidx_flat_parti(x, r), row.get());
}

// Contract: an index of a temporary table (private to its session) loses
// the entry at once, in its only partition. Otherwise the deletion is
// registered with the statement and performed at commit (delay_del_bmpidx);
// a failed statement or a rollback drops it. The item and its row live in
// the transaction's memory; the partition is computed now unless the table
// is partitioned automatically (then at commit, from the copied partition
// key values, for a local index).
void delete_bmpidx(Index *x, Record *r, long long pos) {
  if (idx_is_tmp(x)) {
    BmpRowHold row(make_bmp_irow(x, r, pos, curr_mem()));
    if (row.get()) bmpidx_del_irow(x, 0, row.get());
    return;
  }
  idx_delay_delete(delay_del_bmpidx, x, r, pos, [](MemCtx *tm, Index *xi, Record *rec, long long p) -> void * {
    const bool auto_p = xi->auto_parti_type != 0;
    int part = xi->parti_type != PARTI_NONE && !auto_p ? btidx_flat_parti(xi, rec) : 0;
    auto *item = static_cast<BmpDelItem *>(mc_alloc0(tm, sizeof(BmpDelItem)));
    item->x = xi;
    item->part = part;
    item->row = make_bmp_irow(xi, rec, p, tm);
    if (auto_p && xi->is_local && item->row) item->pkey = idx_copy_parti_key(xi, rec, tm);
    return item;
  });
}

// Contract: nothing for an item without row or index; for an automatically
// partitioned table's local index the partition comes from the stored key
// values under the table's cluster-wide S lock (1142/1143 when none holds
// them). Bitmap deletions are always performed: the transaction's count of
// deferred deletions plays no part.
void delay_del_bmpidx(void *arg, bool) {
  auto *item = static_cast<BmpDelItem *>(arg);
  if (!item || !item->row || !item->x) return;
  Index *x = item->x;
  if (x->auto_parti_type != 0 && x->is_local && item->pkey) {
    IdxTableLockS tl(x);
    int part = 0;
    if (x->parti_type != PARTI_NONE) part = idx_key_flat_parti(x, item->pkey);
    bmpidx_del_irow(x, part, item->row);
  } else {
    bmpidx_del_irow(x, item->part, item->row);
  }
}

// Contract: the candidate lets are tried in key order with the same row
// until one clears the bit; 802 moves on, 1132 starts again with the store
// records read afresh (at most major_retry_num times, then 847). Lets on
// nodes that are not alive are passed over; an entry in no let is no error.
void bmpidx_del_irow(Index *x, int part, BmpLRow *row) {
  idx_del_from_lets(
      [&](bool refresh, int &count) { return get_del_bmplets(x, part, row, count, refresh); },
      [&](Store *s) { return bmplet_delete(s, row, x->key_types, static_cast<uint8_t>(x->key_num)); });
}
