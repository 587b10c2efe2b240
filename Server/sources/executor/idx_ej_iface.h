// Stand-in of the worker-creation calls of the index scans and the index
// join, written like the calls of ejcreate_iface.h: each packs its
// arguments into a request for the installed creator and raises 245 while
// none is installed (plans then run serially).
#pragma once

#include <cstdint>

#include "executor/ejcreate_iface.h"
#include "frame/containers.h"
#include "storage/gstore_lookup.h"

class BtIdxScan;
class Scan;
struct Key;

// A row-position worker on a named node: searches the node's lets
// stores[first .. first + count - 1] for the key ranges [low i, high i]
// (nranges keys of key_num columns each) with the index filter and sends
// the positions to the row-fetch workers at the aim step.
void rpc_cre_bt_rpos_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int idx_key_num, int nranges, Key *low, Key *high, Eval *index_filter,
                        XVector<Tablet> *stores, int first, int count);
// A row-fetch worker on one PE: reads the rows at the positions its
// producers send (none: it sends no rows and ends) and streams them to the
// aim step.
void rfc_cre_bt_scan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t aim_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *filter, Eval *residual, int db_id, int table_id, int index_id,
                        int producers);
// An index-organised scan worker on a named node over the lets
// tablets[first .. first + count - 1] (all on that node): the whole trees,
// or (iotiscan) the key ranges [low i, high i] (nranges disjoint ranges in
// key order, key_room columns per key). Each applies the filter to the
// stored rows and sends the targets; the lists are the caller's and live
// only during the call.
void rpc_cre_iotsscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, XVector<Tablet> *tablets,
                         int first, int count);
void rpc_cre_iotiscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, int nranges, int key_room,
                         Key *low, Key *high, XVector<Tablet> *tablets, int first, int count);
// An index-join worker on every PE of the array, each joining the outer
// rows sent to it with its own probes of the inner index scan.
void rmc_cre_idxjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *post_filter, BtIdxScan *inner, int idx_key_num, Eval **idx_keys,
                        int hkey_num, Eval **outer_hkeys, Eval **inner_hkeys, Eval *join_cond, int32_t jtype,
                        int outer_producers);
// An index sub-link worker on every PE of the array, each deciding the
// sub-link for the rows sent to it with its own probes of the index scan
// reached through the index (probed); link is the operator itself, whose
// compare functions and inputs the workers' own copies take.
void rmc_cre_idxlink_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *pair_cond, int32_t kind, int32_t op, int left_count, Eval **left_exprs,
                        int32_t *col_map, int32_t *type_ids, int hkey_num, Eval **hkeys, int32_t option,
                        int producers, int32_t direction, Scan *probed, int idx_key_num, Eval **idx_keys,
                        Scan *link = nullptr);
