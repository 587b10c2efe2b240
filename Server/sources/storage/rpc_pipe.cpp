#include "storage/rpc_pipe.h"

#include <cstring>
#include <exception>
#include <vector>

#include "frame/error.h"
#include "frame/node_id.h"

RpcRemoteBegin rpc_remote_begin = nullptr;

namespace {

RpcServiceFn services[RPC_SERVICES];

// One in-process call. The caller's view and the routine's view are two
// pipes over one record: the caller writes req and reads ans, the routine
// reads req and writes ans.
struct LocalCall;
struct LocalEnd : RpcPipe {
  LocalCall *call;
};
struct LocalCall {
  LocalEnd caller, server;
  int service = 0;
  std::vector<char> req, ans;
  size_t req_at = 0, ans_at = 0;
  bool served = false;
  std::exception_ptr err;
};

// The request buffer a thread keeps between its local calls (RpcReqReuse).
struct ReqSpare {
  int scopes = 0;
  std::vector<char> buf;
};
thread_local ReqSpare t_req_spare;

// Frees c, keeping its request buffer, emptied, for the thread's next call
// while a reuse scope lives.
void free_call(LocalCall *c) {
  if (t_req_spare.scopes > 0 && c->req.capacity() > t_req_spare.buf.capacity()) {
    c->req.clear();
    t_req_spare.buf.swap(c->req);
  }
  delete c;
}

void serve(LocalCall *c) {
  if (c->served) return;
  c->served = true;
  try {
    services[c->service](&c->server);
  } catch (...) {
    c->err = std::current_exception();
  }
}

void raise_err(LocalCall *c) {
  if (c->err) {
    std::exception_ptr e = c->err;
    c->err = nullptr;
    std::rethrow_exception(e);
  }
}

void c_send(RpcPipe *p, const void *d, size_t n) {
  LocalCall *c = static_cast<LocalEnd *>(p)->call;
  if (c->served) zp_raise(3, ERR_NODE_FAILED);  // the routine has ended
  auto *b = static_cast<const char *>(d);
  c->req.insert(c->req.end(), b, b + n);
}
void c_read(RpcPipe *p, void *d, size_t n) {
  LocalCall *c = static_cast<LocalEnd *>(p)->call;
  serve(c);
  if (c->ans.size() - c->ans_at < n) {
    raise_err(c);
    zp_raise(3, ERR_NODE_FAILED);
  }
  std::memcpy(d, c->ans.data() + c->ans_at, n);
  c->ans_at += n;
}
void c_flush(RpcPipe *p) { serve(static_cast<LocalEnd *>(p)->call); }
void c_stop(RpcPipe *p) {
  LocalCall *c = static_cast<LocalEnd *>(p)->call;
  serve(c);
  std::exception_ptr e = c->err;
  free_call(c);
  if (e) std::rethrow_exception(e);
}
void c_abort(RpcPipe *p) { free_call(static_cast<LocalEnd *>(p)->call); }

void s_send(RpcPipe *p, const void *d, size_t n) {
  LocalCall *c = static_cast<LocalEnd *>(p)->call;
  auto *b = static_cast<const char *>(d);
  c->ans.insert(c->ans.end(), b, b + n);
}
// The routine reads past the buffered stream: the caller sent too little.
void s_read(RpcPipe *p, void *d, size_t n) {
  LocalCall *c = static_cast<LocalEnd *>(p)->call;
  if (c->req.size() - c->req_at < n) zp_raise(3, ERR_NODE_FAILED);
  std::memcpy(d, c->req.data() + c->req_at, n);
  c->req_at += n;
}
void s_none(RpcPipe *) {}

const RpcPipeOps caller_ops = {c_send, c_read, c_flush, c_stop, c_abort};
const RpcPipeOps server_ops = {s_send, s_read, s_none, s_none, s_none};

}  // namespace

void rpc_register_service(int service, RpcServiceFn fn) {
  if (service > 0 && service < RPC_SERVICES) services[service] = fn;
}

RpcServiceFn rpc_service(int service) { return service > 0 && service < RPC_SERVICES ? services[service] : nullptr; }

RpcPipe *rpc_begin(int node, int service) {
  if (node != my_node_id || node == 0) {
    if (!rpc_remote_begin) zp_raise(3, ERR_NODE_FAILED);
    RpcPipe *p = rpc_remote_begin(node, service);
    if (!p) zp_raise(3, ERR_NODE_FAILED);
    return p;
  }
  if (!rpc_service(service)) zp_raise(3, ERR_NO_SUPPORT);
  auto *c = new LocalCall;
  if (t_req_spare.scopes > 0) c->req.swap(t_req_spare.buf);
  c->service = service;
  c->caller.ops = &caller_ops;
  c->caller.call = c;
  c->server.ops = &server_ops;
  c->server.call = c;
  return &c->caller;
}

RpcReqReuse::RpcReqReuse() { t_req_spare.scopes++; }
RpcReqReuse::~RpcReqReuse() {
  if (--t_req_spare.scopes == 0) std::vector<char>().swap(t_req_spare.buf);
}

void rpc_send(RpcPipe *p, const void *data, size_t len) { p->ops->send(p, data, len); }
void rpc_read(RpcPipe *p, void *data, size_t len) { p->ops->read(p, data, len); }
void rpc_flush(RpcPipe *p) { p->ops->flush(p); }
void rpc_stop(RpcPipe *p) { p->ops->stop(p); }
void rpc_abort(RpcPipe *p) {
  if (p) p->ops->abort(p);
}
