// Byte-queue double of the pipes to other nodes (storage/rpc_pipe.h),
// installed as the remote transport.
#pragma once

#include <vector>

#include "storage/rpc_pipe.h"

namespace rpc_pipe_double {

// A pipe whose reads return what the case queued and whose sends are
// recorded.
struct Pipe : RpcPipe {
  Pipe();
  std::vector<char> in;   // bytes the pipe's reads return, in order
  std::vector<char> out;  // bytes sent on the pipe
  int node = 0, service = 0, flushes = 0;
  bool stopped = false;
};

// The pipe the next rpc_begin to another node hands out; null: rpc_begin
// raises "node failed". Setting it installs the double as the transport.
Pipe *&next_pipe();

}  // namespace rpc_pipe_double
