// The pipes of the storage services: a pipe carries one service's request
// and answer bytes between two nodes.
//
// A pipe to this node is served in process: rpc_begin(my_node_id, service)
// buffers what the caller sends; the first rpc_flush (or read) runs the
// service's registered routine over the buffered stream, and the routine's
// answer bytes, or the error it raised, come back through rpc_read. A
// service's stream must therefore be complete when it is flushed (the bulk
// services send the whole stream and its end mark, then flush and read the
// reply). A pipe to another node goes through the remote transport
// (rpc_remote_begin), which the cluster layer installs with its messaging;
// without one (the messaging does not exist yet) it raises "node failed"
// (1125), as for a dead node.
#pragma once

#include <cstddef>

struct RpcPipe;

// Operations of one kind of pipe.
struct RpcPipeOps {
  void (*send)(RpcPipe *p, const void *data, size_t len);
  void (*read)(RpcPipe *p, void *data, size_t len);
  void (*flush)(RpcPipe *p);
  void (*stop)(RpcPipe *p);
  void (*abort)(RpcPipe *p);
};

struct RpcPipe {
  const RpcPipeOps *ops;
};

// RPC services of the storage layer.
constexpr int RPC_SYNC_GSTORES = 5;
constexpr int RPC_COUNT_ROWNUM = 8;   // row counts of local stores
constexpr int RPC_COUNT_STATIS = 56;  // change and row counts of local stores
constexpr int RPC_BUILD_BT = 26;
constexpr int RPC_BUILD_RT = 27;
constexpr int RPC_BUILD_FT = 28;
constexpr int RPC_BUILD_BMP = 29;
constexpr int RPC_BUILD_IOT = 30;
constexpr int RPC_SERVICES = 256;

// The server routine of a service: reads its request from the pipe and
// writes its answer to it.
typedef void (*RpcServiceFn)(RpcPipe *p);
void rpc_register_service(int service, RpcServiceFn fn);
RpcServiceFn rpc_service(int service);

// The transport to other nodes, installed by the cluster layer; null: a
// pipe to another node raises 1125.
typedef RpcPipe *(*RpcRemoteBegin)(int node, int service);
extern RpcRemoteBegin rpc_remote_begin;

// Opens a pipe to node for service. Raises 1125 for another node without a
// transport and 245 for a service that this node does not serve.
RpcPipe *rpc_begin(int node, int service);
void rpc_send(RpcPipe *p, const void *data, size_t len);
// Reads exactly len bytes; the service's error is raised here.
void rpc_read(RpcPipe *p, void *data, size_t len);
void rpc_flush(RpcPipe *p);
// Ends the call and frees the pipe; raises the service's error if it was
// not read yet.
void rpc_stop(RpcPipe *p);
// Breaks the call off and frees the pipe; never raises.
void rpc_abort(RpcPipe *p);

// While one lives on a thread, the thread's pipes to this node keep their
// request buffer for the thread's next such pipe instead of freeing it: a
// bulk build streams megabytes through each of many pipes in turn, and a
// fresh buffer per pipe would grow again and fault its pages in anew. The
// kept buffer is freed when the outermost one ends.
class RpcReqReuse {
 public:
  RpcReqReuse();
  ~RpcReqReuse();
  RpcReqReuse(const RpcReqReuse &) = delete;
  RpcReqReuse &operator=(const RpcReqReuse &) = delete;
};

// One fixed-width value in machine byte order.
template <class T>
void rpc_put(RpcPipe *p, T v) {
  rpc_send(p, &v, sizeof v);
}
template <class T>
T rpc_get(RpcPipe *p) {
  T v{};
  rpc_read(p, &v, sizeof v);
  return v;
}
