// Stand-in of the iotlet scans' remote requests: see uiotscan_rpc_iface.h.
#include "executor/uiotscan_rpc_iface.h"

#include "frame/error.h"

RpcPipe *rpc_uiot_scan(char *, uint16_t, uint32_t, int, Eval **, Eval *, bool) { zp_raise(3, ERR_NODE_FAILED); }

RpcPipe *rpc_uiot_iscan(char *, uint16_t, uint32_t, int, int, Eval **, const Key *, const Key *, Eval *, bool) {
  zp_raise(3, ERR_NODE_FAILED);
}
