// The window operator of a query: its window functions grouped by window,
// their keys, arguments, defaults and frame bounds planned into the groups'
// records, and the expressions the rest of the query reads passed through.
#include "sql/plan_window.h"

#include <cstring>
#include <new>

#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/window.h"
#include "frame/memctx.h"
#include "parser/walkers.h"
#include "sql/plan_expr.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// One window group while the functions are sorted into groups.
struct PwGroup {
  List *parts;    // Expr*
  List *orders;   // SortItem*
  List *funcs;    // ExprWindowFunc*
  int defaults;   // functions with a default expression
  int range_idx;  // the RANGE compare the group's order items carry; -1 undecided
};

template <class T>
T *pw_alloc(MemCtx *ctx, int n) {
  return static_cast<T *>(mc_alloc0(ctx, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

TypeID pw_type_id(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }

// The RANGE compare index function w needs on its group's order items: -1
// when it has no RANGE frame (it reads no range compare), 0 for the key's
// own compare, else the cross-type compare of its bound's type.
int pw_range_need(const ExprWindowFunc *w) {
  if ((w->frame_opts & WF_RANGE) == 0) return -1;
  const Expr *bound = w->start_expr != nullptr ? w->start_expr : w->end_expr;
  if (bound == nullptr || w->order_by == nullptr) return 0;
  const TypeID kt = pw_type_id(static_cast<SortItem *>(lfirst(w->order_by))->expr), bt = pw_type_id(bound);
  if (kt == bt || kt > 14 || bt > 14) return 0;
  return window_range_index(kt, bt);
}

// Same window: the very same partition expressions in order, the same
// ordering expressions with the same directions and NULL placements (the
// group's rows are sorted once, by its own items).
bool pw_same_window(const PwGroup &g, const ExprWindowFunc *w) {
  if (length(g.parts) != length(w->partition_by) || length(g.orders) != length(w->order_by)) return false;
  for (const List *a = g.parts, *b = w->partition_by; a != nullptr; a = a->next, b = b->next)
    if (lfirst(a) != lfirst(b)) return false;
  for (const List *a = g.orders, *b = w->order_by; a != nullptr; a = a->next, b = b->next) {
    auto *x = static_cast<SortItem *>(lfirst(a)), *y = static_cast<SortItem *>(lfirst(b));
    if (x->expr != y->expr || x->direction != y->direction || x->nulls_first != y->nulls_first) return false;
  }
  return true;
}

// A constant default held by the function record itself: values longer
// than 8 bytes get a copy in ctx.
ZPVar pw_const_default(MemCtx *ctx, const ExprConst *c) {
  ZPVar v = c->value;
  v.buf = nullptr;
  v.cap = 0;
  v.flags2 = 0;
  if (!var_is_null(&c->value) && (c->value.flags & VAR_OBJECT) == 0 && c->value.len > sizeof v.val) {
    char *copy = static_cast<char *>(mc_alloc(ctx, c->value.len + 1));
    std::memcpy(copy, var_data(&c->value), c->value.len);
    copy[c->value.len] = 0;
    v.flags = static_cast<uint8_t>(VAR_NOTNULL | VAR_BYPTR);
    v.val.ptr = copy;
  }
  return v;
}

// A RANGE bound planned with its key sub-tree read as one column
// reference, the value the executor puts there being the current row's
// key: the key is replaced whole, never column by column inside it.
Eval *pw_plan_range_bound(MemCtx *ctx, Expr *bound, Expr *key, Scan *child) {
  if (bound == nullptr) return nullptr;
  Eval *saved = key->eval;
  key->eval = make_scan_data(ctx, child, 0, pw_type_id(key));
  Eval *b = nullptr;
  try {
    b = planner_plan_expr(ctx, bound);
  } catch (...) {
    key->eval = saved;
    throw;
  }
  key->eval = saved;
  return b;
}

struct PwPick {
  Query *level;
  List **list;
};
char pw_pick_visit(Expr *e, void *p, void *) {
  auto *s = static_cast<PwPick *>(p);
  return pick_tag_expr(e, s->list, s->level);
}

struct PwWinSearch {
  Query *level;
  bool found;
};
char pw_win_visit(Expr *e, void *p, void *) {
  auto *s = static_cast<PwWinSearch *>(p);
  if (e == nullptr || s->found) return 0;
  if (e->tag == T_ExprWindowFunc && member(e, s->level->window_funcs)) {
    s->found = true;
    return 0;
  }
  return 1;
}

}  // namespace

// pick_tag_expr: a window function of the level is the operator's own
// output and is not entered; an expression without one (a column, an
// aggregate, a sub-link, or anything computed from them) is collected
// whole, once, so it is evaluated on the operator's input row; constants
// and parameters read the same anywhere and are left alone. Everything
// else is entered.
char pick_tag_expr(Expr *expr, List **list, Query *query) {
  if (expr == nullptr) return 0;
  if (expr->tag == T_ExprWindowFunc && member(expr, query->window_funcs)) return 0;
  PwWinSearch s{query, false};
  traver_expr(expr, pw_win_visit, &s, nullptr);
  if (s.found) return 1;
  if (expr->tag == T_ExprConst || expr->tag == T_ExprParam) return 0;
  if (!member(expr, *list)) *list = lappend(*list, expr);
  return 0;
}

// plan_window:
//  1. the functions, in list order, join the first group of the same
//     window whose RANGE compare they agree with (order items carry one
//     compare for every function of the group), else start one;
//  2. per group: partition keys, order keys, then per function its
//     argument and a non-constant default into the Eval array (a default
//     already there is shared); the compare chain over the keys; the
//     function records; RANGE bounds with the key replaced whole and, over
//     a descending key, start and end exchanged;
//  3. the pass-through expressions of the targets and the ORDER BY
//     (pick_tag_expr) are planned below the operator, all before any is
//     rebound;
//  4. the operator; each function reads its output column (groups in
//     order, functions in group order), each pass-through expression the
//     column after them.
Window *plan_window(MemCtx *ctx, Query *query, Scan *child, unsigned short &step, unsigned char input) {
  List *groups = nullptr;  // PwGroup*
  foreach_cell(c, query->window_funcs) {
    auto *w = static_cast<ExprWindowFunc *>(lfirst(c));
    const int need = pw_range_need(w);
    PwGroup *g = nullptr;
    foreach_cell(gc, groups) {
      auto *x = static_cast<PwGroup *>(lfirst(gc));
      if (pw_same_window(*x, w) && (need < 0 || x->range_idx < 0 || x->range_idx == need)) {
        g = x;
        break;
      }
    }
    if (g == nullptr) {
      g = static_cast<PwGroup *>(mc_alloc0(curr_mem(), sizeof(PwGroup)));
      g->parts = w->partition_by;
      g->orders = w->order_by;
      g->range_idx = -1;
      groups = lappend(groups, g);
    }
    if (need >= 0) g->range_idx = need;
    g->funcs = lappend(g->funcs, w);
    if (w->lag_default != nullptr) g->defaults++;
  }

  const int grp_num = length(groups);
  auto *grps = pw_alloc<WindGrp>(ctx, grp_num);
  List *all_funcs = nullptr;  // ExprWindowFunc* in output order
  int gi = 0;
  foreach_cell(gc, groups) {
    auto *g = static_cast<PwGroup *>(lfirst(gc));
    WindGrp &wg = grps[gi++];
    const int parts = length(g->parts), orders = length(g->orders), funcs = length(g->funcs);
    wg.exprs = pw_alloc<Eval *>(ctx, parts + orders + funcs + g->defaults);
    wg.items = parts + orders > 0 ? pw_alloc<CmpItem>(ctx, parts + orders) : nullptr;
    wg.funcs = pw_alloc<WindFun>(ctx, funcs);
    wg.func_num = funcs;
    wg.part_num = parts;
    wg.item_num = parts + orders;
    int n = 0;
    auto chain = [&](Expr *e, int dir, bool nulls_first) {
      cmp_item_set(&wg.items[n], n + 1, dir, e->type, nulls_first);
      if (n > 0) wg.items[n - 1].next = &wg.items[n];
      wg.exprs[n++] = planner_plan_expr(ctx, e);
    };
    foreach_cell(c, g->parts) {
      auto *e = static_cast<Expr *>(lfirst(c));
      chain(e, 1, default_nulls_first(1));
    }
    foreach_cell(c, g->orders) {
      auto *s = static_cast<SortItem *>(lfirst(c));
      chain(s->expr, s->direction, s->nulls_first);
    }
    if (orders > 0 && g->range_idx > 0) {
      for (int k = parts; k < parts + orders; k++) {
        wg.items[k].range_cmp = window_range_func(g->range_idx);
        wg.items[k].range_idx = g->range_idx;
      }
    }
    int f = 0;
    foreach_cell(c, g->funcs) {
      auto *w = static_cast<ExprWindowFunc *>(lfirst(c));
      WindFun &wf = wg.funcs[f++];
      foreach_cell(x, w->extra_args) wf.extra_args = mc_lappend(ctx, wf.extra_args, planner_plan_expr(ctx, static_cast<Expr *>(lfirst(x))));
      wf.first_order_col = parts + 1;
      wf.kind = w->win_kind;
      wf.aggr = w->aggre;
      wf.aggr_no = w->aggre != nullptr ? w->aggre->id : 0;
      wf.frame_start = w->frame_start;
      wf.frame_end = w->frame_end;
      wf.running = w->running ? 1 : 0;
      wf.distinct = w->distinct ? 1 : 0;
      wf.aggr_flag = static_cast<uint8_t>(w->aggr_flags2);
      wf.lag_offset = w->lag_offset;
      wf.buckets = w->buckets;
      wf.frame_flags = w->frame_opts;
      if (w->arg != nullptr) {
        wg.exprs[n] = planner_plan_expr(ctx, w->arg);
        wf.arg_col = ++n;
      }
      if (w->frame_opts & WF_RANGE) {
        if (orders > 0) {
          Expr *key = static_cast<SortItem *>(lfirst(g->orders))->expr;
          wf.start_bound = pw_plan_range_bound(ctx, w->start_expr, key, child);
          wf.end_bound = pw_plan_range_bound(ctx, w->end_expr, key, child);
          if (static_cast<SortItem *>(lfirst(g->orders))->direction < 1) {
            Eval *t = wf.start_bound;
            wf.start_bound = wf.end_bound;
            wf.end_bound = t;
          }
        }
      } else {
        // ROWS offsets that are no constant (a parameter) are read per row.
        wf.start_bound = planner_plan_expr(ctx, w->start_expr);
        wf.end_bound = planner_plan_expr(ctx, w->end_expr);
      }
      if (w->lag_default != nullptr) {
        if (w->lag_default->tag == T_ExprConst) {
          wf.def_value = pw_const_default(ctx, reinterpret_cast<ExprConst *>(w->lag_default));
        } else {
          Eval *d = planner_plan_expr(ctx, w->lag_default);
          int at = -1;
          for (int k = 0; k < n && at < 0; k++)
            if (wg.exprs[k] == d) at = k;
          if (at < 0) {
            at = n;
            wg.exprs[n++] = d;
          }
          wf.default_col = at + 1;
        }
      }
      all_funcs = lappend(all_funcs, w);
    }
    wg.expr_num = n;
  }

  List *pass = nullptr;
  PwPick pick{query, &pass};
  foreach_cell(c, query->targets) traver_expr(static_cast<Expr *>(lfirst(c)), pw_pick_visit, &pick, nullptr);
  foreach_cell(c, query->order_by) traver_expr(static_cast<SortItem *>(lfirst(c))->expr, pw_pick_visit, &pick, nullptr);
  const int pass_num = length(pass);
  auto **pass_exprs = pw_alloc<Eval *>(ctx, pass_num);
  int p = 0;
  foreach_cell(c, pass) pass_exprs[p++] = planner_plan_expr(ctx, static_cast<Expr *>(lfirst(c)));

  const uint16_t my_step = ++step;
  auto *op = new (mc_alloc0(ctx, sizeof(Window))) Window(ctx, child, pass_num, pass_exprs, grp_num, grps, my_step, input);
  op->est_rows = child->est_rows;
  op->est_cost = child->est_cost;
  int col = 0;
  foreach_cell(c, all_funcs) {
    auto *e = static_cast<Expr *>(lfirst(c));
    e->eval = make_scan_data(ctx, op, col++, pw_type_id(e));
  }
  foreach_cell(c, pass) {
    auto *e = static_cast<Expr *>(lfirst(c));
    e->eval = make_scan_data(ctx, op, col++, pw_type_id(e));
  }
  return op;
}
