// Stand-in of the worker-creation calls: see ejcreate_iface.h.
#include "executor/ejcreate_iface.h"

#include "frame/containers.h"
#include "executor/prun.h"
#include "frame/error.h"

EjCreateFn ej_create_fn = nullptr;
int32_t (*ej_rownum_fn)(const DataEj *worker) = nullptr;

void ej_block(EjRequest &req, const char *call, char *ws, PE pe, uint64_t query_id, uint16_t step,
              uint16_t parent_step, uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer,
              int key_num, Eval **keys) {
  req = EjRequest{};
  req.call = call;
  req.ws = ws;
  req.pe = pe;
  req.query_id = query_id;
  req.step = step;
  req.parent_step = parent_step;
  req.second_step = second_step;
  req.mode = mode;
  req.pe_num = pe_num;
  req.pes = pes;
  req.consumer = consumer;
  req.key_num = key_num;
  req.keys = keys;
}

void ej_arg(EjRequest &req, const char *name, int64_t num) {
  if (req.argc >= EJ_MAX_ARGS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  req.args[req.argc++] = EjArg{name, num, nullptr};
}

void ej_arg(EjRequest &req, const char *name, const void *ptr) {
  if (req.argc >= EJ_MAX_ARGS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  req.args[req.argc++] = EjArg{name, 0, ptr};
}

thread_local const EjScanFold *ej_scan_fold = nullptr;

void ej_create(const EjRequest &req) {
  if (!ej_create_fn) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ej_create_fn(req);
}

void rfc_cre_nestjoin_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *post_filter, Eval *join_filter,
                         int32_t jtype, int inner_producers, int outer_producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_nestjoin_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "post_filter", post_filter);
  ej_arg(r, "join_filter", join_filter);
  ej_arg(r, "jtype", jtype);
  ej_arg(r, "inner_producers", inner_producers);
  ej_arg(r, "outer_producers", outer_producers);
  ej_create(r);
}

void rmc_cre_nestjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *post_filter, Eval *join_filter, int32_t jtype, int inner_producers,
                         int outer_producers) {
  EjRequest r;
  ej_block(r, "rmc_cre_nestjoin_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "post_filter", post_filter);
  ej_arg(r, "join_filter", join_filter);
  ej_arg(r, "jtype", jtype);
  ej_arg(r, "inner_producers", inner_producers);
  ej_arg(r, "outer_producers", outer_producers);
  ej_create(r);
}

void rfc_cre_order_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                      uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                      Eval **keys, int value_num, Eval **values, Eval *filter, CmpItem *items, bool distinct,
                      bool sort_flag, int ties, int producers, int kind, int top,
                      uint16_t chain_step) {
  EjRequest r;
  ej_block(r, "rfc_cre_order_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "value_num", value_num);
  ej_arg(r, "values", values);
  ej_arg(r, "filter", filter);
  ej_arg(r, "items", items);
  ej_arg(r, "distinct", distinct ? 1 : 0);
  ej_arg(r, "sort_flag", sort_flag ? 1 : 0);
  ej_arg(r, "ties", ties);
  ej_arg(r, "producers", producers);
  ej_arg(r, "kind", kind);
  ej_arg(r, "top", top);
  if (chain_step != 0) ej_arg(r, "chain_step", chain_step);
  ej_create(r);
}

void rfc_cre_limit_scan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                           uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                           Eval **keys, int target_num, Eval **targets, Eval *filter, int offset, int limit,
                           int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_limit_scan_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "offset", offset);
  ej_arg(r, "limit", limit);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

void rpc_cre_hashscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, int db_id, int table_id,
                         const IKey *hash_key) {
  EjRequest r;
  ej_block(r, "rpc_cre_hashscan_ej", ws, PE{node, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "db_id", db_id);
  ej_arg(r, "table_id", table_id);
  ej_arg(r, "hash_key", hash_key);
  ej_create(r);
}

void rpc_cre_vtscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, int table_id, int file_kind) {
  EjRequest r;
  ej_block(r, "rpc_cre_vtscan_ej", ws, PE{node, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "table_id", table_id);
  ej_arg(r, "file_kind", file_kind);
  ej_create(r);
}

void rmc_cre_subqry_chain(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                          uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int worker_num,
                          PE *workers, int target_num, Eval **targets, Eval *filter, uint16_t child_step) {
  EjRequest r;
  ej_block(r, "rmc_cre_subqry_chain", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, worker_num,
           workers, consumer, key_num, keys);
  ej_arg(r, "run_pe_num", pe_num);
  ej_arg(r, "run_pes", pes);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "child_step", child_step);
  ej_create(r);
}

void rfc_cre_subqry_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                       uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                       Eval **targets, Eval *filter, Eval *rownum_stop, int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_subqry_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "rownum_stop", rownum_stop);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

void rmc_cre_hashlink_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int list_num,
                         void *list, Eval *filter, Eval *pair_cond, int32_t kind, int32_t op, int cmp_num,
                         Eval **cmp_exprs, int32_t *cmp_cols, int32_t *cmp_types, bool same_keys, int hash_key_num,
                         Eval **hash_keys, uint8_t match, uint8_t sublink_mode, int outer_producers,
                         int sub_producers, int32_t dir) {
  EjRequest r;
  ej_block(r, "rmc_cre_hashlink_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "list_num", list_num);
  ej_arg(r, "list", list);
  ej_arg(r, "filter", filter);
  ej_arg(r, "pair_cond", pair_cond);
  ej_arg(r, "kind", kind);
  ej_arg(r, "op", op);
  ej_arg(r, "cmp_num", cmp_num);
  ej_arg(r, "cmp_exprs", cmp_exprs);
  ej_arg(r, "cmp_cols", cmp_cols);
  ej_arg(r, "cmp_types", cmp_types);
  ej_arg(r, "same_keys", same_keys ? 1 : 0);
  ej_arg(r, "hash_key_num", hash_key_num);
  ej_arg(r, "hash_keys", hash_keys);
  ej_arg(r, "match", match);
  ej_arg(r, "sublink_mode", sublink_mode);
  ej_arg(r, "outer_producers", outer_producers);
  ej_arg(r, "sub_producers", sub_producers);
  ej_arg(r, "dir", dir);
  ej_create(r);
}

void rmc_cre_with_qry_ej(char *ws, uint64_t query_id, uint16_t step, int pe_num, PE *pes, int target_num,
                         Eval **targets, int producers) {
  EjRequest r;
  ej_block(r, "rmc_cre_with_qry_ej", ws, PE{0, 0}, query_id, step, 0, 0, 0, pe_num, pes, PE{0, 0}, 0, nullptr);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

void rmc_prepare_with_qry_ej(char *ws, uint64_t query_id, uint16_t step, int pe_num, PE *pes) {
  EjRequest r;
  ej_block(r, "rmc_prepare_with_qry_ej", ws, PE{0, 0}, query_id, step, 0, 0, 0, pe_num, pes, PE{0, 0}, 0,
           nullptr);
  ej_create(r);
}

void rmc_clean_with_qry_ej(uint64_t query_id, uint16_t step, int pe_num, PE *pes) {
  EjRequest r;
  ej_block(r, "rmc_clean_with_qry_ej", nullptr, PE{0, 0}, query_id, step, 0, 0, 0, pe_num, pes, PE{0, 0}, 0,
           nullptr);
  ej_create(r);
}

void rmc_cre_with_ref_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *filter, uint16_t with_step) {
  EjRequest r;
  ej_block(r, "rmc_cre_with_ref_ej", ws, PE{0, 0}, query_id, step, parent_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "with_step", with_step);
  ej_create(r);
}

void rfc_cre_ltree_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                      uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                      Eval **targets, Eval *filter, Eval **col_exprs, int col_count, Eval **prior_keys,
                      Eval **child_keys, int pair_count, Eval *connect_by, Eval *start_with, Eval *keep_filter,
                      bool nocycle, int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_ltree_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "col_exprs", col_exprs);
  ej_arg(r, "col_count", col_count);
  ej_arg(r, "prior_keys", prior_keys);
  ej_arg(r, "child_keys", child_keys);
  ej_arg(r, "pair_count", pair_count);
  ej_arg(r, "connect_by", connect_by);
  ej_arg(r, "start_with", start_with);
  ej_arg(r, "keep_filter", keep_filter);
  ej_arg(r, "nocycle", nocycle ? 1 : 0);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

// Contract: the creator writes the node's worker count into the request;
// one that writes nothing leaves 0, and a negative answer counts as 0.
int rpc_cre_seqscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, XVector<Tablet> *tablets, int first,
                       int count) {
  EjRequest r;
  ej_block(r, "rpc_cre_seqscan_ej", ws, PE{node, 0}, query_id, step, aim_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "tablets", static_cast<const void *>(tablets));
  ej_arg(r, "first", first);
  ej_arg(r, "count", count);
  if (const EjScanFold *f = ej_scan_fold; f != nullptr && f->kind != EJ_FOLD_NONE) {
    ej_arg(r, "fold_kind", f->kind);
    ej_arg(r, "fold_count", f->count);
    ej_arg(r, "fold_args", f->args);
    ej_arg(r, "fold_ids", static_cast<const void *>(f->ids));
  }
  int made = 0;
  r.created = &made;
  ej_create(r);
  return made > 0 ? made : 0;
}

void rfc_cre_filt_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t aim_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                     Eval **targets, Eval *filter, int producers) {
  EjRequest r;
  ej_block(r, "rfc_cre_filt_ej", ws, pe, query_id, step, aim_step, second_step, mode, pe_num, pes, consumer, key_num,
           keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "producers", producers);
  ej_create(r);
}

void cre_local_functscan_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t slot,
                            uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                            Eval **keys, int target_num, Eval **targets, Eval *filter, PlsObj *coll,
                            bool element_kind) {
  EjRequest r;
  ej_block(r, "cre_local_functscan_ej", ws, PE{local_pe().node, slot}, query_id, step, aim_step, second_step, mode,
           pe_num, pes, consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "coll", static_cast<const void *>(coll));
  ej_arg(r, "element_kind", element_kind ? 1 : 0);
  ej_create(r);
}

// Starting and cancelling go through the creator as requests of their own
// (the list's length as the PE count); cancelling never raises, as it runs
// on an error path, and without a creator no worker can exist to cancel.
// The list travels as the request's first argument.
void fire_ejectors(XVector<EjeNode> &list, uint64_t query_id) {
  EjRequest r;
  ej_block(r, "fire_ejectors", nullptr, PE{0, 0}, query_id, 0, 0, 0, 0, list.count, nullptr, PE{0, 0}, 0, nullptr);
  ej_arg(r, "list", static_cast<const void *>(&list));
  ej_create(r);
}

void cancel_ejectors(XVector<EjeNode> &list, uint64_t query_id) {
  if (ej_create_fn) {
    EjRequest r;
    ej_block(r, "cancel_ejectors", nullptr, PE{0, 0}, query_id, 0, 0, 0, 0, list.count, nullptr, PE{0, 0}, 0,
             nullptr);
    ej_arg(r, "list", static_cast<const void *>(&list));
    try {
      ej_create_fn(r);
    } catch (ZPEx &) {
    }
  }
  list.clear();
}

void rfc_cre_textscan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, const CharSet *sess_cset, int target_num, Eval **targets, Eval *filter,
                         LogTable *table) {
  EjRequest r;
  ej_block(r, "rfc_cre_textscan_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "sess_cset", sess_cset);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "table", table);
  ej_create(r);
}

void rfc_cre_heapscan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, LogTable *table) {
  EjRequest r;
  ej_block(r, "rfc_cre_heapscan_ej", ws, pe, query_id, step, parent_step, second_step, mode, pe_num, pes, consumer,
           key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "table", table);
  ej_create(r);
}
