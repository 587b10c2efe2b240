// Let lists of bitmap index partitions: loading through batched call 9,
// the comparisons of rows and search keys with let descriptors, the
// selection of the lets a key range visits and the application of splits
// and appended lets.
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "types/zpvar.h"

namespace {

constexpr int BMPLD_HDR = 6;   // global store, length; then the offsets

const char *bmpl_bytes(const Bmplet *l) { return reinterpret_cast<const char *>(l); }
bool bmpl_has_low(const Bmplet *l) { return rd16(bmpl_bytes(l), BMPLD_HDR) != 0; }
uint32_t bmpl_gsto(const Bmplet *l) {
  uint32_t g;
  std::memcpy(&g, l, 4);
  return g;
}

// What one batched call 9 of a list load refers to.
struct BmplLoad {
  Index *x;
  IdxParti *list;
  Bmplet **arr;  // the new array, filled by the replies
  int count;
  bool failed;
};
typedef void (*BmplRetFn)(uint16_t, const char *);

// Sign of a search bound against a let's lowest key: a marker decides, a
// NULL value makes the bound lower, else the type's compare; a bound of no
// values is equal. A let without lowest key is above a bound whose first
// marker is -1 and below any other.
int bmpl_cmp_bound(const Index *x, const Key *k, const Bmplet *let) {
  if (k == nullptr || k->n == 0) return 0;
  if (!bmpl_has_low(let)) return key_col(k, 0)->marker < 0 ? -1 : 1;
  int n = k->n < x->key_num ? k->n : x->key_num;
  for (int i = 0; i < n; i++) {
    const KeyCol *c = key_col(k, i);
    if (c->marker) return c->marker < 0 ? -1 : 1;
    if (var_is_null(&c->val)) return -1;
    int bl;
    const char *b = irow_col(bmpl_bytes(let), BMPLD_HDR, x->key_num, i, &bl);
    int r = bt_cmp_val(c->type & 0x7FFF, var_data(&c->val), static_cast<int>(c->val.len), b, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

Bmplet **bmp_lets(const Index *x, int part) { return reinterpret_cast<Bmplet **>(x->partis[part].lets); }

int bmplet_cmp_row(const Index *x, const BmpLRow *row, const Bmplet *let) {
  if (!bmpl_has_low(let)) return 1;
  const char *r = reinterpret_cast<const char *>(row);
  for (int i = 0; i < x->key_num; i++) {
    int al, bl;
    const char *a = irow_col(r, BMP_LHDR, x->key_num, i, &al);
    const char *b = irow_col(bmpl_bytes(let), BMPLD_HDR, x->key_num, i, &bl);
    int c = bt_cmp_val(x->key_types[i] & 0x7FFF, a, al, b, bl);
    if (c) return c < 0 ? -1 : 1;
  }
  return 0;
}

int bmplet_cmp_key(const Index *x, const Key *k, const Bmplet *let) { return bmpl_cmp_bound(x, k, let); }

int on_rbc_get_bmplet(uint16_t node, const char *req, char *reply) {
  std::memcpy(reply, req, 16);
  int16_t n;
  int32_t pos;
  uint32_t sto;
  std::memcpy(&n, req + 16, 2);
  std::memcpy(&pos, req + 20, 4);
  std::memcpy(&sto, req + 24, 4);
  std::memcpy(reply + 16, &pos, 4);
  try {
    Bmplet *d = get_bmplet_info(node, sto, n);
    int dl = abs16(rd16(bmpl_bytes(d), 4));
    std::memcpy(reply + 20, d, static_cast<size_t>(dl));
    mc_free(d);
    return dl + 20;
  } catch (const ZPEx &) {
    std::memset(reply + 20, 0, 8);
    return 28;
  }
}

// Contract: the context in the request's second 8 bytes names the load;
// under the list's exclusive lock a reply naming a global store puts a copy
// of its descriptor (index's context) into the slot of its position, a
// failure reply marks the load failed.
void on_rbc_ret_bmplet(uint16_t, const char *reply) {
  BmplLoad *ld;
  std::memcpy(&ld, reply + 8, sizeof ld);
  int32_t pos;
  std::memcpy(&pos, reply + 16, 4);
  const auto *d = reinterpret_cast<const Bmplet *>(reply + 20);
  BtListLock g(ld->list, true);
  if (bmpl_gsto(d) == 0 || pos < 0 || pos >= ld->count) {
    ld->failed = true;
    return;
  }
  if (ld->arr[pos]) mc_free(ld->arr[pos]);
  ld->arr[pos] = reinterpret_cast<Bmplet *>(idx_let_copy(ld->x, reinterpret_cast<const Btlet *>(d)));
}

// Contract: as the B-tree list load: the chain's records come from the
// master, each member's descriptor is asked where its major copy lives
// (batched call 9; this node in process, another node 1125 until the
// batched calls reach other nodes), a temporary table's let read directly.
// A failed reply empties the list and returns 0 without a trace; a raised
// error empties it, writes an "OpenIdxErr" trace and returns 0.
int open_bmpidx_parti(Index *x, int part, unsigned head) {
  IdxParti &p = x->partis[part];
  BmplLoad ld{x, &p, nullptr, 0, false};
  try {
    {
      BtListLock g(&p, true);
      idx_list_free(p, true);
      p.head_gsto = head;
    }
    if (head == 0) return 1;
    if (!idx_is_tmp(x)) load_gstores(head);
    int count = 0;
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) count++;
    ld.count = count;
    ld.arr = static_cast<Bmplet **>(mc_alloc0(x->mem, sizeof(Bmplet *) * static_cast<size_t>(idx_list_cap(count))));
    char req[32], reply[20 + 4096];
    int k = 0;
    for (uint32_t g = head; g && k < count && !ld.failed; g = get_next_gstore(g, nullptr), k++) {
      GStore rec;
      if (!get_gstore(g, rec)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
      uint16_t node;
      uint32_t sto;
      idx_major_copy(rec, node, sto);
      if (idx_is_tmp(x)) {
        Bmplet *d = get_bmplet_info(node, sto, x->key_num);
        BtListLock gl(&p, true);
        ld.arr[k] = reinterpret_cast<Bmplet *>(idx_let_copy(x, reinterpret_cast<const Btlet *>(d)));
        mc_free(d);
        continue;
      }
      if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      std::memset(req, 0, sizeof req);
      BmplRetFn fn = on_rbc_ret_bmplet;
      BmplLoad *lp = &ld;
      int16_t n = static_cast<int16_t>(x->key_num);
      std::memcpy(req, &fn, sizeof fn);
      std::memcpy(req + 8, &lp, sizeof lp);
      std::memcpy(req + 16, &n, 2);
      std::memcpy(req + 20, &k, 4);
      std::memcpy(req + 24, &sto, 4);
      on_rbc_get_bmplet(node, req, reply);
      on_rbc_ret_bmplet(node, reply);
    }
    Btlet **arr = reinterpret_cast<Btlet **>(ld.arr);
    ld.arr = nullptr;
    return idx_list_publish(p, arr, count, ld.failed);
  } catch (const ZPEx &e) {
    return idx_list_load_failed(p, reinterpret_cast<Btlet **>(ld.arr), ld.count, x, part, "bmpidx", e.number);
  }
}

void close_bmpidx_parti(Index *x, int part) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, true);
  idx_list_free(p, true);
}

// Contract: under the list's shared lock, start = the last let whose lowest
// key is strictly below low (at least 0), end = the last let whose lowest
// key is at or below high (at most count - 1); the pairs name the major
// copies, looked up before the lock goes.
LetPair *pick_bmplets(Index *x, int part, Key *low, Key *high, int &count) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, false);
  Bmplet **lets = bmp_lets(x, part);
  count = 0;
  if (p.let_num == 0) return nullptr;
  int start = bmp_last_let(lets, p.let_num, [&](const Bmplet *l) { return bmpl_cmp_bound(x, low, l) > 0; });
  int end = bmp_last_let(lets, p.let_num, [&](const Bmplet *l) { return bmpl_cmp_bound(x, high, l) >= 0; });
  if (end < start) return nullptr;
  count = end - start + 1;
  return idx_let_pairs(p, start, count, false);
}

void sys_append_bmplet(int db_id, int table_id, int index_id, int part, unsigned, Bmplet *let) {
  Index *x = btidx_find_index ? btidx_find_index(db_id, table_id, index_id) : nullptr;
  if (x != nullptr && x->index_type == IDX_BITMAP) append_new_bmplet(x, part, let);
}

void add_new_split_bmplet(Index *x, int part, unsigned g, Bmplet *let, GStore &first, GStore &second) {
  debug_printf("add_new_split_bmplet", "GSTO=%d", static_cast<int>(g));
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  Bmplet **lets = bmp_lets(x, part);
  int at = -1;
  for (int i = 0; i < p.let_num; i++)
    if (bmpl_gsto(lets[i]) == g) {
      at = i;
      break;
    }
  if (at < 0) return;
  if (at + 1 < p.let_num && bmpl_gsto(lets[at + 1]) == second.gsto_no) return;
  idx_list_insert(x, p, at + 1, idx_let_copy(x, reinterpret_cast<const Btlet *>(let)));
  if (gsto_is_tmp(g)) return;  // temporary records live on this node alone
  GStore a = first, b = second;
  cache_renew_gstore(a);
  cache_renew_gstore(b);
}

void append_new_bmplet(Index *x, int part, Bmplet *let) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  Bmplet **lets = bmp_lets(x, part);
  uint32_t g = bmpl_gsto(let);
  if (p.head_gsto == g || (p.let_num && bmpl_gsto(lets[p.let_num - 1]) == g)) return;
  if (p.let_num) renew_gstore(bmpl_gsto(lets[p.let_num - 1]));
  idx_list_insert(x, p, p.let_num, idx_let_copy(x, reinterpret_cast<const Btlet *>(let)));
  renew_gstore(g);
}
