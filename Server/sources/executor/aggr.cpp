// Plain aggregation and the aggregate protocol: see aggr.h.
#include "executor/aggr.h"

#include <cstring>

#include "executor/cmpitem.h"
#include "executor/expr_eval.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/ejcreate_iface.h"
#include "executor/hashjoin.h"
#include "executor/seqscan.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/numeric/int_sum.h"
#include "types/type_table.h"

namespace {

// How the plain aggregation feeds one aggregate per row: kind says what
// it is given; for FEED_CELL and FEED_INT_SUM the argument is an output
// column of an operator, read in its own cell (values[col] of the state
// op, as the evaluator's column of an operator reads it: NULL without a
// current row or target values); int_width is the width of the integers
// one of int_sum_for's records adds straight from that cell. FEED_CONST:
// the argument is a constant (COUNT(*) among them), whose own cell is lent
// to every row as the evaluator would lend it.
enum : uint8_t { FEED_EVAL = 0, FEED_ROW_SORT = 1, FEED_CELL = 2, FEED_INT_SUM = 3, FEED_CONST = 4 };
struct AggrFeed {
  uint8_t kind;
  uint8_t int_width;
  int32_t col;
  const OpState *op;
  const ZPVar *fixed;  // FEED_CONST: the constant's value
};

// Byte order of values whose type has no compare of its own.
int bytes_cmp(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int n = la < lb ? la : lb;
  int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  return r != 0 ? r : (la < lb ? -1 : (la > lb ? 1 : 0));
}

}  // namespace

// Contract: the thread's error slot holds notice 964 afterwards. A slot that
// holds it already (recorded for an earlier NULL row, nothing recorded
// since) is left as it is: recording it again stores the same fields, and
// this runs once per NULL row.
void aggr_null_notice() {
  const Thd *thd = curr_thd();
  if (thd->err_level == 1 && thd->err_no == ERR_AGGR_NULL_SKIP) return;
  set_error(1, ERR_AGGR_NULL_SKIP);
}

void aggr_collect_value(Sort *s, const char *data, uint32_t len) {
  if (len > static_cast<uint32_t>(SORT_MAX_ITEM)) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  sort_add_data(s, static_cast<uint16_t>(len), data);
}

// Contract: DISTINCT or sorted input without a chain: a value sort ordered
// ascending by the argument type's compare; with a chain (whatever the
// flags): a row sort ordered by a copy of the chain; otherwise no sort.
void aggr_choose_collect(AggrVar *v, const Aggre *a, bool distinct, const CmpItem *order, TypeID arg_type) {
  MemCtx *ctx = curr_mem();
  const bool collect = distinct || aggr_sorted_input(a);
  v->distinct = distinct ? 1 : 0;
  v->sort = nullptr;
  if (collect && !order) {
    Sort *s = create_sort(ctx, SORT_KIND_DATA, false);
    auto *it = static_cast<CmpItem *>(mc_alloc0(ctx, sizeof(CmpItem)));
    it->col = -1;
    it->dir = 1;
    it->type_id = arg_type;
    TType *t = get_type(arg_type);
    it->cmp = t && t->compare ? reinterpret_cast<CmpFn>(t->compare) : bytes_cmp;
    it->range_cmp = it->cmp;
    s->cmp = it;
    v->sort = s;
  } else if (order) {
    Sort *s = create_sort(ctx, SORT_KIND_SROW, false);
    s->cmp = cmp_items_copy(ctx, order);
    v->sort = s;
  }
}

void aggr_reset_state(AggrVar *v, const Aggre *a, List *extra, char *ws) {
  if (a->extra_param_num > 0) {
    ZPVar *cells = aggr_extra_cells(v);
    for (int j = 0; j < a->extra_param_num; j++) var_free(&cells[j]);
  }
  std::memset(v->state, 0, sizeof v->state);
  a->init(v->state);
  if (a->extra_param_num > 0) {
    ZPVar *cells = aggr_extra_cells(v);
    List *c = extra;
    for (int j = 0; j < a->extra_param_num && c; j++, c = lnext(c))
      compute_expr(static_cast<Eval *>(lfirst(c)), &cells[j], ws);
  }
  if (v->sort) cleanup_sort(v->sort);
}

void aggr_finish(AggrVar *v, const Aggre *a, int col) {
  if (Sort *s = v->sort) {
    do_sort(s);
    Aggre *ag = const_cast<Aggre *>(a);
    if (a->kind == 1) aggr_func_median(ag, v);
    else if ((s->opts & SORT_KIND_MASK) == SORT_KIND_DATA) aggr_data_sort(ag, v);
    else aggr_rec_sort(ag, v, col);
    cleanup_sort(s);
  }
  a->final(v->state);
}

void aggr_release(AggrVar *v, const Aggre *a) {
  if (v->sort) delete_sort(v->sort);
  v->sort = nullptr;
  a->init(v->state);
  if (a->extra_param_num > 0) {
    ZPVar *cells = aggr_extra_cells(v);
    for (int j = 0; j < a->extra_param_num; j++) var_free(&cells[j]);
  }
}

void aggr_int_sums(MemCtx *ctx, Eval **items, int item_num, int first, int n, Aggre **aggrs, const bool *dist,
                   CmpItem *const *ord, List *const *extra, Eval ***run_items, Aggre ***run_aggrs) {
  *run_items = items;
  *run_aggrs = aggrs;
  for (int i = 0; i < n; i++) {
    Eval *x = items[first + i];
    if ((dist && dist[i]) || (ord && ord[i]) || (extra && extra[i]) || !x || x->tag != T_EvCast) continue;
    const auto *c = reinterpret_cast<const EvCast *>(x);
    if (c->to != TID_NUM || c->typmod != -1 || !c->arg || c->arg->type != c->from) continue;
    const Aggre *f = int_sum_for(aggrs[i], c->from);
    if (!f) continue;
    if (*run_items == items) {
      *run_items = static_cast<Eval **>(mc_alloc(ctx, sizeof(Eval *) * static_cast<size_t>(item_num)));
      *run_aggrs = static_cast<Aggre **>(mc_alloc(ctx, sizeof(Aggre *) * static_cast<size_t>(n)));
      std::memcpy(*run_items, items, sizeof(Eval *) * static_cast<size_t>(item_num));
      std::memcpy(*run_aggrs, aggrs, sizeof(Aggre *) * static_cast<size_t>(n));
    }
    (*run_items)[first + i] = c->arg;
    (*run_aggrs)[i] = const_cast<Aggre *>(f);
  }
}

// ---- Aggr ---------------------------------------------------------------------------

Aggr::Aggr(MemCtx *ctx, Scan *in, Eval **a, int n, Aggre **ag, bool *dist, uint16_t step, uint16_t step2,
           CmpItem **ord, int m, List **ext)
    : Scan(TAG_AGGR, sizeof(AggrState)),
      child(in),
      args(a),
      aggr_num(n),
      aggrs(ag),
      distinct(dist),
      order(ord),
      order_num(m),
      extra(ext) {
  target_num = n;
  step_no = step;
  input_no = step2;
  run_args = a;
  run_aggrs = ag;
  aggr_int_sums(ctx, a, n + m, 0, n, ag, dist, ord, ext, &run_args, &run_aggrs);
}

void Aggr::init(char *ws) {
  AggrState *s = ag_state(ws);
  values_free(s->op.values, aggr_num);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->produced = -1;
  child->init(ws);
  s->op.values = values_alloc(aggr_num);
}

void Aggr::release_vars(char *ws) {
  AggrState *s = ag_state(ws);
  if (!s->vars) return;
  for (int i = 0; i < aggr_num; i++) aggr_release(&s->vars[i], run_aggrs[i]);
  mc_free(s->vars);
  s->vars = nullptr;
}

bool Aggr::begin(char *ws) {
  AggrState *s = ag_state(ws);
  s->op.rows = 0;
  s->produced = -1;
  release_vars(ws);
  s->vars = static_cast<AggrVar *>(mc_alloc0(curr_mem(), sizeof(AggrVar) * static_cast<size_t>(aggr_num)));
  for (int i = 0; i < aggr_num; i++)
    aggr_choose_collect(&s->vars[i], run_aggrs[i], distinct && distinct[i], order ? order[i] : nullptr,
                        run_args[i]->type);
  prepare(ws);
  return true;
}

// Contract: every state starts empty; without input rows the states stay so
// (no final). Each row feeds every aggregate in order: its value sort
// (non-NULL values), its row sort (the row of all n + m expressions), or its
// state (non-NULL values); a NULL argument outside a row sort records notice
// 964. After the child is stopped the collections are fed and every state
// finished (also when no row came).
void Aggr::prepare(char *ws) {
  AggrState *s = ag_state(ws);
  s->produced = -1;
  for (int i = 0; i < aggr_num; i++) aggr_reset_state(&s->vars[i], run_aggrs[i], extra ? extra[i] : nullptr, ws);
  if (!child->begin(ws)) return;
  const int all = aggr_num + order_num;
  bool row_sorts = false;
  for (int i = 0; i < aggr_num; i++)
    if (s->vars[i].sort && (s->vars[i].sort->opts & SORT_KIND_MASK) == SORT_KIND_SROW) row_sorts = true;
  // How each aggregate is fed: a column of the input operator is looked
  // at in its own cell (the copy the evaluator would make, or for the
  // integer sums the integer itself); anything else is evaluated.
  auto *feed = static_cast<AggrFeed *>(mc_alloc0(curr_mem(), sizeof(AggrFeed) * static_cast<size_t>(aggr_num)));
  const bool exec = compute_expr_fn == exec_compute_expr;
  for (int i = 0; i < aggr_num; i++) {
    AggrFeed &f = feed[i];
    const Eval *x = run_args[i];
    if (s->vars[i].sort && (s->vars[i].sort->opts & SORT_KIND_MASK) == SORT_KIND_SROW) {
      f.kind = FEED_ROW_SORT;
      continue;
    }
    if (exec && x->tag == T_EvConst) {
      f.kind = FEED_CONST;
      f.fixed = &reinterpret_cast<const EvConst *>(x)->value;
      continue;
    }
    const auto *d = reinterpret_cast<const EvScanData *>(x);
    if (!exec || !ws || x->tag != T_EvScanData || !d->scan || d->col_no < 0) continue;
    f.op = reinterpret_cast<const OpState *>(ws + d->scan->ws_off);
    f.col = d->col_no;
    f.int_width = s->vars[i].sort ? 0 : static_cast<uint8_t>(int_sum_width(run_aggrs[i]));
    f.kind = f.int_width ? FEED_INT_SUM : FEED_CELL;
  }
  ZPVar cell{};
  ZPVar *cells = row_sorts ? values_alloc(all) : nullptr;
  const int n = aggr_num;
  AggrVar *const vars = s->vars;
  while (child->next(ws)) {
    if (row_sorts) {
      for (int j = 0; j < all; j++) {
        var_clear(&cells[j]);
        compute_expr(run_args[j], &cells[j], ws);
      }
    }
    for (int i = 0; i < n; i++) {
      const AggrFeed &f = feed[i];
      AggrVar *v = &vars[i];
      if (f.kind == FEED_ROW_SORT) {
        sort_add_srow(v->sort, cells, all);
        continue;
      }
      if (f.kind == FEED_EVAL) {
        var_clear(&cell);
        compute_expr(run_args[i], &cell, ws);
      } else {
        const ZPVar *src = f.kind == FEED_CONST                ? f.fixed
                           : f.op->no_cur || !f.op->values ? nullptr
                                                           : &f.op->values[f.col];
        if (!src || var_is_null(src)) {
          aggr_null_notice();
          continue;
        }
        if (f.kind == FEED_INT_SUM) {
          int_sum_add(v->state, width_int_value(var_data(src), f.int_width));
          continue;
        }
        exec_clear_cell(&cell);
        ev_borrow(&cell, src);
      }
      if (var_is_null(&cell)) {
        aggr_null_notice();
        continue;
      }
      if (v->sort) aggr_collect_value(v->sort, var_data(&cell), cell.len);
      else run_aggrs[i]->accum(v->state, &cell);
    }
  }
  mc_free(feed);
  var_free(&cell);
  values_free(cells, all);
  child->stop(ws);
  for (int i = 0; i < aggr_num; i++) aggr_finish(&s->vars[i], run_aggrs[i], i);
}

bool Aggr::next(char *ws) {
  AggrState *s = ag_state(ws);
  if (!row_step(ws)) return false;
  if (s->produced >= 0) return false;
  s->produced = 0;
  for (int i = 0; i < aggr_num; i++) {
    ZPVar *c = &s->op.values[i];
    if (s->op.no_cur || !s->vars) var_set_null(c);
    else run_aggrs[i]->result(s->vars[i].state, c);
  }
  // A HAVING condition of a query without GROUP BY rides on the filter: the
  // one row comes out only when it is TRUE.
  if (filter) {
    ZPVar v{};
    compute_expr(filter, &v, ws);
    bool yes = var_is_true(&v);
    var_free(&v);
    if (!yes) return false;
  }
  return true;
}

void Aggr::stop(char *ws) {
  AggrState *s = ag_state(ws);
  if (s->op.values)
    for (int i = 0; i < aggr_num; i++) {
      var_free(&s->op.values[i]);
      s->op.values[i] = ZPVar{};
    }
  release_vars(ws);
}

void Aggr::clean(char *ws) {
  AggrState *s = ag_state(ws);
  child->clean(ws);
  values_free(s->op.values, aggr_num);
}

// Contract (parallel form): with a DISTINCT aggregate every row goes to one
// single-stage worker on the first PE; otherwise a partial worker on every
// PE (rows dealt in turn) sends its states to the merging worker at the
// next step on the first PE; over a table or B-tree index scan without a
// residual filter the scan workers (the index's row fetchers) hold those
// states themselves, and over a hash join its join workers. A HAVING filter
// goes to the worker that produces the row.
int Aggr::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
              int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  auto *ids = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(aggr_num + 1)));
  bool any_distinct = false;
  for (int i = 0; i < aggr_num; i++) {
    ids[i] = aggrs[i]->id;
    if (distinct && distinct[i]) any_distinct = true;
  }
  const PE first = pes[0];
  const auto up = static_cast<uint16_t>(parent_step);
  const auto m = static_cast<uint8_t>(mode);
  if (any_distinct) {
    int n = run_child(child, ws, query_id, pe_num, pes, step_no, first, DIST_ONE, start);
    rfc_cre_aggr_ej(ws, first, query_id, step_no, up, input_no, m, pe_num, pes, consumer, parent_key_num,
                    parent_keys, aggr_num, args, filter, ids, distinct, n, 1);
    eje_note(producers, first.node, step_no, first.slot);
    return 1;
  }
  const auto next_step = static_cast<uint16_t>(step_no + 1);
  if (((child->tag == TAG_SEQ_SCAN || child->tag == TAG_BTIDX_SCAN) &&
       static_cast<TabScan *>(child)->residual == nullptr) ||
      child->tag == TAG_HASH_JOIN) {
    // The scan workers (the row fetchers of an index scan, the join workers
    // of a hash join) accumulate the partial states of their own rows and
    // send one row each to the merging worker: no row of theirs travels.
    const EjScanFold fold{EJ_FOLD_PARTIAL_AGGR, aggr_num, args, ids};
    int n;
    {
      EjScanFoldScope scope(&fold);
      n = run_child(child, ws, query_id, pe_num, pes, next_step, first, DIST_ONE, start);
    }
    rfc_cre_aggr_ej(ws, first, query_id, next_step, up, input_no, m, pe_num, pes, consumer, parent_key_num,
                    parent_keys, aggr_num, args, filter, ids, distinct, n, 3);
    eje_note(producers, first.node, next_step, first.slot);
    return 1;
  }
  int n = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_TURN, start);
  rmc_cre_aggr_ej(ws, query_id, step_no, next_step, 1, DIST_ONE, pe_num, pes, first, 0, nullptr, aggr_num, args,
                  nullptr, ids, distinct, n, 2);
  rfc_cre_aggr_ej(ws, first, query_id, next_step, up, input_no, m, pe_num, pes, consumer, parent_key_num,
                  parent_keys, aggr_num, args, filter, ids, distinct, pe_num, 3);
  eje_note(producers, first.node, next_step, first.slot);
  return 1;
}
