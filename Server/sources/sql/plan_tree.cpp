// Operator trees from access paths; see plan_tree.h.
#include "sql/plan_tree.h"

#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/remote_table.h"
#include "executor/remotescan.h"
#include "executor/functscan.h"
#include "executor/expr_build.h"
#include "executor/hashjoin.h"
#include "executor/hashscan.h"
#include "executor/heapscan.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "executor/iotscan.h"
#include "executor/subqry.h"
#include "executor/textscan.h"
#include "executor/tidscan.h"
#include "executor/nestjoin.h"
#include "catalog/parti.h"
#include "executor/seqscan.h"
#include "executor/setoper.h"
#include "executor/vtab_rows.h"
#include "executor/vtscan.h"
#include "executor/withqry.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/functable.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_ikey.h"
#include "sql/plan_index.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/plan_sublink.h"
#include "sql/plan_util.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr int kMaxPathDepth = 2048;

Eval *pt_eval(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

TypeID pt_type_id_of(const Expr *e) { return e->type != nullptr ? e->type->type_id : 0; }

// Contract: the scans of q must not read in place (hold a row's block while
// the operators above evaluate it) when the statement's top query is a data
// change, or when the statement draws sequence values: a draw writes the
// sequence's row in SYS_SEQUENCES under the block's exclusive lock, which a
// scan of that table holding the block shared would never let it take.
bool no_read_in_place(Query *q) {
  if (q->kind == QRY_UPDATE || q->kind == QRY_DELETE) return true;
  Query *top = q;
  while (top->parent != nullptr) top = top->parent;
  return top->draws_seq || top->kind == QRY_UPDATE || top->kind == QRY_INSERT || top->kind == QRY_DELETE ||
         top->kind == QRY_MERGE || top->kind == QRY_MULTI_INSERT;
}

// The outputs of a table scan: the path's outputs and the columns of rel
// that the residual filter reads (added to the path's output list, so they
// are bound as well).
List *scan_columns(PathTabScan *p, Expr *residual) {
  List *cols = p->outputs;
  if (residual != nullptr) traver_expr(residual, pick_fields, &cols, p->rel);
  p->outputs = cols;
  return cols;
}

// Contract (hash-key path): the key's slot i is the planned value of key
// column i (its lower bound), the open marker when it has none; the
// operator delivers the path's outputs and the columns of the whole filter,
// which, planned after the outputs are bound, becomes its residual filter
// (the key equalities included: rows of other keys with the same hash go).
Scan *plan_hash_scan(MemCtx *ctx, PathTabScan *p, uint16_t &steps, uint8_t input) {
  RTable *rel = p->rel;
  const BKey *hk = p->hash_keys;
  const int nk = hk->count > 0 ? hk->count : 0;
  auto *key = static_cast<IKey *>(mc_alloc0(ctx, ikey_size(nk)));
  key->num = nk;
  Eval **slots = ikey_slots(key);
  for (int i = 0; i < nk; i++) slots[i] = hk->b[i].low != nullptr ? pt_eval(ctx, hk->b[i].low) : ikey_open_below();
  int n = 0;
  Eval **cols = plan_list(ctx, scan_columns(p, p->filter), &n);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(HashScan))) HashScan(ctx, rel->object, cols, n, key, nullptr, step, input);
  bind_outputs(ctx, p->outputs, op);
  rel->plan = op;
  op->set_residual(pt_eval(ctx, p->filter));
  return op;
}

Scan *plan_tab_scan(MemCtx *ctx, Query *q, PathTabScan *p, uint16_t &steps, uint8_t input) {
  RTable *rel = p->rel;
  Table *t = rel->object;
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  const bool lock = rel->for_update;
  Scan *op = nullptr;
  if (p->rowids != nullptr) {
    // ROWID scans read heap tables only.
    if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_ROWID_SCAN_KIND);
    // The row fetch evaluates what it can where the rows are read; the
    // rest is the scan's own filter, whose columns it delivers too.
    Expr *filter = p->filter;
    Expr *residual = split_filter(q, rel, filter);
    int n = 0;
    Eval **cols = plan_list(ctx, scan_columns(p, residual), &n);
    Eval *filt = pt_eval(ctx, filter);
    const uint16_t step = ++steps;
    auto *scan =
        new (mc_alloc0(ctx, sizeof(TidScan))) TidScan(ctx, t, cols, n, p->rowids, filt, nullptr, lock, step, input);
    bind_outputs(ctx, p->outputs, scan);
    rel->plan = scan;
    if (residual != nullptr) scan->residual = pt_eval(ctx, residual);
    p->filter = make_and_expr(filter, residual);
    op = scan;
  } else if (p->hash_keys != nullptr) {
    if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_ROWID_SCAN_KIND);
    op = plan_hash_scan(ctx, p, steps, input);
  } else if (p->index != nullptr || p->keys != nullptr) {
    op = plan_index_scan(ctx, q, p, steps, input);
  } else if (t->table_type == TAB_HEAP || t->table_type == TAB_IOT) {
    // Partition pruning: the planned bounds of the ranges the restriction
    // allows on the partition and sub-partition keys (none: every one); an
    // index-organised table is partitioned as its key index.
    const bool iot = t->table_type == TAB_IOT;
    const Index *x = t->primary;
    if (iot && x == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
    const int pn = plan_parti_restrains(ctx, iot ? x->parti_key_num : t->parti_key_num, p->parti_rests, &plow, &phigh);
    const int sn =
        plan_parti_restrains(ctx, iot ? x->subparti_key_num : t->subparti_key_num, p->subparti_rests, &slow, &shigh);
    Expr *filter = p->filter;
    Expr *residual = split_filter(q, rel, filter);
    Eval *filt = pt_eval(ctx, filter);
    int n = 0;
    Eval **cols = plan_list(ctx, scan_columns(p, residual), &n);
    const uint16_t step = ++steps;
    PartiClip *clip = make_parti_clip(ctx, rel);
    TabScan *scan;
    if (iot) {
      scan = new (mc_alloc0(ctx, sizeof(IotSeqScan)))
          IotSeqScan(ctx, t, cols, n, plow, phigh, pn, slow, shigh, sn, filt, nullptr, lock, step, input);
      scan->clip = clip;  // the partitions the statement names, which are its key index's
    } else {
      scan = new (mc_alloc0(ctx, sizeof(SeqScan)))
          SeqScan(ctx, t, cols, n, plow, phigh, pn, slow, shigh, sn, clip, filt, nullptr, lock, step, input);
    }
    bind_outputs(ctx, p->outputs, scan);
    rel->plan = scan;
    if (residual != nullptr) {
      scan->residual = pt_eval(ctx, residual);
      ++steps;  // a number no operator carries
    }
    p->filter = make_and_expr(filter, residual);
    op = scan;
  } else if (t->table_type == TAB_VIRTUAL || t->table_type == TAB_LOG) {
    // DUAL, the system views and their cluster-wide twins (the log tables'
    // twins among them); the files of the log and external tables, by
    // their format.
    Eval *filt = pt_eval(ctx, p->filter);
    int n = 0;
    Eval **cols = plan_list(ctx, p->outputs, &n);
    const uint16_t step = ++steps;
    if (t->table_type == TAB_VIRTUAL || (t->is_sys && t->obj_id > VT_LAST_LOCAL)) {
      op = new (mc_alloc0(ctx, sizeof(VTScan))) VTScan(ctx, t, cols, n, filt, step, input);
    } else {
      auto *ft = static_cast<LogTable *>(t);
      if (ft->file_kind == 1)
        op = new (mc_alloc0(ctx, sizeof(HeapScan))) HeapScan(ctx, ft, cols, n, filt, step, input);
      else
        op = new (mc_alloc0(ctx, sizeof(TextScan))) TextScan(ctx, ft, cols, n, filt, step, input);
    }
    bind_outputs(ctx, p->outputs, op);
    rel->plan = op;
  } else if (t->table_type == TAB_FUNC) {
    // TABLE(expr): the members of the expression's value are the rows. A
    // value of a type the unit or a package declares is read as it is.
    auto *ft = static_cast<FuncTable *>(t);
    Eval *filt = pt_eval(ctx, p->filter);
    int n = 0;
    Eval **cols = plan_list(ctx, p->outputs, &n);
    Eval *value = pt_eval(ctx, ft->expr);
    const uint16_t step = ++steps;
    op = new (mc_alloc0(ctx, sizeof(FuncTScan)))
        FuncTScan(ctx, value, 0, 0, ft->element_kind != 0, cols, n, filt, step, input);
    bind_outputs(ctx, p->outputs, op);
    rel->plan = op;
  } else if (t->table_type == TAB_REMOTE) {
    // A table behind a database link: its rows are read over the link and
    // filtered here. The filter's columns are targets too, so that the
    // statement sent asks for ROWID when the filter alone reads it.
    int n = 0;
    Eval **cols = plan_list(ctx, scan_columns(p, p->filter), &n);
    Eval *filt = pt_eval(ctx, p->filter);
    const uint16_t step = ++steps;
    op = new (mc_alloc0(ctx, sizeof(RemoteScan)))
        RemoteScan(ctx, static_cast<RemoteTable *>(t), cols, n, filt, step, input);
    bind_outputs(ctx, p->outputs, op);
    rel->plan = op;
  } else {
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (no_read_in_place(q)) op->read_in_place = 0;
  return op;
}

// An inner join evaluates its filter as part of the join condition.
Expr *inner_join_cond(PathJoin *j) {
  if (j->jtype != JT_INNER || j->filter == nullptr) return j->cond;
  Expr *c = make_and_expr(j->cond, j->filter);
  j->cond = c;
  j->filter = nullptr;
  return c;
}

Scan *plan_nest_join(MemCtx *ctx, Query *q, PathNestJoin *j, uint16_t &steps, uint8_t input) {
  Expr *cond = inner_join_cond(j);
  Scan *outer = plan_path(ctx, q, j->in1, steps, 1);
  if (outer != nullptr) outer->read_in_place = 0;
  Scan *inner = plan_path(ctx, q, j->in2, steps, 2);
  if (inner != nullptr) bind_outputs(ctx, j->in2->outputs, inner);
  int n = 0;
  Eval **outs = plan_list(ctx, j->outputs, &n);
  Eval *jc = pt_eval(ctx, cond), *f = pt_eval(ctx, j->filter);
  const uint16_t step = ++steps;
  // The inner is read once into the join's cache, unless it is a table
  // function over the outer's columns, begun again for every outer row.
  Scan *op = new (mc_alloc0(ctx, sizeof(NestJoin)))
      NestJoin(ctx, n, outs, outer, inner, jc, f, j->jtype, j->rescan == 0, step, input);
  bind_outputs(ctx, j->outputs, op);
  return op;
}

Scan *plan_hash_join(MemCtx *ctx, Query *q, PathHashJoin *j, uint16_t &steps, uint8_t input) {
  Expr *cond = inner_join_cond(j);
  Scan *build = plan_path(ctx, q, j->in2, steps, 2);
  Scan *probe = plan_path(ctx, q, j->in1, steps, 1);
  const int keys = length(j->keys2);
  auto **pk = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (keys > 0 ? keys : 1)));
  auto **bk = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (keys > 0 ? keys : 1)));
  List *pc = j->keys1, *bc = j->keys2;
  for (int i = 0; i < keys && pc != nullptr && bc != nullptr; i++, pc = pc->next, bc = bc->next) {
    pk[i] = pt_eval(ctx, static_cast<Expr *>(lfirst(pc)));
    bk[i] = pt_eval(ctx, static_cast<Expr *>(lfirst(bc)));
  }
  Eval *jc = pt_eval(ctx, cond), *f = pt_eval(ctx, j->filter);
  int n = 0;
  Eval **outs = plan_list(ctx, j->outputs, &n);
  const uint16_t step = ++steps;
  Scan *op = new (mc_alloc0(ctx, sizeof(HashJoin)))
      HashJoin(ctx, n, outs, probe, build, keys, pk, bk, jc, f, j->jtype, step, input);
  bind_outputs(ctx, j->outputs, op);
  return op;
}

// Contract: the probed table path becomes a plain scan of the join's index
// (no keys, no hash keys, no partition restrictions: the IndexJoin
// positions it by key); the driving tree (input 2), then the probed scan
// (input 1); the key values are the lower bounds of the key's bound columns
// (an absent one a null entry); the key pairs, the join condition (with the
// filter of an inner join), the filter and the outputs planned; the
// outputs are bound to the join.
Scan *plan_idx_join(MemCtx *ctx, Query *q, PathIdxJoin *j, uint16_t &steps, uint8_t input) {
  Expr *cond = inner_join_cond(j);
  auto *t = static_cast<PathTabScan *>(j->in1);
  t->access = ACCESS_SEQ_OR_BTREE;
  t->index = j->index;
  t->keys = nullptr;
  t->hash_keys = nullptr;
  t->parti_rests = nullptr;
  t->subparti_rests = nullptr;
  t->order_dir = 0;
  Scan *driving = plan_path(ctx, q, j->in2, steps, 2);
  Scan *probed = plan_path(ctx, q, t, steps, 1);
  if (probed == nullptr || probed->tag != TAG_BTIDX_SCAN) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int pairs = length(j->driving_keys);
  auto **pk = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (pairs > 0 ? pairs : 1)));
  auto **dk = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (pairs > 0 ? pairs : 1)));
  List *pc = j->probed_keys, *dc = j->driving_keys;
  for (int i = 0; i < pairs && pc != nullptr && dc != nullptr; i++, pc = pc->next, dc = dc->next) {
    pk[i] = pt_eval(ctx, static_cast<Expr *>(lfirst(pc)));
    dk[i] = pt_eval(ctx, static_cast<Expr *>(lfirst(dc)));
  }
  const int nkeys = j->keys->count;
  auto **kv = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (nkeys > 0 ? nkeys : 1)));
  for (int i = 0; i < nkeys; i++) kv[i] = pt_eval(ctx, j->keys->b[i].low);
  Eval *jc = pt_eval(ctx, cond), *f = pt_eval(ctx, j->filter);
  int n = 0;
  Eval **outs = plan_list(ctx, j->outputs, &n);
  const uint16_t step = ++steps;
  Scan *op = new (mc_alloc0(ctx, sizeof(IndexJoin))) IndexJoin(ctx, n, outs, static_cast<BtIdxScan *>(probed), driving,
                                                               nkeys, kv, pairs, pk, dk, jc, f,
                                                               static_cast<JType>(j->jtype), step, input);
  bind_outputs(ctx, j->outputs, op);
  return op;
}

// A FROM sub-query: its own tree under a SubQry, which delivers the
// sub-query's targets the enclosing query reads.
Scan *plan_sub_qry(MemCtx *ctx, Query *q, PathSubQry *p, uint16_t &steps, uint8_t input) {
  RSubQry *r = p->rel;
  if (r->plan != nullptr) return r->plan;
  Query *s = r->query;
  bool keep_local = s->uses_rownum;
  foreach_cell(c, s->sublinks) {
    auto *l = static_cast<ExprSubLink *>(lfirst(c));
    if (l->subquery != nullptr && check_above_depend(l->subquery, s) > 0) keep_local = true;
  }
  Scan *tree = plan_query(ctx, s, p->sub, steps, 1);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(SubQry))) SubQry(ctx, tree, tree != nullptr ? tree->est_rows : 0, keep_local, step, input);
  r->plan = op;
  s->rownum_scan = op;
  if (p->outputs != nullptr) {
    List *outs = p->outputs;
    traver_expr(p->filter, pick_expr_fields, &outs, q);
    p->outputs = outs;
    const int n = length(outs);
    op->target_num = n;
    op->targets = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (n > 0 ? n : 1)));
    int i = 0;
    foreach_cell(c, outs) {
      auto *a = static_cast<ExprAttr *>(lfirst(c));
      Expr *tgt = a->tag == T_ExprAttr ? static_cast<Expr *>(nth(a->col_no, s->targets)) : nullptr;
      op->targets[i++] = pt_eval(ctx, tgt);
    }
    bind_outputs(ctx, outs, op);
  } else {
    op->targets = plan_list(ctx, s->targets, &op->target_num);
  }
  p->filter = make_and_expr(s->where, p->filter);
  op->filter = pt_eval(ctx, p->filter);
  List *stops = nullptr;
  clone_rownum_expr(p->filter, stops);
  Expr *stop = nullptr;
  foreach_cell(c, stops) stop = make_and_expr(stop, static_cast<Expr *>(lfirst(c)));
  op->rownum_stop = pt_eval(ctx, stop);
  return op;
}

// A parenthesised join: its join path planned in a temporary query level;
// the path's filter (references to the join's columns redirected) joins the
// inner filter.
Scan *plan_sub_join(MemCtx *ctx, Query *q, PathSubJoin *p, uint16_t &steps, uint8_t input) {
  RSubJoin *r = p->rel;
  Query tmp{};
  tmp.tag = T_Query;
  tmp.kind = 0;
  tmp.parent = q;
  tmp.level = q->level;
  Path *jp = p->join;
  if (p->filter != nullptr) {
    if (p->filter->tag == T_ExprConst && p->filter->type != nullptr && p->filter->type->type_id == TID_BOOL &&
        !var_is_true(&reinterpret_cast<ExprConst *>(p->filter)->value))
      jp->filter = p->filter;
    else
      jp->filter = make_and_expr(jp->filter, traver_modify_expr(p->filter, redir_subjoin_expr, r, q));
  }
  Scan *op = plan_path(ctx, &tmp, jp, steps, input);
  r->plan = op;
  if (op != nullptr) bind_outputs(ctx, p->outputs, op);
  return op;
}

// A set operation: its left input planned as input 1, its right one as
// input 2, under a SetOper recorded in the relation (a relation met again
// reuses it); its columns are read through the relation.
Scan *plan_setop(MemCtx *ctx, Query *q, PathSetOp *p, uint16_t &steps, uint8_t input) {
  RSetOp *r = p->rel;
  if (r->plan != nullptr) return r->plan;
  // The operator applies no condition of its own: a filter on the set
  // operation would be lost (the planner moves it to the enclosing item).
  if (p->filter != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Scan *left = plan_path(ctx, q, p->left, steps, 1);
  Scan *right = plan_path(ctx, q, p->right, steps, 2);
  if (left == nullptr || right == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(SetOper)))
      SetOper(ctx, left, right, static_cast<SetOpT>(r->setop_kind), r->is_all, step, input);
  r->plan = op;
  return op;
}

// Visitor: rel's columns read inside the sub-queries of sub-links (at any
// depth, also under a sub-link's left operands) are added to *cols.
char pick_sublink_fields(Expr *e, void *cols, void *rel) {
  if (e->tag != T_ExprSubLink) return 1;
  auto *s = reinterpret_cast<ExprSubLink *>(e);
  foreach_cell(c, s->left_exprs) traver_expr(static_cast<Expr *>(lfirst(c)), pick_sublink_fields, cols, rel);
  if (s->subquery != nullptr) traver_whole_query(s->subquery, pick_fields, cols, rel);
  return 0;
}

// A reference to a WITH item: a WithRef over the item's WithQry, delivering
// the referenced columns and applying the reference's filter to each stored
// row (both read the row through the item's column numbers). A conjunct
// with a sub-query that reads the item's columns cannot read them there:
// the sub-query's own scans publish their rows in its place. Such
// conjuncts become the residual, whose item columns are delivered too and
// bound to the delivered values. 245 when the item was not planned by this
// statement's planner.
Scan *plan_with_scan(MemCtx *ctx, Query *, PathWithRef *p, uint16_t &steps, uint8_t input) {
  RWithRef *r = p->rel;
  WithQry *with = r->object != nullptr ? r->object->with_qry : nullptr;
  if (with == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Expr *kept = nullptr, *residual = nullptr;
  List *cols_list = p->outputs;
  for (List *c = expand_and_expr(p->filter); c != nullptr; c = c->next) {
    auto *e = static_cast<Expr *>(lfirst(c));
    List *inner = nullptr;
    traver_expr(e, pick_sublink_fields, &inner, r);
    if (inner == nullptr) {
      kept = make_and_expr(kept, e);
      continue;
    }
    residual = make_and_expr(residual, e);
    traver_expr(e, pick_fields, &cols_list, r);
  }
  p->outputs = cols_list;
  int n = 0;
  Eval **cols = plan_list(ctx, p->outputs, &n);
  Eval *filter = pt_eval(ctx, kept);
  const uint16_t step = ++steps;
  auto *op = new (mc_alloc0(ctx, sizeof(WithRef))) WithRef(ctx, n, cols, with, filter, step, input);
  bind_outputs(ctx, p->outputs, op);
  r->plan = op;
  if (residual != nullptr) op->residual = pt_eval(ctx, residual);
  return op;
}

// Reads rel's column (not a large object) where its rows are read.
signed char cannot_run_at_scan(Expr *e, void *q, void *rel) {
  return expr_can_remote_exec(e, static_cast<Query *>(q), static_cast<RTable *>(rel)) ? -1 : 1;
}

}  // namespace

void bind_outputs(MemCtx *ctx, List *outputs, Scan *op) {
  int i = 0;
  foreach_cell(c, outputs) {
    auto *e = static_cast<Expr *>(lfirst(c));
    e->eval = make_scan_data(ctx, op, i++, pt_type_id_of(e));
  }
}

Eval **plan_list(MemCtx *ctx, List *l, int *n) {
  const int len = length(l);
  *n = len;
  if (len == 0) return nullptr;
  auto **arr = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * len));
  int i = 0;
  foreach_cell(c, l) arr[i++] = pt_eval(ctx, static_cast<Expr *>(lfirst(c)));
  return arr;
}

// plan_path: the depth guard, the operator by kind, and the estimates taken
// from the path (unless they are 0); the operator records the first path it
// was planned from.
Scan *plan_path(MemCtx *ctx, Query *q, Path *path, uint16_t &steps, uint8_t input) {
  if (path == nullptr) return nullptr;
  if (++q->plan_depth > kMaxPathDepth) {
    q->plan_depth--;
    zp_raise(ZP_ERROR, ERR_PATH_TOO_DEEP, kMaxPathDepth);
  }
  Scan *op = nullptr;
  try {
    switch (static_cast<int32_t>(path->tag)) {
      case T_PathTabScan: op = plan_tab_scan(ctx, q, static_cast<PathTabScan *>(path), steps, input); break;
      case T_PathNestJoin: op = plan_nest_join(ctx, q, static_cast<PathNestJoin *>(path), steps, input); break;
      case T_PathHashJoin: op = plan_hash_join(ctx, q, static_cast<PathHashJoin *>(path), steps, input); break;
      case T_PathSubQry: op = plan_sub_qry(ctx, q, static_cast<PathSubQry *>(path), steps, input); break;
      case T_PathSubJoin: op = plan_sub_join(ctx, q, static_cast<PathSubJoin *>(path), steps, input); break;
      case T_PathHashSubLink: op = plan_hash_sublink(ctx, q, static_cast<PathHashSubLink *>(path), steps, input); break;
      case T_PathIdxSubLink: op = plan_idx_sublink(ctx, q, static_cast<PathIdxSubLink *>(path), steps, input); break;
      case T_PathIdxJoin: op = plan_idx_join(ctx, q, static_cast<PathIdxJoin *>(path), steps, input); break;
      case T_PathSetOp: op = plan_setop(ctx, q, static_cast<PathSetOp *>(path), steps, input); break;
      case T_PathWithRef: op = plan_with_scan(ctx, q, static_cast<PathWithRef *>(path), steps, input); break;
      default: break;
    }
  } catch (...) {
    q->plan_depth--;
    throw;
  }
  if (op != nullptr) {
    if (path->startup != 0 || path->run != 0) op->est_cost = path->startup + path->run;
    if (path->rows != 0) op->est_rows = path->rows;
    // An operator keeps the path it was built from: a parenthesised join
    // hands back the operator of its inner join path, which carries the
    // conditions that EXPLAIN VERBOSE lists.
    if (op->path == nullptr) op->path = path;
  }
  q->plan_depth--;
  return op;
}

// split_filter: each conjunct of the AND tree with a node the storage scan
// cannot evaluate is taken out; the removed ones come back AND-ed.
Expr *split_filter(Query *q, RTable *rel, Expr *&filter) {
  if (filter == nullptr) return nullptr;
  Expr *kept = nullptr, *removed = nullptr;
  for (List *c = expand_and_expr(filter); c != nullptr; c = c->next) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (traver_check_expr(e, cannot_run_at_scan, q, rel, 0) >= 0) removed = make_and_expr(removed, e);
    else kept = make_and_expr(kept, e);
  }
  filter = kept;
  return removed;
}

ScanFilterPlan plan_scan_filter(MemCtx *ctx, Query *q, PathTabScan *path) {
  ScanFilterPlan f{};
  RTable *rel = path->rel;
  f.filter = path->filter;
  f.residual = split_filter(q, rel, f.filter);
  f.filt = pt_eval(ctx, f.filter);
  List *cols = path->outputs;
  if (f.residual != nullptr) traver_expr(f.residual, pick_fields, &cols, rel);
  path->outputs = cols;
  f.cevals = plan_list(ctx, cols, &f.n);
  return f;
}

void finish_scan_plan(MemCtx *ctx, PathTabScan *path, const ScanFilterPlan &f, TabScan *scan) {
  bind_outputs(ctx, path->outputs, scan);
  path->rel->plan = scan;
  if (f.residual != nullptr) scan->residual = pt_eval(ctx, f.residual);
  path->filter = make_and_expr(f.filter, f.residual);
}

// expr_can_remote_exec: rel's own columns that are not large objects;
// no ROWNUM or hierarchy pseudo column; built-in functions not marked as
// local only; uncorrelated sub-links without left operands that draw no
// sequence value (a filter evaluated where the rows are read runs under the
// block's lock); anything else.
bool expr_can_remote_exec(Expr *e, Query *, RTable *rel) {
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprAttr: {
      auto *a = reinterpret_cast<ExprAttr *>(e);
      if (a->rel != rel) return false;
      return e->type == nullptr || !e->type->is_large;
    }
    case T_ExprRownum:
    case T_ExprTreePseudo: return false;
    case T_ExprFunc: {
      auto *f = reinterpret_cast<ExprFunc *>(e);
      if (f->func_kind != 0) return false;
      return f->func == nullptr || !(static_cast<Method *>(f->func)->options & 1);
    }
    case T_ExprSubLink: {
      auto *s = reinterpret_cast<ExprSubLink *>(e);
      return s->left_exprs == nullptr && s->subquery != nullptr && !s->subquery->draws_seq &&
             check_above_depend(s->subquery, s->subquery->parent) == 0;
    }
    default: return true;
  }
}

char pick_fields(Expr *e, void *cols, void *rel) {
  if (e->tag == T_ExprSubLink) {
    // Columns of rel used anywhere inside the sub-query, and in the
    // left operands.
    auto *s = reinterpret_cast<ExprSubLink *>(e);
    foreach_cell(c, s->left_exprs) traver_expr(static_cast<Expr *>(lfirst(c)), pick_fields, cols, rel);
    traver_whole_query(s->subquery, pick_fields, cols, rel);
    return 0;
  }
  if (e->tag != T_ExprAttr || reinterpret_cast<ExprAttr *>(e)->rel != rel) return 1;
  auto **l = static_cast<List **>(cols);
  foreach_cell(c, *l) if (lfirst(c) == e) return 1;
  *l = lappend(*l, e);
  return 1;
}

Expr *redir_subjoin_expr(Expr *e, void *join, void *) {
  if (e->tag != T_ExprAttr) return e;
  auto *a = reinterpret_cast<ExprAttr *>(e);
  auto *r = static_cast<RSubJoin *>(join);
  if (a->rel != r || a->col_no < 0 || a->col_no >= r->column_count) return e;
  Expr *x = r->column_map[a->col_no]->expr;
  return x != nullptr ? x : e;
}

// plan_with_item: the item's tree from the path its query already has
// (input 1, numbered on the statement's step counter), then its targets,
// which read the tree's top operator; the WithQry takes the next step number
// and the item's name, and is recorded in the item for its references.
WithQry *plan_with_item(MemCtx *ctx, Query *, RSubQry *item) {
  Query *s = item->query;
  if (s == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  uint16_t &steps = curr_thd()->step_no;
  Scan *tree = plan_query(ctx, s, static_cast<Path *>(s->best_path), steps, 1);
  int n = 0;
  Eval **targets = plan_list(ctx, s->targets, &n);
  const uint16_t step = ++steps;
  auto *w = new (mc_alloc0(ctx, sizeof(WithQry))) WithQry(ctx, n, targets, tree, step);
  const char *name = item->alias != nullptr ? item->alias : item->name;
  if (name != nullptr) {
    const size_t len = std::strlen(name);
    w->name = static_cast<char *>(mc_alloc(ctx, len + 1));
    std::memcpy(w->name, name, len + 1);
  }
  item->with_qry = w;
  return w;
}
