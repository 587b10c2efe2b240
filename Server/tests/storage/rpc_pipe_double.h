// Byte-queue double of the RPC pipes (cluster/rpc_pipe_iface.h).
#pragma once

#include <vector>

#include "cluster/rpc_pipe_iface.h"

// The double's pipe record (the server's code sees it as opaque).
struct RpcPipe {
  std::vector<char> in;   // bytes the pipe's reads return, in order
  std::vector<char> out;  // bytes sent on the pipe
  int node = 0, service = 0, flushes = 0;
  bool stopped = false;
};

namespace rpc_pipe_double {

// The pipe the next rpc_begin hands out; null: rpc_begin raises "node
// failed".
RpcPipe *&next_pipe();

}  // namespace rpc_pipe_double
