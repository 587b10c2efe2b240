// Stand-in creation calls of the hashing and grouping operators: see
// ejcreate_agg_iface.h.
#include "executor/ejcreate_agg_iface.h"

#include "executor/ejcreate_iface.h"

// Records a hash join in an EjRequest under parameter names and hands it over with one ej_create
// call. Two input sides are described: build_producers counts the senders of the build side and
// probe_producers those of the probe side. hash_key_num is the single length for both build_keys
// and probe_keys, so the two arrays must pair up position by position.
void rmc_cre_hashjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *post_filter, Eval *join_filter, int hash_key_num, Eval **build_keys,
                         Eval **probe_keys, int32_t jtype, int build_producers, int probe_producers) {
  EjRequest r;
  // There is no target PE parameter in the rmc_ calls, so PE{0, 0} fills that place in the block;
  // the rfc_ calls pass their own pe there. The key_num and keys given here belong to the
  // consumer's distribution and are separate from the join's own hash keys below.
  ej_block(r, "rmc_cre_hashjoin_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "post_filter", post_filter);
  ej_arg(r, "join_filter", join_filter);
  ej_arg(r, "hash_key_num", hash_key_num);
  ej_arg(r, "build_keys", build_keys);
  ej_arg(r, "probe_keys", probe_keys);
  ej_arg(r, "jtype", jtype);
  ej_arg(r, "build_producers", build_producers);
  ej_arg(r, "probe_producers", probe_producers);
  // The fold does not come in as a parameter: it is read from ej_scan_fold at the moment of the
  // call, so a caller must have it set before calling and keep it set until the call returns. With
  // no fold, or one of kind EJ_FOLD_NONE, the request carries no fold_ entries at all, rather than
  // entries of zero.
  if (const EjScanFold *f = ej_scan_fold; f != nullptr && f->kind != EJ_FOLD_NONE) {
    ej_arg(r, "fold_kind", f->kind);
    ej_arg(r, "fold_count", f->count);
    ej_arg(r, "fold_args", f->args);
    // The members are taken out of the fold one by one, so the request does not keep f itself,
    // which may be a local of the caller, as it is in Distinct::run.
    ej_arg(r, "fold_ids", static_cast<const void *>(f->ids));
  }
  ej_create(r);
}

namespace {

// Shared by the rfc_ and rmc_ aggregate calls so that both record the same names in the same
// order; a parameter added here reaches both. It only adds to r, so ej_block comes before it and
// ej_create after it.
void aggr_args(EjRequest &r, int count, Eval **args, Eval *filter, int32_t *ids, bool *distinct, int producers,
               int kind) {
  ej_arg(r, "count", count);
  ej_arg(r, "args", args);
  ej_arg(r, "filter", filter);
  ej_arg(r, "ids", ids);
  ej_arg(r, "distinct", distinct);
  ej_arg(r, "producers", producers);
  ej_arg(r, "kind", kind);
}

// The hash grouping counterpart of aggr_args, again shared by an rfc_ and an rmc_ call. The counts
// are recorded as given, with no check that group_keys, plain_num and aggr_num fit count.
void grp_args(EjRequest &r, int count, Eval **exprs, Eval *having, int group_keys, int plain_num, int aggr_num,
              int32_t *ids, int producers, uint32_t buckets, int kind) {
  ej_arg(r, "count", count);
  ej_arg(r, "exprs", exprs);
  ej_arg(r, "having", having);
  ej_arg(r, "group_keys", group_keys);
  ej_arg(r, "plain_num", plain_num);
  ej_arg(r, "aggr_num", aggr_num);
  ej_arg(r, "ids", ids);
  ej_arg(r, "producers", producers);
  // Widened to a signed 64-bit value so that the whole uint32_t range stays positive: 3000000000
  // would turn negative in 32 signed bits.
  ej_arg(r, "buckets", static_cast<int64_t>(buckets));
  ej_arg(r, "kind", kind);
}

}  // namespace

// The form for a single given PE: pe goes into the block, while pes and pe_num are still recorded
// beside it.
void rfc_cre_aggr_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count, Eval **args,
                     Eval *filter, int32_t *ids, bool *distinct, int producers, int kind) {
  EjRequest r;
  ej_block(r, "rfc_cre_aggr_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  aggr_args(r, count, args, filter, ids, distinct, producers, kind);
  ej_create(r);
}

void rmc_cre_aggr_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count, Eval **args,
                     Eval *filter, int32_t *ids, bool *distinct, int producers, int kind) {
  EjRequest r;
  ej_block(r, "rmc_cre_aggr_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  aggr_args(r, count, args, filter, ids, distinct, producers, kind);
  ej_create(r);
}

// Called by Distinct::run once its child has been started, since producers is the number that
// starting the child returned. key_num and keys say how the consumer wants the result spread;
// distinct_keys says how many leading columns of exprs decide whether two rows are duplicates.
void rmc_cre_distinct_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                         Eval **exprs, Eval *filter, int producers, uint32_t buckets, int distinct_keys) {
  EjRequest r;
  ej_block(r, "rmc_cre_distinct_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "count", count);
  ej_arg(r, "exprs", exprs);
  ej_arg(r, "filter", filter);
  ej_arg(r, "producers", producers);
  // Distinct::run has already divided this by the number of PEs, so it is one worker's share: an
  // estimate of 1000 over 4 PEs arrives as 250. Dividing again here would shrink the tables.
  ej_arg(r, "buckets", static_cast<int64_t>(buckets));
  ej_arg(r, "distinct_keys", distinct_keys);
  ej_create(r);
}

// Like the hash join, a set operation reads two inputs, so it carries a producer count for each
// side instead of one. Both sides share count and exprs.
void rmc_cre_setoper_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                        Eval **exprs, Eval *filter, int32_t op, bool all, int left_producers, int right_producers) {
  EjRequest r;
  ej_block(r, "rmc_cre_setoper_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "count", count);
  ej_arg(r, "exprs", exprs);
  ej_arg(r, "filter", filter);
  ej_arg(r, "op", static_cast<int64_t>(op));
  // The flag is recorded as the number 1 or 0.
  ej_arg(r, "all", static_cast<int64_t>(all ? 1 : 0));
  ej_arg(r, "left_producers", left_producers);
  ej_arg(r, "right_producers", right_producers);
  ej_create(r);
}

void rfc_cre_hashgrp_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int count, Eval **exprs, Eval *having, int group_keys, int plain_num,
                        int aggr_num, int32_t *ids, int producers, uint32_t buckets, int kind) {
  EjRequest r;
  ej_block(r, "rfc_cre_hashgrp_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  grp_args(r, count, exprs, having, group_keys, plain_num, aggr_num, ids, producers, buckets, kind);
  ej_create(r);
}

void rmc_cre_hashgrp_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                        Eval **exprs, Eval *having, int group_keys, int plain_num, int aggr_num, int32_t *ids,
                        int producers, uint32_t buckets, int kind) {
  EjRequest r;
  ej_block(r, "rmc_cre_hashgrp_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  grp_args(r, count, exprs, having, group_keys, plain_num, aggr_num, ids, producers, buckets, kind);
  ej_create(r);
}

// Does not use grp_args, because there is no single count and exprs pair here: the expressions
// come through core_num entries of cores, and key_types is recorded as well. No kind is recorded
// either.
void rfc_cre_grping_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, Eval *having, int group_keys, int plain_num, int aggr_num, TypeID *key_types,
                       int32_t *ids, int core_num, GroupingCore *cores, int producers, uint32_t buckets) {
  EjRequest r;
  ej_block(r, "rfc_cre_grping_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "having", having);
  ej_arg(r, "group_keys", group_keys);
  ej_arg(r, "plain_num", plain_num);
  ej_arg(r, "aggr_num", aggr_num);
  ej_arg(r, "key_types", key_types);
  ej_arg(r, "ids", ids);
  ej_arg(r, "core_num", core_num);
  ej_arg(r, "cores", cores);
  ej_arg(r, "producers", producers);
  ej_arg(r, "buckets", static_cast<int64_t>(buckets));
  ej_create(r);
}

// Grouping over sorted input, so no bucket count is passed; the order comes from key_items
// instead.
void rmc_cre_sort_grp_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                         Eval **exprs, Eval *having, int group_keys, int plain_num, int aggr_num,
                         CmpItem *key_items, int32_t *ids, bool *distinct, int producers) {
  EjRequest r;
  ej_block(r, "rmc_cre_sort_grp_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "count", count);
  ej_arg(r, "exprs", exprs);
  ej_arg(r, "having", having);
  ej_arg(r, "group_keys", group_keys);
  ej_arg(r, "plain_num", plain_num);
  ej_arg(r, "aggr_num", aggr_num);
  // Only the head of the chain is recorded, without a length: a CmpItem chain ends at the item
  // whose next is null, which is how cmp_item_count measures it.
  ej_arg(r, "key_items", key_items);
  ej_arg(r, "ids", ids);
  ej_arg(r, "distinct", distinct);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

// Three counted arrays travel together: target_num with targets, pass_num with pass_exprs and
// grp_num with groups. Each count must match its own array, as nothing here checks them. A null
// filter is still recorded under its name.
void rfc_cre_window_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, int pass_num, Eval **pass_exprs,
                       int grp_num, WindGrp *groups, int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_window_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "pass_num", pass_num);
  ej_arg(r, "pass_exprs", pass_exprs);
  ej_arg(r, "grp_num", grp_num);
  ej_arg(r, "groups", groups);
  ej_arg(r, "producers", producers);
  ej_create(r);
}
