// The version-bounded table scans: see syncscan.h.
#include "executor/syncscan.h"

#include <cstring>

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/gstore_lookup.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

int sync_parti_n(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int sync_subparti_n(const Table *t) {
  return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1;
}

// ROWPOS, then every column that is not dropped, each read from the row
// the embedded scan publishes.
Eval **sync_targets(MemCtx *ctx, Table *t) {
  const int n = sync_target_count(t);
  auto **out = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n)));
  out[0] = make_field_val(ctx, t, PSEUDO_ROWPOS, 0, 0);
  int k = 1;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].deleted) out[k++] = make_field_val(ctx, t, i, 0, 0);
  return out;
}

}  // namespace

int sync_target_count(const Table *t) {
  int n = 1;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].deleted) n++;
  return n;
}

int sync_target_of(const Table *t, int col) {
  if (col == PSEUDO_ROWPOS) return 0;
  if (col < 0 || col >= t->field_num || t->fields[col].deleted) return -1;
  int k = 1;
  for (int i = 0; i < col; i++)
    if (!t->fields[i].deleted) k++;
  return k;
}

// ---- SyncScan -----------------------------------------------------------------------

// The targets are shared with the embedded scan, which computes them while
// it holds the row's block; the operator's own slice follows the embedded
// scan's.
SyncScan::SyncScan(MemCtx *ctx, Table *t, const SyncCtl &c, Eval *filt)
    : TabScan(0, 0, t, sync_targets(ctx, t), sync_target_count(t), filt, nullptr, false, false),
      ctl(c),
      usync(targets, target_num, c.lower, c.upper) {
  plan_mem = ctx;
  share_rule();
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(SyncScanState)));
}

void SyncScan::free_map(SyncScanState *s) {
  if (s->map_copied) mc_free(s->map);
  s->map = nullptr;
  s->map_copied = 0;
}

// Contract: clears the state, primes the embedded scan and resolves the
// table of this execution (1126 when it is gone). The store map read is
// the table's own; an automatically partitioned table's is copied under
// the cluster-wide lock of its partition map (shared), since partitions
// added meanwhile replace the live array.
void SyncScan::init(char *ws) {
  SyncScanState *s = st(ws);
  free_map(s);
  std::memset(static_cast<void *>(s), 0, sizeof(SyncScanState));
  usync.init(ws);
  Table *t = resolve_table();
  s->tab.table = t;
  if (t->auto_parti_type != 0 && t->gsto_nos != nullptr) {
    uint64_t id = auto_parti_lock_id(t->db_id, t->obj_id);
    glock(id, LOCK_S, -1);
    try {
      const int pn = sync_parti_n(t), sn = sync_subparti_n(t);
      const size_t flat = static_cast<size_t>(pn) * static_cast<size_t>(sn);
      s->map = static_cast<uint32_t *>(mc_alloc(curr_mem(), sizeof(uint32_t) * flat));
      std::memcpy(s->map, t->gsto_nos, sizeof(uint32_t) * flat);
      s->map_copied = 1;
      s->parti_n = pn;
      s->subparti_n = sn;
    } catch (...) {
      gunlock(id, LOCK_S);
      throw;
    }
    gunlock(id, LOCK_S);
  } else {
    s->map = t->gsto_nos;
    s->parti_n = sync_parti_n(t);
    s->subparti_n = sync_subparti_n(t);
  }
}

void SyncScan::start_store(char *ws) {
  SyncScanState *s = st(ws);
  UScanState *u = usync.st(ws);
  uint16_t node = 0;
  uint32_t sto = 0;
  tabscan_copy.major(s->gsto, node, sto);
  u->node = node;
  u->store_no = sto;
  usync.begin(ws);
}

// Contract: pairs in the order (0, 0), (0, 1), ..., (1, 0), ...; a pair
// whose map entry is 0 has no store and is passed over.
bool SyncScan::next_pair(char *ws) {
  SyncScanState *s = st(ws);
  for (;;) {
    if (s->subparti + 1 < s->subparti_n) {
      s->subparti++;
    } else {
      if (s->parti + 1 >= s->parti_n) return false;
      s->parti++;
      s->subparti = 0;
    }
    uint32_t g = s->map[s->parti * s->subparti_n + s->subparti];
    if (g != 0) {
      s->gsto = g;
      return true;
    }
  }
}

// Contract: row count 0; a constant filter that is not TRUE ends the scan
// at once; without a store map there is no row; otherwise the first pair
// with a store becomes current and the embedded scan is started on the
// major copy of that store.
bool SyncScan::begin(char *ws) {
  SyncScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  s->parti = 0;
  s->subparti = -1;
  s->gsto = 0;
  if (s->map == nullptr || !next_pair(ws)) {
    s->parti = -1;
    s->tab.op.done = 1;
    return false;
  }
  start_store(ws);
  return true;
}

// Contract: the rows of the current store that the filter accepts, then the
// next global store of its chain (read to its end), then the next pair's
// first store; past the last pair the embedded scan is stopped and false
// returned.
bool SyncScan::next(char *ws) {
  SyncScanState *s = st(ws);
  if (s->tab.op.done) return false;
  for (;;) {
    while (usync.next(ws)) {
      if (!cond_holds(filter, ws)) continue;
      s->tab.op.values = usync.st(ws)->targets;
      s->tab.op.rows++;
      return true;
    }
    usync.stop(ws);
    uint32_t nx = get_next_gstore(s->gsto, nullptr);
    if (nx != 0) {
      s->gsto = nx;
    } else if (!next_pair(ws)) {
      s->tab.op.done = 1;
      s->tab.op.values = nullptr;
      return false;
    }
    start_store(ws);
  }
}

void SyncScan::pause(char *ws) { usync.pause(ws); }

void SyncScan::stop(char *ws) { usync.stop(ws); }

// Contract: the embedded scan's value cells and a copied store map go, and
// the table of this execution is forgotten. Harmless when repeated.
void SyncScan::clean(char *ws) {
  SyncScanState *s = st(ws);
  usync.clean(ws);
  free_map(s);
  s->tab.table = nullptr;
  s->tab.op.values = nullptr;
}

bool SyncScan::isdel(char *ws) { return usync.st(ws)->deleted != 0; }

int SyncScan::run(char *, uint64_t, int, PE *, uint32_t, PE, int32_t, int32_t, Eval **, XVector<EjeNode> &,
                  XVector<EjeNode> *) {
  zp_raise(3, ERR_NO_SUPPORT);
}

// ---- ISyncScan ----------------------------------------------------------------------

ISyncScan::ISyncScan(MemCtx *ctx, Table *t, const SyncCtl &c)
    : TabScan(0, 0, t, sync_targets(ctx, t), sync_target_count(t), nullptr, nullptr, false, false),
      ctl(c),
      uisync(targets, target_num, c.lower, c.upper) {
  plan_mem = ctx;
  index = t->primary;
  index_id = t->primary ? static_cast<int32_t>(t->primary->index_id) : 0;
  share_rule();
  if (table == nullptr) index = nullptr;
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(ISyncScanState)));
}

void ISyncScan::init(char *ws) {
  ISyncScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(ISyncScanState));
  uisync.init(ws);
  s->tab.table = resolve_table();
  s->tab.index = s->tab.table->primary;
  s->let = -1;
}

// The lets of an index-organised table are walked once the readers of its
// row images exist; until then the scan is refused.
bool ISyncScan::begin(char *) { zp_raise(3, ERR_NO_SUPPORT); }

bool ISyncScan::next(char *ws) {
  ISyncScanState *s = st(ws);
  if (s->tab.op.done) return false;
  s->tab.op.done = 1;
  return false;
}

void ISyncScan::pause(char *ws) { uisync.pause(ws); }

void ISyncScan::stop(char *ws) { uisync.stop(ws); }

void ISyncScan::clean(char *ws) {
  ISyncScanState *s = st(ws);
  uisync.clean(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
  s->tab.op.values = nullptr;
}

bool ISyncScan::isdel(char *ws) { return uisync.st(ws)->deleted != 0; }

int ISyncScan::run(char *, uint64_t, int, PE *, uint32_t, PE, int32_t, int32_t, Eval **, XVector<EjeNode> &,
                   XVector<EjeNode> *) {
  zp_raise(3, ERR_NO_SUPPORT);
}
