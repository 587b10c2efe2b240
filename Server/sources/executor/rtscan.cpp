// The R-tree index scan: see rtscan.h.
#include "executor/rtscan.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "executor/idxfetch.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/expr_iface.h"
#include "storage/rtidx.h"
#include "storage/rtlet.h"
#include "storage/store.h"
#include "types/geometry/geo.h"
#include "types/zpvar.h"

namespace {

constexpr int ERR_RT_INDEX_GONE = 1127;  // the index was dropped or is no longer valid

int rt_parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
int rt_subparti_count(const Index *x) {
  return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
}

double lower(double v) { return std::isfinite(v) ? v - GEO_TOLERANCE : v; }
double upper(double v) { return std::isfinite(v) ? v + GEO_TOLERANCE : v; }

}  // namespace

bool rt_key_rect(int kind, int32_t tid, const ZPVar *v, Rect &out) {
  Rect b;
  if (!rtidx_value_rect(tid, v, b)) return false;
  const double L = -DBL_MAX, H = DBL_MAX;
  switch (kind) {
    case 1: out = Rect{L, L, upper(b.lx), H}; return true;
    case 2: out = Rect{lower(b.hx), L, H, H}; return true;
    case 3: out = Rect{L, lower(b.hy), H, H}; return true;
    case 4: out = Rect{L, L, H, upper(b.ly)}; return true;
    case 5:
    case 6: out = Rect{lower(b.lx), lower(b.ly), upper(b.hx), upper(b.hy)}; return true;
    default: return false;
  }
}

RtIdxScan::RtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                     IKey *shigh, int snum, RtKey *k, Eval *filt, Eval *resid, bool lock, uint16_t step,
                     uint8_t input)
    : PosListScan(TAG_RT_IDX_SCAN, x ? x->table : nullptr, tgts, n, filt, resid, lock), keys(k) {
  plan_mem = ctx;
  if (x) {
    db_id = x->db_id;
    table_id = x->table_id;
    index_id = static_cast<int32_t>(x->index_id);
    index = x;
  }
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  // A temporary table's index is opened by ids at every init, like its table.
  if (x && (x->temp_type != 0 || !table)) table = nullptr;
  share_rule();
  if (!table) index = nullptr;
  setup_list(step, input, static_cast<int32_t>(sizeof(RtIdxScanState)));
}

void RtIdxScan::free_rects(char *ws) {
  RtIdxScanState *s = st(ws);
  if (s->rects) mc_free(s->rects);
  s->rects = nullptr;
  s->rect_num = 0;
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch and resolves the table (1126) and the
// index of this execution (none, or not an R-tree index: 1127).
void RtIdxScan::init(char *ws) {
  free_parti_keys(ws);
  init_list(ws, sizeof(RtIdxScanState));
  RtIdxScanState *s = st(ws);
  Index *x = index ? index : get_index(s->tab.table, index_id);
  if (!x || x->index_type != IDX_RTREE) zp_raise(ZP_ERROR, ERR_RT_INDEX_GONE);
  s->tab.index = x;
}

// Contract: an inner node combines both sides (kind 5 intersection, else
// union); a leaf evaluates its value: NULL or a value without a rectangle
// gives none.
int RtIdxScan::compute_scan_key(RtKey *node, Rect **out, char *ws) {
  *out = nullptr;
  if (node == nullptr) return 0;
  if (node->left != nullptr) {
    Rect *a = nullptr, *b = nullptr;
    int na = compute_scan_key(node->left, &a, ws);
    int nb = 0;
    try {
      nb = compute_scan_key(node->right, &b, ws);
    } catch (...) {
      if (a) mc_free(a);
      throw;
    }
    return node->kind == 5 ? rects_inter(na, a, nb, b, out) : rects_union(na, a, nb, b, out);
  }
  ZPVar v{};
  compute_expr(node->value, &v, ws);
  Rect r;
  bool ok;
  try {
    ok = rt_key_rect(node->kind, node->value_type, &v, r);
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
  if (!ok) return 0;
  *out = static_cast<Rect *>(mc_alloc0(curr_mem(), sizeof(Rect)));
  **out = r;
  return 1;
}

// Contract: every let of every admitted part is searched on its major copy
// (a let on another node raises 1125, a missing store 847 at level 7).
XVector1K<long long> RtIdxScan::collect_rowpos(char *ws) {
  RtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  XVector1K<long long> pos;
  if (s->rect_num == 0) return pos;
  Tablet *lets = nullptr;
  try {
    const int pn = rt_parti_count(x), sn = rt_subparti_count(x);
    for (int p = 0; p < pn; p++)
      for (int sp = 0; sp < sn; sp++) {
        if (!idx_part_admitted(s->tab, x, clip, p, sp)) continue;
        int count = 0;
        lets = pick_rtlets(x, p * sn + sp, s->rect_num, s->rects, count);
        for (int l = 0; l < count; l++) {
          if (lets[l].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
          rtlet_get_rowposs(get_store(lets[l].store), s->rect_num, s->rects, pos);
        }
        if (lets) mc_free(lets);
        lets = nullptr;
      }
  } catch (...) {
    if (lets) mc_free(lets);
    pos.clear();
    throw;
  }
  sort_rowpos_tab(pos);
  distinct_rowpos_tab(pos);
  return pos;
}

// Contract: read mode as the other position-list scans; a constant filter
// that is not TRUE ends the scan before anything is read; the partition
// keys are evaluated; the rectangles computed; the positions collected
// under the partition-map lock, converted and read from the first run on.
// No rectangle or no position: false with the done flag set.
bool RtIdxScan::begin(char *ws) {
  RtIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->mode = idx_read_mode(lock_rows != 0, false, s->tab.table, s->tab.index, false);
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  init_parti_keys(ws);
  s->list.clear();
  free_rects(ws);
  s->rect_num = compute_scan_key(keys, &s->rects, ws);
  if (s->rect_num == 0) {
    s->tab.op.done = 1;
    return false;
  }
  XVector1K<long long> pos;
  {
    PartiMapLock map_lock(s->tab.table);
    pos = collect_rowpos(ws);
  }
  s->list = GPos2LPos(pos, s->mode, true, true, true, 0);
  return begin_list(ws);
}

bool RtIdxScan::next(char *ws) { return PosListScan::next(ws); }

void RtIdxScan::stop(char *ws) {
  fetch.stop(ws);
  free_parti_keys(ws);
  free_rects(ws);
  st(ws)->list.clear();
}

void RtIdxScan::clean(char *ws) {
  RtIdxScanState *s = st(ws);
  fetch.clean(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
}
