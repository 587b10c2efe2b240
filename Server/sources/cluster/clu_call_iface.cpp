// Single-server stand-in of the cluster calls (see the header).
#include "cluster/clu_call_iface.h"

#include "frame/node_id.h"
#include "frame/error.h"

// Answers requests meant for another node by raising an error, without sending anything. Id
// allocation, its sync and the install directory lookup raise ERR_NO_SUPPORT; the other raising
// calls use ERR_NODE_FAILED, the error of a node that cannot be reached. The functions that end a
// batch and the two change notices do nothing, so code that reaches them runs on. No state is
// kept, no input is read, and the values returned behind a raise only complete the signature.
int32_t rfc_alloc_db_id(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

void rfc_send_sync_db_id(int, int32_t) { zp_raise(3, ERR_NO_SUPPORT); }

char *rpc_get_install_dir(int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}

void rfc_sync_create_gstore(int, const GStore &, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_sync_drop_gstores(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_sync_save_gstore(int, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

bool rfc_append_sys_space(int, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

void rbc_sync_gstore(int, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

// Nothing can be waiting here, because rbc_sync_gstore raises before it queues an item. A raise
// here would also fail a caller that ends a batch in which it queued nothing.
void rbc_sync_gstores_end() {}

uint32_t rfc_create_store(int, uint32_t, int, int, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void rfc_set_store_mirror(int, uint32_t, int, const uint16_t *, const uint32_t *, uint64_t) {
  zp_raise(3, ERR_NODE_FAILED);
}

int64_t rfc_reg_append_gstore(int, const GStore *) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void rfc_unreg_sys_oper(int, int64_t) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_create_gstore(int, uint64_t, int, int, int, int, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

// The output record stays as the caller passed it, so its contents mean nothing after the error.
void rfc_append_gstore(int, uint32_t, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_drop_gstores(int, uint32_t, uint64_t) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_trunc_gstores(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_zero_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_drop_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_drop_stores_end() {}

void rfc_init_gstore(int, uint64_t, uint32_t, int, int) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_append_imp_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_encry_gstores(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_sync_encry_gstores(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_encry_store(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_encry_stores_end() {}

void rfc_get_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_reget_gstore(int, uint32_t, GStore &) { zp_raise(3, ERR_NODE_FAILED); }

bool rfc_check_store_used(int, uint32_t, uint16_t, uint32_t) {
  // The raise comes first, so the false below is no finding that the store is unused.
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

// The callback is not run; the error is what tells this apart from a chain without records.
void rpc_load_gstores(int, uint32_t, void (*)(GStore &)) { zp_raise(3, ERR_NODE_FAILED); }

int rfc_build_gstore_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

int rfc_remove_gstore_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void rfc_sync_dupli_gstore(int, uint32_t, uint64_t) { zp_raise(3, ERR_NODE_FAILED); }

bool rfc_build_store_dup(int, uint32_t, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return false;
}

void rfc_remove_dup_mask(int, uint32_t, int) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_drop_dup_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_drop_dup(int, int, int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rbc_drop_dups_end() {}

// Quiet instead of raising, so a local record change can finish when there is no node to tell.
void rbc_renew_gstore_listens(const GStore &) {}

void rnt_alter_gstore(const GStore &) {}

int64_t rfc_reg_modify_gstore(int, const GStore &) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void rfc_rereg_modify_gstore(int, int64_t, const GStore &) { zp_raise(3, ERR_NODE_FAILED); }

uint64_t rfc_get_store_lsn(int, uint32_t) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

uint32_t rfc_replicate_store(int, uint32_t, int, uint32_t, bool &copied) {
  // Set before the raise, so the caller's flag is defined even when control leaves at the raise.
  copied = false;
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}

void rfc_delay_drop_store(int, uint32_t) { zp_raise(3, ERR_NODE_FAILED); }

void rfc_migrate_zone_store(int, const char *, int) { zp_raise(3, ERR_NODE_FAILED); }

void get_nodes_load() { zp_raise(3, ERR_NODE_FAILED); }
