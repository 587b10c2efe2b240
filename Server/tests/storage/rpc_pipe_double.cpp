// Byte-queue pipes to other nodes: a pipe reads what the case queued for it
// and records what is sent on it.
#include "rpc_pipe_double.h"

#include <cstring>

#include "frame/error.h"

namespace rpc_pipe_double {

namespace {

Pipe *pending = nullptr;

void d_send(RpcPipe *rp, const void *data, size_t len) {
  auto *p = static_cast<Pipe *>(rp);
  const char *c = static_cast<const char *>(data);
  p->out.insert(p->out.end(), c, c + len);
}

void d_read(RpcPipe *rp, void *data, size_t len) {
  auto *p = static_cast<Pipe *>(rp);
  if (p->in.size() < len) zp_raise(3, ERR_NODE_FAILED);
  std::memcpy(data, p->in.data(), len);
  p->in.erase(p->in.begin(), p->in.begin() + static_cast<long>(len));
}

void d_flush(RpcPipe *rp) { static_cast<Pipe *>(rp)->flushes++; }
void d_stop(RpcPipe *rp) { static_cast<Pipe *>(rp)->stopped = true; }

const RpcPipeOps ops = {d_send, d_read, d_flush, d_stop, d_stop};

RpcPipe *begin(int node, int service) {
  Pipe *p = pending;
  if (!p) zp_raise(3, ERR_NODE_FAILED);
  p->node = node;
  p->service = service;
  return p;
}

}  // namespace

Pipe::Pipe() { RpcPipe::ops = &rpc_pipe_double::ops; }

// A reference whose target the case sets; the transport reads it at each
// rpc_begin.
Pipe *&next_pipe() {
  rpc_remote_begin = begin;
  return pending;
}

}  // namespace rpc_pipe_double
