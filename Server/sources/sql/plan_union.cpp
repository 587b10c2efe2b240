// The B-tree union path and scan; see plan_union.h.
#include "sql/plan_union.h"

#include <algorithm>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "executor/exec_key.h"
#include "executor/keyset.h"
#include "executor/uniscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "parser/walkers.h"
#include "sql/plan_expr.h"
#include "sql/plan_ikey.h"
#include "sql/plan_index.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_tree.h"
#include "sql/plan_util.h"

namespace {

// Contract: a bound the union scan can evaluate without a row or a
// workspace: a constant, a parameter, or a cast, larger or smaller of such
// bounds. Markers (IS NOT NULL, ORDER BY items) and anything reading a
// column, a sub-link or a function do not qualify.
bool uni_bound_ok(const Expr *e) {
  if (e == nullptr) return false;
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprConst:
    case T_ExprParam: return true;
    case T_ExprCast: return uni_bound_ok(reinterpret_cast<const ExprCast *>(e)->arg);
    case T_ExprMax:
    case T_ExprMin: {
      auto *m = reinterpret_cast<const ExprMinMax *>(e);
      return uni_bound_ok(m->left) && uni_bound_ok(m->right);
    }
    default: return false;
  }
}

// Contract: keeps of k only the bounds the union scan can evaluate; a
// dropped bound leaves its side open, which widens the range (the filter
// still decides). The count becomes the number of leading key columns
// left with a bound; false when none is left.
bool uni_keep_bounds(BKey *k) {
  int n = 0;
  for (int i = 0; i < k->count; i++) {
    if (!uni_bound_ok(k->b[i].low)) k->b[i].low = nullptr;
    if (!uni_bound_ok(k->b[i].high)) k->b[i].high = nullptr;
    if (k->b[i].low == nullptr && k->b[i].high == nullptr) break;
    n = i + 1;
  }
  k->count = n;
  return n > 0;
}

// The key ranges of x for one disjunct, each BKey recording x, reduced to
// evaluable bounds; null when any range has none left (its rows could not
// be found through x) or x gives no ranges.
List *uni_disjunct_keys(RTable *rel, Index *x, Expr *disjunct) {
  List *keys = get_btscan_ikeys(rel, x, disjunct);
  if (keys == nullptr) return nullptr;
  foreach_cell(c, keys) {
    auto *k = static_cast<BKey *>(lfirst(c));
    if (k == nullptr || k->tag != static_cast<NodeTag>(T_BKey) || !uni_keep_bounds(k)) return nullptr;
    k->index = x;
  }
  return keys;
}

Node *uni_key_node(List *keys) {
  if (keys->next == nullptr) return static_cast<Node *>(lfirst(keys));
  auto *c = reinterpret_cast<BKeyComb *>(newNode(sizeof(BKeyComb), static_cast<NodeTag>(T_BKeyComb)));
  c->keys = keys;
  return reinterpret_cast<Node *>(c);
}

bool uni_is_sys_name_index(const Index *x) {
  return !enable_sys_name_idx && x->index_id <= 173 && x->key_num == 2 && (x->key_types[1] & 0x7FFF) == TID_CHAR;
}

// Costs of a union path: V = the summed key selectivities x T truncated
// (at least 10 when iscan_ini_cost is above 100); startup iscan_ini_cost,
// run IOTSC_ONE_COST x V; rows max(1, T x sel).
void uni_cost(PathTabScan *p, Table *t, double keysel) {
  const double trows = t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0.0;
  double v = static_cast<double>(static_cast<int64_t>(keysel * trows));
  if (v < 10 && iscan_ini_cost > 100) v = 10;
  const double sel = compute_select_rate(t, p->filter, p->cols);
  p->startup = iscan_ini_cost;
  p->run = IOTSC_ONE_COST * v;
  p->rows = std::max(1.0, trows * sel);
}

}  // namespace

int count_disjuncts(Expr *e, int limit) {
  if (e == nullptr || (e->tag != T_ExprAnd && e->tag != T_ExprOr)) return 1;
  auto *b = reinterpret_cast<ExprBool *>(e);
  const int64_t l = count_disjuncts(b->left, limit), r = count_disjuncts(b->right, limit);
  const int64_t n = e->tag == T_ExprOr ? l + r : l * r;
  return static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(limit) + 1));
}

// Contract: the restriction in disjunctive normal form (no path beyond
// UNION_MAX_DISJUNCTS disjuncts); for every disjunct in order, every ready
// B-tree index of the table (the catalog's name indexes skipped; under a
// partition clause only local indexes partitioned like the table) offers
// its key ranges bounded by constants and parameters only; the one with
// the lowest key selectivity wins (the earlier on equality). A disjunct
// without any: no path. The winners' ranges are appended to one list in
// disjunct order and their selectivities summed into the cost.
PathTabScan *make_btree_union_path(Query *, RTable *rel) {
  Table *t = rel->object;
  if (t == nullptr || t->table_type != TAB_HEAP || rel->restriction == nullptr) return nullptr;
  if (count_disjuncts(rel->restriction, UNION_MAX_DISJUNCTS) > UNION_MAX_DISJUNCTS) return nullptr;
  bool is_list = false;
  void *dnf = and_to_or(rel->restriction, is_list);
  List *disjuncts = is_list ? static_cast<List *>(dnf) : lappend(nullptr, dnf);
  List *all = nullptr;
  double keysel = 0;
  foreach_cell(d, disjuncts) {
    auto *disjunct = static_cast<Expr *>(lfirst(d));
    List *best = nullptr;
    double best_sel = 0;
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (x->valid != IDX_VALID || x->index_type != IDX_BTREE || uni_is_sys_name_index(x)) continue;
      if (!idx_serves_parti_clause(rel, x)) continue;
      List *keys = uni_disjunct_keys(rel, x, disjunct);
      if (keys == nullptr) continue;
      Node *node = uni_key_node(keys);
      if (!is_valid_iscan_key(node)) continue;
      const double sel = compute_ikey_select_rate(node);
      if (best == nullptr || sel < best_sel) {
        best = keys;
        best_sel = sel;
      }
    }
    if (best == nullptr) return nullptr;
    foreach_cell(c, best) all = lappend(all, lfirst(c));
    keysel += best_sel;
  }
  auto *p = reinterpret_cast<PathTabScan *>(newNode(sizeof(PathTabScan), T_PathTabScan));
  p->rel = rel;
  p->access = ACCESS_BT_UNION;
  p->keys = reinterpret_cast<Node *>(all);
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  uni_cost(p, t, keysel);
  return p;
}

// Contract: per BKey in order a key set of its index (id and handle) with
// bounds over all key columns of the index; for each bound column an
// ascending column takes the lower bound into the low slot and the upper
// into the high slot, a descending one the other way round; an absent or
// marked bound leaves its slot open. Both counts are the BKey's.
List *plan_union_key_sets(MemCtx *ctx, List *keys) {
  List *sets = nullptr;
  foreach_cell(c, keys) {
    auto *k = static_cast<BKey *>(lfirst(c));
    if (k == nullptr || k->tag != static_cast<NodeTag>(T_BKey) || k->index == nullptr)
      zp_raise(ZP_ERROR, ERR_UNKNOW_INDEX, ACCESS_BT_UNION);
    Index *x = k->index;
    const int n = x->key_num;
    const int count = std::min(k->count, n);
    KeySet *s = key_set_new(ctx, x, n, true);
    Eval **ls = ikey_slots(s->low), **hs = ikey_slots(s->high);
    for (int i = 0; i < count; i++) {
      Expr *lo = k->b[i].low, *hi = k->b[i].high;
      if (x->fields[i].desc) std::swap(lo, hi);
      if (lo != nullptr && !is_open_marker(lo)) ls[i] = planner_plan_expr(ctx, lo);
      if (hi != nullptr && !is_open_marker(hi)) hs[i] = planner_plan_expr(ctx, hi);
    }
    s->low->num = s->high->num = count;
    sets = mc_lappend(ctx, sets, s);
  }
  return sets;
}

// Contract: the filter split into what the row fetch evaluates and the
// residual part (whose columns join the outputs); the key sets of the
// path's key list; a BtUniScan at the next step number with the
// statement's partition clause; the outputs bound, the operator recorded in
// rel, the residual part planned into it, the path's filter restored.
Scan *plan_union_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input) {
  RTable *rel = path->rel;
  Table *t = rel->object;
  if (t == nullptr || t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const ScanFilterPlan f = plan_scan_filter(ctx, q, path);
  List *sets = plan_union_key_sets(ctx, reinterpret_cast<List *>(path->keys));
  const uint16_t step = ++steps;
  auto *scan = new (mc_alloc0(ctx, sizeof(BtUniScan)))
      BtUniScan(ctx, t, f.cevals, f.n, sets, f.filt, nullptr, rel->for_update, step, input);
  scan->clip = make_parti_clip(ctx, rel);
  finish_scan_plan(ctx, path, f, scan);
  return scan;
}
