// The scans of index-organised tables: see iotscan.h.
#include "executor/iotscan.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/ejcreate_iface.h"
#include "executor/idx_ej_iface.h"
#include "executor/idxfetch.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/iotlet.h"
#include "storage/parti.h"
#include "storage/rowpos.h"

namespace {

constexpr int ERR_IOTS_INDEX_GONE = 1127;  // the index was dropped or is no longer valid

int iots_parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
bool iots_is_sub(const Index *x) { return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE; }
int iots_subparti_count(const Index *x) { return iots_is_sub(x) && x->subparti_num > 0 ? x->subparti_num : 1; }
int iots_flat(const IotScanState *s) { return s->parti * iots_subparti_count(s->tab.index) + s->subparti; }

// The on-line bitmap of partitions is the table's.
bool iots_parti_online(const Table *t, int p) {
  return t->parti_type == 0 || !t->parti_online || (t->parti_online[p / 8] & (1u << (p % 8))) != 0;
}

// The key index of a scan built on an open table: the table's primary
// index, when it has one.
void iots_keep_primary(TabScan *op, Table *t) {
  if (t && t->primary) {
    op->index = t->primary;
    op->index_id = static_cast<int32_t>(t->primary->index_id);
  }
}

// The filter the storage scan evaluates: none for a constant one, which the
// constant guard of begin settles once per execution.
Eval *iots_store_filter(Eval *filt) { return is_const_expr(filt) ? nullptr : filt; }

void iots_free_lets(IotScanState *s) {
  if (s->lets) mc_free(s->lets);
  s->lets = nullptr;
  s->let_num = 0;
  s->cur_let = -1;
}

// Contract (both scans): without sub-partitions every partition in turn
// from the one after the current, skipping those off line, those a
// partition clause (clip of kind 0) does not name and, for a partitioned
// index with partition ranges, those the ranges exclude; with
// sub-partitions, the admitted sub-partitions (sub-partition ranges, a
// clause of kind 1) of every admitted partition. Partition 0 passes the
// same tests as every other (the walk starts before it). False when none
// is left.
bool iots_switch_parti(IotScanState *s, const PartiClip *clip) {
  const Table *t = s->tab.table;
  Index *x = s->tab.index;
  TabState &ts = s->tab;
  const int pn = iots_parti_count(x), sn = iots_subparti_count(x);
  const bool sub = iots_is_sub(x);
  for (;;) {
    if (sub && s->parti >= 0 && s->subparti + 1 < sn) {
      s->subparti++;
      if (!test_subparti_name(t, s->subparti, clip)) continue;
      if (ts.subparti_ranges > 0 && !test_subparti_cond(x, ts.sub_low, ts.sub_high, ts.subparti_ranges, s->subparti))
        continue;
      return true;
    }
    if (s->parti + 1 >= pn) return false;
    s->parti++;
    const bool skip = !test_parti_name(t, s->parti, clip) || !iots_parti_online(t, s->parti) ||
                      (x->parti_type != PARTI_NONE && ts.parti_ranges > 0 &&
                       !test_parti_cond(x, ts.parti_low, ts.parti_high, ts.parti_ranges, s->parti));
    if (sub) {
      // Its sub-partitions follow, unless the partition is skipped.
      s->subparti = skip ? sn - 1 : -1;
      continue;
    }
    s->subparti = 0;
    if (!skip) return true;
  }
}

// Contract: the storage scan is pointed at the lets of the list after the
// current one, in order, until one starts (true); a let whose scan does
// not start is stopped and passed over. False when the list is used up.
template <class Store, class Point>
bool iots_start_next_let(Store *store, char *ws, IotScanState *s, Point point) {
  while (s->cur_let + 1 < s->let_num) {
    s->cur_let++;
    const LetPair &l = s->lets[s->cur_let];
    store->set_let(ws, l.node, l.sto_no);
    point();
    if (store->begin(ws)) return true;
    store->stop(ws);
  }
  return false;
}

// Contract (next of both): the done test and the row count (the interrupt
// word is left to the storage scans and the operators above); rows of the
// current let that accept() takes and that pass the residual filter, then
// the following lets; at
// the end the done flag is set and false returned, the storage scan
// stopped.
template <class Op, class Accept>
bool iots_next(Op *op, char *ws, Accept accept) {
  IotScanState *s = op->st(ws);
  if (s->tab.op.done) return false;
  s->tab.op.rows++;
  for (;;) {
    while (op->store->next(ws)) {
      if (!accept()) continue;
      s->tab.op.values = op->store->outputs(ws);
      if (cond_holds(op->residual, ws)) return true;
    }
    op->store->stop(ws);
    if (!op->switch_iotlet(ws)) {
      s->tab.op.done = 1;
      return false;
    }
  }
}

// Contract (begin's steps after the constant guard): the walk is placed
// before the first partition, the partition ranges are evaluated and the
// read mode of the let choice is fixed.
template <class Op>
void iots_begin_walk(Op *op, char *ws, IotScanState *s) {
  iots_free_lets(s);
  s->parti = -1;
  s->subparti = iots_is_sub(s->tab.index) ? -1 : 0;
  s->cur_range = -1;
  s->in_parti = 0;
  op->init_parti_keys(ws);
  s->mode = idx_read_mode(op->lock_rows != 0, false, s->tab.table, s->tab.index, false);
}

}  // namespace

// ---- IotTabScan ----------------------------------------------------------------------

// The storage scan's slice of the workspace comes first (reserved by its
// constructor); the operator's own follows it.
void IotTabScan::setup(MemCtx *ctx, uint16_t step, uint16_t input) {
  plan_mem = ctx;
  step_no = step;
  input_no = input;
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(IotScanState)));
}

bool IotTabScan::switch_parti(char *ws) { return iots_switch_parti(st(ws), clip); }

// Contract: what an interrupted previous execution left is released, the
// state cleared, the storage scan primed with the read-in-place flag, and
// the table (1126) and its key index resolved: the kept handles, else the
// table opened by ids and its primary index. No key index, a table that is
// not index-organised any more or an index whose let lists are not loaded:
// 1127.
void IotTabScan::init(char *ws) {
  IotScanState *s = st(ws);
  free_parti_keys(ws);
  free_keys(s);
  iots_free_lets(s);
  std::memset(static_cast<void *>(s), 0, sizeof(IotScanState));
  Table *t = resolve_table();
  UIotScanBase *u = let_scan();
  u->read_in_place = read_in_place;
  u->init(ws);
  Index *x = index ? index : t->primary;
  if (!x || t->table_type != TAB_IOT || !x->partis) zp_raise(3, ERR_IOTS_INDEX_GONE);
  s->tab.table = t;
  s->tab.index = x;
  s->cur_let = -1;
  s->cur_range = -1;
}

void IotTabScan::stop(char *ws) {
  IotScanState *s = st(ws);
  let_scan()->stop(ws);
  iots_free_lets(s);
  free_keys(s);
  free_parti_keys(ws);
}

// Contract: the storage scan's value cells go, then the table and key
// index of this execution. Harmless when repeated.
void IotTabScan::clean(char *ws) {
  IotScanState *s = st(ws);
  let_scan()->clean(ws);
  iots_free_lets(s);
  free_keys(s);
  free_parti_keys(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
  s->tab.op.values = nullptr;
}

// Contract: row count 0; a constant filter that is not TRUE ends the
// operator (false, no let touched); else the partition ranges and the key
// ranges are evaluated (at every begin: bounds may depend on outer rows) and
// the first let to read started. Nothing to read: false, the done flag set.
bool IotTabScan::begin(char *ws) {
  IotScanState *s = st(ws);
  s->tab.op.rows = 0;
  if (const_guard(ws, filter)) return false;
  iots_begin_walk(this, ws, s);
  init_scan_key(ws);
  if (!switch_iotlet(ws)) {
    s->tab.op.done = 1;
    return false;
  }
  return true;
}

// Contract (parallel run): the table (1126) and key index (1127) resolved as
// at init; a constant filter that is not TRUE reads no let; otherwise the
// partitions the serial walk admits (partition bounds, clause, on-line
// bitmap) and, for the range scan, the merged key ranges evaluated here,
// each entry's lets (those that can hold a range) gathered under the
// partition map's lock, sorted and listed once. Per node one worker over
// that node's lets; with a residual filter the workers send in turn to
// one filter worker per PE at step + 1 (only those are producers of the
// aim step). The evaluated keys and the lists are released before
// returning.
int IotTabScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                    int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  IotScanState *s = st(ws);
  const bool ranged = tag == TAG_IOT_IDX_SCAN;
  Table *t = resolve_table();
  Index *x = index ? index : t->primary;
  if (!x || t->table_type != TAB_IOT || !x->partis) zp_raise(3, ERR_IOTS_INDEX_GONE);
  free_keys(s);
  iots_free_lets(s);
  s->tab.table = t;
  s->tab.index = x;
  TabletList lets;
  auto release = [&] {
    lets.v.clear();
    iots_free_lets(s);
    free_keys(s);
    free_parti_keys(ws);
    s->tab.table = nullptr;
    s->tab.index = nullptr;
  };
  int made = 0;
  try {
    if (!(is_const_expr(filter) && !cond_holds(filter, ws))) {
      iots_begin_walk(this, ws, s);
      init_scan_key(ws);
      while (iots_switch_parti(s, clip)) {
        const int flat = iots_flat(s);
        const int n = ranged ? s->ranges : 1;
        for (int r = 0; r < n; r++) {
          int count = 0;
          LetPair *picked;
          {
            PartiMapLock map_lock(t);
            picked = ranged ? pick_btlets(x, flat, key_at(s->low, r, s->key_room), key_at(s->high, r, s->key_room),
                                          count, s->mode)
                            : pick_btlets(x, flat, count, s->mode);
          }
          for (int l = 0; l < count; l++) lets.v.add(Tablet{picked[l].node, picked[l].sto_no});
          mc_free(picked);
        }
      }
      sort_tablet_tab(lets.v);
      int kept = 0;
      for (int i = 0; i < lets.v.count; i++)
        if (kept == 0 || lets.v[i].node != lets.v[kept - 1].node || lets.v[i].store != lets.v[kept - 1].store)
          lets.v[kept++] = lets.v[i];
      lets.v.count = kept;
    }
    const bool filtered = residual != nullptr;
    const auto aim = static_cast<uint16_t>(filtered ? step_no + 1 : aim_step);
    const auto in = static_cast<uint16_t>(filtered ? 1 : input_no);
    const auto m = static_cast<uint8_t>(filtered ? DIST_TURN : mode);
    const PE to = filtered ? no_pe() : consumer;
    int groups = 0;
    for (int first = 0; first < lets.v.count;) {
      int end = first;
      while (end < lets.v.count && lets.v[end].node == lets.v[first].node) end++;
      const uint16_t node = lets.v[first].node;
      if (ranged)
        rpc_cre_iotiscan_ej(ws, node, query_id, step_no, aim, in, m, pe_num, pes, to, filtered ? 0 : key_num,
                            filtered ? nullptr : keys, target_num, targets, filter, s->ranges, s->key_room, s->low,
                            s->high, &lets.v, first, end - first);
      else
        rpc_cre_iotsscan_ej(ws, node, query_id, step_no, aim, in, m, pe_num, pes, to, filtered ? 0 : key_num,
                            filtered ? nullptr : keys, target_num, targets, filter, &lets.v, first, end - first);
      eje_note(&start, node, step_no, 0);
      if (!filtered) eje_note(producers, node, step_no, 0);
      groups++;
      first = end;
    }
    made = groups;
    if (filtered && groups > 0) {
      const auto next_step = static_cast<uint16_t>(step_no + 1);
      for (int i = 0; i < pe_num; i++) {
        rfc_cre_filt_ej(ws, pes[i], query_id, next_step, static_cast<uint16_t>(aim_step), input_no,
                        static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, 0, nullptr, residual, groups);
        eje_note(producers, pes[i].node, next_step, pes[i].slot);
      }
      made = pe_num;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  return made;
}

// ---- IotSeqScan ----------------------------------------------------------------------

IotSeqScan::IotSeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                       IKey *shigh, int snum, Eval *filt, Eval *resid, bool lock, uint16_t step, uint16_t input)
    : IotTabScan(TAG_IOT_SEQ_SCAN, t, tgts, n, filt, resid, lock),
      uiot(tgts, n, iots_store_filter(filt), lock),
      store(&uiot) {
  iots_keep_primary(this, t);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  share_rule();
  if (!table) index = nullptr;
  setup(ctx, step, input);
}

IotSeqScan::IotSeqScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
                       IKey *slow, IKey *shigh, int snum, Eval *filt, Eval *resid, bool lock, uint16_t step,
                       uint16_t input)
    : IotTabScan(TAG_IOT_SEQ_SCAN, nullptr, tgts, n, filt, resid, lock),
      uiot(tgts, n, iots_store_filter(filt), lock),
      store(&uiot) {
  keep_ids(db, tab_id);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(ctx, step, input);
}

// Contract: the next let of the current entry's list; when the list is used
// up, the next entry (switch_parti) and all its lets, in key order (an entry
// without lets is passed over). The let list is taken under the partition
// map's lock. False when no entry is left.
bool IotSeqScan::switch_iotlet(char *ws) {
  IotScanState *s = st(ws);
  for (;;) {
    if (iots_start_next_let(store, ws, s, [] {})) return true;
    if (!iots_switch_parti(s, clip)) return false;
    iots_free_lets(s);
    int count = 0;
    LetPair *lets;
    {
      PartiMapLock map_lock(s->tab.table);
      lets = pick_btlets(s->tab.index, iots_flat(s), count, s->mode);
    }
    s->lets = lets;
    s->let_num = count;
  }
}

bool IotSeqScan::next(char *ws) {
  return iots_next(this, ws, [] { return true; });
}


// ---- IotIdxScan ----------------------------------------------------------------------

IotIdxScan::IotIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                       IKey *shigh, int snum, IKey *low, IKey *high, int nr, Eval *filt, Eval *resid, bool lock,
                       uint16_t step, uint16_t input)
    : IotTabScan(TAG_IOT_IDX_SCAN, t, tgts, n, filt, resid, lock),
      nranges(nr),
      lows(low),
      highs(high),
      internal(false),
      uiot(tgts, n, t && t->primary ? t->primary->key_num : 0, iots_store_filter(filt), lock),
      store(&uiot) {
  iots_keep_primary(this, t);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  share_rule();
  if (!table) index = nullptr;
  setup(ctx, step, input);
}

IotIdxScan::IotIdxScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
                       IKey *slow, IKey *shigh, int snum, IKey *low, IKey *high, int nr, Eval *filt, Eval *resid,
                       bool lock, uint16_t step, uint16_t input)
    : IotTabScan(TAG_IOT_IDX_SCAN, nullptr, tgts, n, filt, resid, lock),
      nranges(nr),
      lows(low),
      highs(high),
      internal(false),
      uiot(tgts, n, low && low->num > 0 ? low->num : 0, iots_store_filter(filt), lock),
      store(&uiot) {
  keep_ids(db, tab_id);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(ctx, step, input);
}

IotIdxScan::IotIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *low, IKey *high, int nr, Eval *filt,
                       Eval *resid, bool lock)
    : IotTabScan(TAG_IOT_IDX_SCAN, t, tgts, n, filt, resid, lock),
      nranges(nr),
      lows(low),
      highs(high),
      internal(true),
      uiot(tgts, n, t && t->primary ? t->primary->key_num : 0, iots_store_filter(filt), lock),
      store(&uiot) {
  iots_keep_primary(this, t);
  setup(ctx, 0, 0);
}

void IotIdxScan::free_keys(IotScanState *s) {
  key_array_free(s->low, s->evaluated, s->key_room);
  key_array_free(s->high, s->evaluated, s->key_room);
  s->evaluated = 0;
  s->ranges = 0;
}

// Contract: per pair one low and one high key with room for the key
// index's columns (a marked slot gives the marker, an expression its value
// typed with its result type); except in the internal form, CHAR values are
// converted from the session's character set to the table's, in which the
// stored keys are; then the ranges are merged into disjoint intervals in
// ascending key order, overlapping or touching ranges made one from the
// lowest low key to the highest high key (an open low end reaches every
// range above it).
void IotIdxScan::init_scan_key(char *ws) {
  IotScanState *s = st(ws);
  free_keys(s);
  if (nranges <= 0 || !lows || !highs) return;
  const int kn = s->tab.index->key_num;
  s->key_room = kn;
  s->evaluated = nranges;  // every key is freed should an evaluation fail
  ikey_eval_ranges(lows, highs, nranges, kn, s->tab.index, &s->low, &s->high, ws);
  if (!internal) {
    const CharSet *work = curr_thd()->work_cset;
    const CharSet *tab = charset_by_id(static_cast<uint32_t>(s->tab.table->cset_id));
    keys_conv_cset(s->low, nranges, kn, work, tab);
    keys_conv_cset(s->high, nranges, kn, work, tab);
  }
  merge_key_ranges(s->low, s->high, nranges, kn, &s->ranges);
}

// Contract: the next let of the current range's list; when it is used up,
// the next merged range of the current entry with the lets of that entry
// that can hold its keys (a range no let can hold starts no storage scan);
// when the ranges of the entry are used up, the next entry (switch_parti)
// from its first range. Each let is read between its range's low and high
// keys. False when no entry is left.
bool IotIdxScan::switch_iotlet(char *ws) {
  IotScanState *s = st(ws);
  for (;;) {
    auto bound = [&] {
      store->set_bounds(ws, key_at(s->low, s->cur_range, s->key_room), key_at(s->high, s->cur_range, s->key_room));
      s->low_passed = 0;
    };
    if (iots_start_next_let(store, ws, s, bound)) return true;
    if (s->in_parti && s->cur_range + 1 < s->ranges) {
      s->cur_range++;
      iots_free_lets(s);
      int count = 0;
      LetPair *lets;
      {
        PartiMapLock map_lock(s->tab.table);
        lets = pick_btlets(s->tab.index, iots_flat(s), key_at(s->low, s->cur_range, s->key_room),
                           key_at(s->high, s->cur_range, s->key_room), count, s->mode);
      }
      s->lets = lets;
      s->let_num = count;
      continue;
    }
    s->in_parti = 0;
    if (!iots_switch_parti(s, clip)) return false;
    s->in_parti = 1;
    s->cur_range = -1;
    iots_free_lets(s);
  }
}

// Contract: as IotSeqScan's next, but a let's storage scan starts at the
// last row below its range's low key, which is no row of the range: the
// rows below the low key are passed over (a row at the end of one range
// would otherwise come again as the row below the next range, and a row
// outside every range would come at all). Keys ascend within a let, so the
// test ends with the first row at or above the low key.
bool IotIdxScan::next(char *ws) {
  IotScanState *s = st(ws);
  return iots_next(this, ws, [&] {
    if (s->low_passed) return true;
    const char *row = store->ist(ws)->cur;
    Key *low = key_at(s->low, s->cur_range, s->key_room);
    if (row != nullptr && key_cmp_brow(low, row) > 0) return false;
    s->low_passed = 1;
    return true;
  });
}

