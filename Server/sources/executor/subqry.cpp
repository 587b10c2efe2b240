// The FROM sub-query operator: see subqry.h.
#include "executor/subqry.h"

#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "types/zpvar.h"

SubQry::SubQry(MemCtx *, Scan *c, double rows, bool local, uint16_t step, uint16_t step2, int n, Eval **tgts,
               Eval *f, Eval *stop_cond)
    : Scan(TAG_SUB_QRY, sizeof(State)), child(c), rownum_stop(stop_cond), one_node(local) {
  est_rows = rows;
  step_no = step;
  input_no = step2;
  target_num = n;
  targets = tgts;
  filter = f;
}

void SubQry::init(char *ws) {
  if (child) child->init(ws);
  State *s = state<State>(ws);
  values_free(s->own, target_num);
  s->rows = 0;
  s->done = 0;
  s->no_cur = 0;
  s->given = 0;
  s->pass = targets_pass_child() ? 1 : 0;
  s->own = values_alloc(target_num);
  s->values = s->own;
}

bool SubQry::targets_pass_child() const {
  if (child == nullptr || target_num != child->target_num || target_num == 0) return false;
  for (int i = 0; i < target_num; i++) {
    const Eval *t = targets != nullptr ? targets[i] : nullptr;
    if (t == nullptr || t->tag != T_EvScanData) return false;
    const auto *d = reinterpret_cast<const EvScanData *>(t);
    if (d->scan != child || d->col_no != i) return false;
  }
  return true;
}

// Contract: the row counter restarts; a constant filter that is not TRUE
// ends the operator before the child is begun.
bool SubQry::begin(char *ws) {
  State *s = state<State>(ws);
  s->rows = 0;
  s->done = 0;
  s->given = 0;
  if (const_guard(ws, filter)) return false;
  return child ? child->begin(ws) : true;
}

// Contract: every call past the done flag is counted. Child rows are read
// until one passes the filter; a row that fails it ends the operator at
// once when the ROWNUM stop condition is not TRUE.
bool SubQry::next(char *ws) {
  if (!row_step(ws)) return false;
  State *s = state<State>(ws);
  // Without a filter, a child whose cells are handed on is read once and
  // its row returned as the loop below would return it.
  if (s->pass && !filter) {
    if (!child->next(ws)) return false;
    if (!child->op_state(ws)->no_cur) {
      s->values = op_values(child, ws);
      return true;
    }
    s->values = s->own;
    eval_targets(ws);
    return true;
  }
  for (;;) {
    if (child) {
      if (!child->next(ws)) return false;
    } else {
      if (s->given) return false;
      s->given = 1;
    }
    // Columns that only name the child's in order are the child's cells,
    // handed on without a copy, unless the child has no current row.
    if (s->pass && !child->op_state(ws)->no_cur) {
      s->values = op_values(child, ws);
    } else {
      s->values = s->own;
      eval_targets(ws);
    }
    if (!filter) return true;
    ZPVar v{};
    compute_expr(filter, &v, ws);
    const bool pass = var_is_true(&v);
    var_free(&v);
    if (pass) return true;
    if (rownum_stop) {
      ZPVar t{};
      compute_expr(rownum_stop, &t, ws);
      const bool go_on = var_is_true(&t);
      var_free(&t);
      if (!go_on) return false;
    }
  }
}

void SubQry::pause(char *ws) {
  if (child) child->pause(ws);
}
void SubQry::stop(char *ws) {
  if (child) child->stop(ws);
}
void SubQry::clean(char *ws) {
  if (child) child->clean(ws);
  State *s = state<State>(ws);
  values_free(s->own, target_num);
  s->own = nullptr;
  s->values = nullptr;
}

// Contract: see prun.h. Chain form (the sub-query may spread, its child is
// not itself a sub-query): the child runs on the caller's PEs toward this
// step, and one sub-query worker is created on the PE of each child worker,
// reading that worker's rows; the child's producer count is returned. One-
// node form (ROWNUM, or a sub-link referring to an outer query): every child
// row comes to the local node, where one worker with the ROWNUM stop
// condition runs; 1 is returned.
int SubQry::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
                int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const auto up = static_cast<uint16_t>(parent_step);
  const auto m = static_cast<uint8_t>(mode);
  if (!one_node && child && child->tag != TAG_SUB_QRY) {
    XVector<EjeNode> mine;
    const int h = child->run(ws, query_id, pe_num, pes, step_no, no_pe(), DIST_ONE, 0, nullptr, start, &mine);
    const int n = mine.count;
    auto *at = static_cast<PE *>(mc_alloc0(curr_mem(), sizeof(PE) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
      at[i] = PE{mine[i].node, mine[i].slot};
      eje_note(producers, mine[i].node, step_no, mine[i].slot);
    }
    const uint16_t first = n > 0 ? mine[0].step : 0;
    mine.clear();
    rmc_cre_subqry_chain(ws, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys, n, at,
                         target_num, targets, filter, first);
    mc_free(at);
    return h;
  }
  const PE me = local_pe();
  const int h = child ? run_child(child, ws, query_id, pe_num, pes, step_no, me, DIST_ONE, start) : 0;
  rfc_cre_subqry_ej(ws, me, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys, target_num,
                    targets, filter, rownum_stop, h);
  eje_note(producers, me.node, step_no, 0);
  return 1;
}
