// The ejector creator of this node: see ej_create.h.
#include "parallel/ej_create.h"

#include <cstring>

#include "executor/aggr.h"
#include "executor/distinct.h"
#include "executor/hashjoin.h"
#include "executor/hashlink.h"
#include "executor/idx_build.h"
#include "executor/nestjoin.h"
#include "executor/hashgrouping.h"
#include "executor/leveltree.h"
#include "executor/sortgroup.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "executor/window.h"
#include "executor/par_calls.h"
#include "executor/seqscan.h"
#include "executor/setoper.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "parallel/collector.h"
#include "parallel/ej_btbld.h"
#include "parallel/ej_group.h"
#include "parallel/ej_join.h"
#include "parallel/ej_ltree.h"
#include "parallel/ej_hlink.h"
#include "parallel/ej_idxjoin.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parallel/ej_scan_idx.h"
#include "parallel/ej_setop.h"
#include "parallel/ej_order.h"
#include "parallel/ej_subq.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "parser/walkers.h"
#include "storage/gstore_lookup.h"
#include "types/registry.h"
#include "types/type_table.h"

using namespace clu;

namespace {

const EjArg *arg(const EjRequest &r, const char *name) { return ej_req_arg(r, name); }
int64_t num(const EjRequest &r, const char *name) { return arg(r, name)->num; }
const EjArg *opt_arg(const EjRequest &r, const char *name) {
  for (int i = 0; i < r.argc; i++)
    if (std::strcmp(r.args[i].name, name) == 0) return &r.args[i];
  return nullptr;
}
template <class T>
T *ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(arg(r, name)->ptr));
}

EjCommon common(const EjRequest &r, uint8_t lpu, int n, Eval **exprs, Eval *filter) {
  return EjCommon{r.query_id, r.step,  r.parent_step, lpu,    r.second_step, r.mode, 0, r.pe_num, r.pes,
                  r.consumer, r.key_num, r.keys,      n,      exprs,         filter};
}

// Registers ej with the plan's workspace size; a consumer without producers
// starts at once (no message would start it).
void finish(DataEj *ej, bool no_producers) {
  if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
  reg_ejector(ej);
  if (no_producers) on_fire_ejector(ej->qid, ej->step, ej->lpu);
}

// Contract: J = min(para_eje_seqscan_num, stores) workers (one over no
// store when there is none), slots 0 .. J - 1, the stores dealt so that
// counts differ by at most one; *created = J.
void cre_seqscan(const EjRequest &r) {
  auto *tabs = ptr<XVector<Tablet>>(r, "tablets");
  const int first = static_cast<int>(num(r, "first")), count = static_cast<int>(num(r, "count"));
  int j = para_eje_seqscan_num < count ? para_eje_seqscan_num : count;
  if (j < 1) j = 1;
  auto **targets = ptr<Eval *>(r, "targets");
  const int n = static_cast<int>(num(r, "target_num"));
  Eval *filter = ptr<Eval>(r, "filter");
  const EjScanFold fold = ej_req_fold(r);
  XVector<uint32_t> stores;
  struct Free {
    XVector<uint32_t> &v;
    ~Free() { v.clear(); }
  } free_stores{stores};
  for (int w = 0; w < j; w++) {
    stores.clear();
    for (int i = w; i < count; i += j) stores.add((*tabs)[first + i].store);
    auto *tmp = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(stores.count + 1)));
    for (int i = 0; i < stores.count; i++) tmp[i] = stores[i];
    SeqScanEj *ej;
    try {
      ej = new_ejector<SeqScanEj>(common(r, static_cast<uint8_t>(w), n, targets, filter), stores.count, tmp,
                                   ej_run_ws_len(), fold);
    } catch (...) {
      mc_free(tmp);
      throw;
    }
    mc_free(tmp);
    finish(ej, false);
  }
  if (r.created != nullptr) *r.created = j;
}

void cre_filter(const EjRequest &r) {
  const int producers = static_cast<int>(num(r, "producers"));
  auto *ej = new_ejector<FilterEj>(common(r, r.pe.slot, 0, nullptr, ptr<Eval>(r, "filter")), producers);
  finish(ej, producers <= 0);
}

void cre_limit(const EjRequest &r) {
  const int producers = static_cast<int>(num(r, "producers"));
  auto *ej = new_ejector<LimitScanEj>(common(r, r.pe.slot, 0, nullptr, nullptr), static_cast<int>(num(r, "offset")),
                                      static_cast<int>(num(r, "limit")), producers);
  finish(ej, producers <= 0);
}

void cre_aggr(const EjRequest &r, bool every_pe) {
  const int n = static_cast<int>(num(r, "count"));
  auto **args = ptr<Eval *>(r, "args");
  Eval *filter = ptr<Eval>(r, "filter");
  auto *ids = ptr<int32_t>(r, "ids");
  auto *dist = ptr<bool>(r, "distinct");
  const int producers = static_cast<int>(num(r, "producers"));
  const int kind = static_cast<int>(num(r, "kind"));
  const int phase = kind == 1 ? AGGR_COMPLETE : kind == 3 ? AGGR_MERGE : AGGR_PARTIAL;
  const int count = every_pe ? r.pe_num : 1;
  for (int i = 0; i < count; i++) {
    const uint8_t lpu = every_pe ? r.pes[i].slot : r.pe.slot;
    auto *ej = new_ejector<AggrEj>(common(r, lpu, n, args, filter), ids, dist, producers, phase);
    finish(ej, producers <= 0);
  }
}

void cre_distinct(const EjRequest &r) {
  const int n = static_cast<int>(num(r, "count"));
  auto **exprs = ptr<Eval *>(r, "exprs");
  const int producers = static_cast<int>(num(r, "producers"));
  const int size = static_cast<int>(num(r, "buckets"));
  const int k = static_cast<int>(num(r, "distinct_keys"));
  for (int i = 0; i < r.pe_num; i++) {
    auto *ej = new_ejector<DistinctEj>(common(r, r.pes[i].slot, n, exprs, nullptr), producers, size, k);
    finish(ej, producers <= 0);
  }
}

// Hash grouping workers on one PE or on every PE; kind is the mode.
void cre_hashgrp(const EjRequest &r, bool every_pe) {
  const int n = static_cast<int>(num(r, "count"));
  auto **exprs = ptr<Eval *>(r, "exprs");
  Eval *having = ptr<Eval>(r, "having");
  const int k = static_cast<int>(num(r, "group_keys")), p = static_cast<int>(num(r, "plain_num"));
  const int a = static_cast<int>(num(r, "aggr_num"));
  auto *ids = ptr<int32_t>(r, "ids");
  const int producers = static_cast<int>(num(r, "producers"));
  const auto size = static_cast<uint32_t>(num(r, "buckets"));
  const int kind = static_cast<int>(num(r, "kind"));
  if (kind < HGRP_ONE_PHASE || kind > HGRP_SETS_HASH || n != k + p + a) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int count = every_pe ? r.pe_num : 1;
  for (int i = 0; i < count; i++) {
    const uint8_t lpu = every_pe ? r.pes[i].slot : r.pe.slot;
    auto *ej = new_ejector<HashGrpEj>(common(r, lpu, n, exprs, having), k, p, a, ids, producers, size, kind);
    finish(ej, producers <= 0);
  }
}

void cre_grping(const EjRequest &r) {
  const int k = static_cast<int>(num(r, "group_keys")), p = static_cast<int>(num(r, "plain_num"));
  const int a = static_cast<int>(num(r, "aggr_num"));
  const int producers = static_cast<int>(num(r, "producers"));
  auto *ej = new_ejector<GroupingEj>(common(r, r.pe.slot, k + p + a + 1, nullptr, ptr<Eval>(r, "having")), k, p, a,
                                     ptr<TypeID>(r, "key_types"), ptr<int32_t>(r, "ids"), producers,
                                     static_cast<int>(num(r, "core_num")), ptr<GroupingCore>(r, "cores"),
                                     static_cast<uint32_t>(num(r, "buckets")));
  finish(ej, producers <= 0);
}

void cre_sort_grp(const EjRequest &r) {
  const int n = static_cast<int>(num(r, "count"));
  auto **exprs = ptr<Eval *>(r, "exprs");
  const int k = static_cast<int>(num(r, "group_keys")), p = static_cast<int>(num(r, "plain_num"));
  const int a = static_cast<int>(num(r, "aggr_num"));
  const int producers = static_cast<int>(num(r, "producers"));
  if (n != k + p + a) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < r.pe_num; i++) {
    auto *ej = new_ejector<SortGrpEj>(common(r, r.pes[i].slot, n, exprs, ptr<Eval>(r, "having")), k,
                                      ptr<CmpItem>(r, "key_items"), p, a, ptr<int32_t>(r, "ids"),
                                      ptr<bool>(r, "distinct"), producers);
    finish(ej, producers <= 0);
  }
}

// Contract: one OrderEj on the request's PE, of kind 1 (sort) or 2 (merge,
// one input per producer); another kind raises 245. A kind 1 with a chain
// step is chained behind that step's worker of its PE (this node only:
// another raises 1125; a second worker on the PE raises 245).
void cre_order(const EjRequest &r) {
  const int n = static_cast<int>(num(r, "value_num"));
  auto **values = ptr<Eval *>(r, "values");
  const int producers = static_cast<int>(num(r, "producers"));
  const int kind = static_cast<int>(num(r, "kind"));
  if (kind != ORDER_EJ_SORT && kind != ORDER_EJ_MERGE) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const EjArg *chain = opt_arg(r, "chain_step");
  if (chain != nullptr) {
    if (kind != ORDER_EJ_SORT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (r.pe.node != static_cast<uint16_t>(my_node_id)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    if (get_data_ej(r.query_id, r.step, r.pe.slot) != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  auto *ej = new_ejector<OrderEj>(common(r, r.pe.slot, n, values, nullptr), ptr<CmpItem>(r, "items"),
                                  num(r, "distinct") != 0, num(r, "sort_flag") != 0, static_cast<int>(num(r, "ties")),
                                  static_cast<int>(num(r, "top")), chain != nullptr ? 0 : producers, kind);
  if (chain != nullptr) {
    ej_chain_behind(ej, static_cast<uint16_t>(chain->num));
    return;
  }
  finish(ej, producers <= 0);
}

// Contract: one WindowEj on the request's PE; at least one window group.
void cre_window(const EjRequest &r) {
  if (num(r, "grp_num") < 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int n = static_cast<int>(num(r, "target_num"));
  const int producers = static_cast<int>(num(r, "producers"));
  auto *ej = new_ejector<WindowEj>(common(r, r.pe.slot, n, ptr<Eval *>(r, "targets"), ptr<Eval>(r, "filter")),
                                   static_cast<int>(num(r, "pass_num")), ptr<Eval *>(r, "pass_exprs"),
                                   static_cast<int>(num(r, "grp_num")), ptr<WindGrp>(r, "groups"), producers);
  finish(ej, producers <= 0);
}

// Contract: one HashJoinEj on every PE; a join type outside 0 to 3, a
// keyed join without a condition (hash equality alone would pair unequal
// keys) or a fold other than the partial aggregates raises 245.
void cre_hashjoin(const EjRequest &r) {
  const int n = static_cast<int>(num(r, "target_num"));
  auto **targets = ptr<Eval *>(r, "targets");
  Eval *cond = ptr<Eval>(r, "join_filter");
  const int k = static_cast<int>(num(r, "hash_key_num"));
  const auto jtype = static_cast<JType>(num(r, "jtype"));
  const int n_build = static_cast<int>(num(r, "build_producers"));
  const int n_probe = static_cast<int>(num(r, "probe_producers"));
  if (jtype < JT_INNER || jtype > JT_RIGHT || k < 1 || cond == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const EjScanFold fold = ej_req_fold(r);
  if (fold.kind != EJ_FOLD_NONE && fold.kind != EJ_FOLD_PARTIAL_AGGR) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < r.pe_num; i++) {
    auto *ej = new_ejector<HashJoinEj>(common(r, r.pes[i].slot, n, targets, ptr<Eval>(r, "post_filter")), k,
                                       ptr<Eval *>(r, "probe_keys"), ptr<Eval *>(r, "build_keys"), cond, jtype,
                                       n_build, n_probe, fold);
    finish(ej, n_build <= 0 && n_probe <= 0);
  }
}

// Contract: one HashLinkEj on every PE; a kind outside 0 to 8 or no
// correlation key raises 245.
void cre_hashlink(const EjRequest &r) {
  const int kind = static_cast<int>(num(r, "kind"));
  const bool same = num(r, "same_keys") != 0;
  const int n = static_cast<int>(num(r, "cmp_num"));
  const int k = static_cast<int>(num(r, "hash_key_num"));
  const int n_main = static_cast<int>(num(r, "outer_producers"));
  const int n_sub = static_cast<int>(num(r, "sub_producers"));
  if (kind < SUBLK_EXISTS || kind > SUBLK_UNIQUE || k < 1 || (same && k != n)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < r.pe_num; i++) {
    auto *ej = new_ejector<HashLinkEj>(
        common(r, r.pes[i].slot, 0, nullptr, ptr<Eval>(r, "filter")), static_cast<SubLkT>(kind),
        static_cast<ROp>(num(r, "op")), n, ptr<Eval *>(r, "cmp_exprs"), ptr<int32_t>(r, "cmp_cols"),
        ptr<int32_t>(r, "cmp_types"), same, k, ptr<Eval *>(r, "hash_keys"), ptr<Eval>(r, "pair_cond"), n_main, n_sub,
        static_cast<int>(num(r, "dir")));
    finish(ej, n_main <= 0 && n_sub <= 0);
  }
}

// Contract: one NestJoinEj on the request's PE, or one on every PE; a
// join type outside 0 to 2 raises 245.
void cre_nestjoin(const EjRequest &r, bool every_pe) {
  const int n = static_cast<int>(num(r, "target_num"));
  auto **targets = ptr<Eval *>(r, "targets");
  const auto jtype = static_cast<JType>(num(r, "jtype"));
  const int n_in = static_cast<int>(num(r, "inner_producers"));
  const int n_out = static_cast<int>(num(r, "outer_producers"));
  if (jtype < JT_INNER || jtype > JT_FULL) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int count = every_pe ? r.pe_num : 1;
  for (int i = 0; i < count; i++) {
    const uint8_t lpu = every_pe ? r.pes[i].slot : r.pe.slot;
    auto *ej = new_ejector<NestJoinEj>(common(r, lpu, n, targets, ptr<Eval>(r, "post_filter")),
                                       ptr<Eval>(r, "join_filter"), jtype, n_in, n_out);
    finish(ej, n_in <= 0 && n_out <= 0);
  }
}

// Contract: the one LevelTreeEj on the request's PE, reading every row of
// its child's workers; the first output filter is the request's filter.
void cre_ltree(const EjRequest &r) {
  const int producers = static_cast<int>(num(r, "producers"));
  const int k = static_cast<int>(num(r, "pair_count"));
  if (k < 0 || ptr<Eval>(r, "connect_by") == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *ej = new_ejector<LevelTreeEj>(
      common(r, r.pe.slot, static_cast<int>(num(r, "target_num")), ptr<Eval *>(r, "targets"), ptr<Eval>(r, "filter")),
      static_cast<int>(num(r, "col_count")), ptr<Eval *>(r, "col_exprs"), k, ptr<Eval *>(r, "prior_keys"),
      ptr<Eval *>(r, "child_keys"), ptr<Eval>(r, "connect_by"), ptr<Eval>(r, "start_with"),
      ptr<Eval>(r, "keep_filter"), num(r, "nocycle") != 0, producers);
  finish(ej, producers <= 0);
}

// Contract: one SetOperEj on every PE; an operation outside 1 to 3, or a
// column count that is not the one of the type expressions, raises 245. The
// expressions only name the columns' types (the worker emits the row images
// themselves).
void cre_setoper(const EjRequest &r) {
  const int op = static_cast<int>(num(r, "op"));
  const int n = static_cast<int>(num(r, "count"));
  auto **exprs = ptr<Eval *>(r, "exprs");
  const int nl = static_cast<int>(num(r, "left_producers"));
  const int nr = static_cast<int>(num(r, "right_producers"));
  if (op < SETOPT_UNION || op > SETOPT_EXCEPT || n < 0 || (n > 0 && exprs == nullptr))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * static_cast<size_t>(n + 1)));
  struct Free {
    TypeID *t;
    ~Free() { mc_free(t); }
  } free_types{types};
  for (int j = 0; j < n; j++) types[j] = exprs[j] != nullptr ? exprs[j]->type : 0;
  for (int i = 0; i < r.pe_num; i++) {
    auto *ej = new_ejector<SetOperEj>(common(r, r.pes[i].slot, 0, nullptr, nullptr), static_cast<SetOpT>(op),
                                      num(r, "all") != 0, nl, nr, n, types);
    finish(ej, nl <= 0 && nr <= 0);
  }
}

// ---- the tree check ----
// Every node of a worker's expressions is looked at, function arguments and
// sub-links included. The strict check below is for expressions a worker
// reads from the plan itself; those the base ejector copies (targets,
// filters, keys: ej_expr_ok) may also hold the values the query's thread
// computes for them.
signed char eval_refused(Eval *e, void *, void *) {
  if (e == nullptr) return -1;
  switch (e->tag) {
    case T_EvSetSubCol:
    case T_EvNewData:
    case T_EvOldData:
    case T_EvPriorCol:
    case T_EvLtreeCol:
    case T_EvConnRoot:
    case T_EvConnPath:
    case T_CursorData:
    case T_EvRowMember:
    case T_EvRecMember:
    case T_EvCurMember:
    case T_EvTabMember:
    case T_EvItabMember:
    case T_EvVarrayMember:
    case T_EvCvarrayMember:
    case T_EvArrayMember:
    case T_EvRownum:
    case T_SubLk:
    case T_EvSublkRef:
    case T_ParamVal:
    case T_InNode:
    case T_VInNode:
    case T_EvUdtVal:
    case T_EvGrouping:
    case T_EvGroupingId:
      return 1;
    case T_EvFuncall: {
      auto *f = reinterpret_cast<EvFuncall *>(e);
      if (f->user_func != 0 || f->func == nullptr) return 1;
      const auto *m = static_cast<const Method *>(f->func);
      if ((m->options & (MTHD_SESSION_DEP | MTHD_NO_PREEVAL)) != 0) return 1;
      return -1;
    }
    default:
      // A kind whose children the walk does not know could hide any of the
      // above: the tree stays serial.
      return ej_walk_known(e->tag) ? -1 : 1;
  }
}

[[maybe_unused]] bool evals_ok(Eval **e, int n) {
  for (int i = 0; i < n; i++)
    if (e != nullptr && e[i] != nullptr && ej_walk_eval(e[i], eval_refused, nullptr) >= 0) return false;
  return true;
}
[[maybe_unused]] bool eval_ok(Eval *e) { return e == nullptr || ej_walk_eval(e, eval_refused, nullptr) < 0; }

// Aggregates the grouping workers run: built-in ones without extra
// arguments or sorted input, with a merge for the two-phase forms.
bool grp_aggrs_ok(Aggre **aggrs, int n, List **extra, bool need_merge) {
  for (int i = 0; i < n; i++) {
    if (aggrs[i] == nullptr || aggr_sorted_input(aggrs[i]) || aggrs[i]->kind != 0 || aggrs[i]->extra_param_num > 0)
      return false;
    if ((extra != nullptr && extra[i] != nullptr) || (need_merge && aggrs[i]->merge == nullptr)) return false;
  }
  return true;
}

// A window group's expressions, frame bounds and extra arguments. The
// worker copies the first two (ej_expr_ok); the extra arguments it reads
// from the plan.
bool window_ok(const Window *w) {
  if (w->grp_num < 1 || w->filter != nullptr || !ej_exprs_ok(w->pass_exprs, w->pass_num)) return false;
  for (int g = 0; g < w->grp_num; g++) {
    const WindGrp &grp = w->groups[g];
    if (!ej_exprs_ok(grp.exprs, grp.expr_num)) return false;
    for (int f = 0; f < grp.func_num; f++) {
      const WindFun &fun = grp.funcs[f];
      if (!ej_expr_ok(fun.start_bound) || !ej_expr_ok(fun.end_bound)) return false;
      foreach_cell(c, fun.extra_args) if (!eval_ok(static_cast<Eval *>(lfirst(c)))) return false;
    }
  }
  return true;
}

bool reads_only(Eval **e, int n, Scan *a, Scan *b, bool need) { return ej_reads_only(e, n, a, b, need); }

// A hash join runs in workers when its type is 0 to 3, it has keys and a
// condition, each side's keys read that side only, its other expressions
// read its two children only, and both children run in workers.
bool hashjoin_ok(HashJoin *j) {
  if (j->jtype < JT_INNER || j->jtype > JT_RIGHT || j->key_num < 1 || j->join_cond == nullptr) return false;
  if (j->merge.count_request != 0 || j->merge.matched_cond != nullptr || j->merge.not_matched_cond != nullptr)
    return false;
  if (!reads_only(j->probe_keys, j->key_num, j->probe, nullptr, true) ||
      !reads_only(j->build_keys, j->key_num, j->build, nullptr, true))
    return false;
  if (j->probe->input_no != 1 || j->build->input_no != 2) return false;
  Eval *conds[2] = {j->join_cond, j->filter};
  if (!reads_only(j->targets, j->target_num, j->probe, j->build, false) ||
      !reads_only(conds, j->filter != nullptr ? 2 : 1, j->probe, j->build, false))
    return false;
  return ej_exprs_ok(j->targets, j->target_num) && ej_expr_ok(j->join_cond) && ej_expr_ok(j->filter) &&
         ej_exprs_ok(j->probe_keys, j->key_num) && ej_exprs_ok(j->build_keys, j->key_num) && ej_tree_ok(j->probe) &&
         ej_tree_ok(j->build);
}

// A nested-loop join runs in workers when its type is 0 to 2 with its
// children at input numbers 1 (outer) and 2 (inner), no condition is a
// constant (the serial run answers those itself), its expressions read its
// two children only, and both children run in workers.
bool nestjoin_ok(NestJoin *j) {
  if (j->jtype < JT_INNER || j->jtype > JT_FULL || j->outer == nullptr || j->inner == nullptr) return false;
  if (j->outer->input_no != 1 || j->inner->input_no != 2) return false;
  if (j->merge.count_request != 0 || j->merge.matched_cond != nullptr || j->merge.not_matched_cond != nullptr)
    return false;
  if ((j->join_cond != nullptr && is_const_expr(j->join_cond)) || (j->filter != nullptr && is_const_expr(j->filter)))
    return false;
  Eval *conds[2] = {j->join_cond, j->filter};
  for (Eval *c : conds)
    if (c != nullptr && !reads_only(&c, 1, j->outer, j->inner, false)) return false;
  return reads_only(j->targets, j->target_num, j->outer, j->inner, false) && ej_exprs_ok(j->targets, j->target_num) &&
         ej_expr_ok(j->join_cond) && ej_expr_ok(j->filter) && ej_tree_ok(j->outer) && ej_tree_ok(j->inner);
}

// A set operation runs in workers when its operation is 1 to 3, its
// children sit at input numbers 1 (left) and 2 (right) with its column
// count, and both run in workers.
bool setoper_ok(SetOper *s) {
  if (s->op < SETOPT_UNION || s->op > SETOPT_EXCEPT || s->left == nullptr || s->right == nullptr) return false;
  if (s->left->input_no != 1 || s->right->input_no != 2) return false;
  if (s->left->target_num != s->target_num || s->right->target_num != s->target_num) return false;
  return ej_tree_ok(s->left) && ej_tree_ok(s->right);
}

// A hash sub-link runs in workers when its kind is 0 to 8, its outer child
// is input 1 and its sub-query input 2, its compare keys, hash keys and
// filter read the outer child only and its pair condition the two children
// only, its compare and key columns are columns of the sub-query, each
// compare function is its type's (the workers take them from the types),
// and both children run in workers.
bool hashlink_ok(HashLink *l) {
  if (l->kind < SUBLK_EXISTS || l->kind > SUBLK_UNIQUE || l->outer == nullptr || l->sub == nullptr) return false;
  if (l->outer->input_no != 1 || l->sub->input_no != 2 || l->key_count < 1) return false;
  if (l->same_keys && l->key_count != l->left_count) return false;
  for (int i = 0; i < l->left_count; i++) {
    if (l->col_map == nullptr || l->col_map[i] < 0 || l->col_map[i] >= l->sub->target_num) return false;
    TType *t = get_type(l->type_ids[i]);
    if (t == nullptr || t->compare == nullptr || l->cmps[i] != reinterpret_cast<SubLkCmp>(t->compare)) return false;
  }
  if (!l->same_keys && l->key_count > l->sub->target_num) return false;
  Eval **keys = l->same_keys ? l->left_exprs : l->key_exprs;
  if (!reads_only(l->left_exprs, l->left_count, l->outer, nullptr, false) ||
      !reads_only(keys, l->key_count, l->outer, nullptr, false))
    return false;
  if (l->filter != nullptr && !reads_only(&l->filter, 1, l->outer, nullptr, false)) return false;
  if (l->residual != nullptr && !reads_only(&l->residual, 1, l->outer, l->sub, false)) return false;
  return ej_exprs_ok(l->left_exprs, l->left_count) && ej_exprs_ok(keys, l->key_count) && ej_expr_ok(l->filter) &&
         ej_expr_ok(l->residual) && ej_tree_ok(l->outer) && ej_tree_ok(l->sub);
}

}  // namespace

// Contract: ej, registered, takes the rows of the not yet started worker of
// child_step on its own PE (slot = ej's lpu) in place of its input pipes;
// a worker that is missing, started or chained already raises 245 and ej is
// deleted.
void ej_chain_behind(DataEj *ej, uint16_t child_step) {
  ej->started = 1;
  ej->chained = 1;
  if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
  reg_ejector(ej);
  DataEj *head = get_data_ej(ej->qid, child_step, ej->lpu);
  bool attached = false;
  if (head != nullptr) {
    std::lock_guard<std::mutex> g(ej_stripe(head->stripe));
    if (!head->started && head->chain_next == nullptr) {
      head->chain_next = ej;
      attached = true;
    }
  }
  if (!attached) {
    unreg_ejector(ej);
    delete_ejector(ej);
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

const EjArg *ej_req_arg(const EjRequest &r, const char *name) {
  for (int i = 0; i < r.argc; i++)
    if (std::strcmp(r.args[i].name, name) == 0) return &r.args[i];
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

EjScanFold ej_req_fold(const EjRequest &r) {
  EjScanFold fold{EJ_FOLD_NONE, 0, nullptr, nullptr};
  if (const EjArg *k = opt_arg(r, "fold_kind")) {
    fold.kind = static_cast<int>(k->num);
    fold.count = static_cast<int>(num(r, "fold_count"));
    fold.args = ptr<Eval *>(r, "fold_args");
    fold.ids = ptr<const int32_t>(r, "fold_ids");
  }
  return fold;
}

namespace {
struct SidesSeen {
  Scan *a, *b;
  bool other = false, any = false;
};
signed char note_side(Eval *e, void *p, void *) {
  if (e != nullptr && e->tag == T_EvScanData) {
    auto *s = static_cast<SidesSeen *>(p);
    Scan *op = reinterpret_cast<EvScanData *>(e)->scan;
    if (op == s->a || (s->b != nullptr && op == s->b))
      s->any = true;
    else
      s->other = true;
  }
  return -1;
}
}  // namespace

bool ej_reads_only(Eval **e, int n, Scan *a, Scan *b, bool need) {
  SidesSeen seen{a, b};
  for (int i = 0; i < n; i++) {
    if (e[i] == nullptr) return false;
    ej_walk_eval(e[i], note_side, &seen);
    if (need && !seen.any) return false;
    seen.any = false;
  }
  return !seen.other;
}

void ej_create_local(const EjRequest &req) {
  const char *c = req.call;
  // The values the workers' copies take as constants are computed here, on
  // the query's thread, in the plan's workspace.
  EjFoldScope fold(req.ws);
  if (std::strcmp(c, "rpc_cre_seqscan_ej") == 0) {
    if (req.pe.node != static_cast<uint16_t>(my_node_id)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    cre_seqscan(req);
  } else if (std::strcmp(c, "rfc_cre_filt_ej") == 0) {
    cre_filter(req);
  } else if (std::strcmp(c, "rfc_cre_limit_scan_ej") == 0) {
    cre_limit(req);
  } else if (std::strcmp(c, "rfc_cre_aggr_ej") == 0) {
    cre_aggr(req, false);
  } else if (std::strcmp(c, "rmc_cre_aggr_ej") == 0) {
    cre_aggr(req, true);
  } else if (std::strcmp(c, "rmc_cre_distinct_ej") == 0) {
    cre_distinct(req);
  } else if (std::strcmp(c, "rfc_cre_hashgrp_ej") == 0) {
    cre_hashgrp(req, false);
  } else if (std::strcmp(c, "rmc_cre_hashgrp_ej") == 0) {
    cre_hashgrp(req, true);
  } else if (std::strcmp(c, "rfc_cre_grping_ej") == 0) {
    cre_grping(req);
  } else if (std::strcmp(c, "rmc_cre_sort_grp_ej") == 0) {
    cre_sort_grp(req);
  } else if (std::strcmp(c, "rfc_cre_order_ej") == 0) {
    cre_order(req);
  } else if (std::strcmp(c, "rfc_cre_window_ej") == 0) {
    cre_window(req);
  } else if (std::strcmp(c, "rmc_cre_hashjoin_ej") == 0) {
    cre_hashjoin(req);
  } else if (std::strcmp(c, "rmc_cre_hashlink_ej") == 0) {
    cre_hashlink(req);
  } else if (std::strcmp(c, "rfc_cre_nestjoin_ej") == 0) {
    cre_nestjoin(req, false);
  } else if (std::strcmp(c, "rmc_cre_nestjoin_ej") == 0) {
    cre_nestjoin(req, true);
  } else if (std::strcmp(c, "rfc_cre_ltree_ej") == 0) {
    cre_ltree(req);
  } else if (std::strcmp(c, "rmc_cre_setoper_ej") == 0) {
    cre_setoper(req);
  } else if (std::strcmp(c, "rmc_cre_idxjoin_ej") == 0) {
    ej_cre_idxjoin(req);
  } else if (std::strcmp(c, "rmc_cre_idxlink_ej") == 0) {
    ej_cre_idxlink(req);
  } else if (std::strcmp(c, "fire_ejectors") == 0) {
    fire_ejector_list(*ptr<XVector<EjeNode>>(req, "list"), req.query_id);
  } else if (std::strcmp(c, "cancel_ejectors") == 0) {
    cancel_query_ejectors(req.query_id);
  } else if (!ej_scan_idx_create(req) && !ej_subq_create(req)) {
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

bool ej_exprs_strict_ok(Eval **e, int n) { return evals_ok(e, n); }

bool ej_tree_ok(Scan *t) {
  if (t == nullptr) return false;
  switch (t->tag) {
    case TAG_SEQ_SCAN: {
      auto *s = static_cast<SeqScan *>(t);
      return !s->lock_rows && !s->read_newest && ej_exprs_ok(s->targets, s->target_num) && ej_expr_ok(s->filter) &&
             ej_expr_ok(s->residual);
    }
    case TAG_LIMIT_SCAN:
      return t->filter == nullptr && ej_tree_ok(static_cast<LimitScan *>(t)->child);
    case TAG_AGGR: {
      auto *a = static_cast<Aggr *>(t);
      for (int i = 0; i < a->aggr_num; i++) {
        if (a->aggrs[i] == nullptr || aggr_sorted_input(a->aggrs[i]) || a->aggrs[i]->kind != 0) return false;
        if ((a->order != nullptr && a->order[i] != nullptr) || (a->extra != nullptr && a->extra[i] != nullptr))
          return false;
      }
      return a->order_num == 0 && ej_exprs_ok(a->args, a->aggr_num) && ej_expr_ok(a->filter) && ej_tree_ok(a->child);
    }
    case TAG_DISTINCT: {
      auto *d = static_cast<Distinct *>(t);
      return d->filter == nullptr && ej_exprs_ok(d->exprs, d->target_num) && ej_tree_ok(d->child);
    }
    case TAG_HASH_GROUP: {
      if (auto *g = dynamic_cast<HashGrouping *>(t))
        return g->hidden_num == 0 && grp_aggrs_ok(g->aggrs, g->aggr_num, g->extra, true) &&
               ej_exprs_ok(g->exprs, g->target_num - 1) && ej_expr_ok(g->filter) && ej_tree_ok(g->child);
      auto *g = static_cast<HashGroup *>(t);
      return grp_aggrs_ok(g->aggrs, g->aggr_num, g->extra, true) && ej_exprs_ok(g->exprs, g->target_num) &&
             ej_expr_ok(g->filter) && ej_tree_ok(g->child);
    }
    case TAG_SORT_GROUP: {
      auto *g = static_cast<SortGroup *>(t);
      if (g->order_num != 0 || !grp_aggrs_ok(g->aggrs, g->aggr_num, g->extra, false)) return false;
      for (int i = 0; g->order != nullptr && i < g->aggr_num; i++)
        if (g->order[i] != nullptr) return false;
      return ej_exprs_ok(g->exprs, g->target_num) && ej_expr_ok(g->filter) && ej_tree_ok(g->child);
    }
    case TAG_ORDER_BY: {
      // Mark bits (a merge join's rewinds) need the serial sort.
      auto *o = static_cast<OrderBy *>(t);
      return !o->mark_bits && o->filter == nullptr && ej_exprs_ok(o->targets, o->target_num) && ej_tree_ok(o->child);
    }
    case TAG_WINDOW: {
      auto *w = static_cast<Window *>(t);
      return window_ok(w) && ej_tree_ok(w->input);
    }
    case TAG_NEST_JOIN:
      return nestjoin_ok(static_cast<NestJoin *>(t));
    case TAG_HASH_JOIN:
      return hashjoin_ok(static_cast<HashJoin *>(t));
    case TAG_LEVEL_TREE:
      return ej_ltree_tree_ok(static_cast<LevelTree *>(t));
    case TAG_SET_OPER:
      return setoper_ok(static_cast<SetOper *>(t));
    case TAG_HASH_LINK:
      return hashlink_ok(static_cast<HashLink *>(t));
    case TAG_INDEX_JOIN:
      return ej_idxjoin_tree_ok(t);
    case TAG_INDEX_LINK:
      return ej_idxlink_tree_ok(t);
    default:
      if (const int subq = ej_subq_tree_ok(t); subq >= 0) return subq > 0;
      return ej_scan_idx_tree_ok(t) > 0;
  }
}

namespace {
Scan *make_collector(MemCtx *ctx, int n, Eval **targets, Scan *tree) {
  const int32_t tree_ws = curr_thd()->ws_len;
  void *p = mc_alloc0(ctx, sizeof(EjCollector));
  return new (p) EjCollector(n, targets, tree, tree_ws);
}
Scan *child_of(Scan *c) { return static_cast<EjCollector *>(c)->child; }
int degree(Scan *c) { return static_cast<EjCollector *>(c)->child->parallel; }
void init_coll(Scan *c, char *ws, uint64_t qid, int n, PE *pes) { static_cast<EjCollector *>(c)->init(ws, qid, n, pes); }
}  // namespace

void install_parallel() {
  install_ejector_calls();
  ej_create_fn = ej_create_local;
  ej_rownum_fn = ej_worker_rownum;
  btidx_par_build_hook = btbld_build_parti;
  par_calls = ParCalls{ej_tree_ok, make_collector, child_of, degree, init_coll, ej_alloc_work_pe, ej_pe_count, ej_next_qid};
}
