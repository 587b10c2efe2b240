// The bitmap index scan: see bmpscan.h.
#include "executor/bmpscan.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "executor/idxfetch.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx.h"
#include "storage/parti.h"
#include "storage/expr_iface.h"
#include "storage/store.h"

namespace {

constexpr int ERR_BMP_INDEX_GONE = 1127;  // the index was dropped or is no longer valid

int bmp_parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
int bmp_subparti_count(const Index *x) {
  return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
}

bool bmp_is_sorted(const XVector1K<long long> &pos) {
  for (int i = 1; i < pos.count; i++)
    if (pos[i] < pos[i - 1]) return false;
  return true;
}

}  // namespace

BmpComb *bmp_comb_list(MemCtx *ctx, List *subs) {
  auto *c = static_cast<BmpComb *>(mc_alloc0(ctx, sizeof(BmpComb)));
  c->tag = static_cast<NodeTag>(TAG_BMP_COMB);
  c->subs = subs;
  return c;
}

BmpComb *bmp_comb_pair(MemCtx *ctx, Node *left, Node *right, char op) {
  auto *c = static_cast<BmpComb *>(mc_alloc0(ctx, sizeof(BmpComb)));
  c->tag = static_cast<NodeTag>(TAG_BMP_COMB);
  c->left = left;
  c->right = right;
  c->op = op;
  return c;
}

BmpIdxScan::BmpIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                       IKey *shigh, int snum, Node *set, Eval *filt, Eval *resid, bool lock, uint16_t step,
                       uint8_t input)
    : PosListScan(TAG_BMP_IDX_SCAN, t, tgts, n, filt, resid, lock), set_tree(set) {
  plan_mem = ctx;
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  share_rule();
  setup(step, input);
}

BmpIdxScan::BmpIdxScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
                       IKey *slow, IKey *shigh, int snum, Node *set, Eval *filt, Eval *resid, bool lock,
                       uint16_t step, uint8_t input)
    : PosListScan(TAG_BMP_IDX_SCAN, nullptr, tgts, n, filt, resid, lock), set_tree(set) {
  plan_mem = ctx;
  keep_ids(db, tab_id);
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(step, input);
}

void BmpIdxScan::setup(uint16_t step, uint8_t input) {
  setup_list(step, input, static_cast<int32_t>(sizeof(BmpIdxScanState)));
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch with the read-in-place flag and resolves
// the table of this execution (1126). The leaves' indexes are resolved when
// they are searched.
void BmpIdxScan::init(char *ws) {
  free_parti_keys(ws);
  init_list(ws, sizeof(BmpIdxScanState));
}

// Contract: an index that is not partitioned has one part, always read.
// For a partitioned index the partition bounds are tested on the index's
// partitions (and the sub-partition bounds on its sub-partitions when it is
// sub-partitioned); the statement's partition clause names the table's
// partitions, which are the index's only when the index is partitioned like
// its table, so it restricts only such an index (any other index has every
// part read, the filter still holding).
bool BmpIdxScan::part_admitted(char *ws, Index *x, int p, int sp) {
  return idx_part_admitted(st(ws)->tab, x, clip, p, sp);
}

// Contract (one leaf): the leaf's index (its handle, else found by id in
// the table of this execution; none, or not a bitmap index: 1127); both
// bounds evaluated without a workspace, with no descending flag and no
// character-set conversion; every let of every admitted part searched for
// [low, high] over the index's key columns (a let on another node raises
// 1125); the positions sorted and without repeats.
XVector1K<long long> BmpIdxScan::collect_leaf(char *ws, const KeySet *leaf) {
  BmpIdxScanState *s = st(ws);
  Index *x = leaf->index ? leaf->index : get_index(s->tab.table, leaf->index_id);
  if (!x || x->index_type != IDX_BITMAP) zp_raise(3, ERR_BMP_INDEX_GONE);
  if (leaf->low->num > BMP_KEY_MAX || leaf->high->num > BMP_KEY_MAX) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  XVector1K<long long> pos;
  Key *low = key_array_alloc(1, BMP_KEY_MAX), *high = key_array_alloc(1, BMP_KEY_MAX);
  LetPair *lets = nullptr;
  try {
    ikey_eval(leaf->low, low, BMP_KEY_MAX, nullptr, nullptr);
    ikey_eval(leaf->high, high, BMP_KEY_MAX, nullptr, nullptr);
    const int pn = bmp_parti_count(x), sn = bmp_subparti_count(x);
    for (int p = 0; p < pn; p++)
      for (int sp = 0; sp < sn; sp++) {
        if (!part_admitted(ws, x, p, sp)) continue;
        int count = 0;
        lets = pick_bmplets(x, p * sn + sp, low, high, count);
        for (int l = 0; l < count; l++) {
          if (lets[l].node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
          Store *sto = get_store(lets[l].sto_no);
          if (!sto) zp_raise(7, ERR_STORE_SWITCHING);
          bmplet_get_rowposs(sto, low, high, x->key_num, pos);
        }
        mc_free(lets);
        lets = nullptr;
      }
  } catch (...) {
    if (lets) mc_free(lets);
    key_array_free(low, 1, BMP_KEY_MAX);
    key_array_free(high, 1, BMP_KEY_MAX);
    pos.clear();
    throw;
  }
  key_array_free(low, 1, BMP_KEY_MAX);
  key_array_free(high, 1, BMP_KEY_MAX);
  // One let searched for one key gives its positions in order already:
  // the sort is left out then, with the same result.
  if (!bmp_is_sorted(pos)) sort_rowpos_tab(pos);
  distinct_rowpos_tab(pos);
  return pos;
}

// Contract: a leaf gives its positions; a pair node combines its left and
// right results ('|' union, '&' intersection, any other character the left
// without the right); a list node unites its sub-trees' results in list
// order. Every result is sorted and without repeats. A missing tree (a plan
// received without one) is not supported.
XVector1K<long long> BmpIdxScan::collect_rowpos(char *ws, Node *node) {
  if (node == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (is_key_set(node)) return collect_leaf(ws, reinterpret_cast<const KeySet *>(node));
  if (static_cast<int32_t>(node->tag) != TAG_BMP_COMB) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *c = reinterpret_cast<const BmpComb *>(node);
  XVector1K<long long> acc;
  if (c->subs == nullptr) {
    acc = collect_rowpos(ws, c->left);
    XVector1K<long long> right;
    try {
      right = collect_rowpos(ws, c->right);
    } catch (...) {
      acc.clear();
      throw;
    }
    if (c->op == '|') return merge_rowpos_tab(acc, right);
    if (c->op == '&') return intersect_rowpos_tab(acc, right);
    return minus_rowpos_tab(acc, right);
  }
  bool first = true;
  foreach_cell(l, c->subs) {
    if (first) {
      acc = collect_rowpos(ws, static_cast<Node *>(lfirst(l)));
      first = false;
      continue;
    }
    XVector1K<long long> more;
    try {
      more = collect_rowpos(ws, static_cast<Node *>(lfirst(l)));
    } catch (...) {
      acc.clear();
      throw;
    }
    acc = merge_rowpos_tab(acc, more);
  }
  return acc;
}

void BmpIdxScan::collect_all(char *ws, int mode) {
  BmpIdxScanState *s = st(ws);
  XVector1K<long long> pos;
  {
    PartiMapLock map_lock(s->tab.table);
    pos = collect_rowpos(ws, set_tree);
  }
  s->list = GPos2LPos(pos, mode, true, true, true, 0);
}

// Contract: a constant filter that is not TRUE ends the scan (false)
// before any index is read; otherwise the partition keys are evaluated, the
// whole set tree is collected under the partition-map lock and converted
// (read mode: 1 without row locks, plus 2 for a slowly modified table) and
// the first run, from entry 0, is started. No position: false with the done
// flag set.
bool BmpIdxScan::begin(char *ws) {
  BmpIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->mode = read_mode(s->tab.table);
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  init_parti_keys(ws);
  s->list.clear();
  collect_all(ws, s->mode);
  return begin_list(ws);
}

void BmpIdxScan::stop(char *ws) {
  BmpIdxScanState *s = st(ws);
  fetch.stop(ws);
  free_parti_keys(ws);
  s->list.clear();
}

void BmpIdxScan::clean(char *ws) {
  BmpIdxScanState *s = st(ws);
  fetch.clean(ws);
  s->tab.table = nullptr;
}

// Contract (parallel run): the table resolved (1126); the partition keys
// evaluated and every position collected here and converted with read mode
// 1 (plus 2 for a slowly modified table); each stretch of entries served by
// one node gets a row-fetch worker there at this step, aiming at the aim
// step; no position at all: one worker on this node with an empty stretch.
// The list is released before returning.
int BmpIdxScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer,
                    int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start,
                    XVector<EjeNode> *producers) {
  BmpIdxScanState *s = st(ws);
  s->tab.table = resolve_table();
  int made = 0;
  try {
    init_parti_keys(ws);
    s->list.clear();
    collect_all(ws, 1 | (s->tab.table->slow_modify ? 2 : 0));
    made = send_fetch_workers(ws, query_id, pe_num, pes, aim_step, consumer, mode, key_num, keys, start, producers);
  } catch (...) {
    s->list.clear();
    free_parti_keys(ws);
    s->tab.table = nullptr;
    throw;
  }
  s->list.clear();
  free_parti_keys(ws);
  s->tab.table = nullptr;
  return made;
}
