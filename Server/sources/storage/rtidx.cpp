// R-tree index partitions: let lists, the split of a full let on its
// group's master, the rectangle lists of scans, and row maintenance
// (entries of rows, inserts with splits and retries, deferred deletions).
#include "storage/rtidx.h"

#include <cstring>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet_sync_iface.h"
#include "storage/let_split_iface.h"
#include "storage/record.h"
#include "storage/rtlet.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "types/geometry/geo.h"
#include "types/zpvar.h"

namespace {

Rtlet *rtlet_copy(Index *x, const Rtlet *l) {
  auto *d = static_cast<Rtlet *>(mc_alloc0(x->mem, sizeof(Rtlet)));
  std::memcpy(d, l, sizeof(Rtlet));
  return d;
}

Rtlet **rt_lets(const IdxParti &p) { return reinterpret_cast<Rtlet **>(p.lets); }

int32_t key_type(const Index *x) {
  const Table *t = x->table;
  int f = x->fields[0].field_no;
  if (t != nullptr && t->fields != nullptr && f >= 0 && f < t->field_num && t->fields[f].type != nullptr)
    return t->fields[f].type->type_id;
  return x->fields[0].type_id;
}

// The entry of a record's indexed column at pos; false for NULL.
bool record_entry(const Index *x, Record *r, long long pos, RtLRow &e) {
  int f = x->fields[0].field_no;
  if (f < 0 || f >= r->col_num || var_is_null(&r->cols[f])) return false;
  if (!rtidx_value_rect(key_type(x), &r->cols[f], e.r)) return false;
  e.pos = pos;
  return true;
}

bool row_entry(Index *x, Row *row, long long pos, RtLRow &e) {
  IdxColVal v[1];
  ZPVar buf{};
  IdxExprVals ev;
  bool ok = false;
  try {
    idx_key_vals(x, row, v, &buf, ev);
    double b[4];
    if (v[0].p != nullptr && geo_bound_rect(key_type(x), v[0].p, v[0].len, b)) {
      e.r = Rect{b[0], b[1], b[2], b[3]};
      e.pos = pos;
      ok = true;
    }
  } catch (...) {
    var_free(&buf);
    throw;
  }
  var_free(&buf);
  return ok;
}

bool records_keys(const Index *x) { return x->auto_parti_type != 0 && x->parti_type != PARTI_NONE; }

// One deferred deletion.
struct RtDelItem {
  Index *x;
  int part;
  RtLRow e;
  Key *pkey;
};

int let_insert(uint64_t loc, const RtLRow &e) {
  uint16_t node = static_cast<uint16_t>(loc & 0xFFFF);
  uint32_t sto = static_cast<uint32_t>(loc >> 32);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return rtlet_insert(s, &e);
}

Btlet *rt_page_split(uint16_t node, uint32_t sto, GStore &first, GStore &second) {
  return reinterpret_cast<Btlet *>(split_rtlet(node, sto, first, second));
}

void rt_apply(Index *x, int part, uint32_t g, Btlet *let, GStore &first, GStore &second) {
  add_new_split_rtlet(x, part, g, reinterpret_cast<Rtlet *>(let), first, second);
}

size_t rt_desc_len(const Btlet *) { return sizeof(Rtlet); }

// Has the full let split: on this node for a temporary table's index, else
// by the master of the let's store group.
void split_full_let(Index *x, int part, unsigned g, unsigned split) {
  if (idx_is_tmp(x)) {
    idx_split_tmp_let(x, part, g, rt_page_split, rt_apply);
    return;
  }
  int master = gsto_acting_master(gsto_group(g));
  if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote split: no transport yet
  sys_split_rtlet(x->db_id, x->table_id, static_cast<int>(x->index_id), part, x->partis[part].head_gsto, g, split,
                  x->copy_num);
}

// Contract: the last let of the list (847 for an empty list), its major
// copy looked up under the list's lock.
uint64_t choose_let(Index *x, int part, bool refresh, unsigned &g, unsigned &split) {
  IdxParti &p = x->partis[part];
  {
    BtListLock gl(&p, false);
    if (p.let_num == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
    g = rt_lets(p)[p.let_num - 1]->gsto_no;
  }
  return idx_major_loc(g, split, refresh);
}

void insert_entry(Index *x, int part, const RtLRow &e) {
  idx_put_with_retries([&](bool refresh, unsigned &g, unsigned &split) { return choose_let(x, part, refresh, g, split); },
                       [&](uint64_t loc) { return let_insert(loc, e); },
                       [&](unsigned g, unsigned split) { split_full_let(x, part, g, split); }, "ERR_NO=%d\r\n");
}

// Writes the leaves in blocks list[0 .. n - 1] of store from into blocks 0
// to n - 1 of the empty let of local store sto (logged images), then
// builds its upper levels.
void copy_leaves(Store *from, const int16_t *list, int n, uint32_t sto) {
  Store *t = get_store(sto);
  if (!t) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  store_lock(t, LOCK_X_MODE);
  try {
    t->root_blk = -1;
    t->hot_blk = static_cast<int16_t>(n - 1);
    sto_mark_dirty(t);
    save_store_ctl(t, true, false);
    for (int i = 0; i < n; i++) {
      heap_redo_barrier();
      Buffer *src = bt_lock(from, list[i], BUF_S);
      Buffer *dst = nullptr;
      try {
        dst = bt_lock(t, i, BUF_X, BUF_NEW_BLK);
        std::memcpy(dst->data, src->data, static_cast<size_t>(g_blk_size));
        dst->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(t->encry_id);
        blk_set_chg_no(dst->data, 0);
        if (sto_logged(t)) {
          sync_block_data(t, i, dst->data, true);
          dst->redo_pos = xlog_reg_copy_blk(t, i, dst->data);
        }
      } catch (...) {
        if (dst) unlock_buff(dst, 1, true);
        unlock_buff(src, 1, false);
        throw;
      }
      unlock_buff(dst, 1, true);
      unlock_buff(src, 1, false);
    }
    rtlet_rebuild_nlblks(t, n, true);
  } catch (...) {
    store_unlock(t, LOCK_X_MODE);
    throw;
  }
  store_unlock(t, LOCK_X_MODE);
}

}  // namespace

Rtlet *get_rtlet_info(uint16_t, uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  auto *d = static_cast<Rtlet *>(mc_alloc0(curr_mem(), sizeof(Rtlet)));
  d->gsto_no = s->gsto_no;
  return d;
}

// Contract: the chain's records come from the master (a temporary table's
// from this node); every member gets a descriptor of its global store,
// asked of its major copy (on another node 1125 until remote let calls
// exist). An empty chain gives an empty list and 1; a raised error empties
// the list, writes an "OpenIdxErr" trace and returns 0.
int open_rtidx_parti(Index *x, int part, unsigned int first_gstore) {
  IdxParti &p = x->partis[part];
  Rtlet **arr = nullptr;
  int count = 0;
  try {
    {
      BtListLock g(&p, true);
      idx_list_free(p, true);
      p.head_gsto = first_gstore;
    }
    if (first_gstore == 0) return 1;
    if (!idx_is_tmp(x)) load_gstores(first_gstore);
    for (uint32_t g = first_gstore; g; g = get_next_gstore(g, nullptr)) count++;
    arr = static_cast<Rtlet **>(mc_alloc0(x->mem, sizeof(Rtlet *) * static_cast<size_t>(idx_list_cap(count))));
    int k = 0;
    for (uint32_t g = first_gstore; g && k < count; g = get_next_gstore(g, nullptr), k++) {
      GStore rec;
      if (!get_gstore(g, rec)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
      uint16_t node;
      uint32_t sto;
      idx_major_copy(rec, node, sto);
      if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      Rtlet *d = get_rtlet_info(node, sto);
      d->gsto_no = g;
      arr[k] = rtlet_copy(x, d);
      mc_free(d);
    }
    Btlet **b = reinterpret_cast<Btlet **>(arr);
    arr = nullptr;
    return idx_list_publish(p, b, count, false);
  } catch (const ZPEx &e) {
    return idx_list_load_failed(p, reinterpret_cast<Btlet **>(arr), count, x, part, "rtidx", e.number);
  }
}

void close_rtidx_parti(Index *x, int part) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, true);
  idx_list_free(p, true);
}

Tablet *pick_rtlets(Index *x, int part, int n, const Rect *, int &count) {
  count = 0;
  if (n <= 0) return nullptr;
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, false);
  if (p.let_num == 0) return nullptr;
  auto *out = static_cast<Tablet *>(mc_alloc0(curr_mem(), sizeof(Tablet) * static_cast<size_t>(p.let_num)));
  try {
    for (int i = 0; i < p.let_num; i++) {
      uint32_t split;
      get_major_info(rt_lets(p)[i]->gsto_no, out[i].node, out[i].store, split);
    }
  } catch (...) {
    mc_free(out);
    throw;
  }
  count = p.let_num;
  return out;
}

// Contract: see add_new_split_ftlet: absent let, nothing; a notice that
// came twice, nothing; else a copy after it and both records cached.
void add_new_split_rtlet(Index *x, int part, uint32_t g, Rtlet *let, GStore &first, GStore &second) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  Rtlet **lets = rt_lets(p);
  int at = -1;
  for (int i = 0; i < p.let_num; i++)
    if (lets[i]->gsto_no == g) {
      at = i;
      break;
    }
  if (at < 0) return;
  if (at + 1 < p.let_num && lets[at + 1]->gsto_no == let->gsto_no) return;
  idx_list_insert(x, p, at + 1, reinterpret_cast<Btlet *>(rtlet_copy(x, let)));
  if (gsto_is_tmp(g)) return;
  GStore a = first, b = second;
  cache_renew_gstore(a);
  cache_renew_gstore(b);
}

// Contract: under the let's exclusive store lock, the leaves of the full
// let are divided (rtlet_split_blks); the first group is copied into the
// let of the first record, the second into the second's (both on this
// node: another raises 1125), each with its upper levels rebuilt. The new
// let's descriptor holds the second's global store.
Rtlet *split_rtlet(uint16_t, uint32_t sto, GStore &first, GStore &second) {
  sto_lock(STORE_LOCK_ID | sto, LOCK_X, -1);
  Rtlet *d = nullptr;
  try {
    Store *s = get_store(sto);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    uint16_t n1node, n2node;
    uint32_t l1, l2;
    idx_major_copy(first, n1node, l1);
    idx_major_copy(second, n2node, l2);
    if (n1node != my_node_id || n2node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    std::vector<int16_t> a(static_cast<size_t>(blks_per_chunk())), b(static_cast<size_t>(blks_per_chunk()));
    int na = 0, nb = 0;
    rtlet_split_blks(s, a.data(), na, b.data(), nb);
    if (na == 0 || nb == 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
    copy_leaves(s, a.data(), na, l1);
    copy_leaves(s, b.data(), nb, l2);
    d = static_cast<Rtlet *>(mc_alloc0(curr_mem(), sizeof(Rtlet)));
    d->gsto_no = second.gsto_no;
  } catch (...) {
    sto_unlock(STORE_LOCK_ID | sto, LOCK_X);
    throw;
  }
  sto_unlock(STORE_LOCK_ID | sto, LOCK_X);
  return d;
}

// Contract: the cluster split protocol of B-tree lets with the R-tree page
// split, the new store in the old one's zone and the debug line
// "sys_split_rtlet"; the page split is tried a bounded number of times.
void sys_split_rtlet(int db_id, int table_id, int index_id, int part, unsigned int first_gstore, unsigned int gstore,
                     unsigned int split_count, int copy_num) {
  idx_split_let(db_id, table_id, index_id, part, first_gstore, gstore, split_count, copy_num, "sys_split_rtlet", true,
                rt_page_split, rt_apply, rt_desc_len);
}

// ---- scan keys ---------------------------------------------------------------------

int rects_inter(int na, Rect *a, int nb, Rect *b, Rect **out) {
  *out = nullptr;
  if (na <= 0 || nb <= 0) {
    if (a) mc_free(a);
    if (b) mc_free(b);
    return 0;
  }
  auto *r = static_cast<Rect *>(mc_alloc0(curr_mem(), sizeof(Rect) * static_cast<size_t>(na) * nb));
  int n = 0;
  for (int i = 0; i < na; i++)
    for (int j = 0; j < nb; j++) {
      Rect x = rect_inter(a[i], b[j]);
      if (x.lx <= x.hx && x.ly <= x.hy) r[n++] = x;
    }
  mc_free(a);
  mc_free(b);
  if (n == 0) {
    mc_free(r);
    return 0;
  }
  *out = r;
  return n;
}

int rects_union(int na, Rect *a, int nb, Rect *b, Rect **out) {
  if (na <= 0) {
    if (a) mc_free(a);
    *out = nb > 0 ? b : nullptr;
    return nb > 0 ? nb : 0;
  }
  if (nb <= 0) {
    if (b) mc_free(b);
    *out = a;
    return na;
  }
  auto *r = static_cast<Rect *>(mc_alloc0(curr_mem(), sizeof(Rect) * static_cast<size_t>(na + nb)));
  std::memcpy(r, a, sizeof(Rect) * static_cast<size_t>(na));
  std::memcpy(r + na, b, sizeof(Rect) * static_cast<size_t>(nb));
  mc_free(a);
  mc_free(b);
  *out = r;
  return na + nb;
}

// ---- rows ------------------------------------------------------------------------

bool rtidx_value_rect(int32_t tid, const ZPVar *v, Rect &out) {
  if (v == nullptr || var_is_null(v)) return false;
  double b[4];
  if (!geo_bound_rect_var(tid, v, b)) return false;
  out = Rect{b[0], b[1], b[2], b[3]};
  return true;
}

void insert_rtidx(Index *x, Record *rec, long long pos) {
  RtLRow e;
  if (!record_entry(x, rec, pos, e)) return;
  insert_entry(x, btidx_flat_parti(x, rec), e);
}

void insert_rtidx(Index *x, Row *row, long long pos) {
  RtLRow e;
  if (!row_entry(x, row, pos, e)) return;
  insert_entry(x, btidx_flat_parti(x, row), e);
}

// Contract: as delete_ftidx: a temporary table's index loses the entry at
// once; otherwise one deferred record (the entry, the partition or, for an
// automatically partitioned table's partitioned index, the partition key
// values) is registered with the statement and applied at commit.
void delete_rtidx(Index *x, Record *rec, long long pos) {
  RtLRow e;
  if (!record_entry(x, rec, pos, e)) return;
  if (idx_is_tmp(x)) {
    rtidx_del_entry(x, 0, e);
    return;
  }
  int part = records_keys(x) ? 0 : btidx_flat_parti(x, rec);
  idx_delay_delete(delay_del_rtidx, x, rec, pos, [&](MemCtx *tm, Index *xi, Record *r, long long) -> void * {
    auto *item = static_cast<RtDelItem *>(mc_alloc0(tm, sizeof(RtDelItem)));
    item->x = xi;
    item->part = part;
    item->e = e;
    if (records_keys(xi)) item->pkey = idx_copy_parti_key(xi, r, tm);
    return item;
  });
}

void delay_del_rtidx(void *arg, bool) {
  auto *item = static_cast<RtDelItem *>(arg);
  if (!item || !item->x) return;
  Index *x = item->x;
  if (item->pkey != nullptr) {
    IdxTableLockS tl(x);
    rtidx_del_entry(x, idx_key_flat_parti(x, item->pkey), item->e);
    return;
  }
  rtidx_del_entry(x, item->part, item->e);
}

// Contract: every let of the partition is tried in chain order until one
// removes the entry (idx_del_from_lets: 1132 starts again with records
// read afresh; a let on another live node 1125).
void rtidx_del_entry(Index *x, int part, const RtLRow &e) {
  idx_del_from_lets(
      [&](bool refresh, int &count) -> LetPair * {
        IdxParti &p = x->partis[part];
        BtListLock gl(&p, false);
        count = p.let_num;
        if (count == 0) return nullptr;
        return idx_let_pairs(p, 0, count, refresh);
      },
      [&](Store *s) { return rtlet_delete(s, &e); });
}
