// The B-tree union scan: see uniscan.h.
#include "executor/uniscan.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/idxfetch.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/store.h"

namespace {

constexpr int UNIS_ERR_INDEX_GONE = 1127;  // the index was dropped or is no longer valid
constexpr int UNIS_ERR_TABLE_GONE = 1126;  // the table was dropped or is no longer valid

int unis_parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
int unis_subparti_count(const Index *x) {
  return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
}

// Contract: the raw positions, sorted and without repeats, join the result
// (the union of two sorted lists, repeats once); raw is left empty. A
// merge into a non-empty result is counted.
void unis_flush(XVector1K<long long> &raw, XVector1K<long long> &result, int &merges) {
  sort_rowpos_tab(raw);
  distinct_rowpos_tab(raw);
  if (result.count == 0) {
    result.clear();
    result = raw;
  } else {
    XVector1K<long long> merged = merge_rowpos_tab(result, raw);  // frees both inputs' pages
    result = merged;
    merges++;
  }
  raw = XVector1K<long long>{};
}

}  // namespace

BtUniScan::BtUniScan(MemCtx *ctx, Table *t, Eval **tgts, int n, List *sets, Eval *filt, Eval *resid, bool lock,
                     uint16_t step, uint8_t input)
    : PosListScan(TAG_BTUNI_SCAN, t, tgts, n, filt, resid, lock), key_sets(sets) {
  share_rule();
  setup(ctx, step, input);
}

BtUniScan::BtUniScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, List *sets, Eval *filt, Eval *resid,
                     bool lock, uint16_t step, uint8_t input)
    : PosListScan(TAG_BTUNI_SCAN, nullptr, tgts, n, filt, resid, lock), key_sets(sets) {
  keep_ids(db, tab_id);
  Table *opened = open_table(db, tab_id, LOCK_NONE);
  if (!opened || opened->dropped) zp_raise(3, UNIS_ERR_TABLE_GONE);
  table = opened;
  share_rule();
  setup(ctx, step, input);
}

void BtUniScan::setup(MemCtx *ctx, uint16_t step, uint8_t input) {
  plan_mem = ctx;
  setup_list(step, input, static_cast<int32_t>(sizeof(BtUniScanState)));
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch with the operator's read-in-place flag
// and resolves the table of this execution (1126); the indexes are
// resolved per key set when the positions are collected.
void BtUniScan::init(char *ws) { init_list(ws, sizeof(BtUniScanState)); }

// Contract: a kept index handle serves only with a kept table handle (a
// temporary table's plan resolves everything by ids); otherwise the index
// is found by id in the table of this execution. None: 1127.
Index *BtUniScan::key_set_index(char *ws, const KeySet *k) const {
  Index *x = table != nullptr && k->index != nullptr ? k->index : get_index(st(ws)->tab.table, k->index_id);
  if (!x) zp_raise(3, UNIS_ERR_INDEX_GONE);
  return x;
}

// Contract: the partition clause names the table's partitions, which are
// the index's parts only when the index is local and partitioned like its
// table; every part of any other index is read.
bool BtUniScan::part_admitted(char *ws, const Index *x, int p, int sp) const {
  if (clip == nullptr || x->parti_type == PARTI_NONE || !x->is_local) return true;
  const Table *t = st(ws)->tab.table;
  return test_parti_name(t, p, clip) && test_subparti_name(t, sp, clip);
}

// Contract: read mode 1 unless rows are locked, plus 2 when the table or
// (from then on) a key set's index is slowly modified. For each key set in
// order: its index (1127 when gone); its bounds evaluated with the index's
// descending flags and no workspace, CHAR values converted from the
// session's character set to the table's as for the B-tree scan; every
// admitted part's lets that the range reaches, each searched for the range
// with no index filter (a let on another node raises 1125); after each let
// the interrupt word is read, and a kill stops the operator and raises 1 at
// level 4. Whenever 2000 or more raw positions are held they are merged
// into the result, and the rest at the end. The result becomes local
// positions of the copies to read, converted once (every position of one
// global store reads the same copy), sorted and without repeats.
void BtUniScan::collect_rowpos(char *ws) {
  BtUniScanState *s = st(ws);
  Table *t = s->tab.table;
  s->mode = (lock_rows ? 0 : 1) | (t->slow_modify ? 2 : 0);
  s->merges = 0;
  const CharSet *work = curr_thd()->work_cset;
  const CharSet *tab_cset = charset_by_id(static_cast<uint32_t>(t->cset_id));
  XVector1K<long long> raw, result;
  Key *lo = nullptr, *hi = nullptr;
  int room = 0;
  try {
    foreach_cell(c, key_sets) {
      auto *k = static_cast<KeySet *>(lfirst(c));
      Index *x = key_set_index(ws, k);
      if (x->slow_modify) s->mode |= 2;
      room = x->key_num > 0 ? x->key_num : 1;
      lo = key_array_alloc(1, room);
      hi = key_array_alloc(1, room);
      ikey_eval(k->low, lo, room, x, nullptr);
      ikey_eval(k->high, hi, room, x, nullptr);
      // Bound values are in the thread's working set, as literals are; the
      // index holds the table's.
      keys_conv_cset(lo, 1, room, work, tab_cset);
      keys_conv_cset(hi, 1, room, work, tab_cset);
      const int pn = unis_parti_count(x), sn = unis_subparti_count(x);
      for (int p = 0; p < pn; p++)
        for (int sp = 0; sp < sn; sp++) {
          if (!part_admitted(ws, x, p, sp)) continue;
          if (idx_search_btlets(x, p * sn + sp, lo, hi, x->key_num, s->mode, nullptr, raw)) {
            stop(ws);
            zp_raise(4, ERR_ABORT);
          }
        }
      key_array_free(lo, 1, room);
      key_array_free(hi, 1, room);
      if (raw.count >= UNISCAN_BATCH) unis_flush(raw, result, s->merges);
    }
    if (raw.count > 0) unis_flush(raw, result, s->merges);
  } catch (...) {
    key_array_free(lo, 1, room);
    key_array_free(hi, 1, room);
    raw.clear();
    result.clear();
    throw;
  }
  s->list = GPos2LPos(result, s->mode, true, true, true, 0);
}

// Contract: a constant filter that is not TRUE ends the scan (false)
// before any index is read; otherwise the positions of every key set are
// collected under the partition-map lock and the first run started from
// entry 0; no position: false with the done flag set.
bool BtUniScan::begin(char *ws) {
  BtUniScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  s->list.clear();
  {
    PartiMapLock map_lock(s->tab.table);
    collect_rowpos(ws);
  }
  return begin_list(ws);
}

void BtUniScan::stop(char *ws) {
  BtUniScanState *s = st(ws);
  fetch.stop(ws);
  s->list.clear();
}

void BtUniScan::clean(char *ws) {
  stop(ws);
  fetch.clean(ws);
  st(ws)->tab.table = nullptr;
}

// Contract (parallel run): the table resolved as at init (1126); the
// positions collected here under the partition-map lock. Each stretch of
// consecutive positions served by one node gets a row-fetch worker on that
// node at this step aiming at the aim step; without positions one worker
// on this node reads an empty stretch. The list is released before
// returning.
int BtUniScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                   int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  BtUniScanState *s = st(ws);
  s->tab.table = resolve_table();
  int made = 0;
  try {
    s->list.clear();
    {
      PartiMapLock map_lock(s->tab.table);
      collect_rowpos(ws);
    }
    made = send_fetch_workers(ws, query_id, pe_num, pes, aim_step, consumer, mode, key_num, keys, start, producers);
  } catch (...) {
    s->list.clear();
    s->tab.table = nullptr;
    throw;
  }
  s->list.clear();
  s->tab.table = nullptr;
  return made;
}
