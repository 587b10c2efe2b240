/*
 * Every pipe call, flush and stop included, raises ERR_NODE_FAILED without touching its handle or
 * buffer, so no bytes move.
 */
#include "cluster/rpc_pipe_iface.h"

#include "frame/error.h"

RpcPipe *rpc_begin(int, int) {
  zp_raise(3, ERR_NODE_FAILED);
  return nullptr;
}
void rpc_send(RpcPipe *, const void *, size_t) { zp_raise(3, ERR_NODE_FAILED); }
void rpc_read(RpcPipe *, void *, size_t) { zp_raise(3, ERR_NODE_FAILED); }
void rpc_flush(RpcPipe *) { zp_raise(3, ERR_NODE_FAILED); }
void rpc_stop(RpcPipe *) { zp_raise(3, ERR_NODE_FAILED); }
