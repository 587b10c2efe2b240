// The join-order search of a query: single-relation paths combined bottom
// up by dynamic programming over relation sets, the first-rows variant, the
// greedy completion of relations without join conditions, the export list
// and the COUNT shortcut; see plan_path.h.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/walkers.h"
#include "sql/functable.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_sublink.h"
#include "sql/plan_util.h"
#include "txn/transctl.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int kMaxLevels = 64;
constexpr int kAbortByAdmin = 101;

int session_opt_mode() {
  Thd *t = curr_thd();
  return t->conn != nullptr ? t->conn->opt_mode : 0;
}

// The pending-interrupt check of the search: the code is cleared whenever
// it is looked at; an administrator's abort ends the statement.
void check_interrupt() {
  Thd *t = curr_thd();
  if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) == 0) return;
  if (__atomic_exchange_n(&t->abort_code, 0, __ATOMIC_ACQ_REL) == kAbortByAdmin) zp_raise(4, ERR_ABORT);
}

// ---- export list -------------------------------------------------------------------------------

struct ExportAcc {
  List **out;
  Query *q;
};

char export_visit(Expr *e, void *p, void *);

void export_walk(Expr *e, ExportAcc *acc) {
  if (e != nullptr) traver_expr(e, export_visit, acc, nullptr);
}

// The references to q's columns anywhere inside a sub-link's sub-query
// (targets, conditions, FROM items, grouping, ordering, nested sub-links):
// a column of q read there must reach the sub-query from q's operators.
void export_sub_query(Query *sub, ExportAcc *acc) { traver_whole_query(sub, export_visit, acc, nullptr); }

char export_visit(Expr *e, void *p, void *) {
  ExportAcc *acc = static_cast<ExportAcc *>(p);
  Query *owner = nullptr;
  if (e->tag == T_ExprAttr) {
    owner = reinterpret_cast<ExprAttr *>(e)->query;
  } else if (e->tag == T_ExprRownum) {
    owner = reinterpret_cast<ExprRownum *>(e)->query;
  } else if (e->tag == T_ExprSubLink) {
    ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
    foreach_cell(c, s->left_exprs) export_walk(static_cast<Expr *>(lfirst(c)), acc);
    foreach_cell(c, s->outer_keys) export_walk(static_cast<Expr *>(lfirst(c)), acc);
    export_walk(s->residual, acc);
    export_sub_query(s->subquery, acc);
    return 0;
  } else {
    return 1;
  }
  if ((owner == nullptr || owner == acc->q) && !member(e, *acc->out)) *acc->out = lappend(*acc->out, e);
  return 1;
}

// ---- numbering ---------------------------------------------------------------------------------

void clear_masks(Relation *r) {
  r->rel_mask = BitMask{};
  if (r->tag == T_RSubJoin) {
    RSubJoin *j = static_cast<RSubJoin *>(r);
    if (j->left) clear_masks(j->left);
    if (j->right) clear_masks(j->right);
  }
}

// Numbers the FROM items (depth first through parenthesised joins) and then
// the joinable sub-links; returns the number of search members.
int number_members(Query *q) {
  int next = 0;
  int n = 0;
  foreach_cell(c, q->from_list) {
    Relation *r = static_cast<Relation *>(lfirst(c));
    clear_masks(r);
    if (r->tag == T_RSubJoin) init_join_mask(static_cast<RSubJoin *>(r), next);
    else r->rel_mask.set_bit(next++);
    n++;
  }
  foreach_cell(c, q->join_sublinks) {
    ExprSubLink *s = static_cast<ExprSubLink *>(lfirst(c));
    s->mask = BitMask{};
    s->mask.set_bit(next++);
    n++;
  }
  return n;
}

void check_member_limit(int n) {
  int limit = std::min(select_table_num, kMaxLevels);
  if (n > limit) zp_raise(ZP_ERROR, ERR_JOINED_TABLE_TOO_MUCH, limit);
}

// ---- levels ------------------------------------------------------------------------------------

// Puts j into a level: a kept path over the same set stays unless j is
// strictly cheaper; the loser is freed.
List *insert_level(List *level, Path *j) {
  foreach_cell(c, level) {
    Path *k = static_cast<Path *>(lfirst(c));
    if (!(k->rels == j->rels)) continue;
    if (path_total(j) < path_total(k)) {
      c->data.ptr = j;
      free_path(k);
    } else {
      free_path(j);
    }
    return level;
  }
  return lappend(level, j);
}

// The cheapest path of a level (the earliest on equal cost); with free_rest
// the others are freed.
Path *cheapest(List *level, bool free_rest) {
  Path *best = nullptr;
  foreach_cell(c, level) {
    Path *p = static_cast<Path *>(lfirst(c));
    if (best == nullptr || path_total(p) < path_total(best)) best = p;
  }
  if (free_rest)
    foreach_cell(c, level) if (lfirst(c) != best) free_path(static_cast<Path *>(lfirst(c)));
  return best;
}

// Joins what is left to r, highest level first, with whatever conditions
// connect them (an empty list gives a nested loop). A table function over
// items not joined yet waits for them: the walk is repeated while it joins
// something, and one left over at the end raises 245.
Path *greedy_complete(MemCtx *ctx, Query *q, List **levels, int k, Path *r, bool second_members) {
  for (bool waiting = true, joined = true; waiting;) {
    if (!joined) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    waiting = joined = false;
    for (int j = k; j >= 1; j--) {
      foreach_cell(c, levels[j]) {
        Path *p = second_members ? static_cast<PathPair *>(lfirst(c))->second : static_cast<Path *>(lfirst(c));
        if (p->rels.overlaps(r->rels)) continue;
        Path *x = path_join(ctx, q, r, p, pick_join_cond_exprs(q, r, p), JT_INNER, q->exports, true);
        if (x == nullptr) {
          waiting = true;
          continue;
        }
        r = x;
        joined = true;
      }
    }
  }
  if (!second_members)
    foreach_cell(c, q->join_sublinks) {
      ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(c));
      if (r->rels.overlaps(l->mask)) continue;
      Path *j = path_sublk(ctx, q, r, l, q->exports);
      if (j != nullptr) r = j;
    }
  return r;
}

// Whether x and y are equated by an "=" conjunct of a hash or index join's
// condition.
bool equated_in(Path *p, Expr *x, Expr *y) {
  if (p->tag != T_PathHashJoin && p->tag != T_PathIdxJoin) return false;
  foreach_cell(c, expand_and_expr(p->cond)) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e == nullptr || e->tag != T_ExprOp) continue;
    ExprOp *op = reinterpret_cast<ExprOp *>(e);
    if (op->op_name == nullptr || std::strcmp(op->op_name, "=") != 0) continue;
    if ((op->left == x && op->right == y) || (op->left == y && op->right == x)) return true;
  }
  return false;
}

void prepare_search(MemCtx *ctx, Query *q, int &n) {
  q->exports = pick_qry_export_expr_list(q);
  path_sublks_qry(ctx, q);
  n = number_members(q);
  check_member_limit(n);
}

bool is_count_name(const char *name) { return name != nullptr && strcasecmp(name, "COUNT") == 0; }

struct CountRepl {
  AggrNode *aggr;
  RTable *rel;
};

Expr *make_count_star(const CountRepl *r, const char *name) {
  ExprCountStar *c = new_node<ExprCountStar>(T_ExprCountStar);
  c->type = get_type(TID_I8);
  c->pos1 = r->rel->object->db_id;
  c->pos2 = r->rel->object->obj_id;
  c->name = name != nullptr ? mc_strdup(curr_mem(), name) : nullptr;
  return reinterpret_cast<Expr *>(c);
}

Expr *replace_count(Expr *e, void *p, void *) {
  CountRepl *r = static_cast<CountRepl *>(p);
  if (e != nullptr && e->tag == T_ExprAggr && reinterpret_cast<ExprAggr *>(e)->aggr == r->aggr)
    return make_count_star(r, e->name);
  return e;
}

}  // namespace

// ---- entries -----------------------------------------------------------------------------------

// Contract: no FROM item: none. The WHERE is pretreated; two or more items
// take the first-rows search at optimize mode 2 or more without aggregates,
// GROUP BY or parallel degree, else the all-rows search; one item may be
// answered by the COUNT shortcut (no path). A top filter not kept for the
// planner (a ROWNUM query keeps it) goes into the root's filter; AND and OR
// operands of the tree are reordered by cost; separately planned sub-links
// get their paths.
Path *path_one_qry(MemCtx *ctx, Query *q) {
  if (q->from_list == nullptr) return nullptr;
  pretreat_where_clause(q);
  Path *root;
  if (length(q->from_list) >= 2) {
    if (session_opt_mode() >= 2 && q->aggregates == nullptr && q->group_exprs == nullptr && q->parallel <= 1)
      root = path_scan2(ctx, q);
    else
      root = path_scan(ctx, q);
  } else {
    if (try_count_shortcut(q)) return nullptr;
    root = path_scan(ctx, q);
  }
  if (root != nullptr) {
    // A query that counts ROWNUM keeps what is left of its WHERE for the
    // ROWNUM operator, which filters the rows it numbers.
    if (q->uses_rownum) q->keep_where = true;
    if (q->where != nullptr && !q->keep_where) {
      root->filter = make_and_expr(root->filter, q->where);
      q->where = nullptr;
    }
    adjust_path_expr(root);
  }
  q->best_path = root;
  foreach_cell(c, q->sublinks) {
    ExprSubLink *s = static_cast<ExprSubLink *>(lfirst(c));
    Query *sub = s->subquery;
    if (sub == nullptr || member(s, q->join_sublinks)) continue;
    pullup_subqry(sub, 1);
    pullup_sublinks(sub);
    pretreat_sublink(q, s, root);
    sub->best_path = sub->setop_tree != nullptr ? path_setop(ctx, static_cast<RSetOp *>(sub->setop_tree))
                                                : path_one_qry(ctx, sub);
  }
  return root;
}

// Contract: members are numbered (error 1252 above min(select_table_num,
// 64)); level 1 holds each FROM item's path; level k the cheapest path per
// relation set built from a split (a, b) of k with a >= b, only for pairs
// with join conditions (no cross products), the first found kept on equal
// cost; without a path over all members the cheapest path of the highest
// level is completed greedily.
Path *path_scan(MemCtx *ctx, Query *q) {
  int n = 0;
  prepare_search(ctx, q, n);
  List *levels[kMaxLevels + 1] = {};
  foreach_cell(c, q->from_list) {
    Path *p = path_one_rel(ctx, q, static_cast<Relation *>(lfirst(c)), q->exports);
    if (p == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    levels[1] = lappend(levels[1], p);
  }
  for (int size = 2; size <= n; size++) {
    for (int a = (size + 1) / 2; a <= size - 1; a++) {
      int b = size - a;
      foreach_cell(ca, levels[a]) {
        Path *pa = static_cast<Path *>(lfirst(ca));
        List *start = a == b ? ca->next : levels[b];
        for (List *cb = start; cb != nullptr; cb = cb->next) {
          Path *pb = static_cast<Path *>(lfirst(cb));
          if (pa->rels.overlaps(pb->rels)) continue;
          check_interrupt();
          List *conds = pick_join_cond_exprs(q, pa, pb);
          if (conds == nullptr) continue;
          Path *j = path_join(ctx, q, pa, pb, conds, JT_INNER, q->exports, true);
          if (j == nullptr) continue;
          levels[size] = insert_level(levels[size], j);
        }
        if (b != 1) continue;
        foreach_cell(cl, q->join_sublinks) {
          ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(cl));
          if (pa->rels.overlaps(l->mask)) continue;
          // A lateral table function joins its items before anything else.
          if (!lateral_deps(q, pa).empty()) continue;
          check_interrupt();
          Path *j = path_sublk(ctx, q, pa, l, q->exports);
          if (j != nullptr) levels[size] = insert_level(levels[size], j);
        }
      }
    }
  }
  if (levels[n] != nullptr) return cheapest(levels[n], true);
  int k = n - 1;
  while (k > 0 && levels[k] == nullptr) k--;
  Path *r = cheapest(levels[k], false);
  return greedy_complete(ctx, q, levels, k, r, false);
}

// Contract: as path_scan with a pair per relation set (cheapest startup,
// cheapest total); the winner over all members is the first member whose
// first N rows (N the optimize mode) cost least; the greedy completion runs
// on the second members.
Path *path_scan2(MemCtx *ctx, Query *q) {
  int n = 0;
  prepare_search(ctx, q, n);
  List *levels[kMaxLevels + 1] = {};
  foreach_cell(c, q->from_list) {
    Path *p = path_one_rel(ctx, q, static_cast<Relation *>(lfirst(c)), q->exports);
    if (p == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    levels[1] = append_path_pair(levels[1], PathPair{p, p});
  }
  for (int size = 2; size <= n; size++) {
    for (int a = (size + 1) / 2; a <= size - 1; a++) {
      int b = size - a;
      foreach_cell(ca, levels[a]) {
        PathPair *pa = static_cast<PathPair *>(lfirst(ca));
        List *start = a == b ? ca->next : levels[b];
        for (List *cb = start; cb != nullptr; cb = cb->next) {
          PathPair *pb = static_cast<PathPair *>(lfirst(cb));
          if (pa->first->rels.overlaps(pb->first->rels)) continue;
          check_interrupt();
          List *conds = pick_join_cond_exprs(q, pa->first, pb->first);
          if (conds == nullptr) continue;
          PathPair j = path_join2(ctx, q, pa, pb, conds, JT_INNER, q->exports);
          if (j.first == nullptr) continue;
          levels[size] = append_path_pair(levels[size], j);
        }
        if (b != 1) continue;
        foreach_cell(cl, q->join_sublinks) {
          ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(cl));
          if (pa->first->rels.overlaps(l->mask)) continue;
          if (!lateral_deps(q, pa->first).empty()) continue;
          check_interrupt();
          PathPair j = path_sublk2(ctx, q, pa, l, q->exports);
          if (j.first != nullptr && j.second != nullptr) levels[size] = append_path_pair(levels[size], j);
        }
      }
    }
  }
  if (levels[n] != nullptr) {
    double rows_n = session_opt_mode();
    Path *best = nullptr;
    double best_cost = 0;
    foreach_cell(c, levels[n]) {
      Path *p = static_cast<PathPair *>(lfirst(c))->first;
      double cost = path_cost_first_rows(p, rows_n);
      if (best == nullptr || cost < best_cost) {
        best = p;
        best_cost = cost;
      }
    }
    foreach_cell(c, levels[n]) {
      Path *p = static_cast<PathPair *>(lfirst(c))->first;
      if (p != best) free_path(p);
    }
    return best;
  }
  int k = n - 1;
  while (k > 0 && levels[k] == nullptr) k--;
  Path *r = nullptr;
  foreach_cell(c, levels[k]) {
    Path *p = static_cast<PathPair *>(lfirst(c))->second;
    if (r == nullptr || path_total(p) < path_total(r)) r = p;
  }
  return greedy_complete(ctx, q, levels, k, r, true);
}

// Contract: a branch (RSubQry) becomes a PathSubQry over its pulled-up
// query's best path, with the branch's restriction as filter (a branch
// without a path gives one row at no cost); a nested set operation is
// planned recursively; the node's costs and rows follow its kind.
Path *path_setop(MemCtx *ctx, RSetOp *op) {
  auto input = [&](Relation *r) -> Path * {
    if (r->tag == T_RSetOp) return path_setop(ctx, static_cast<RSetOp *>(r));
    if (r->tag != T_RSubQry) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    RSubQry *b = static_cast<RSubQry *>(r);
    Query *sub = b->query;
    pullup_subqry(sub, 1);
    pullup_sublinks(sub);
    Path *sp = path_one_qry(ctx, sub);
    sub->best_path = sp;
    return subqry_path(b, sp);
  };
  PathSetOp *p = reinterpret_cast<PathSetOp *>(newNode(sizeof(PathSetOp), T_PathSetOp));
  p->rel = op;
  p->left = input(op->left);
  p->right = input(op->right);
  p->rels = op->rel_mask;
  cost_setop(p, p->left, p->right, op->setop_kind, op->is_all);
  return p;
}

void path_sublks_qry(MemCtx *ctx, Query *q) {
  foreach_cell(c, q->join_sublinks) {
    Query *sub = static_cast<ExprSubLink *>(lfirst(c))->subquery;
    if (sub == nullptr) continue;
    sub->parallel = q->parallel;
    pullup_subqry(sub, 1);
    pullup_sublinks(sub);
    sub->best_path = sub->setop_tree != nullptr ? path_setop(ctx, static_cast<RSetOp *>(sub->setop_tree))
                                                : path_one_qry(ctx, sub);
  }
}

// The expressions of the table functions among the FROM items under r.
void export_func_tables(Relation *r, ExportAcc *acc) {
  if (r == nullptr) return;
  if (is_func_table(r)) export_walk(static_cast<FuncTable *>(static_cast<RTable *>(r)->object)->expr, acc);
  if (r->tag == T_RSubJoin) {
    export_func_tables(static_cast<RSubJoin *>(r)->left, acc);
    export_func_tables(static_cast<RSubJoin *>(r)->right, acc);
  }
}

List *pick_qry_export_expr_list(Query *q) {
  List *out = nullptr;
  ExportAcc acc{&out, q};
  foreach_cell(c, q->targets) export_walk(static_cast<Expr *>(lfirst(c)), &acc);
  // The columns a table function reads of other FROM items reach it from
  // their operators (it is begun under them for each of their rows).
  foreach_cell(c, q->from_list) export_func_tables(static_cast<Relation *>(lfirst(c)), &acc);
  foreach_cell(c, q->join_conds) export_walk(static_cast<JoinCond *>(lfirst(c))->cond, &acc);
  foreach_cell(c, q->join_sublinks) export_walk(static_cast<Expr *>(lfirst(c)), &acc);
  export_walk(q->where, &acc);
  foreach_cell(c, q->group_exprs) export_walk(static_cast<Expr *>(lfirst(c)), &acc);
  foreach_cell(c, q->order_by) export_walk(static_cast<SortItem *>(lfirst(c))->expr, &acc);
  foreach_cell(c, q->aggregates) {
    AggrNode *a = static_cast<AggrNode *>(lfirst(c));
    export_walk(a->arg, &acc);
    foreach_cell(x, a->extra_args) export_walk(static_cast<Expr *>(lfirst(x)), &acc);
  }
  foreach_cell(c, q->returning) export_walk(static_cast<Expr *>(lfirst(c)), &acc);
  export_walk(q->connect_by, &acc);
  export_walk(q->start_with, &acc);
  export_walk(q->keep, &acc);
  return out;
}

// Contract: the conjuncts of every join-condition record whose two items
// fall one under a and one under b, in record order, dropping an equality
// whose both sides are already paired, or whose new side is already
// equated with the earlier partner inside that side's hash or index join.
List *pick_join_cond_exprs(Query *q, Path *a, Path *b) {
  List *cands = nullptr;
  foreach_cell(c, q->join_conds) {
    JoinCond *j = static_cast<JoinCond *>(lfirst(c));
    const BitMask &x = j->rel_a->rel_mask, &y = j->rel_b->rel_mask;
    if ((a->rels.overlaps(x) && b->rels.overlaps(y)) || (a->rels.overlaps(y) && b->rels.overlaps(x)))
      cands = lconc(cands, expand_and_expr(j->cond));
  }
  List *kept = nullptr;
  List *paired_a = nullptr, *paired_b = nullptr;
  foreach_cell(c, cands) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    ExprOp *op = e != nullptr && e->tag == T_ExprOp ? reinterpret_cast<ExprOp *>(e) : nullptr;
    if (op == nullptr || op->op_name == nullptr || std::strcmp(op->op_name, "=") != 0) {
      kept = lappend(kept, e);
      continue;
    }
    Expr *ea = nullptr, *eb = nullptr;
    auto only = [](Path *mine, Path *other, Expr *x) { return is_path_expr(mine, x) && !is_path_expr(other, x); };
    if (only(a, b, op->left) && only(b, a, op->right)) {
      ea = op->left;
      eb = op->right;
    } else if (only(b, a, op->left) && only(a, b, op->right)) {
      ea = op->right;
      eb = op->left;
    } else {
      kept = lappend(kept, e);
      continue;
    }
    int ia = member_no(ea, paired_a);
    int ib = member_no(eb, paired_b);
    bool pa = member(ea, paired_a) != 0, pb = member(eb, paired_b) != 0;
    if (pa && pb) continue;
    if (pa && equated_in(b, static_cast<Expr *>(nth(ia, paired_b)), eb)) continue;
    if (pb && equated_in(a, static_cast<Expr *>(nth(ib, paired_a)), ea)) continue;
    kept = lappend(kept, e);
    paired_a = lappend(paired_a, ea);
    paired_b = lappend(paired_b, eb);
  }
  return kept;
}

List *append_path_pair(List *l, PathPair p) {
  foreach_cell(c, l) {
    PathPair *k = static_cast<PathPair *>(lfirst(c));
    if (!(k->first->rels == p.first->rels)) continue;
    if (k->first->startup > p.first->startup) k->first = p.first;
    if (path_total(k->second) > path_total(p.second)) k->second = p.second;
    return l;
  }
  PathPair *n = static_cast<PathPair *>(mc_alloc(curr_mem(), sizeof(PathPair)));
  *n = p;
  return lappend(l, n);
}

List *pick_path_relations(Path *p) {
  if (p == nullptr) return nullptr;
  switch (p->tag) {
    case T_PathTabScan:
      return lappend(nullptr, static_cast<PathTabScan *>(p)->rel);
    case T_PathSubQry:
      return lappend(nullptr, static_cast<PathSubQry *>(p)->rel);
    case T_PathWithRef:
      return lappend(nullptr, static_cast<PathWithRef *>(p)->rel);
    case T_PathNestJoin:
    case T_PathHashJoin:
    case T_PathIdxJoin: {
      PathJoin *j = static_cast<PathJoin *>(p);
      return lconc(pick_path_relations(j->in2), pick_path_relations(j->in1));
    }
    case T_PathSubJoin:
      return lappend(nullptr, static_cast<PathSubJoin *>(p)->rel);
    case T_PathHashSubLink:
      return pick_path_relations(static_cast<PathHashSubLink *>(p)->outer);
    case T_PathIdxSubLink:
      return pick_path_relations(static_cast<PathIdxSubLink *>(p)->outer);
    default:
      return nullptr;
  }
}

void init_join_mask(RSubJoin *j, int &next) {
  j->rel_mask = BitMask{};
  for (Relation *m : {j->left, j->right}) {
    if (m == nullptr) continue;
    if (m->tag == T_RSubJoin) init_join_mask(static_cast<RSubJoin *>(m), next);
    else m->rel_mask.set_bit(next++);
    j->rel_mask |= m->rel_mask;
  }
}

// Contract: SELECT COUNT(*) (or COUNT of a non-NULL constant), not
// DISTINCT, as the only aggregate over one user heap table with no
// restriction, no WHERE left, no GROUP BY, no CONNECT BY, no window
// function, no OFFSET, no parent query and no joinable sub-link is answered
// from the table's stored row count (the query then has no operator tree, so
// nothing above the aggregate could skip or window its one row) -
// only at READ COMMITTED (a later snapshot level would see rows committed
// after its snapshot in the stored count) and never for a table under a
// label policy (the count would include rows the session may not see).
bool try_count_shortcut(Query *q) {
  TransCtl *tc = curr_thd()->curr_trans;
  if (tc == nullptr || tc->iso_level != 1) return false;
  if (q->where != nullptr || length(q->aggregates) != 1 || q->group_exprs != nullptr || q->grouping != nullptr ||
      q->parent != nullptr || q->join_sublinks != nullptr || q->having != nullptr || q->distinct ||
      q->connect_by != nullptr || q->window_funcs != nullptr || q->limit_offset > 0)
    return false;
  if (length(q->from_list) != 1) return false;
  Relation *r = static_cast<Relation *>(lfirst(q->from_list));
  if (r->tag != T_RTable || r->restriction != nullptr || r->filter != nullptr) return false;
  RTable *rt = static_cast<RTable *>(r);
  Table *t = rt->object;
  if (t == nullptr || rt->partitions != nullptr || t->is_sys) return false;
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) return false;
  if (t->zls_pid != 0) return false;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].zls_pid != 0) return false;
  AggrNode *a = static_cast<AggrNode *>(lfirst(q->aggregates));
  if (a->distinct || a->aggre == nullptr) return false;
  if (!is_count_name(a->aggre->name)) return false;
  if (!a->star) {
    if (a->arg == nullptr || a->arg->tag != T_ExprConst || a->arg->type == nullptr ||
        a->arg->type->type_id == TID_NULL || var_is_null(&reinterpret_cast<ExprConst *>(a->arg)->value))
      return false;
  }
  CountRepl repl{a, rt};
  foreach_cell(c, q->targets) c->data.ptr = traver_modify_expr(static_cast<Expr *>(lfirst(c)), replace_count, &repl, nullptr);
  q->from_list = nullptr;
  q->aggregates = nullptr;
  return true;
}
