// Sub-links in planning; see plan_sublink.h.
#include "sql/functable.h"
#include "sql/plan_sublink.h"

#include <algorithm>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/hashlink.h"
#include "executor/idxlink.h"
#include "executor/subqry.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_group.h"
#include "sql/plan_ikey.h"
#include "sql/plan_index.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_tree.h"
#include "sql/plan_util.h"
#include "types/ttype.h"

namespace {

constexpr int kStepGap = 10;       // step numbers left between a sub-link's sub-query and its neighbours
constexpr int kKeyedHashMode = 7;  // the mode the sub-link operators evaluate in
constexpr int kMaxWalkDepth = 64;

TypeID type_id_of(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }

Eval *pe(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

template <class T>
T *alloc_array(MemCtx *ctx, int n) {
  return static_cast<T *>(mc_alloc0(ctx, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

template <class T>
T *new_path(NodeTag tag) {
  T *p = static_cast<T *>(mc_alloc0(curr_mem(), sizeof(T)));
  p->tag = tag;
  return p;
}

// The planned expressions of a list with their type ids and compare
// functions; a type without compare function raises 292 when required.
struct Planned {
  int n = 0;
  Eval **evals = nullptr;
  int32_t *types = nullptr;
  SubLkCmp *cmps = nullptr;
};

Planned plan_compared(MemCtx *ctx, List *l, bool need_cmp) {
  Planned r;
  r.n = length(l);
  r.evals = alloc_array<Eval *>(ctx, r.n);
  r.types = alloc_array<int32_t>(ctx, r.n);
  r.cmps = alloc_array<SubLkCmp>(ctx, r.n);
  int i = 0;
  foreach_cell(c, l) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    r.evals[i] = pe(ctx, e);
    r.types[i] = type_id_of(e);
    TypeCompareFn f = e != nullptr && e->type != nullptr ? e->type->compare : nullptr;
    if (f == nullptr && need_cmp)
      zp_raise(ZP_ERROR, TYPE_NO_CMP_FUNC, e != nullptr && e->type != nullptr && e->type->name ? e->type->name : "");
    r.cmps[i] = reinterpret_cast<SubLkCmp>(f);
    i++;
  }
  return r;
}

bool is_hidden(const Expr *e) { return (e->tflags & EXPR_TF_HIDDEN) != 0; }

// The sub-query's targets planned (all, or the visible ones only).
Eval **plan_targets_of(MemCtx *ctx, Query *sub, bool visible_only, int *count) {
  int n = 0;
  foreach_cell(c, sub->targets) if (!visible_only || !is_hidden(static_cast<Expr *>(lfirst(c)))) n++;
  Eval **out = alloc_array<Eval *>(ctx, n);
  int i = 0;
  foreach_cell(c, sub->targets) {
    Expr *t = static_cast<Expr *>(lfirst(c));
    if (visible_only && is_hidden(t)) continue;
    out[i++] = pe(ctx, t);
  }
  *count = n;
  return out;
}

// The sub-link's own column map when it has one, else the identity over n.
int32_t *column_map(MemCtx *ctx, ExprSubLink *s, int n, int *count) {
  const int m = s->col_count != 0 ? s->col_count : n;
  int32_t *map = alloc_array<int32_t>(ctx, m);
  for (int i = 0; i < m; i++) map[i] = s->col_count != 0 && s->col_map != nullptr ? s->col_map[i] : i;
  *count = m;
  return map;
}

// The sub-query wrapper of the sub-link operators: the sub-query's targets
// become the columns of a SubQry (input 2) that reads its tree.
Scan *wrap_sub_query(MemCtx *ctx, Query *sub, Scan *tree, uint16_t &steps) {
  int n = 0;
  Eval **evals = plan_targets_of(ctx, sub, false, &n);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(SubQry))) SubQry(ctx, tree, tree != nullptr ? tree->est_rows : 0, false, step, 2);
  op->target_num = n;
  op->targets = evals;
  int i = 0;
  foreach_cell(c, sub->targets) {
    Expr *t = static_cast<Expr *>(lfirst(c));
    t->eval = make_scan_data(ctx, op, i++, type_id_of(t));
  }
  return op;
}

// The expressions that key the outer side: the outer keys when there are
// any, else the left operands.
List *outer_side(ExprSubLink *s) { return s->outer_keys != nullptr ? s->outer_keys : s->left_exprs; }

bool belongs(Query *q, Path *outer, ExprSubLink *link) {
  foreach_cell(c, link->left_exprs) if (!is_path_expr(outer, static_cast<Expr *>(lfirst(c)))) return false;
  foreach_cell(c, link->outer_keys) if (!is_path_expr(outer, static_cast<Expr *>(lfirst(c)))) return false;
  return link->residual == nullptr || traver_check_expr(link->residual, expr_belong, q, outer, 0) < 0;
}

Path *sub_path(ExprSubLink *link) {
  return link->subquery != nullptr ? static_cast<Path *>(link->subquery->best_path) : nullptr;
}

struct WholeWalk {
  char (*fn)(Expr *, void *, void *);
  void *p;
  void *q;
};

void walk_query(Query *sub, WholeWalk &w, int depth);

// The callback meets the sub-links inside and descends into them itself
// (through traver_whole_query), so every query is walked once.
void walk_one(Expr *e, WholeWalk &w, int) {
  if (e != nullptr) traver_expr(e, w.fn, w.p, w.q);
}

void walk_relation(Relation *r, WholeWalk &w, int depth) {
  if (r == nullptr) return;
  walk_one(r->restriction, w, depth);
  walk_one(r->join_cond, w, depth);
  walk_one(r->filter, w, depth);
  // A table function's expression may read columns of enclosing queries.
  if (is_func_table(r)) walk_one(static_cast<FuncTable *>(static_cast<RTable *>(r)->object)->expr, w, depth);
  if (r->tag == T_RSubQry) walk_query(static_cast<RSubQry *>(r)->query, w, depth + 1);
  if (r->tag == T_RSubJoin) {
    walk_relation(static_cast<RSubJoin *>(r)->left, w, depth);
    walk_relation(static_cast<RSubJoin *>(r)->right, w, depth);
  }
  if (r->tag == T_RSetOp) {
    walk_relation(static_cast<RSetOp *>(r)->left, w, depth);
    walk_relation(static_cast<RSetOp *>(r)->right, w, depth);
  }
}

void walk_query(Query *sub, WholeWalk &w, int depth) {
  if (sub == nullptr || depth > kMaxWalkDepth) return;
  foreach_cell(c, sub->targets) walk_one(static_cast<Expr *>(lfirst(c)), w, depth);
  walk_one(sub->where, w, depth);
  walk_one(sub->having, w, depth);
  walk_one(sub->connect_by, w, depth);
  walk_one(sub->start_with, w, depth);
  if (sub->best_path != nullptr) walk_one(static_cast<Path *>(sub->best_path)->filter, w, depth);
  foreach_cell(c, sub->join_conds) walk_one(static_cast<JoinCond *>(lfirst(c))->cond, w, depth);
  foreach_cell(c, sub->group_exprs) walk_one(static_cast<Expr *>(lfirst(c)), w, depth);
  foreach_cell(c, sub->order_by) walk_one(static_cast<SortItem *>(lfirst(c))->expr, w, depth);
  foreach_cell(c, sub->aggregates) {
    AggrNode *a = static_cast<AggrNode *>(lfirst(c));
    walk_one(a->arg, w, depth);
    foreach_cell(x, a->extra_args) walk_one(static_cast<Expr *>(lfirst(x)), w, depth);
  }
  foreach_cell(c, sub->from_list) walk_relation(static_cast<Relation *>(lfirst(c)), w, depth);
  foreach_cell(c, sub->join_sublinks) {
    ExprSubLink *s = static_cast<ExprSubLink *>(lfirst(c));
    walk_one(reinterpret_cast<Expr *>(s), w, depth);
    foreach_cell(x, s->outer_keys) walk_one(static_cast<Expr *>(lfirst(x)), w, depth);
    walk_one(s->residual, w, depth);
  }
}

}  // namespace

void traver_whole_query(Query *sub, char (*fn)(Expr *, void *, void *), void *p, void *q) {
  WholeWalk w{fn, p, q};
  walk_query(sub, w, 0);
}

// Mode of an uncorrelated sub-link: MATCH hashes; a comparison with a
// scalar sub-query keeps its one row; ANY and ALL keep the extreme row, the
// first row, or hash, by operator; every other kind runs plainly.
SubLkMode uncorrelated_sublink_mode(int32_t kind, int32_t op) {
  const bool gt = op == ROP_GT || op == ROP_GE;
  const bool lt = op == ROP_LT || op == ROP_LE;
  switch (kind) {
    case SUBLK_MATCH: return SLK_HASH;
    case SUBLK_COMPARE: return SLK_SINGLE;
    case SUBLK_ANY:
      if (op == ROP_EQ) return SLK_HASH;
      if (gt) return SLK_KEEP_MIN;
      if (lt) return SLK_KEEP_MAX;
      return SLK_NE_ANY;
    case SUBLK_ALL:
      if (op == ROP_EQ) return SLK_EQ_ALL;
      if (gt) return SLK_KEEP_MAX;
      if (lt) return SLK_KEEP_MIN;
      return SLK_HASH;
    default: return SLK_PLAIN;
  }
}

// plan_sublink_expr: the sub-query is pulled up, the step counter moves on
// by 10 and the correlation m decides the form:
//   keyed (m = 1 with outer keys): all targets on the right, mode 7; the
//     targets then read the stored inner row, the residual condition and
//     the outer keys are planned into the sub-link;
//   re-evaluated (m = 1 without keys): all targets, mode 0;
//   general (m = 0 or 2): the visible targets; mode 0 for m = 2, else the
//     table of uncorrelated_sublink_mode; mode 6 keys on the left operands;
//     an EXISTS over a grandparent with filter keys hashes them (mode 8).
// A correlated sub-query runs serially; an uncorrelated one inherits the
// parent's degree.
Eval *plan_sublink_expr(MemCtx *ctx, ExprSubLink *s) {
  Query *sub = s->subquery;
  if (sub == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  if (s->sublink_kind == SUBLK_MATCH) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // its rule is not settled
  Query *parent = sub->parent;
  pullup_subqry(sub, 1);
  pullup_sublinks(sub);
  Thd *thd = curr_thd();
  thd->step_no = static_cast<uint16_t>(thd->step_no + kStepGap);
  const int m = check_above_depend(sub, parent);
  sub->parallel = m == 0 && parent != nullptr ? parent->parallel : 1;
  Scan *root = path_and_plan(ctx, sub, m == 0);
  if (root == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  sub->plan_root = root;
  s->plan = root;

  const SubLkT kind = static_cast<SubLkT>(s->sublink_kind);
  const ROp op = static_cast<ROp>(s->cmp_code);
  Planned left = plan_compared(ctx, s->left_exprs, false);
  SubLk *sl;
  if (m == 1) {
    const bool keyed = s->outer_keys != nullptr;
    int nr = 0;
    Eval **rights = plan_targets_of(ctx, sub, false, &nr);
    sl = make_sublink(ctx, kind, op, left.evals, rights, left.cmps, left.n, nr, root, true, s->option,
                      keyed ? SLK_KEYED : SLK_PLAIN);
    int nm = 0;
    if (keyed) {
      int k = 0;
      // A reference to the stored inner row has the type of the target it
      // reads: a nested keyed sub-link hashes it as its outer key, and the
      // hash of a value follows its type.
      foreach_cell(c, sub->targets) {
        Eval *ref = make_sublk_ref(ctx, sl, k);
        ref->type = rights[k]->type;
        static_cast<Expr *>(lfirst(c))->eval = ref;
        k++;
      }
      sl->col_map = column_map(ctx, s, nr, &nm);
      sl->residual = pe(ctx, s->residual);
      Planned keys = plan_compared(ctx, s->outer_keys, true);
      sl->key_count = keys.n;
      sl->key_exprs = keys.evals;
      sl->key_cmp = keys.cmps;
      sl->empty_is_zero = s->count_flag;
    } else {
      int32_t *map = alloc_array<int32_t>(ctx, nr);
      for (int i = 0; i < nr; i++) map[i] = i;
      sl->col_map = map;
      nm = nr;
    }
    sl->col_count = nm;
  } else {
    int nr = 0;
    Eval **rights = plan_targets_of(ctx, sub, true, &nr);
    int mode = m == 2 ? SLK_PLAIN : uncorrelated_sublink_mode(kind, op);
    Planned fkeys;
    if (mode == SLK_HASH) {
      left = plan_compared(ctx, s->left_exprs, true);
    } else if (kind == SUBLK_EXISTS && m == 2 && s->filter_keys != nullptr) {
      fkeys = plan_compared(ctx, s->filter_keys, true);
      mode = SLK_MEMO;
    }
    sl = make_sublink(ctx, kind, op, left.evals, rights, left.cmps, left.n, nr, root, m > 0, s->option, mode);
    int32_t *map = alloc_array<int32_t>(ctx, nr);
    for (int i = 0; i < nr; i++) map[i] = i;
    sl->col_map = map;
    sl->col_count = nr;
    if (mode == SLK_HASH) {
      sl->key_count = left.n;
      sl->key_cmp = left.cmps;
    } else if (mode == SLK_MEMO) {
      sl->key_count = fkeys.n;
      sl->key_exprs = fkeys.evals;
      sl->key_cmp = fkeys.cmps;
    }
    sl->empty_is_zero = s->count_flag;
  }
  s->eval = reinterpret_cast<Eval *>(sl);
  return s->eval;
}

// ---- paths ----------------------------------------------------------------------------------

signed char expr_belong(Expr *e, void *q, void *path) {
  if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->query != static_cast<Query *>(q)) return -1;
  return is_path_expr(static_cast<Path *>(path), e) ? -1 : 0;
}

// make_hash_sublk: startup total(o) + total(s) + 100 + HASH_ONE_COST x
// rows(o), run HASH_ONE_COST x rows(o), half the outer rows.
PathHashSubLink *make_hash_sublk(Path *outer, ExprSubLink *link) {
  PathHashSubLink *p = new_path<PathHashSubLink>(T_PathHashSubLink);
  Path *s = sub_path(link);
  p->outer = outer;
  p->sublink = link;
  p->rels = outer->rels | link->mask;
  p->cols = outer->cols;
  p->outputs = outer->outputs;
  p->startup = path_total(outer) + (s != nullptr ? path_total(s) : 0) + 100 + HASH_ONE_COST * outer->rows;
  p->run = HASH_ONE_COST * outer->rows;
  p->rows = 0.5 * outer->rows;
  return p;
}

namespace {

// The rows a table holds now.
double rows_of(const Table *t) { return t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0.0; }

// The first B-tree index of rel's table whose leading key columns bind
// (bind fills one BKey per index and returns nothing); the BKey gets the
// number of leading bound columns as its count and *rate the product of
// their one-value rates. Null when no index binds its first key column.
template <class Bind>
BKey *first_bound_index(RTable *rel, Bind bind, double *rate) {
  Table *t = rel != nullptr ? rel->object : nullptr;
  if (t == nullptr) return nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid != IDX_VALID || x->index_type != IDX_BTREE || x->key_num < 1) continue;
    BKey *k = new_bkey(x);
    bind(x, k);
    int j = 0;
    while (j < x->key_num && k->b[j].low != nullptr) j++;
    if (j == 0) {
      mc_free(k);
      continue;
    }
    const double kr = lead_keys_rate(t, x, j);
    k->count = j;
    *rate = kr;
    return k;
  }
  return nullptr;
}

bool is_key_candidate(const Expr *e) { return e != nullptr && (e->tag == T_ExprAttr || e->tag == T_ExprFunc); }

PathIdxSubLink *make_idx_path(Path *outer, ExprSubLink *link, int variant, BKey *keys) {
  PathIdxSubLink *p = new_path<PathIdxSubLink>(T_PathIdxSubLink);
  p->outer = outer;
  p->sublink = link;
  p->variant = variant;
  p->index = keys->index;
  p->keys = keys;
  p->rels = outer->rels | link->mask;
  p->cols = outer->cols;
  p->outputs = outer->outputs;
  p->rows = 0.5 * outer->rows;
  return p;
}

}  // namespace

// make_idx_sublk1: only for EXISTS and ANY (IN), whose outer rows are
// decided by a match alone: the probed outer table delivers only rows that
// match some sub-query row, so the kinds that also hold or fail for rows
// without a match, or that count the matches (one row, UNIQUE), are not
// offered. Never with idx_join_cost 0, and only over a table scan; the
// outer expressions (the outer keys, else the left operands) bind, each to
// the sub-query's target at its position, the key columns they are in the
// first B-tree index of the outer table that binds its leading column.
// Startup total(s) + startup(o); run
// (idx_join_cost + ISCAN_ONE_COST x max(1, T x K)) x rows(s), T the outer
// table's rows, K the bound columns' rate; half the outer rows.
PathIdxSubLink *make_idx_sublk1(Path *outer, ExprSubLink *link) {
  if (link->sublink_kind != SUBLK_EXISTS && link->sublink_kind != SUBLK_ANY) return nullptr;
  if (idx_join_cost == 0 || outer == nullptr || outer->tag != T_PathTabScan) return nullptr;
  Path *s = sub_path(link);
  if (s == nullptr) return nullptr;
  RTable *rel = static_cast<PathTabScan *>(outer)->rel;
  List *exprs = outer_side(link);
  List *targets = link->subquery->targets;
  double k = 1.0;
  BKey *keys = first_bound_index(
      rel,
      [&](Index *x, BKey *b) {
        int i = 0;
        foreach_cell(c, exprs) {
          Expr *e = static_cast<Expr *>(lfirst(c));
          Expr *t = static_cast<Expr *>(nth(i++, targets));
          if (t == nullptr || !is_key_candidate(e)) continue;
          const int f = get_index_fno(rel, x, e);
          if (f >= 0 && !name_key(x, f)) b->b[f].low = b->b[f].high = t;
        }
      },
      &k);
  if (keys == nullptr) return nullptr;
  PathIdxSubLink *p = make_idx_path(outer, link, 0, keys);
  p->startup = path_total(s) + outer->startup;
  p->run = (idx_join_cost + ISCAN_ONE_COST * std::max(1.0, rows_of(rel->object) * k)) * s->rows;
  return p;
}

// make_idx_sublk2: the sub-query's path must be a table scan over a table
// with indexes, without CONNECT BY, and idx_join_cost not 0; walking the
// sub-query's targets and the outer expressions in step, a target that is a
// key column of the index gets the outer expression as both bounds; the
// first B-tree index of that table that binds its leading column is used.
// Startup total(o) + startup(s); run (idx_join_cost + ISCAN_ONE_COST x
// max(1, T x K)) x rows(o), T the sub-query's table's rows; half the outer
// rows. EXISTS and NOT EXISTS are settled by the first sub-query row of a
// key that passes the sub-query's filter, so their probe is priced as the
// rows it reads: one index descent and the rows of one key up to the
// first that passes, ISCAN_ONE_COST x (1 + min(max(1, T x K), 1 / P)), P
// the share of T's rows the sub-query's path keeps (a fixed idx_join_cost
// per probe made a hash of a whole large table look cheaper than a few
// thousand short probes of its key index). Never for an
// uncorrelated NOT IN: its answer for an outer row without an equal
// sub-query row hangs on NULLs and on the sub-query being empty, which
// probes for equal keys never see.
PathIdxSubLink *make_idx_sublk2(Path *outer, ExprSubLink *link) {
  if (link->sublink_kind == SUBLK_ALL && link->outer_keys == nullptr) return nullptr;
  Path *s = sub_path(link);
  if (idx_join_cost == 0 || outer == nullptr || s == nullptr || s->tag != T_PathTabScan) return nullptr;
  if (link->subquery->connect_by != nullptr) return nullptr;
  RTable *rel = static_cast<PathTabScan *>(s)->rel;
  Table *t = rel != nullptr ? rel->object : nullptr;
  if (t == nullptr || t->indexes == nullptr) return nullptr;
  List *exprs = outer_side(link);
  List *targets = link->subquery->targets;
  double k = 1.0;
  BKey *keys = first_bound_index(
      rel,
      [&](Index *x, BKey *b) {
        List *e = exprs;
        foreach_cell(c, targets) {
          if (e == nullptr) break;
          Expr *target = static_cast<Expr *>(lfirst(c));
          if (is_key_candidate(target)) {
            const int d = get_index_fno(rel, x, target);
            if (d >= 0 && !name_key(x, d)) b->b[d].low = b->b[d].high = static_cast<Expr *>(lfirst(e));
          }
          e = e->next;
        }
      },
      &k);
  if (keys == nullptr) return nullptr;
  PathIdxSubLink *p = make_idx_path(outer, link, 1, keys);
  p->startup = path_total(outer) + s->startup;
  const double key_rows = std::max(1.0, rows_of(t) * k);
  const bool settled_by_one = link->sublink_kind == SUBLK_EXISTS || link->sublink_kind == SUBLK_NOT_EXISTS;
  const double kept = rows_of(t) > 0 ? std::min(1.0, s->rows / rows_of(t)) : 1.0;
  const double read = kept > 0 ? std::min(key_rows, 1.0 / kept) : key_rows;
  const double probe = settled_by_one ? ISCAN_ONE_COST * (1 + read) : idx_join_cost + ISCAN_ONE_COST * key_rows;
  p->run = probe * outer->rows;
  return p;
}

// path_sublk: the outer path must compute every left operand and outer key
// and every column of q in the residual condition; then the hash path,
// against which a variant-0 path (outer a table scan) and a variant-1 path
// (sub-query a table scan) compete on total cost, the earlier on equality.
Path *path_sublk(MemCtx *, Query *q, Path *outer, ExprSubLink *link, List *) {
  if (outer == nullptr || !belongs(q, outer, link)) return nullptr;
  Path *kept = make_hash_sublk(outer, link);
  auto offer = [&kept](Path *x) {
    if (x == nullptr) return;
    if (path_total(x) < path_total(kept)) {
      free_path(kept);
      kept = x;
    } else {
      free_path(x);
    }
  };
  if (outer->tag == T_PathTabScan) offer(make_idx_sublk1(outer, link));
  Path *s = sub_path(link);
  if (s != nullptr && s->tag == T_PathTabScan) offer(make_idx_sublk2(outer, link));
  return kept;
}

// path_sublk2: the checks of path_sublk on the first member; every path
// offered over either member; the lowest startup first, the lowest total
// second (strictly lower wins).
PathPair path_sublk2(MemCtx *, Query *q, PathPair *pair, ExprSubLink *link, List *) {
  PathPair out{nullptr, nullptr};
  if (pair == nullptr || pair->first == nullptr || !belongs(q, pair->first, link)) return out;
  Path *s = sub_path(link);
  auto offer = [&out](Path *x) {
    if (x == nullptr) return;
    if (out.first == nullptr || x->startup < out.first->startup) out.first = x;
    if (out.second == nullptr || path_total(x) < path_total(out.second)) out.second = x;
  };
  Path *members[2] = {pair->first, pair->second != pair->first ? pair->second : nullptr};
  for (Path *m : members)
    if (m != nullptr) offer(make_hash_sublk(m, link));
  for (Path *m : members)
    if (m != nullptr && m->tag == T_PathTabScan) offer(make_idx_sublk1(m, link));
  if (s != nullptr && s->tag == T_PathTabScan)
    for (Path *m : members)
      if (m != nullptr) offer(make_idx_sublk2(m, link));
  return out;
}

// can_use_idx_path: R, the sub-query's first FROM item, must be a base
// table. a = total(index path under the sub-query's top filter) x
// rows(outer); b = total(R's path under the correlated condition) + the
// cost of hashing its rows and probing them once per outer row. True when
// a < b; R's restriction is restored however it ends.
bool can_use_idx_path(Query *sub, List *, Expr *correlated, Path *outer) {
  if (sub == nullptr || sub->from_list == nullptr || outer == nullptr) return false;
  Relation *r = static_cast<Relation *>(lfirst(sub->from_list));
  if (r->tag != T_RTable) return false;
  Expr *saved = r->restriction;
  struct Restore {
    Relation *r;
    Expr *e;
    ~Restore() { r->restriction = e; }
  } restore{r, saved};
  r->restriction = sub->best_path != nullptr ? static_cast<Path *>(sub->best_path)->filter : sub->where;
  PathTabScan *i = path_idx_scan(sub, static_cast<RTable *>(r));
  if (i == nullptr) return false;
  const double a = path_total(i) * outer->rows;
  free_path(i);
  r->restriction = correlated;
  Path *s = path_one_rel(curr_mem(), sub, r, sub->exports);
  if (s == nullptr) return false;
  const double b = path_total(s) + (HASH_ONE_COST + g_row_mem_cost) * s->rows + HASH_ONE_COST * outer->rows;
  free_path(s);
  return a < b;
}

// ---- operators ------------------------------------------------------------------------------

// plan_hash_sublink: the sub-query's tree (input 1) under its SubQry
// wrapper (input 2), one step number left free, the outer tree, then the
// HashLink in keyed-hash mode; the outer outputs read the HashLink.
Scan *plan_hash_sublink(MemCtx *ctx, Query *q, PathHashSubLink *p, uint16_t &steps, uint8_t input) {
  ExprSubLink *link = p->sublink;
  Query *sub = link->subquery;
  Scan *tree = path_and_plan(ctx, sub, steps, 1);
  Scan *wrap = wrap_sub_query(ctx, sub, tree, steps);
  ++steps;  // a number no operator carries
  Scan *outer = plan_path(ctx, q, p->outer, steps, 1);
  Planned left = plan_compared(ctx, link->left_exprs, true);
  int nm = 0;
  int32_t *map = column_map(ctx, link, wrap->target_num, &nm);
  const bool same_keys = link->outer_keys == nullptr;
  Planned keys = same_keys ? left : plan_compared(ctx, link->outer_keys, true);
  Eval *filter = pe(ctx, p->filter);
  Eval *residual = pe(ctx, link->residual);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(HashLink)))
      HashLink(ctx, static_cast<SubLkT>(link->sublink_kind), static_cast<ROp>(link->cmp_code), outer, wrap, left.n,
               left.evals, map, left.types, left.cmps, same_keys, keys.n, keys.evals, filter, residual, link->option,
               kKeyedHashMode, step, input);
  bind_outputs(ctx, p->outer->outputs, op);
  return op;
}

// plan_idx_sublink: the table path the link's index belongs to (variant 1
// the sub-query's best path, variant 0 the outer path) reads through that
// index as a B-tree range, its other fields kept; the sub-query's tree
// (serial, input 1) under its SubQry wrapper; the outer tree; the left
// operands, column map and outer keys (the left operands when there are
// none); one key value per bound key column, its lower bound; the residual
// condition AND the path's filter, planned once; then the IndexLink in
// keyed-hash mode, and the outer outputs read it.
Scan *plan_idx_sublink(MemCtx *ctx, Query *q, PathIdxSubLink *p, uint16_t &steps, uint8_t input) {
  ExprSubLink *link = p->sublink;
  // NOT EXISTS, ALL and UNIQUE hold for an outer row without a matching
  // sub-query row, so a condition on the outer rows cannot join the pair
  // condition the IndexLink tests (a row failing it would match nothing
  // and pass): such a path is planned as the hash sub-link, which applies
  // the condition to the rows it returns.
  const SubLkT kind = static_cast<SubLkT>(link->sublink_kind);
  if (p->filter != nullptr && (kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_UNIQUE)) {
    PathHashSubLink *h = make_hash_sublk(p->outer, link);
    h->filter = p->filter;
    return plan_hash_sublink(ctx, q, h, steps, input);
  }
  Query *sub = link->subquery;
  Path *probed = p->variant == 1 ? sub_path(link) : p->outer;
  if (probed == nullptr || probed->tag != T_PathTabScan || p->keys == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  auto *ts = static_cast<PathTabScan *>(probed);
  ts->access = ACCESS_SEQ_OR_BTREE;
  ts->index = p->index;
  // The sub-query's tree takes the step counter the statement plans with.
  Scan *tree = path_and_plan(ctx, sub, steps, 1);
  Scan *wrap = wrap_sub_query(ctx, sub, tree, steps);
  Scan *outer = plan_path(ctx, q, p->outer, steps, 1);
  Planned left = plan_compared(ctx, link->left_exprs, true);
  int nm = 0;
  int32_t *map = column_map(ctx, link, wrap->target_num, &nm);
  Planned keys = link->outer_keys == nullptr ? left : plan_compared(ctx, link->outer_keys, true);
  const int nv = p->keys->count;
  Eval **values = alloc_array<Eval *>(ctx, nv);
  for (int i = 0; i < nv; i++) values[i] = pe(ctx, p->keys->b[i].low);
  Eval *filter = pe(ctx, make_and_expr(link->residual, p->filter));
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(IndexLink)))
      IndexLink(ctx, static_cast<SubLkT>(link->sublink_kind), static_cast<ROp>(link->cmp_code), outer, wrap, nv,
                values, left.n, left.evals, map, left.types, left.cmps, keys.n, keys.evals, filter, link->option,
                kKeyedHashMode, p->variant, step, input);
  bind_outputs(ctx, p->outer->outputs, op);
  return op;
}
