// Stand-in of the index scans' worker-creation calls: see idx_ej_iface.h.
#include "executor/idx_ej_iface.h"

// Turns calls that create index scan, index join and sub-link workers into named-argument
// requests. Every function takes the same path: a local EjRequest gets the part common to all
// workers through ej_block, then the function's own arguments through ej_arg, and goes to
// ej_create last, since an argument added later would miss the call. Function and argument names
// travel as plain strings, so the compiler does not notice when one differs from what the creator
// looks up. The only state read besides the parameters is ej_scan_fold, in the row-fetch call.
void rpc_cre_bt_rpos_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int idx_key_num, int nranges, Key *low, Key *high, Eval *index_filter,
                        XVector<Tablet> *stores, int first, int count) {
  EjRequest r;
  // The caller knows only the node, so the PE is made from it with 0 as its second member; pes and
  // pe_num are passed on separately.
  ej_block(r, "rpc_cre_bt_rpos_ej", ws, PE{node, 0}, query_id, step, aim_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "idx_key_num", idx_key_num);
  ej_arg(r, "nranges", nranges);
  ej_arg(r, "low", low);
  ej_arg(r, "high", high);
  ej_arg(r, "index_filter", index_filter);
  ej_arg(r, "stores", stores);
  // The whole list goes along with the window into it: first 4 and count 3 mean stores[4] to
  // stores[6].
  ej_arg(r, "first", first);
  ej_arg(r, "count", count);
  ej_create(r);
}

// Unlike the node-addressed calls, this one passes the caller's PE on unchanged. The table and
// index go as numeric ids, not as pointers.
void rfc_cre_bt_scan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t aim_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *filter, Eval *residual, int db_id, int table_id, int index_id,
                        int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_bt_scan_ej", ws, pe, query_id, step, aim_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "residual", residual);
  ej_arg(r, "db_id", db_id);
  ej_arg(r, "table_id", table_id);
  ej_arg(r, "index_id", index_id);
  ej_arg(r, "producers", producers);
  // The fold is not a parameter, so it must be set in ej_scan_fold before the call. With a null
  // pointer or another kind the four fold arguments are left out altogether, and a reader of the
  // request must allow for their absence.
  if (const EjScanFold *f = ej_scan_fold; f != nullptr && f->kind == EJ_FOLD_PARTIAL_AGGR) {
    ej_arg(r, "fold_kind", f->kind);
    ej_arg(r, "fold_count", f->count);
    ej_arg(r, "fold_args", f->args);
    ej_arg(r, "fold_ids", static_cast<const void *>(f->ids));
  }
  ej_create(r);
}

void rpc_cre_iotsscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, XVector<Tablet> *tablets,
                         int first, int count) {
  EjRequest r;
  ej_block(r, "rpc_cre_iotsscan_ej", ws, PE{node, 0}, query_id, step, aim_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "tablets", tablets);
  ej_arg(r, "first", first);
  ej_arg(r, "count", count);
  ej_create(r);
}

// Two key widths travel here: key_num counts the entries of keys, while key_room is the column
// room of the range bounds. With nranges 3 and key_room 2, low and high hold three keys each, with
// room for two columns per key.
void rpc_cre_iotiscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, int nranges, int key_room,
                         Key *low, Key *high, XVector<Tablet> *tablets, int first, int count) {
  EjRequest r;
  ej_block(r, "rpc_cre_iotiscan_ej", ws, PE{node, 0}, query_id, step, aim_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "nranges", nranges);
  ej_arg(r, "key_room", key_room);
  ej_arg(r, "low", low);
  ej_arg(r, "high", high);
  ej_arg(r, "tablets", tablets);
  ej_arg(r, "first", first);
  ej_arg(r, "count", count);
  ej_create(r);
}

void rmc_cre_idxjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *post_filter, BtIdxScan *inner, int idx_key_num, Eval **idx_keys,
                        int hkey_num, Eval **outer_hkeys, Eval **inner_hkeys, Eval *join_cond, int32_t jtype,
                        int outer_producers) {
  EjRequest r;
  // No single target exists, so a fixed PE{0, 0} fills that place and the workers' places come
  // from pes and pe_num. parent_step takes the position where the scan calls pass aim_step.
  ej_block(r, "rmc_cre_idxjoin_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "post_filter", post_filter);
  // The cast drops the type, so whoever reads this argument must cast it back to BtIdxScan.
  ej_arg(r, "inner", static_cast<const void *>(inner));
  ej_arg(r, "idx_key_num", idx_key_num);
  ej_arg(r, "idx_keys", idx_keys);
  // One count serves both lists: with hkey_num 2, outer_hkeys and inner_hkeys must each have two
  // entries, paired by position.
  ej_arg(r, "hkey_num", hkey_num);
  ej_arg(r, "outer_hkeys", outer_hkeys);
  ej_arg(r, "inner_hkeys", inner_hkeys);
  ej_arg(r, "join_cond", join_cond);
  ej_arg(r, "jtype", jtype);
  ej_arg(r, "outer_producers", outer_producers);
  ej_create(r);
}

void rmc_cre_idxlink_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                        uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                        Eval **targets, Eval *pair_cond, int32_t kind, int32_t op, int left_count, Eval **left_exprs,
                        int32_t *col_map, int32_t *type_ids, int hkey_num, Eval **hkeys, int32_t option,
                        int producers, int32_t direction, Scan *probed, int idx_key_num, Eval **idx_keys,
                        Scan *link) {
  EjRequest r;
  ej_block(r, "rmc_cre_idxlink_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "pair_cond", pair_cond);
  ej_arg(r, "kind", kind);
  ej_arg(r, "op", op);
  ej_arg(r, "left_count", left_count);
  ej_arg(r, "left_exprs", left_exprs);
  // No length of their own goes with col_map and type_ids.
  ej_arg(r, "col_map", static_cast<const void *>(col_map));
  ej_arg(r, "type_ids", static_cast<const void *>(type_ids));
  ej_arg(r, "hkey_num", hkey_num);
  ej_arg(r, "hkeys", hkeys);
  ej_arg(r, "option", option);
  ej_arg(r, "producers", producers);
  ej_arg(r, "direction", direction);
  ej_arg(r, "probed", static_cast<const void *>(probed));
  ej_arg(r, "idx_key_num", idx_key_num);
  ej_arg(r, "idx_keys", idx_keys);
  // link is null when the caller leaves it out, yet the argument is still added, so its presence
  // does not prove there is an operator.
  ej_arg(r, "link", static_cast<const void *>(link));
  ej_create(r);
}
