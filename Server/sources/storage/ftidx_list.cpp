// Let lists of full-text index partitions: loading through batched call 10,
// the choice of the let that takes a word and of the lets a deletion or a
// search visits, splits of full lets and the application of split and
// append notices.
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/ftidx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/let_split_iface.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"

namespace {

size_t ftlet_size(const Ftlet *l) {
  size_t n = 6 + static_cast<size_t>(l->len);
  return n < sizeof(Ftlet) ? sizeof(Ftlet) : n;
}

int key_cmp(const Ftlet *l, const char *w, int wl) { return ft_word_cmp(l->key, l->len, w, wl); }
bool key_begins_with(const Ftlet *l, const char *w, int wl) {
  return l->len >= wl && (wl == 0 || std::memcmp(l->key, w, static_cast<size_t>(wl)) == 0);
}

// Contract: the last of the n lets for which above holds, by halving; above
// holds on a leading run of the lets and is never asked of the first let,
// the answer when no other qualifies.
template <class F>
int last_let(Ftlet *const *lets, int n, F above) {
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (above(lets[mid])) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// The major copies of lets start .. start + count - 1 (current memory
// context; released when a lookup raises). The caller holds the list's lock.
Tablet *let_tablets(Ftlet *const *lets, int start, int count, bool refresh) {
  auto *out = static_cast<Tablet *>(mc_alloc0(curr_mem(), sizeof(Tablet) * static_cast<size_t>(count)));
  try {
    for (int i = 0; i < count; i++) {
      uint32_t g = lets[start + i]->gsto_no;
      if (refresh) reget_gstore(g);
      uint32_t split;
      get_major_info(g, out[i].node, out[i].store, split);
    }
  } catch (...) {
    mc_free(out);
    throw;
  }
  return out;
}

// Contract: the range of lets from the last one keyed strictly below the
// word to the last one keyed at or below it (prefix: or beginning with the
// word), with their major copies, under the list's shared lock; none for an
// empty list.
Tablet *let_range(const IdxParti &p, const char *w, int wl, bool prefix, int &count, bool refresh) {
  BtListLock g(&p, false);
  count = 0;
  if (p.let_num == 0) return nullptr;
  auto **lets = reinterpret_cast<Ftlet **>(p.lets);
  int start = last_let(lets, p.let_num, [&](const Ftlet *l) { return key_cmp(l, w, wl) < 0; });
  int end = last_let(lets, p.let_num, [&](const Ftlet *l) {
    return key_cmp(l, w, wl) <= 0 || (prefix && key_begins_with(l, w, wl));
  });
  if (end < start) return nullptr;
  count = end - start + 1;
  return let_tablets(lets, start, count, refresh);
}

// What one batched call 10 of a list load refers to.
struct FtlLoad {
  Index *x;
  IdxParti *list;
  Ftlet **arr;  // the new array, filled by the replies
  int count;
  bool failed;
};
typedef void (*FtlRetFn)(uint16_t, const char *);

// Contract: the context in the request's second 8 bytes names the load;
// under the list's exclusive lock a reply naming a global store puts a copy
// of its descriptor (index's context) into the slot, a reply without one
// (or for a slot out of range) marks the load failed.
void on_rbc_ret_ftlet(uint16_t, const char *reply) {
  FtlLoad *ld;
  std::memcpy(&ld, reply + 8, sizeof ld);
  int32_t slot;
  std::memcpy(&slot, reply + 16, 4);
  const auto *d = reinterpret_cast<const Ftlet *>(reply + 20);
  uint32_t g;
  std::memcpy(&g, reply + 20, 4);
  BtListLock lk(ld->list, true);
  if (g == 0 || slot < 0 || slot >= ld->count) {
    ld->failed = true;
    return;
  }
  if (ld->arr[slot]) mc_free(ld->arr[slot]);
  ld->arr[slot] = ftlet_copy(ld->x, d);
}

}  // namespace

Ftlet **ft_lets(const Index *x, int part) { return reinterpret_cast<Ftlet **>(x->partis[part].lets); }

Ftlet *ftlet_copy(Index *x, const Ftlet *l) {
  size_t n = ftlet_size(l);
  auto *d = static_cast<Ftlet *>(mc_alloc0(x->mem, n));
  std::memcpy(d, l, 6 + static_cast<size_t>(l->len));
  return d;
}

int on_rbc_get_ftlet(uint16_t node, const char *req, char *reply) {
  std::memcpy(reply, req, 16);
  int32_t slot;
  uint32_t sto;
  std::memcpy(&slot, req + 16, 4);
  std::memcpy(&sto, req + 20, 4);
  std::memcpy(reply + 16, &slot, 4);
  try {
    Ftlet *d = get_ftlet_info(node, sto);
    int dl = 6 + d->len;
    std::memcpy(reply + 20, d, static_cast<size_t>(dl));
    mc_free(d);
    return dl + 20;
  } catch (const ZPEx &) {
    std::memset(reply + 20, 0, 8);
    return 28;
  }
}

// Contract: the chain's records come from the master (a temporary table's
// from this node), each member's descriptor is asked where its major copy
// lives (batched call 10: this node in process, another node 1125 until the
// batched calls reach other nodes), a temporary table's let read directly.
// An empty chain gives an empty list and 1. A failed reply or a missing
// descriptor empties the list and returns 0; a raised error empties it,
// writes an "OpenIdxErr" trace and returns 0.
int open_ftidx_parti(Index *x, int part, unsigned int first_gstore) {
  IdxParti &p = x->partis[part];
  FtlLoad ld{x, &p, nullptr, 0, false};
  try {
    {
      BtListLock g(&p, true);
      idx_list_free(p, true);
      p.head_gsto = first_gstore;
    }
    if (first_gstore == 0) return 1;
    if (!idx_is_tmp(x)) load_gstores(first_gstore);
    int count = 0;
    for (uint32_t g = first_gstore; g; g = get_next_gstore(g, nullptr)) count++;
    ld.count = count;
    ld.arr = static_cast<Ftlet **>(mc_alloc0(x->mem, sizeof(Ftlet *) * static_cast<size_t>(idx_list_cap(count))));
    char req[24];
    char *reply = static_cast<char *>(mc_alloc(curr_mem(), 20 + 6 + FT_MAX_WORD + 64));
    try {
      int k = 0;
      for (uint32_t g = first_gstore; g && k < count && !ld.failed; g = get_next_gstore(g, nullptr), k++) {
        GStore rec;
        if (!get_gstore(g, rec)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
        uint16_t node;
        uint32_t sto;
        idx_major_copy(rec, node, sto);
        if (idx_is_tmp(x)) {
          Ftlet *d = get_ftlet_info(node, sto);
          BtListLock gl(&p, true);
          ld.arr[k] = ftlet_copy(x, d);
          mc_free(d);
          continue;
        }
        if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
        std::memset(req, 0, sizeof req);
        FtlRetFn fn = on_rbc_ret_ftlet;
        FtlLoad *lp = &ld;
        std::memcpy(req, &fn, sizeof fn);
        std::memcpy(req + 8, &lp, sizeof lp);
        std::memcpy(req + 16, &k, 4);
        std::memcpy(req + 20, &sto, 4);
        on_rbc_get_ftlet(node, req, reply);
        on_rbc_ret_ftlet(node, reply);
      }
    } catch (...) {
      mc_free(reply);
      throw;
    }
    mc_free(reply);
    Btlet **arr = reinterpret_cast<Btlet **>(ld.arr);
    ld.arr = nullptr;
    return idx_list_publish(p, arr, count, ld.failed);
  } catch (const ZPEx &e) {
    return idx_list_load_failed(p, reinterpret_cast<Btlet **>(ld.arr), ld.count, x, part, "ftidx", e.number);
  }
}

void close_ftidx_parti(Index *x, int part) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, true);
  idx_list_free(p, true);
}

// Contract: under the list's shared lock, the last let keyed strictly below
// the word (the first let when none is); its major copy is looked up before
// the lock goes, so that the choice and the copy belong to the same side of
// a split. An empty list (first store 0, failed opening) raises 847.
Tablet get_ftlet(FtIdxParti *partis, int part, Word *w, unsigned &gstore, unsigned &split_count) {
  IdxParti &p = partis[part];
  BtListLock g(&p, false);
  if (p.let_num == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  auto **lets = reinterpret_cast<Ftlet **>(p.lets);
  int at = last_let(lets, p.let_num, [&](const Ftlet *l) { return key_cmp(l, w->text, w->len) < 0; });
  gstore = lets[at]->gsto_no;
  Tablet t{};
  uint32_t split;
  get_major_info(gstore, t.node, t.store, split);
  split_count = split;
  return t;
}

Tablet *get_del_ftlets(FtIdxParti *partis, int part, const FtLRow *row, int &count, bool refresh) {
  return let_range(partis[part], ftrow_word(row), ftrow_word_len(row), false, count, refresh);
}

// Contract: the lets that may hold the word or words beginning with it; a
// word longer than any stored word (FT_MAX_WORD) has none. A vocabulary that
// failed to load when the index was opened raises its error.
Tablet *pick_ftlets(Index *x, int part, const char *word, int &count) {
  count = 0;
  ftidx_check_voc(x);
  size_t wl = std::strlen(word);
  if (wl > FT_MAX_WORD) return nullptr;
  return let_range(x->partis[part], word, static_cast<int>(wl), true, count, false);
}

// Contract: finds the let of global store g; absent: nothing. When the let
// after it already has the new store the notice came twice: nothing.
// Otherwise a copy of the new descriptor goes right after it and both store
// records are cached (not for temporary stores, which live here alone).
void add_new_split_ftlet(Index *x, int part, uint32_t g, Ftlet *let, GStore &first, GStore &second) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  auto **lets = reinterpret_cast<Ftlet **>(p.lets);
  int at = -1;
  for (int i = 0; i < p.let_num; i++)
    if (lets[i]->gsto_no == g) {
      at = i;
      break;
    }
  if (at < 0) return;
  if (at + 1 < p.let_num && lets[at + 1]->gsto_no == let->gsto_no) return;
  idx_list_insert(x, p, at + 1, reinterpret_cast<Btlet *>(ftlet_copy(x, let)));
  if (gsto_is_tmp(g)) return;
  GStore a = first, b = second;
  cache_renew_gstore(a);
  cache_renew_gstore(b);
}

void append_new_ftlet(Index *x, int part, Ftlet *let) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  auto **lets = reinterpret_cast<Ftlet **>(p.lets);
  uint32_t g = let->gsto_no;
  if (p.head_gsto == g || (p.let_num && lets[p.let_num - 1]->gsto_no == g)) return;
  if (p.let_num) renew_gstore(lets[p.let_num - 1]->gsto_no);
  renew_gstore(g);
  idx_list_insert(x, p, p.let_num, reinterpret_cast<Btlet *>(ftlet_copy(x, let)));
}

void sys_append_ftlet(int db_id, int table_id, int index_id, int part, unsigned int, Ftlet *let) {
  Index *x = btidx_find_index ? btidx_find_index(db_id, table_id, index_id) : nullptr;
  if (x != nullptr && x->index_type == IDX_FTEXT) append_new_ftlet(x, part, let);
}

// ---- splits and the let build service (28) ------------------------------------------

namespace {

// Upper-level estimate of one closed leaf from its first row.
int ft_leaf_estimate(const char *leaf, int) {
  if (blk_tup_num(leaf) == 0) return 0;
  const char *r = blk_tup(leaf, 0);
  int w = ftrow_word_len(r);
  return w != 0 ? w + FT_ITEM * ftrow_items(r) + 16 : 8;
}

void ft_rebuild(Store *s, int, int sep_total, bool log) { ftlet_rebuild_nlblks(s, sep_total, log); }

Btlet *ft_make(const char *row, uint32_t gsto_no, int) { return reinterpret_cast<Btlet *>(make_ftlet(row, gsto_no)); }

RpcPipe *ft_begin(uint16_t node, uint32_t sto, int, bool log) { return rpc_build_ft(node, sto, log); }

void ft_apply(Index *x, int part, uint32_t g, Btlet *let, GStore &first, GStore &second) {
  add_new_split_ftlet(x, part, g, reinterpret_cast<Ftlet *>(let), first, second);
}

// A full-text descriptor's 16-bit field is its key length.
size_t ft_desc_len(const Btlet *let) { return 6 + reinterpret_cast<const Ftlet *>(let)->len; }

Btlet *ft_page_split(uint16_t node, uint32_t sto, GStore &first, GStore &second) {
  return reinterpret_cast<Btlet *>(split_ftlet(node, sto, first, second));
}

}  // namespace

// Service 28: head u32 local store, u8 log flag; leaves of kind 11 from
// block 1, a new leaf before a row when less than a quarter of the block is
// free; the non-leaf levels by ftlet_rebuild_nlblks.
void serve_build_ft(RpcPipe *p) {
  uint32_t sto = rpc_get<uint32_t>(p);
  bool log = rpc_get<uint8_t>(p) != 0;
  serve_build_leaves_of(p, sto, 0, log, FT_LEAF, 4, ft_leaf_estimate, ft_rebuild);
}

// Contract: opens service 28 on node for local store sto and writes its
// head; a failed send aborts the call before the error goes on.
RpcPipe *rpc_build_ft(uint16_t node, uint32_t sto, bool log) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_FT);
  uint8_t lb = log ? 1 : 0;
  try {
    rpc_send(p, &sto, 4);
    rpc_send(p, &lb, 1);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  return p;
}

// Contract: as split_btlet, over service 28 (logged): whole leaves from the
// start of the let's chain go to the first global store until at least half
// of the bytes its rows take are sent, the rest to the second; the second's
// descriptor is made from its first row.
Ftlet *split_ftlet(uint16_t, uint32_t sto, GStore &first, GStore &second) {
  return reinterpret_cast<Ftlet *>(split_let_leaves(sto, first, second, 0, ft_begin, ft_make));
}

// Contract: the cluster split protocol of B-tree lets, step for step, with
// the full-text page split, the new store in the old one's zone and the
// debug line "sys_split_ftlet"; the page split is tried a bounded number of
// times.
void sys_split_ftlet(int db_id, int table_id, int index_id, int part, unsigned int first_gstore, unsigned int gstore,
                     unsigned int split_count, int copy_num) {
  idx_split_let(db_id, table_id, index_id, part, first_gstore, gstore, split_count, copy_num, "sys_split_ftlet", true,
                ft_page_split, ft_apply, ft_desc_len);
}

void split_tmp_ftlet(Index *x, int part, uint32_t g) { idx_split_tmp_let(x, part, g, ft_page_split, ft_apply); }
