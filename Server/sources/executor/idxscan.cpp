// The B-tree index scan: see idxscan.h.
#include "executor/idxscan.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/idx_ej_iface.h"
#include "executor/idxfetch.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/store.h"

namespace {

constexpr int ERR_INDEX_GONE = 1127;  // the index was dropped or is no longer valid
constexpr uint16_t kDescKey = 0x8000;  // bit 15 of a key type word: descending

int parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
int subparti_count(const Index *x) {
  return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
}

// The filter the row fetch evaluates: none for a constant one, which the
// constant guard of begin settles once per execution.
Eval *fetch_filter(Eval *filt) { return is_const_expr(filt) ? nullptr : filt; }

}  // namespace

BtIdxScan::BtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                     IKey *shigh, int snum, PartiClip *pclip, IKey *low, IKey *high, int nr, Eval *idx_filter,
                     Eval *filt, Eval *resid, bool lock, bool newest, uint16_t step, uint8_t input)
    : TabScan(TAG_BTIDX_SCAN, 0, x ? x->table : nullptr, tgts, n, filt, resid, lock, newest),
      nranges(nr),
      lows(low),
      highs(high),
      index_filter(idx_filter),
      internal(false),
      fetch(tgts, n, fetch_filter(filt), lock, !newest && !lock),
      index_order(0) {
  plan_mem = ctx;
  if (x) {
    db_id = x->db_id;
    table_id = x->table_id;
    index_id = static_cast<int32_t>(x->index_id);
    index = x;
  }
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  clip = pclip;
  // A temporary table's index is opened by ids at every init, like its table.
  if (x && (x->temp_type != 0 || !table)) table = nullptr;
  share_rule();
  if (!table) index = nullptr;
  setup(step, input);
}

BtIdxScan::BtIdxScan(MemCtx *ctx, int db, int tab_id, int idx_id, Eval **tgts, int n, IKey *plow, IKey *phigh,
                     int pnum, IKey *slow, IKey *shigh, int snum, IKey *low, IKey *high, int nr, Eval *idx_filter,
                     Eval *filt, Eval *resid, bool lock, bool newest, uint16_t step, uint8_t input)
    : TabScan(TAG_BTIDX_SCAN, 0, nullptr, tgts, n, filt, resid, lock, newest),
      nranges(nr),
      lows(low),
      highs(high),
      index_filter(idx_filter),
      internal(false),
      fetch(tgts, n, fetch_filter(filt), lock, !newest && !lock),
      index_order(0) {
  plan_mem = ctx;
  keep_ids(db, tab_id);
  index_id = idx_id;
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(step, input);
}

BtIdxScan::BtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *low, IKey *high, int nr, Eval *idx_filter,
                     Eval *filt, Eval *resid, bool lock, bool newest)
    : TabScan(TAG_BTIDX_SCAN, 0, x ? x->table : nullptr, tgts, n, filt, resid, lock, newest),
      nranges(nr),
      lows(low),
      highs(high),
      index_filter(idx_filter),
      internal(true),
      fetch(tgts, n, fetch_filter(filt), lock, !newest && !lock),
      index_order(0) {
  plan_mem = ctx;
  if (x) {
    db_id = x->db_id;
    table_id = x->table_id;
    index_id = static_cast<int32_t>(x->index_id);
    index = table ? x : nullptr;
  }
  setup(0, 0);
}

void BtIdxScan::setup(uint16_t step, uint8_t input) {
  step_no = step;
  input_no = input;
  fetch.read_newest = read_newest;
  fetch.report_migration = 0;  // the fetch itself follows a moved store
  // The row fetch's slice comes first (reserved by its constructor); the
  // operator's own follows it.
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(BtIdxScanState)));
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch with the operator's read-in-place flag
// and resolves the table (1126) and then the index (1127) of this
// execution: the kept handles, else opened by ids.
void BtIdxScan::init(char *ws) {
  BtIdxScanState *s = st(ws);
  free_parti_keys(ws);
  free_keys(s);
  s->list.clear();
  s->lets.clear();
  std::memset(static_cast<void *>(s), 0, sizeof(BtIdxScanState));
  fetch.read_in_place = read_in_place;
  fetch.init(ws);
  Table *t = resolve_table();
  Index *x = index ? index : get_index(t, index_id);
  if (!x) zp_raise(3, ERR_INDEX_GONE);
  s->tab.table = t;
  s->tab.index = x;
}

// Contract (bound evaluation): per range one low and one high key with room
// for the index's key columns; a marked slot gives the marker, an
// expression its value with its result type (bit 15 set for a descending
// key column). Except in the internal form, CHAR bound values are converted
// from the session's character set to the table's.
void BtIdxScan::init_scan_key(char *ws) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  int kn = x->key_num;
  s->key_num = kn;
  s->ranges = nranges;
  ikey_eval_ranges(lows, highs, nranges, kn, x, &s->low, &s->high, ws);
  if (!internal) {
    // Bound values are in the thread's working set, as literals are.
    const CharSet *work = curr_thd()->work_cset;
    const CharSet *tab = charset_by_id(static_cast<uint32_t>(s->tab.table->cset_id));
    keys_conv_cset(s->low, nranges, kn, work, tab);
    keys_conv_cset(s->high, nranges, kn, work, tab);
  }
}

void BtIdxScan::free_keys(BtIdxScanState *s) {
  key_array_free(s->low, s->ranges, s->key_num);
  key_array_free(s->high, s->ranges, s->key_num);
  s->ranges = 0;
}

// Contract: an index that is not partitioned has one part, always read.
// The partition bounds and the partition clause name the table's
// partitions, which are the index's only when the index is partitioned like
// its table; for any other partitioned index every part is read (the
// residual conditions still hold), never fewer.
bool BtIdxScan::part_admitted(char *ws, int p, int sp, bool use_clip) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  Table *t = s->tab.table;
  if (x->parti_type == PARTI_NONE || !x->is_local) return true;
  TabState &ts = s->tab;
  if (ts.parti_ranges > 0 && !test_parti_cond(t, ts.parti_low, ts.parti_high, ts.parti_ranges, p)) return false;
  if (ts.subparti_ranges > 0 && x->subparti_type != PARTI_NONE &&
      !test_subparti_cond(t, ts.sub_low, ts.sub_high, ts.subparti_ranges, sp))
    return false;
  if (use_clip && clip && (!test_parti_name(t, p, clip) || !test_subparti_name(t, sp, clip))) return false;
  return true;
}

// Contract (one let): a let served by another node raises 1125 until the
// remote storage services exist; a local one is searched for every key
// range with the index filter.
void BtIdxScan::search_let(char *ws, const Tablet &let, XVector1K<long long> &pos) {
  BtIdxScanState *s = st(ws);
  if (let.node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
  Store *sto = get_store(let.store);
  if (!sto) zp_raise(7, ERR_STORE_SWITCHING);
  for (int i = 0; i < s->ranges; i++)
    btlet_get_rowposs(sto, key_at(s->low, i, s->key_num), key_at(s->high, i, s->key_num), s->key_num, index_filter,
                      pos);
}

// Contract (position order): under the partition-map lock, every admitted
// part (partition bounds and clause), every range in order: the lets the
// range reaches, each searched for that range with the index filter; after
// each let the interrupt word is read, and a kill stops the operator and
// raises 1 at level 4. The positions become local positions of the copies
// to read, sorted and without repeats.
void BtIdxScan::collect_rowpos(char *ws) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  int pn = parti_count(x), sn = subparti_count(x);
  XVector1K<long long> pos;
  try {
    PartiMapLock map_lock(s->tab.table);
    for (int p = 0; p < pn; p++)
      for (int sp = 0; sp < sn; sp++) {
        if (!part_admitted(ws, p, sp, true)) continue;
        int part = p * sn + sp;
        for (int i = 0; i < s->ranges; i++) {
          Key *lo = key_at(s->low, i, s->key_num), *hi = key_at(s->high, i, s->key_num);
          if (idx_search_btlets(x, part, lo, hi, s->key_num, s->mode, index_filter, pos)) {
            pos.clear();
            stop(ws);
            zp_raise(4, ERR_ABORT);
          }
        }
      }
  } catch (...) {
    pos.clear();
    throw;
  }
  s->list = GPos2LPos(pos, s->mode, true, true, true, 0);
}

// Contract (index order, the let list): under the partition-map lock, the
// admitted parts in increasing order (from the last to the first for a
// range-partitioned index whose first key column is descending), for each
// part and range the lets the range reaches in key order, each listed once
// (a let shared by several ranges is searched once for all of them). The
// walk starts at the first let, or at the last one for a descending scan.
void BtIdxScan::collect_btlets(char *ws) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  int pn = parti_count(x), sn = subparti_count(x);
  int parts = pn * sn;
  bool reverse = x->parti_type == PARTI_RANGE && x->key_num > 0 && (x->key_types[0] & kDescKey) != 0;
  {
    PartiMapLock map_lock(s->tab.table);
    for (int k = 0; k < parts; k++) {
      int part = reverse ? parts - 1 - k : k;
      if (!part_admitted(ws, part / sn, part % sn, true)) continue;
      for (int i = 0; i < s->ranges; i++) {
        int count = 0;
        LetPair *lets =
            pick_btlets(x, part, key_at(s->low, i, s->key_num), key_at(s->high, i, s->key_num), count, s->mode);
        for (int l = 0; l < count; l++) {
          bool seen = false;
          for (int j = 0; j < s->lets.count && !seen; j++)
            seen = s->lets[j].node == lets[l].node && s->lets[j].store == lets[l].sto_no;
          if (!seen) s->lets.add(Tablet{lets[l].node, lets[l].sto_no});
        }
        mc_free(lets);
      }
    }
  }
  s->cur_let = index_order == -1 ? s->lets.count - 1 : 0;
}

// Contract (index order, the positions of the next let): nothing while
// positions are held or when the walk has left the let list; otherwise the
// lets are searched one after another in walk order until one yields
// positions, which are converted in index order (reversed for a descending
// scan).
void BtIdxScan::collect_next_btlet_rowpos(char *ws) {
  BtIdxScanState *s = st(ws);
  if (s->list.count != 0) return;
  int step = index_order == -1 ? -1 : 1;
  while (s->list.count == 0 && s->cur_let >= 0 && s->cur_let < s->lets.count) {
    XVector1K<long long> pos;
    try {
      search_let(ws, s->lets[s->cur_let], pos);
    } catch (...) {
      pos.clear();
      throw;
    }
    s->cur_let += step;
    s->list.clear();
    s->list = GPos2LPos(pos, s->mode, true, true, false, 0);
  }
}

bool BtIdxScan::start_run(char *ws, int first) {
  BtIdxScanState *s = st(ws);
  s->last = idx_run_end(s->list, first, lock_rows != 0, s->wrap);
  return idx_fetch_run(fetch, ws, &s->list, first, s->last);
}

// Contract: with row locks the runs go by node and store from entry 0;
// otherwise a list of more than 1024 entries starts at a random entry when
// allowed and enable_btidx_rand_scan is on, and is read to its end and then
// from entry 0 up to the entry before the start; else from entry 0.
bool BtIdxScan::first_run(char *ws, bool may_start_random) {
  BtIdxScanState *s = st(ws);
  s->wrap = 0;
  if (!lock_rows && may_start_random && s->list.count > IDX_RAND_MIN && enable_btidx_rand_scan)
    s->wrap = idx_rand_start(s->list.count);
  return start_run(ws, s->wrap);
}

// Contract: the positions of a key-list begin marked prepared stand (true);
// a constant filter that is not TRUE ends the scan (false) before the index
// is read; otherwise the partition and search keys are evaluated, the
// positions collected in position or index order and the first run
// started; no position: false with the done flag set.
bool BtIdxScan::begin(char *ws) {
  BtIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  if (s->prepared) return true;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  init_parti_keys(ws);
  free_keys(s);
  init_scan_key(ws);
  s->list.clear();
  s->lets.clear();
  s->mode = idx_read_mode(lock_rows, read_newest, s->tab.table, s->tab.index, index_order == -1);
  if (index_order == 0) {
    collect_rowpos(ws);
  } else {
    collect_btlets(ws);
    collect_next_btlet_rowpos(ws);
  }
  if (s->list.count == 0) {
    s->tab.op.done = 1;
    return false;
  }
  return first_run(ws, index_order == 0 && !read_newest);
}

// Contract: the rows of the current run that pass the residual filter.
// After a run: from a random start the next run follows the last entry,
// wrapping to entry 0 and ending before the start entry; else the next run
// follows the last entry; at the end of the list an index-order scan goes
// on with the positions of the next let that has any. At the very end the
// done flag is set and false returned (the fetch stopped).
bool BtIdxScan::next(char *ws) {
  BtIdxScanState *s = st(ws);
  if (!row_step(ws, true)) return false;
  for (;;) {
    while (fetch.next(ws)) {
      s->tab.op.values = fetch.st(ws)->targets;
      if (pass_residual(ws)) return true;
    }
    fetch.stop(ws);
    int count = s->list.count;
    if (count > 0 && s->wrap != 0) {
      int from = (s->last + 1) % count;
      if (from != s->wrap) {
        start_run(ws, from);
        continue;
      }
    } else if (count > 0 && s->last < count - 1) {
      start_run(ws, s->last + 1);
      continue;
    } else if (index_order != 0 && s->lets.count > 0) {
      s->list.clear();
      collect_next_btlet_rowpos(ws);
      if (s->list.count > 0) {
        s->wrap = 0;
        start_run(ws, 0);
        continue;
      }
    }
    s->tab.op.done = 1;
    return false;
  }
}

void BtIdxScan::pause(char *ws) { fetch.pause(ws); }

// Contract: stops the row fetch, frees the search and partition keys, the
// position and let lists, and clears the prepared mark.
void BtIdxScan::stop(char *ws) {
  BtIdxScanState *s = st(ws);
  fetch.stop(ws);
  free_keys(s);
  free_parti_keys(ws);
  s->list.clear();
  s->lets.clear();
  s->prepared = 0;
}

void BtIdxScan::clean(char *ws) {
  BtIdxScanState *s = st(ws);
  fetch.clean(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
}

// Contract (parallel run): the table and index resolved as at init (1126,
// 1127); the partition and search keys evaluated; under the partition-map
// lock the lets of every admitted part (partition bounds and clause) and
// range listed once each, sorted by node and store. Each node's stretch of
// lets gets a row-position worker at this step aiming at step + 1, and
// every PE a row-fetch worker at step + 1 reading what those workers send;
// without lets one fetch worker on this node at this step sends nothing.
// The evaluated keys are released before returning.
int BtIdxScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                   int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  BtIdxScanState *s = st(ws);
  const PE me = local_pe();
  const auto aim = static_cast<uint16_t>(aim_step);
  const auto m = static_cast<uint8_t>(mode);
  const auto next_step = static_cast<uint16_t>(step_no + 1);
  Table *t = resolve_table();
  Index *x = index ? index : get_index(t, index_id);
  if (!x) zp_raise(3, ERR_INDEX_GONE);
  s->tab.table = t;
  s->tab.index = x;
  s->mode = idx_read_mode(lock_rows, read_newest, t, x, false);
  XVector<Tablet> lets;
  int made = 0;
  try {
    init_parti_keys(ws);
    free_keys(s);
    init_scan_key(ws);
    int pn = parti_count(x), sn = subparti_count(x);
    {
      PartiMapLock map_lock(t);
      for (int p = 0; p < pn; p++)
        for (int sp = 0; sp < sn; sp++) {
          if (!part_admitted(ws, p, sp, true)) continue;
          for (int i = 0; i < s->ranges; i++) {
            int count = 0;
            LetPair *picked = pick_btlets(x, p * sn + sp, key_at(s->low, i, s->key_num),
                                          key_at(s->high, i, s->key_num), count, s->mode);
            for (int l = 0; l < count; l++) lets.add(Tablet{picked[l].node, picked[l].sto_no});
            mc_free(picked);
          }
        }
    }
    sort_tablet_tab(lets);
    int kept = 0;
    for (int i = 0; i < lets.count; i++)
      if (kept == 0 || lets[i].node != lets[kept - 1].node || lets[i].store != lets[kept - 1].store)
        lets[kept++] = lets[i];
    lets.count = kept;

    if (lets.count == 0) {
      eje_note(&start, me.node, step_no, 0);
      eje_note(producers, me.node, step_no, 0);
      rfc_cre_bt_scan_ej(ws, me, query_id, step_no, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                         target_num, targets, filter, residual, db_id, table_id, index_id, 0);
      made = 1;
    } else {
      int workers = 0;
      for (int first = 0; first < lets.count;) {
        int end = first;
        while (end < lets.count && lets[end].node == lets[first].node) end++;
        eje_note(&start, lets[first].node, step_no, 0);
        rpc_cre_bt_rpos_ej(ws, lets[first].node, query_id, step_no, next_step, 1, 0, pe_num, pes, no_pe(), 0,
                           nullptr, s->key_num, s->ranges, s->low, s->high, index_filter, &lets, first,
                           end - first);
        workers++;
        first = end;
      }
      for (int i = 0; i < pe_num; i++) {
        rfc_cre_bt_scan_ej(ws, pes[i], query_id, next_step, aim, input_no, m, pe_num, pes, consumer, key_num, keys,
                           target_num, targets, filter, residual, db_id, table_id, index_id, workers);
        eje_note(producers, pes[i].node, next_step, pes[i].slot);
      }
      made = pe_num;
    }
  } catch (...) {
    lets.clear();
    free_keys(s);
    free_parti_keys(ws);
    s->tab.table = nullptr;
    s->tab.index = nullptr;
    throw;
  }
  lets.clear();
  free_keys(s);
  free_parti_keys(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
  return made;
}
