// The index consistency check: counts and key order of the lets of a
// B-tree index, partition by partition.
#include "catalog/idx_check.h"

#include <cstdio>
#include <vector>

#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/btlet_rfc_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/store.h"
#include "types/zpvar.h"

namespace {

// One key's value cells, freed however the check ends.
struct IchkCells {
  std::vector<ZPVar> v;
  explicit IchkCells(int n) : v(static_cast<size_t>(n > 0 ? n : 1)) {}
  ~IchkCells() {
    for (ZPVar &c : v) var_free(&c);
  }
  IchkCells(const IchkCells &) = delete;
  IchkCells &operator=(const IchkCells &) = delete;
};

// The let's live index rows, checked against the key types where the let
// lives.
int ichk_rows(const Tablet &let, const Index *x) {
  if (let.node != my_node_id) return rfc_check_btlet(let.node, let.store, x->key_types, x->key_num);
  Store *s = get_store(let.store);
  if (s == nullptr) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return btlet_check_irows(s, x->key_types, x->key_num);
}

// The let's lowest (or highest) key into cells.
void ichk_bound(const Tablet &let, ZPVar *cells, int n, bool high) {
  if (let.node == my_node_id) {
    if (high)
      btlet_get_max_val(let.store, cells, n);
    else
      btlet_get_min_val(let.store, cells, n);
  } else if (high) {
    rfc_btlet_get_max_val(let.node, let.store, cells, n);
  } else {
    rfc_btlet_get_min_val(let.node, let.store, cells, n);
  }
}

// Whether the previous let's highest key lies above this let's lowest, in
// the index's own order (descending keys reversed, NULL above every
// value): the first key that differs decides.
bool ichk_cross(const Index *x, const ZPVar *prev_high, const ZPVar *low) {
  for (int k = 0; k < x->key_num; k++) {
    const ZPVar &a = prev_high[k], &b = low[k];
    const bool an = var_is_null(&a), bn = var_is_null(&b);
    const int r = bt_cmp_val(x->key_types[k], an ? nullptr : var_data(&a), an ? 0 : static_cast<int>(a.len),
                             bn ? nullptr : var_data(&b), bn ? 0 : static_cast<int>(b.len));
    if (r != 0) return r > 0;
  }
  return false;
}

// Steps of one partition: the rows of its lets, the overlap messages;
// returns the partition's row count.
long long ichk_parti(Index *x, int p, IchkCells &low, IchkCells &prev_high) {
  TabletList lets;
  pick_btlets(x, p, lets.v, 0);
  long long rows = 0;
  bool have_prev = false;
  for (int i = 0; i < lets.v.count; i++) {
    const Tablet let = lets.v[i];
    const int n = ichk_rows(let, x);
    rows += n;
    // A let without live rows has no key range: it is passed over, and the
    // next let is compared with the last one that had rows.
    if (n <= 0) continue;
    if (have_prev) {
      ichk_bound(let, low.v.data(), x->key_num, false);
      if (ichk_cross(x, prev_high.v.data(), low.v.data())) std::printf("BtIdx belet area cross:%d\r\n", i);
    }
    ichk_bound(let, prev_high.v.data(), x->key_num, true);
    have_prev = true;
  }
  return rows;
}

}  // namespace

// Contract: see idx_check.h. The let lists are read under their own read
// locks one partition at a time (the lets of a partition are named before
// any is checked); no other lock than the automatic partition lock is held
// while the lets are checked.
void check_index(Index *index) {
  if (index == nullptr) return;
  Table *t = index->table;
  if (index->index_type != IDX_BTREE || t == nullptr || t->table_type != TAB_HEAP)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const char *iname = index->index_name != nullptr ? index->index_name : "";
  long long total = 0;
  {
    AutoPartiSLock lock(t);
    IchkCells low(index->key_num), prev_high(index->key_num);
    const int parts = index->partis != nullptr ? idx_parti_count(index) : 0;
    for (int p = 0; p < parts; p++) {
      const long long rows = ichk_parti(index, p, low, prev_high);
      std::printf("Idx(%s) parti_no:%d part_irow_num=%lld\r\n", iname, p, rows);
      total += rows;
    }
  }
  std::printf("Idx(%s.%s) total_irow_num=%lld\r\n", t->name != nullptr ? t->name : "", iname, total);
  std::fflush(stdout);
}
