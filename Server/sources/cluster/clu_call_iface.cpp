// Single-server stand-in of the cluster calls (see the header).
#include "cluster/clu_call_iface.h"

#include "frame/node_id.h"
#include "frame/error.h"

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

void rbc_sync_gstores_end() {}
