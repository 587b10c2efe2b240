// Stand-in of the remote virtual-table scan; see vtab_rpc_iface.h.
#include "executor/vtab_rpc_iface.h"

#include "frame/error.h"

// Opens remote row streams by passing the arguments unchanged through one replaceable function
// pointer.
VtabUscanFn vtab_uscan_fn = nullptr;

VtPipe *rpc_vtab_uscan(char *ws, uint16_t node, int table_id, int file_kind, int16_t target_num, Eval **targets,
                       Eval *filter) {
  // The raise must not return, since the next statement calls through this same pointer.
  if (vtab_uscan_fn == nullptr) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  return vtab_uscan_fn(ws, node, table_id, file_kind, target_num, targets, filter);
}
