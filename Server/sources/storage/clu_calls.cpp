// The single-node behaviour of the remote cluster calls, until the cluster
// layer installs its own: see clu_calls.h.
#include "storage/clu_calls.h"

#include "frame/error.h"
#include "storage/store_views.h"

namespace {

int32_t no_rfc_alloc_db_id(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

void no_rfc_send_sync_db_id(int, int32_t) { zp_raise(3, ERR_NO_SUPPORT); }

char *no_rpc_get_install_dir(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}

void no_rfc_sync_create_gstore(int, const GStore &, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_sync_drop_gstores(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_sync_save_gstore(int, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

bool no_rfc_append_sys_space(int, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

void no_rbc_sync_gstore(int, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_sync_gstores_end() {}

uint32_t no_rfc_create_store(int, uint32_t, int, int, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void no_rfc_set_store_mirror(int, uint32_t, int, const uint16_t *, const uint32_t *, uint64_t) {
  zp_raise(3, ERR_NODE_FAILED);
}

int64_t no_rfc_reg_append_gstore(int, const GStore *) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void no_rfc_unreg_sys_oper(int, int64_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_create_gstore(int, uint64_t, int, int, int, int, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_append_gstore(int, uint32_t, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_drop_gstores(int, uint32_t, uint64_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_trunc_gstores(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_zero_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_drop_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_drop_stores_end() {}

void no_rfc_init_gstore(int, uint64_t, uint32_t, int, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_append_imp_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_encry_gstores(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_sync_encry_gstores(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_encry_store(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_encry_stores_end() {}

void no_rfc_get_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_reget_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

bool no_rfc_check_store_used(int, uint32_t, uint16_t, uint32_t) {
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

int no_rfc_build_gstore_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

int no_rfc_remove_gstore_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void no_rfc_sync_dupli_gstore(int, uint32_t, uint64_t) { zp_raise(3, ERR_NODE_FAILED); }

bool no_rfc_build_store_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

void no_rfc_remove_dup_mask(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_drop_dup_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_drop_dup(int, int, int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rbc_drop_dups_end() {}

void no_rbc_renew_gstore_listens(const GStore &) {}

void no_rnt_alter_gstore(const GStore &) {}

int64_t no_rfc_reg_modify_gstore(int, const GStore &) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void no_rfc_rereg_modify_gstore(int, int64_t, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

uint64_t no_rfc_get_store_lsn(int, uint32_t) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

uint32_t no_rfc_replicate_store(int, uint32_t, int, uint32_t, bool &copied) {
  copied = false;
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void no_rfc_delay_drop_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void no_rfc_migrate_zone_store(int, const char *, int) { zp_raise(3, ERR_NODE_FAILED); }

void no_get_nodes_load() { zp_raise(3, ERR_NODE_FAILED); }

}  // namespace

CluCalls clu_calls = {
    .rfc_alloc_db_id = no_rfc_alloc_db_id,
    .rfc_send_sync_db_id = no_rfc_send_sync_db_id,
    .rpc_get_install_dir = no_rpc_get_install_dir,
    .rfc_sync_create_gstore = no_rfc_sync_create_gstore,
    .rfc_sync_drop_gstores = no_rfc_sync_drop_gstores,
    .rfc_sync_save_gstore = no_rfc_sync_save_gstore,
    .rfc_append_sys_space = no_rfc_append_sys_space,
    .rbc_sync_gstore = no_rbc_sync_gstore,
    .rbc_sync_gstores_end = no_rbc_sync_gstores_end,
    .rfc_create_store = no_rfc_create_store,
    .rfc_set_store_mirror = no_rfc_set_store_mirror,
    .rfc_reg_append_gstore = no_rfc_reg_append_gstore,
    .rfc_unreg_sys_oper = no_rfc_unreg_sys_oper,
    .rfc_create_gstore = no_rfc_create_gstore,
    .rfc_append_gstore = no_rfc_append_gstore,
    .rfc_drop_gstores = no_rfc_drop_gstores,
    .rfc_trunc_gstores = no_rfc_trunc_gstores,
    .rfc_zero_store = no_rfc_zero_store,
    .rbc_drop_store = no_rbc_drop_store,
    .rbc_drop_stores_end = no_rbc_drop_stores_end,
    .rfc_init_gstore = no_rfc_init_gstore,
    .rfc_append_imp_gstore = no_rfc_append_imp_gstore,
    .rfc_encry_gstores = no_rfc_encry_gstores,
    .rfc_sync_encry_gstores = no_rfc_sync_encry_gstores,
    .rbc_encry_store = no_rbc_encry_store,
    .rbc_encry_stores_end = no_rbc_encry_stores_end,
    .rfc_get_gstore = no_rfc_get_gstore,
    .rfc_reget_gstore = no_rfc_reget_gstore,
    .rfc_check_store_used = no_rfc_check_store_used,
    .rpc_load_gstores = pipe_load_gstores,
    .rfc_build_gstore_dup = no_rfc_build_gstore_dup,
    .rfc_remove_gstore_dup = no_rfc_remove_gstore_dup,
    .rfc_sync_dupli_gstore = no_rfc_sync_dupli_gstore,
    .rfc_build_store_dup = no_rfc_build_store_dup,
    .rfc_remove_dup_mask = no_rfc_remove_dup_mask,
    .rfc_drop_dup_store = no_rfc_drop_dup_store,
    .rbc_drop_dup = no_rbc_drop_dup,
    .rbc_drop_dups_end = no_rbc_drop_dups_end,
    .rbc_renew_gstore_listens = no_rbc_renew_gstore_listens,
    .rnt_alter_gstore = no_rnt_alter_gstore,
    .rfc_reg_modify_gstore = no_rfc_reg_modify_gstore,
    .rfc_rereg_modify_gstore = no_rfc_rereg_modify_gstore,
    .rfc_get_store_lsn = no_rfc_get_store_lsn,
    .rfc_replicate_store = no_rfc_replicate_store,
    .rfc_delay_drop_store = no_rfc_delay_drop_store,
    .rfc_migrate_zone_store = no_rfc_migrate_zone_store,
    .get_nodes_load = no_get_nodes_load,
};
