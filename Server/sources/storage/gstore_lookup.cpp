// Lookups of gstore records on every node. The acting master of a group
// answers from its cache; other nodes read their cache first and fetch from
// the acting master, keeping a fetched record only when it is not older.
#include "storage/gstore_lookup.h"

#include <unistd.h>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/clu_calls.h"
#include "storage/gstore_dup.h"
#include "storage/tmp_gstore.h"

namespace {

bool is_acting_master(uint32_t n) { return gsto_acting_master(gsto_group(n)) == my_node_id; }

// Runs ask(master) against the acting master of n's group. A call that
// fails because that node died is retried once the node death has been
// handled and the group's acting master changed; otherwise the error
// propagates.
template <class Ask>
void ask_master(uint32_t n, Ask ask) {
  int g = gsto_group(n);
  for (;;) {
    int m = gsto_acting_master(g);
    try {
      ask(m);
      return;
    } catch (const ZPEx &e) {
      if (e.number != ERR_NODE_FAILED) throw;
      usleep(100000);
      while (deading_num > 0) usleep(100000);
      if (gsto_acting_master(g) == m) throw;
    }
  }
}

bool tmp_record(uint32_t n, GStore &out) {
  out = GStore{};
  GStore *t = get_tmp_gstore(n);
  if (!t) return false;
  out = *t;
  return true;
}

// Offers a fetched record to the cache: the record itself when accepted (or
// unknown to the master), else the newer one the cache holds.
bool take_fetched(uint32_t n, GStore &out) {
  if (out.gsto_no == 0) {
    out = GStore{};
    return false;
  }
  GStore got = out;
  if (cache_renew_gstore(got)) {
    out = got;
    return true;
  }
  // The cache holds a newer record: that one is the answer.
  out = GStore{};
  if (GStore *p = cache_get_gstore(n)) gstore_load(p, out);
  if (out.gsto_no == 0) out = GStore{};
  return out.gsto_no != 0;
}

// get_gstore and reget_gstore: cache_first chooses the cached answer on
// nodes other than the acting master.
bool lookup(uint32_t n, GStore &out, bool cache_first) {
  if (gsto_is_tmp(n)) return tmp_record(n, out);
  out = GStore{};
  if (n == 0) return false;
  int g = gsto_group(n);
  for (;;) {
    int m = gsto_acting_master(g);
    if (m == my_node_id) {
      if (cache_get_gstore(n, out)) return true;
      out = GStore{};
      return false;
    }
    if (cache_first && cache_get_gstore(n, out)) return true;
    try {
      GStore got{};
      if (cache_first)
        rfc_get_gstore(m, n, got);
      else
        rfc_reget_gstore(m, n, got);
      out = got;
      return take_fetched(n, out);
    } catch (const ZPEx &e) {
      if (e.number != ERR_NODE_FAILED) throw;
      usleep(100000);
      while (deading_num > 0) usleep(100000);
      if (gsto_acting_master(g) == m) throw;
    }
  }
}

bool valid_node(uint16_t node) { return node != 0 && clu_node_alive(node); }

void take_streamed(GStore &rec) { cache_renew_gstore(rec); }

}  // namespace

bool get_gstore(uint32_t n, GStore &out) { return lookup(n, out, true); }

bool reget_gstore(uint32_t n, GStore &out) { return lookup(n, out, false); }

void reget_gstore(uint32_t n) {
  if (n == 0 || gsto_is_tmp(n) || is_acting_master(n)) return;
  GStore r;
  lookup(n, r, false);
}

void renew_gstore(uint32_t n) {
  if (n == 0 || gsto_is_tmp(n) || is_acting_master(n)) return;
  ask_master(n, [&](int m) {
    GStore got{};
    rfc_reget_gstore(m, n, got);
    if (got.gsto_no != 0) cache_renew_gstore(got);
  });
}

uint32_t get_next_gstore(uint32_t n, GStore *out) {
  GStore r;
  if (n == 0 || !get_gstore(n, r)) return 0;
  if (out && r.next_no != 0) get_gstore(r.next_no, *out);
  return r.next_no;
}

uint32_t reget_next_gstore(uint32_t n, GStore *out) {
  GStore r;
  if (n == 0 || !reget_gstore(n, r)) return 0;
  if (out && r.next_no != 0) reget_gstore(r.next_no, *out);
  return r.next_no;
}

// The head of n's chain: n itself when it is a head, else its head_tail_no.
uint32_t get_head_gstore(uint32_t n, GStore *out) {
  if (n == 0) return 0;
  GStore r;
  get_gstore(n, r);
  if (r.is_head()) {
    if (out) *out = r;
    return n;
  }
  uint32_t h = r.head_tail_no;
  if (out) {
    if (h != 0)
      get_gstore(h, *out);
    else
      *out = GStore{};
  }
  return h;
}

// The tail of n's chain: the head's head_tail_no.
uint32_t get_tail_gstore(uint32_t n, GStore *out) {
  if (n == 0) return 0;
  GStore r;
  get_gstore(n, r);
  if (!r.is_head() && r.head_tail_no != 0) get_gstore(r.head_tail_no, r);
  uint32_t t = r.head_tail_no;
  if (out) {
    if (t != 0)
      get_gstore(t, *out);
    else
      *out = GStore{};
  }
  return t;
}

// Node and store of the major copy (the first slot in state 1) and the
// split counter. While the major is missing or on a node that is not alive,
// retries every 50 ms with a record refreshed from the acting master, up to
// major_retry_num times; then error 847.
void get_major_info(uint32_t n, uint16_t &node, uint32_t &store, uint32_t &split) {
  if (gsto_is_tmp(n)) {
    GStore r;
    tmp_record(n, r);
    node = r.node_id[0];
    store = r.store_no[0];
    split = static_cast<uint32_t>(r.split_num());
    return;
  }
  for (int i = 0;; i++) {
    int count = 0, states = 0, sp = 0;
    uint16_t nodes[3] = {};
    uint32_t stores[3] = {};
    cache_pick_copy_info(n, count, states, nodes, stores, sp);
    node = 0;
    split = static_cast<uint32_t>(sp);
    if (count != 0) {
      for (int s = 0; s < 3; s++) {
        if (((states >> (2 * s)) & 3) != GSTO_STA_MAJOR) continue;
        node = nodes[s];
        store = stores[s];
        break;
      }
      if (valid_node(node)) return;
    }
    if (i > major_retry_num) zp_raise(3, ERR_GSTO_SWITCHING);
    usleep(50000);
    reget_gstore(n);
  }
}

// The copy to read: this node's read duplicate, else a valid copy on this
// node, else the major copy on a live node; error 847 when there is none.
void get_copy_info2(uint32_t n, uint16_t &node, uint32_t &store, int mode) {
  if (gsto_is_tmp(n)) {
    GStore r;
    tmp_record(n, r);
    node = r.node_id[0];
    store = r.store_no[0];
    return;
  }
  uint32_t dup = get_cache_store_no(n);
  if (dup != 0 && dup != 0xFFFFFFFFu) {
    node = static_cast<uint16_t>(my_node_id);
    store = dup;
    return;
  }
  int count = 0, states = 0, sp = 0;
  uint16_t nodes[3] = {};
  uint32_t stores[3] = {};
  cache_pick_copy_info(n, count, states, nodes, stores, sp);
  node = 0;
  store = 0;
  for (int s = 0; s < 3; s++) {
    int st = (states >> (2 * s)) & 3;
    if (nodes[s] == my_node_id && (st == GSTO_STA_MAJOR || st == GSTO_STA_COPY)) {
      node = nodes[s];
      store = stores[s];
      return;
    }
    if (st == GSTO_STA_MAJOR && node == 0) {
      node = nodes[s];
      store = stores[s];
    }
  }
  if (!valid_node(node)) zp_raise(3, ERR_GSTO_SWITCHING);
  // Mode 3: a reader that reads n often asks for a local read duplicate.
  if (mode == 3) build_gstore_dup(n);
}

void load_gstores(uint32_t head) {
  if (head == 0 || gsto_is_tmp(head) || is_acting_master(head)) return;
  ask_master(head, [&](int m) { rpc_load_gstores(m, head, take_streamed); });
}

// Whether (node, store) is one of the copies below store_num of gstore n;
// answered by the acting master.
bool check_store_used(uint32_t n, uint16_t node, uint32_t store) {
  if (n == 0 || gsto_is_tmp(n)) return false;
  bool used = false;
  ask_master(n, [&](int m) {
    if (m != my_node_id) {
      used = rfc_check_store_used(m, n, node, store);
      return;
    }
    GStore r;
    if (!cache_get_gstore(n, r)) return;
    for (int i = 0; i < r.store_num(); i++)
      if (r.node_id[i] == node && r.store_no[i] == store) used = true;
  });
  return used;
}

void collect_chain_stores(uint32_t head, XVector<Tablet> &out) {
  for (uint32_t n = head; n != 0; n = get_next_gstore(n, nullptr)) {
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(n, node, store, split);
    out.add(Tablet{node, store});
  }
}
