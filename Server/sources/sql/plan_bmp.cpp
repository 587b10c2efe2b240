// The bitmap access path and the bitmap scan; see plan_bmp.h.
#include "sql/plan_bmp.h"

#include <algorithm>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "executor/bmpscan.h"
#include "executor/exec_key.h"
#include "executor/keyset.h"
#include "frame/error.h"
#include "frame/memctx.h"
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

// A node a bitmap bound may be made of: the scan evaluates its bounds
// without the current row, so only constants and parameters, cast or
// combined into a run-time larger or smaller value.
signed char bmpp_not_value(Expr *e, void *, void *) {
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprCast:
    case T_ExprMax:
    case T_ExprMin: return -1;
    default: return 1;
  }
}

bool bmpp_bound_ok(Expr *e) { return e != nullptr && traver_check_expr(e, bmpp_not_value, nullptr, nullptr, 0) < 0; }

// The key of one condition tree on x: the B-tree bounds of cond with every
// bound that is not a value left open; null when no leading key column
// stays bound.
BKey *bmpp_leaf(RTable *rel, Index *x, Expr *cond) {
  BKey *k = new_bkey(x);
  get_btscan_ikey(rel, x, cond, k, true, false);
  int n = 0;
  for (int i = 0; i < x->key_num; i++) {
    if (!bmpp_bound_ok(k->b[i].low)) k->b[i].low = nullptr;
    if (!bmpp_bound_ok(k->b[i].high)) k->b[i].high = nullptr;
  }
  while (n < x->key_num && (k->b[n].low != nullptr || k->b[n].high != nullptr)) n++;
  if (n == 0) {
    mc_free(k);
    return nullptr;
  }
  k->count = n;
  return k;
}

BKeyComb *bmpp_comb(char op, Node *l, Node *r) {
  auto *c = reinterpret_cast<BKeyComb *>(newNode(sizeof(BKeyComb), static_cast<NodeTag>(T_BKeyComb)));
  c->op = op;
  c->left = l;
  c->right = r;
  return c;
}

// The keys of an IN list on the first key column of x: one equality key
// per item; null when any item cannot bound the column (a key missing an
// item would lose its rows).
Node *bmpp_in_keys(RTable *rel, Index *x, ExprIn *in) {
  List *keys = nullptr;
  ExprOp eq{};
  eq.tag = T_ExprOp;
  eq.op_name = const_cast<char *>("=");
  eq.left = in->arg;
  foreach_cell(c, in->items) {
    auto *item = static_cast<Expr *>(lfirst(c));
    BKey *k = nullptr;
    if (bmpp_bound_ok(item)) {
      eq.right = item;
      k = bmpp_leaf(rel, x, reinterpret_cast<Expr *>(&eq));
    }
    if (k == nullptr || k->count != 1) {
      if (k != nullptr) mc_free(k);
      foreach_cell(d, keys) mc_free(lfirst(d));
      return nullptr;
    }
    keys = lappend(keys, k);
  }
  if (keys == nullptr) return nullptr;
  if (keys->next == nullptr) return static_cast<Node *>(lfirst(keys));
  auto *c = reinterpret_cast<BKeyComb *>(newNode(sizeof(BKeyComb), static_cast<NodeTag>(T_BKeyComb)));
  c->keys = keys;
  return reinterpret_cast<Node *>(c);
}

double bmpp_table_rows(const Table *t) { return t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0.0; }

}  // namespace

// Contract: a comparison or BETWEEN gives the key of the first bitmap
// index it bounds; an AND the '&' of both sides' keys, or the one side that
// has keys (a side that is a NOT gives none: a difference of positions
// would drop rows whose index entry no longer matches the row image the
// statement sees, such as a row updated earlier in the transaction, whose
// old entry is only removed at commit); an OR the '|' of both sides' keys,
// none unless both have keys; an IN list (not NOT IN) on the first key
// column of a bitmap index one key per item, united; anything else none.
Node *get_bmpscan_ikeys(RTable *rel, List *bitmap_indexes, Expr *e) {
  if (e == nullptr) return nullptr;
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprOp:
    case T_ExprBetween:
      foreach_cell(c, bitmap_indexes) {
        BKey *k = bmpp_leaf(rel, static_cast<Index *>(lfirst(c)), e);
        if (k != nullptr) return reinterpret_cast<Node *>(k);
      }
      return nullptr;
    case T_ExprAnd: {
      auto *b = reinterpret_cast<ExprBool *>(e);
      Node *l = get_bmpscan_ikeys(rel, bitmap_indexes, b->left);
      Node *r = get_bmpscan_ikeys(rel, bitmap_indexes, b->right);
      if (l != nullptr && r != nullptr) return reinterpret_cast<Node *>(bmpp_comb('&', l, r));
      return l != nullptr ? l : r;
    }
    case T_ExprOr: {
      auto *b = reinterpret_cast<ExprBool *>(e);
      Node *l = get_bmpscan_ikeys(rel, bitmap_indexes, b->left);
      if (l == nullptr) return nullptr;
      Node *r = get_bmpscan_ikeys(rel, bitmap_indexes, b->right);
      if (r == nullptr) return nullptr;
      return reinterpret_cast<Node *>(bmpp_comb('|', l, r));
    }
    case T_ExprIn: {
      auto *in = reinterpret_cast<ExprIn *>(e);
      if (in->not_in || in->items == nullptr) return nullptr;
      foreach_cell(c, bitmap_indexes) {
        auto *x = static_cast<Index *>(lfirst(c));
        if (get_index_fno(rel, x, in->arg) != 0) continue;
        return bmpp_in_keys(rel, x, in);
      }
      return nullptr;
    }
    default: return nullptr;
  }
}

void cost_bmpscan(PathTabScan *p, double t_rows) {
  p->startup = 3.0 * ISCAN_INI_COST;
  p->run = ISCAN_ONE_COST * t_rows / 200.0;
  p->rows = std::max(10.0, t_rows / 2000.0);
}

// Contract: see plan_bmp.h. The bitmap indexes are the table's ready ones
// in list order, up to the index a hint forces onto best.
PathTabScan *path_bmp_scan(Query *q, RTable *rel, PathTabScan *best) {
  Table *t = rel->object;
  if (t == nullptr || rel->restriction == nullptr) return nullptr;
  const Index *forced = best != nullptr && have_hint_idx_path(q, best) == 1 ? best->index : nullptr;
  List *bmps = nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x == forced) break;
    if (x->valid == IDX_VALID && x->index_type == IDX_BITMAP && x->key_num > 0 && idx_serves_parti_clause(rel, x))
      bmps = lappend(bmps, x);
  }
  if (bmps == nullptr) return nullptr;
  Node *keys = get_bmpscan_ikeys(rel, bmps, rel->restriction);
  if (!is_valid_iscan_key(keys)) return nullptr;
  auto *p = reinterpret_cast<PathTabScan *>(newNode(sizeof(PathTabScan), T_PathTabScan));
  p->rel = rel;
  p->access = ACCESS_BITMAP;
  p->keys = keys;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  cost_bmpscan(p, bmpp_table_rows(t));
  if (best == nullptr || path_total(best) > path_total(p)) {
    if (best != nullptr) free_path(best);
    return p;
  }
  free_path(p);
  return best;
}

// Contract: a BKey gives a key set over its index (the handle kept unless
// the index belongs to a temporary table) with room for every key column;
// bound column i takes its planned lower bound into low slot i and its
// upper bound into high slot i, an absent or marked bound leaving the slot
// open; both counts are the BKey's. No exchange for descending columns.
// A list comb gives a list node of its members, an operator comb a pair
// node with the operator.
Node *plan_bmp_scan_set(MemCtx *ctx, Node *keys) {
  if (keys == nullptr) return nullptr;
  if (keys->tag == static_cast<NodeTag>(T_BKey)) {
    auto *k = reinterpret_cast<BKey *>(keys);
    Index *x = k->index;
    KeySet *ks = key_set_new(ctx, x, x->key_num, x->temp_type == 0);
    Eval **ls = ikey_slots(ks->low), **hs = ikey_slots(ks->high);
    const int n = std::min(k->count, x->key_num);
    for (int i = 0; i < n; i++) {
      Expr *lo = k->b[i].low, *hi = k->b[i].high;
      if (lo != nullptr && !is_open_marker(lo)) ls[i] = planner_plan_expr(ctx, lo);
      if (hi != nullptr && !is_open_marker(hi)) hs[i] = planner_plan_expr(ctx, hi);
    }
    ks->low->num = n;
    ks->high->num = n;
    return reinterpret_cast<Node *>(ks);
  }
  if (keys->tag != static_cast<NodeTag>(T_BKeyComb)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *c = reinterpret_cast<BKeyComb *>(keys);
  if (c->keys != nullptr) {
    List *subs = nullptr;
    foreach_cell(l, c->keys) subs = mc_lappend(ctx, subs, plan_bmp_scan_set(ctx, static_cast<Node *>(lfirst(l))));
    return reinterpret_cast<Node *>(bmp_comb_list(ctx, subs));
  }
  Node *l = plan_bmp_scan_set(ctx, c->left);
  Node *r = plan_bmp_scan_set(ctx, c->right);
  return reinterpret_cast<Node *>(bmp_comb_pair(ctx, l, r, c->op));
}

// Contract: the filter split into what the row fetch evaluates and the
// residual part (whose columns join the outputs); no partition bounds (the
// path names no index); the statement's partition clause restricts the
// scan; the set tree planned; one step number. The outputs are bound, the
// operator recorded in rel, the residual part planned into it, the path's
// filter restored.
Scan *plan_bmp_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input) {
  RTable *rel = path->rel;
  Table *t = rel->object;
  if (t == nullptr || t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const ScanFilterPlan f = plan_scan_filter(ctx, q, path);
  Node *set = plan_bmp_scan_set(ctx, path->keys);
  const uint16_t step = ++steps;
  auto *scan = new (mc_alloc0(ctx, sizeof(BmpIdxScan))) BmpIdxScan(ctx, t, f.cevals, f.n, nullptr, nullptr, 0, nullptr, nullptr, 0, set, f.filt, nullptr, rel->for_update,
                 step, input);
  scan->clip = make_parti_clip(ctx, rel);
  finish_scan_plan(ctx, path, f, scan);
  return scan;
}
