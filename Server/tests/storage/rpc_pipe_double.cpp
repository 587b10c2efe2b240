// Byte-queue pipes linked into this test program in place of the cluster's
// stand-in: a pipe reads what the case queued for it and records what is
// sent on it.
#include "rpc_pipe_double.h"

#include <cstring>

#include "frame/error.h"

namespace rpc_pipe_double {

RpcPipe *&next_pipe() {
  static RpcPipe *p = nullptr;
  return p;
}

}  // namespace rpc_pipe_double

RpcPipe *rpc_begin(int node, int service) {
  RpcPipe *p = rpc_pipe_double::next_pipe();
  if (!p) zp_raise(3, ERR_NODE_FAILED);
  p->node = node;
  p->service = service;
  return p;
}

void rpc_send(RpcPipe *p, const void *data, size_t len) {
  const char *c = static_cast<const char *>(data);
  p->out.insert(p->out.end(), c, c + len);
}

void rpc_read(RpcPipe *p, void *data, size_t len) {
  if (p->in.size() < len) zp_raise(3, ERR_NODE_FAILED);
  std::memcpy(data, p->in.data(), len);
  p->in.erase(p->in.begin(), p->in.begin() + static_cast<long>(len));
}

void rpc_flush(RpcPipe *p) { p->flushes++; }
void rpc_stop(RpcPipe *p) { p->stopped = true; }
