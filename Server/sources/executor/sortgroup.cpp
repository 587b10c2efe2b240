// Sort grouping: see sortgroup.h.
#include "executor/sortgroup.h"

#include <cstring>

#include "executor/cmpitem.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

SortGroup::SortGroup(MemCtx *, Scan *in, int k, int p, int a, Eval **ex, CmpItem *ks, Aggre **ags, bool *dist,
                     double groups, uint16_t step, uint16_t step2, CmpItem **ord, List **ext, int q)
    : Scan(TAG_SORT_GROUP, sizeof(SortGroupState)),
      child(in),
      key_num(k),
      plain_num(p),
      aggr_num(a),
      order_num(q),
      exprs(ex),
      keys(ks),
      aggrs(ags),
      distinct(dist),
      order(ord),
      extra(ext) {
  target_num = k + p + a;
  step_no = step;
  input_no = step2;
  est_rows = groups;
}

void SortGroup::init(char *ws) {
  SortGroupState *s = sg_state(ws);
  values_free(s->op.values, target_num);
  if (s->sort) delete_sort(s->sort);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->op.values = values_alloc(target_num);
  MemCtx *ctx = curr_mem();
  s->sort = create_sort(ctx, SORT_KIND_SROW, false);
  s->sort->cmp = cmp_items_copy(ctx, keys);
  child->init(ws);
}

void SortGroup::release_vars(char *ws) {
  SortGroupState *s = sg_state(ws);
  if (!s->vars) return;
  for (int i = 0; i < aggr_num; i++) aggr_release(&s->vars[i], aggrs[i]);
  mc_free(s->vars);
  s->vars = nullptr;
}

int64_t SortGroup::prepare(char *ws) {
  SortGroupState *s = sg_state(ws);
  int64_t rows = 0;
  if (child->begin(ws)) {
    const int n = key_num + plain_num + aggr_num + order_num;
    ZPVar *cells = values_alloc(n);
    while (child->next(ws)) {
      for (int j = 0; j < n; j++) {
        var_clear(&cells[j]);
        compute_expr(exprs[j], &cells[j], ws);
      }
      sort_add_srow(s->sort, cells, n);
      rows++;
    }
    values_free(cells, n);
  }
  child->stop(ws);
  if (rows > 0) do_sort(s->sort);
  s->prepared = 1;
  s->read = rows;
  return rows;
}

// Contract: the first begin (after init or stop) reads and sorts the input;
// a later begin reads the sorted rows again from the first group. False
// when the input had no rows.
bool SortGroup::begin(char *ws) {
  SortGroupState *s = sg_state(ws);
  s->op.rows = 0;
  release_vars(ws);
  s->vars = static_cast<AggrVar *>(mc_alloc0(curr_mem(), sizeof(AggrVar) * static_cast<size_t>(aggr_num)));
  const int kp = key_num + plain_num;
  for (int i = 0; i < aggr_num; i++)
    aggr_choose_collect(&s->vars[i], aggrs[i], distinct && distinct[i], order ? order[i] : nullptr,
                        exprs[kp + i]->type);
  s->ahead = nullptr;
  if (s->first) mc_free(s->first);
  s->first = nullptr;
  int64_t rows = s->prepared ? s->read : prepare(ws);
  if (rows <= 0) return false;
  sort_begin(s->sort);
  return true;
}

// Contract: a NULL argument records notice 964 and is skipped; otherwise the
// value goes to the aggregate's value sort, the whole row to its row sort,
// or the value straight to its state.
void SortGroup::do_aggrs(char *ws, const SRow *row) {
  SortGroupState *s = sg_state(ws);
  const int kp = key_num + plain_num;
  ZPVar cell{};
  for (int i = 0; i < aggr_num; i++) {
    const int c = kp + i;
    if (srow_is_null(row, c)) {
      aggr_null_notice();
      continue;
    }
    AggrVar *v = &s->vars[i];
    if (v->sort && (v->sort->opts & SORT_KIND_MASK) == SORT_KIND_DATA) {
      int len = 0;
      const char *d = srow_col(row, c, &len);
      aggr_collect_value(v->sort, d, static_cast<uint32_t>(len));
    } else if (v->sort) {
      sort_add_srow(v->sort, row);
    } else {
      srow_get_var(row, c, &cell);
      aggrs[i]->accum(v->state, &cell);
    }
  }
  var_free(&cell);
}

void SortGroup::final_aggrs(char *ws) {
  SortGroupState *s = sg_state(ws);
  const int kp = key_num + plain_num;
  for (int i = 0; i < aggr_num; i++) aggr_finish(&s->vars[i], aggrs[i], kp + i);
}

// Contract (one group): its first row is the look-ahead row or the sort's
// next; the rows after it whose keys the key chain holds equal to its keys
// belong to it, the first other row becomes the look-ahead. The states are
// reset and fed, finished, and the keys and plain columns are read from the
// copy of the first row. A group whose HAVING is not TRUE is passed over.
bool SortGroup::next(char *ws) {
  SortGroupState *s = sg_state(ws);
  if (!row_step(ws)) return false;
  const int kp = key_num + plain_num;
  ZPVar *out = s->op.values;
  for (;;) {
    if (s->first) mc_free(s->first);
    s->first = nullptr;
    const char *r = s->ahead ? reinterpret_cast<const char *>(s->ahead) : sort_next_row(s->sort);
    s->ahead = nullptr;
    if (!r) {
      for (int j = 0; j < target_num; j++) {
        var_free(&out[j]);
        out[j] = ZPVar{};
      }
      return false;
    }
    int len = srow_len(reinterpret_cast<const SRow *>(r));
    s->first = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    std::memcpy(s->first, r, static_cast<size_t>(len));
    const auto *first = reinterpret_cast<const SRow *>(s->first);
    for (int i = 0; i < aggr_num; i++) aggr_reset_state(&s->vars[i], aggrs[i], extra ? extra[i] : nullptr, ws);
    do_aggrs(ws, first);
    while (const char *nx = sort_next_row(s->sort)) {
      const auto *row = reinterpret_cast<const SRow *>(nx);
      if (srow_compare(first, row, keys) != 0) {
        s->ahead = row;
        break;
      }
      do_aggrs(ws, row);
    }
    final_aggrs(ws);
    for (int j = 0; j < kp; j++) srow_get_var(first, j, &out[j]);
    for (int i = 0; i < aggr_num; i++) {
      var_clear(&out[kp + i]);
      aggrs[i]->result(s->vars[i].state, &out[kp + i]);
    }
    if (filter) {
      ZPVar v{};
      compute_expr(filter, &v, ws);
      bool yes = !var_is_null(&v) && var_data(&v)[0] == 1;
      var_free(&v);
      if (!yes) continue;
    }
    return true;
  }
}

void SortGroup::pause(char *ws) {
  SortGroupState *s = sg_state(ws);
  if (s->sort) {
    vf_release_buff(s->sort->fa);
    vf_release_buff(s->sort->fb);
  }
}

void SortGroup::stop(char *ws) {
  SortGroupState *s = sg_state(ws);
  if (s->first) mc_free(s->first);
  s->first = nullptr;
  release_vars(ws);
  s->ahead = nullptr;
  s->prepared = 0;
  s->read = 0;
  if (s->sort) cleanup_sort(s->sort);
}

void SortGroup::clean(char *ws) {
  SortGroupState *s = sg_state(ws);
  child->clean(ws);
  values_free(s->op.values, target_num);
  if (s->sort) delete_sort(s->sort);
  s->sort = nullptr;
}

// Contract (parallel form): rows are spread by the hash of the group keys,
// so that every group forms on one PE; one sort-grouping worker on every
// PE. The aggregates' own ORDER BY chains do not travel.
int SortGroup::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t mode, int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start,
                   XVector<EjeNode> *producers) {
  auto *ids = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(aggr_num + 1)));
  for (int i = 0; i < aggr_num; i++) ids[i] = aggrs[i]->id;
  int n = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_num, exprs, start);
  rmc_cre_sort_grp_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(mode),
                      pe_num, pes, consumer, parent_key_num, parent_keys, target_num, exprs, filter, key_num,
                      plain_num, aggr_num, keys, ids, distinct, n);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
