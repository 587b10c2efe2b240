// Grouping sets: see hashgrouping.h.
#include "executor/hashgrouping.h"

#include <cstring>

#include "executor/aggr.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/sort.h"


HashGrouping::HashGrouping(MemCtx *, Scan *in, int k, int p, int a, Eval **ex, TypeID *ktypes, GrpCmpFn *cmps,
                           Aggre **ags, int c, GroupingCore *crs, double groups, uint16_t step, uint16_t step2,
                           List **ext)
    : Scan(TAG_HASH_GROUP, sizeof(HashGroupingState)),
      child(in),
      key_num(k),
      plain_num(p),
      aggr_num(a),
      exprs(ex),
      key_types(ktypes),
      cmp(cmps),
      aggrs(ags),
      extra(ext),
      core_num(c),
      cores(crs),
      level_num(0),
      state_sum(0),
      scratch_num(0),
      bucket_num(HashGroup::buckets_of(groups)) {
  target_num = k + p + a + 1;
  step_no = step;
  input_no = step2;
  est_rows = groups;
  for (int i = 0; i < c; i++)
    if (crs[i].count > level_num) level_num = crs[i].count;
  int most_extra = -1;
  for (int i = 0; i < a; i++) {
    state_sum += ags[i]->state_size;
    if (ags[i]->extra_param_num > most_extra) most_extra = ags[i]->extra_param_num;
  }
  scratch_num = a > 0 ? most_extra + 1 : 0;
}

char *HashGrouping::slot(HashGroupingState *s, int level, int i) const {
  if (is_distinct(i)) return dvar(s, level, i)->state;
  return s->slots + (static_cast<size_t>(level) * static_cast<size_t>(aggr_num) + static_cast<size_t>(i)) *
                        GRPING_SLOT_BYTES;
}

AggrVar *HashGrouping::dvar(HashGroupingState *s, int level, int i) const {
  return &s->dvars[static_cast<size_t>(level) * static_cast<size_t>(aggr_num) + static_cast<size_t>(i)];
}

void HashGrouping::finish_level(HashGroupingState *s, int level) {
  for (int i = 0; i < aggr_num; i++) {
    if (is_distinct(i))
      aggr_finish(dvar(s, level, i), aggrs[i], 0);
    else
      aggrs[i]->final(slot(s, level, i));
  }
}

void HashGrouping::release_dvars(HashGroupingState *s, bool drop) {
  if (!s->dvars) return;
  for (int l = 0; l < level_num; l++)
    for (int i = 0; i < aggr_num; i++) {
      if (!is_distinct(i)) continue;
      AggrVar *v = dvar(s, l, i);
      if (!v->sort) continue;
      if (drop) {
        delete_sort(v->sort);
        v->sort = nullptr;
      } else {
        cleanup_sort(v->sort);
      }
    }
  if (drop) {
    mc_free(s->dvars);
    s->dvars = nullptr;
  }
}

void HashGrouping::init(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  release_dvars(s, true);
  values_free(s->scratch, scratch_num);
  values_free(s->op.values, target_num);
  values_free(s->cells, target_num - 1);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->op.values = values_alloc(target_num);
  s->scratch = values_alloc(scratch_num);
  s->lstate = static_cast<uint8_t *>(mc_alloc0(curr_mem(), static_cast<size_t>(level_num) + 1));
  s->slots = static_cast<char *>(mc_alloc0(
      curr_mem(), static_cast<size_t>(level_num) * static_cast<size_t>(aggr_num) * GRPING_SLOT_BYTES + 8));
  s->item_idx = -1;
  s->core_idx = -1;
  if (hidden_num > 0) {
    const size_t n = static_cast<size_t>(level_num) * static_cast<size_t>(aggr_num);
    s->dvars = static_cast<AggrVar *>(mc_alloc0(curr_mem(), sizeof(AggrVar) * (n > 0 ? n : 1)));
    for (int l = 0; l < level_num; l++)
      for (int i = 0; i < aggr_num; i++)
        if (is_distinct(i))
          aggr_choose_collect(dvar(s, l, i), aggrs[i], true, nullptr, key_types[dkey[i]]);
  }
  child->init(ws);
}

// Contract: an aggregate with extra arguments works on a copy of its state
// (a value cell) in scratch cell 0 with its extra arguments evaluated into
// the cells behind it; the result is copied back. merge adds `other` (an
// unfinished state in the form merge reads), otherwise v is accumulated.
void HashGrouping::with_extra(char *ws, int i, char *st, void *other, bool merge, ZPVar *v) {
  Aggre *ag = aggrs[i];
  HashGroupingState *s = hgs_state(ws);
  ZPVar *sc = s->scratch;
  auto *stv = reinterpret_cast<ZPVar *>(st);
  var_free(&sc[0]);
  sc[0] = ZPVar{};
  var_copy(&sc[0], stv);
  List *c = extra ? extra[i] : nullptr;
  for (int j = 1; j < scratch_num; j++) {
    var_free(&sc[j]);
    sc[j] = ZPVar{};
    if (c) {
      compute_expr(static_cast<Eval *>(lfirst(c)), &sc[j], ws);
      c = lnext(c);
    }
  }
  if (merge) ag->merge(&sc[0], other);
  else ag->accum(&sc[0], v);
  var_free(stv);
  *stv = ZPVar{};
  var_copy(stv, &sc[0]);
}

// Contract (one row): the k keys are hashed by their canonical forms and the
// chain searched for a group whose keys all compare equal (NULL, or an empty
// value under def_empty_str_as_null, as a null pointer on both sides); a
// NULL argument leaves an aggregate alone. A new group is an entry of at
// most GRP_ITEM_MAX bytes (230 beyond) from the row store (1040 when it
// refuses); its states start empty and stay unfinished.
void HashGrouping::add_new_item(char *ws, ZPVar *values) {
  HashGroupingState *s = hgs_state(ws);
  const int kp = key_num + plain_num;
  for (int j = 0; j < kp; j++) hash_pack_composite(&values[j]);
  int32_t h = 0;
  for (int j = 0; j < key_num; j++) h = hash_value_canon(h, &values[j], key_types[j], def_empty_str_as_null);
  const uint32_t hu = static_cast<uint32_t>(h);
  GrpItem **head = &s->buckets[grp_bucket(hu, s->bucket_num)];
  GrpItem *g = *head;
  for (; g; g = g->next)
    if (g->hash == hu && grp_item_keys_equal(g, values, key_num, kp, cmp)) break;
  if (!g) {
    const int size = grp_item_size(values, kp, aggrs, aggr_num);
    g = static_cast<GrpItem *>(alloc_sga_mem(&s->store, size));
    if (!g) zp_raise(3, ERR_SGA_NO_ROOM);
    grp_item_fill(g, size, values, kp, aggrs, aggr_num);
    g->hash = hu;
    g->next = *head;
    *head = g;
    if (++s->item_num > s->bucket_num) grp_table_grow(&s->buckets, &s->bucket_num);
  }
  for (int i = 0; i < aggr_num; i++) {
    ZPVar *v = &values[kp + i];
    if (var_is_null(v) || is_distinct(i)) continue;
    char *st = reinterpret_cast<char *>(g) + g->pos[kp + i];
    if (aggrs[i]->extra_param_num > 0 || (extra && extra[i])) with_extra(ws, i, st, nullptr, false, v);
    else aggrs[i]->accum(st, v);
  }
}

void HashGrouping::prepare(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  const int m = target_num - 1;
  if (!s->cells) s->cells = values_alloc(m);
  s->bucket_num = bucket_num;
  s->buckets = static_cast<GrpItem **>(mc_alloc0(curr_mem(), sizeof(GrpItem *) * s->bucket_num));
  s->item_num = 0;
  if (child->begin(ws)) {
    while (child->next(ws)) {
      for (int j = 0; j < m; j++) {
        var_clear(&s->cells[j]);
        compute_expr(exprs[j], &s->cells[j], ws);
      }
      add_new_item(ws, s->cells);
    }
  }
  child->stop(ws);
  s->items = static_cast<GrpItem **>(mc_alloc0(curr_mem(), sizeof(GrpItem *) * (s->item_num + 1)));
  uint32_t at = 0;
  for (uint32_t b = 0; b < s->bucket_num; b++)
    for (GrpItem *g = s->buckets[b]; g; g = g->next) s->items[at++] = g;
  mc_free(s->buckets);
  s->buckets = nullptr;
}

int HashGrouping::item_cmp(const GroupingCore *core, GrpItem *a, GrpItem *b, int cols) const {
  const int kp = key_num + plain_num;
  for (int e = 0; e < cols; e++) {
    const int m = core->columns[e];
    int la = 0, lb = 0;
    char *x = grp_item_col(a, m, kp, &la);
    char *y = grp_item_col(b, m, kp, &lb);
    int r = grp_key_cmp(cmp ? cmp[m] : nullptr, x, la, y, lb);
    if (r != 0) return r;
  }
  return 0;
}

void HashGrouping::quick_sort_agrp(const GroupingCore *core, GrpItem **items, int first, int last, int &rotation) {
  while (first < last) {
    GrpItem *pivot =
        items[first + static_cast<int>(static_cast<int64_t>(rotation) * (last - first) / 4)];
    rotation = rotation >= 3 ? 1 : rotation + 1;
    int i = first, j = last;
    while (i <= j) {
      while (item_cmp(core, items[i], pivot, core->len) < 0) i++;
      while (item_cmp(core, items[j], pivot, core->len) > 0) j--;
      if (i <= j) {
        GrpItem *t = items[i];
        items[i] = items[j];
        items[j] = t;
        i++;
        j--;
      }
    }
    if (first < j) quick_sort_agrp(core, items, first, j, rotation);
    first = i;
  }
}

// Contract: false once the last core is done; otherwise the groups are
// sorted by the next core's columns, its levels' accumulators emptied and
// the walk starts before the first group. Over an input without rows a
// core holding the empty set (its last level of 0 columns) has that level
// finished at once: the grand total of no rows is one row all the same
// (COUNT 0, SUM NULL), as for an aggregate without GROUP BY.
bool HashGrouping::next_core(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  if (s->core_idx >= core_num - 1) return false;
  s->core_idx++;
  const GroupingCore *core = &cores[s->core_idx];
  if (s->item_num >= 2) {
    int rotation = 2;
    quick_sort_agrp(core, s->items, 0, static_cast<int>(s->item_num) - 1, rotation);
  }
  for (int l = 0; l < core->count; l++)
    for (int i = 0; i < aggr_num; i++) aggrs[i]->init(slot(s, l, i));
  release_dvars(s, false);
  std::memset(s->lstate, 0, static_cast<size_t>(level_num));
  s->item_idx = -1;
  const int last = core->count - 1;
  if (s->item_num == 0 && last >= 0 && core->sizes[last] == 0) {
    finish_level(s, last);
    s->lstate[last] = 2;
  }
  return true;
}

// Contract: the table of groups is built once per init or stop; every begin
// restarts at the first core (a rewind after a complete or partial pass).
bool HashGrouping::begin(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  s->op.rows = 0;
  if (!s->built) {
    prepare(ws);
    s->built = 1;
  }
  s->core_idx = -1;
  s->item_idx = -1;
  return next_core(ws);
}

// Fills the output row of a finished level from the current group and the
// level's accumulators, which are emptied; true when HAVING keeps the row.
// The grand total of an input without rows has no group: its non-grouped
// columns are NULL.
bool HashGrouping::emit_level(char *ws, const GroupingCore *core, int level) {
  HashGroupingState *s = hgs_state(ws);
  const int kp = key_num + plain_num;
  ZPVar *out = s->op.values;
  GrpItem *g = s->item_idx >= 0 && s->item_idx < static_cast<int32_t>(s->item_num) ? s->items[s->item_idx] : nullptr;
  for (int j = 0; j < target_num; j++) var_clear(&out[j]);
  const int grouped = key_num - hidden_num;  // the hidden keys are in no set
  uint32_t id = grouped >= 32 ? 0xFFFFFFFFu : ((1u << grouped) - 1u);
  const bool fill = !s->op.no_cur;
  for (int e = 0; e < core->sizes[level]; e++) {
    const int m = core->columns[e];
    id &= ~(1u << (grouped - 1 - m));
    if (fill) grp_item_out(&out[m], g, m, kp);
  }
  for (int j = key_num; j < kp && fill && g; j++) grp_item_out(&out[j], g, j, kp);
  for (int i = 0; i < aggr_num; i++) {
    char *st = slot(s, level, i);
    if (fill) {
      ZPVar r{};
      aggrs[i]->result(st, &r);
      var_copy(&out[kp + i], &r);
      var_free(&r);
    }
    aggrs[i]->init(st);
  }
  ZPVar *idc = &out[target_num - 1];
  std::memcpy(idc->val.bytes, &id, 4);
  idc->len = 4;
  idc->flags = VAR_NOTNULL;
  if (!filter) return true;
  ZPVar v{};
  compute_expr(filter, &v, ws);
  bool yes = !var_is_null(&v) && var_data(&v)[0] == 1;
  var_free(&v);
  return yes;
}

// Contract: walks the current core's sorted groups, merging each into every
// level; a level closes when the next group differs in its leading columns
// (or none follows) and its row is returned, finer levels first; then the
// next core. Aggregates whose partial state differs from their running
// state (partial_state present) are merged through that partial form.
bool HashGrouping::next(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  if (s->core_idx < 0 || !row_step(ws)) return false;
  const int kp = key_num + plain_num;
  for (;;) {
    const GroupingCore *core = &cores[s->core_idx];
    for (int l = 0; l < core->count; l++) {
      if (s->lstate[l] != 2) continue;
      s->lstate[l] = 0;
      if (emit_level(ws, core, l)) return true;
    }
    if (s->item_idx >= static_cast<int32_t>(s->item_num)) {
      if (next_core(ws)) continue;
      ZPVar *out = s->op.values;
      for (int j = 0; j < target_num; j++) var_clear(&out[j]);
      return false;
    }
    GrpItem *cur = s->item_idx >= 0 ? s->items[s->item_idx] : nullptr;
    GrpItem *nx = s->item_idx + 1 < static_cast<int32_t>(s->item_num) ? s->items[s->item_idx + 1] : nullptr;
    bool closed = false;
    for (int l = 0; l < core->count; l++) {
      if (s->lstate[l] != 1) continue;
      if (nx && item_cmp(core, cur, nx, core->sizes[l]) == 0) continue;
      finish_level(s, l);
      s->lstate[l] = 2;
      closed = true;
    }
    if (closed) continue;
    s->item_idx++;
    if (!nx) continue;
    for (int i = 0; i < aggr_num; i++) {
      Aggre *ag = aggrs[i];
      if (is_distinct(i)) {
        // The group's value of the argument goes to every level's sort.
        int len = 0;
        const char *d = grp_item_col(nx, dkey[i], kp, &len);
        if (d == nullptr) continue;
        for (int l = 0; l < core->count; l++)
          aggr_collect_value(dvar(s, l, i)->sort, d, static_cast<uint32_t>(len));
        continue;
      }
      if (!ag->merge) zp_raise(3, ERR_NO_SUPPORT);
      char *st = reinterpret_cast<char *>(nx) + nx->pos[kp + i];
      ZPVar part{};
      void *other = st;
      if (ag->to_value) {
        ag->to_value(st, &part);
        other = const_cast<char *>(var_data(&part));
      }
      for (int l = 0; l < core->count; l++) {
        if (ag->extra_param_num > 0 || (extra && extra[i])) with_extra(ws, i, slot(s, l, i), other, true, nullptr);
        else ag->merge(slot(s, l, i), other);
      }
      var_free(&part);
    }
    for (int l = 0; l < core->count; l++) s->lstate[l] = 1;
  }
}

void HashGrouping::release_items(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  const int kp = key_num + plain_num;
  if (s->items)
    for (uint32_t j = 0; j < s->item_num; j++)
      for (int i = 0; i < aggr_num; i++) aggrs[i]->init(reinterpret_cast<char *>(s->items[j]) + s->items[j]->pos[kp + i]);
  if (s->buckets) {
    // An error while building: the groups are still in their chains.
    for (uint32_t b = 0; b < s->bucket_num; b++)
      for (GrpItem *g = s->buckets[b]; g; g = g->next)
        for (int i = 0; i < aggr_num; i++) aggrs[i]->init(reinterpret_cast<char *>(g) + g->pos[kp + i]);
    mc_free(s->buckets);
    s->buckets = nullptr;
  }
  if (s->items) mc_free(s->items);
  s->items = nullptr;
  s->item_num = 0;
  free_sga_mems(&s->store);
}

void HashGrouping::release_slots(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  release_dvars(s, false);
  if (!s->slots) return;
  for (int l = 0; l < level_num; l++)
    for (int i = 0; i < aggr_num; i++)
      if (!is_distinct(i) || s->dvars) aggrs[i]->init(slot(s, l, i));
  if (s->lstate) std::memset(s->lstate, 0, static_cast<size_t>(level_num));
}

void HashGrouping::stop(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  release_items(ws);
  release_slots(ws);
  values_free(s->cells, target_num - 1);
  s->item_idx = -1;
  s->built = 0;
}

void HashGrouping::clean(char *ws) {
  HashGroupingState *s = hgs_state(ws);
  child->clean(ws);
  release_slots(ws);
  release_dvars(s, true);
  values_free(s->op.values, target_num);
  values_free(s->scratch, scratch_num);
}

// Contract (parallel form, always two stages): a partial grouping worker on
// every PE groups its share by all k columns and ships unfinished states
// to the grouping-sets worker at the next step on the first PE. Rows are
// dealt in turn when the PEs outnumber the estimated groups, else spread by
// the hash of the keys.
int HashGrouping::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                      int32_t mode, int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start,
                      XVector<EjeNode> *producers) {
  // The workers merge partial states; DISTINCT aggregates have none.
  if (hidden_num > 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *ids = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(aggr_num + 1)));
  for (int i = 0; i < aggr_num; i++) ids[i] = aggrs[i]->id;
  const bool few = static_cast<double>(pe_num) > est_rows;
  const int kind = few ? 3 : 4;
  const PE first = pes[0];
  const auto next_step = static_cast<uint16_t>(step_no + 1);
  int n = few ? run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_TURN, start)
              : run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_num, exprs, start);
  rmc_cre_hashgrp_ej(ws, query_id, step_no, next_step, 1, DIST_ONE, pe_num, pes, first, 0, nullptr, target_num - 1,
                     exprs, nullptr, key_num, plain_num, aggr_num, ids, n, bucket_num, kind);
  rfc_cre_grping_ej(ws, first, query_id, next_step, static_cast<uint16_t>(parent_step), input_no,
                    static_cast<uint8_t>(mode), pe_num, pes, consumer, parent_key_num, parent_keys, filter, key_num,
                    plain_num, aggr_num, key_types, ids, core_num, cores, pe_num, bucket_num);
  eje_note(producers, first.node, next_step, first.slot);
  return 1;
}

Scan *hash_group_input(Scan *op) {
  if (auto *g = dynamic_cast<HashGrouping *>(op)) return g->child;
  return static_cast<HashGroup *>(op)->child;
}
