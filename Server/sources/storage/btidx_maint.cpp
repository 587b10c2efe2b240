// B-tree index entry maintenance: the choice of the let that takes a row,
// inserts with let splits and retries, deferred and immediate deletions.
#include <cstdio>
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/expr_iface.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/txn_calls.h"

Index *(*btidx_find_index)(int db_id, int table_id, int index_id) = nullptr;
Index *(*btidx_split_notice)(int, int, int, int, uint32_t, const Btlet *, size_t, const GStore &, const GStore &) = nullptr;

IdxTableLockS::IdxTableLockS(const Index *x)
    : id_(0xC000000000000000ull | static_cast<uint64_t>(static_cast<uint32_t>(x->db_id)) << 32 |
          static_cast<uint32_t>(x->table_id)) {
  taken_ = sto_glock(id_, LOCK_S, -1) != LOCK_COVERED;
}

IdxTableLockS::~IdxTableLockS() {
  if (taken_) sto_gunlock(id_, LOCK_S);
}

// Contract: a deep copy of the record's partition key values in ctx.
Key *idx_copy_parti_key(Index *x, Record *r, MemCtx *ctx) {
  int n = x->parti_key_num;
  auto *k = static_cast<Key *>(mc_alloc0(ctx, key_size(n)));
  k->n = n;
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(k, i);
    int f = x->parti_keys[i];
    c->type = 0;
    if (f < 0 || f >= r->col_num || var_is_null(&r->cols[f])) continue;
    const ZPVar &v = r->cols[f];
    c->val.len = v.len;
    if (v.len <= 8) {
      std::memcpy(c->val.val.bytes, var_data(&v), v.len);
      c->val.flags = VAR_NOTNULL;
    } else {
      char *b = static_cast<char *>(mc_alloc(ctx, v.len));
      std::memcpy(b, var_data(&v), v.len);
      c->val.val.ptr = b;
      c->val.flags = VAR_NOTNULL | VAR_BYPTR;
    }
  }
  return k;
}

namespace {

bool auto_parti(const Index *x) { return x->auto_parti_type != 0; }
using TableLockS = IdxTableLockS;

int let_insert(Index *x, uint64_t loc, BtLRow *row) {
  uint16_t node = static_cast<uint16_t>(loc & 0xFFFF);
  uint32_t sto = static_cast<uint32_t>(loc >> 32);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return btlet_insert(s, reinterpret_cast<const char *>(row), x->key_types, x->key_num);
}

// Has the full let split by the master of its store group.
void split_full_let(Index *x, int part, unsigned g, unsigned split) {
  if (idx_is_tmp(x)) {
    split_tmp_btlet(x, part, g);
    return;
  }
  int master = gsto_acting_master(gsto_group(g));
  if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  sys_split_btlet(x->db_id, x->table_id, static_cast<int>(x->index_id), part, x->partis[part].head_gsto, g, split,
                  x->copy_num, x->key_num, x->key_types);
}

struct DelItem {
  Index *x;
  BtLRow *row;
  int part;
  Key *pkey;  // partition key values (automatically partitioned table, LOCAL index)
};

Key *copy_parti_key(Index *x, Record *r, MemCtx *ctx) { return idx_copy_parti_key(x, r, ctx); }

}  // namespace

int idx_key_flat_parti(Index *x, Key *pkey) {
  int p = get_parti_no(x, pkey);
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  int sp = x->subparti_type ? get_subparti_no(x, pkey) : 0;
  if (sp < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return p * x->subparti_num + sp;
}

// Contract: the last let whose lowest key is lower than or equal to the
// row's key (the rightmost of equal ones) under the list's shared lock; the
// let's store record is read again from the master when refresh is set; the
// result names the major copy. An empty list (partition not loaded) is 847.
// The major copy is looked up before the lock is released: a let split
// changes the list and the split let's record under the exclusive lock, so
// the choice and the copy belong to the same side of a split (a copy read
// after a split that the choice did not see would take keys of the new let).
uint64_t get_ins_btlet(Index *x, int part, const BtLRow *row, unsigned &gsto, unsigned &split, bool refresh) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  if (p.let_num == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  int at = p.let_num < 2 ? 0 : btlist_last_upto(x, part, row);
  gsto = p.lets[at]->gsto_no;
  return idx_major_loc(gsto, split, refresh);
}

uint64_t idx_major_loc(uint32_t g, unsigned &split, bool refresh) {
  if (refresh) reget_gstore(g);
  uint16_t node;
  uint32_t sto, sp;
  get_major_info(g, node, sto, sp);
  split = sp;
  return node | static_cast<uint64_t>(sto) << 32;
}

LetPair *idx_let_pairs(const IdxParti &p, int start, int count, bool refresh) {
  auto *out = static_cast<LetPair *>(mc_alloc0(curr_mem(), sizeof(LetPair) * static_cast<size_t>(count)));
  try {
    for (int i = 0; i < count; i++) {
      uint32_t g = p.lets[start + i]->gsto_no;
      if (refresh) reget_gstore(g);
      uint32_t sp;
      get_major_info(g, out[i].node, out[i].sto_no, sp);
    }
  } catch (...) {
    mc_free(out);
    throw;
  }
  return out;
}

// Contract: the lets that can hold the row (from the last one whose lowest
// key is below the row's key to the last one whose lowest key is at or
// below it) with their major copies, in key order, in the current memory
// context; count 0 and nullptr for none. As in get_ins_btlet the copies are
// looked up under the list's shared lock, so that they match the lets chosen.
LetPair *get_del_btlets(Index *x, int part, const BtLRow *row, int &count, bool refresh) {
  IdxParti &p = x->partis[part];
  BtListLock l(&p, false);
  if (p.let_num == 0) {
    count = 0;
    return nullptr;
  }
  int start = btlist_first_below(x, part, row);
  int end = btlist_last_upto(x, part, row);
  count = end - start + 1;
  if (count <= 0) {
    count = 0;
    return nullptr;
  }
  return idx_let_pairs(p, start, count, refresh);
}

// Contract: insert into the chosen let; a full let (47) is split by its
// group's master and the let chosen again, at most 100 splits for one row
// (the 101st full answer raises 47); a copy that is no longer the major one
// (1132) makes the choice again with the store record read afresh, at most
// major_retry_num times, then 847. Other codes are printed and raised.
void btidx_put_irow(Index *x, int part, BtLRow *row, const char *errfmt) {
  idx_put_with_retries(
      [&](bool refresh, unsigned &g, unsigned &split) { return get_ins_btlet(x, part, row, g, split, refresh); },
      [&](uint64_t loc) { return let_insert(x, loc, row); },
      [&](unsigned g, unsigned split) { split_full_let(x, part, g, split); }, errfmt);
}

void insert_btidx(Index *x, Record *r, long long pos, bool check) {
  if (check && !x->is_primary) check = x->is_unique;
  int part = btidx_flat_parti(x, r);
  BtLRow *row = make_bt_irow(x, r, pos, curr_mem());
  try {
    btidx_put_irow(x, part, row, "insert_btidx err_no=%d\r\n");
  } catch (...) {
    mc_free(row);
    throw;
  }
  mc_free(row);
  if (check && x->valid == IDX_VALID) btidx_check_record_unique(x, r, pos);
}

void btidx_check_record_unique(Index *x, Record *r, long long pos) {
  int n = x->key_num;
  if (n > 64) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  alignas(8) char kbuf[8 + sizeof(KeyCol) * 64];
  std::memset(kbuf, 0, key_size(n));  // only the key's own columns: this runs for every inserted row
  auto *k = reinterpret_cast<Key *>(kbuf);
  k->n = n;
  int cols[64];
  IdxExprVals ev;
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    int f = x->fields[i].field_no;
    if (x->fields[i].func_eval) {
      // an expression key searches by its value over the record
      ZPVar *v = ev.cell(i, n);
      compute_key_expr(x->fields[i].func_eval, r, nullptr, v);
      c->val = *v;
    } else if (f >= 0 && f < r->col_num) {
      c->val = r->cols[f];
    }
    c->val.flags2 = 0;  // the cell is shared, not owned
    c->val.buf = nullptr;
    cols[i] = f;
  }
  if (btidx_check_unique(x, k, cols, pos) != 0) {
    delete_btidx_immediate(x, r, pos);
    zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  }
}

void insert_btidx(Index *x, Row *r, long long pos, bool) {
  int part = btidx_flat_parti(x, r);
  BtLRow *row = make_bt_irow(x, r, pos, curr_mem());
  try {
    btidx_put_irow(x, part, row, "ERR_NO=%d\r\n");
  } catch (...) {
    mc_free(row);
    throw;
  }
  mc_free(row);
}

// Contract: an index of a temporary table (private to its session, not
// shared through commit) loses the entry at once, in its only partition.
// Otherwise the deletion is registered with the statement and performed at
// commit (delay_del_btidx); a failed statement or a rollback drops it. The
// item and its row live in the transaction's memory.
void delete_btidx(Index *x, Record *r, long long pos) {
  if (idx_is_tmp(x)) {
    BtLRow *row = make_bt_irow(x, r, pos, curr_mem());
    try {
      btidx_del_irow(x, 0, row);
    } catch (...) {
      mc_free(row);
      throw;
    }
    mc_free(row);
    return;
  }
  idx_delay_delete(delay_del_btidx, x, r, pos, [](MemCtx *tm, Index *xi, Record *rec, long long p) -> void * {
    bool auto_local = auto_parti(xi) && xi->is_local;
    int part = auto_local ? 0 : btidx_flat_parti(xi, rec);
    auto *item = static_cast<DelItem *>(mc_alloc0(tm, sizeof(DelItem)));
    item->x = xi;
    item->part = part;
    item->row = make_bt_irow(xi, rec, p, tm);
    if (auto_local) item->pkey = copy_parti_key(xi, rec, tm);
    return item;
  });
}

void delay_del_btidx(void *arg, bool) {
  auto *item = static_cast<DelItem *>(arg);
  if (!item || !item->row || !item->x) return;
  Index *x = item->x;
  if (!x->is_primary && !x->is_unique && store_txn_calls.idx_del_stopped()) return;
  if (auto_parti(x) && x->is_local && item->pkey) {
    TableLockS tl(x);
    btidx_del_irow(x, idx_key_flat_parti(x, item->pkey), item->row);
  } else {
    btidx_del_irow(x, item->part, item->row);
  }
  store_txn_calls.count_idx_del();
}

void delete_btidx_immediate(Index *x, Record *r, long long pos) {
  auto run = [&] {
    int part = btidx_flat_parti(x, r);
    BtLRow *row = make_bt_irow(x, r, pos, curr_mem());
    try {
      btidx_del_irow(x, part, row);
    } catch (...) {
      mc_free(row);
      throw;
    }
    mc_free(row);
  };
  if (auto_parti(x)) {
    TableLockS tl(x);
    run();
  } else {
    run();
  }
}

// Contract: see btidx_int.h. lp comes from the current memory context and
// is released on every path.
void idx_del_from_lets(const std::function<LetPair *(bool refresh, int &count)> &get_lets,
                       const std::function<int(Store *s)> &del) {
  bool refresh = false;
  for (int rounds = 0;; rounds++) {
    if (rounds > major_retry_num) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    int count;
    LetPair *lp = get_lets(refresh, count);
    bool again = false;
    try {
      for (int i = 0; i < count; i++) {
        int rc;
        if (lp[i].node == my_node_id) {
          Store *s = get_store(lp[i].sto_no);
          if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
          rc = del(s);
        } else if (clu_node_alive(lp[i].node)) {
          zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
        } else {
          continue;
        }
        if (rc == BT_OK) break;
        if (rc == BT_NOT_MAJOR) {
          again = true;
          break;
        }
      }
    } catch (...) {
      if (lp) mc_free(lp);
      throw;
    }
    if (lp) mc_free(lp);
    if (!again) return;
    refresh = true;
  }
}

// Contract: the candidate lets are tried in key order until one deletes
// the row; 802 moves on, 1132 starts again with the store records read
// afresh (at most major_retry_num times, then 847). Lets on nodes that are
// not alive are passed over; a row in no let is no error.
void btidx_del_irow(Index *x, int part, BtLRow *row) {
  idx_del_from_lets(
      [&](bool refresh, int &count) { return get_del_btlets(x, part, row, count, refresh); },
      [&](Store *s) { return btlet_delete(s, reinterpret_cast<const char *>(row), x->key_types, x->key_num); });
}
