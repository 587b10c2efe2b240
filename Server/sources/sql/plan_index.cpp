// Index paths and index-scan planning; see plan_index.h.
#include "sql/plan_index.h"

#include <algorithm>
#include <cstring>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "executor/ftscan.h"
#include "executor/idxscan.h"
#include "executor/iotscan.h"
#include "executor/rtscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "parser/walkers.h"
#include "sql/plan_bmp.h"
#include "sql/plan_expr.h"
#include "sql/plan_group.h"
#include "sql/plan_ikey.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_tree.h"
#include "sql/plan_union.h"
#include "sql/plan_util.h"
#include "types/ttype.h"

namespace {

template <class T>
T *new_path(NodeTag tag) {
  return reinterpret_cast<T *>(newNode(sizeof(T), tag));
}

double table_rows(const Table *t) { return t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0.0; }

// The catalog's name indexes (two keys, the second a character column) are
// left to the catalog cursors unless enable_sys_name_idx is on.
bool is_sys_name_index(const Index *x) {
  return !enable_sys_name_idx && x->index_id <= 173 && x->key_num == 2 && (x->key_types[1] & 0x7FFF) == TID_CHAR;
}

Eval *pe(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

// Costs of a B-tree range path: V = keysel x T truncated (at least 10 when
// iscan_ini_cost is above 100); rows max(1, T x sel). A heap table: startup
// iscan_ini_cost, run ISCAN_ONE_COST x V. An index-organised table, whose
// rows are read in the index itself: startup IOTSC_INI_COST, run
// IOTSC_ONE_COST x V.
void cost_btscan(PathTabScan *p, Table *t, Expr *restriction) {
  const double trows = table_rows(t);
  double v = static_cast<double>(static_cast<int64_t>(compute_ikey_select_rate(p->keys) * trows));
  if (v < 10 && iscan_ini_cost > 100) v = 10;
  const double sel = compute_select_rate(t, restriction, p->cols);
  if (t != nullptr && t->table_type == TAB_IOT) {
    p->startup = IOTSC_INI_COST;
    p->run = IOTSC_ONE_COST * v;
  } else {
    p->startup = iscan_ini_cost;
    p->run = ISCAN_ONE_COST * v;
  }
  p->rows = std::max(1.0, trows * sel);
}

int bkey_count(Node *k) {
  if (k == nullptr) return 0;
  if (k->tag == static_cast<NodeTag>(T_BKey)) return reinterpret_cast<BKey *>(k)->count;
  auto *c = reinterpret_cast<BKeyComb *>(k);
  return c->keys != nullptr ? bkey_count(static_cast<Node *>(lfirst(c->keys))) : 0;
}

// ---- index filter ------------------------------------------------------------------------------

// The key position of a qualifying column: a column key of x with the
// reference's number, at or beyond min_pos; -1 otherwise. CHAR columns do
// not qualify (the entry's text is not converted to the session's
// character set by the index layer), nor do columns of other relations.
int filter_pos(Index *x, RTable *rel, const Expr *e, int min_pos) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  auto *a = reinterpret_cast<const ExprAttr *>(e);
  if (a->rel != rel || a->col_no < 0) return -1;
  if (e->type == nullptr || e->type->type_id == TID_CHAR || e->type->is_large) return -1;
  for (int i = 0; i < x->key_num; i++)
    if (x->fields[i].func_expr == nullptr && x->fields[i].field_no == a->col_no) return i >= min_pos ? i : -1;
  return -1;
}

Expr *idx_col(Index *x, const Expr *col, int pos) {
  auto *n = new_node<ExprIdxFilter>(T_ExprIdxFilter);
  n->type = col->type;
  n->typmod = col->typmod;
  n->pos1 = pos;
  n->pos2 = x->key_num;
  return reinterpret_cast<Expr *>(n);
}

template <class T>
T *copy_node(const T *src) {
  auto *c = static_cast<T *>(mc_alloc(curr_mem(), sizeof(T)));
  std::memcpy(static_cast<void *>(c), src, sizeof(T));
  c->eval = nullptr;
  return c;
}

Expr *idx_filter_of(Index *x, RTable *rel, Expr *f, int min_pos) {
  if (f == nullptr) return nullptr;
  switch (static_cast<int32_t>(f->tag)) {
    case T_ExprAnd: {
      auto *b = reinterpret_cast<ExprBool *>(f);
      Expr *l = idx_filter_of(x, rel, b->left, min_pos);
      Expr *r = idx_filter_of(x, rel, b->right, min_pos);
      if (l != nullptr && r != nullptr) return make_and_expr(l, r);
      return l != nullptr ? l : r;
    }
    case T_ExprOp: {
      auto *o = reinterpret_cast<ExprOp *>(f);
      if (o->left == nullptr || o->right == nullptr) return nullptr;
      const int lp = filter_pos(x, rel, o->left, min_pos), rp = filter_pos(x, rel, o->right, min_pos);
      const bool lc = o->left->tag == T_ExprAttr, rc = o->right->tag == T_ExprAttr;
      const bool lv = o->left->tag == T_ExprConst || o->left->tag == T_ExprParam;
      const bool rv = o->right->tag == T_ExprConst || o->right->tag == T_ExprParam;
      ExprOp *c = nullptr;
      if (lc && rc) {
        if (lp < 0 || rp < 0) return nullptr;
        c = copy_node(o);
        c->left = idx_col(x, o->left, lp);
        c->right = idx_col(x, o->right, rp);
      } else if (lc && rv) {
        if (lp < 0) return nullptr;
        c = copy_node(o);
        c->left = idx_col(x, o->left, lp);
      } else if (lv && rc) {
        if (rp < 0) return nullptr;
        c = copy_node(o);
        c->right = idx_col(x, o->right, rp);
      }
      return reinterpret_cast<Expr *>(c);
    }
    case T_ExprBetween: {
      auto *b = reinterpret_cast<ExprBetween *>(f);
      if (b->low == nullptr || b->high == nullptr || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst)
        return nullptr;
      const int p = filter_pos(x, rel, b->arg, min_pos);
      if (p < 0) return nullptr;
      ExprBetween *c = copy_node(b);
      c->arg = idx_col(x, b->arg, p);
      return reinterpret_cast<Expr *>(c);
    }
    case T_ExprIn: {
      auto *in = reinterpret_cast<ExprIn *>(f);
      const int p = filter_pos(x, rel, in->arg, min_pos);
      if (p < 0) return nullptr;
      ExprIn *c = copy_node(in);
      c->arg = idx_col(x, in->arg, p);
      return reinterpret_cast<Expr *>(c);
    }
    default: return nullptr;
  }
}

// The relation of an index's own table among the filter's columns: the
// relation of the first column reference found.
char first_rel(Expr *e, void *out, void *) {
  auto **r = static_cast<RTable **>(out);
  if (*r != nullptr) return 0;
  if (e->tag == T_ExprAttr) {
    auto *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel != nullptr && a->rel->tag == T_RTable) *r = static_cast<RTable *>(a->rel);
  }
  return 1;
}

// The full-text path of rel through x when its restriction holds a
// CONTAINS the index serves: startup ISCAN_INI_COST, run 100 x
// ISCAN_ONE_COST, 10 rows.
PathTabScan *make_ftscan_path(RTable *rel, Index *x) {
  FtKey *k = get_ftscan_ikeys(rel, x, rel->restriction);
  if (!is_valid_iscan_key(reinterpret_cast<Node *>(k))) return nullptr;
  auto *p = new_path<PathTabScan>(T_PathTabScan);
  p->rel = rel;
  p->access = ACCESS_FTEXT;
  p->index = x;
  p->keys = reinterpret_cast<Node *>(k);
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  p->startup = ISCAN_INI_COST;
  p->run = 100.0 * ISCAN_ONE_COST;
  p->rows = 10;
  return p;
}

bool is_ft_path(const PathTabScan *p) { return p != nullptr && p->access == ACCESS_FTEXT; }

// The R-tree path of rel through x when its restriction gives R-tree keys:
// startup 2 x ISCAN_INI_COST, run ISCAN_ONE_COST x T / 100, rows T / 1000
// when that is at least 100, else min(T, 100).
PathTabScan *make_rtscan_path(RTable *rel, Index *x) {
  RKey *k = get_rtscan_ikeys(rel, x, rel->restriction);
  if (!is_valid_iscan_key(reinterpret_cast<Node *>(k))) return nullptr;
  auto *p = new_path<PathTabScan>(T_PathTabScan);
  p->rel = rel;
  p->access = ACCESS_RTREE;
  p->index = x;
  p->keys = reinterpret_cast<Node *>(k);
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  const double t = table_rows(rel->object);
  p->startup = 2.0 * ISCAN_INI_COST;
  p->run = ISCAN_ONE_COST * t / 100.0;
  p->rows = t / 1000.0 >= 100 ? t / 1000.0 : (t < 100 ? t : 100);
  return p;
}

// The executable key tree of a path's R-tree key: leaves planned with the
// type of their value.
RtKey *plan_rtscan_key(MemCtx *ctx, RKey *k) {
  if (k == nullptr) return nullptr;
  auto *r = static_cast<RtKey *>(mc_alloc0(ctx, sizeof(RtKey)));
  r->kind = k->kind;
  if (k->left != nullptr) {
    r->left = plan_rtscan_key(ctx, k->left);
    r->right = plan_rtscan_key(ctx, k->right);
    return r;
  }
  r->value = pe(ctx, k->value);
  r->value_type = k->value->type != nullptr ? k->value->type->type_id : 0;
  return r;
}

// The R-tree scan of an R-tree path (heap tables only): the partition
// bounds of a partitioned index from the filter; the whole restriction
// stays the filter (the rectangles only narrow the rows); one step number.
Scan *plan_rt_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input) {
  RTable *rel = path->rel;
  Table *t = rel->object;
  Index *x = path->index;
  if (t == nullptr || t->table_type != TAB_HEAP || x == nullptr || path->keys == nullptr ||
      path->keys->tag != static_cast<NodeTag>(T_RKey))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Expr *filter = path->filter;
  IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
  int pn = 0, sn = 0;
  if (x->parti_type != PARTI_NONE && filter != nullptr) {
    pn = plan_parti_restrains(ctx, x->parti_key_num, pick_parti_restrains(x, filter), &plow, &phigh);
    if (x->subparti_type != PARTI_NONE)
      sn = plan_parti_restrains(ctx, x->subparti_key_num, pick_subparti_restrains(x, filter), &slow, &shigh);
  }
  const ScanFilterPlan f = plan_scan_filter(ctx, q, path);
  RtKey *keys = plan_rtscan_key(ctx, reinterpret_cast<RKey *>(path->keys));
  const uint16_t step = ++steps;
  auto *scan = new (mc_alloc0(ctx, sizeof(RtIdxScan))) RtIdxScan(
      ctx, x, f.cevals, f.n, plow, phigh, pn, slow, shigh, sn, keys, f.filt, nullptr, rel->for_update, step, input);
  scan->clip = make_parti_clip(ctx, rel);
  finish_scan_plan(ctx, path, f, scan);
  return scan;
}

// The full-text scan of a full-text path (heap tables only): the partition
// bounds of a partitioned index from the filter, the CONTAINS the index
// serves taken out of the filter (the scan tests each row against the
// pattern itself), the rest split into what the row fetch evaluates and the
// residual part, the pattern planned; the statement's partition clause
// restricts the scan; one step number.
Scan *plan_ft_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input) {
  RTable *rel = path->rel;
  Table *t = rel->object;
  Index *x = path->index;
  if (t == nullptr || t->table_type != TAB_HEAP || x == nullptr || path->keys == nullptr ||
      path->keys->tag != static_cast<NodeTag>(T_FtKey))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Expr *filter = path->filter;
  IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
  int pn = 0, sn = 0;
  if (x->parti_type != PARTI_NONE && filter != nullptr) {
    pn = plan_parti_restrains(ctx, x->parti_key_num, pick_parti_restrains(x, filter), &plow, &phigh);
    if (x->subparti_type != PARTI_NONE)
      sn = plan_parti_restrains(ctx, x->subparti_key_num, pick_subparti_restrains(x, filter), &slow, &shigh);
  }
  Expr *rest = nullptr;
  split_ft_expr(x, filter, &rest, rel);
  path->filter = rest;
  const ScanFilterPlan f = plan_scan_filter(ctx, q, path);
  Eval *patt = pe(ctx, reinterpret_cast<FtKey *>(path->keys)->pattern);
  const uint16_t step = ++steps;
  auto *scan = new (mc_alloc0(ctx, sizeof(FtIdxScan))) FtIdxScan(
      ctx, x, f.cevals, f.n, plow, phigh, pn, slow, shigh, sn, patt, f.filt, nullptr, rel->for_update, step, input);
  scan->clip = make_parti_clip(ctx, rel);
  finish_scan_plan(ctx, path, f, scan);
  return scan;
}

}  // namespace

// Contract: through ANDs, left first, the first conjunct that is a CONTAINS
// index x serves (pick_ftscan_patt) is the result; everything else is the
// rest (the other conjuncts AND-ed as they stand). Only that one CONTAINS
// leaves the filter: the scan answers it, while any further CONTAINS stays
// a condition the rows are tested against.
Expr *split_ft_expr(Index *x, Expr *e, Expr **rest, RTable *rel) {
  *rest = nullptr;
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *b = reinterpret_cast<ExprBool *>(e);
    Expr *lr = nullptr;
    if (Expr *l = split_ft_expr(x, b->left, &lr, rel)) {
      *rest = make_and_expr(lr, b->right);
      return l;
    }
    Expr *rr = nullptr;
    if (Expr *r = split_ft_expr(x, b->right, &rr, rel)) {
      *rest = make_and_expr(b->left, rr);
      return r;
    }
    *rest = e;
    return nullptr;
  }
  if (pick_ftscan_patt(rel, x, e) != nullptr) return e;
  *rest = e;
  return nullptr;
}

// ---- paths ---------------------------------------------------------------------------------------

PathTabScan *make_btscan_path(Query *, RTable *rel, Index *x, List *key_sets) {
  if (key_sets == nullptr) return nullptr;
  Node *keys;
  if (key_sets->next == nullptr) {
    keys = static_cast<Node *>(lfirst(key_sets));
  } else {
    auto *c = reinterpret_cast<BKeyComb *>(newNode(sizeof(BKeyComb), static_cast<NodeTag>(T_BKeyComb)));
    c->keys = key_sets;
    keys = reinterpret_cast<Node *>(c);
  }
  if (!is_valid_iscan_key(keys)) return nullptr;
  auto *p = new_path<PathTabScan>(T_PathTabScan);
  p->rel = rel;
  p->access = ACCESS_SEQ_OR_BTREE;
  p->index = x;
  p->keys = keys;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  cost_btscan(p, rel->object, rel->restriction);
  return p;
}

// Contract: no restriction: none. An index-organised table: the path of
// the key ranges its restriction gives on its primary index, if any. Any
// other table that is not a heap table: none. For a heap table every ready
// B-tree index (the catalog's name indexes skipped) offers the path of
// its key ranges; a hint that forbids the index drops it, one that forces
// it makes it the answer at once; otherwise the cheapest in total wins (the
// earlier on equality). When the ready bitmap indexes give keys, the bitmap
// path (sql/plan_bmp.h) replaces that best path if it is cheaper, and the
// result is returned. A ready full-text index serving a CONTAINS of the
// restriction offers its full-text path, which wins over every path of
// another kind (a hint forcing another index aside) and is not replaced by
// a bitmap path. A ready R-tree index offers the path of its rectangle keys
// (its conditions stay the rows' filter).
// With no index path, two or more
// B-tree indexes tried and an OR at the top AND level of the restriction,
// the union path of the disjuncts' ranges (or none).
bool idx_serves_parti_clause(const RTable *rel, const Index *x) {
  return rel->partitions == nullptr || (x->is_local && x->parti_type != PARTI_NONE);
}

PathTabScan *path_idx_scan(Query *q, RTable *rel) {
  Table *t = rel->object;
  if (rel->restriction == nullptr || t == nullptr) return nullptr;
  if (t->table_type == TAB_IOT) {
    Index *x = t->primary;
    if (x == nullptr) return nullptr;
    return make_btscan_path(q, rel, x, get_btscan_ikeys(rel, x, rel->restriction));
  }
  if (t->table_type != TAB_HEAP) return nullptr;
  PathTabScan *best = nullptr;
  int bt_tried = 0;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid != IDX_VALID || is_sys_name_index(x)) continue;
    if (x->index_type != IDX_BTREE && x->index_type != IDX_FTEXT && x->index_type != IDX_RTREE) continue;
    if (!idx_serves_parti_clause(rel, x)) continue;
    PathTabScan *cand;
    if (x->index_type == IDX_FTEXT) {
      cand = make_ftscan_path(rel, x);
    } else if (x->index_type == IDX_RTREE) {
      cand = make_rtscan_path(rel, x);
    } else {
      bt_tried++;
      cand = make_btscan_path(q, rel, x, get_btscan_ikeys(rel, x, rel->restriction));
    }
    if (cand == nullptr) continue;
    const int h = have_hint_idx_path(q, cand);
    if (h == -1) {
      free_path(cand);
      continue;
    }
    // A CONTAINS read through its full-text index means the pattern
    // language; as a filter of any other path it would be a substring test.
    // So a full-text path is never given up for a cheaper one.
    const bool ft_first = best != nullptr && is_ft_path(cand) != is_ft_path(best);
    if (best == nullptr || h == 1 || (ft_first ? is_ft_path(cand) : path_total(best) > path_total(cand))) {
      if (best != nullptr) free_path(best);
      best = cand;
    } else {
      free_path(cand);
    }
    if (h == 1) break;
  }
  if (is_ft_path(best)) return best;
  if (PathTabScan *b = path_bmp_scan(q, rel, best)) return b;
  if (best == nullptr && bt_tried >= 2 && have_or_expr(rel->restriction)) return make_btree_union_path(q, rel);
  return best;
}

// Contract: with use_index_order on, an ORDER BY list and no GROUP BY,
// CONNECT BY or window function, over a heap table: every B-tree index not
// marked invalid offers the path whose keys deliver the ORDER BY order; a
// hint forbidding it drops it; it replaces the kept one when that costs
// more in total, when the hint forces it, or when the kept one reads
// backwards and this one forwards with as many bound key columns. A forcing
// hint ends the search.
PathTabScan *path_orderby_idx_scan(Query *q, RTable *rel) {
  Table *t = rel->object;
  if (!use_index_order || q->order_by == nullptr || q->group_exprs != nullptr || q->grouping != nullptr ||
      q->connect_by != nullptr || q->window_funcs != nullptr)
    return nullptr;
  if (t == nullptr || t->table_type != TAB_HEAP || t->indexes == nullptr) return nullptr;
  PathTabScan *best = nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid != IDX_VALID || is_sys_name_index(x) || x->index_type != IDX_BTREE) continue;
    if (!idx_serves_parti_clause(rel, x)) continue;
    int dir = 0;
    List *keys = get_btscan_orderby_ikeys(rel, x, rel->restriction, q->order_by, dir);
    PathTabScan *cand = make_btscan_path(q, rel, x, keys);
    if (cand == nullptr) continue;
    cand->order_dir = dir;
    const int h = have_hint_idx_path(q, cand);
    if (h == -1) {
      free_path(cand);
      continue;
    }
    if (best == nullptr || path_total(best) > path_total(cand) || h == 1 ||
        (best->order_dir == -1 && cand->order_dir == 1 && bkey_count(best->keys) == bkey_count(cand->keys))) {
      if (best != nullptr) free_path(best);
      best = cand;
    } else {
      free_path(cand);
    }
    if (h == 1) break;
  }
  return best;
}

// Contract: a hint forcing b alone chooses it; one forcing p alone drops b;
// both forced skips the sequential comparison. Otherwise, with N the row
// limit (none: all rows), b wins when its first N rows cost less than the
// first N rows of p plus the sort of p's rows and than the sequential scan
// plus the sort of its rows. The winner b frees p and marks q as ordered.
PathTabScan *choose_orderby_path(Query *q, RTable *rel, PathTabScan *b, PathTabScan *&p) {
  const int hb = have_hint_idx_path(q, b);
  const int hp = p != nullptr ? have_hint_idx_path(q, p) : 0;
  bool take = false;
  if (hp == 0 && hb == 1) {
    take = true;
  } else if (hp == 1 && hb == 0) {
    free_path(b);
    return nullptr;
  } else {
    const double n = q->has_limit && q->limit_count >= 0 ? static_cast<double>(q->limit_count) : -1;
    const double u = path_cost_first_rows(b, n);
    const double o = p != nullptr ? path_cost_first_rows(p, n) + SORT_ONE_COST * p->rows : -1;
    double s = -1;
    if (!(hp == 1 && hb == 1)) {
      PathTabScan *seq = path_seqscan(q, rel);
      s = path_total(seq) + SORT_ONE_COST * seq->rows;
      free_path(seq);
    }
    take = u >= 0 && (s < 0 || s > u) && (o < 0 || o > u);
  }
  if (!take) {
    free_path(b);
    return nullptr;
  }
  if (p != nullptr) free_path(p);
  p = nullptr;
  q->index_ordered = true;
  return b;
}

// Contract: none when idx_join_cost is 0 or probed is not a heap table scan.
// Every ready B-tree index of the probed table gets a key from the
// equalities of conds whose other side does not read the probed relation;
// an index without such an equality is skipped; the probed path's own
// filter adds its equalities with constants and parameters. The leading
// bound columns (none: skipped) give K, the product of their one-value
// rates; the cheapest candidate in total wins (the earlier on equality).
Path *make_idx_join_path(Query *q, Path *probed, Path *driving, List *conds, List *probed_keys, List *driving_keys,
                         List *outputs, int jt) {
  (void)q;
  if (idx_join_cost == 0 || probed == nullptr || probed->tag != T_PathTabScan) return nullptr;
  auto *ps = static_cast<PathTabScan *>(probed);
  RTable *rel = ps->rel;
  Table *t = rel != nullptr ? rel->object : nullptr;
  if (t == nullptr || t->table_type != TAB_HEAP) return nullptr;
  PathIdxJoin *best = nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid != IDX_VALID || x->index_type != IDX_BTREE || x->key_num < 1) continue;
    if (!idx_serves_parti_clause(rel, x)) continue;
    BKey *k = new_bkey(x);
    foreach_cell(e, conds) get_btscan_ikey(rel, x, static_cast<Expr *>(lfirst(e)), k, false, true);
    bool eq = false;
    for (int i = 0; i < x->key_num; i++)
      if (k->b[i].low != nullptr && k->b[i].low == k->b[i].high) eq = true;
    if (!eq) {
      mc_free(k);
      continue;
    }
    get_btscan_ikey(rel, x, ps->filter, k, true, true);
    int j = 0;
    while (j < x->key_num && (k->b[j].low != nullptr || k->b[j].high != nullptr)) j++;
    if (j == 0) {
      mc_free(k);
      continue;
    }
    const double kr = lead_keys_rate(t, x, j);
    k->count = j;
    auto *p = new_path<PathIdxJoin>(T_PathIdxJoin);
    p->jtype = jt;
    p->in1 = probed;
    p->in2 = driving;
    p->index = x;
    p->keys = k;
    p->probed_keys = probed_keys;
    p->driving_keys = driving_keys;
    p->outputs = outputs;
    p->rels = probed->rels | driving->rels;
    p->cols = probed->cols | driving->cols;
    // Every key column of a unique index bound by an equality: one row.
    bool one_row = (x->is_unique || x->is_primary) && j == x->key_num;
    for (int i = 0; one_row && i < x->key_num; i++) one_row = k->b[i].low != nullptr && k->b[i].low == k->b[i].high;
    cost_idx_join(p, driving, table_rows(t), kr, one_row);
    if (best == nullptr || path_total(best) > path_total(p)) {
      if (best != nullptr) free_path(best);
      best = p;
    } else {
      free_path(p);
    }
  }
  return best;
}

// ---- operators ---------------------------------------------------------------------------------

// Contract: n = x's key-column count; as many ranges as keys unites (one
// for a single BKey or no keys), every slot open; then per range and bound
// column i < count: an ascending column takes the lower bound into the low
// slot and the upper into the high slot, a descending one the other way
// round; a marked bound (IS NOT NULL, ORDER BY item) or an absent one
// leaves its slot open.
int plan_btree_scan_keys(MemCtx *ctx, Index *x, Node *keys, IKey **low, IKey **high) {
  List *list = nullptr;
  if (keys != nullptr && keys->tag == static_cast<NodeTag>(T_BKeyComb)) list = reinterpret_cast<BKeyComb *>(keys)->keys;
  const int nranges = list != nullptr ? length(list) : 1;
  const int n = x->key_num;
  ikey_open_ranges(ctx, nranges, n, low, high);
  if (keys == nullptr) return 1;
  for (int r = 0; r < nranges; r++) {
    BKey *k = list != nullptr ? static_cast<BKey *>(nth(r, list)) : reinterpret_cast<BKey *>(keys);
    if (k == nullptr || k->tag != static_cast<NodeTag>(T_BKey)) zp_raise(ZP_ERROR, ERR_UNKNOW_INDEX, x->index_type);
    Eval **ls = ikey_slots(ikey_at(*low, r)), **hs = ikey_slots(ikey_at(*high, r));
    for (int i = 0; i < k->count && i < n; i++) {
      Expr *lo = k->b[i].low, *hi = k->b[i].high;
      if (x->fields[i].desc) std::swap(lo, hi);
      if (lo != nullptr && !is_open_marker(lo)) ls[i] = pe(ctx, lo);
      if (hi != nullptr && !is_open_marker(hi)) hs[i] = pe(ctx, hi);
    }
  }
  return nranges;
}

// Contract: see plan_index.h; the qualifying columns lie at or beyond the
// bound prefix of a single BKey (anywhere for a list or no keys).
Expr *pick_idx_filter(Query *, Index *x, Node *keys, Expr *f) {
  if (f == nullptr) return nullptr;
  const int min_pos = keys != nullptr && keys->tag == static_cast<NodeTag>(T_BKey) ? reinterpret_cast<BKey *>(keys)->count : 0;
  RTable *rel = nullptr;
  traver_expr(f, first_rel, &rel, nullptr);
  if (rel == nullptr || rel->object == nullptr || rel->object->obj_id != x->table_id) return nullptr;
  return idx_filter_of(x, rel, f, min_pos);
}

// Contract: partition bounds of a partitioned index from its filter; the
// filter split into what the storage scan evaluates and the residual part
// (whose columns join the outputs); access kind 0 over an index-organised
// table gives an IotIdxScan with the key ranges of its primary index (no
// extra step number); over a heap table a BtIdxScan with the key ranges,
// the partition clause and the index filter (reading in index order when
// use_index_order is on and the path has an order direction), taking one
// more step number after its own; the bitmap kind gives a BmpIdxScan
// (plan_bmp.h), the union kind a BtUniScan (plan_union.h), the R-tree kind an RtIdxScan with the
// executable key tree; other access kinds are not supported; an
// unknown kind raises 26. The outputs are bound, the operator recorded in rel, the
// residual part planned into it, the path's filter restored.
Scan *plan_index_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input) {
  RTable *rel = path->rel;
  Table *t = rel->object;
  Index *x = path->index;
  if (path->access < ACCESS_SEQ_OR_BTREE || path->access > ACCESS_BT_UNION)
    zp_raise(ZP_ERROR, ERR_UNKNOW_INDEX, x != nullptr ? x->index_type : path->access);
  if (path->access == ACCESS_BITMAP) return plan_bmp_scan(ctx, q, path, steps, input);
  if (path->access == ACCESS_BT_UNION) return plan_union_scan(ctx, q, path, steps, input);
  if (path->access == ACCESS_FTEXT) return plan_ft_scan(ctx, q, path, steps, input);
  if (path->access == ACCESS_RTREE) return plan_rt_scan(ctx, q, path, steps, input);
  if (path->access != ACCESS_SEQ_OR_BTREE || x == nullptr || (t->table_type != TAB_HEAP && t->table_type != TAB_IOT))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Expr *filter = path->filter;
  IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
  int pn = 0, sn = 0;
  if (x->parti_type != PARTI_NONE && filter != nullptr) {
    pn = plan_parti_restrains(ctx, x->parti_key_num, pick_parti_restrains(x, filter), &plow, &phigh);
    if (x->subparti_type != PARTI_NONE)
      sn = plan_parti_restrains(ctx, x->subparti_key_num, pick_subparti_restrains(x, filter), &slow, &shigh);
  }
  const ScanFilterPlan f = plan_scan_filter(ctx, q, path);
  IKey *low = nullptr, *high = nullptr;
  const int ranges = plan_btree_scan_keys(ctx, x, path->keys, &low, &high);
  if (t->table_type == TAB_IOT) {
    const uint16_t step = ++steps;
    auto *scan = new (mc_alloc0(ctx, sizeof(IotIdxScan))) IotIdxScan(
        ctx, t, f.cevals, f.n, plow, phigh, pn, slow, shigh, sn, low, high, ranges, f.filt, nullptr, rel->for_update,
        step, input);
    scan->clip = make_parti_clip(ctx, rel);  // the partitions the statement names, which are its key index's
    finish_scan_plan(ctx, path, f, scan);
    if (scan->residual != nullptr) ++steps;  // a number no operator carries: the parallel filter workers'
    return scan;
  }
  PartiClip *clip = make_parti_clip(ctx, rel);
  Eval *ifilt = pe(ctx, pick_idx_filter(q, x, path->keys, f.filter));
  const uint16_t step = ++steps;
  auto *scan = new (mc_alloc0(ctx, sizeof(BtIdxScan)))
      BtIdxScan(ctx, x, f.cevals, f.n, plow, phigh, pn, slow, shigh, sn, clip, low, high, ranges, ifilt, f.filt,
                nullptr, rel->for_update, false, step, input);
  if (use_index_order && path->order_dir != 0) scan->index_order = path->order_dir;
  ++steps;  // a number no operator carries
  finish_scan_plan(ctx, path, f, scan);
  return scan;
}
