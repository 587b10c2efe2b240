// The clause operators above a query's access path; see plan_clause.h.
#include "sql/plan_clause.h"

#include <cmath>
#include <cstring>
#include <new>

#include "executor/aggr.h"
#include "executor/cmpitem.h"
#include "executor/distinct.h"
#include "executor/expr_build.h"
#include "executor/hashgroup.h"
#include "executor/hashgrouping.h"
#include "executor/idxscan.h"
#include "executor/subqry.h"
#include "executor/leveltree.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "executor/sortgroup.h"
#include "executor/window.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_group.h"
#include "sql/plan_ltree.h"
#include "sql/plan_path.h"
#include "sql/plan_tree.h"
#include "sql/plan_util.h"
#include "sql/plan_window.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// Clause flags of plan_query: each stands for an operator still to stack.
enum : uint32_t {
  QF_ROWNUM = 0x01,
  QF_CONNECT_BY = 0x02,
  QF_AGGR = 0x04,
  QF_GROUP_BY = 0x08,
  QF_WINDOW = 0x10,
  QF_ORDER_BY = 0x20,
  QF_DISTINCT = 0x40,
  QF_LIMIT = 0x80,
};

uint32_t clause_flags(const Query *q) {
  uint32_t f = 0;
  if (q->uses_rownum) f |= QF_ROWNUM;
  if (q->connect_by != nullptr) f |= QF_CONNECT_BY;
  if (q->aggregates != nullptr) f |= QF_AGGR;
  if (q->group_exprs != nullptr || q->grouping != nullptr) f |= QF_GROUP_BY;
  if (q->window_funcs != nullptr) f |= QF_WINDOW;
  if (q->order_by != nullptr) f |= QF_ORDER_BY;
  if (q->distinct) f |= QF_DISTINCT;
  if (q->has_limit) f |= QF_LIMIT;
  return f;
}

// The input number of an operator about to be stacked: the caller's when
// nothing is left to stack above it.
uint8_t input_of(uint32_t flags, uint8_t input) { return flags != 0 ? 1 : input; }

Eval *pe(MemCtx *ctx, Expr *e) { return planner_plan_expr(ctx, e); }

TypeID type_id_of(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }

template <class T>
T *alloc_array(MemCtx *ctx, int n) {
  return static_cast<T *>(mc_alloc0(ctx, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

template <class Op, class... Args>
Op *new_op(MemCtx *ctx, Args &&...args) {
  return new (mc_alloc0(ctx, sizeof(Op))) Op(static_cast<Args &&>(args)...);
}

void bind(MemCtx *ctx, Expr *e, Scan *op, int col) { e->eval = make_scan_data(ctx, op, col, type_id_of(e)); }

// Binds the expressions of l to the columns of op from first on.
int bind_list(MemCtx *ctx, List *l, Scan *op, int first) {
  foreach_cell(c, l) bind(ctx, static_cast<Expr *>(lfirst(c)), op, first++);
  return first;
}

// Plans the expressions of l into ev from position at on; the next free
// position.
int plan_into(MemCtx *ctx, List *l, Eval **ev, int at) {
  foreach_cell(c, l) ev[at++] = pe(ctx, static_cast<Expr *>(lfirst(c)));
  return at;
}

// The argument of an aggregate: COUNT(*) (no argument) counts a constant
// that is never NULL, since NULL arguments are not passed on.
Eval *aggr_arg(MemCtx *ctx, AggrNode *a) {
  if (a->arg != nullptr) return pe(ctx, a->arg);
  ZPVar one{};
  one.flags = VAR_NOTNULL;
  one.len = 4;
  const int32_t v = 1;
  std::memcpy(one.val.bytes, &v, sizeof v);
  return make_const_node(ctx, &one, TID_I4);
}

// The planned extra arguments of an aggregate, or null.
List *aggr_extra(MemCtx *ctx, AggrNode *a) {
  List *out = nullptr;
  foreach_cell(c, a->extra_args) out = mc_lappend(ctx, out, pe(ctx, static_cast<Expr *>(lfirst(c))));
  return out;
}

// Whether some aggregate collects its input in a sort (DISTINCT, sorted
// input, an ORDER BY of its own), which only the sort grouping does.
bool needs_sort_group(Query *q) {
  foreach_cell(c, q->aggregates) {
    auto *a = static_cast<AggrNode *>(lfirst(c));
    if (a->distinct || a->order_keys != nullptr || (a->aggre != nullptr && aggr_sorted_input(a->aggre))) return true;
  }
  return false;
}

// The compare chains of the aggregates' own ORDER BY items: each item's
// expression is planned into ev from position at on (the columns after the
// arguments), its item filled from the expression's type. Returns the next
// free position; order[i] gets aggregate i's chain (null without items).
int plan_aggr_orders(MemCtx *ctx, Query *q, Eval **ev, int at, CmpItem **order) {
  int i = 0;
  foreach_cell(c, q->aggregates) {
    auto *a = static_cast<AggrNode *>(lfirst(c));
    const int n = length(a->order_keys);
    CmpItem *items = n > 0 ? alloc_array<CmpItem>(ctx, n) : nullptr;
    int j = 0;
    foreach_cell(k, a->order_keys) {
      auto *s = static_cast<SortItem *>(lfirst(k));
      ev[at] = pe(ctx, s->expr);
      cmp_item_set(&items[j], at, s->direction, s->expr->type, s->nulls_first);
      if (j > 0) items[j - 1].next = &items[j];
      at++;
      j++;
    }
    order[i++] = items;
  }
  return at;
}

int inner_order_count(Query *q) {
  int n = 0;
  foreach_cell(c, q->aggregates) n += length(static_cast<AggrNode *>(lfirst(c))->order_keys);
  return n;
}

// Each aggregate's result reads column first + i of op, which computes it.
void bind_aggrs(MemCtx *ctx, Query *q, Scan *op, int first) {
  foreach_cell(c, q->aggregates) {
    auto *a = static_cast<AggrNode *>(lfirst(c));
    bind(ctx, reinterpret_cast<Expr *>(a->ref), op, first++);
    a->plan_slot = op;
  }
}

// The inputs of a hash grouping: the keys (with their types and compare
// functions), the dialect mode's extra outputs and the aggregates'
// arguments, in that order; 292 for a key type without compare.
struct HashGrpInputs {
  List *extra;
  int keys, plain, aggrs;
  Eval **ev;
  TypeID *types;
  GrpCmpFn *cmps;
  Aggre **aggres;
  List **extras;
};

HashGrpInputs hash_grp_inputs(MemCtx *ctx, Query *q) {
  HashGrpInputs in{};
  in.extra = pick_non_grp_aggr(q);
  in.keys = length(q->group_exprs);
  in.plain = length(in.extra);
  in.aggrs = length(q->aggregates);
  in.ev = alloc_array<Eval *>(ctx, in.keys + in.plain + in.aggrs);
  in.types = alloc_array<TypeID>(ctx, in.keys);
  in.cmps = alloc_array<GrpCmpFn>(ctx, in.keys);
  int j = 0;
  foreach_cell(c, q->group_exprs) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->type == nullptr || e->type->compare == nullptr)
      zp_raise(ZP_ERROR, TYPE_NO_CMP_FUNC, e->type != nullptr && e->type->name != nullptr ? e->type->name : "?");
    in.types[j] = e->type->type_id;
    in.cmps[j] = reinterpret_cast<GrpCmpFn>(e->type->compare);
    in.ev[j++] = pe(ctx, e);
  }
  j = plan_into(ctx, in.extra, in.ev, j);
  in.aggres = alloc_array<Aggre *>(ctx, in.aggrs);
  in.extras = alloc_array<List *>(ctx, in.aggrs);
  int i = 0;
  foreach_cell(c, q->aggregates) {
    auto *n = static_cast<AggrNode *>(lfirst(c));
    in.ev[j++] = aggr_arg(ctx, n);
    in.aggres[i] = n->aggre;
    in.extras[i++] = aggr_extra(ctx, n);
  }
  return in;
}

// Binds the keys, the extra outputs and the aggregates to op's columns in
// that order; the next free column.
int bind_hash_grp(MemCtx *ctx, Query *q, const HashGrpInputs &in, Scan *op) {
  int col = bind_list(ctx, q->group_exprs, op, 0);
  col = bind_list(ctx, in.extra, op, col);
  bind_aggrs(ctx, q, op, col);
  return col + in.aggrs;
}

// Hash grouping: keys, non-grouped outputs, aggregate arguments.
Scan *plan_hash_group(MemCtx *ctx, Query *q, Scan *tree, double groups, uint16_t &steps, uint8_t input) {
  const HashGrpInputs in = hash_grp_inputs(ctx, q);
  const uint16_t step = ++steps;
  auto *op = new_op<HashGroup>(ctx, ctx, tree, in.keys, in.plain, in.aggrs, in.ev, in.types, in.cmps, in.aggres,
                               groups, step, input, in.extras);
  bind_hash_grp(ctx, q, in, op);
  return op;
}

// Grouping sets (plan_hash_grping), contract: the operator's columns are
// the grouping expressions, one hidden key per DISTINCT aggregate (its
// argument, never output), the dialect mode's extra outputs, the
// aggregates in order and then the grouping-set id (INTEGER), which every
// GROUPING and GROUPING_ID call of q reads. The sets come as rollup chains
// from the GROUP BY clause. An aggregate with its own ORDER BY, MEDIAN, or
// DISTINCT with extra arguments cannot be built from finer groups: 245. 292
// for a key type (a DISTINCT argument's type included) without compare.
HashGrouping *plan_hash_grping(MemCtx *ctx, Query *q, Scan *tree, double groups, uint16_t &steps, uint8_t input) {
  int hidden = 0;
  foreach_cell(c, q->aggregates) {
    auto *a = static_cast<AggrNode *>(lfirst(c));
    if (a->order_keys != nullptr || (a->aggre != nullptr && aggr_sorted_input(a->aggre)))
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (!a->distinct) continue;
    if (a->arg == nullptr || a->extra_args != nullptr || (a->aggre != nullptr && a->aggre->extra_param_num > 0))
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    const TType *t = a->arg->type;
    if (t == nullptr || t->compare == nullptr)
      zp_raise(ZP_ERROR, TYPE_NO_CMP_FUNC, t != nullptr && t->name != nullptr ? t->name : "?");
    hidden++;
  }
  HashGrpInputs in = hash_grp_inputs(ctx, q);
  int32_t *dkey = nullptr;
  if (hidden > 0) {
    // The hidden keys go after the grouping expressions: Evals, types and
    // compares widened, the rest moved up.
    const int k = in.keys, kh = in.keys + hidden, rest = in.plain + in.aggrs;
    Eval **ev = alloc_array<Eval *>(ctx, kh + rest);
    TypeID *types = alloc_array<TypeID>(ctx, kh);
    GrpCmpFn *cmps = alloc_array<GrpCmpFn>(ctx, kh);
    dkey = alloc_array<int32_t>(ctx, in.aggrs);
    for (int j = 0; j < k; j++) {
      ev[j] = in.ev[j];
      types[j] = in.types[j];
      cmps[j] = in.cmps[j];
    }
    for (int j = 0; j < rest; j++) ev[kh + j] = in.ev[k + j];
    int i = 0, at = k;
    foreach_cell(c, q->aggregates) {
      auto *a = static_cast<AggrNode *>(lfirst(c));
      dkey[i] = -1;
      if (a->distinct) {
        ev[at] = aggr_arg(ctx, a);
        types[at] = a->arg->type->type_id;
        cmps[at] = reinterpret_cast<GrpCmpFn>(a->arg->type->compare);
        dkey[i] = at++;
      }
      i++;
    }
    in.keys = kh;
    in.ev = ev;
    in.types = types;
    in.cmps = cmps;
  }
  int core_num = 0;
  GroupingCore *cores = plan_grouping_sets(ctx, q->grouping, 0, core_num);
  const uint16_t step = ++steps;
  auto *op = new_op<HashGrouping>(ctx, ctx, tree, in.keys, in.plain, in.aggrs, in.ev, in.types, in.cmps, in.aggres,
                                  core_num, cores, groups, step, input, in.extras);
  op->hidden_num = hidden;
  op->dkey = dkey;
  int col = bind_list(ctx, q->group_exprs, op, 0);
  col = bind_list(ctx, in.extra, op, col + hidden);
  bind_aggrs(ctx, q, op, col);
  Eval *id = make_scan_data(ctx, op, col + in.aggrs, TID_I4);
  foreach_cell(c, q->grouping_funcs) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tag == T_ExprGrouping) reinterpret_cast<ExprGrouping *>(e)->extra = id;
    else if (e->tag == T_ExprGroupingId) reinterpret_cast<ExprGroupingId *>(e)->extra = id;
  }
  return op;
}

// Sort grouping. The keys are the GROUP BY expressions (ascending) when the
// query is DISTINCT or orders by something else; otherwise every GROUP BY
// expression missing from the ORDER BY list is appended to it and the keys
// follow that list, so the groups come out in the ORDER BY order. 243 for
// a key type without compare.
Scan *plan_sort_group(MemCtx *ctx, Query *q, Scan *tree, double groups, uint16_t &steps, uint8_t input) {
  bool order_form = !q->distinct;
  foreach_cell(c, q->order_by) if (!member(static_cast<SortItem *>(lfirst(c))->expr, q->group_exprs)) order_form = false;
  List *keys = nullptr;  // SortItem* in key order
  if (order_form) {
    foreach_cell(c, q->group_exprs) {
      auto *e = static_cast<Expr *>(lfirst(c));
      bool listed = false;
      foreach_cell(o, q->order_by) listed = listed || static_cast<SortItem *>(lfirst(o))->expr == e;
      if (listed) continue;
      auto *s = static_cast<SortItem *>(mc_alloc0(curr_mem(), sizeof(SortItem)));
      s->tag = T_SortItem;
      s->expr = e;
      s->direction = 1;
      s->nulls_first = default_nulls_first(1);
      q->order_by = lappend(q->order_by, s);
    }
    // Each expression keys once, should the list name one twice.
    foreach_cell(o, q->order_by) {
      auto *s = static_cast<SortItem *>(lfirst(o));
      bool seen = false;
      foreach_cell(k, keys) seen = seen || static_cast<SortItem *>(lfirst(k))->expr == s->expr;
      if (!seen) keys = lappend(keys, s);
    }
  } else {
    foreach_cell(c, q->group_exprs) {
      auto *s = static_cast<SortItem *>(mc_alloc0(curr_mem(), sizeof(SortItem)));
      s->tag = T_SortItem;
      s->expr = static_cast<Expr *>(lfirst(c));
      s->direction = 1;
      s->nulls_first = default_nulls_first(1);
      keys = lappend(keys, s);
    }
  }
  List *extra = pick_non_grp_aggr(q);
  const int g = length(keys), k = length(extra), a = length(q->aggregates), m = inner_order_count(q);
  auto **ev = alloc_array<Eval *>(ctx, g + k + a + m);
  auto *items = alloc_array<CmpItem>(ctx, g);
  int j = 0;
  foreach_cell(c, keys) {
    auto *s = static_cast<SortItem *>(lfirst(c));
    if (s->expr->type == nullptr || s->expr->type->compare == nullptr) zp_raise(ZP_ERROR, ERR_GRP_NO_COMP);
    cmp_item_set(&items[j], j, s->direction, s->expr->type, s->nulls_first);
    if (j > 0) items[j - 1].next = &items[j];
    ev[j++] = pe(ctx, s->expr);
  }
  j = plan_into(ctx, extra, ev, j);
  auto **aggrs = alloc_array<Aggre *>(ctx, a);
  auto *distinct = alloc_array<bool>(ctx, a);
  auto **extras = alloc_array<List *>(ctx, a);
  auto **order = alloc_array<CmpItem *>(ctx, a);
  int i = 0;
  foreach_cell(c, q->aggregates) {
    auto *n = static_cast<AggrNode *>(lfirst(c));
    ev[j++] = aggr_arg(ctx, n);
    aggrs[i] = n->aggre;
    distinct[i] = n->distinct;
    extras[i++] = aggr_extra(ctx, n);
  }
  plan_aggr_orders(ctx, q, ev, j, order);
  const uint16_t step = ++steps;
  auto *op = new_op<SortGroup>(ctx, ctx, tree, g, k, a, ev, g > 0 ? items : nullptr, aggrs, distinct, groups, step,
                               input, order, extras, m);
  int col = 0;
  foreach_cell(c, keys) bind(ctx, static_cast<SortItem *>(lfirst(c))->expr, op, col++);
  col = bind_list(ctx, extra, op, col);
  bind_aggrs(ctx, q, op, col);
  return op;
}

// Plain aggregation: the aggregates' arguments, the non-grouped outputs
// (kept by the aggregate that keeps a value of its input), then the
// expressions of the aggregates' own ORDER BY items.
Scan *plan_aggr(MemCtx *ctx, Query *q, Scan *tree, uint16_t &steps, uint8_t input) {
  List *extra = pick_non_grp_aggr(q);
  const int a = length(q->aggregates), k = length(extra), n = a + k, m = inner_order_count(q);
  auto **ev = alloc_array<Eval *>(ctx, n + m);
  auto **aggrs = alloc_array<Aggre *>(ctx, n);
  auto *distinct = alloc_array<bool>(ctx, n);
  auto **extras = alloc_array<List *>(ctx, n);
  auto **order = alloc_array<CmpItem *>(ctx, n);
  int j = 0;
  foreach_cell(c, q->aggregates) {
    auto *x = static_cast<AggrNode *>(lfirst(c));
    ev[j] = aggr_arg(ctx, x);
    aggrs[j] = x->aggre;
    distinct[j] = x->distinct;
    extras[j++] = aggr_extra(ctx, x);
  }
  if (k > 0) {
    Aggre *keep = non_grp_aggregate();
    if (keep == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    foreach_cell(c, extra) {
      ev[j] = pe(ctx, static_cast<Expr *>(lfirst(c)));
      aggrs[j++] = keep;
    }
  }
  plan_aggr_orders(ctx, q, ev, n, order);
  const uint16_t step = ++steps;
  auto *op = new_op<Aggr>(ctx, ctx, tree, ev, n, aggrs, distinct, step, input, order, m, extras);
  op->est_cost = tree->est_cost;
  bind_aggrs(ctx, q, op, 0);
  bind_list(ctx, extra, op, a);
  return op;
}

// The index below delivers the ORDER BY order already.
bool index_gives_order(const Scan *tree) {
  return use_index_order && tree->tag == TAG_BTIDX_SCAN && static_cast<const BtIdxScan *>(tree)->index_order != 0;
}

uint16_t parallel_of(const Query *q) { return static_cast<uint16_t>(q->parallel > 0 ? q->parallel : 0); }

}  // namespace

// plan_sort: targets first, so that ORDER BY items that are targets share
// their values; the chain holds the ORDER BY items, then (DISTINCT) the
// targets no item uses, so equal rows end adjacent and the sort drops them.
OrderBy *plan_sort(MemCtx *ctx, Query *q, Scan *tree, uint16_t &steps, uint8_t input) {
  const int t = length(q->targets), o = length(q->order_by);
  auto **ev = alloc_array<Eval *>(ctx, t + o);
  auto *items = alloc_array<CmpItem>(ctx, t + o);
  int n = plan_into(ctx, q->targets, ev, 0);
  int used = 0;
  auto chain = [&](int col, int dir, Expr *e, bool nulls_first) {
    cmp_item_set(&items[used], col, dir, e->type, nulls_first);
    if (used > 0) items[used - 1].next = &items[used];
    used++;
  };
  foreach_cell(c, q->order_by) {
    auto *s = static_cast<SortItem *>(lfirst(c));
    int pos = member_no(s->expr, q->targets);
    if (pos < 0) {
      pos = n;
      ev[n++] = pe(ctx, s->expr);
    }
    chain(pos, s->direction, s->expr, s->nulls_first);
  }
  if (q->distinct && n > o) {
    for (int j = 0; j < t; j++) {
      bool taken = false;
      for (int i = 0; i < used && !taken; i++) taken = items[i].col == j;
      if (!taken) chain(j, 1, static_cast<Expr *>(nth(j, q->targets)), default_nulls_first(1));
    }
  }
  // The sort-limit form: the sort keeps OFFSET + LIMIT rows with their
  // ties, and the LIMIT above it only skips the OFFSET. LIMIT 0 stays with
  // the LIMIT operator (a ties count of 0 means no bound).
  int ties = 0;
  int64_t top = 0;
  if (q->has_limit && q->limit_count > 0 && !q->order_limit_flag) top = static_cast<int64_t>(q->limit_offset) + q->limit_count;
  if (q->order_limit_flag && q->limit_count > 0) {
    const int64_t keep = static_cast<int64_t>(q->limit_offset) + q->limit_count;
    ties = keep > INT32_MAX ? INT32_MAX : static_cast<int32_t>(keep);
    q->limit_count = -1;
  }
  const uint16_t step = ++steps;
  auto *op = new_op<OrderBy>(ctx, ctx, tree, n, ev, used > 0 ? items : nullptr, ties, q->distinct, q->order_option,
                             false, step, input);
  // A plain LIMIT keeps counting above the sort; the sort needs only the
  // rows that LIMIT can reach.
  op->top = top > INT32_MAX ? INT32_MAX : static_cast<int32_t>(top);
  const double rows = tree->est_rows;
  op->est_rows = rows;
  op->est_cost = rows > 0 ? tree->est_cost + rows * std::log(rows) : tree->est_cost;
  q->order_by = nullptr;
  bind_list(ctx, q->targets, op, 0);
  return op;
}

// plan_distinct: the row estimate is clamped before it becomes a count, so
// no estimate overflows the slot number.
Distinct *plan_distinct(MemCtx *ctx, Query *q, Scan *tree, uint16_t &steps, uint8_t input) {
  const uint32_t slots = Distinct::buckets_of(tree->est_rows);
  const int t = length(q->targets);
  auto **ev = alloc_array<Eval *>(ctx, t + length(q->order_by));
  int n = plan_into(ctx, q->targets, ev, 0);
  List *carried = nullptr;
  if (def_group_by_mode == 1) {
    foreach_cell(c, q->order_by) {
      Expr *e = static_cast<SortItem *>(lfirst(c))->expr;
      if (member(e, q->targets) || member(e, carried)) continue;
      ev[n++] = pe(ctx, e);
      carried = lappend(carried, e);
    }
  }
  const uint16_t step = ++steps;
  auto *op = new_op<Distinct>(ctx, ctx, tree, ev, n, slots, step, input, t);
  op->est_cost = tree->est_cost;
  bind_list(ctx, carried, op, bind_list(ctx, q->targets, op, 0));
  return op;
}

// plan_query, in this fixed order: the path's operators; ROWNUM; the
// hierarchy of CONNECT BY (which takes an ORDER SIBLINGS BY as its own);
// GROUP BY (grouping sets by hash grouping) or plain aggregation, each with HAVING as
// its filter and one step number no operator carries; the window operator;
// DISTINCT before the sort when the analyser asks so; the sort (skipped
// when an index delivers the order) with one more unused step number, or
// else the hash DISTINCT; LIMIT. A HAVING without GROUP BY or
// aggregate raises 245. Each clause's flag is removed as its operator is
// built, so the last one built carries input. Every operator built here
// gets q's parallel degree.
Scan *plan_query(MemCtx *ctx, Query *q, Path *path, uint16_t &steps, uint8_t input) {
  uint32_t flags = clause_flags(q);
  // HAVING with neither GROUP BY nor an aggregate has no operator to ride
  // on; it is refused rather than left unapplied.
  if (q->having != nullptr && q->group_exprs == nullptr && q->aggregates == nullptr && q->grouping == nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Scan *tree = plan_path(ctx, q, path, steps, input_of(flags, input));
  q->plan_root = tree;
  if (tree == nullptr) return nullptr;
  const uint16_t par = parallel_of(q);
  tree->parallel = par;
  if (flags == 0) return tree;
  auto stack = [&](Scan *op) {
    op->parallel = par;
    tree = op;
  };

  if (flags & QF_ROWNUM) {
    flags &= ~QF_ROWNUM;
    const uint16_t step = ++steps;
    auto *op = new_op<SubQry>(ctx, ctx, tree, tree->est_rows, true, step, input_of(flags, input));
    q->rownum_scan = op;
    op->target_num = length(q->exports);
    op->targets = alloc_array<Eval *>(ctx, op->target_num);
    plan_into(ctx, q->exports, op->targets, 0);
    bind_list(ctx, q->exports, op, 0);
    op->filter = pe(ctx, q->where);
    List *stops = nullptr;
    clone_rownum_expr(q->where, stops);
    Expr *stop = nullptr;
    foreach_cell(c, stops) stop = make_and_expr(stop, static_cast<Expr *>(lfirst(c)));
    op->rownum_stop = pe(ctx, stop);
    q->where = nullptr;
    q->uses_rownum = false;
    stack(op);
  }
  if (flags & QF_CONNECT_BY) {
    flags &= ~QF_CONNECT_BY;
    // ORDER SIBLINGS BY is the hierarchy's own order: no sort above it.
    if (has_siblings_order(q)) flags &= ~QF_ORDER_BY;
    stack(plan_level_tree(ctx, q, tree, steps, input_of(flags, input)));
  }

  if (q->group_exprs != nullptr) {
    flags &= ~(QF_AGGR | QF_GROUP_BY);
    const double rate = compute_group_rate(q->group_exprs);
    const double groups = std::fmin(path->rows, 1.0 / rate);
    List *key_copies = pick_key_copies(q);
    Scan *op = q->grouping != nullptr ? plan_hash_grping(ctx, q, tree, groups, steps, input_of(flags, input))
               : needs_sort_group(q)  ? plan_sort_group(ctx, q, tree, groups, steps, input_of(flags, input))
                                      : plan_hash_group(ctx, q, tree, groups, steps, input_of(flags, input));
    bind_key_copies(key_copies);
    op->filter = pe(ctx, q->having);
    ++steps;  // a number no operator carries
    stack(op);
  } else if ((flags & QF_AGGR) || q->grouping != nullptr) {
    // GROUP BY () or GROUPING SETS (()) alone is the grand total: one
    // group of all rows, as plain aggregation forms it.
    flags &= ~(QF_AGGR | QF_GROUP_BY);
    Scan *op = plan_aggr(ctx, q, tree, steps, input_of(flags, input));
    // HAVING without GROUP BY decides whether the one row comes out.
    op->filter = pe(ctx, q->having);
    ++steps;  // a number no operator carries
    stack(op);
  }
  if (flags & QF_WINDOW) {
    flags &= ~QF_WINDOW;
    stack(plan_window(ctx, q, tree, steps, input_of(flags, input)));
  }

  if (q->distinct && q->distinct_apart) {
    flags &= ~QF_DISTINCT;
    stack(plan_distinct(ctx, q, tree, steps, input_of(flags, input)));
    q->distinct = false;
  }
  if (q->order_by != nullptr) {
    flags &= ~QF_ORDER_BY;
    if (!index_gives_order(tree)) {
      // The sort drops the duplicates of a DISTINCT query itself.
      if (q->distinct) flags &= ~QF_DISTINCT;
      stack(plan_sort(ctx, q, tree, steps, input_of(flags, input)));
      ++steps;  // a number no operator carries
    } else {
      q->order_by = nullptr;
    }
  }
  if (flags & QF_DISTINCT) {
    flags &= ~QF_DISTINCT;
    stack(plan_distinct(ctx, q, tree, steps, input_of(flags, input)));
  }
  if (flags & QF_LIMIT) {
    flags &= ~QF_LIMIT;
    const uint16_t step = ++steps;
    stack(new_op<LimitScan>(ctx, tree, q->limit_offset, q->limit_count, step, input));
  }
  q->plan_root = tree;
  return tree;
}
