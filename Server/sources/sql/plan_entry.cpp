// The planner's entry and plan roots; see plan_entry.h.
#include "sql/plan_entry.h"

#include <cstring>

#include "catalog/col_stats.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/limitscan.h"
#include "executor/par_calls.h"
#include "executor/sublk.h"
#include "executor/scan.h"
#include "executor/syncscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/lexer.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/analyze_auth.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_target.h"
#include "sql/plan_tree.h"
#include "sql/plan_update.h"
#include "sql/plan_util.h"

namespace {

// The lock items of the dependency words: object id in the low 32 bits,
// database id in bits 32 to 59, written when the top four bits are 1.
void add_lock_items(DMLNode *root, Query *q) {
  MemCtx *ctx = root->plan_mem;
  for (int i = 0; i < q->dep_objects.count; i++) {
    const uint64_t w = static_cast<uint64_t>(q->dep_objects[i]);
    auto *it = static_cast<PlanLock *>(mc_alloc0(ctx, sizeof(PlanLock)));
    it->obj_id = static_cast<int32_t>(w & 0xFFFFFFFFu);
    it->db_id = static_cast<int32_t>((w >> 32) & 0x0FFFFFFFu);
    it->write = (w >> 60) == 1;
    root->lock_list = mc_lappend(ctx, root->lock_list, it);
  }
}

// Clears the thread's plan root under construction however the build ends.
struct PlanInBuild {
  Thd *thd;
  PlanInBuild(Thd *t, void *root) : thd(t) { thd->plan_in_build = root; }
  ~PlanInBuild() { thd->plan_in_build = nullptr; }
};

// Binds every column of rel that the targets of a snapshot query read to
// its output column of the version-bounded scan (ROWPOS and the columns
// that are not dropped); the "#F" target reads output 0, as the runner
// writes the row-state flag in its place.
void bind_snapshot_targets(MemCtx *ctx, Query *q, RTable *rel, Scan *scan) {
  const Table *t = rel->object;
  List *cols = nullptr;
  bool first = true;
  foreach_cell(c, q->targets) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (first) {
      first = false;
      e->eval = make_scan_data(ctx, scan, 0, e->type != nullptr ? e->type->type_id : 0);
      continue;
    }
    traver_expr(e, pick_fields, &cols, rel);
  }
  foreach_cell(c, cols) {
    auto *a = static_cast<ExprAttr *>(lfirst(c));
    const int out = sync_target_of(t, a->col_no);
    if (out >= 0) a->eval = make_scan_data(ctx, scan, out, a->type != nullptr ? a->type->type_id : 0);
  }
}

// Contract: exactly one FROM item (661), a base table (662) of a stored
// kind (heap or index-organised; 662 otherwise), checked before anything
// is pulled up so that a FROM sub-query is refused, not merged; grouping,
// aggregates, DISTINCT, window functions, CONNECT BY and CREATE TABLE AS
// raise 245. The WHERE (with the relation's policy predicate) is
// simplified and becomes the scan's filter, planned before the targets are
// bound so that it reads the row the scan found. The scan is bounded by
// {AFTER value, none, START AT value}; a LIMIT puts a LimitScan on top.
SelectNode *plan_select_for_snapshot(MemCtx *ctx, Query *q) {
  if (length(q->from_list) != 1) zp_raise(ZP_ERROR, ERR_SNAPSHOT_ONE_TABLE);
  auto *r = static_cast<Relation *>(lfirst(q->from_list));
  if (r->tag != T_RTable) zp_raise(ZP_ERROR, ERR_SNAPSHOT_NOT_TABLE);
  auto *rel = static_cast<RTable *>(r);
  Table *t = rel->object;
  if (t == nullptr || (t->table_type != TAB_HEAP && t->table_type != TAB_IOT))
    zp_raise(ZP_ERROR, ERR_SNAPSHOT_NOT_TABLE);
  if (q->aggregates != nullptr || q->group_exprs != nullptr || q->grouping != nullptr || q->having != nullptr ||
      q->distinct || q->window_funcs != nullptr || q->connect_by != nullptr || q->into_table != nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  q->where = simplify_where_clause(q, make_and_expr(q->where, rel->filter));

  Thd *thd = curr_thd();
  WsBuild ws;
  auto *root = static_cast<SelectNode *>(mc_alloc0(ctx, sizeof(SelectNode)));
  root->tag = static_cast<NodeTag>(TAG_SELECT_NODE);
  PlanInBuild building(thd, root);
  root->plan_mem = &create_link_mem(ctx, false)->head;
  MemCtx *pm = root->plan_mem;
  try {
    Eval *filt = planner_plan_expr(pm, q->where);
    const SyncCtl ctl{static_cast<uint64_t>(q->snapshot_after), ~0ull, static_cast<uint64_t>(q->snapshot_start)};
    TabScan *scan;
    if (t->table_type == TAB_IOT) {
      if (filt != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      scan = new (mc_alloc0(pm, sizeof(ISyncScan))) ISyncScan(pm, t, ctl);
    } else {
      scan = new (mc_alloc0(pm, sizeof(SyncScan))) SyncScan(pm, t, ctl, filt);
    }
    rel->plan = scan;
    bind_snapshot_targets(pm, q, rel, scan);
    Scan *top = scan;
    if (q->has_limit) top = new (mc_alloc0(pm, sizeof(LimitScan))) LimitScan(scan, q->limit_offset, q->limit_count, 0, 0);
    root->root = top;
    root->targets = plan_targets(pm, q->targets, &root->target_num);
  } catch (...) {
    destroy_mem_ctx(root->plan_mem);
    root->plan_mem = nullptr;
    throw;
  }
  root->limit_count = q->limit_count;
  root->offset = q->limit_offset;
  root->snapshot = 1;
  root->snapshot_no = q->snapshot_no;
  root->ws_len = ws.length();
  return root;
}


}  // namespace

// path_with_items: in clause order, so that an item reading an earlier one
// finds that item's path; the references met by the path search of the main
// query (and of its sub-queries) cost themselves from these paths.
void path_with_items(MemCtx *ctx, Query *q, int32_t parallel) {
  foreach_cell(c, q->with_items) {
    Query *sub = static_cast<RSubQry *>(lfirst(c))->query;
    if (sub == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    sub->parallel = parallel;
    pullup_subqry(sub, 1);
    pullup_sublinks(sub);
    sub->best_path = sub->setop_tree != nullptr ? path_setop(ctx, static_cast<RSetOp *>(sub->setop_tree))
                                                : path_one_qry(ctx, sub);
  }
}

// plan_with_list: in clause order, each item's WithQry appended (a list cell
// from ctx) to the root's WITH list.
void plan_with_list(DMLNode *root, MemCtx *ctx, Query *q) {
  foreach_cell(c, q->with_items)
    root->with_list = mc_lappend(ctx, root->with_list, plan_with_item(ctx, q, static_cast<RSubQry *>(lfirst(c))));
}

// plan: the source position is cleared, the statement's rights checked
// (check_access_auth raises on a missing right), the step counter reset;
// the root by kind; then one lock item per dependency word, in order.
DMLNode *plan(MemCtx *ctx, Query *q) {
  StatsReadGuard stats;  // column statistics stay in place while planning
  install_plan_expr();
  clear_parse_err_pos();
  check_access_auth(q);
  reset_step_no();
  DMLNode *root = nullptr;
  switch (q->kind) {
    case QRY_SELECT: root = plan_select(ctx, q); break;
    case QRY_INSERT: root = plan_insert(ctx, q); break;
    case QRY_UPDATE: root = plan_update(ctx, q); break;
    case QRY_DELETE: root = plan_delete(ctx, q); break;
    case QRY_MERGE: root = plan_merge_into(ctx, q); break;
    case QRY_MULTI_INSERT: root = plan_insert_multi_tab(ctx, q); break;
    default: return nullptr;
  }
  add_lock_items(root, q);
  // The statement's WAIT clause: it bounds the row and key waits of the
  // run (exec_dml), whichever way the plan is run.
  root->lock_wait = q->lock_wait;
  return root;
}

// plan_for_proc: the rights are collected for the stored code's later runs
// instead of being checked now.
DMLNode *plan_for_proc(MemCtx *ctx, Query *q, AuthChk **auth) {
  install_plan_expr();
  if (ctx == nullptr) ctx = curr_mem();
  *auth = collect_access_auth(ctx, q);
  switch (q->kind) {
    case QRY_SELECT: return plan_select(&cata_mem.head, q);
    case QRY_INSERT: return plan_insert(&cata_mem.head, q);
    case QRY_UPDATE: return plan_update(&cata_mem.head, q);
    case QRY_DELETE: return plan_delete(&cata_mem.head, q);
    default: return nullptr;
  }
}

// An INSERT root has a table target when it holds the table or its ids; a
// DELETE root unless a view's INSTEAD OF trigger takes its rows.
DmlRootInfo dml_root_info(DMLNode *root) {
  DmlRootInfo info{};
  info.tag = static_cast<int>(root->tag);
  info.mem = root->plan_mem;
  info.callbacks = root->callbacks;
  if (root->tag == static_cast<NodeTag>(TAG_SELECT_NODE)) info.snapshot = static_cast<SelectNode *>(root)->snapshot != 0;
  if (root->tag == static_cast<NodeTag>(TAG_INSERT_NODE)) {
    auto *ins = static_cast<InsertNode *>(root);
    info.has_target = ins->table != nullptr || ins->table_id != 0;
  }
  if (root->tag == static_cast<NodeTag>(TAG_DELETE_NODE)) {
    auto *d = static_cast<DeleteNode *>(root);
    info.has_target = d->table != nullptr || d->tab_id != 0;
  }
  return info;
}

void free_dml_root(DMLNode *root) {
  if (root == nullptr) return;
  if (root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
  root->plan_mem = nullptr;
  mc_free(root);
}

// plan_select: a snapshot SELECT goes its own way before anything is
// pulled up; otherwise the WITH items' paths first, then the query is
// pulled up; the WITH items are planned into the
// root's WITH list in order, then the tree from workspace length 0
// (restored however it ends), then the targets, so that they read what the
// operators bind.
SelectNode *plan_select(MemCtx *ctx, Query *q) {
  install_plan_expr();
  if (q->snapshot) return plan_select_for_snapshot(ctx, q);
  path_with_items(ctx, q, q->parallel);
  pullup_subqry(q, 1);
  pullup_sublinks(q);
  Thd *thd = curr_thd();
  WsBuild ws;
  auto *root = static_cast<SelectNode *>(mc_alloc0(ctx, sizeof(SelectNode)));
  root->tag = static_cast<NodeTag>(TAG_SELECT_NODE);
  PlanInBuild building(thd, root);
  root->plan_mem = &create_link_mem(ctx, false)->head;
  try {
    plan_with_list(root, root->plan_mem, q);
    root->root = path_and_plan(root->plan_mem, q, true);
    root->targets = plan_targets(root->plan_mem, q->targets, &root->target_num);
  } catch (...) {
    destroy_mem_ctx(root->plan_mem);
    root->plan_mem = nullptr;
    throw;
  }
  root->limit_count = q->limit_count;
  root->offset = q->limit_offset;
  if (q->into_table != nullptr) {
    const size_t n = std::strlen(q->into_table);
    root->new_table = static_cast<char *>(mc_alloc(root->plan_mem, n + 1));
    std::memcpy(root->new_table, q->into_table, n + 1);
    root->new_table_opt = static_cast<uint8_t>(q->into_table_temp);
  }
  root->ws_len = ws.length();
  return root;
}

// plan_select_no_pullup: q keeps its shape (its WITH items are pulled up
// and searched; they and their list cells live in ctx); the SelectNode is
// the plan under construction while it is built, and its workspace is
// counted on from the caller's length. The caller's error path frees what was built.
SelectNode *plan_select_no_pullup(MemCtx *ctx, Query *q) {
  install_plan_expr();
  if (q->snapshot) return plan_select_for_snapshot(ctx, q);
  path_with_items(ctx, q, q->parallel);
  Thd *thd = curr_thd();
  auto *root = static_cast<SelectNode *>(mc_alloc0(ctx, sizeof(SelectNode)));
  root->tag = static_cast<NodeTag>(TAG_SELECT_NODE);
  PlanInBuild building(thd, root);
  root->plan_mem = &create_link_mem(ctx, false)->head;
  plan_with_list(root, ctx, q);
  root->root = path_and_plan(root->plan_mem, q, true);
  root->targets = plan_targets(root->plan_mem, q->targets, &root->target_num);
  root->limit_count = q->limit_count;
  root->offset = q->limit_offset;
  if (q->into_table != nullptr) {
    const size_t n = std::strlen(q->into_table);
    root->new_table = static_cast<char *>(mc_alloc(ctx, n + 1));
    std::memcpy(root->new_table, q->into_table, n + 1);
    root->new_table_opt = static_cast<uint8_t>(q->into_table_temp);
  }
  root->ws_len = thd->ws_len;
  return root;
}

// path_and_plan: the path is searched once and kept in q (the set
// operation's tree for a set operation); the tree starts at the thread's
// step counter with input 1. With parallel set, a query asking for a degree
// above 1 (or any query once auto_use_eje is on) that is not serial-only,
// has no WITH items and no sub-links of its own other than uncorrelated
// scalar sub-queries, with auto_eje_cast not -1,
// is built with its degree (min(degree, 1024), or auto_eje_parallel) and
// wrapped in a parallel collector when every operator of its tree can run
// in ejectors and, for an automatic choice, its estimated cost reaches
// auto_eje_cast. The collector computes q's targets over the tree's row, and
// the targets planned afterwards read the collector's columns.
namespace {
// Whether every sub-link of q's own is a scalar sub-query that reads nothing
// of q or the queries around it: the query's thread computes each once and
// a parallel plan's workers take the value (the tree check looks at the
// planned nodes again).
bool sublinks_run_once(Query *q) {
  foreach_cell(c, q->sublinks) {
    auto *l = static_cast<ExprSubLink *>(lfirst(c));
    if (l == nullptr || l->tag != T_ExprSubLink || l->sublink_kind != SUBLK_SCALAR || l->subquery == nullptr)
      return false;
    Query *s = l->subquery;
    const int d = s->setop_tree != nullptr ? check_above_depend_setop(static_cast<RSetOp *>(s->setop_tree), q)
                                           : check_above_depend(s, q);
    if (d != 0) return false;
  }
  return true;
}
}  // namespace

Scan *path_and_plan(MemCtx *ctx, Query *q, bool parallel) {
  Thd *thd = curr_thd();
  if (!parallel || par_calls.make_collector == nullptr || (q->parallel <= 1 && !auto_use_eje) || q->serial_only ||
      q->with_items != nullptr || !sublinks_run_once(q) || auto_eje_cast == -1)
    return path_and_plan(ctx, q, thd->step_no, 1);
  const bool asked = q->parallel > 1;
  if (asked) {
    if (q->parallel > 1024) q->parallel = 1024;
  } else {
    q->parallel = auto_eje_parallel < 1024 ? auto_eje_parallel : 1024;
  }
  Scan *tree = path_and_plan(ctx, q, thd->step_no, 1);
  if (tree == nullptr || !par_calls.tree_ok(tree)) return tree;
  if (!asked && tree->est_cost < static_cast<double>(auto_eje_cast)) return tree;
  int n = 0;
  Eval **evals = nullptr;
  const int len = length(q->targets);
  if (len > 0) evals = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(len)));
  foreach_cell(c, q->targets) evals[n++] = planner_plan_expr(ctx, static_cast<Expr *>(lfirst(c)));
  Scan *coll = par_calls.make_collector(ctx, n, evals, tree);
  bind_outputs(ctx, q->targets, coll);
  return coll;
}

Scan *path_and_plan(MemCtx *ctx, Query *q, uint16_t &steps, uint8_t input) {
  StatsReadGuard stats;  // column statistics stay in place while planning
  install_plan_expr();
  if (q->best_path == nullptr) {
    q->best_path = q->setop_tree != nullptr ? path_setop(ctx, static_cast<RSetOp *>(q->setop_tree))
                                            : path_one_qry(ctx, q);
  }
  if (q->best_path == nullptr) return nullptr;
  return plan_query(ctx, q, static_cast<Path *>(q->best_path), steps, input);
}

bool check_use_rownum(Query *q) {
  if (q->uses_rownum || q->has_limit || q->window_funcs != nullptr) return true;
  foreach_cell(c, q->from_list) {
    auto *r = static_cast<Relation *>(lfirst(c));
    if (r->tag == T_RSubQry && static_cast<RSubQry *>(r)->query != nullptr &&
        check_use_rownum(static_cast<RSubQry *>(r)->query))
      return true;
  }
  return false;
}

// clone_rownum_expr: through AND nodes, left first; a conjunct qualifies
// when it is an operator with ROWNUM on one side and a constant or a
// parameter on the other.
void clone_rownum_expr(Expr *cond, List *&out) {
  if (cond == nullptr) return;
  if (cond->tag == T_ExprAnd) {
    auto *a = reinterpret_cast<ExprBool *>(cond);
    clone_rownum_expr(a->left, out);
    clone_rownum_expr(a->right, out);
    return;
  }
  if (cond->tag != T_ExprOp) return;
  auto *op = reinterpret_cast<ExprOp *>(cond);
  auto is_value = [](const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); };
  auto is_rownum = [](const Expr *e) { return e != nullptr && e->tag == T_ExprRownum; };
  if ((is_rownum(op->left) && is_value(op->right)) || (is_value(op->left) && is_rownum(op->right)))
    out = lappend(out, Copy_Expr(cond));
}
