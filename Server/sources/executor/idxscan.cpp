// The B-tree index scan: see idxscan.h.
#include "executor/idxscan.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/store.h"
#include "txn/lock.h"

namespace {

constexpr int ERR_INDEX_GONE = 1127;  // the index was dropped or is no longer valid

// What the scan reads of the open index, in one place.
Table *idx_table(const Index *x) { return x->table; }
int idx_key_num(const Index *x) { return x->key_num; }
int idx_auto_parti(const Index *x) { return x->auto_parti_type; }
bool idx_slow_modify(const Index *x) { return x->slow_modify; }
int32_t idx_id(const Index *x) { return static_cast<int32_t>(x->index_id); }

}  // namespace

BtIdxScan::BtIdxScan(MemCtx *, Index *x, Eval **tgts, int n, IKey *low, IKey *high, int nr, Eval *idx_filter,
                     Eval *filt, Eval *resid, bool lock, bool newest)
    : TabScan(TAG_BTIDX_SCAN, 0, x ? idx_table(x) : nullptr, tgts, n, filt, resid, lock, newest),
      empty_range(0),
      nranges(nr),
      lows(low),
      highs(high),
      index_filter(idx_filter),
      internal(true),
      fetch(tgts, n, filt, lock, !newest && !lock) {
  index = table ? x : nullptr;
  index_id = x ? idx_id(x) : 0;
  fetch.read_newest = newest ? 1 : 0;
  fetch.report_migration = 0;  // the fetch itself follows a moved store
  if (nr > 0 && low && high && low->num > 0 && high->num > 0 && ikey_slots(low)[0] == ikey_open_below() &&
      ikey_slots(high)[0] == ikey_open_above())
    empty_range = 1;
  // The row fetch's slice comes first; the operator's own follows it.
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(BtIdxScanState)));
}

// Contract: clears the state, primes the row fetch and resolves the table
// (1126) and the index (1127) of this execution; the table is tested
// first. Automatically partitioned tables, whose partition map must be
// held under its cluster-wide lock, are not supported yet (245).
void BtIdxScan::init(char *ws) {
  BtIdxScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(BtIdxScanState));
  fetch.init(ws);
  Table *t = resolve_table();
  Index *x = index ? index : get_index(t, index_id);
  if (!x) zp_raise(3, ERR_INDEX_GONE);
  if (idx_auto_parti(x) != 0 || t->auto_parti_type != 0) zp_raise(3, ERR_NO_SUPPORT);
  s->tab.table = t;
  s->tab.index = x;
}

// Contract (bound evaluation): per range one low and one high key of the
// index's key column count; a slot marked open below or above gives the
// marker, an expression gives its value with its result type (bit 15 set
// for a descending key column). The internal form converts no character
// set.
void BtIdxScan::init_scan_key(char *ws) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  int kn = idx_key_num(x);
  s->key_num = kn;
  s->ranges = nranges;
  ikey_eval_ranges(lows, highs, nranges, kn, x, &s->low, &s->high, ws);
}

void BtIdxScan::free_keys(BtIdxScanState *s) {
  key_array_free(s->low, s->ranges, s->key_num);
  key_array_free(s->high, s->ranges, s->key_num);
}

// Contract (unordered collection): every flat partition of the index, every
// range in order: the lets the range reaches, each searched for the range
// with the index filter. A let served by another node raises 1125 until
// the remote storage services exist. The positions become local positions
// of the copies to read, sorted and without repeats.
void BtIdxScan::collect_rowpos(char *ws) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  int mode = read_mode(s->tab.table) | (idx_slow_modify(x) ? 2 : 0);
  XVector1K<long long> pos;
  int parts = idx_parti_count(x);
  try {
    for (int part = 0; part < parts; part++) {
      for (int i = 0; i < s->ranges; i++) {
        Key *lo = key_at(s->low, i, s->key_num), *hi = key_at(s->high, i, s->key_num);
        int count = 0;
        LetPair *lets = pick_btlets(x, part, lo, hi, count, mode);
        try {
          for (int l = 0; l < count; l++) {
            if (lets[l].node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
            Store *sto = get_store(lets[l].sto_no);
            if (!sto) zp_raise(7, ERR_STORE_SWITCHING);
            btlet_get_rowposs(sto, lo, hi, s->key_num, index_filter, pos);
            if (take_interrupt()) {
              stop(ws);
              zp_raise(4, ERR_ABORT);
            }
          }
        } catch (...) {
          mc_free(lets);
          throw;
        }
        mc_free(lets);
      }
    }
  } catch (...) {
    pos.clear();
    throw;
  }
  s->list = GPos2LPos(pos, mode, true, true, true, 0);
}

bool BtIdxScan::start_run(char *ws, int first) {
  BtIdxScanState *s = st(ws);
  UScanState *u = fetch.st(ws);
  XVector1K<LPos> &l = s->list;
  LPos p = l[first];
  int last = first;
  while (last + 1 < l.count && lpos_node(l[last + 1]) == lpos_node(p) &&
         (!lock_rows || lpos_store(l[last + 1]) == lpos_store(p)))
    last++;
  s->last = last;
  u->list = &s->list;
  u->first = first;
  u->last = last;
  u->node = lpos_node(p);
  u->store_no = lpos_store(p);
  return fetch.begin(ws);
}

// Contract: a range open at both ends in its first column reads nothing
// (true, and next gives no row); a constant filter that is not TRUE ends
// the scan (false); otherwise the positions are collected and the first
// run started; no position: false.
bool BtIdxScan::begin(char *ws) {
  BtIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  if (empty_range) return true;
  if (const_guard(ws, filter)) return false;
  free_keys(s);
  init_scan_key(ws);
  s->list.clear();
  collect_rowpos(ws);
  if (s->list.count == 0) {
    s->tab.op.done = 1;
    return false;
  }
  return start_run(ws, 0);
}

// Contract: the rows of the current run that pass the residual filter;
// at the end of a run the next run starts after it; after the last entry
// the fetch is stopped and false returned.
bool BtIdxScan::next(char *ws) {
  BtIdxScanState *s = st(ws);
  if (!row_step(ws)) return false;
  for (;;) {
    while (fetch.next(ws)) {
      s->tab.op.values = fetch.st(ws)->targets;
      if (pass_residual(ws)) return true;
    }
    fetch.stop(ws);
    if (s->list.count == 0 || s->last >= s->list.count - 1) {
      s->tab.op.done = 1;
      return false;
    }
    start_run(ws, s->last + 1);
  }
}

void BtIdxScan::pause(char *ws) { fetch.pause(ws); }

void BtIdxScan::stop(char *ws) {
  BtIdxScanState *s = st(ws);
  fetch.stop(ws);
  free_keys(s);
  s->list.clear();
}

void BtIdxScan::clean(char *ws) {
  BtIdxScanState *s = st(ws);
  fetch.clean(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
}
