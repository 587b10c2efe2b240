// Stand-in of the worker-creation calls of the hash join, the aggregation,
// DISTINCT, set-operation and grouping operators, until parallel workers
// and shipped plans exist. Each packs the common block and its own arguments into one
// EjRequest and hands it to the installed creator (executor/ejcreate_iface.h):
// without one every call raises 245 (not supported) and plans run serially.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "types/ttype.h"

struct CmpItem;
struct GroupingCore;
struct WindGrp;

// A hash-join worker on every PE of the array.
void rmc_cre_hashjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *post_filter, Eval *join_filter, int hash_key_num, Eval **build_keys,
                         Eval **probe_keys, int32_t jtype, int build_producers, int probe_producers);
// An aggregation worker on one PE, or on every PE; kind 1 single stage, 2
// partial, 3 final merging of partial states.
void rfc_cre_aggr_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count, Eval **args,
                     Eval *filter, int32_t *ids, bool *distinct, int producers, int kind);
void rmc_cre_aggr_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count, Eval **args,
                     Eval *filter, int32_t *ids, bool *distinct, int producers, int kind);
// A DISTINCT worker on every PE.
void rmc_cre_distinct_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                         Eval **exprs, Eval *filter, int producers, uint32_t buckets, int distinct_keys);
// A set-operation worker on every PE: count, exprs and filter are passed
// empty (0 and null); op is the SetOpT value, all its ALL flag; the
// producer counts of the left and the right input.
void rmc_cre_setoper_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                        Eval **exprs, Eval *filter, int32_t op, bool all, int left_producers, int right_producers);
// A hash-grouping worker on one PE, or on every PE; kind 0 complete, 1
// partial, 2 final.
void rfc_cre_hashgrp_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int count, Eval **exprs, Eval *having, int group_keys, int plain_num,
                        int aggr_num, int32_t *ids, int producers, uint32_t buckets, int kind);
void rmc_cre_hashgrp_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                        Eval **exprs, Eval *having, int group_keys, int plain_num, int aggr_num, int32_t *ids,
                        int producers, uint32_t buckets, int kind);
// The grouping-sets worker on one PE, merging the unfinished groups of its
// partial hash-grouping producers: k grouping keys of the given types, p
// plain values, a aggregates (ids), c cores.
void rfc_cre_grping_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, Eval *having, int group_keys, int plain_num, int aggr_num, TypeID *key_types,
                       int32_t *ids, int core_num, GroupingCore *cores, int producers, uint32_t buckets);
// A sort-grouping worker on every PE.
void rmc_cre_sort_grp_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int count,
                         Eval **exprs, Eval *having, int group_keys, int plain_num, int aggr_num,
                         CmpItem *key_items, int32_t *ids, bool *distinct, int producers);
// The window worker on one PE, reading every row of its input's workers
// (producers of them): the targets and filter, the pass-through expressions
// and the window groups.
void rfc_cre_window_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, int pass_num, Eval **pass_exprs,
                       int grp_num, WindGrp *groups, int producers);
